// CAST-256: published vectors, agreement with Crypto++, key sizes and the archive key rule, the
// reusable key schedule, and the CBC deciphering paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "core/crypto/cast256.h"
#include "cipher_test_util.h"

#ifdef HAVE_CRYPTOPP
#include <cryptopp/cast.h>
#include <cryptopp/modes.h>
#endif

using namespace quindrell::crypto;
using namespace cipher_test;

namespace {

// Strings are plain hex. The key size in bits comes from the decoded length, and plain and cipher
// are compared as text with toHex output, so they must keep its lower-case form without
// separators.
struct KnownVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// RFC 2612, appendix: all-zero plaintext under the 128-, 192- and 256-bit keys.
const KnownVector kRfcVectors[] = {
    {"2342bb9efa38542c0af75647f29f615d", "00000000000000000000000000000000",
     "c842a08972b43d20836c91d1b7530f6b"},
    {"2342bb9efa38542cbed0ac83940ac298bac77a7717942863", "00000000000000000000000000000000",
     "1b386c0210dcadcbdd0e41aa08a7a7e8"},
    {"2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604",
     "00000000000000000000000000000000", "4f6a2038286897b9c9870136553317fa"},
};

// The three vectors the cipher's self test carries (same keys, other plaintexts).
const KnownVector kStoredVectors[] = {
    {"2342bb9efa38542c0af75647f29f615d", "0000000000000000000000000c9b2807",
     "963a8a50ceb54d08e0dee0f1d0413dcf"},
    {"2342bb9efa38542cbed0ac83940ac298bac77a7717942863", "000000000000000000000000de255aff",
     "2bc1929f301347a99d3f3e45ad3401e8"},
    {"2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604",
     "000000000000000000000000c5fceb19", "1e2ebc6c9f2e438e1d90d9b9c6853286"},
};

// Works on exactly one block in a separate output buffer, so the input stays available for
// comparison. The cipher must be initialised already, since both calls throw otherwise.
Bytes ecb(TDCP_cast256& c, const Bytes& in, bool encrypt) {
    Bytes out(16);
    if (encrypt)
        c.EncryptECB(in.data(), out.data());
    else
        c.DecryptECB(in.data(), out.data());
    return out;
}

// Only the first bits / 8 bytes of the key count, so a caller may pass a longer buffer. The null
// IV has no bearing on the result, because a single ECB block does not use the chaining value.
Bytes encryptBlockWithKey(const Bytes& key, std::uint32_t bits, const Bytes& block) {
    TDCP_cast256 c;
    c.Init(key, bits, nullptr);
    return ecb(c, block, true);
}

// CBC deciphering as the archive does it, from parts made elsewhere: the whole blocks by Crypto++'s
// CBC (block by block without Crypto++), then a partial final block XORed with E(cv), where cv is the
// last whole ciphertext block or the IV. `cv` comes back as the chaining value after the call.
// `key` is the key padded with zeros to 256 bits.
Bytes referenceCbcDecrypt(const Bytes& key, const Bytes& in, Bytes& cv) {
    // Integer division drops the tail: for 37 bytes, 37 / 16 * 16 = 32, leaving 5 bytes for the
    // keystream step below.
    const std::size_t whole = in.size() / 16 * 16;
    Bytes out(in.size());
#ifdef HAVE_CRYPTOPP
    if (whole != 0) {
        CryptoPP::CBC_Mode<CryptoPP::CAST256>::Decryption m(key.data(), key.size(), cv.data());
        m.ProcessData(out.data(), in.data(), whole);
    }
    // The tail needs the enciphering direction even though the function deciphers, because its
    // bytes are XORed with E(cv) and never pass through the block cipher themselves.
    CryptoPP::CAST256::Encryption e(key.data(), key.size());
    const auto encrypt = [&](Bytes& b) { e.ProcessBlock(b.data()); };
#else
    TDCP_cast256 c;
    c.Init(key, 256, nullptr);
    for (std::size_t i = 0; i < whole; i += 16) {
        c.DecryptECB(in.data() + i, out.data() + i);
        // Block 0 is XORed with the incoming chaining value, later blocks with the ciphertext
        // block before them. That reads `in` behind the write position, which works because `out`
        // is a separate buffer.
        for (int k = 0; k < 16; ++k) out[i + k] ^= i == 0 ? cv[k] : in[i - 16 + k];
    }
    const auto encrypt = [&](Bytes& b) { c.EncryptECB(b.data(), b.data()); };
#endif
    // This has to come before the tail, which is keyed from the last ciphertext block. With 37
    // bytes, cv becomes bytes 16 to 31 of the input; with fewer than 16 bytes it stays the IV.
    if (whole != 0) cv.assign(in.begin() + whole - 16, in.begin() + whole);
    if (whole != in.size()) {
        // Enciphers cv in place, so after a tail the caller gets the full 16 bytes of E(cv) as the
        // next chaining value, even if only a few of them were used. Without a tail, cv stays the
        // last ciphertext block.
        encrypt(cv);
        for (std::size_t i = whole; i < in.size(); ++i) out[i] = in[i] ^ cv[i - whole];
    }
    return out;
}

}  // namespace

// Runs each vector in both directions and once with the same buffer as input and output, so a
// transform that wrote its output before it had read the whole block would show up here.
TEST(Cast256, PublishedAndStoredVectors) {
    for (const auto* table : {kRfcVectors, kStoredVectors}) {
        // The arrays decay to pointers in the list above and lose their length, so this bound is
        // fixed by hand. Both tables must keep three entries, or the bound must change with them.
        for (int i = 0; i < 3; ++i) {
            const KnownVector& v = table[i];
            const Bytes key = hexBytes(v.key);
            TDCP_cast256 c;
            c.Init(key, static_cast<std::uint32_t>(key.size() * 8), nullptr);
            EXPECT_EQ(toHex(ecb(c, hexBytes(v.plain), true)), v.cipher) << v.key;
            EXPECT_EQ(toHex(ecb(c, hexBytes(v.cipher), false)), v.plain) << v.key;
            // In place.
            Bytes block = hexBytes(v.plain);
            c.EncryptECB(block.data(), block.data());
            EXPECT_EQ(toHex(block), v.cipher);
        }
    }
    EXPECT_TRUE(TDCP_cast256().SelfTest());
}

// Sizes are reported in bits, so a block of 16 bytes reads as 128. The object is fresh, which pins
// CBC as the mode in force before SetCipherMode is ever called.
TEST(Cast256, Identity) {
    TDCP_cast256 c;
    EXPECT_EQ(c.GetId(), 15);
    EXPECT_EQ(c.GetAlgorithm(), "Cast256");
    EXPECT_EQ(c.GetMaxKeySize(), 256);
    EXPECT_EQ(c.GetBlockSize(), 128);
    EXPECT_EQ(c.CipherMode(), cmCBC);
    EXPECT_FALSE(c.Initialized());
}

#ifdef HAVE_CRYPTOPP
TEST(Cast256, RandomKeysAndBlocksAgreeWithCryptopp) {
    std::mt19937 rng(2612);
    for (int i = 0; i < 1000; ++i) {
        // rng() % 5 gives 0 to 4, hence 16, 20, 24, 28 or 32 key bytes.
        const std::size_t keyBytes = 16 + 4 * (rng() % 5);  // Crypto++ takes 128..256 bits in steps of 32
        const Bytes key = randomBytes(rng, keyBytes);
        const Bytes plain = randomBytes(rng, 16);

        CryptoPP::CAST256::Encryption ref(key.data(), key.size());
        Bytes expect(16);
        ref.ProcessBlock(plain.data(), expect.data());

        TDCP_cast256 c;
        c.Init(key, static_cast<std::uint32_t>(keyBytes * 8), nullptr);
        // ASSERT stops at the first mismatch and prints the key, rather than repeating one fault
        // up to a thousand times.
        ASSERT_EQ(toHex(ecb(c, plain, true)), toHex(expect)) << "key " << toHex(key);
        ASSERT_EQ(toHex(ecb(c, expect, false)), toHex(plain)) << "key " << toHex(key);
    }
}
#endif

TEST(Cast256, KeySizeRule) {
    TDCP_cast256 c;
    const Bytes key(40, 0x5A);
    // 1, 2, 6, 130 and 254 are not multiples of 4, 260 and 512 are multiples of 4 but exceed 256,
    // and 0 is refused although it is a multiple of 4.
    for (std::uint32_t bad : {0u, 1u, 2u, 6u, 130u, 254u, 260u, 512u}) {
        c.Init(key, 128, nullptr);  // a previous key is burnt by the failing Init
        try {
            c.Init(key, bad, nullptr);
            ADD_FAILURE() << "size " << bad << " accepted";
        } catch (const EDCP_blockcipher&) {
            // Handlers are tried in order, so this one stands first to report an EDCP_blockcipher
            // even if the EDCP_cipher handler below would accept it too.
            ADD_FAILURE() << "wrong exception class for size " << bad;
        } catch (const EDCP_cipher& e) {
            EXPECT_STREQ(e.what(), "Invalid key size");
        }
        EXPECT_FALSE(c.Initialized()) << bad;
        // Once the key size has been refused, using the cipher gives the other exception class,
        // the one for a cipher that is not initialised.
        EXPECT_THROW(c.EncryptECB(key.data(), Bytes(16).data()), EDCP_blockcipher);
        EXPECT_THROW(Cast256KeySchedule::fromKey(key, bad), EDCP_cipher);
    }
    // A key buffer shorter than the size says is refused rather than over-read.
    EXPECT_THROW(c.Init(std::span<const std::uint8_t>(key.data(), 3), 32, nullptr), EDCP_cipher);
}

// Covers all 64 accepted sizes, 4 to 256 in steps of 4. Sizes that are not whole bytes lose their
// last four bits: 20 bits use 20 / 8 = 2 bytes, the same as 16 bits.
TEST(Cast256, EveryAcceptedSizeRoundTripsAndUsesSizeDiv8Bytes) {
    std::mt19937 rng(4);
    const Bytes key = randomBytes(rng, 32);
    const Bytes plain = randomBytes(rng, 16);
    for (std::uint32_t bits = 4; bits <= 256; bits += 4) {
        TDCP_cast256 c;
        c.Init(key, bits, nullptr);
        const Bytes enc = ecb(c, plain, true);
        EXPECT_EQ(ecb(c, enc, false), plain) << bits;
        // Equals the first bits/8 bytes followed by explicit zeros at 256 bits.
        Bytes padded(32, 0);
        // At 4 bits the count is 0, so nothing is copied and the reference key is all zeros.
        std::memcpy(padded.data(), key.data(), bits / 8);
        EXPECT_EQ(enc, encryptBlockWithKey(padded, 256, plain)) << bits;
    }
    // 4 bits use no key byte, 12 bits exactly one.
    EXPECT_EQ(encryptBlockWithKey(hexBytes("ff"), 4, plain), encryptBlockWithKey(Bytes(32, 0), 256, plain));
    // 12 / 8 = 1 keeps only "ab", and the ff byte is dropped. Zero padding then gives the same 32
    // bytes as the explicit key ab 00.
    EXPECT_EQ(encryptBlockWithKey(hexBytes("abff"), 12, plain),
              encryptBlockWithKey(hexBytes("ab00"), 16, plain));
}

TEST(Cast256, ArchiveKeyTextRule) {
    std::mt19937 rng(9);
    const Bytes plain = randomBytes(rng, 16);
    const Bytes iv = randomBytes(rng, 16);

    // Two code units: their four UTF-16LE bytes, then zeros.
    EXPECT_EQ(Cast256KeySchedule::keyTextBits(u"\u00e9Z"), 32u);
    // U+00E9 is stored as e9 00 and "Z", U+005A, as 5a 00, low byte first. Two units of 16 bits
    // make the 32 bits checked above.
    EXPECT_EQ(Cast256KeySchedule::keyTextBytes(u"\u00e9Z"), hexBytes("e9005a00"));
    {
        Cast256KeySchedule ks = Cast256KeySchedule::fromKeyText(u"\u00e9Z");
        Bytes out(16);
        cast256EncryptBlock(ks, plain.data(), out.data());
        Bytes padded = hexBytes("e9005a00");
        padded.resize(32, 0);
        EXPECT_EQ(out, encryptBlockWithKey(padded, 256, plain));
    }

    // A 17th (and later) unit is beyond the 256-bit cap.
    const std::u16string sixteen = u"0123456789abcdef";
    // 17 units would be 272 bits and 19 units 304, and both are cut to 256.
    EXPECT_EQ(Cast256KeySchedule::keyTextBits(sixteen + u"X"), 256u);
    EXPECT_EQ(Cast256KeySchedule::keyTextBits(sixteen + u"XYZ"), 256u);
    // 100 bytes are six whole blocks and a 4-byte tail, so the comparisons below cover chained
    // blocks as well as the keystream part.
    const Bytes msg = randomBytes(rng, 100);
    Bytes a(msg.size()), b(msg.size());
    cbcEncrypt(Cast256KeySchedule::fromKeyText(sixteen), iv.data(), msg.data(), a.data(), msg.size());
    cbcEncrypt(Cast256KeySchedule::fromKeyText(sixteen + u"\u4e2dXYZ"), iv.data(), msg.data(), b.data(),
               msg.size());
    EXPECT_EQ(a, b);
    // ...while the 16th unit does count.
    cbcEncrypt(Cast256KeySchedule::fromKeyText(u"0123456789abcdeX"), iv.data(), msg.data(), b.data(),
               msg.size());
    EXPECT_NE(a, b);

    // Empty text yields a key of 0 bits, which the size rule refuses.
    EXPECT_THROW(Cast256KeySchedule::fromKeyText(u""), EDCP_cipher);
}

TEST(Cast256, ScheduleReuseEqualsFreshInit) {
    std::mt19937 rng(77);
    const std::u16string text = u"pass phrase \u00fc";
    const Bytes keyBytes = Cast256KeySchedule::keyTextBytes(text);
    const std::uint32_t bits = Cast256KeySchedule::keyTextBits(text);
    const Cast256KeySchedule ks = Cast256KeySchedule::fromKeyText(text);

    // 5 is a tail alone, 16 one block, 37 two blocks and 5 bytes, 8192 whole blocks only, and
    // 65566 is 4097 blocks and 14 bytes.
    for (std::size_t len : {0u, 5u, 16u, 37u, 8192u, 65566u}) {
        const Bytes plain = randomBytes(rng, len);
        const Bytes iv = randomBytes(rng, 16);
        for (bool withIv : {true, false}) {
            // With a null pointer the IV is derived from the key, so this half also checks that a
            // kept schedule derives the same IV as a fresh Init.
            const std::uint8_t* ivp = withIv ? iv.data() : nullptr;

            TDCP_cast256 fresh;
            fresh.Init(keyBytes, bits, ivp);
            Bytes expect(len);
            fresh.EncryptCBC(plain.data(), expect.data(), len);
            std::uint8_t freshCv[16];
            fresh.GetIV(freshCv);
            // Burn must follow GetIV, which throws on a burnt cipher. It wipes only this object,
            // and `ks` has to stay usable for the following rounds.
            fresh.Burn();

            // Reused object initialised from the kept schedule (after other work).
            TDCP_cast256 reused;
            // Loads another key first, so that any state surviving from the earlier schedule would
            // spoil the comparison with the fresh object.
            reused.InitFromSchedule(Cast256KeySchedule::fromKeyText(u"other"), nullptr);
            reused.InitFromSchedule(ks, ivp);
            Bytes got(len);
            reused.EncryptCBC(plain.data(), got.data(), len);
            EXPECT_EQ(got, expect) << len;
            std::uint8_t cv[16];
            reused.GetIV(cv);
            EXPECT_EQ(0, std::memcmp(cv, freshCv, 16));

            // Direct entry points, out of place and in place.
            Bytes direct(len);
            cbcEncrypt(ks, ivp, plain.data(), direct.data(), len);
            EXPECT_EQ(direct, expect) << len;
            // Starts again from the same ivp, because these entry points do not hand back a
            // chaining value. Using `direct` for input and output tests the in-place case.
            cbcDecrypt(ks, ivp, direct.data(), direct.data(), len);
            EXPECT_EQ(direct, plain) << len;
        }
    }
}

// Runs the test body once per implementation. The choice is shared state outside the fixture, so
// it is set before and undone after each run.
class Cast256DecryptPath : public ::testing::TestWithParam<Cast256Impl> {
protected:
    void SetUp() override {
        if (!setCast256DecryptImplementation(GetParam())) GTEST_SKIP() << "processor without the instructions";
    }
    // Also runs when SetUp has skipped the test, so the next test starts from the automatic choice
    // in either case.
    void TearDown() override { setCast256DecryptImplementation(Cast256Impl::Auto); }
};

// Every archive key length, and lengths around the passes of several blocks: below one pass, whole
// passes, passes plus leftover blocks, with and without a partial final block; out of place, in
// place, and split over two calls that carry the chaining value.
TEST_P(Cast256DecryptPath, AgreesWithReferenceCbc) {
    // Makes sure the requested path is really selected, since a silent fallback to another one
    // would still produce correct plaintext and hide the gap.
    EXPECT_EQ(cast256DecryptImplementation(), GetParam());
    std::mt19937 rng(2144);
    const std::size_t lengths[] = {0,           9,           16,          16 * 6 + 5,   16 * 7,    16 * 8,
                                   16 * 13 + 15, 16 * 14,    16 * 29 + 1, 16 * 48,      16 * 96 + 16 * 40 + 7,
                                   4096 + 3,    65536};
    for (std::size_t units = 1; units <= 17; ++units) {  // 16 to 256 bits; a 17th unit does not count
        std::u16string text;
        // Gives values from 1 to 0xFFFE, so no unit is zero. Surrogates may occur unpaired,
        // because key text is taken as raw 16-bit units.
        for (std::size_t i = 0; i < units; ++i) text += static_cast<char16_t>(1 + rng() % 0xFFFE);
        const Cast256KeySchedule ks = Cast256KeySchedule::fromKeyText(text);
        // The reference key is cut to 16 units here and padded to 32 bytes, so with 17 units the
        // test does not rely on the cap inside fromKeyText.
        Bytes key = Cast256KeySchedule::keyTextBytes(text.substr(0, 16));
        key.resize(32, 0);
        for (std::size_t len : lengths) {
            const Bytes in = randomBytes(rng, len);
            const Bytes iv = randomBytes(rng, 16);
            Bytes expectCv = iv;
            const Bytes expect = referenceCbcDecrypt(key, in, expectCv);

            Bytes out(len), cv = iv;
            // This call takes cv as input and output and leaves the next chaining value in it,
            // unlike cbcDecrypt below, which is given a constant IV.
            cast256CbcDecrypt(ks, cv.data(), in.data(), out.data(), len);
            ASSERT_EQ(toHex(out), toHex(expect)) << units << " units, " << len << " bytes";
            EXPECT_EQ(cv, expectCv) << units << " units, " << len << " bytes";

            Bytes inPlace = in;
            cbcDecrypt(ks, iv.data(), inPlace.data(), inPlace.data(), len);
            EXPECT_EQ(inPlace, expect) << units << " units, " << len << " bytes, in place";

            // The cut is a multiple of 16 because a tail in the first call would replace the
            // chaining value by E(cv). 101 bytes split into 96 and 5, 2183 into 160 and 2023, and
            // 9 into 0 and 9, where the empty call must leave cv alone.
            const std::size_t cut = std::min<std::size_t>(len / 16, 10) * 16;
            Bytes split = in;
            cv = iv;
            cast256CbcDecrypt(ks, cv.data(), split.data(), split.data(), cut);
            cast256CbcDecrypt(ks, cv.data(), split.data() + cut, split.data() + cut, len - cut);
            EXPECT_EQ(split, expect) << units << " units, " << len << " bytes, split at " << cut;
            EXPECT_EQ(cv, expectCv);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Cast256DecryptPath,
                         ::testing::Values(Cast256Impl::Portable, Cast256Impl::X86, Cast256Impl::Avx512),
                         [](const ::testing::TestParamInfo<Cast256Impl>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // suffixes, and they must differ from each other.
                             return std::string(info.param == Cast256Impl::Portable ? "Portable"
                                                : info.param == Cast256Impl::X86    ? "X86"
                                                                                    : "Avx512");
                         });

TEST(Cast256, DecryptImplementationChoice) {
    const bool x86 = cast256X86Available();
    const bool avx512 = cast256Avx512Available();
    // The setter reports whether the request could be met, so its result must equal the processor
    // check for that path.
    EXPECT_EQ(setCast256DecryptImplementation(Cast256Impl::X86), x86);
    EXPECT_EQ(setCast256DecryptImplementation(Cast256Impl::Avx512), avx512);
    EXPECT_TRUE(setCast256DecryptImplementation(Cast256Impl::Portable));
    EXPECT_EQ(cast256DecryptImplementation(), Cast256Impl::Portable);
    EXPECT_TRUE(setCast256DecryptImplementation(Cast256Impl::Auto));
    // Auto prefers Avx512, then X86, then Portable. Ending on Auto also leaves the shared choice
    // as other tests expect it.
    EXPECT_EQ(cast256DecryptImplementation(), avx512 ? Cast256Impl::Avx512 : x86 ? Cast256Impl::X86 : Cast256Impl::Portable);
}

TEST(Cast256, BurnWipesAndBlocksUse) {
    TDCP_cast256 c;
    c.Init(hexBytes("00112233"), 32, nullptr);
    EXPECT_TRUE(c.Initialized());
    c.Burn();
    EXPECT_FALSE(c.Initialized());
    std::uint8_t b[16] = {};
    try {
        c.EncryptECB(b, b);
        ADD_FAILURE();
    } catch (const EDCP_blockcipher& e) {
        EXPECT_STREQ(e.what(), "Cipher not initialized");
    }
    EXPECT_THROW(c.DecryptECB(b, b), EDCP_blockcipher);

    Cast256KeySchedule ks = Cast256KeySchedule::fromKey(hexBytes("00112233"), 32);
    ks.burn();
    // Burning fills the subkeys with one bits rather than zeros, so a check for a wiped schedule
    // has to look for 0xFFFFFFFF.
    for (auto w : ks.Km) EXPECT_EQ(w, 0xFFFFFFFFu);
    for (auto w : ks.Kr) EXPECT_EQ(w, 0xFFFFFFFFu);
}
