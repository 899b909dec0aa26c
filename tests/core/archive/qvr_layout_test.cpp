// Layout codec of QVR archives: edge cases of sizes and classes, nested checksums, tables,
// trailer, names, invisible section, volume names, key rules, and random round trips.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_identity.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_names.h"
#include "core/archive/qvr_text.h"
#include "core/common/bytes.h"
#include "core/common/general.h"
#include "support/temp_dir.h"

namespace quindrell::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the generator by reference, so successive calls continue one sequence. Adding or moving a
// draw changes all later values in a test.
Bytes randomBytes(std::mt19937_64& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

template <std::size_t N>
std::array<std::uint8_t, N> randomArray(std::mt19937_64& rng) {
    // Left without initial values because the loop below writes each element.
    std::array<std::uint8_t, N> a;
    for (auto& x : a) x = static_cast<std::uint8_t>(rng());
    return a;
}

// ---- file-table entries at every class ----

struct SizeCase {
    // Plain file size in bytes, which decides the entry's class.
    std::uint64_t size;
    // Class byte of the unprotected entry; the protected one is this value plus 1, so the lowest
    // bit marks protection.
    std::uint8_t cls;
    // Bytes taken by the size field in this class; the start field of a split file, where present,
    // has the size field's width as well.
    unsigned sizeWidth;
    unsigned countWidth;
    // Expected count, size div 65,535 + 1. The added one means that a size that is an exact
    // multiple ends with an empty block.
    std::uint32_t blocks;
};

TEST(QvrEntry, ClassWidthsAndBlockCountsAtTheThresholds) {
    // The rows sit on both sides of each class limit. The class changes at 65,534 but the block
    // count only at 65,535, where 65,535 div 65,535 + 1 = 2. Likewise 4,294,835,200 and
    // 4,294,835,201 both need 65,535 blocks, yet fall into different classes.
    const SizeCase cases[] = {
        {0, 200, 2, 1, 1},
        {65533, 200, 2, 1, 1},
        {65534, 100, 4, 2, 1},
        {65535, 100, 4, 2, 2},
        {4294835200ull, 100, 4, 2, 65535},
        {4294835201ull, 0, 8, 4, 65535},
        {65535ull * 0xFFFFFFFFull - 1, 0, 8, 4, 0xFFFFFFFFu},  // the largest count a field holds
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        for (bool prot : {false, true}) {
            auto name = makeStoredName("dir/file.txt");
            ASSERT_TRUE(name);
            // The 0 is the start offset, unused for a whole file, and the 7 is the index of the
            // first block, read back below from its own field.
            const FileEntry e = makeFileEntry(c.size, kSplitWhole, 0, 7, prot, *name);
            EXPECT_EQ(e.classByte, c.cls + (prot ? 1 : 0));
            EXPECT_EQ(sizeFieldWidth(e.classByte), c.sizeWidth);
            EXPECT_EQ(countFieldWidth(e.classByte), c.countWidth);
            EXPECT_EQ(e.blockCount, c.blocks);
            Bytes out;
            ASSERT_TRUE(encodeFileEntry(e, out));
            // class, split, size, count, first block, name length, name, checksum
            ASSERT_EQ(out.size(), 2 + c.sizeWidth + c.countWidth + 4 + 2 + name->size() + 4);
            EXPECT_EQ(out[0], e.classByte);
            EXPECT_EQ(out[1], kSplitWhole);
            std::uint64_t sz = 0;
            // Rebuilds the little-endian field byte by byte, because its width varies with the
            // class between 2, 4 and 8.
            for (unsigned i = 0; i < c.sizeWidth; ++i) sz |= std::uint64_t{out[2 + i]} << (8 * i);
            EXPECT_EQ(sz, c.size);
            std::uint32_t cnt = 0;
            for (unsigned i = 0; i < c.countWidth; ++i) cnt |= std::uint32_t{out[2 + c.sizeWidth + i]} << (8 * i);
            EXPECT_EQ(cnt, c.blocks);
            EXPECT_EQ(common::getLE32(&out[2 + c.sizeWidth + c.countWidth]), 7u);
            // The checksum is the last four bytes and covers everything before it, so it must be
            // written after all other fields.
            EXPECT_EQ(common::getLE32(&out[out.size() - 4]),
                      common::CHECKSUM(out.data(), static_cast<std::uint32_t>(out.size() - 4)));
            auto back = decodeFileEntry(out);
            ASSERT_TRUE(back);
            EXPECT_TRUE(back->checksumOk);
            EXPECT_TRUE(back->knownClass);
            // The decoder reports how many bytes it used; entries have no fixed length, and the
            // next one in a table starts right there.
            EXPECT_EQ(back->encodedSize, out.size());
            EXPECT_EQ(back->entry, e);
        }
    }
}

// The count field has at most 32 bits, while sizes have 64. blockCountFor must therefore compute
// in 64 bits, and blockCountFits tells whether the result can be stored.
TEST(QvrEntry, BlockCountsPastTheCountFieldAreNotCut) {
    // 2^32 x 65,535 bytes: 2^32 + 1 blocks, which cut to 32 bits would read as 1.
    EXPECT_EQ(blockCountFor(65535ull << 32), (1ull << 32) + 1);
    // With a start offset only the rest counts: three blocks less than 2^32 + 1 gives 2^32 - 2.
    EXPECT_EQ(blockCountFor(65535ull << 32, 65535ull * 3), (1ull << 32) - 2);
    const std::uint64_t firstTooMany = 65535ull * 0xFFFFFFFFull;  // 2^32 blocks
    EXPECT_EQ(blockCountFor(firstTooMany), 1ull << 32);
    // One byte below the limit the division yields 2^32 - 2, plus 1 is 2^32 - 1, the largest value
    // 32 bits hold.
    EXPECT_TRUE(blockCountFits(firstTooMany - 1));
    EXPECT_FALSE(blockCountFits(firstTooMany));
    EXPECT_FALSE(blockCountFits(65535ull << 32));
    EXPECT_TRUE(blockCountFits(firstTooMany, 65535));  // counted from a start, one block fewer
    for (std::uint64_t size : {0ull, 65533ull, 65534ull, 4294835200ull, 4294835201ull})
        EXPECT_TRUE(blockCountFits(size)) << size;
}

TEST(QvrEntry, StartFieldOnlyForSplitBeganAndBoth) {
    auto name = makeStoredName("big.bin");
    ASSERT_TRUE(name);
    // 5 * 65,535 + 10 = 327,685 bytes, which needs the 4-byte size field and ends in a short sixth
    // block.
    const std::uint64_t size = 5 * std::uint64_t{kBlockSize} + 10;
    for (std::uint8_t split : {kSplitWhole, kSplitContinues, kSplitBegan, kSplitBoth}) {
        SCOPED_TRACE(int(split));
        const std::uint64_t start = 2 * std::uint64_t{kBlockSize};
        // The start is passed for all four split kinds, though only two store it. For the others
        // it must influence neither the count nor the length.
        const FileEntry e = makeFileEntry(size, split, start, 0, false, *name);
        const bool hasStart = split == kSplitBegan || split == kSplitBoth;
        // From the start at 131,070 there are 196,615 bytes left, and 196,615 div 65,535 + 1 = 4.
        // Without a start the whole size counts: 5 + 1 = 6.
        EXPECT_EQ(e.blockCount, hasStart ? 4u : 6u);  // (s - t) div 65,535 + 1
        Bytes out;
        ASSERT_TRUE(encodeFileEntry(e, out));
        // fileEntrySize must predict the encoded length exactly for each split kind, including the
        // optional start field.
        EXPECT_EQ(out.size(), fileEntrySize(e));
        EXPECT_EQ(out.size(), 2 + 4 + (hasStart ? 4 : 0) + 2 + 4 + 2 + name->size() + 4);
        if (hasStart) {
            // Offset 6 follows the class byte, the split byte and the 4-byte size. The count and
            // the first block move back by four when a start is present.
            EXPECT_EQ(common::getLE32(&out[6]), start);
        }
        auto back = decodeFileEntry(out);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->entry, e);
    }
    // A file cut at its very end: start = size, one (empty) block left.
    EXPECT_EQ(makeFileEntry(size, kSplitBegan, size, 0, false, *name).blockCount, 1u);
}

TEST(QvrEntry, DamageAndTruncationAreReported) {
    auto name = makeStoredName("a/b");
    ASSERT_TRUE(name);
    Bytes out;
    // With 1,000 bytes this is the smallest class, so the size field is two bytes wide and sits at
    // offsets 2 and 3.
    ASSERT_TRUE(encodeFileEntry(makeFileEntry(1000, kSplitWhole, 0, 3, false, *name), out));
    // Every proper prefix is truncated, never read past.
    for (std::size_t n = 0; n < out.size(); ++n)
        EXPECT_EQ(decodeFileEntry(std::span(out).first(n)).error(), DecodeError::Truncated) << n;
    Bytes bad = out;
    // Hits the high byte of the size. The name length stays intact, so the entry still parses and
    // the damage shows in checksumOk alone, not as a decode error.
    bad[3] ^= 0x40;
    auto r = decodeFileEntry(bad);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->checksumOk);
    // An unknown class byte has no size/count/first fields: the name length follows the split.
    Bytes odd = {7, 100, 2, 0, 0xAA, 0xBB};
    // The checksum is made valid on purpose, so that the unknown class is the only unusual thing
    // about the entry.
    const std::uint32_t sum = common::CHECKSUM(odd.data(), 6);
    for (int i = 0; i < 4; ++i) odd.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    auto u = decodeFileEntry(odd);
    ASSERT_TRUE(u);
    // An unknown class is reported by a flag while decoding succeeds. The name and encodedSize
    // stay usable, so a reader can step over the entry.
    EXPECT_FALSE(u->knownClass);
    EXPECT_TRUE(u->checksumOk);
    EXPECT_EQ(u->entry.storedName, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(u->encodedSize, odd.size());
}

// ---- stored names ----

TEST(QvrName, UnprotectedNameIsZlibOfUtf16WithBackslashes) {
    auto stored = makeStoredName("docs/ñandú/€.txt");
    ASSERT_TRUE(stored);
    // zlib header of a level-9 stream
    EXPECT_EQ((*stored)[0] & 0x0F, 8);
    // A zlib header read as a big-endian number is a multiple of 31: 0x78DA is 30,938 = 31 * 998.
    EXPECT_EQ((((*stored)[0] << 8) | (*stored)[1]) % 31, 0);
    auto back = decodeStoredName(*stored);
    ASSERT_TRUE(back);
    // The name is stored with backslashes but comes back with forward slashes, so callers see only
    // the latter.
    EXPECT_EQ(*back, "docs/ñandú/€.txt");
    // Sixteen UTF-16 units against 20 bytes of UTF-8, since two letters take two bytes each and
    // the euro sign three.
    EXPECT_EQ(utf8ToUtf16("docs/ñandú/€.txt").size(), 16u);
}

TEST(QvrName, ProtectedNameIsMarkerPlusStreamEnciphered) {
    const JobKeys keys(Vector16{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "secret", "");
    const KeyAndVector k = keys.protectedNameKey();
    auto plain = makeStoredName("x/y.doc");
    auto prot = makeProtectedName("x/y.doc", k.keyText, k.iv);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(prot);
    // The five extra bytes are the marker. The cipher adds no padding, so the length reveals the
    // size of the compressed name.
    EXPECT_EQ(prot->size(), plain->size() + 5);
    const FileEntry e = makeFileEntry(10, kSplitWhole, 0, 0, true, *prot);
    EXPECT_EQ(e.classByte % 2, 1);
    Bytes deciphered = *prot;
    // Works on a copy because decipherUnit overwrites its argument, and the enciphered name is
    // needed again below.
    ASSERT_TRUE(decipherUnit(k.keyText, k.iv, deciphered));
    EXPECT_TRUE(std::equal(kNameMarker.begin(), kNameMarker.end(), deciphered.begin()));
    EXPECT_TRUE(std::equal(plain->begin(), plain->end(), deciphered.begin() + 5));

    // The marker in front lets a key be tested without inflating the name.
    EXPECT_TRUE(protectedNameMatches(*prot, k.keyText, k.iv));
    auto name = decodeProtectedName(*prot, k.keyText, k.iv);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "x/y.doc");
    // Same vector, and a pass phrase that differs only in the case of its last letter, so the key
    // text alone causes the mismatch.
    const JobKeys other(k.iv, "secreT", "");
    EXPECT_FALSE(protectedNameMatches(*prot, other.protectedNameKey().keyText, k.iv));
    EXPECT_EQ(decodeProtectedName(*prot, other.protectedNameKey().keyText, k.iv).error(), DecodeError::WrongKey);
    // An empty key text is answered with WrongKey like any other wrong one, so callers need no
    // special case.
    EXPECT_EQ(decodeProtectedName(*prot, u"", k.iv).error(), DecodeError::WrongKey);
}

TEST(QvrName, HostileNamesAreRefused) {
    // No bytes at all is a broken stream, not an empty name: even an empty name is stored as a
    // complete zlib stream.
    EXPECT_EQ(decodeStoredName(Bytes{}).error(), DecodeError::BadStream);
    EXPECT_EQ(decodeStoredName(Bytes{0x78, 0xDA, 0x01}).error(), DecodeError::BadStream);
    // A stream of 3 plain bytes (an odd number of UTF-16 bytes) built by hand: one stored block.
    const Bytes three = {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', 0x02, 0x4D, 0x01, 0x27};
    // The stream itself is sound, down to its checksum: 1 + 97 + 98 + 99 = 295 = 0x0127 in the low
    // half. So only the odd length of the text can be the reason for the refusal.
    EXPECT_EQ(decodeStoredName(three).error(), DecodeError::BadText);
    // A bomb: a name of 1.2 MB of UTF-16 compresses to about a KiB but exceeds the name cap.
    auto bomb = makeStoredName(std::string(600000, 'a'));
    // Making the name succeeds, as the cap is enforced on reading, where the inflated size comes
    // from foreign data.
    ASSERT_TRUE(bomb);
    EXPECT_EQ(decodeStoredName(*bomb).error(), DecodeError::TooLarge);
}

// ---- header ----

Header sampleHeader(std::uint8_t kind, std::mt19937_64& rng) {
    Header h;
    h.kind = kind;
    h.volume = static_cast<std::uint16_t>(rng());
    // Only volume headers have this field and the set identity. For a single archive both must
    // keep their defaults, as the encoder has no place for them and the comparison after decoding
    // would fail.
    h.anotherVolume = kind == kKindVolume ? static_cast<std::uint8_t>(rng()) : 0;
    if (kind == kKindVolume) h.setIdentity = randomArray<48>(rng);
    h.filesTotal = static_cast<std::uint32_t>(rng());
    h.filesHere = static_cast<std::uint32_t>(rng());
    h.blockCount = static_cast<std::uint32_t>(rng());
    h.blockCount2 = static_cast<std::uint32_t>(rng());
    h.fileSize = rng();
    h.uncompressedTotal = rng();
    h.closedWord = static_cast<std::uint16_t>(rng());
    h.randomVector = randomArray<16>(rng);
    h.reserved1 = static_cast<std::uint32_t>(rng());
    h.identity = randomArray<48>(rng);
    h.reserved2 = static_cast<std::uint16_t>(rng());
    h.dataStart = static_cast<std::uint32_t>(rng());
    h.fileTableOffset = static_cast<std::uint32_t>(rng());
    h.blockTableOffset = static_cast<std::uint32_t>(rng());
    h.randomVector2 = randomArray<16>(rng);
    return h;
}

// Pins the absolute position of each field, which a round trip alone cannot do: if encoder and
// decoder both moved a field, they would still agree with each other.
TEST(QvrHeader, FieldOffsetsOfBothKinds) {
    std::mt19937_64 rng(1);
    for (std::uint8_t kind : {kKindSingle, kKindVolume}) {
        SCOPED_TRACE(int(kind));
        const Header h = sampleHeader(kind, rng);
        Bytes out;
        encodeHeader(h, out);
        ASSERT_EQ(out.size(), kind == 1 ? 149u : 198u);
        // The 49 bytes are anotherVolume (1) and setIdentity (48), which makes 149 + 49 = 198.
        // Everything up to offset 10 stays in place for both kinds.
        const std::size_t d = kind == 1 ? 0 : 49;  // kind 2 moves the fields from 11 on
        EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "RARIZO");
        EXPECT_EQ(common::getLE16(&out[6]), 256);
        EXPECT_EQ(out[8], kind);
        EXPECT_EQ(common::getLE16(&out[9]), h.volume);
        if (kind == 2) {
            EXPECT_EQ(out[11], h.anotherVolume);
            EXPECT_TRUE(std::equal(h.setIdentity.begin(), h.setIdentity.end(), &out[12]));
        }
        EXPECT_EQ(common::getLE32(&out[11 + d]), h.filesTotal);
        EXPECT_EQ(common::getLE32(&out[15 + d]), h.filesHere);
        EXPECT_EQ(common::getLE32(&out[19 + d]), h.blockCount);
        EXPECT_EQ(common::getLE32(&out[23 + d]), h.blockCount2);
        EXPECT_EQ(common::getLE64(&out[27 + d]), h.fileSize);
        EXPECT_EQ(common::getLE64(&out[35 + d]), h.uncompressedTotal);
        EXPECT_EQ(common::getLE16(&out[43 + d]), h.closedWord);
        EXPECT_TRUE(std::equal(h.randomVector.begin(), h.randomVector.end(), &out[45 + d]));
        // The random vector ends at 61 and this field starts at 63; the two bytes between hold the
        // first checksum. In the same way the gap from 115 to 117 holds the second, and the third
        // fills 147 and 148.
        EXPECT_EQ(common::getLE32(&out[63 + d]), h.reserved1);
        EXPECT_TRUE(std::equal(h.identity.begin(), h.identity.end(), &out[67 + d]));
        EXPECT_EQ(common::getLE16(&out[117 + d]), h.reserved2);
        EXPECT_EQ(common::getLE32(&out[119 + d]), h.dataStart);
        EXPECT_EQ(common::getLE32(&out[123 + d]), h.fileTableOffset);
        EXPECT_EQ(common::getLE32(&out[127 + d]), h.blockTableOffset);
        EXPECT_TRUE(std::equal(h.randomVector2.begin(), h.randomVector2.end(), &out[131 + d]));
        // Nested checksums: each is the low word of the byte sum of everything before it.
        for (std::size_t at : {61 + d, 115 + d, 147 + d})
            EXPECT_EQ(common::getLE16(&out[at]), common::CHECKSUM(out.data(), static_cast<std::uint32_t>(at)) & 0xFFFF)
                << at;
    }
}

TEST(QvrHeader, SectionChecksumsNest) {
    std::mt19937_64 rng(2);
    for (std::uint8_t kind : {kKindSingle, kKindVolume}) {
        const Header h = sampleHeader(kind, rng);
        Bytes out;
        encodeHeader(h, out);
        // Offsets of the three checksum words, taken from the library so that the same positions
        // below work for both header kinds.
        const auto cs = headerChecksumOffsets(kind);
        // Flips the lowest bit of one byte in a copy and returns the three verdicts. A single flip
        // changes the byte sum by exactly one, so it cannot cancel out.
        auto flags = [&](std::size_t at) {
            Bytes b = out;
            b[at] ^= 0x01;
            auto r = decodeHeader(b);
            // Wrong checksums do not make decodeHeader fail. It returns the fields with one flag
            // per section and leaves the decision to the caller.
            EXPECT_TRUE(r);
            return std::tuple(r->section1Ok, r->section2Ok, r->section3Ok);
        };
        auto intact = decodeHeader(out);
        ASSERT_TRUE(intact);
        EXPECT_TRUE(intact->intact());
        EXPECT_EQ(intact->header, h);
        // A byte of section 1 breaks all three; a byte of section 2 breaks 2 and 3; of 3 only 3.
        EXPECT_EQ(flags(9), std::tuple(false, false, false));
        // The last byte before the first checksum word, so the end of the covered range is tested
        // as well as its inside.
        EXPECT_EQ(flags(cs.section1 - 1), std::tuple(false, false, false));
        // The checksum word takes two bytes, so + 3 lands on the second byte of the first field
        // behind it, which section 1 does not cover.
        EXPECT_EQ(flags(cs.section1 + 3), std::tuple(true, false, false));
        EXPECT_EQ(flags(cs.section2 + 5), std::tuple(true, true, false));
        // The stored checksum word of section 1 is itself covered by sections 2 and 3.
        EXPECT_EQ(flags(cs.section1), std::tuple(false, false, false));
        EXPECT_EQ(flags(cs.section2), std::tuple(true, false, false));
        // Nothing follows the last checksum word, so damage to it is noticed by section 3 alone.
        EXPECT_EQ(flags(cs.section3), std::tuple(true, true, false));
    }
}

TEST(QvrHeader, ShortInputAndForeignMagic) {
    std::mt19937_64 rng(3);
    Bytes one, two;
    encodeHeader(sampleHeader(kKindSingle, rng), one);
    encodeHeader(sampleHeader(kKindVolume, rng), two);
    // One byte short of the full 149 or 198. The required length depends on the kind byte inside
    // the header itself.
    EXPECT_EQ(decodeHeader(std::span(one).first(148)).error(), DecodeError::Truncated);
    EXPECT_EQ(decodeHeader(std::span(two).first(197)).error(), DecodeError::Truncated);
    // The kind byte is at offset 8, so eight bytes end just before it and the needed length cannot
    // even be determined.
    EXPECT_EQ(decodeHeader(std::span(two).first(8)).error(), DecodeError::Truncated);
    one[0] = 'X';
    auto r = decodeHeader(one);
    ASSERT_TRUE(r);
    // A foreign magic is a flag, not an error, so the remaining fields can still be inspected.
    // hasQvrMagic is the quick test on raw bytes.
    EXPECT_FALSE(r->magicOk);
    EXPECT_FALSE(hasQvrMagic(one));
    EXPECT_TRUE(hasQkd2Tag(Bytes{'Q', 'K', 'D', '2', 0}));
    // Three bytes that match so far are not enough; the test must compare lengths before it reads
    // the fourth byte.
    EXPECT_FALSE(hasQkd2Tag(Bytes{'Q', 'K', 'D'}));
}

TEST(QvrHeader, RandomVectorIsZeroWithoutProtectedFiles) {
    // Stands in for the system's random source: it counts the calls and fills with a known byte,
    // so both the result and the use of the source can be checked.
    struct CountingRandom : platform::RandomSource {
        int calls = 0;
        void fill(std::span<std::uint8_t> out) override {
            ++calls;
            for (auto& b : out) b = 0xA5;
        }
    } random;
    EXPECT_EQ(jobRandomVector(0, random), Vector16{});
    // The source must not even be asked when the archive has no protected file, as the vector
    // would serve nothing.
    EXPECT_EQ(random.calls, 0);
    Vector16 v = jobRandomVector(1, random);
    // One call fills all 16 bytes, and the checks of the first and last byte show that no part of
    // the vector was left out.
    EXPECT_EQ(random.calls, 1);
    EXPECT_EQ(v[0], 0xA5);
    EXPECT_EQ(v[15], 0xA5);
}

// ---- trailer ----

TEST(QvrTrailer, LayoutMd5RangeAndSizeField) {
    std::mt19937_64 rng(4);
    Trailer t;
    t.kind = kKindVolume;
    t.volume = 3;
    t.identity = randomArray<48>(rng);
    t.dataStart = 198;
    t.fileTableOffset = 5000;
    t.blockTableOffset = 6000;
    t.blockCount = 9;
    // The number of bytes in front of the trailer, from which the size field is derived.
    const std::uint64_t r = 7000;
    t.sizeField = trailerSizeField(r);
    Bytes out;
    encodeTrailer(t, out);
    ASSERT_EQ(out.size(), 101u);
    // 7,000 + 117 = 7,117, which is the trailer's own 101 bytes and 16 more. A reader that
    // compares this field with the file size must allow for those 16.
    EXPECT_EQ(common::getLE64(&out[88]), r + 117);
    EXPECT_EQ(common::getLE64(&out[88]), r + out.size() + 16);  // file size + 16
    EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "BDf");
    EXPECT_EQ(std::string(out.end() - 3, out.end()), "FDF");
    auto back = decodeTrailer(out);
    // Decoding only needs enough bytes; tags, MD5 and size field are judged separately, and
    // intact() combines the verdicts.
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->intact());
    EXPECT_EQ(back->trailer, t);
    // The MD5 covers 19..95 only: the tags, the MD5 itself and the last 5 bytes are outside.
    for (std::size_t at : {0u, 2u, 3u, 18u, 96u, 97u, 98u, 100u}) {
        Bytes b = out;
        b[at] ^= 0x10;
        auto d = decodeTrailer(b);
        ASSERT_TRUE(d);
        // Offsets 3 to 18 hold the MD5 itself, so damage there also makes the comparison fail,
        // although these bytes are outside the covered range.
        EXPECT_EQ(d->md5Ok, at < 3 || at >= 96) << at;
        // Damage outside the MD5 must still be caught by other checks, so callers should test
        // intact() and not md5Ok alone.
        EXPECT_FALSE(d->intact()) << at;
    }
    // The first, a middle and the last covered byte; 95 is the end of the 8-byte size field that
    // starts at 88.
    for (std::size_t at : {19u, 50u, 95u}) {
        Bytes b = out;
        b[at] ^= 0x10;
        EXPECT_FALSE(decodeTrailer(b)->md5Ok) << at;
    }
    EXPECT_EQ(decodeTrailer(std::span(out).first(100)).error(), DecodeError::Truncated);
}

// ---- block table ----

TEST(QvrBlockTable, SizesAndStoredOffsets) {
    // 25 header bytes, 36 per entry and 8 more for each offset, stored with every 20th entry: 25 +
    // 20 * 36 + 8 = 753. The 21st entry adds 36 + 8, giving 797.
    EXPECT_EQ(blockTableSize(20), 753u);
    EXPECT_EQ(blockTableSize(21), 797u);
    EXPECT_EQ(blockTableSize(0), 25u);
    EXPECT_EQ(blockTableSize(1), 25u + 44u);
    std::mt19937_64 rng(5);
    // The counts lie on both sides of the groups of 20, plus the empty table; 41 entries need
    // three stored offsets.
    for (std::uint32_t n : {0u, 1u, 20u, 21u, 41u}) {
        SCOPED_TRACE(n);
        std::vector<BlockTableEntry> entries(n);
        std::uint64_t pos = 1000;
        for (auto& e : entries) {
            e.storedSize = static_cast<std::uint32_t>(rng() % 65567);
            e.digest = randomArray<32>(rng);
            e.offset = pos;
            // Blocks follow each other without gaps. The decoder relies on this when it adds up
            // stored sizes to find the offsets that are not written.
            pos += e.storedSize;
        }
        Bytes out;
        encodeBlockTable(entries, out);
        ASSERT_EQ(out.size(), blockTableSize(n));
        EXPECT_EQ(out[0], 10);
        // Bytes 1 to 16 in front of this field hold the MD5, which covers everything from offset
        // 17 on.
        EXPECT_EQ(common::getLE32(&out[17]), n);
        // The length field counts from the entry count on, so it leaves out the version byte and
        // the MD5.
        EXPECT_EQ(common::getLE32(&out[21]), out.size() - 17);
        EXPECT_EQ(md5OfRange(std::span(out).subspan(17)), crypto::md5(std::span(out).subspan(17)));
        // Offsets are stored in entries 0, 20, 40 only.
        std::size_t at = 25;
        for (std::uint32_t k = 0; k < n; ++k) {
            EXPECT_EQ(out[at], 100);
            // The stored size takes only three bytes, little-endian, which is enough for a block
            // but would cut larger values.
            EXPECT_EQ(out[at + 1] | out[at + 2] << 8 | out[at + 3] << 16, static_cast<int>(entries[k].storedSize));
            if (k % 20 == 0) {
                // The offset comes last in an entry, after 1 + 3 + 32 bytes, so all entries share
                // the same layout up to there.
                EXPECT_EQ(common::getLE64(&out[at + 36]), entries[k].offset);
            }
            // Entries are not equally long, so the position of entry k must be computed with the
            // stored offsets before it and not as k * 36.
            at += k % 20 == 0 ? 44 : 36;
        }
        auto back = decodeBlockTable(out);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->md5Ok);
        EXPECT_TRUE(back->versionOk);
        EXPECT_TRUE(back->entriesRead);
        EXPECT_EQ(back->entries, entries);  // derived offsets equal the real ones
    }
}

TEST(QvrBlockTable, PlaceholderHasSameLengthAndStreamingMatches) {
    Bytes placeholder;
    // Reserves the exact space of a table with 21 entries before the blocks are known, so the real
    // table can later overwrite it without moving what follows.
    encodeBlockTablePlaceholder(21, placeholder);
    EXPECT_EQ(placeholder.size(), 797u);
    EXPECT_TRUE(std::all_of(placeholder.begin() + 25, placeholder.end(), [](std::uint8_t b) { return b == 0; }));
    // Streaming in pieces, flushing the buffer between entries, gives the same MD5.
    std::vector<BlockTableEntry> entries(45);
    // Offsets of 45 entries are needed at 0, 20 and 40, so the stream crosses two group limits.
    // The other offsets are not written.
    for (std::uint32_t k = 0; k < 45; ++k) {
        entries[k].storedSize = k * 7;
        entries[k].offset = 500 + k * 1000;
        entries[k].digest.fill(static_cast<std::uint8_t>(k));
    }
    Bytes whole;
    encodeBlockTable(entries, whole);
    BlockTableEncoder enc(45);
    Bytes streamed, buf;
    // The header goes into the same buffer and is flushed together with the first entry. The
    // encoder must see begin, the appends and finish in this order.
    enc.begin(buf);
    for (const auto& e : entries) {
        enc.append(e, buf);
        streamed.insert(streamed.end(), buf.begin(), buf.end());
        // append adds to the end of the buffer, so without this the earlier entries would be
        // copied again in the next round.
        buf.clear();
    }
    const Md5Digest m = enc.finish();
    // The MD5 stands before the data it covers and is known only after the last entry. Streamed
    // output therefore has to be patched at offset 1 afterwards.
    std::copy(m.begin(), m.end(), streamed.begin() + 1);
    EXPECT_EQ(streamed, whole);
}

TEST(QvrBlockTable, HostileCountsAndDamage) {
    Bytes out;
    std::vector<BlockTableEntry> entries(3);
    encodeBlockTable(entries, out);
    // A count claiming more entries than the bytes hold decodes no entries (and allocates none).
    Bytes huge = out;
    common::putLE32(&huge[17], 0xFFFFFFFFu);
    auto r = decodeBlockTable(huge);
    ASSERT_TRUE(r);
    // The call still returns a result, but with this flag false. Code that uses the entries must
    // look at it, since an empty list alone could also mean an empty table.
    EXPECT_FALSE(r->entriesRead);
    EXPECT_FALSE(r->md5Ok);
    // Three entries take 3 * 36 + 8 = 116 bytes, while four would need 152, so the missing one is
    // noticed before it is read.
    EXPECT_EQ(decodeBlockTableEntries(std::span(out).subspan(25), 4).error(), DecodeError::Truncated);
    Bytes bad = out;
    bad[0] = 11;
    EXPECT_FALSE(decodeBlockTable(bad)->versionOk);
    // The version byte lies in front of the covered range, so a changed version leaves the MD5
    // valid and needs its own check.
    EXPECT_TRUE(decodeBlockTable(bad)->md5Ok);
    bad = out;
    // Offset 40 lies within the first entry, which starts at 25: its digest fills offsets 29 to
    // 60.
    bad[40] ^= 1;
    EXPECT_FALSE(decodeBlockTable(bad)->md5Ok);
    EXPECT_EQ(decodeBlockTable(std::span(out).first(24)).error(), DecodeError::Truncated);
}

// ---- file table and invisible section ----

TEST(QvrFileTable, SizeFieldMd5AndInvisibleSection) {
    const JobKeys keys(Vector16{9, 9, 9}, "one", "two!");
    std::vector<FileEntry> normal, invisible;
    // Block numbers run on through all files, invisible ones included, so each entry starts where
    // the previous one's count ended.
    std::uint32_t first = 0;
    for (int i = 0; i < 3; ++i) {
        auto n = makeStoredName(std::string("n").append(std::to_string(i)));
        // Sizes 0, 1,000 and 2,000 take one block each, the empty file too, so these entries start
        // at blocks 0, 1 and 2.
        normal.push_back(makeFileEntry(1000u * i, kSplitWhole, 0, first, false, *n));
        first += normal.back().blockCount;
    }
    const auto pk = keys.protectedNameKey();
    // 70,000 bytes need two blocks, 3 and 4, so the invisible files begin at block 5.
    normal.push_back(makeFileEntry(70000, kSplitWhole, 0, first, true, *makeProtectedName("p", pk.keyText, pk.iv)));
    first += normal.back().blockCount;
    for (int i = 0; i < 2; ++i) {
        invisible.push_back(makeFileEntry(5, kSplitWhole, 0, first, false, *makeStoredName(std::string("hidden").append(std::to_string(i)))));
        first += 1;
    }

    for (bool withSection : {false, true}) {
        SCOPED_TRACE(withSection);
        FileTableBuilder b;
        for (const auto& e : normal) ASSERT_TRUE(b.addEntry(e));
        // Taken before the section is added, because the size field must hold the end of the
        // visible entries and not the length of the table.
        std::size_t entriesEnd = b.currentSize();
        const auto ik = keys.invisibleSectionKey();
        if (withSection) {
            ASSERT_TRUE(b.addInvisibleSection(invisible, ik.keyText, ik.iv));
        }
        const Bytes table = b.finish();
        EXPECT_EQ(std::string(table.begin(), table.begin() + 3), "BDF");
        EXPECT_EQ(table[3], 10);
        EXPECT_EQ(table[4], 0);
        // This field tells a reader where the visible entries stop; whatever follows is the
        // invisible section. Without a section it equals the table's length.
        EXPECT_EQ(common::getLE32(&table[21]), entriesEnd);
        if (!withSection) {
            EXPECT_EQ(entriesEnd, table.size());
        }
        // The MD5 at 5 to 20 covers all bytes from 21 on, the enciphered section included. The
        // table can therefore be verified without knowing the second pass phrase.
        EXPECT_TRUE(std::equal(table.begin() + 5, table.begin() + 21, crypto::md5(std::span(table).subspan(21)).begin()));
        // The number of entries is not read from the table; the caller passes it in.
        auto r = decodeFileTable(table, static_cast<std::uint32_t>(normal.size()));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->md5Ok);
        EXPECT_FALSE(r->truncated);
        ASSERT_EQ(r->entries.size(), normal.size());
        for (std::size_t i = 0; i < normal.size(); ++i) {
            EXPECT_EQ(r->entries[i].entry, normal[i]);
            EXPECT_TRUE(r->entries[i].checksumOk);
        }
        // The bytes behind the visible entries are handed out raw, so a reader without the key can
        // see that there is more but not what it is.
        EXPECT_EQ(r->extraArea.size(), table.size() - entriesEnd);
        if (withSection) {
            // Section: marker + entries, same length after encipherment, not readable in clear.
            std::size_t plainLen = 6;
            // The 6 is the length of the section marker. The sum matches only if encipherment adds
            // no padding.
            for (const auto& e : invisible) plainLen += fileEntrySize(e);
            EXPECT_EQ(r->extraArea.size(), plainLen);
            EXPECT_FALSE(std::equal(kSectionMarker.begin(), kSectionMarker.end(), r->extraArea.begin()));
            auto s = decodeInvisibleSection(r->extraArea, ik.keyText, ik.iv);
            ASSERT_TRUE(s);
            EXPECT_FALSE(s->truncated);
            ASSERT_EQ(s->entries.size(), invisible.size());
            for (std::size_t i = 0; i < invisible.size(); ++i) {
                EXPECT_EQ(s->entries[i].entry, invisible[i]);
                // Invisible entries keep an even class byte: invisibility comes from the section
                // they are in, not from a mark in the entry.
                EXPECT_EQ(s->entries[i].entry.classByte % 2, 0);
            }
            EXPECT_EQ(decodeInvisibleSection(r->extraArea, u"two ", ik.iv).error(), DecodeError::WrongKey);
            // The key text is right and only the vector is wrong. In CBC that garbles the first
            // block, where the marker is, so it is noticed too.
            EXPECT_EQ(decodeInvisibleSection(r->extraArea, ik.keyText, kFixedBlockVector).error(),
                      DecodeError::WrongKey);
        }
        // Asking for more entries than present reports truncation.
        auto more = decodeFileTable(std::span(table).first(entriesEnd), 1000000);
        ASSERT_TRUE(more);
        EXPECT_TRUE(more->truncated);
        // The four entries that could be read are returned along with the flag, so a damaged or
        // short table still gives its beginning.
        EXPECT_EQ(more->entries.size(), normal.size());
    }
    Bytes wrong = {'B', 'D', 'G', 10, 0};
    // 25 bytes are the smallest header: tag, version, MD5 and size field. The input is thus long
    // enough for the tag check to be what refuses it.
    wrong.resize(25);
    EXPECT_EQ(decodeFileTable(wrong, 0).error(), DecodeError::BadTag);
    wrong[2] = 'F';
    wrong[3] = 9;
    // With the tag corrected the same bytes now fail on the version, so the tag is tested first.
    EXPECT_EQ(decodeFileTable(wrong, 0).error(), DecodeError::BadVersion);
    // The version is still wrong here, but 24 bytes are too few for a header, and the length is
    // tested before anything else.
    EXPECT_EQ(decodeFileTable(std::span(wrong).first(24), 0).error(), DecodeError::Truncated);
}

// ---- identity, volume names ----

TEST(QvrIdentity, Sha384OverBlockDigests) {
    std::vector<BlockDigest> digests = {crypto::sha256({}), crypto::sha256(Bytes{1, 2, 3})};
    // The reference value: the 32-byte digests joined in block order, so swapping two blocks would
    // change the identity.
    Bytes cat;
    for (const auto& d : digests) cat.insert(cat.end(), d.begin(), d.end());
    EXPECT_EQ(computeIdentity(digests), crypto::sha384(cat));
    // An empty file contributes the digest of empty input.
    EXPECT_EQ(computeIdentity(std::span(digests).first(1)), crypto::sha384(crypto::sha256({})));
    IdentityBuilder b;
    b.add(digests[0]);
    (void)b.finish();
    b.add(digests[1]);
    // finish must also reset the builder. If the first digest were still in the state, this would
    // equal the identity of both digests.
    EXPECT_EQ(b.finish(), computeIdentity(std::span(digests).subspan(1)));  // starts afresh
}

TEST(QvrVolumeName, ExtensionReplacedWithFourDigitsOrMore) {
    // One row per rule: the number is padded to four digits but not cut at five, only the last
    // extension is replaced, a dot in a directory name is no extension, and a name without
    // extension gains one.
    struct Case {
        const char* chosen;
        std::uint32_t n;
        const char* expected;
    } cases[] = {
        {"backup.qvr", 1, "backup.0001.qvr"},
        {"backup.qvr", 2, "backup.0002.qvr"},
        {"backup.qvr", 9999, "backup.9999.qvr"},
        {"backup.qvr", 10000, "backup.10000.qvr"},
        {"/home/u/my.dir/backup", 7, "/home/u/my.dir/backup.0007.qvr"},
        {"/tmp/a.b.qvr", 12, "/tmp/a.b.0012.qvr"},
        {"noext", 1, "noext.0001.qvr"},
    };
    for (const Case& c : cases) EXPECT_EQ(volumeFileName(c.chosen, c.n), c.expected);
}

// ---- keys ----

TEST(QvrKeys, ConditioningFallbackAndVectors) {
    // COMPR_CONT, then fallback when the conditioned phrase has fewer than 3 UTF-8 bytes.
    struct Case {
        // The phrase as entered, in UTF-8, whose byte count and not its number of characters
        // decides about the fallback.
        const char* typed;
        const char16_t* conditioned;
        // True when the phrase is under three bytes, in which case the block keys use the fallback
        // text instead.
        bool fallback;
    } cases[] = {
        {"", u" ", true},
        {"a", u"a", true},
        {"ab", u"ab", true},
        {"\xC3\xA9", u"\u00E9", true},  // é, 2 bytes
        {"abc", u"abc ", false},
        {"\xC3\xA9" "a", u"\u00E9a ", false},  // 3 bytes gain a space
        {"abcd", u"abcd", false},
    };
    const Vector16 rv{0xAA};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The same phrase goes into both places, so each row checks protected and invisible keys
        // at once.
        const JobKeys keys(rv, c.typed, c.typed);
        EXPECT_EQ(keys.passPhrase1(), c.conditioned);
        const std::u16string expectedBlockKey = c.fallback ? u"8291047815" : c.conditioned;
        EXPECT_EQ(keys.blockKey(FileKind::Protected).keyText, expectedBlockKey);
        EXPECT_EQ(keys.blockKey(FileKind::Invisible).keyText, expectedBlockKey);
        // Names and the invisible section never fall back.
        EXPECT_EQ(keys.protectedNameKey().keyText, c.conditioned);
        EXPECT_EQ(keys.invisibleSectionKey().keyText, c.conditioned);
    }
    const JobKeys keys(rv, "pass", "word");
    EXPECT_EQ(keys.blockKey(FileKind::Normal).keyText, u"QrvTessera1788253716Nimbrath");
    EXPECT_EQ(keys.blockKey(FileKind::Normal).iv, kFixedBlockVector);
    // Only protected blocks and protected names use the job's random vector. The other keys have
    // fixed vectors, so their output does not vary with it.
    EXPECT_EQ(keys.blockKey(FileKind::Protected).iv, rv);
    EXPECT_EQ(keys.blockKey(FileKind::Invisible).iv, kFixedBlockVector);
    EXPECT_EQ(keys.protectedNameKey().iv, rv);
    EXPECT_EQ(keys.invisibleSectionKey().iv, kInvisibleTableVector);
    // The open-block key text is built from its pieces.
    std::string joined(kOpenBlockKeyPrefix);
    // PDTT2 is a number and is joined in decimal, so the lengths are 3 + 7 + 10 + 8 = 28
    // characters.
    joined.append(PDTT1).append(std::to_string(PDTT2)).append(PDTT3);
    EXPECT_EQ(joined, kDefaultOpenBlockKeyText);
    // The cipher uses only the first 16 units, as the block codec tests show. The text is longer,
    // so its tail has no effect on the stored blocks.
    EXPECT_GT(kDefaultOpenBlockKeyText.size(), 16u);
    EXPECT_EQ(kOpenBlockKeyPrefix.size(), 3u);
    EXPECT_EQ(PDTT1.size(), 7u);
    EXPECT_EQ(PDTT3.size(), 8u);
    EXPECT_EQ(kFallbackKeyText.size(), 10u);
    EXPECT_TRUE(std::all_of(kFallbackKeyText.begin(), kFallbackKeyText.end(), [](char c) { return c >= '0' && c <= '9'; }));
    // The vector has 16 bytes of which the last eight must stay zero; the next check pins the same
    // for the section's vector from byte 11 on.
    EXPECT_TRUE(std::all_of(kFixedBlockVector.begin() + 8, kFixedBlockVector.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(kInvisibleTableVector.begin() + 11, kInvisibleTableVector.end(), [](auto b) { return b == 0; }));
    // A setting naming the key text explicitly; empty selects the default.
    EXPECT_EQ(JobKeys(rv, "", "", "").openBlockKeyText(), u"QrvTessera1788253716Nimbrath");
    // Any other value is taken as it is, without conditioning or fallback.
    EXPECT_EQ(JobKeys(rv, "", "", "other key text!!").blockKey(FileKind::Normal).keyText, u"other key text!!");
}

TEST(QvrKeys, WipeClearsPassPhrases) {
    JobKeys keys(Vector16{}, "secret", "hidden");
    // Wiping before the object ends lets a job drop its pass phrases as soon as they are no longer
    // needed; the getters then return empty text.
    keys.wipe();
    EXPECT_TRUE(keys.passPhrase1().empty());
    EXPECT_TRUE(keys.passPhrase2().empty());
}

TEST(QvrText, Utf8Utf16Conversions) {
    // U+1F600 minus 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00.
    // The literal is split before the b, which would otherwise be read as part of the hex escape.
    EXPECT_EQ(utf8ToUtf16("a\xF0\x9F\x98\x80" "b"), (std::u16string{u'a', 0xD83D, 0xDE00, u'b'}));
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', 0xD83D, 0xDE00, u'b'}), "a\xF0\x9F\x98\x80" "b");
    // Invalid bytes, overlong forms and encoded surrogates become U+FFFD.
    EXPECT_EQ(utf8ToUtf16("\xFF"), u"\uFFFD");
    // One replacement character per rejected byte, not per sequence: two here, three for an
    // encoded surrogate and two for a character cut short.
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");
    // A low surrogate without a high one before it becomes U+FFFD, and the unit after it is still
    // converted normally.
    EXPECT_EQ(utf16ToUtf8(std::u16string{0xDC00, u'x'}), "\xEF\xBF\xBDx");
}

TEST(QvrText, StoredNamesReadAsPythonDecodesTheirUtf16) {
    // Code units of every kind (ASCII, backslashes, two- and three-byte characters, surrogate pairs,
    // lone and reversed halves), stored with zlib; python3 decodes the same UTF-16LE with U+FFFD for
    // a lone half, and the stored "\\" separators are read as "/".
    std::mt19937 rng(5);
    // Hex keeps each name on one line, even if it holds line breaks or control characters. The
    // cast avoids negative indices where char is signed.
    const auto hex = [](const auto& bytes) {
        std::string h;
        for (auto c : bytes) {
            static const char* digits = "0123456789abcdef";
            h += digits[static_cast<std::uint8_t>(c) >> 4];
            h += digits[static_cast<std::uint8_t>(c) & 15];
        }
        return h;
    };
    std::string input, expected;
    for (int i = 0; i < 400; ++i) {
        Bytes units;
        for (unsigned k = 0, n = rng() % 24; k < n; ++k) {
            static const std::uint32_t lows[] = {0x20, 0x5C, 0x80, 0x800, 0xD800, 0xDC00, 0xE000};
            static const std::uint32_t spans[] = {0x60, 1, 0x780, 0x7000, 0x400, 0x400, 0x2000};
            const unsigned kind = rng() % 7;
            // Each kind is a range: 0xD800 plus up to 0x3FF gives a high half, 0xDC00 a low half,
            // and 0x5C with span 1 is always the backslash.
            const std::uint32_t u = lows[kind] + rng() % spans[kind];
            units.push_back(static_cast<std::uint8_t>(u & 0xFF));
            units.push_back(static_cast<std::uint8_t>(u >> 8));
            // Half of the high surrogates get their low half at once. The others stay alone unless
            // the next draw happens to supply one, so both the valid and the broken case occur.
            if (kind == 4 && rng() % 2 == 0) {  // mostly a pair
                const std::uint32_t low = 0xDC00 + rng() % 0x400;
                units.push_back(static_cast<std::uint8_t>(low & 0xFF));
                units.push_back(static_cast<std::uint8_t>(low >> 8));
            }
        }
        Bytes stored(compressBound(static_cast<uLong>(units.size())));
        uLongf storedSize = static_cast<uLongf>(stored.size());
        // Compressed here directly, because makeStoredName takes UTF-8, which cannot carry lone
        // surrogate halves.
        ASSERT_EQ(compress2(stored.data(), &storedSize, units.data(), static_cast<uLong>(units.size()), 9), Z_OK);
        stored.resize(storedSize);
        auto name = decodeStoredName(stored);
        ASSERT_TRUE(name);
        input += hex(units) + "\n";
        // The expected side is our own decoding and python3 is the judge. An empty name gives a
        // blank line on both sides, so the lines stay aligned.
        expected += hex(*name) + "\n";
    }
    quindrell::testing::TempDir dir;
    quindrell::testing::writeFile(dir / "units.txt", input);
    quindrell::testing::writeFile(dir / "decode.py",
                       "import sys\n"
                       "for line in open(sys.argv[1]):\n"
                       "    text = bytes.fromhex(line.strip()).decode('utf-16-le', 'replace').replace('\\\\', '/')\n"
                       "    print(text.encode('utf-8').hex())\n");
    int status = -1;
    const std::string out = quindrell::testing::runCommand(
        "python3 " + (dir / "decode.py").string() + " " + (dir / "units.txt").string(), &status);
    ASSERT_EQ(status, 0);
    // Compares all 400 names in one string; the position of the first difference tells which name
    // is affected.
    EXPECT_EQ(out, expected);
}

// ---- random round trips ----

TEST(QvrRoundTrip, RandomRecordsThroughEveryEncoderAndDecoder) {
    // A fixed seed makes the 300 rounds repeatable, so a failure returns in the next run.
    std::mt19937_64 rng(42);
    for (int iter = 0; iter < 300; ++iter) {
        for (std::uint8_t kind : {kKindSingle, kKindVolume}) {
            const Header h = sampleHeader(kind, rng);
            Bytes out;
            encodeHeader(h, out);
            auto back = decodeHeader(out);
            ASSERT_TRUE(back);
            EXPECT_TRUE(back->intact());
            EXPECT_EQ(back->header, h);
        }
        Trailer t;
        // Version and kind are random too, yet the trailer must count as intact. Judging whether
        // their values are supported is left to the caller.
        t.version = static_cast<std::uint16_t>(rng());
        t.kind = static_cast<std::uint8_t>(rng());
        t.volume = static_cast<std::uint16_t>(rng());
        t.identity = randomArray<48>(rng);
        t.dataStart = static_cast<std::uint32_t>(rng());
        t.fileTableOffset = static_cast<std::uint32_t>(rng());
        t.blockTableOffset = static_cast<std::uint32_t>(rng());
        t.blockCount = static_cast<std::uint32_t>(rng());
        t.sizeField = rng();
        Bytes tb;
        encodeTrailer(t, tb);
        auto tr = decodeTrailer(tb);
        ASSERT_TRUE(tr);
        EXPECT_TRUE(tr->intact());
        EXPECT_EQ(tr->trailer, t);

        // Entries of every class and split with random sizes inside the class range.
        const std::uint64_t limits[] = {kSmallLimit, kMediumLimit, ~std::uint64_t{0}};
        const std::uint64_t lows[] = {0, kSmallLimit, kMediumLimit};
        const int c = static_cast<int>(rng() % 3);
        // Draws from the low limit up to but not including the high one. In the largest class the
        // size is thus at most 2^64 - 2, and size + 1 below cannot wrap to zero.
        const std::uint64_t size = lows[c] + rng() % (limits[c] - lows[c]);
        const std::uint8_t splits[] = {kSplitWhole, kSplitContinues, kSplitBegan, kSplitBoth};
        const std::uint8_t split = splits[rng() % 4];
        // The start may equal the size, the case of a file cut at its very end, hence the modulus
        // size + 1.
        const std::uint64_t start = size == 0 ? 0 : rng() % (size + 1);
        // The name is random bytes and not a zlib stream: the entry codec carries it unread, and
        // only the name functions look inside.
        const FileEntry e = makeFileEntry(size, split, start, static_cast<std::uint32_t>(rng()), rng() % 2,
                                          randomBytes(rng, rng() % 300));
        Bytes eb;
        ASSERT_TRUE(encodeFileEntry(e, eb));
        auto er = decodeFileEntry(eb);
        ASSERT_TRUE(er);
        EXPECT_TRUE(er->checksumOk);
        EXPECT_EQ(er->entry, e);

        // Names of random code points (valid UTF-8, no backslash).
        std::u16string name16;
        const int len = static_cast<int>(rng() % 40);
        for (int i = 0; i < len; ++i) {
            // The added 1 excludes the zero character and makes 0x10FFFF, the last code point,
            // reachable.
            std::uint32_t cp = static_cast<std::uint32_t>(rng() % 0x10FFFF) + 1;
            // Surrogates are not characters and would turn into U+FFFD, and a backslash would come
            // back as a slash. Either would break the comparison, so both are replaced beforehand.
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == '\\') cp = '/';
            if (cp >= 0x10000) {
                // Splits the 20 bits above 0x10000 into two halves of ten; for 0x1F600 that is
                // 0x3D and 0x200, giving 0xD83D and 0xDE00.
                name16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                name16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                name16.push_back(static_cast<char16_t>(cp));
            }
        }
        const std::string name = utf16ToUtf8(name16);
        // Checks the test's own input first, so a failure further down points to the name
        // functions and not to the conversion.
        ASSERT_EQ(utf8ToUtf16(name), name16);
        auto sn = makeStoredName(name);
        ASSERT_TRUE(sn);
        auto nb = decodeStoredName(*sn);
        ASSERT_TRUE(nb);
        EXPECT_EQ(*nb, name);
        const Vector16 iv = randomArray<16>(rng);
        // The name doubles as key text to get keys of many lengths. An empty name gets a space
        // instead, since an empty key text is refused when decoding.
        const std::u16string key = utf8ToUtf16(name.empty() ? " " : name);
        auto pn = makeProtectedName(name, key, iv);
        ASSERT_TRUE(pn);
        auto pb = decodeProtectedName(*pn, key, iv);
        ASSERT_TRUE(pb);
        EXPECT_EQ(*pb, name);
    }
}

}  // namespace
}  // namespace quindrell::archive
