// Block codec: chunk -> zlib -> CAST-256 CBC -> SHA-256 and back, key rules per file kind,
// hostile stored blocks, and interoperation with python3's zlib.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_keys.h"
#include "core/crypto/digests.h"
#include "support/temp_dir.h"

namespace quindrell::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixed, so each run yields the same stored blocks. Protected blocks take it as their IV, which is
// why KeyRulesPerKind flips a bit of a copy to see which kinds react.
const Vector16 kRandomVector = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Repeats eleven words in a seeded order, giving compressible data that is the same in each run.
// With n = 0 the loop never runs and the result is empty.
Bytes textLike(std::size_t n, std::uint64_t seed) {
    static const char* words[] = {"archive ", "block ", "the ", "of ", "volume\n", "table ", "quindrell ",
                                  "stored ", "12345 ", "name, ", "digest. "};
    std::mt19937_64 rng(seed);
    Bytes b;
    while (b.size() < n) {
        // The modulus must equal the number of entries in words; raise it together with the table,
        // or the index runs past the end.
        const char* w = words[rng() % 11];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    // The loop stops at the first word that reaches or passes n bytes, so the last word may be cut
    // here to make the size exact.
    b.resize(n);
    return b;
}

// Keeps the low byte of each 64-bit draw. Such noise does not compress, which drives the codec to
// its largest stored blocks.
Bytes randomBytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Takes a copy that stays valid whatever the next codec call does with its result. The tests copy
// stored bytes this way before they decode or encode again.
Bytes toBytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(BlockCodec, RoundTripsEveryKindAndSize) {
    const JobKeys keys(kRandomVector, "first pass", "second");
    BlockCodec codec(keys);
    // The sizes 15, 16 and 17 straddle the 16-byte cipher block of CAST-256, and 65535 is a full
    // chunk. With three contents and three kinds, one codec object makes 72 round trips.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 65534u, 65535u}) {
        for (int content = 0; content < 3; ++content) {
            // Text compresses well, noise does not compress, and a run of one byte compresses to
            // almost nothing. The size also serves as the seed, so a failing case can be repeated
            // from the trace alone.
            const Bytes chunk = content == 0 ? textLike(n, n) : content == 1 ? randomBytes(n, n) : Bytes(n, 0x5A);
            for (FileKind kind : {FileKind::Normal, FileKind::Protected, FileKind::Invisible}) {
                SCOPED_TRACE(::testing::Message() << n << " " << content << " " << int(kind));
                const auto enc = codec.encode(chunk, kind);
                ASSERT_TRUE(enc.ok);
                EXPECT_LE(enc.stored.size(), kMaxStoredBlockSize);
                // The digest covers the stored, enciphered bytes and not the plain chunk, so a
                // stored block can be checked without any key.
                EXPECT_EQ(enc.digest, crypto::sha256(enc.stored));
                const Bytes stored = toBytes(enc.stored);
                // The caller must supply the plain size. It is not taken from the stored block,
                // and a size that does not match is reported as an error.
                const auto dec = codec.decodeVerified(stored, enc.digest, kind, static_cast<std::uint32_t>(n));
                ASSERT_EQ(dec.status, BlockCodec::Status::Ok);
                EXPECT_EQ(toBytes(dec.plain), chunk);
                // Straight into a buffer of exactly the chunk's size, followed by a guard byte.
                Bytes into(n + 1, 0xC3);
                const auto direct =
                    codec.decodeVerifiedInto(stored, enc.digest, kind, static_cast<std::uint32_t>(n), into.data());
                ASSERT_EQ(direct.status, BlockCodec::Status::Ok);
                EXPECT_EQ(toBytes(direct.plain), chunk);
                EXPECT_EQ(Bytes(into.begin(), into.end() - 1), chunk);
                // The guard sits just past the n bytes handed to the decoder. For n = 0 it is the
                // only byte of the buffer, so even an empty chunk must leave the target untouched.
                EXPECT_EQ(into.back(), 0xC3);
            }
        }
    }
}

// An empty chunk skips zlib's header and the cipher altogether. Its stored form is therefore the
// same for each kind, and the test encodes it as Protected but decodes it as Normal.
TEST(BlockCodec, EmptyChunkIsStoredAsNothing) {
    BlockCodec codec(JobKeys(kRandomVector, "x", "y"));
    const auto enc = codec.encode({}, FileKind::Protected);
    ASSERT_TRUE(enc.ok);
    EXPECT_TRUE(enc.stored.empty());
    // SHA-256 of empty input.
    const BlockDigest empty = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                               0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                               0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
    EXPECT_EQ(enc.digest, empty);
    const auto dec = codec.decodeVerified({}, empty, FileKind::Normal, 0);
    EXPECT_EQ(dec.status, BlockCodec::Status::Ok);
    EXPECT_TRUE(dec.plain.empty());
}

TEST(BlockCodec, StoredSizesAndFreshChainPerBlock) {
    BlockCodec codec(JobKeys(kRandomVector, "", ""));
    const Bytes same(kBlockSize, 'z');
    // 65,535 equal bytes shrink below 200, so a stored block has no minimum size or padding to a
    // fixed length.
    EXPECT_LT(codec.encode(same, FileKind::Normal).stored.size(), 200u);
    const Bytes noise = randomBytes(kBlockSize, 7);
    const auto r = codec.encode(noise, FileKind::Normal);
    // Noise grows, because zlib still adds its header, block framing and checksum around data it
    // cannot shrink. Buffers for stored blocks must be sized by kMaxStoredBlockSize, not
    // kBlockSize.
    EXPECT_GT(r.stored.size(), kBlockSize);
    EXPECT_LE(r.stored.size(), kMaxStoredBlockSize);
    // Equal chunks of one kind give equal stored blocks and digests.
    const Bytes text = textLike(40000, 3);
    const Bytes a = toBytes(codec.encode(text, FileKind::Invisible).stored);
    const Bytes b = toBytes(codec.encode(text, FileKind::Invisible).stored);
    // Equality holds only if each encode starts again from the IV and keeps no deflate history. A
    // cipher chain carried over from the first call would change the second result.
    EXPECT_EQ(a, b);
    // The same chunk under another kind is enciphered differently (other key or IV).
    const Bytes n = toBytes(codec.encode(text, FileKind::Normal).stored);
    const Bytes p = toBytes(codec.encode(text, FileKind::Protected).stored);
    EXPECT_NE(a, n);
    EXPECT_NE(a, p);
    EXPECT_NE(n, p);
    // The kinds differ in key or IV, not in the compressed stream, and the cipher keeps the
    // length, so the sizes agree while the bytes do not.
    EXPECT_EQ(a.size(), n.size());
    // A wrong kind does not decode.
    EXPECT_NE(codec.decode(n, FileKind::Protected, 40000).status, BlockCodec::Status::Ok);
    // Over-long chunks are refused.
    EXPECT_FALSE(codec.encode(Bytes(kBlockSize + 1), FileKind::Normal).ok);
}

TEST(BlockCodec, KeyRulesPerKind) {
    const Bytes chunk = textLike(5000, 11);
    // Builds a new codec for each call, so a difference between two results can only come from the
    // keys or the kind.
    auto stored = [&](const JobKeys& k, FileKind kind) {
        BlockCodec c(k);
        return toBytes(c.encode(chunk, kind).stored);
    };
    // Pass phrases shorter than 3 bytes (after conditioning) all use the fallback key text.
    EXPECT_EQ(stored(JobKeys(kRandomVector, "a", ""), FileKind::Protected),
              stored(JobKeys(kRandomVector, "b", ""), FileKind::Protected));
    // The same rule for the second pass phrase: \"zz\" has two bytes and falls back just as the
    // empty phrase does.
    EXPECT_EQ(stored(JobKeys(kRandomVector, "", "zz"), FileKind::Invisible),
              stored(JobKeys(kRandomVector, "", ""), FileKind::Invisible));
    // Three bytes are enough to leave the fallback, so here a change of the last letter must
    // change the stored block.
    EXPECT_NE(stored(JobKeys(kRandomVector, "abc", ""), FileKind::Protected),
              stored(JobKeys(kRandomVector, "abd", ""), FileKind::Protected));
    // Protected blocks depend on the random vector; invisible and normal ones do not.
    Vector16 other = kRandomVector;
    // One flipped bit (0x10 becomes 0x11) is enough, since CBC mixes the IV into the first block
    // and each later block depends on the one before.
    other[0] ^= 1;
    EXPECT_NE(stored(JobKeys(kRandomVector, "abcd", ""), FileKind::Protected),
              stored(JobKeys(other, "abcd", ""), FileKind::Protected));
    EXPECT_EQ(stored(JobKeys(kRandomVector, "", "abcd"), FileKind::Invisible),
              stored(JobKeys(other, "", "abcd"), FileKind::Invisible));
    // All three inputs differ between the two sides, so equality shows that normal blocks use
    // neither pass phrase nor the random vector.
    EXPECT_EQ(stored(JobKeys(kRandomVector, "p", "q"), FileKind::Normal),
              stored(JobKeys(other, "r", "s"), FileKind::Normal));
    // The open-block key text named by a setting with the built-in value changes nothing; another
    // value does. Only its first 16 code units count.
    EXPECT_EQ(stored(JobKeys(kRandomVector, "", "", kDefaultOpenBlockKeyText), FileKind::Normal),
              stored(JobKeys(kRandomVector, "", ""), FileKind::Normal));
    // This value is exactly the first 16 code units of the built-in text, so cutting the rest off
    // must change nothing. The next check alters the 16th unit, the last one that counts.
    EXPECT_EQ(stored(JobKeys(kRandomVector, "", "", "QrvTessera178825"), FileKind::Normal),
              stored(JobKeys(kRandomVector, "", ""), FileKind::Normal));
    EXPECT_NE(stored(JobKeys(kRandomVector, "", "", "QrvTessera178826"), FileKind::Normal),
              stored(JobKeys(kRandomVector, "", ""), FileKind::Normal));
}

TEST(BlockCodec, HostileStoredBlocksAreDamageNotCrashes) {
    BlockCodec codec(JobKeys(kRandomVector, "k1k1", "k2k2"));
    const Bytes chunk = textLike(30000, 5);
    const Bytes stored = toBytes(codec.encode(chunk, FileKind::Normal).stored);
    const BlockDigest digest = crypto::sha256(stored);
    using S = BlockCodec::Status;
    // One byte over the limit is refused for its size alone, whatever the content.
    EXPECT_EQ(codec.decode(Bytes(kMaxStoredBlockSize + 1), FileKind::Normal, 100).status, S::TooLarge);
    // The expected size is bounded too: a good block with a claim one above kBlockSize is
    // TooLarge, not WrongSize.
    EXPECT_EQ(codec.decode(stored, FileKind::Normal, kBlockSize + 1).status, S::TooLarge);
    // The block holds 30,000 bytes, so a claim one too small and one too large must both fail. Too
    // much output and too little are each detected.
    EXPECT_EQ(codec.decode(stored, FileKind::Normal, 29999).status, S::WrongSize);
    EXPECT_EQ(codec.decode(stored, FileKind::Normal, 30001).status, S::WrongSize);
    // An empty block stands for an empty chunk only. With any other expected size it is reported
    // as a size error, not as a bad stream.
    EXPECT_EQ(codec.decode({}, FileKind::Normal, 5).status, S::WrongSize);
    Bytes bad = stored;
    bad[bad.size() / 2] ^= 0x01;
    EXPECT_EQ(codec.decodeVerified(bad, digest, FileKind::Normal, 30000).status, S::DigestMismatch);
    // On a digest mismatch no plain bytes are handed out, so a caller that overlooks the status
    // does not receive damaged data.
    EXPECT_TRUE(codec.decodeVerified(bad, digest, FileKind::Normal, 30000).plain.empty());
    // Without the digest check the damage must still show. Which error appears depends on what the
    // flipped bit hits after deciphering, so only Ok is ruled out.
    EXPECT_NE(codec.decode(bad, FileKind::Normal, 30000).status, S::Ok);
    EXPECT_EQ(codec.decode(randomBytes(500, 1), FileKind::Normal, 1000).status, S::BadStream);
    // Decoding straight into a buffer never writes past the expected size, and reports as decode does.
    Bytes into(29999 + 1, 0xC3);
    // The buffer has room for 29,999 bytes and a guard, while the block holds 30,000. The decoder
    // must stop at the claimed size instead of writing the last byte.
    EXPECT_EQ(codec.decodeVerifiedInto(stored, digest, FileKind::Normal, 29999, into.data()).status, S::WrongSize);
    EXPECT_EQ(into.back(), 0xC3);
    // Two things are wrong here, the digest and the size. The digest verdict comes first, as
    // damaged bytes say nothing reliable about size.
    EXPECT_EQ(codec.decodeVerifiedInto(bad, digest, FileKind::Normal, 29999, into.data()).status, S::DigestMismatch);
    // A null target is allowed when the expected size is 0, because nothing is written.
    EXPECT_EQ(codec.decodeVerifiedInto({}, crypto::sha256({}), FileKind::Normal, 0, nullptr).status, S::Ok);
    // A damaged block leaves nothing behind: the next block decodes normally.
    const auto ok = codec.decodeVerified(stored, digest, FileKind::Normal, 30000);
    // This reuses the codec that has just failed several times, so its state must be reset for
    // each block.
    ASSERT_EQ(ok.status, S::Ok);
    EXPECT_EQ(toBytes(ok.plain), chunk);
    EXPECT_FALSE(BlockCodec::digestMatches(bad, digest));
    EXPECT_TRUE(BlockCodec::digestMatches(stored, digest));
}

// ---- python3 zlib as the oracle ----

void writeBytes(const std::filesystem::path& p, std::span<const std::uint8_t> b) {
    // Binary mode keeps the bytes unchanged, and the stream closes on return, so the script
    // started later reads the whole file.
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// "python3 SCRIPT ARG"
std::string python(const std::filesystem::path& script, const std::string& arg) {
    std::string cmd = "python3 ";
    cmd += script.string();
    cmd += ' ';
    cmd += arg;
    return cmd;
}

Bytes readBytes(const std::filesystem::path& p) {
    const std::string s = quindrell::testing::readFile(p);
    return Bytes(s.begin(), s.end());
}

// Five chunks in two kinds give ten file pairs. Each pair is a bare zlib stream and the plain
// bytes it must inflate to.
TEST(BlockCodecInterop, OurStreamsInflateWithPythonZlib) {
    quindrell::testing::TempDir dir;
    const JobKeys keys(kRandomVector, "pw", "pw2");
    BlockCodec codec(keys);
    const std::vector<Bytes> chunks = {textLike(65535, 1), randomBytes(65535, 2), Bytes(65535, 0), textLike(1, 3),
                                       textLike(777, 4)};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (FileKind kind : {FileKind::Normal, FileKind::Protected}) {
            Bytes s = toBytes(codec.encode(chunks[i], kind).stored);
            const KeyAndVector k = keys.blockKey(kind);
            // Deciphers in place, leaving the zlib stream that python3 can read without knowing
            // the cipher.
            ASSERT_TRUE(decipherUnit(k.keyText, k.iv, s));
            std::string tag = std::to_string(i);
            tag += '_';
            tag += std::to_string(int(kind));
            // The two files of a pair share the tag and differ in the first letter, which is how
            // the script finds the plain file for each stream.
            writeBytes(dir / (std::string("z") += tag), s);
            writeBytes(dir / (std::string("p") += tag), chunks[i]);
        }
    }
    const std::string script =
        "import sys, zlib, glob, os\n"
        "d = sys.argv[1]; n = 0\n"
        "for z in sorted(glob.glob(os.path.join(d, 'z*'))):\n"
        "    p = os.path.join(d, 'p' + os.path.basename(z)[1:])\n"
        "    data = open(z, 'rb').read()\n"
        "    assert data[0] & 0x0f == 8 and (data[0] * 256 + data[1]) % 31 == 0, z\n"
        "    o = zlib.decompressobj()\n"
        "    out = o.decompress(data)\n"
        "    assert o.eof and o.unused_data == b'', z\n"
        "    assert out == open(p, 'rb').read(), z\n"
        "    n += 1\n"
        "print('OK', n)\n";
    quindrell::testing::writeFile(dir / "check.py", script);
    // Starts at a failing value, so a command that never sets the status cannot pass as success.
    int status = -1;
    const std::string out =
        quindrell::testing::runCommand(python(dir / "check.py", dir.path().string()), &status);
    EXPECT_EQ(status, 0);
    // The count matters as much as the OK: if the script's pattern matched no files, it would
    // print 0 without any failed assertion.
    EXPECT_EQ(out, "OK 10\n");
}

TEST(BlockCodecInterop, PythonZlibStreamsDecodeThroughOurCodec) {
    quindrell::testing::TempDir dir;
    writeBytes(dir / "text", textLike(65535, 9));
    writeBytes(dir / "noise", randomBytes(65535, 10));
    writeBytes(dir / "short", textLike(300, 12));
    // Every level, window size, memory level and strategy, plus streams with flush points.
    const std::string script =
        "import sys, zlib, os\n"
        "d = sys.argv[1]; n = 0\n"
        "for src in ('text', 'noise', 'short'):\n"
        "    data = open(os.path.join(d, src), 'rb').read()\n"
        "    variants = []\n"
        "    for level in range(0, 10):\n"
        "        variants.append(('l%d' % level, zlib.compress(data, level)))\n"
        "    for wbits in range(9, 16):\n"
        "        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):\n"
        "            c = zlib.compressobj(9, zlib.DEFLATED, wbits, 1 + (wbits % 9), strategy)\n"
        "            variants.append(('w%ds%d' % (wbits, strategy), c.compress(data) + c.flush()))\n"
        "    for flush in (zlib.Z_SYNC_FLUSH, zlib.Z_FULL_FLUSH):\n"
        "        c = zlib.compressobj(9)\n"
        "        parts = [c.compress(data[i:i + 1000]) + c.flush(flush) for i in range(0, len(data), 1000)]\n"
        "        variants.append(('f%d' % flush, b''.join(parts) + c.flush()))\n"
        "    for name, z in variants:\n"
        "        open(os.path.join(d, 'v_%s_%s' % (src, name)), 'wb').write(z)\n"
        "        n += 1\n"
        "print(n)\n";
    quindrell::testing::writeFile(dir / "make.py", script);
    int status = -1;
    const std::string out =
        quindrell::testing::runCommand(python(dir / "make.py", dir.path().string()), &status);
    // Must stop the test here, since std::stoi below would throw on the output of a failed script.
    ASSERT_EQ(status, 0);
    const int made = std::stoi(out);
    // For each of 3 sources there are 10 levels, 7 window sizes times 5 strategies, and 2 flush
    // modes: 3 * 47 = 141 streams.
    EXPECT_EQ(made, 3 * (10 + 7 * 5 + 2));

    const JobKeys keys(kRandomVector, "phrase one", "phrase two");
    BlockCodec codec(keys);
    int decoded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // The directory also holds the three sources and the script, so only names with the
        // variant prefix are decoded.
        if (name.rfind("v_", 0) != 0) continue;
        SCOPED_TRACE(name);
        // Cuts out the part between the first two underscores: in \"v_text_l9\" the second one is
        // at 6, so 6 - 2 = 4 characters from index 2 give \"text\".
        const std::string src = name.substr(2, name.find('_', 2) - 2);
        const Bytes plain = readBytes(dir / src);
        Bytes stream = readBytes(entry.path());
        for (FileKind kind : {FileKind::Normal, FileKind::Invisible}) {
            // encipherUnit works in place, so each kind needs its own copy; otherwise the second
            // kind would encipher bytes that are already enciphered.
            Bytes stored = stream;
            const KeyAndVector k = keys.blockKey(kind);
            ASSERT_TRUE(encipherUnit(k.keyText, k.iv, stored));
            const auto dec = codec.decodeVerified(stored, crypto::sha256(stored), kind,
                                                  static_cast<std::uint32_t>(plain.size()));
            if (stream.size() > kMaxStoredBlockSize) {
                // Valid, but larger than any block of a full chunk can be: damage by rule. Only
                // incompressible input written with tiny deflate buffers gets there.
                EXPECT_EQ(src, "noise");
                EXPECT_EQ(dec.status, BlockCodec::Status::TooLarge);
                continue;
            }
            ASSERT_EQ(dec.status, BlockCodec::Status::Ok);
            EXPECT_EQ(toBytes(dec.plain), plain);
            // Counts each stream once, though it is decoded for two kinds, so the total can be
            // compared with the number of files made.
            if (kind == FileKind::Normal) ++decoded;
        }
    }
    EXPECT_GE(decoded, 2 * (made / 3));  // every text and short variant at least
}

}  // namespace
}  // namespace quindrell::archive
