// The archive reader on archives made by the creation engine, intact and damaged in the ways a
// disk or a transfer damages them.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/common/bytes.h"
#include "core/common/catalogue.h"
#include "core/crypto/digests.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"
#include "support/archive_maker.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace quindrell::extract {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveSession;
using testing::ArchiveRequest;
using testing::TempDir;

// Reads archives made by the creation engine, first intact and then with chosen bytes changed, and
// compares the reader's result, damage flags and session fields. The helpers find the structures
// from the archive's own header and recompute checksums after a change, so a test can choose which
// check fails and which still passes. One archive is built for the whole suite, and the tests
// damage copies of it. Two further tests build large tables, to cover names inflated in varying
// order and a block table read on a second thread.
constexpr char kPass1[] = "open sesame";
constexpr char kPass2[] = "second phrase";

// The damage flags set by the reader, as a bit set for compact tables.
constexpr unsigned S1 = 1, S2 = 2, S3 = 4, COLA = 8, TB = 16, TF = 32;

// Folds the six damage flags into one number, so a table row can state the exact set: a flag that
// is missing and a flag too many both fail the comparison.
unsigned flagsOf(const archive::TQVR& q) {
    return (q.MAL_SECCION1 ? S1 : 0) | (q.MAL_SECCION2 ? S2 : 0) | (q.MAL_SECCION3 ? S3 : 0) |
           (q.MAL_COLA ? COLA : 0) | (q.MAL_TABLA_BLOQUES ? TB : 0) | (q.MAL_TABLA_FICHEROS ? TF : 0);
}

// Gives the byte as unsigned. Where char is signed, a byte of FF would otherwise enter a checksum
// as -1 instead of 255.
std::uint8_t& at(std::string& b, std::size_t i) { return reinterpret_cast<std::uint8_t&>(b[i]); }
std::uint8_t* ptr(std::string& b, std::size_t i) { return reinterpret_cast<std::uint8_t*>(b.data() + i); }

// Where the structures of an intact archive lie, taken from its own header.
struct Layout {
    // Offsets from the start of the file, in the order file table, block table, data, trailer;
    // each structure ends where the next one begins.
    std::size_t posF = 0, posB = 0, dataStart = 0, trailer = 0;
    std::vector<std::size_t> entryStart;  // offset of each normal/protected entry
    std::vector<std::size_t> entrySize;
};

// Takes the offsets from the header as they stand, so it needs an intact archive. The entries have
// no fixed length: the walk decodes each one to learn where the next begins. It stops quietly at
// an entry that does not decode, which is why callers check the number of entries found.
Layout layoutOf(const std::string& bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    Layout l;
    l.dataStart = common::getLE32(p + 119);
    l.posF = common::getLE32(p + 123);
    l.posB = common::getLE32(p + 127);
    // The trailer is the last 101 bytes of the file.
    l.trailer = bytes.size() - 101;
    const std::uint32_t count = common::getLE32(p + 15);
    // The entries start 25 bytes into the file table, behind its tag, version, MD5 and the 4 bytes
    // that follow the MD5.
    std::size_t pos = l.posF + 25;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto e = archive::decodeFileEntry(std::span(p + pos, l.posB - pos));
        if (!e) break;
        l.entryStart.push_back(pos);
        l.entrySize.push_back(e->encodedSize);
        pos += e->encodedSize;
    }
    return l;
}

// Recomputes what a consistent writer would have written after a field was changed.
void fixHeaderChecksums(std::string& b) {
    // Each of the three sums covers the header from byte 0 up to its own position, so a later sum
    // includes the earlier ones. They must be written in ascending order: the sum at 115 would be
    // wrong if the one at 61 changed after it.
    for (std::size_t off : {61u, 115u, 147u}) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < off; ++i) sum += at(b, i);
        common::putLE16(ptr(b, off), static_cast<std::uint16_t>(sum));
    }
}
void fixFileTableMd5(std::string& b, const Layout& l) {
    // The MD5 lies at bytes 5 to 20 of the table and covers everything from byte 21 to the block
    // table, the invisible section included.
    auto d = crypto::md5(std::span(ptr(b, l.posF + 21), l.posB - l.posF - 21));
    std::copy(d.begin(), d.end(), ptr(b, l.posF + 5));
}
void fixEntryChecksum(std::string& b, const Layout& l, std::size_t i) {
    // The last 4 bytes of an entry are the sum of the bytes before them. They lie inside the range
    // of the file table's MD5, so this has to run before fixFileTableMd5.
    const std::size_t start = l.entryStart[i], body = l.entrySize[i] - 4;
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < body; ++k) sum += at(b, start + k);
    common::putLE32(ptr(b, start + body), sum);
}
void fixBlockTableMd5(std::string& b, const Layout& l) {
    // The table opens with a version byte and the 16 bytes of its MD5; the digest covers the rest,
    // from the entry count at byte 17 to the start of the data.
    auto d = crypto::md5(std::span(ptr(b, l.posB + 17), l.dataStart - l.posB - 17));
    std::copy(d.begin(), d.end(), ptr(b, l.posB + 1));
}
// Adds delta to one header byte and subtracts it from another, so that only the sections that
// hold exactly one of the two bytes change their sum.
void shift(std::string& b, std::size_t plus, std::size_t minus) {
    // Raising byte 19 and lowering one in 67 to 114 changes the sum over bytes 0 to 60 but leaves
    // the sums up to 114 and 146 as they were, so section 1 alone fails. The byte raised must be
    // below 255 and the byte lowered above 0, because a wrap would change the longer sums after
    // all.
    at(b, plus) = static_cast<std::uint8_t>(at(b, plus) + 1);
    at(b, minus) = static_cast<std::uint8_t>(at(b, minus) - 1);
}
// A byte in [from, to) that can go down by one (resp. up by one) without wrapping.
std::size_t nonZeroIn(const std::string& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (b[i] != 0) return i;
    // Records a failure and carries on with the first position, so the test is reported as failed
    // without stopping here.
    ADD_FAILURE() << "no non-zero byte in " << from << ".." << to;
    return from;
}
std::size_t notFullIn(const std::string& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (static_cast<std::uint8_t>(b[i]) != 0xFF) return i;
    ADD_FAILURE() << "no byte below 255 in " << from << ".." << to;
    return from;
}

class QvrReaderTest : public ::testing::Test {
protected:
    // Builds the shared archive once: four normal files, two protected and one invisible. The
    // tests count on these figures, on the order of the files and on the block counts that follow
    // from their sizes.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ArchiveRequest r;
        // The 70000 bytes of noise need two blocks, and the empty file gets one empty block, so
        // the files before the protected ones take blocks 0 to 4.
        r.normal = {{"a.txt", "alpha alpha alpha"},
                    {"sub/dir/b.bin", testing::noiseBytes(70000, 7)},
                    {"empty.txt", ""},
                    {"c.txt", std::string(1000, 'c')}};
        r.protectedFiles = {{"secret/p.txt", "protected content"}, {"q.txt", "more"}};
        r.invisible = {{"hidden.txt", "nobody sees this"}};
        r.pass1 = kPass1;
        r.pass2 = kPass2;
        auto out = testing::makeArchive(dir_->path(), "single.qvr", r);
        ASSERT_EQ(out.size(), 1u);
        // Kept in memory as bytes; a test copies them before changing anything, so the damage of
        // one test does not reach the next.
        single_ = new std::string(testing::readFile(out[0]));
    }
    static void TearDownTestSuite() {
        delete single_;
        delete dir_;
        single_ = nullptr;
        dir_ = nullptr;
    }

    // Reads bytes written to a file of their own.
    std::uint8_t readBytes(const std::string& bytes, ArchiveSession& s) {
        // The counter gives each read a new file, which lets a test read several variants into one
        // session.
        const fs::path p = tmp_.path() / ("t" + std::to_string(n_++) + ".qvr");
        testing::writeFile(p, bytes);
        return FUN_DESCOMPRIMIR_COMPROBARF(s, p.string(), false);
    }

    static TempDir* dir_;
    static std::string* single_;
    TempDir tmp_;
    int n_ = 0;
};
TempDir* QvrReaderTest::dir_ = nullptr;
std::string* QvrReaderTest::single_ = nullptr;

TEST_F(QvrReaderTest, IntactArchiveFillsTheRecords) {
    ArchiveSession s;
    ASSERT_EQ(readBytes(*single_, s), RESULT_OK);
    const archive::TQVR& q = s.QVR;
    EXPECT_EQ(flagsOf(q), 0u);
    EXPECT_EQ(q.VERSION, 256);
    EXPECT_EQ(q.TIPO, 1);
    EXPECT_EQ(q.VOLUMEN, 1);
    EXPECT_FALSE(q.CONTINUA);
    EXPECT_EQ(q.FICHEROS_AQUI, 6u);
    // The invisible file is not announced: header and session both say six until its pass phrase
    // is given.
    EXPECT_EQ(q.FICHEROS_TOTAL, 6u);
    EXPECT_EQ(s.NUM_ENTRADAS, 6u);
    EXPECT_EQ(s.NUM_FICHEROS, 4u);
    EXPECT_EQ(s.NUM_OCULTOS, 2u);
    EXPECT_EQ(s.NUM_PARTES, 0);
    EXPECT_EQ(q.TAM_ARCHIVO, static_cast<std::int64_t>(single_->size()));
    EXPECT_EQ(s.TAM_COMPRIMIDO, q.TAM_ARCHIVO);
    // The content sizes of the six visible entries, 71038 in total; the 16 bytes of the invisible
    // file are left out.
    EXPECT_EQ(s.TAM_DESCOMPRIMIDO, 17 + 70000 + 0 + 1000 + 17 + 4);
    // The file table follows the header at once: the last header checksum takes bytes 147 and 148.
    EXPECT_EQ(q.POS_FICHEROS, 149);
    // The size recorded in the trailer is 16 more than the length of the file.
    EXPECT_EQ(q.COLA_TAM, static_cast<std::int64_t>(single_->size()) + 16);
    // The trailer holds a second copy of the identity, which is what allows the two to be
    // compared.
    EXPECT_TRUE(std::equal(q.IDENTIDAD.begin(), q.IDENTIDAD.begin() + 48, q.COLA_IDENTIDAD.begin()));
    EXPECT_EQ(q.VECTOR1, q.VECTOR2);
    EXPECT_NE(q.VECTOR1, std::vector<std::uint8_t>(16, 0));  // protected files: a random vector

    // Entries: names in the clear, protected names kept enciphered, block ranges.
    ASSERT_EQ(s.FICHEROS.size(), 6u);
    const std::vector<std::string> names = {"a.txt", "sub/dir/b.bin", "empty.txt", "c.txt", "*ENC*", "*ENC*"};
    const std::vector<std::uint32_t> blocks = {1, 2, 1, 1, 1, 1};
    // Counts blocks across the entries: with 1, 2, 1, 1, 1 and 1 blocks the files start at 0, 1,
    // 3, 4, 5 and 6, and the count ends at 7.
    std::uint32_t first = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        const archive::Tfichero& f = s.FICHEROS[i];
        EXPECT_EQ(f.NOMBRE, names[i]) << i;
        EXPECT_EQ(f.OCULTO, i >= 4) << i;
        EXPECT_FALSE(f.DANADO) << i;
        EXPECT_FALSE(f.PARTIDO) << i;
        EXPECT_EQ(f.VOLUMEN, 1u);
        EXPECT_EQ(f.INDICE_QVR, 0u);
        EXPECT_EQ(f.N_BLOQUES, blocks[i]) << i;
        EXPECT_EQ(f.PRIMER_BLOQUE, first) << i;
        first += blocks[i];
    }
    EXPECT_EQ(s.FICHEROS[4].TAM_NOMBRE_CIFRADO, s.FICHEROS[4].NOMBRE_CIFRADO.size());
    // The enciphered name is kept apart from the 5-character placeholder, so that the pass phrase
    // can be applied later without reading the file again.
    EXPECT_GT(s.FICHEROS[4].NOMBRE_CIFRADO.size(), 5u);

    // Block table: every block (invisible file included) with derived offsets, all damaged until
    // checked; the offsets lead from the data start through the stored sizes.
    EXPECT_EQ(q.N_BLOQUES, first + 1);
    ASSERT_EQ(q.TABLA_BLOQUES.size(), q.N_BLOQUES);
    std::int64_t pos = q.INICIO_DATOS;
    for (const archive::TBDB& b : q.TABLA_BLOQUES) {
        EXPECT_TRUE(b.DANADO);
        EXPECT_EQ(b.MARCA, 100);
        EXPECT_EQ(b.POSICION, pos);
        pos += b.TAM;
    }
    // The blocks fill the space between the data start and the 101-byte trailer without a gap.
    EXPECT_EQ(pos, static_cast<std::int64_t>(single_->size()) - 101);
    // The empty file's single block is empty and its digest is the SHA-256 of nothing.
    const auto emptyDigest = crypto::sha256({});
    // Block 3 belongs to empty.txt: a.txt has block 0 and b.bin has blocks 1 and 2.
    EXPECT_EQ(q.TABLA_BLOQUES[3].TAM, 0u);
    EXPECT_TRUE(std::equal(emptyDigest.begin(), emptyDigest.end(), q.TABLA_BLOQUES[3].DIGESTO.begin()));
    // The identity is the SHA-384 over the block digests.
    std::string digests;
    // The digests are joined in table order, 32 bytes each, with the invisible file's block among
    // them; another order would give another identity.
    for (const archive::TBDB& b : q.TABLA_BLOQUES) digests.append(reinterpret_cast<const char*>(b.DIGESTO.data()), 32);
    const auto id = crypto::sha384(std::span(reinterpret_cast<const std::uint8_t*>(digests.data()), digests.size()));
    EXPECT_TRUE(std::equal(id.begin(), id.end(), q.IDENTIDAD.begin()));
    // The invisible section lies between the entries and the block table.
    EXPECT_EQ(q.TAM_ZONA_EXTRA, q.POS_BLOQUES - q.POS_FICHEROS - q.TAM_ENTRADAS);
    EXPECT_GT(q.TAM_ZONA_EXTRA, 6u);
}

TEST_F(QvrReaderTest, ProtectedNamesAndInvisibleFiles) {
    ArchiveSession s;
    ASSERT_EQ(readBytes(*single_, s), RESULT_OK);
    // A wrong phrase returns false and leaves the placeholder in place, so the right one can still
    // be tried on the same session.
    EXPECT_FALSE(decipherProtectedNames(s, "wrong phrase"));
    EXPECT_EQ(s.FICHEROS[4].NOMBRE, "*ENC*");
    EXPECT_TRUE(decipherProtectedNames(s, kPass1));
    EXPECT_TRUE(s.QVR.CONTRASENA_OK);
    EXPECT_EQ(s.FICHEROS[4].NOMBRE, "secret/p.txt");
    EXPECT_EQ(s.FICHEROS[5].NOMBRE, "q.txt");
    EXPECT_TRUE(s.FICHEROS[5].DESCIFRADO);

    // Both wrong phrases end in NotFound, the same answer for a very short one and for a longer
    // one.
    EXPECT_EQ(revealInvisibleFiles(s, "x").result, RevealResult::NotFound);
    EXPECT_EQ(revealInvisibleFiles(s, "not the phrase").result, RevealResult::NotFound);
    const Reveal r = revealInvisibleFiles(s, kPass2);
    ASSERT_EQ(r.result, RevealResult::Revealed);
    EXPECT_EQ(r.count, 1u);
    ASSERT_EQ(s.FICHEROS.size(), 7u);
    // The revealed file is appended behind the six entries, so indexes that a caller already holds
    // stay valid.
    EXPECT_EQ(s.FICHEROS[6].NOMBRE, "hidden.txt");
    EXPECT_TRUE(s.FICHEROS[6].INVISIBLE);
    // Block 7 is the one left over after the visible files, which use 0 to 6.
    EXPECT_EQ(s.FICHEROS[6].PRIMER_BLOQUE, 7u);
    EXPECT_EQ(s.QVR.FICHEROS_AQUI, 7u);
    EXPECT_EQ(s.NUM_ENTRADAS, 7u);
    EXPECT_EQ(s.NUM_FICHEROS, 5u);
    // A second call with the same phrase must not append the file again, hence the check that the
    // size is still 7.
    EXPECT_EQ(revealInvisibleFiles(s, kPass2).result, RevealResult::AlreadyRevealed);
    EXPECT_EQ(s.FICHEROS.size(), 7u);
}

struct Corruption {
    const char* what;
    // Changes a copy of the intact archive; the layout it receives is that of the undamaged one,
    // so offsets stay usable after a resize.
    std::function<void(std::string&, const Layout&)> damage;
    int result;
    // The complete set of flags expected, compared for equality.
    unsigned flags;
    // Further checks on the session, or nullptr where result and flags say enough.
    std::function<void(const ArchiveSession&, const std::string& intact)> check;
};

TEST_F(QvrReaderTest, CorruptionsGiveTheRightResultAndFlags) {
    const Layout L = layoutOf(*single_);
    ASSERT_EQ(L.entryStart.size(), 6u);
    // Used where the damage does not cost any content: six entries, and eight blocks with the
    // invisible file's one.
    auto allEntries = [](const ArchiveSession& s, const std::string&) {
        EXPECT_EQ(s.FICHEROS.size(), 6u);
        EXPECT_EQ(s.NUM_ENTRADAS, 6u);
        EXPECT_EQ(s.QVR.TABLA_BLOQUES.size(), 8u);
    };
    // Used where the file table is lost: the count in the header record has to drop to 0 too, so
    // that it agrees with the empty list.
    auto noEntries = [](const ArchiveSession& s, const std::string&) {
        EXPECT_TRUE(s.FICHEROS.empty());
        EXPECT_EQ(s.NUM_ENTRADAS, 0u);
        EXPECT_EQ(s.QVR.FICHEROS_AQUI, 0u);
    };

    // The rows go through the header, the trailer, the file table, the block table and finally
    // truncation. Where a row recomputes a checksum after its change, it does so to get past that
    // check and reach the one behind it.
    const std::vector<Corruption> table = {
        {"148 bytes", [](std::string& b, const Layout&) { b.resize(148); }, 1, 0, nullptr},
        {"foreign file", [](std::string& b, const Layout&) { b = testing::noiseBytes(5000, 3); }, 1,
         S1 | S2 | S3 | COLA, nullptr},
        {"magic damaged: header restored from the trailer", [](std::string& b, const Layout&) { b[0] = 'X'; }, 0,
         S1 | S2 | S3,
         [&](const ArchiveSession& s, const std::string&) {
             // The magic is covered by all three header sums, so all three sections count as
             // damaged; kind and offsets then come from the trailer and the archive still opens in
             // full.
             allEntries(s, "");
             EXPECT_EQ(s.QVR.TIPO, 1);
             EXPECT_EQ(s.QVR.POS_BLOQUES, static_cast<std::int64_t>(L.posB));
         }},
        {"section 1 only (block count)", [](std::string& b, const Layout&) { shift(b, 19, nonZeroIn(b, 67, 115)); },
         0, S1,
         [&](const ArchiveSession& s, const std::string&) {
             // The damaged header says 9 blocks, one more than there are.
             EXPECT_EQ(s.QVR.N_BLOQUES, 8u);  // from the trailer
             allEntries(s, "");
         }},
        {"section 2 only (identity)", [](std::string& b, const Layout&) { shift(b, notFullIn(b, 67, 115), nonZeroIn(b, 131, 147)); }, 0,
         S2,
         [](const ArchiveSession& s, const std::string&) {
             // The identity occupies bytes 67 to 114, so the raised byte is part of it. It is not
             // replaced by the trailer's copy, and the two differ afterwards.
             EXPECT_NE(s.QVR.IDENTIDAD, s.QVR.COLA_IDENTIDAD);  // kept as read
         }},
        {"section 3 only (block-table offset)", [](std::string& b, const Layout&) { at(b, 127) += 3; }, 0, S3,
         [&](const ArchiveSession& s, const std::string&) {
             // Byte 127 lies behind the ranges of the first two sums, so the third alone fails;
             // the offset is taken from the trailer and the block table is found.
             EXPECT_EQ(s.QVR.POS_BLOQUES, static_cast<std::int64_t>(L.posB));
             allEntries(s, "");
         }},
        {"section 3 and trailer damaged",
         [](std::string& b, const Layout& l) {
             // With the offset damaged in the header and the trailer damaged as well, no intact
             // copy is left to restore from, and the result is 1.
             at(b, 127) += 3;
             at(b, l.trailer + 40) ^= 1;
         },
         1, S3 | COLA, nullptr},
        {"version word damaged, trailer intact", [](std::string& b, const Layout&) { b[6] = 7; }, 0, S1 | S2 | S3,
         [&](const ArchiveSession& s, const std::string&) {
             // Without corrected sums a strange version word counts as damage: the trailer
             // supplies 256 and the archive opens.
             EXPECT_EQ(s.QVR.VERSION, 256);
             allEntries(s, "");
         }},
        {"newer version (consistent header)",
         [](std::string& b, const Layout&) {
             // The same field, but with matching sums, so the value is believed and the result is
             // 3. This is what separates a newer format from a damaged one.
             common::putLE16(ptr(b, 6), 512);
             fixHeaderChecksums(b);
         },
         3, 0, nullptr},
        {"kind byte damaged", [](std::string& b, const Layout&) { b[8] = 7; }, 0, S1 | S2 | S3,
         [&](const ArchiveSession& s, const std::string&) {
             EXPECT_EQ(s.QVR.TIPO, 1);
             allEntries(s, "");
         }},
        {"trailer MD5 range", [](std::string& b, const Layout& l) { at(b, l.trailer + 50) ^= 0x10; }, 0, COLA,
         allEntries},
        {"trailer end tag", [](std::string& b, const Layout&) { b.back() = 'X'; }, 0, COLA, allEntries},
        {"file-table tag", [](std::string& b, const Layout& l) { b[l.posF + 1] = 'X'; }, 4, TF, noEntries},
        {"file-table version", [](std::string& b, const Layout& l) { b[l.posF + 3] = 11; }, 4, TF, noEntries},
        {"file-table MD5", [](std::string& b, const Layout& l) { at(b, l.entryStart[2] + 2) ^= 1; }, 0, TF,
         noEntries},
        {"entry checksum",
         [](std::string& b, const Layout& l) {
             // Hits the stored sum and not the entry's data. The MD5 is made right again, so the
             // table is accepted and the entry's own check has to notice it.
             at(b, l.entryStart[1] + l.entrySize[1] - 1) ^= 0x40;
             fixFileTableMd5(b, l);
         },
         0, 0,
         [](const ArchiveSession& s, const std::string&) {
             // The size is asserted first because the loop below indexes six entries.
             ASSERT_EQ(s.FICHEROS.size(), 6u);
             for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.FICHEROS[i].DANADO, i == 1) << i;
             EXPECT_EQ(s.FICHEROS[1].NOMBRE, "sub/dir/b.bin");
         }},
        {"entry name does not inflate",
         [](std::string& b, const Layout& l) {
             // class 200, split 100, size 2, count 1, first block 4, length 2, then the stream
             at(b, l.entryStart[0] + 12) ^= 0xFF;
             // The stream begins at byte 11 of the entry, so the change above hits its second
             // byte, inside the zlib header. The entry sum comes first and the MD5 second, since
             // the MD5 covers the sum.
             fixEntryChecksum(b, l, 0);
             fixFileTableMd5(b, l);
         },
         0, 0,
         [](const ArchiveSession& s, const std::string&) {
             // A name that cannot be decoded costs this entry its name, replaced by a fixed text;
             // the next entry is unaffected.
             EXPECT_TRUE(s.FICHEROS[0].DANADO);
             EXPECT_EQ(s.FICHEROS[0].NOMBRE, std::string(common::DT(common::msg::DESC_TEXTO9)));
             EXPECT_FALSE(s.FICHEROS[1].DANADO);
         }},
        {"first block beyond the block table",
         [](std::string& b, const Layout& l) {
             // The field sits behind class, split, a 2-byte size and a 1-byte count: 1 + 1 + 2 + 1
             // = 5. The block table has 8 entries, so 1000 lies far outside.
             common::putLE32(ptr(b, l.entryStart[3] + 5), 1000);  // c.txt: class 200, size 2, count 1
             fixEntryChecksum(b, l, 3);
             fixFileTableMd5(b, l);
         },
         0, 0,
         [](const ArchiveSession& s, const std::string&) {
             EXPECT_EQ(s.FICHEROS[3].PRIMER_BLOQUE, 1000u);
             // The count drops to 0, so a loop over this file's blocks does not index past the
             // table.
             EXPECT_EQ(s.FICHEROS[3].N_BLOQUES, 0u);
         }},
        {"more entries announced than stored",
         [](std::string& b, const Layout&) {
             // The header sums are recomputed, so 40 is believed and the shortage shows up in the
             // file table, although its MD5 still matches.
             common::putLE32(ptr(b, 15), 40);
             fixHeaderChecksums(b);
         },
         0, TF,
         [](const ArchiveSession& s, const std::string&) {
             EXPECT_EQ(s.FICHEROS.size(), 6u);  // the entries that are there
             // The announced 40 is replaced by the number of entries decoded, so the counters
             // agree with the list.
             EXPECT_EQ(s.QVR.FICHEROS_AQUI, 6u);
             EXPECT_EQ(s.NUM_ENTRADAS, 6u);
         }},
        {"block-table MD5", [](std::string& b, const Layout& l) { at(b, l.posB + 40) ^= 1; }, 0, TB,
         [](const ArchiveSession& s, const std::string&) {
             // The two tables fail independently: without block information the files can still be
             // listed.
             EXPECT_TRUE(s.QVR.TABLA_BLOQUES.empty());
             EXPECT_EQ(s.FICHEROS.size(), 6u);
         }},
        {"block-table count",
         [](std::string& b, const Layout& l) {
             // The MD5 is corrected, so it is the wrong count itself that has to be noticed.
             at(b, l.posB + 17) += 1;
             fixBlockTableMd5(b, l);
         },
         0, TB, nullptr},
        {"block-table version", [](std::string& b, const Layout& l) { b[l.posB] = 9; }, 0, TB, nullptr},
        {"truncated in the blocks", [](std::string& b, const Layout& l) { b.resize(l.dataStart + 100); }, 0, COLA,
         allEntries},
        {"truncated in the file table", [](std::string& b, const Layout& l) { b.resize(l.posF + 60); }, 0,
         COLA | TF | TB, noEntries},
        {"truncated file table, then trailer bytes", [](std::string& b, const Layout& l) {
             // Puts the intact trailer behind the cut table, so the trailer passes its check while
             // both tables are flagged: one is cut and the other lies beyond the cut.
             const std::string trailer = b.substr(l.trailer);
             b.resize(l.posF + 60);
             b += trailer;
         },
         0, TF | TB, noEntries},
    };
    ASSERT_GE(table.size(), 15u);
    for (const Corruption& c : table) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row, so the damage does not add up.
        std::string bytes = *single_;
        c.damage(bytes, L);
        ArchiveSession s;
        EXPECT_EQ(readBytes(bytes, s), c.result);
        EXPECT_EQ(flagsOf(s.QVR), c.flags);
        if (c.check) c.check(s, *single_);
    }
}

TEST_F(QvrReaderTest, MissingFileAndMessages) {
    ArchiveSession s;
    testing::ScriptedDialogs dialogs;
    ReaderUi ui;
    ui.dialogs = &dialogs;
    // Boxes are expected in the order in which the calls below cause them, and each is queued
    // before its call.
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0002)));
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, (tmp_.path() / "nope.qvr").string(), true, ui), RESULT_MISSING);
    // A folder gives the same result as a missing file; with boxes switched off nothing needs to
    // be queued.
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, tmp_.path().string(), false, ui), RESULT_MISSING);  // a folder

    const fs::path shortFile = tmp_.path() / "short.qvr";
    testing::writeFile(shortFile, single_->substr(0, 148));
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0001)));
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, shortFile.string(), true, ui), RESULT_NOT_ARCHIVE);

    std::string newer = *single_;
    common::putLE16(ptr(newer, 6), 512);
    // Without this the header would count as damaged and be restored from the trailer, and the
    // version message would not appear.
    fixHeaderChecksums(newer);
    testing::writeFile(tmp_.path() / "newer.qvr", newer);
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0003)));
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, (tmp_.path() / "newer.qvr").string(), true, ui), RESULT_VERSION);

    std::string badTag = *single_;
    // Byte 149 is the first byte of the file table's tag.
    badTag[149] = 'X';
    testing::writeFile(tmp_.path() / "tag.qvr", badTag);
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0004)));
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, (tmp_.path() / "tag.qvr").string(), true, ui), RESULT_FILE_TABLE);

    // No box for an opened archive, nor when the caller does not ask for boxes.
    EXPECT_EQ(readBytes(*single_, s), RESULT_OK);
    EXPECT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, shortFile.string(), false, ui), RESULT_NOT_ARCHIVE);
    EXPECT_TRUE(dialogs.allAnswered());
    // Four boxes for the four calls that asked for them; the calls with false add none.
    EXPECT_EQ(dialogs.asked().size(), 4u);
}

TEST_F(QvrReaderTest, ProgressAndEventsWhileReading) {
    ArchiveSession s;
    int gauges = 0, events = 0, last = -1;
    ReaderUi ui;
    // The values are percentages; the last one is kept because the test also looks at the state in
    // which the gauge is left.
    ui.gauge = [&](int v) {
        ++gauges;
        last = v;
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 100);
    };
    ui.processEvents = [&] { ++events; };
    const fs::path p = tmp_.path() / "ui.qvr";
    testing::writeFile(p, *single_);
    ASSERT_EQ(FUN_DESCOMPRIMIR_COMPROBARF(s, p.string(), false, ui), RESULT_OK);
    EXPECT_GE(gauges, 1);
    EXPECT_EQ(last, 0);  // the gauge is put back at the end
    EXPECT_GE(events, 2);  // the file table and the block table
}

TEST_F(QvrReaderTest, EveryFieldIsResetForTheNextArchive) {
    ArchiveSession s;
    ASSERT_EQ(readBytes(*single_, s), RESULT_OK);
    // Fills the session with everything a user could have added: names deciphered, a file
    // revealed, a selection, and fields of the old format and of volume sets. The next read has to
    // remove it all.
    decipherProtectedNames(s, kPass1);
    revealInvisibleFiles(s, kPass2);
    s.FICHEROS_SELECCIONADOS = {0, 1};
    s.FICHEROS_SELECCIONADOS_NUM = 2;
    s.QVR.BLOQUES_DANADOS = true;
    s.FORMATO_ANTIGUO = true;
    s.NUM_BLOQUES = 99;
    s.MULTI_QVR.resize(5);

    // A damaged archive next: nothing of the previous one may remain.
    std::string bytes = *single_;
    // A damaged but readable archive, so the fields are checked after a read that goes through the
    // restoring of the header.
    bytes[0] = 'X';
    ASSERT_EQ(readBytes(bytes, s), RESULT_OK);
    EXPECT_FALSE(s.FORMATO_ANTIGUO);
    EXPECT_EQ(s.NUM_BLOQUES, 0u);
    EXPECT_TRUE(s.MULTI_QVR.empty());
    EXPECT_TRUE(s.FICHEROS_SELECCIONADOS.empty());
    EXPECT_EQ(s.FICHEROS_SELECCIONADOS_NUM, 0);
    EXPECT_FALSE(s.QVR.BLOQUES_DANADOS);
    EXPECT_FALSE(s.QVR.CONTRASENA_OK);
    EXPECT_FALSE(s.QVR.OCULTOS_HALLADOS);
    EXPECT_EQ(s.FICHEROS.size(), 6u);
    EXPECT_EQ(s.NUM_ENTRADAS, 6u);
    // Back to the figures of the visible files: the entry revealed above no longer counts.
    EXPECT_EQ(s.NUM_OCULTOS, 2u);
    EXPECT_EQ(s.NUM_FICHEROS, 4u);
    EXPECT_EQ(s.TIPO_ARCHIVO, archive::ArchiveKind::Own);

    // A file that is refused at once leaves an empty session, not the archive before it.
    ASSERT_EQ(readBytes(single_->substr(0, 100), s), RESULT_NOT_ARCHIVE);
    EXPECT_TRUE(s.FICHEROS.empty());
    EXPECT_EQ(s.NUM_ENTRADAS, 0u);
    EXPECT_EQ(s.QVR.TIPO, 0);
    EXPECT_EQ(s.TAM_COMPRIMIDO, 0);
}

// A table of thousands of long names (more than a megabyte of entries, read a part at a time):
// each name belongs to its own entry whatever the order in which the names are inflated (the
// entry's size tells which file it is), protected entries keep their placeholder, and a damaged
// name anywhere in the table gives only its own entry the placeholder of an undecodable name.
TEST_F(QvrReaderTest, ManyNamesEachOnItsOwnEntry) {
    constexpr std::size_t kFiles = 2000;
    // Cyrillic letters (two UTF-8 bytes each) drawn from a fixed sequence: names that deflate poorly.
    std::uint32_t seed = 12345;
    const auto letters = [&seed](std::size_t n) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k) {
            // The multiplication wraps at 32 bits, which is defined for unsigned values, so every
            // run produces the same names.
            seed = seed * 1103515245u + 12345u;
            // Gives the code points 0x410 to 0x44F. The two lines below write them as UTF-8: 0x410
            // becomes D0 90.
            const unsigned c = 0x410 + ((seed >> 16) & 63);
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        return out;
    };
    std::string deep;
    // Five levels of 240 bytes and a slash put 1205 bytes in front of each file name, which makes
    // the table large with only 2000 files.
    for (int level = 0; level < 5; ++level) deep += letters(120) + "/";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFiles; ++i) names.push_back(deep + std::to_string(i) + "-" + letters(60) + "\u65e5.txt");
    const auto nameOf = [&names](std::size_t i) { return names[i]; };
    ArchiveRequest r;
    // File i holds i bytes, so the size in an entry identifies the file without trusting the name
    // or the order. The protected files continue the series with 2000 and 2001.
    for (std::size_t i = 0; i < kFiles; ++i) r.normal.push_back({nameOf(i), std::string(i, 'x')});
    r.protectedFiles = {{"p1.txt", std::string(kFiles, 'p')}, {"p2.txt", std::string(kFiles + 1, 'p')}};
    r.pass1 = kPass1;
    auto out = testing::makeArchive(tmp_.path(), "many.qvr", r);
    ASSERT_EQ(out.size(), 1u);
    const std::string intact = testing::readFile(out[0]);
    const Layout L = layoutOf(intact);
    ASSERT_EQ(L.entryStart.size(), kFiles + 2);
    // Makes sure that the table is as large as the test needs; if names deflated better, reading
    // in parts would no longer be covered.
    ASSERT_GT(L.posB - L.posF, 1100000u);

    // The first round has no damage; the second hits the first normal file, the last one and two
    // in between.
    for (const std::vector<std::size_t>& damagedAt : {std::vector<std::size_t>{}, {0, 333, 1900, kFiles - 1}}) {
        std::string bytes = intact;
        for (std::size_t i : damagedAt) {
            // The last byte of the stored name is the last byte of its zlib checksum.
            at(bytes, L.entryStart[i] + L.entrySize[i] - 5) ^= 0x5A;
            // The entry ends with its own 4-byte sum, so the name's last byte is the fifth from
            // the end. With this sum and the MD5 corrected, inflating the name is the step that
            // fails.
            fixEntryChecksum(bytes, L, i);
        }
        if (!damagedAt.empty()) fixFileTableMd5(bytes, L);
        ArchiveSession s;
        ASSERT_EQ(readBytes(bytes, s), RESULT_OK);
        ASSERT_EQ(s.FICHEROS.size(), kFiles + 2);
        std::vector<bool> seen(kFiles + 2, false);
        for (std::size_t k = 0; k < s.FICHEROS.size(); ++k) {
            const archive::Tfichero& f = s.FICHEROS[k];
            const auto file = static_cast<std::size_t>(f.TAM);
            ASSERT_LT(file, seen.size()) << k;
            // No size may turn up twice. As the list has kFiles + 2 entries and each size is below
            // that number, every file is then there exactly once.
            EXPECT_FALSE(seen[file]) << k;
            seen[file] = true;
            // Damage is looked up by the position in the table, the expected name by the file
            // number, so the two are not assumed to be equal.
            const bool damaged = std::find(damagedAt.begin(), damagedAt.end(), k) != damagedAt.end();
            if (file >= kFiles) {
                EXPECT_EQ(f.NOMBRE, "*ENC*") << k;
            } else if (damaged) {
                EXPECT_EQ(f.NOMBRE, std::string(common::DT(common::msg::DESC_TEXTO9))) << k;
            } else {
                EXPECT_EQ(f.NOMBRE, nameOf(file)) << k;
            }
            EXPECT_EQ(f.DANADO, damaged) << k;
        }
    }

    // A table that does not match its MD5 gives no entry at all.
    std::string bytes = intact;
    // Here the MD5 is left as it was, so one changed byte discards the whole table and not just an
    // entry.
    at(bytes, L.entryStart[1500] + 3) ^= 0x10;
    ArchiveSession s;
    ASSERT_EQ(readBytes(bytes, s), RESULT_OK);
    EXPECT_TRUE(s.QVR.MAL_TABLA_FICHEROS);
    EXPECT_TRUE(s.FICHEROS.empty());
    // The counters are unsigned, so one comparison of their sum with 0 covers the four of them.
    EXPECT_EQ(s.NUM_FICHEROS + s.NUM_OCULTOS + s.NUM_ENTRADAS + s.QVR.FICHEROS_AQUI, 0u);
}

// A block table of more than 256 KiB is read and decoded on a thread of its own beside the file
// table: intact or damaged, it gives what the reading on a single processor (all on the calling
// thread) gives.
TEST_F(QvrReaderTest, LargeBlockTableReadBesideTheFileTableAsOnOneProcessor) {
    // 7400 * 36 = 266400 bytes, just over the 262144 of 256 KiB even before the extra offsets are
    // added.
    constexpr std::size_t kFiles = 7400;  // one block each: 36 bytes of block table per file
    ArchiveRequest r;
    for (std::size_t i = 0; i < kFiles; ++i)
        r.normal.push_back({"f/" + std::to_string(i), std::string(1 + i % 3, static_cast<char>('a' + i % 26))});
    auto out = testing::makeArchive(tmp_.path(), "blocks.qvr", r);
    ASSERT_EQ(out.size(), 1u);
    const std::string intact = testing::readFile(out[0]);
    const Layout L = layoutOf(intact);
    // Guards the size of the test: with a smaller table both reads could take the same path and
    // the comparison would prove nothing.
    ASSERT_GT(L.dataStart - L.posB, 256u * 1024 + 17);

    // Runs the read on a thread of its own because the affinity set below applies to the calling
    // thread; the test's own thread keeps its processors. The join makes the session complete
    // before it is compared.
    const auto readOnOneProcessor = [&](const std::string& bytes, ArchiveSession& s) {
        std::thread([&] {
            cpu_set_t all, one;
            CPU_ZERO(&one);
            if (sched_getaffinity(0, sizeof all, &all) == 0)
                for (int c = 0; c < CPU_SETSIZE; ++c)
                    if (CPU_ISSET(c, &all)) {
                        // Takes the first processor that the thread may use, since a fixed number
                        // could lie outside the permitted set.
                        CPU_SET(c, &one);
                        break;
                    }
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            EXPECT_EQ(readBytes(bytes, s), RESULT_OK);
        }).join();
    };
    // Entry k's digest (every 20th entry holds an offset of 8 bytes more).
    const auto digestOf = [&L](std::size_t k) {
        // The entries 0, 20, 40 and so on hold the extra 8 bytes, and (k + 19) / 20 counts those
        // before entry k: 0 for k = 0, 1 for k = 1 to 20, 2 for k = 21. For k = 5000 that is
        // 180000 + 2000 bytes behind the head. The final 4 skips the bytes in front of the digest.
        return L.posB + archive::kBlockTableHeadSize + 36 * k + 8 * ((k + 19) / 20) + 4;
    };
    std::string digestChanged = intact;  // an entry's digest changed, the table's MD5 made right
    at(digestChanged, digestOf(5000)) ^= 0x01;
    // With the MD5 corrected the table counts as intact, and the changed digest has to come
    // through as stored.
    fixBlockTableMd5(digestChanged, L);
    std::string md5Wrong = intact;
    at(md5Wrong, digestOf(6000)) ^= 0x01;
    for (const std::string* bytes : std::initializer_list<const std::string*>{&intact, &digestChanged, &md5Wrong}) {
        ArchiveSession beside, alone;
        ASSERT_EQ(readBytes(*bytes, beside), RESULT_OK);
        readOnOneProcessor(*bytes, alone);
        // Compares addresses: of the three inputs, the one whose MD5 was left wrong is expected to
        // be flagged.
        const bool damaged = bytes == &md5Wrong;
        EXPECT_EQ(beside.QVR.MAL_TABLA_BLOQUES, damaged);
        EXPECT_EQ(alone.QVR.MAL_TABLA_BLOQUES, damaged);
        EXPECT_EQ(beside.QVR.BDB_MD5, alone.QVR.BDB_MD5);
        // A table that fails its MD5 is dropped entirely in both ways of reading, while the file
        // entries below are still expected in full.
        ASSERT_EQ(beside.QVR.TABLA_BLOQUES.size(), damaged ? 0u : kFiles);
        ASSERT_EQ(alone.QVR.TABLA_BLOQUES.size(), beside.QVR.TABLA_BLOQUES.size());
        for (std::size_t k = 0; k < beside.QVR.TABLA_BLOQUES.size(); ++k) {
            const archive::TBDB &a = beside.QVR.TABLA_BLOQUES[k], &b = alone.QVR.TABLA_BLOQUES[k];
            ASSERT_TRUE(a.MARCA == b.MARCA && a.TAM == b.TAM && a.DIGESTO == b.DIGESTO && a.POSICION == b.POSICION &&
                        a.DANADO && b.DANADO)
                << k;
        }
        ASSERT_EQ(beside.FICHEROS.size(), kFiles);
        ASSERT_EQ(alone.FICHEROS.size(), kFiles);
        for (std::size_t k = 0; k < kFiles; ++k) ASSERT_EQ(beside.FICHEROS[k].NOMBRE, alone.FICHEROS[k].NOMBRE) << k;
    }
    ArchiveSession s;
    ASSERT_EQ(readBytes(digestChanged, s), RESULT_OK);
    ArchiveSession t;
    ASSERT_EQ(readBytes(intact, t), RESULT_OK);
    // Shows that the change did land in the digest of entry 5000; otherwise the second input would
    // merely have repeated the first.
    EXPECT_NE(s.QVR.TABLA_BLOQUES[5000].DIGESTO, t.QVR.TABLA_BLOQUES[5000].DIGESTO);
}

}  // namespace
}  // namespace quindrell::extract
