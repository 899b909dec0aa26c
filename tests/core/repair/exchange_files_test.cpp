// The request and answer files: exact sizes and layouts, digests checked against Python's hashlib,
// and every kind of tampering refused with its result code.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "core/common/bytes.h"
#include "core/common/catalogue.h"
#include "core/common/whole_file.h"
#include "core/crypto/digests.h"
#include "core/repair/block_check.h"
#include "core/repair/tvq_file.h"
#include "core/repair/tvz_file.h"
#include "repair_helpers.h"

namespace quindrell::testing {
namespace {

using repair::BlockState;
using repair::TTVQ;
using repair::TTVZ;

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Decodes a request straight from memory, so a changed one needs no file. The result code is
// returned and the fields go to out.
std::uint8_t readTvzBytes(const std::vector<std::uint8_t>& b, TTVZ& out) {
    common::MemorySource src(b);
    return repair::decodeTvz(src, out);
}

// Writes the MD5 of len bytes starting at from into the 16 bytes at at. Both ranges must lie
// inside b, which is not resized.
void putMd5(std::vector<std::uint8_t>& b, std::size_t from, std::size_t len, std::size_t at) {
    const auto d = crypto::md5(std::span<const std::uint8_t>(b).subspan(from, len));
    std::copy(d.begin(), d.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(RequestFile, SizesLayoutAndDigestsAgainstHashlib) {
    TempDir dir;
    TTVZ r;
    r.header = true;
    r.size = 0;  // header section 1 bad: no size
    // Multiplying by 7 and keeping the low byte gives 48 different values, for example 37 * 7 =
    // 259 becomes 3, so a shifted or swapped byte would show.
    for (std::size_t i = 0; i < 48; ++i) r.identity[i] = static_cast<std::uint8_t>(i * 7);
    auto headOnly = repair::encodeTvz(r);
    // 5 bytes of magic, 69 of head and 16 of MD5. Without block indexes there is neither a list
    // nor a digest for one.
    EXPECT_EQ(headOnly.size(), 90u);
    TTVZ back;
    EXPECT_EQ(readTvzBytes(headOnly, back), repair::TVZ_USABLE);
    EXPECT_TRUE(back.header);
    EXPECT_TRUE(back.indexes.empty());

    r.blocks = true;
    // N and the length of the list have to agree, as N tells the reader how many indexes follow
    // the head.
    r.N = 3;
    r.indexes = {7, 12, 40};
    r.size = 1234567;
    auto withList = repair::encodeTvz(r);
    // The 90 bytes of the head, three indexes of 4 bytes each and the 16-byte digest of the list.
    ASSERT_EQ(withList.size(), 118u);
    ASSERT_EQ(readTvzBytes(withList, back), repair::TVZ_USABLE);
    EXPECT_EQ(back.indexes, (std::vector<std::uint32_t>{7, 12, 40}));
    // Positions are not part of the request file. The reader gives one zero per index, and they
    // get their values when an answer is written.
    EXPECT_EQ(back.answerPositions, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(back.size, 1234567);

    writeFile(dir / "r.tvz", std::string(withList.begin(), withList.end()));
    int status = -1;
    // The script reads the layout independently of the encoder: version at 5, five flag bytes from
    // 9, count at 14, head digest at 74 and list from 90. A set flag is the value 100, here for
    // the header and the blocks. It prints ok only after every assertion has held.
    const std::string said = runCommand(
        "/usr/bin/python3 -c \"import hashlib,struct,sys; b=open(sys.argv[1],'rb').read(); "
        "assert b[:5]==b'TVZFS' and struct.unpack('<HH',b[5:9])==(10,0); "
        "assert hashlib.md5(b[5:74]).digest()==b[74:90]; n=struct.unpack('<I',b[14:18])[0]; "
        "assert list(struct.unpack('<%dI'%n,b[90:90+4*n]))==[7,12,40]; "
        "assert hashlib.md5(b[90:90+4*n]).digest()==b[90+4*n:]; "
        "assert list(b[9:14])==[100,0,0,0,100]; print('ok')\" " +
            q(dir / "r.tvz"),
        &status);
    EXPECT_EQ(said, "ok\n");
}

TEST(RequestFile, ReaderRefusesDamageAndBadLists) {
    TTVZ r;
    r.blocks = true;
    r.N = 3;
    r.indexes = {7, 12, 40};
    const auto good = repair::encodeTvz(r);
    // Applies a change and then recomputes both digests, so that the reader's own rules have to
    // refuse it and not a checksum. The offsets are fixed for three indexes: 12 list bytes from
    // 90, with their digest at 102.
    auto resealed = [&](std::function<void(std::vector<std::uint8_t>&)> change) {
        auto b = good;
        change(b);
        putMd5(b, 5, 69, 74);
        putMd5(b, 90, 12, 102);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint8_t expected;
    };
    // Changes one bit and leaves the digests stale. The head digest starts at byte 5, so a change
    // in the magic has to be caught by comparing the magic itself.
    auto flipped = [&](std::size_t at) {
        auto b = good;
        b[at] ^= 1;
        return b;
    };
    // Offset 94 is the second index, so the two order cases give 7, 3, 40 and 7, 7, 40: the list
    // must rise strictly. A count of 0x40000000 times 4 bytes is 2^32, which would be 0 in 32-bit
    // arithmetic. Bytes after the list's digest are accepted here, unlike in an answer.
    const std::vector<Case> cases = {
        {"89 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 89), repair::TVZ_INVALID},
        {"magic", flipped(0), repair::TVZ_INVALID},
        {"version byte", flipped(5), repair::TVZ_INVALID},
        {"identity byte", flipped(40), repair::TVZ_INVALID},
        {"last head byte", flipped(73), repair::TVZ_INVALID},
        {"list byte", flipped(95), repair::TVZ_INVALID},
        {"ends in the list", std::vector<std::uint8_t>(good.begin(), good.begin() + 98), repair::TVZ_INVALID},
        {"ends in its digest", std::vector<std::uint8_t>(good.begin(), good.end() - 1), repair::TVZ_INVALID},
        {"version 11", resealed([](auto& b) { b[5] = 11; }), repair::TVZ_INVALID},
        {"descending", resealed([](auto& b) { common::putLE32(&b[94], 3); }), repair::TVZ_INVALID},
        {"twice the same", resealed([](auto& b) { common::putLE32(&b[94], 7); }), repair::TVZ_INVALID},
        {"count beyond the file", resealed([](auto& b) { common::putLE32(&b[14], 0x40000000); }), repair::TVZ_INVALID},
        {"no flag", resealed([](auto& b) { b[13] = 0; }), repair::TVZ_NOTHING},
        {"flag not exactly 100", resealed([](auto& b) { b[13] = 99; }), repair::TVZ_NOTHING},
        {"trailing bytes", [&] { auto b = good; b.push_back(1); return b; }(), repair::TVZ_USABLE},
    };
    for (const Case& c : cases) {
        TTVZ out;
        EXPECT_EQ(readTvzBytes(c.bytes, out), c.expected) << c.name;
    }
    TTVZ out;
    // A request that cannot be opened has the same code as a malformed one, whereas answers have a
    // separate TVQ_CANNOT_OPEN.
    EXPECT_EQ(repair::CHEQUEAR_TVZ("/nonexistent/x.tvz", out), repair::TVZ_INVALID);
}

// An answer written from a made-up copy whose blocks have the sizes of the example.
TEST(AnswerFile, LayoutOfThreeBlocks) {
    TempDir dir;
    // 300 bytes before the data, 6000 bytes of blocks and 101 after them. The contents are noise:
    // only the record built below gives them a structure.
    const std::string copyBytes = noiseBytes(300 + 6000 + 101, 3);
    writeFile(dir / "copy.qvr", copyBytes);
    archive::TQVR copy = archive::emptyQVR();
    copy.TIPO = 1;
    copy.POS_FICHEROS = 149;
    copy.POS_BLOQUES = 200;
    copy.INICIO_DATOS = 300;
    std::int64_t at = 300;
    // Places the blocks back to back at 300, 1300 and 3300, ending at 6300. Each digest is taken
    // from the copy's actual bytes, so that record and file agree.
    for (std::uint32_t size : {1000u, 2000u, 3000u}) {
        archive::TBDB b;
        b.TAM = size;
        b.POSICION = at;
        const auto d = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(copyBytes.data()) + at, size));
        std::copy(d.begin(), d.end(), b.DIGESTO.begin());
        copy.TABLA_BLOQUES.push_back(b);
        at += size;
    }
    TTVZ request;
    request.blocks = true;
    request.N = 3;
    request.indexes = {0, 1, 2};
    request.identity[0] = 9;
    // The same record later plays the damaged archive, so its identity has to match the one the
    // answer takes from the request.
    std::copy(request.identity.begin(), request.identity.end(), copy.IDENTIDAD.begin());
    ASSERT_EQ(repair::SALVAR_TVZ((dir / "a.tvq").string(), request, (dir / "copy.qvr").string(), copy, {}),
              repair::TvqWriteResult::Written);
    const auto answer = bytesOf(readFile(dir / "a.tvq"));
    // Head 90, three entries of 11 bytes and their digest end at 139; the section table of 60
    // bytes and its digest end at 215; 6000 bytes of blocks end at 6215, and the data digest takes
    // the last 16.
    ASSERT_EQ(answer.size(), 6215u + 16u);
    // Writing the answer fills in the positions, counted from the start of the answer file: 215,
    // then 1000 and 2000 bytes further on.
    EXPECT_EQ(request.answerPositions, (std::vector<std::uint32_t>{215, 1215, 3215}));
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Each entry holds the block index in its first four bytes and the block's position from
        // its eighth, both low byte first.
        EXPECT_EQ(common::getLE32(&answer[90 + 11 * i]), i);
        EXPECT_EQ(common::getLE32(&answer[90 + 11 * i + 7]), request.answerPositions[i]);
    }
    // A section record is an 8-byte position and a 4-byte length. E is the fifth, so it starts 4 *
    // 12 = 48 bytes into the table at 139.
    EXPECT_EQ(common::getLE64(&answer[139 + 48]), 215u);  // section E
    EXPECT_EQ(common::getLE32(&answer[139 + 56]), 6000u);
    EXPECT_EQ(std::string(answer.begin() + 215, answer.begin() + 6215), copyBytes.substr(300, 6000));

    // Read back against the damaged archive whose three blocks failed.
    copy.MAL_COLA = false;
    std::vector<BlockState> states(3, BlockState::Damaged);
    TTVQ out;
    EXPECT_EQ(repair::CHEQUEAR_FICHERO_TVQ((dir / "a.tvq").string(), copy, states, out), repair::TVQ_USABLE);
    EXPECT_EQ(out.sizes, (std::vector<std::uint32_t>{1000, 2000, 3000}));
    // Nothing this archive needs once its blocks are intact.
    states.assign(3, BlockState::Intact);
    // The same answer is well formed but has no use for an archive whose blocks are intact, and
    // that has its own code, distinct from an invalid file.
    EXPECT_EQ(repair::CHEQUEAR_FICHERO_TVQ((dir / "a.tvq").string(), copy, states, out), repair::TVQ_NOTHING_NEEDED);
    EXPECT_EQ(repair::CHEQUEAR_FICHERO_TVQ((dir / "none.tvq").string(), copy, states, out), repair::TVQ_CANNOT_OPEN);

    // A block-table-only request: head, section table, the table and the data digest.
    TTVZ tableOnly;
    tableOnly.blockTable = true;
    ASSERT_EQ(repair::SALVAR_TVZ((dir / "t.tvq").string(), tableOnly, (dir / "copy.qvr").string(), copy, {}),
              repair::TvqWriteResult::Written);
    // With no entries the section table follows the head directly at 90. The 100 bytes are the
    // copy's block table, which runs from 200 to 300 in the record above.
    EXPECT_EQ(readFile(dir / "t.tvq").size(), 90u + 76u + 100u + 16u);
    // Indexes beyond the copy's table are refused before anything is written.
    TTVZ beyond = request;
    // The copy's table has three blocks, so the last valid index is 2, while N still matches the
    // length of the list.
    beyond.indexes = {0, 3, 4};
    EXPECT_EQ(repair::SALVAR_TVZ((dir / "b.tvq").string(), beyond, (dir / "copy.qvr").string(), copy, {}),
              repair::TvqWriteResult::BadRequest);
    EXPECT_FALSE(fs::exists(dir / "b.tvq"));
    // Each failure says what happened; only a failed write speaks of use or space.
    EXPECT_EQ(repair::tvqWriteText(repair::TvqWriteResult::BadRequest, "b.tvq", "copy.qvr"),
              common::DT(repair::TVQ_BAD_REQUEST));
    EXPECT_EQ(repair::tvqWriteText(repair::TvqWriteResult::TooLarge, "b.tvq", "copy.qvr"),
              common::DT(repair::TVQ_TOO_LARGE));
    EXPECT_EQ(repair::tvqWriteText(repair::TvqWriteResult::WriteFailed, "b.tvq", "copy.qvr"),
              std::string(common::DT(common::msg::YORVREC_TEXTO12)) + "\"b.tvq\"" +
                  std::string(common::DT(common::msg::YORVREC_TEXTO13)));
}

// Real exchanges, then the answer changed in one place at a time and its digests sealed again,
// so that only the check that the change breaks can catch it.
class TamperTest : public ::testing::Test {
protected:
    // What reading an answer depends on: the damaged archive's record and block states as its
    // check found them, and the answer's bytes, which each case copies before changing.
    struct Exchange {
        archive::TQVR damaged;
        std::vector<BlockState> states;
        std::vector<std::uint8_t> answer;
    };

    // Damages a copy of a fresh archive, checks it, and answers its request from the original.
    Exchange make(const std::function<void(std::string&, const archive::TQVR&)>& damage) {
        ArchiveRequest r;
        r.normal = {{"a.bin", noiseBytes(300000, 5)}, {"b.txt", std::string(90000, 'b')}};
        const auto made = makeArchive(dir_.path(), "t" + std::to_string(n_) + ".qvr", r);
        const fs::path pristine = made.at(0);
        std::string bad = readFile(pristine);
        // The callback gets the pristine record, so it can find tables and blocks by position
        // before it damages them.
        damage(bad, recordOf(pristine));
        const fs::path damagedPath = dir_ / ("d" + std::to_string(n_) + ".qvr");
        // The counter moves on only here, after its last use, so the files of one exchange share a
        // number and the next exchange gets new names.
        const fs::path tvq = dir_ / ("d" + std::to_string(n_++) + ".tvq");
        writeFile(damagedPath, bad);
        repair::RepairCheck check(damagedPath.string(), repair::CheckMode::Damaged);
        check.wait();
        Exchange e{check.session().QVR, check.blocks(), {}};
        TTVZ request = repair::requestFor(e.damaged, e.states);
        repair::RepairCheck copy(pristine.string(), repair::CheckMode::Copy, &request);
        copy.wait();
        // Assertions in this helper are the non-fatal kind, since the fatal ones need a function
        // that returns void.
        EXPECT_EQ(copy.outcome().verdict, repair::Verdict::Correct);
        EXPECT_EQ(repair::SALVAR_TVZ(tvq.string(), request, pristine.string(), copy.session().QVR, {}),
                  repair::TvqWriteResult::Written);
        e.answer = bytesOf(readFile(tvq));
        return e;
    }

    // Judges the given bytes against the exchange's record and states, with no file involved.
    static std::int32_t read(const Exchange& e, const std::vector<std::uint8_t>& bytes) {
        common::MemorySource src(bytes);
        TTVQ out;
        return repair::readTvq(src, e.damaged, e.states, out);
    }

    // Seals every digest of an answer again after a change.
    static void reseal(std::vector<std::uint8_t>& b) {
        putMd5(b, 5, 69, 74);
        // The count is read after the change, and the section table's place depends on it: 90 + 11
        // * n + 16 with entries, so 128 for two and 139 for three, or 90 without. Changes must
        // keep at least P + 92 bytes, or the length of the data digest's range would wrap.
        const std::uint32_t n = common::getLE32(&b[14]);
        const std::size_t P = n > 0 ? 106 + 11 * std::size_t{n} : 90;
        if (n > 0) putMd5(b, 90, 11 * std::size_t{n}, 90 + 11 * std::size_t{n});
        putMd5(b, P, 60, P + 60);
        putMd5(b, P + 76, b.size() - 16 - (P + 76), b.size() - 16);
    }

    // Position in the answer of section s, taken from the first eight bytes of its 12-byte record.
    // The table's start is found in the same way as in reseal().
    static std::uint64_t section(const std::vector<std::uint8_t>& b, std::size_t s) {
        const std::uint32_t n = common::getLE32(&b[14]);
        const std::size_t P = n > 0 ? 106 + 11 * std::size_t{n} : 90;
        return common::getLE64(&b[P + 12 * s]);
    }

    TempDir dir_;
    int n_ = 0;
};

TEST_F(TamperTest, HeaderFileTableAndBlocks) {
    // Header section 3 only (the second copy of the random vector), the file table and two blocks.
    const Exchange e = make([](std::string& b, const archive::TQVR& r) {
        // Byte 140 lies after the second section's checksum at 115 and before the third's at 147.
        flip(b, 140);
        flip(b, static_cast<std::uint64_t>(r.POS_FICHEROS) + 30);
        flip(b, static_cast<std::uint64_t>(r.TABLA_BLOQUES[1].POSICION) + 5);
        flip(b, static_cast<std::uint64_t>(r.TABLA_BLOQUES[4].POSICION) + 5);
    });
    // Fatal because the offsets in the cases count on two entries: they fill 90 to 111, their
    // digest 112 to 127, and the section table starts at 128.
    ASSERT_EQ(std::count(e.states.begin(), e.states.end(), BlockState::Damaged), 2);
    // The untouched answer has to be accepted first, otherwise a refusal below would say nothing
    // about the change made.
    ASSERT_EQ(read(e, e.answer), repair::TVQ_USABLE);
    const std::uint64_t A = section(e.answer, repair::kSectionA), C = section(e.answer, repair::kSectionC),
                        E = section(e.answer, repair::kSectionE);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        bool sealed;
        std::int32_t expected;
    };
    // Unsealed cases must fall to a digest. Sealed ones have correct digests again, so they must
    // fall to a comparison with the archive's record or to the layout rules. Offset 94 is in the
    // first entry, just after its index; 101 is where the second entry begins. An appended byte is
    // covered by the new data digest but belongs to no section.
    const std::vector<Case> cases = {
        {"head byte", [](auto& b) { b[30] ^= 1; }, false, repair::TVQ_INVALID},
        {"entry byte", [](auto& b) { b[92] ^= 1; }, false, repair::TVQ_INVALID},
        {"section table byte", [](auto& b) { b[128 + 3] ^= 1; }, false, repair::TVQ_INVALID},
        {"data digest", [](auto& b) { b.back() ^= 1; }, false, repair::TVQ_INVALID},
        {"one byte short", [](auto& b) { b.pop_back(); }, false, repair::TVQ_INVALID},
        // Every section names the identity too: a changed one no longer fits them.
        {"identity", [](auto& b) { b[20] ^= 1; }, true, repair::TVQ_INVALID},
        {"header section", [A](auto& b) { b[A + 30] ^= 1; }, true, repair::TVQ_INVALID},
        {"file table", [C](auto& b) { b[C + 40] ^= 1; }, true, repair::TVQ_INVALID},
        {"one block", [E](auto& b) { b[E + 7] ^= 1; }, true, repair::TVQ_INVALID},
        {"entry size", [](auto& b) { b[94] ^= 1; }, true, repair::TVQ_INVALID},
        {"entry index past the table", [](auto& b) { common::putLE32(&b[101], 100000); }, true, repair::TVQ_INVALID},
        {"blocks flag without entries", [](auto& b) { b[13] = 0; }, true, repair::TVQ_INVALID},
        {"appended byte", [](auto& b) { b.push_back(0); }, true, repair::TVQ_INVALID},
    };
    for (const Case& c : cases) {
        auto b = e.answer;
        c.change(b);
        // Sealing has to follow the change, as the digests are computed over the changed bytes.
        if (c.sealed) reseal(b);
        EXPECT_EQ(read(e, b), c.expected) << c.name;
    }
}

TEST_F(TamperTest, TrailerAndBlockTable) {
    const Exchange e = make([](std::string& b, const archive::TQVR& r) {
        flip(b, b.size() - 50);
        flip(b, static_cast<std::uint64_t>(r.POS_BLOQUES) + 60);
    });
    ASSERT_EQ(read(e, e.answer), repair::TVQ_USABLE);
    const std::uint64_t B = section(e.answer, repair::kSectionB), D = section(e.answer, repair::kSectionD);
    // The answer carries no block entries here, so its section table starts at 90; the length
    // stands 8 bytes into the record of D.
    const std::uint32_t dLen = common::getLE32(&e.answer[90 + 12 * repair::kSectionD + 8]);
    // Section D carries a digest of its own in bytes 1 to 16, taken over everything from byte 17
    // to the end of the section.
    auto sealD = [D, dLen](std::vector<std::uint8_t>& b) { putMd5(b, D + 17, dLen - 17, D + 1); };
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
    };
    const std::vector<Case> cases = {
        {"trailer", [B](auto& b) { b[B + 30] ^= 1; }},
        {"block table unsealed", [D](auto& b) { b[D + 40] ^= 1; }},
        // The table's own digest sealed again: only the identity over its block digests tells.
        {"block digest", [&](auto& b) { b[D + 25 + 4 + 3] ^= 1; sealD(b); }},
        {"block count", [&](auto& b) { common::putLE32(&b[D + 17], common::getLE32(&b[D + 17]) + 1); sealD(b); }},
        {"block size", [&](auto& b) { b[D + 25 + 1] ^= 1; sealD(b); }},
    };
    for (const Case& c : cases) {
        auto b = e.answer;
        c.change(b);
        // The outer digests come last, since the data digest also covers the inner one that sealD
        // rewrites.
        reseal(b);
        EXPECT_EQ(read(e, b), repair::TVQ_INVALID) << c.name;
    }
}

TEST_F(TamperTest, AnswerForOtherBlocksIsNotNeeded) {
    Exchange e = make([](std::string& b, const archive::TQVR& r) { flip(b, static_cast<std::uint64_t>(r.TABLA_BLOQUES[3].POSICION)); });
    ASSERT_EQ(read(e, e.answer), repair::TVQ_USABLE);
    // Only blocks: a changed identity names another archive.
    auto other = e.answer;
    // With header and file table sections present, the same change makes the answer invalid in the
    // test above. Here nothing but blocks is carried, so the mismatch is reported as another
    // archive.
    other[20] ^= 1;
    reseal(other);
    EXPECT_EQ(read(e, other), repair::TVQ_OTHER_ARCHIVE);
    // The same answer for an archive whose damaged block is another one.
    e.states.assign(e.states.size(), BlockState::Intact);
    e.states[2] = BlockState::Damaged;
    EXPECT_EQ(read(e, e.answer), repair::TVQ_NOTHING_NEEDED);
}

// Ranges copied into an output, from a file on the same file system (copied inside the kernel) and
// from a memory file (read and written), in pieces around other writes; a source that ends early
// is a read failure and the output is not kept.
TEST(WholeOutputCopy, RangesFromFilesOfEitherKind) {
    TempDir dir;
    const std::string source = noiseBytes(3 * 1024 * 1024 + 77, 5);
    writeFile(dir / "source.bin", source);
    const int memory = ::memfd_create("source", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    // Writing leaves the descriptor's position at the end of the data, so the copies below work
    // only if copyRange reads from the offset it is given.
    ASSERT_EQ(::write(memory, source.data(), source.size()), static_cast<ssize_t>(source.size()));
    const int onDisk = ::open((dir / "source.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(onDisk, 0);
    for (const int fd : {onDisk, memory}) {
        SCOPED_TRACE(fd == memory ? "memory file" : "file");
        const fs::path out = dir / "out.bin";
        common::WholeOutput w;
        ASSERT_TRUE(w.create(out.string()));
        // Starts as true so that the first successful copy has to clear it.
        bool readFailed = true;
        const std::string head = "head";
        EXPECT_TRUE(w.write(bytesOf(head)));
        // Neither the source offset 10 nor the output offset 4 is aligned, and the length runs
        // past 2 MiB.
        EXPECT_TRUE(w.copyRange(fd, 10, 2 * 1024 * 1024 + 5, readFailed));
        EXPECT_FALSE(readFailed);
        EXPECT_TRUE(w.writeZeros(3));
        EXPECT_TRUE(w.copyRange(fd, 0, 1, readFailed));
        EXPECT_TRUE(w.copyRange(fd, source.size() - 50, 50, readFailed));
        // 4 + 2097157 + 3 + 1 + 50 = 2097215: zeros and copied ranges count in the same way as
        // written bytes.
        EXPECT_EQ(w.written(), head.size() + 2 * 1024 * 1024 + 5 + 3 + 1 + 50);
        // On the second pass out.bin already exists, so the commit also has to replace an earlier
        // file.
        ASSERT_TRUE(w.commit());
        const std::string expected = head + source.substr(10, 2 * 1024 * 1024 + 5) + std::string(3, '\0') +
                                     source.substr(0, 1) + source.substr(source.size() - 50);
        EXPECT_EQ(readFile(out), expected);

        common::WholeOutput shortSource;
        ASSERT_TRUE(shortSource.create((dir / "short.bin").string()));
        // Only 10 of the 20 bytes asked for exist. The flag tells this failed read apart from a
        // failed write, and the commit must then refuse and leave no file under the final name.
        EXPECT_FALSE(shortSource.copyRange(fd, source.size() - 10, 20, readFailed));
        EXPECT_TRUE(readFailed);
        EXPECT_FALSE(shortSource.commit());
        EXPECT_FALSE(fs::exists(dir / "short.bin"));
    }
    ::close(onDisk);
    ::close(memory);
}

}  // namespace
}  // namespace quindrell::testing
