// Digests against independent oracles (python3 hashlib, Crypto++) and the published test vectors,
// plus the life-cycle rules of the hash objects.

#include "core/crypto/digests.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#ifdef HAVE_CRYPTOPP
#include <cryptopp/ripemd.h>
#endif

namespace quindrell::crypto {
namespace {

using testing::runCommand;
using testing::TempDir;

// Writes the high nibble first and keeps leading zeros, so 0x0F becomes "0f". Lower case matters
// because results are compared as strings with python's hexdigest() and with the literal vectors
// below.
std::string toHex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Takes the length from the array type, so a digest function returning the wrong size yields a
// string of the wrong length and fails the comparison.
template <std::size_t N>
std::string toHex(const std::array<std::uint8_t, N>& a) {
    return toHex(a.data(), N);
}

// Drives a hash object through one full cycle with a single Update. The buffer is sized from
// DigestSize() before Final, because Final gets only a raw pointer and cannot check the room
// behind it.
std::string digestHex(HashKind kind, const void* data, std::size_t n) {
    auto h = makeHash(kind);
    h->Init();
    h->Update(data, n);
    std::vector<std::uint8_t> out(h->DigestSize());
    h->Final(out.data());
    return toHex(out.data(), out.size());
}

// Reaches the free functions by the same HashKind that makeHash takes, so one expected value can
// check both interfaces. A kind outside the listed cases gives an empty string, which equals no
// digest.
std::string oneShotHex(HashKind kind, std::span<const std::uint8_t> d) {
    switch (kind) {
        case HashKind::MD5: return toHex(md5(d));
        case HashKind::SHA1: return toHex(sha1(d));
        case HashKind::SHA256: return toHex(sha256(d));
        case HashKind::SHA384: return toHex(sha384(d));
        case HashKind::SHA512: return toHex(sha512(d));
        case HashKind::RIPEMD160: return toHex(ripemd160(d));
    }
    return {};
}

// pyName is both the name hashlib knows and the first half of the key in Oracle::expected, so it
// has to be spelled exactly as in the python script's list.
struct Algo {
    HashKind kind;
    const char* pyName;
};
const Algo kAlgos[] = {{HashKind::MD5, "md5"},       {HashKind::SHA1, "sha1"},
                       {HashKind::SHA256, "sha256"}, {HashKind::SHA384, "sha384"},
                       {HashKind::SHA512, "sha512"}, {HashKind::RIPEMD160, "ripemd160"}};

constexpr std::size_t kBigSize = 1 << 20;
// Tied to range(301) in the oracle script: raising this alone would make the tests ask for a key
// such as "sha256 301", which Oracle::at answers with an exception.
constexpr std::size_t kMaxPrefix = 300;

// One python3 run computes every expected digest: each prefix of 0..300 bytes and the whole
// 1 MiB of a pseudo-random buffer, for each algorithm python's hashlib offers.
struct Oracle {
    // The same bytes that python reads from data.bin. Tests hash prefixes of this buffer in place,
    // so it has to stay unchanged after construction.
    std::vector<std::uint8_t> data;
    // key: "name len" or "name all"
    std::map<std::string, std::string> expected;
    // Stays false unless python ended with status 0 and its output held the SHA-256 digest of the
    // whole buffer. Tests that compare with hashlib assert it before they look anything up.
    bool ok = false;

    Oracle() {
        // A fixed seed gives the same buffer on every run, so a failing length can be reproduced.
        std::mt19937 rng(20240611);
        data.resize(kBigSize);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        // Owns both files for the python run, so it has to outlive runCommand. Nothing on disk is
        // needed once the output has been parsed into the map.
        TempDir dir;
        testing::writeFile(dir / "data.bin", std::string(data.begin(), data.end()));
        testing::writeFile(dir / "oracle.py",
                           "import hashlib, sys\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "for name in ['md5','sha1','sha256','sha384','sha512','ripemd160']:\n"
                           "    try:\n"
                           "        hashlib.new(name)\n"
                           "    except ValueError:\n"
                           "        continue\n"
                           "    for n in range(301):\n"
                           "        print(name, n, hashlib.new(name, data[:n]).hexdigest())\n"
                           "    print(name, 'all', hashlib.new(name, data).hexdigest())\n");
        // Starts as a failure value, so success is recorded only if runCommand stores a 0 here.
        int status = -1;
        const std::string out = runCommand("python3 '" + (dir / "oracle.py").string() + "' '" +
                                               (dir / "data.bin").string() + "'",
                                           &status);
        // Each output line holds three words separated by blanks: "md5 55 <hex>" is stored under
        // the key "md5 55", and the line for the full buffer under "md5 all".
        std::istringstream in(out);
        std::string name, len, hex;
        while (in >> name >> len >> hex) expected[name + " " + len] = hex;
        // SHA-256 serves as the witness because hashlib guarantees it, whereas RIPEMD-160 depends
        // on the python build and may be absent without making the oracle useless.
        ok = status == 0 && expected.count("sha256 all") == 1;
    }
    // The script prints the "all" line after the 301 prefix lines of an algorithm, so finding it
    // means that the prefixes were printed as well.
    bool has(const char* name) const { return expected.count(std::string(name) + " all") == 1; }
    // Throws std::out_of_range for a missing key instead of inserting an empty digest. Callers
    // check has() first, or ok where they need only SHA-256.
    const std::string& at(const char* name, const std::string& len) const {
        return expected.at(std::string(name) + " " + len);
    }
};

// The local static is built on first use and then shared, so python runs once per process and only
// if a selected test needs the data.
const Oracle& oracle() {
    static const Oracle o;
    return o;
}

// Every digest test runs once with the portable SHA-1/SHA-256 code and once with the SHA
// extensions (skipped where the processor lacks them).
class DigestTest : public ::testing::TestWithParam<ShaImpl> {
protected:
    // A setter returning false means the processor cannot run the requested path. Skipping here
    // keeps the test body from running, which would otherwise report a result for a path that was
    // not selected.
    void SetUp() override {
        if (!setSha256Implementation(GetParam()) || !setSha1Implementation(GetParam()))
            GTEST_SKIP() << "processor without SHA extensions";
    }
    // The chosen path is shared by the whole process, not held by the fixture. Putting Auto back
    // keeps one test's choice from leaking into the next; googletest calls this after a skipped
    // SetUp too.
    void TearDown() override {
        setSha256Implementation(ShaImpl::Auto);
        setSha1Implementation(ShaImpl::Auto);
    }
};

// Compares three routes to each digest: one Update, the one-shot function and single-byte Updates.
// The boundaries follow from the padding: 55 bytes plus one marker byte plus an 8-byte length fill
// a 64-byte block exactly, while 56 bytes need a second block. With 128-byte blocks and a 16-byte
// length the same step lies between 111 and 112.
TEST_P(DigestTest, EveryLengthUpTo300AgreesWithHashlib) {
    // Covers the padding boundaries 55/56/63/64 and, for SHA-384/512, 111/112/127/128.
    const Oracle& o = oracle();
    ASSERT_TRUE(o.ok) << "python3 hashlib oracle did not run";
    for (const Algo& a : kAlgos) {
        if (!o.has(a.pyName)) continue;  // RIPEMD-160 missing from this python: see Crypto++ test
        for (std::size_t n = 0; n <= kMaxPrefix; ++n) {
            const std::string& want = o.at(a.pyName, std::to_string(n));
            ASSERT_EQ(digestHex(a.kind, o.data.data(), n), want) << a.pyName << " length " << n;
            ASSERT_EQ(oneShotHex(a.kind, std::span(o.data.data(), n)), want) << a.pyName << " one-shot " << n;
            // Fed one byte at a time.
            auto h = makeHash(a.kind);
            h->Init();
            // For n = 0 this loop makes no call, so Init followed directly by Final has to give
            // the digest of the empty message.
            for (std::size_t i = 0; i < n; ++i) h->Update(o.data.data() + i, 1);
            std::vector<std::uint8_t> out(h->DigestSize());
            h->Final(out.data());
            ASSERT_EQ(toHex(out.data(), out.size()), want) << a.pyName << " bytewise " << n;
        }
    }
}

// sha256Each digests the messages of a list two at a time: lists that keep one lane on a long
// message while the other goes through many short ones, of every length around the block and
// padding boundaries, give each message its own digest.
TEST_P(DigestTest, ListsOfMessagesAgreeWithHashlib) {
    const Oracle& o = oracle();
    ASSERT_TRUE(o.ok);
    std::vector<std::size_t> all;  // lengths of prefixes of the data; SIZE_MAX: the whole MiB
    for (std::size_t n = 0; n <= kMaxPrefix; ++n) all.push_back(n);
    std::mt19937 rng(11);
    // Shuffling puts short and long messages next to each other, so the two lanes finish at
    // different times. In ascending order neighbours would differ by one byte and mostly need the
    // same number of blocks.
    std::shuffle(all.begin(), all.end(), rng);
    // The full-size messages go in after the shuffle, so their places are fixed: near the start,
    // in the middle and at the very end. The list then holds 301 + 3 = 304 messages.
    all.insert(all.begin() + 3, SIZE_MAX);
    all.insert(all.begin() + 150, SIZE_MAX);
    all.push_back(SIZE_MAX);
    // The small lists cover no message at all, one message without a partner, two empty messages,
    // an odd count across the block boundary, and a long message beside several short ones.
    const std::vector<std::vector<std::size_t>> lists = {
        {}, {64}, {SIZE_MAX}, {0, 0}, {63, 64, 65}, {SIZE_MAX, 56, 55, 128, 300}, all};
    for (const auto& lengths : lists) {
        // Every span starts at byte 0 of the oracle's buffer and only the length differs, so the
        // messages overlap and nothing is copied.
        std::vector<std::span<const std::uint8_t>> messages;
        for (std::size_t n : lengths) messages.emplace_back(o.data.data(), n == SIZE_MAX ? o.data.size() : n);
        // One slot per message: digest i belongs to message i, whichever lane worked on it and in
        // whatever order the lanes finished.
        std::vector<std::array<std::uint8_t, 32>> digests(messages.size());
        sha256Each(messages, digests);
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::string key = lengths[i] == SIZE_MAX ? "all" : std::to_string(lengths[i]);
            ASSERT_EQ(toHex(digests[i]), o.at("sha256", key)) << "message " << i << " of " << lengths.size();
        }
    }
}

// Checks that the way a message is cut does not change its digest. The seed is fixed, so both
// implementations see the same slices.
TEST_P(DigestTest, OneMebibyteInRandomSlicesAgreesWithHashlib) {
    const Oracle& o = oracle();
    ASSERT_TRUE(o.ok);
    std::mt19937 rng(7);
    for (const Algo& a : kAlgos) {
        if (!o.has(a.pyName)) continue;
        auto h = makeHash(a.kind);
        h->Init();
        std::size_t pos = 0;
        while (pos < o.data.size()) {
            // Mix of empty, tiny, sub-block and multi-block slices at every alignment.
            std::size_t len = 0;
            // The first draw picks a size class and the second a length within it. Uniform lengths
            // up to 70,000 would hardly ever produce the empty and tiny slices that exercise a
            // partly filled block.
            switch (rng() % 4) {
                case 0: len = rng() % 4; break;
                case 1: len = rng() % 200; break;
                case 2: len = rng() % 5000; break;
                default: len = rng() % 70000; break;
            }
            // Cuts the last slice to what is left: at position 1,048,000 a drawn length of 5,000
            // becomes 576. An empty slice leaves pos where it was, and the loop simply draws
            // again.
            len = std::min(len, o.data.size() - pos);
            h->Update(o.data.data() + pos, len);
            pos += len;
        }
        std::vector<std::uint8_t> out(h->DigestSize());
        h->Final(out.data());
        EXPECT_EQ(toHex(out.data(), out.size()), o.at(a.pyName, "all")) << a.pyName;
        EXPECT_EQ(oneShotHex(a.kind, o.data), o.at(a.pyName, "all")) << a.pyName;
    }
}

// Needs no python, so it checks RIPEMD-160 even where hashlib lacks it.
TEST_P(DigestTest, PublishedTestVectors) {
    struct Vector {
        HashKind kind;
        std::string input;
        // Number of times input is fed: "1234567890" with 8 stands for an 80-byte message, "a"
        // with 1000000 for a million one-byte updates.
        std::size_t repeat;
        const char* hex;
    };
    const std::string az = "abcdefghijklmnopqrstuvwxyz";
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 56 bytes, or 448 bits: the shortest length whose padding spills into a second 64-byte block.
    const std::string two448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // 112 bytes, or 896 bits: the same spill for the 128-byte blocks of SHA-384 and SHA-512, as
    // 112 + 1 + 16 = 129.
    const std::string two896 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    const std::vector<Vector> vectors = {
        // RFC 1321 test suite
        {HashKind::MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {HashKind::MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
        {HashKind::MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
        {HashKind::MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
        {HashKind::MD5, az, 1, "c3fcd3d76192e4007dfb496cca67e13b"},
        {HashKind::MD5, alnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {HashKind::MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180 examples
        {HashKind::SHA1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {HashKind::SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashKind::SHA1, two448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {HashKind::SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {HashKind::SHA256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {HashKind::SHA256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashKind::SHA256, two448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {HashKind::SHA256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {HashKind::SHA384, "", 1,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {HashKind::SHA384, "abc", 1,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {HashKind::SHA384, two896, 1,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {HashKind::SHA384, "a", 1000000,
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {HashKind::SHA512, "", 1,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {HashKind::SHA512, "abc", 1,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {HashKind::SHA512, two896, 1,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {HashKind::SHA512, "a", 1000000,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        // The test vectors published with the RIPEMD-160 algorithm
        {HashKind::RIPEMD160, "", 1, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {HashKind::RIPEMD160, "a", 1, "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {HashKind::RIPEMD160, "abc", 1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {HashKind::RIPEMD160, "message digest", 1, "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {HashKind::RIPEMD160, az, 1, "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {HashKind::RIPEMD160, two448, 1, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {HashKind::RIPEMD160, alnum, 1, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {HashKind::RIPEMD160, "1234567890", 8, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {HashKind::RIPEMD160, "a", 1000000, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    // The checks in this loop are EXPECTs, so one wrong vector does not hide the others.
    for (const auto& v : vectors) {
        auto h = makeHash(v.kind);
        h->Init();
        // Repeated inputs go through UpdateStr piece by piece, the rest in one call.
        for (std::size_t i = 0; i < v.repeat; ++i) h->UpdateStr(v.input);
        std::vector<std::uint8_t> out(h->DigestSize());
        h->Final(out.data());
        EXPECT_EQ(toHex(out.data(), out.size()), v.hex) << h->GetAlgorithm() << " of \"" << v.input
                                                         << "\" x" << v.repeat;
    }
}

// Being a DigestTest, this runs SelfTest once on each SHA path. It is called on a fresh object,
// without Init.
TEST_P(DigestTest, SelfTestsPass) {
    for (const Algo& a : kAlgos) EXPECT_TRUE(makeHash(a.kind)->SelfTest()) << a.pyName;
}

INSTANTIATE_TEST_SUITE_P(Paths, DigestTest, ::testing::Values(ShaImpl::Portable, ShaImpl::ShaNi),
                         [](const auto& info) {
                             // Becomes the last part of the test name, as in
                             // Paths/DigestTest.SelfTestsPass/ShaNi, in place of a bare index.
                             return std::string(info.param == ShaImpl::Portable ? "Portable" : "ShaNi");
                         });

TEST(Digests, IdentityOfEachClass) {
    struct Identity {
        HashKind kind;
        std::int32_t id;
        const char* algorithm;
        std::int32_t bits;
    };
    const Identity ids[] = {{HashKind::MD5, 16, "MD5", 128},         {HashKind::SHA1, 2, "SHA1", 160},
                            {HashKind::SHA256, 28, "SHA256", 256},   {HashKind::SHA384, 29, "SHA384", 384},
                            {HashKind::SHA512, 30, "SHA512", 512},   {HashKind::RIPEMD160, 10, "RipeMD-160", 160}};
    for (const auto& i : ids) {
        auto h = makeHash(i.kind);
        // Has to be an ASSERT, since the lines below dereference the pointer.
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->GetId(), i.id);
        EXPECT_EQ(h->GetAlgorithm(), i.algorithm);
        EXPECT_EQ(h->GetHashSize(), i.bits);
        EXPECT_FALSE(h->Initialized());
        // Final writes exactly HashSize / 8 bytes (SHA-384: 48, not its 64-byte state).
        std::vector<std::uint8_t> out(80, 0xAA);
        h->Init();
        h->Final(out.data());
        // The buffer is larger than the longest digest, 64 bytes, so an overrun lands on filler
        // and not on foreign memory. For SHA-384 the last 80 - 48 = 32 bytes must still be 0xAA.
        EXPECT_EQ(std::count(out.begin() + i.bits / 8, out.end(), 0xAA), 80 - i.bits / 8) << i.algorithm;
    }
}

// Takes a callable so that the throw happens inside this try block. A call that returns normally
// is recorded as a failure without ending the test, and an exception of another type passes
// through to googletest, which fails the test.
void expectNotInitialized(const std::function<void()>& f, const std::string& what) {
    try {
        f();
        ADD_FAILURE() << what << ": no exception";
    } catch (const EDCP_hash& e) {
        EXPECT_STREQ(e.what(), "Hash not initialized") << what;
    }
}

// Walks each class through its states: unusable when new, usable after Init, and unusable again
// after Final or Burn.
TEST(Digests, UseOutsideInitFinalRaises) {
    for (const Algo& a : kAlgos) {
        auto h = makeHash(a.kind);
        std::vector<std::uint8_t> out(h->DigestSize());
        const std::string name = a.pyName;
        expectNotInitialized([&] { h->Update("x", 1); }, name + " Update before Init");
        // Empty input is no exemption, so the state check has to come before any shortcut for a
        // length of zero.
        expectNotInitialized([&] { h->Update("", 0); }, name + " empty Update before Init");
        expectNotInitialized([&] { h->UpdateStr(""); }, name + " empty UpdateStr before Init");
        expectNotInitialized([&] { h->Final(out.data()); }, name + " Final before Init");

        h->Init();
        EXPECT_TRUE(h->Initialized());
        h->UpdateStr("abc");
        // Final also ends the digest, which is why the second Final and the late Update below
        // raise until Init is called again.
        h->Final(out.data());
        EXPECT_FALSE(h->Initialized());
        expectNotInitialized([&] { h->Final(out.data()); }, name + " second Final");
        expectNotInitialized([&] { h->Update("x", 1); }, name + " Update after Final");

        h->Init();
        h->UpdateStr("abc");
        h->Burn();
        EXPECT_FALSE(h->Initialized());
        expectNotInitialized([&] { h->Update("x", 1); }, name + " Update after Burn");

        // Burn discarded "abc": a new digest starts clean, and the object can be reused.
        h->Init();
        h->UpdateStr("message digest");
        h->Final(out.data());
        EXPECT_EQ(toHex(out.data(), out.size()), digestHex(a.kind, "message digest", 14)) << name;
        // Init in the middle of a digest restarts it.
        h->Init();
        h->UpdateStr("garbage that must be forgotten");
        h->Init();
        h->UpdateStr("message digest");
        h->Final(out.data());
        EXPECT_EQ(toHex(out.data(), out.size()), digestHex(a.kind, "message digest", 14)) << name;
    }
}

// Returns a string because the stream tests build an istringstream from it. The same seed gives
// the same bytes, and zero bytes are kept since the length is explicit.
std::string bytesOf(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(Digests, UpdateStreamFeedsWhatTheStreamHolds) {
    // Size larger than what is left: only the 10,000 bytes present are digested.
    const std::string data = bytesOf(10000, 1);
    {
        std::istringstream in(data);
        TDCP_sha256 h;
        h.Init();
        h.UpdateStream(in, 20000);
        std::uint8_t out[32];
        h.Final(out);
        EXPECT_EQ(toHex(out, 32), toHex(sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()))));
    }
    // Reads from the current position, exactly Size bytes, across the 8,192-byte chunks.
    const std::string big = bytesOf(30000, 2);
    {
        std::istringstream in(big);
        in.seekg(100);
        TDCP_md5 h;
        h.Init();
        h.UpdateStream(in, 17000);
        // 17,000 bytes are two chunks of 8,192 and a rest of 616. Reading a whole third chunk
        // would leave the stream at 24,676 instead of 100 + 17,000, and the caller's next read
        // would miss data.
        EXPECT_EQ(static_cast<std::int64_t>(in.tellg()), 17100);
        std::uint8_t out[16];
        h.Final(out);
        // The expected value comes from a single Update over the same range, so chunked reading
        // must not alter the digest.
        EXPECT_EQ(toHex(out, 16), digestHex(HashKind::MD5, big.data() + 100, 17000));
    }
    // Uninitialised object: the first chunk's Update raises.
    {
        std::istringstream in(big);
        TDCP_md5 h;
        expectNotInitialized([&] { h.UpdateStream(in, 100); }, "UpdateStream before Init");
    }
}

TEST(Digests, UpdateStreamOfBlockDigestsEqualsOneUpdateSha384) {
    // The archive identity: SHA-384 over a stream of n x 32-byte block digests.
    std::string digests;
    // Blocks of 100 to 1,099 bytes, each with its own seed, give 1,000 digests or 32,000 bytes.
    // That is more than three chunks of 8,192, so the stream is read in several pieces.
    for (int i = 0; i < 1000; ++i) {
        const std::string block = bytesOf(100 + i, static_cast<unsigned>(i));
        const auto d = sha256(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
        digests.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    std::istringstream in(digests);
    TDCP_sha384 h;
    h.Init();
    h.UpdateStream(in, digests.size());
    std::uint8_t out[48];
    h.Final(out);
    EXPECT_EQ(toHex(out, 48), toHex(sha384(std::span(reinterpret_cast<const std::uint8_t*>(digests.data()), digests.size()))));
}

TEST(Digests, SingleUpdateOfHalfAGibibyteCountsEveryBit) {
    // 2^29 bytes = 2^32 bits: the bit count no longer fits 32 bits. Zero pages of an anonymous
    // mapping cost no memory.
    constexpr std::size_t n = std::size_t{1} << 29;
    // Read-only is enough because hashing never writes to its input. Fresh anonymous pages read as
    // zero, which matches the zero bytes python hashes.
    void* mem = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // Python reaches the same length in 512 updates of 1 MiB, as 512 x 2^20 = 2^29, without
    // holding the whole message in memory.
    const std::string out = runCommand(
        "python3 -c \"import hashlib\n"
        "z = bytes(1 << 20)\n"
        "for name in ['md5', 'sha256', 'sha384']:\n"
        "    h = hashlib.new(name)\n"
        "    for i in range(512): h.update(z)\n"
        "    print(h.hexdigest())\"");
    std::istringstream in(out);
    // Read in the order of the script's name list, so the two have to change together. If python
    // does not run, the strings stay empty and the comparisons fail.
    std::string md5Hex, sha256Hex, sha384Hex;
    in >> md5Hex >> sha256Hex >> sha384Hex;
    // The whole length goes into one Update. A counter cut to 32 bits would turn 2^32 bits into 0
    // and put the wrong length in the padding.
    EXPECT_EQ(digestHex(HashKind::MD5, mem, n), md5Hex);
    EXPECT_EQ(digestHex(HashKind::SHA256, mem, n), sha256Hex);
    EXPECT_EQ(digestHex(HashKind::SHA384, mem, n), sha384Hex);
    ::munmap(mem, n);
}

// Uses the kernel's flag list as an independent witness for the detection code. If the file cannot
// be read, text is empty and flagged is false.
TEST(Digests, ShaExtensionDetectionMatchesCpuinfo) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string text((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
    // The leading blank ties each match to the start of a flag name, so a longer name that merely
    // ends in these letters does not count. All three flags are required together.
    const bool flagged = text.find(" sha_ni") != std::string::npos &&
                         text.find(" sse4_1") != std::string::npos &&
                         text.find(" ssse3") != std::string::npos;
    EXPECT_EQ(shaNiAvailable(), flagged);
    // The setter's result doubles as an availability check: it has to refuse the SHA path on a
    // processor without it, which DigestTest::SetUp relies on to skip.
    EXPECT_EQ(setSha256Implementation(ShaImpl::ShaNi), flagged);
    EXPECT_TRUE(setSha256Implementation(ShaImpl::Portable));
    EXPECT_EQ(sha256Implementation(), ShaImpl::Portable);
    EXPECT_TRUE(setSha256Implementation(ShaImpl::Auto));
    // The getter is expected to name the path that Auto resolved to, not Auto itself. Ending on
    // Auto also leaves the default in place for later tests.
    EXPECT_EQ(sha256Implementation(), flagged ? ShaImpl::ShaNi : ShaImpl::Portable);
    EXPECT_TRUE(setSha1Implementation(ShaImpl::Auto));
    EXPECT_EQ(sha1Implementation(), flagged ? ShaImpl::ShaNi : ShaImpl::Portable);
}

#ifdef HAVE_CRYPTOPP
// Covers the python builds whose hashlib has no RIPEMD-160. Only the oracle's buffer is used,
// which is filled before python starts, so ok need not be checked.
TEST(Digests, Ripemd160AgreesWithCryptopp) {
    const Oracle& o = oracle();
    // Computes the reference digest with Crypto++ alone, so no code under test takes part in the
    // expected value apart from the shared hex formatting.
    auto cryptopp = [](const std::uint8_t* p, std::size_t n) {
        CryptoPP::RIPEMD160 h;
        std::uint8_t out[20];
        h.CalculateDigest(out, p, n);
        return toHex(out, 20);
    };
    for (std::size_t n = 0; n <= kMaxPrefix; ++n)
        ASSERT_EQ(toHex(ripemd160(std::span(o.data.data(), n))), cryptopp(o.data.data(), n)) << n;
    EXPECT_EQ(toHex(ripemd160(o.data)), cryptopp(o.data.data(), o.data.size()));
}
#endif

}  // namespace
}  // namespace quindrell::crypto
