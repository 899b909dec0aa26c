// Integrity check: intact archives, exactly the damaged blocks and entries of a corrupted copy,
// truncated and unopenable files, QKD2 framing and sums, volumes of a set.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/extract/integrity_check.h"
#include "extract_helpers.h"
#include "support/archive_maker.h"
#include "support/qkd2_writer.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using extract::IntegrityCheck;

void waitFor(const IntegrityCheck& c) {
    for (int i = 0; i < 20000 && !c.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(c.finished());
}

ArchiveRequest threeEntries() {
    ArchiveRequest req;
    req.normal = {{"first.bin", noiseBytes(100000, 1)},   // blocks 0, 1
                  {"docs/a.txt", noiseBytes(1000, 2)},    // block 2
                  {"third.bin", noiseBytes(140000, 3)},   // blocks 3, 4, 5
                  {"last", ""}};                           // block 6
    return req;
}

TEST(IntegrityCheck, IntactArchiveHasNoLinesAndEveryEntryChecked) {
    TempDir dir;
    const auto paths = makeArchive(dir.path(), "i.qvr", threeEntries());
    auto s = openArchive(paths[0]);
    ASSERT_EQ(s->QVR.N_BLOQUES, 7u);
    IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
    waitFor(check);
    EXPECT_EQ(check.errorCode(), extract::CHECK_OK);
    EXPECT_EQ(check.blocksChecked(), 7u);
    EXPECT_EQ(check.gauge(), 100);
    EXPECT_TRUE(check.log().empty());
    EXPECT_TRUE(check.damagedBlocks().empty());
    check.apply(*s);
    for (const auto& b : s->QVR.TABLA_BLOQUES) EXPECT_FALSE(b.DANADO);
    for (const auto& f : s->FICHEROS) {
        EXPECT_TRUE(f.COMPROBADO);
        EXPECT_FALSE(f.DANADO);
    }
}

TEST(IntegrityCheck, FindsExactlyTheDamagedBlocksAndEntries) {
    TempDir dir;
    const auto paths = makeArchive(dir.path(), "d.qvr", threeEntries());
    auto s = openArchive(paths[0]);
    flipByte(paths[0], static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[3].POSICION));      // first block of the third entry
    flipByte(paths[0], static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[5].POSICION) + 7);  // its last block
    IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
    waitFor(check);
    EXPECT_EQ(check.errorCode(), extract::CHECK_MISMATCH);
    EXPECT_EQ(check.damagedBlocks(), (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(check.damagedEntries(), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(check.log(), (std::vector<std::string>{
                               "      -BL(3)[third.bin]:ERROR 3: \"Error de CRC, Bloque Corrupto\"",
                               "      -BL(5)[third.bin]:ERROR 3: \"Error de CRC, Bloque Corrupto\""}));
    check.apply(*s);
    EXPECT_TRUE(s->QVR.TABLA_BLOQUES[3].DANADO);
    EXPECT_FALSE(s->QVR.TABLA_BLOQUES[4].DANADO);
    EXPECT_TRUE(s->QVR.TABLA_BLOQUES[5].DANADO);
    EXPECT_FALSE(s->FICHEROS[1].DANADO);
    EXPECT_TRUE(s->FICHEROS[2].DANADO);
    EXPECT_TRUE(s->FICHEROS[3].COMPROBADO);

    // Python's hashlib agrees on which stored blocks differ from the table.
    std::string script = "import hashlib\nd=open('" + paths[0].string() + "','rb').read()\nbad=[]\n";
    for (std::size_t k = 0; k < s->QVR.TABLA_BLOQUES.size(); ++k) {
        const auto& b = s->QVR.TABLA_BLOQUES[k];
        std::string hex;
        for (int i = 0; i < 32; ++i) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b.DIGESTO[i]);
            hex += h;
        }
        script += "if hashlib.sha256(d[" + std::to_string(b.POSICION) + ":" + std::to_string(b.POSICION + b.TAM) +
                  "]).hexdigest()!='" + hex + "': bad.append(" + std::to_string(k) + ")\n";
    }
    script += "print(bad)\n";
    writeFile(dir / "oracle.py", script);
    EXPECT_EQ(runCommand("python3 '" + (dir / "oracle.py").string() + "'"), "[3, 5]\n");
}

// Several megabytes of stored blocks are digested by several threads in batches; the lines, the
// block flags and the entries marked still follow block order, and agree with Python's hashlib.
TEST(IntegrityCheck, ManyBatchesKeepBlockOrder) {
    TempDir dir;
    ArchiveRequest req;
    for (std::uint32_t i = 0; i < 12; ++i) {
        req.normal.push_back({"big" + std::to_string(i), noiseBytes(700000 + 1000 * i, 20 + i)});
        req.normal.push_back({"small/" + std::to_string(i), noiseBytes(100 + i, 40 + i)});
    }
    const auto paths = makeArchive(dir.path(), "m.qvr", req);
    auto s = openArchive(paths[0]);
    const std::uint32_t blocks = s->QVR.N_BLOQUES;
    ASSERT_GT(blocks, 130u);
    std::vector<std::uint32_t> hit;
    for (std::uint32_t k = 3; k < blocks; k += 17) hit.push_back(k);
    hit.push_back(blocks - 1);
    for (std::uint32_t k : hit) flipByte(paths[0], static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[k].POSICION) + 1);

    std::string script = "import hashlib\nd=open('" + paths[0].string() + "','rb').read()\nt=[";
    for (const auto& b : s->QVR.TABLA_BLOQUES) {
        script += "(" + std::to_string(b.POSICION) + "," + std::to_string(b.TAM) + ",'";
        for (int i = 0; i < 32; ++i) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b.DIGESTO[i]);
            script += h;
        }
        script += "'),";
    }
    script += "]\nprint(' '.join(str(k) for k,(p,n,h) in enumerate(t) if hashlib.sha256(d[p:p+n]).hexdigest()!=h))\n";
    writeFile(dir / "oracle.py", script);
    std::string expected;
    for (std::uint32_t k : hit) expected += (expected.empty() ? "" : " ") + std::to_string(k);
    ASSERT_EQ(runCommand("python3 '" + (dir / "oracle.py").string() + "'"), expected + "\n");

    IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
    waitFor(check);
    EXPECT_EQ(check.errorCode(), extract::CHECK_MISMATCH);
    EXPECT_EQ(check.blocksChecked(), blocks);
    EXPECT_EQ(check.damagedBlocks(), hit);
    std::vector<std::string> lines;
    std::vector<std::uint32_t> entries;
    for (std::uint32_t k : hit) {
        std::uint32_t e = 0;
        while (!(s->FICHEROS[e].PRIMER_BLOQUE <= k && k < s->FICHEROS[e].PRIMER_BLOQUE + s->FICHEROS[e].N_BLOQUES)) ++e;
        lines.push_back("      -BL(" + common::INTTOSTRC(k) + ")[" + s->FICHEROS[e].NOMBRE +
                        "]:ERROR 3: \"Error de CRC, Bloque Corrupto\"");
        if (entries.empty() || entries.back() != e) entries.push_back(e);
    }
    EXPECT_EQ(check.log(), lines);
    EXPECT_EQ(check.damagedEntries(), entries);
    check.apply(*s);
    for (std::uint32_t k = 0; k < blocks; ++k)
        EXPECT_EQ(s->QVR.TABLA_BLOQUES[k].DANADO, std::find(hit.begin(), hit.end(), k) != hit.end()) << k;
}

// The table decides where each block lies, not the order of the file: with the table's entries
// shuffled (a block's bytes now read after, now before the previous one's, so that the read window
// moves back and forth), exactly the entries whose bytes were damaged are found.
TEST(IntegrityCheck, BlocksInAnyOrderOfTheFile) {
    TempDir dir;
    ArchiveRequest req;
    for (std::uint32_t i = 0; i < 6; ++i) req.normal.push_back({"f" + std::to_string(i), noiseBytes(500000, 60 + i)});
    const auto paths = makeArchive(dir.path(), "o.qvr", req);
    auto s = openArchive(paths[0]);
    const std::uint32_t blocks = s->QVR.N_BLOQUES;
    ASSERT_GT(blocks, 40u);
    std::vector<std::uint32_t> order(blocks);
    for (std::uint32_t k = 0; k < blocks; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    const auto original = s->QVR.TABLA_BLOQUES;
    std::vector<std::uint32_t> hit;
    for (std::uint32_t k = 0; k < blocks; ++k) {
        s->QVR.TABLA_BLOQUES[k] = original[order[k]];
        if (order[k] % 7 == 2) hit.push_back(k);
    }
    for (std::uint32_t k : hit) flipByte(paths[0], static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[k].POSICION) + 3);

    IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
    waitFor(check);
    EXPECT_EQ(check.errorCode(), extract::CHECK_MISMATCH);
    EXPECT_EQ(check.blocksChecked(), blocks);
    EXPECT_EQ(check.damagedBlocks(), hit);
}

TEST(IntegrityCheck, BlocksPastTheEndOfATruncatedFileAreDamaged) {
    TempDir dir;
    const auto paths = makeArchive(dir.path(), "t.qvr", threeEntries());
    auto s = openArchive(paths[0]);
    // Cut the file inside block 4: blocks 4, 5 and the empty block 6, which lies past the end.
    const std::uint64_t cut = static_cast<std::uint64_t>(s->QVR.TABLA_BLOQUES[4].POSICION) + 10;
    fs::resize_file(paths[0], cut);
    IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
    waitFor(check);
    EXPECT_EQ(check.damagedBlocks(), (std::vector<std::uint32_t>{4, 5, 6}));
    EXPECT_EQ(check.errorCode(), extract::CHECK_DATA_MISSING);
    EXPECT_EQ(check.log().at(0), "      -BL(4)[third.bin]:ERROR 2: \"No hay datos, Fichero incompleto!\"");
    EXPECT_EQ(check.damagedEntries(), (std::vector<std::uint32_t>{2, 3}));
}

// Bytes added to the file where no block lies leave every block intact: the sizes that the header
// and the trailer record, and the file table's reserved byte, still give them away.
TEST(IntegrityCheck, InsertedBytesAndTheReservedByteAreNeverIntact) {
    TempDir dir;
    const auto paths = makeArchive(dir.path(), "f.qvr", threeEntries());
    const std::string whole = readFile(paths[0]);
    const std::string real = common::INTTOSTRC(static_cast<std::int64_t>(whole.size()));
    const std::string more = common::INTTOSTRC(static_cast<std::int64_t>(whole.size() + 100));
    const std::size_t fileTable = static_cast<std::size_t>(openArchive(paths[0])->QVR.POS_FICHEROS);
    // The blocks end where the trailer began before the insertion.
    const std::string blocksEnd = "      -Bloques: terminan en " +
                                  common::INTTOSTRC(static_cast<std::int64_t>(whole.size() - 101)) +
                                  ", pero la parte siguiente empieza en " +
                                  common::INTTOSTRC(static_cast<std::int64_t>(whole.size() + 100 - 101));
    const struct {
        const char* label;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"appended", whole + std::string(100, 'x'),
         {"      -Tamaño: el fichero tiene " + more + " bytes y su cabecera registra " + real, blocksEnd}},
        {"before the trailer", whole.substr(0, whole.size() - 101) + std::string(100, 'x') + whole.substr(whole.size() - 101),
         {"      -Tamaño: el fichero tiene " + more + " bytes y su cabecera registra " + real,
          "      -Tamaño: el fichero tiene " + more + " bytes y su cola registra " + real, blocksEnd}},
        {"reserved byte", std::string(whole).replace(fileTable + 4, 1, 1, '\x07'),
         {"      -Tabla de ficheros: su byte reservado es 7, no 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "bad.qvr", c.bytes);
        auto s = openArchive(dir / "bad.qvr");
        IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
        waitFor(check);
        EXPECT_NE(check.errorCode(), extract::CHECK_OK);
        EXPECT_TRUE(check.damagedBlocks().empty());
        EXPECT_EQ(check.log(), c.lines);
    }
}

// A header that counts more blocks than its table holds: the blocks past the table are missing (one
// line for them all), and what the check sets up is sized by the table, not by the count (a
// hostile count of 2^32 - 1 must not ask for tens of GiB: tried in a child process limited to
// 2 GiB of address space).
TEST(IntegrityCheck, BlockCountBeyondTheTableIsBoundedByTheTable) {
    TempDir dir;
    const auto paths = makeArchive(dir.path(), "b.qvr", threeEntries());
    auto s = openArchive(paths[0]);
    ASSERT_EQ(s->QVR.TABLA_BLOQUES.size(), 7u);
    s->QVR.N_BLOQUES = 9;
    {
        IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
        waitFor(check);
        EXPECT_TRUE(check.damagedBlocks().empty());
        EXPECT_EQ(check.errorCode(), extract::CHECK_DATA_MISSING);
        EXPECT_EQ(check.log(), std::vector<std::string>{"      -BL(7)[last]:ERROR 2: \"No hay datos, Fichero incompleto!\""});
        EXPECT_EQ(check.gauge(), 100);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit does not go with a sanitizer's shadow memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "an address-space limit does not go with a sanitizer's shadow memory";
#endif
#endif
    s->QVR.N_BLOQUES = UINT32_MAX;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto checkWithinTwoGiB = [&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t{2} << 30;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        {
            IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
            check.wait();  // runs to its end within the limit
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(checkWithinTwoGiB(), ::testing::ExitedWithCode(0), "");
}

TEST(IntegrityCheck, AFileThatCannotBeOpenedIsAnErrorAndMarksNothing) {
    TempDir dir;
    const auto paths = makeArchive(dir.path(), "u.qvr", threeEntries());
    auto s = openArchive(paths[0]);
    fs::remove(paths[0]);
    IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
    waitFor(check);
    EXPECT_EQ(check.errorCode(), extract::CHECK_CANNOT_OPEN);
    EXPECT_EQ(check.blocksChecked(), 0u);
    check.apply(*s);
    for (const auto& f : s->FICHEROS) EXPECT_FALSE(f.COMPROBADO);
    for (const auto& b : s->QVR.TABLA_BLOQUES) EXPECT_TRUE(b.DANADO);  // as the reader left them
}

TEST(IntegrityCheck, EntryDamagedByTheReaderStaysDamaged) {
    TempDir dir;
    const auto paths = makeArchive(dir.path(), "r.qvr", threeEntries());
    auto s = openArchive(paths[0]);
    s->FICHEROS[0].DANADO = true;  // e.g. a bad entry checksum
    IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
    waitFor(check);
    check.apply(*s);
    EXPECT_TRUE(s->FICHEROS[0].DANADO);
    EXPECT_TRUE(s->FICHEROS[0].COMPROBADO);
}

// A protected name that the proven pass phrase does not decipher is damage to the check; without
// the pass phrase nothing can tell.
TEST(IntegrityCheck, AProtectedNameThatTheProvenPassPhraseDoesNotDecipher) {
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    TempDir dir;
    ArchiveRequest req;
    req.protectedFiles = {{"key.txt", "one"}, {"secret/plan.txt", "two"}};
    req.pass1 = "a long pass phrase";
    const auto paths = makeArchive(dir.path(), "p.qvr", req);
    int status = -1;
    const std::string said = runCommand("python3 '" + (fs::path(QUINDRELL_TEST_DATA) / "repair" / "reseal.py").string() +
                                            "' '" + paths[0].string() + "' '" + (dir / "bad.qvr").string() +
                                            "' last-name-byte 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << said;
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "pass phrase proven" : "no pass phrase");
        auto s = openArchive(dir / "bad.qvr", known ? req.pass1 : std::string());
        ASSERT_EQ(s->QVR.CONTRASENA_OK, known);
        IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
        waitFor(check);
        check.apply(*s);
        EXPECT_EQ(check.errorCode() != extract::CHECK_OK, known);
        EXPECT_EQ(check.log(), known ? std::vector<std::string>{"      -File table: the name of entry 1 cannot be read"}
                                     : std::vector<std::string>{});
        EXPECT_FALSE(s->FICHEROS[0].DANADO);
        EXPECT_EQ(s->FICHEROS[1].DANADO, known);
    }
}

TEST(IntegrityCheck, LaterVolumeOfASetUsesItsOwnTableAndTheShortLine) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"a.bin", noiseBytes(30000, 7)}, {"across.bin", noiseBytes(300000, 8)}, {"z", "z"}};
    req.volumeLimit = 150000;
    const auto paths = makeArchive(dir.path(), "set.qvr", req);
    ASSERT_GE(paths.size(), 2u);
    auto s = openArchive(paths[0]);
    const std::uint32_t v = 2;  // MULTI_QVR index of volume 2
    ASSERT_GT(s->MULTI_QVR.size(), v);
    flipByte(paths[1], static_cast<std::uint64_t>(s->MULTI_QVR[v].TABLA_BLOQUES[0].POSICION) + 2);
    IntegrityCheck check(*s, extract::volumeCheckRequest(*s, v));
    waitFor(check);
    EXPECT_EQ(check.errorCode(), extract::CHECK_MISMATCH);
    EXPECT_EQ(check.log(), (std::vector<std::string>{"      -BL(0):ERROR 3: \"Error de CRC, Bloque Corrupto\""}));
    check.apply(*s);
    EXPECT_TRUE(s->MULTI_QVR[v].TABLA_BLOQUES[0].DANADO);
    // The entry of volume 2 that holds the block is the one marked, not an entry of volume 1.
    const auto marked = check.damagedEntries();
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(s->FICHEROS[marked[0]].INDICE_QVR, v);
    EXPECT_FALSE(s->FICHEROS[0].DANADO);

    // Volume 1 is intact.
    IntegrityCheck first(*s, extract::volumeCheckRequest(*s, 0));
    waitFor(first);
    EXPECT_EQ(first.errorCode(), extract::CHECK_OK);
}

// The archive's file, with reads that wait at a chosen offset until the test lets them go.
class HeldFile final : public common::ByteSource {
public:
    HeldFile(const fs::path& path, std::uint64_t holdAt)
        : file_(common::FileSource::open(path.string())), holdAt_(holdAt) {}
    std::uint64_t size() const override { return file_->size(); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset <= holdAt_ && holdAt_ < offset + out.size()) {
            std::unique_lock lock(m_);
            reached_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
        }
        return file_->readAt(offset, out);
    }
    void waitUntilReached() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return reached_; });
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::unique_ptr<common::FileSource> file_;
    std::uint64_t holdAt_;
    std::mutex m_;
    std::condition_variable cv_;
    bool reached_ = false;
    bool released_ = false;
};

// A check stopped in the middle (held at the last block's read, so certainly running) leaves the
// entries unchecked and unmarked, though a block it read was damaged.
TEST(IntegrityCheck, StoppedCheckMarksNoEntry) {
    TempDir dir;
    ArchiveRequest req;
    req.normal = {{"big", noiseBytes(3000000, 9)}};
    const auto paths = makeArchive(dir.path(), "s.qvr", req);
    auto s = openArchive(paths[0]);
    const auto& blocks = s->QVR.TABLA_BLOQUES;
    std::string bytes = readFile(paths[0]);
    bytes[static_cast<std::size_t>(blocks.at(0).POSICION)] ^= 0x01;  // the first block is damaged
    writeFile(paths[0], bytes);
    auto held = std::make_shared<HeldFile>(paths[0], static_cast<std::uint64_t>(blocks.at(45).POSICION));
    extract::CheckRequest request = extract::archiveCheckRequest(*s);
    ASSERT_EQ(request.blockCount, 46u);
    request.source = held;
    IntegrityCheck check(*s, request);
    held->waitUntilReached();
    EXPECT_FALSE(check.finished());
    check.requestStop();
    held->release();
    check.stop();
    EXPECT_FALSE(check.finished());
    check.apply(*s);
    EXPECT_FALSE(s->FICHEROS[0].COMPROBADO);
    EXPECT_FALSE(s->FICHEROS[0].DANADO);
}

TEST(IntegrityCheck, Qkd2FramingAndSums) {
    TempDir dir;
    std::string bytes = makeQkd2({{"one", std::string(300, '1')}, {"empty", ""}, {"two", std::string(100, '2')}},
                                 {.blockSize = 200});
    // Second file's record: a wrong data byte (error 3).
    bytes[bytes.rfind(std::string(100, '2'))] = 'X';
    writeFile(dir / "q.QKD2", bytes);
    auto s = std::make_unique<archive::ArchiveSession>();
    ASSERT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF(*s, (dir / "q.QKD2").string(), false), 0);
    IntegrityCheck check(*s, extract::archiveCheckRequest(*s));
    waitFor(check);
    EXPECT_EQ(check.errorCode(), extract::CHECK_MISMATCH);
    EXPECT_EQ(check.log(), (std::vector<std::string>{"  -Chequeando: \"one\"", "  -Chequeando: \"one\"",
                                                     "  -Chequeando: \"one\"",
                                                     "      -BL(2):ERROR 3: \"Error de CRC, Bloque Corrupto\""}));
    EXPECT_EQ(check.damagedEntries(), (std::vector<std::uint32_t>{2}));

    // An unknown tag: error 4, and the record is still read and checked.
    std::string tagged = makeQkd2({{"a", std::string(200, 'a')}});
    tagged.replace(tagged.find("BLD"), 3, "QQQ");
    writeFile(dir / "t.QKD2", tagged);
    auto s2 = std::make_unique<archive::ArchiveSession>();
    ASSERT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF(*s2, (dir / "t.QKD2").string(), false), 0);
    IntegrityCheck c2(*s2, extract::archiveCheckRequest(*s2));
    waitFor(c2);
    EXPECT_EQ(c2.errorCode(), extract::CHECK_BAD_TAG);
    EXPECT_EQ(c2.log().at(1), "      -BL(0):ERROR 4: \"Bloque Posiblemente Dañado!\"");
    EXPECT_EQ(c2.log().size(), 2u);
}

}  // namespace
}  // namespace quindrell::testing
