// Chaining modes, IV handling, stream and string operations of the cipher framework, checked with
// CAST-256 against Crypto++ and, for the 64-bit base, against compositions of a toy block cipher.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/crypto/cast256.h"
#include "core/crypto/cipher.h"
#include "cipher_test_util.h"

#ifdef HAVE_CRYPTOPP
#include <cryptopp/base64.h>
#include <cryptopp/cast.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>
#endif

using namespace quindrell::crypto;
using namespace cipher_test;

namespace {

// The groups hold 8, 8 and 4 bytes, 20 in all, which must agree with the 160 passed to Init
// throughout. The spaces are only for reading.
const Bytes kKey = hexBytes("0123456789abcdef fedcba9876543210 00112233");  // 160 bits
const Bytes kIv = hexBytes("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

// GoogleTest builds a new fixture for each test, so the generator restarts from the same seed and
// a test's data does not depend on which tests ran before it.
struct CipherModes : ::testing::Test {
    std::mt19937 rng{1234};
    TDCP_cast256 cipher;
    void SetUp() override { cipher.Init(kKey, 160, kIv.data()); }

    // Uses whatever mode and chaining value the cipher holds and leaves the chaining value
    // advanced. Callers therefore Reset or Init between an enciphering run and the matching
    // deciphering run.
    Bytes run(TDCP_blockcipher& c, bool enc, const Bytes& in) {
        Bytes out(in.size());
        if (enc)
            c.Encrypt(in.data(), out.data(), in.size());
        else
            c.Decrypt(in.data(), out.data(), in.size());
        return out;
    }
};

// CAST-256 driven through the generic block-mode code (CBC included), by supplying only the key
// schedule and the one-block transform.
class GenericCast256 final : public TDCP_blockcipher128 {
public:
    // Inside a destructor the virtual call resolves to this class's own Burn, and ks_ is still
    // alive at that point. The base destructor could no longer reach ks_.
    ~GenericCast256() override { if (fInitialized) Burn(); }
    std::int32_t GetMaxKeySize() const override { return 256; }
    void InitKey(std::span<const std::uint8_t> key, std::uint32_t bits) override {
        ks_ = Cast256KeySchedule::fromKey(key, bits);
    }
    // Wipes the key schedule held here as well as the base state. Calling only the base version
    // would leave the subkeys in memory.
    void Burn() override { ks_.burn(); TDCP_blockcipher128::Burn(); }
    void EncryptECB(const std::uint8_t* in, std::uint8_t* out) override {
        // The check comes first, so a burnt object throws instead of transforming data with the
        // wiped schedule.
        checkInitialized();
        cast256EncryptBlock(ks_, in, out);
    }
    void DecryptECB(const std::uint8_t* in, std::uint8_t* out) override {
        checkInitialized();
        cast256DecryptBlock(ks_, in, out);
    }

private:
    Cast256KeySchedule ks_;
};

#ifdef HAVE_CRYPTOPP
using CryptoPP::CAST256;

// Only the Encryption side of Crypto++ is needed, because the tests check deciphering by turning
// this expected ciphertext back into the plaintext. A feedback of 0 selects the mode's default
// width, and 1 means one byte, as in 8-bit CFB.
template <class Mode>
Bytes cryptopp(const Bytes& in, const Bytes& iv, int feedback = 0) {
    Bytes out(in.size());
    // Returns before any Crypto++ object is made, so a null data pointer of an empty vector is
    // never passed on.
    if (in.empty()) return out;
    if (feedback != 0) {
        typename Mode::Encryption m(kKey.data(), kKey.size(), iv.data(), feedback);
        m.ProcessData(out.data(), in.data(), in.size());
    } else {
        typename Mode::Encryption m(kKey.data(), kKey.size(), iv.data());
        m.ProcessData(out.data(), in.data(), in.size());
    }
    return out;
}

// CBC of this system: Crypto++ CBC over the whole blocks, then the tail enciphered as 128-bit CFB
// from the last ciphertext block (or the IV).
Bytes referenceCbcEncrypt(const Bytes& plain, const Bytes& iv) {
    const std::size_t whole = plain.size() / 16 * 16;
    Bytes out(plain.size());
    Bytes cv = iv;
    if (whole != 0) {
        CryptoPP::CBC_Mode<CAST256>::Encryption m(kKey.data(), kKey.size(), iv.data());
        m.ProcessData(out.data(), plain.data(), whole);
        // The tail continues from the last ciphertext block. For 37 bytes that is out[16] to
        // out[31]; for inputs below 16 bytes this branch is skipped and cv stays the IV.
        cv.assign(out.begin() + whole - 16, out.begin() + whole);
    }
    const Bytes tail(plain.begin() + whole, plain.end());
    // The tail is shorter than a block, so CFB never feeds anything back here and the result is
    // simply the tail XORed with the first bytes of E(cv).
    const Bytes t = cryptopp<CryptoPP::CFB_Mode<CAST256>>(tail, cv);
    std::copy(t.begin(), t.end(), out.begin() + whole);
    return out;
}
#endif

// A toy 64-bit block cipher (a few Feistel rounds) to exercise the 64-bit base.
class Toy64 final : public TDCP_blockcipher64 {
public:
    std::int32_t GetMaxKeySize() const override { return 64; }
    void InitKey(std::span<const std::uint8_t> key, std::uint32_t bits) override {
        k_ = 0x9E3779B9u;
        // Takes bits / 8 bytes, each changing the running value, so the order of the key bytes
        // matters too.
        for (std::size_t i = 0; i < bits / 8; ++i) k_ = k_ * 31 + key[i];
    }
    void EncryptECB(const std::uint8_t* in, std::uint8_t* out) override {
        checkInitialized();
        std::uint32_t l, r;
        // Both halves are copied to locals before anything is written, so in and out may be the
        // same buffer and need no alignment.
        std::memcpy(&l, in, 4);
        std::memcpy(&r, in + 4, 4);
        for (int i = 0; i < 4; ++i) {
            // Only l is changed, by a function of r, and r passes through unchanged. That is what
            // lets deciphering recompute the same f value, so f itself need not be invertible.
            l ^= f(r, i);
            std::swap(l, r);
        }
        std::memcpy(out, &l, 4);
        std::memcpy(out + 4, &r, 4);
    }
    void DecryptECB(const std::uint8_t* in, std::uint8_t* out) override {
        checkInitialized();
        std::uint32_t l, r;
        std::memcpy(&l, in, 4);
        std::memcpy(&r, in + 4, 4);
        // Undoes the rounds from last to first. Each round swaps before the XOR, the reverse of
        // enciphering, because the round index goes into f and both orders have to mirror exactly.
        for (int i = 3; i >= 0; --i) {
            std::swap(l, r);
            l ^= f(r, i);
        }
        std::memcpy(out, &l, 4);
        std::memcpy(out + 4, &r, 4);
    }

private:
    std::uint32_t f(std::uint32_t x, int i) const { return (x * 0x85EBCA6Bu + k_ + i) ^ (x >> 13); }
    std::uint32_t k_ = 0;
};

// Source that hands out at most `step` bytes per read.
class TrickleSource final : public CipherSource {
public:
    TrickleSource(const Bytes& b, std::size_t step) : b_(b), step_(step) {}
    std::size_t Read(std::uint8_t* buf, std::size_t count) override {
        // The smallest of the request, the step and the rest is taken. At the end of the data the
        // rest is 0, so Read returns 0, and pos_ never passes the size.
        const std::size_t n = std::min({count, step_, b_.size() - pos_});
        std::memcpy(buf, b_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    // Held by reference, so the buffer must outlive the source.
    const Bytes& b_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

}  // namespace

#ifdef HAVE_CRYPTOPP
TEST_F(CipherModes, CbcTailRuleMatchesCbcPlusCfbComposition) {
    std::vector<std::size_t> lengths;
    // 0 to 40 covers tails of every size after zero and one whole block, and up to 8 bytes after
    // two. The larger sizes lie around 8 KiB and 64 KiB.
    for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (std::size_t n : {8191u, 8192u, 8193u, 65535u, 65566u}) lengths.push_back(n);

    GenericCast256 generic;
    for (std::size_t len : lengths) {
        const Bytes plain = randomBytes(rng, len);
        const Bytes expect = referenceCbcEncrypt(plain, kIv);

        cipher.Init(kKey, 160, kIv.data());
        ASSERT_EQ(run(cipher, true, plain), expect) << len;
        cipher.Reset();
        ASSERT_EQ(run(cipher, false, expect), plain) << len;

        // The same lengths go through the generic CBC code, so both implementations are held to
        // one reference and cannot drift apart unnoticed.
        generic.Init(kKey, 160, kIv.data());
        ASSERT_EQ(run(generic, true, plain), expect) << "generic " << len;
        generic.Reset();
        ASSERT_EQ(run(generic, false, expect), plain) << "generic " << len;

        // In place, through the direct entry points.
        Bytes inPlace = plain;
        cbcEncrypt(Cast256KeySchedule::fromKey(kKey, 160), kIv.data(), inPlace.data(), inPlace.data(), len);
        ASSERT_EQ(inPlace, expect) << len;
    }
}

TEST_F(CipherModes, OtherModesMatchCryptopp) {
    GenericCast256 generic;
    for (std::size_t len : {0u, 1u, 5u, 15u, 16u, 17u, 37u, 64u, 1000u}) {
        const Bytes plain = randomBytes(rng, len);
        struct Case {
            TDCP_ciphermode mode;
            Bytes expect;
        } cases[] = {
            {cmCFB8bit, cryptopp<CryptoPP::CFB_Mode<CAST256>>(plain, kIv, 1)},
            {cmCFBblock, cryptopp<CryptoPP::CFB_Mode<CAST256>>(plain, kIv)},
            {cmOFB, cryptopp<CryptoPP::OFB_Mode<CAST256>>(plain, kIv)},
            {cmCTR, cryptopp<CryptoPP::CTR_Mode<CAST256>>(plain, kIv)},
        };
        for (const Case& c : cases) {
            // Calls go through the base class pointer, so the dedicated cipher and the generic one
            // are driven in exactly the same way.
            for (TDCP_blockcipher* x : {static_cast<TDCP_blockcipher*>(&cipher),
                                        static_cast<TDCP_blockcipher*>(&generic)}) {
                x->Init(kKey, 160, kIv.data());
                x->SetCipherMode(c.mode);
                ASSERT_EQ(toHex(run(*x, true, plain)), toHex(c.expect)) << int(c.mode) << " len " << len;
                // Deciphering has to start from the IV again, since the first run left the
                // chaining value advanced.
                x->Reset();
                ASSERT_EQ(toHex(run(*x, false, c.expect)), toHex(plain)) << int(c.mode) << " len " << len;
            }
        }
    }
}

TEST_F(CipherModes, CtrCounterWrapsFromAllOnes) {
    const Bytes ones(16, 0xFF);
    // 40 bytes need three counter blocks, the last one half used, which takes the counter across
    // the wrap and one step further.
    const Bytes plain = randomBytes(rng, 40);
    cipher.SetCipherMode(cmCTR);
    cipher.SetIV(ones.data());
    const Bytes out = run(cipher, true, plain);

    // Crypto++ counts the same way: FF..FF, then 00..00, then 00..01.
    EXPECT_EQ(toHex(out), toHex(cryptopp<CryptoPP::CTR_Mode<CAST256>>(plain, ones)));
    cipher.SetIV(ones.data());
    // The output goes to a temporary and is dropped. Only the counter left behind matters, and one
    // block moves it from all ones to zero.
    cipher.Encrypt(plain.data(), Bytes(16).data(), 16);
    std::uint8_t cv[16];
    cipher.GetIV(cv);
    EXPECT_EQ(toHex(cv, 16), std::string(32, '0'));
    // Carry across several bytes.
    const Bytes low = hexBytes("000000000000000000000000 00ffffff");
    // The counter is big-endian: adding 1 to 00ffffff clears three bytes and carries into the
    // fourth, giving 01000000.
    cipher.SetIV(low.data());
    cipher.Encrypt(plain.data(), Bytes(16).data(), 16);
    cipher.GetIV(cv);
    EXPECT_EQ(toHex(cv, 16), "00000000000000000000000001000000");
}

TEST_F(CipherModes, StringOperationsUseCfb8AndBase64) {
    const std::string text = "Texto de prueba \xC3\xB1 with 33 bytes";
    cipher.SetCipherMode(cmCTR);  // ignored by the string operations
    const std::string enc = cipher.EncryptString(text);

    const Bytes cfb = cryptopp<CryptoPP::CFB_Mode<CAST256>>(Bytes(text.begin(), text.end()), kIv, 1);
    std::string b64;
    // The true argument pumps all input at once, so b64 is complete after this statement. The
    // false argument turns off line breaks, and the outer object owns and frees the attached
    // filters.
    CryptoPP::StringSource(cfb.data(), cfb.size(), true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(b64), false));
    EXPECT_EQ(enc, b64);

    // CV is not reset between calls.
    EXPECT_NE(cipher.EncryptString(text), enc);
    // The two EncryptString calls advanced the chaining value, so it must go back to the IV before
    // the first result can be deciphered.
    cipher.Reset();
    EXPECT_EQ(cipher.DecryptString(enc), text);
}

TEST(CipherInitStr, KeyIsTheDigestOfTheText) {
    struct Case {
        HashKind kind;
        Bytes digest;
        std::uint32_t bits;
    };
    const std::string text = "clave de prueba";
    Bytes sha256(32), sha384(48);
    CryptoPP::SHA256().CalculateDigest(sha256.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()),
                                       text.size());
    CryptoPP::SHA384().CalculateDigest(sha384.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()),
                                       text.size());
    // A SHA-384 digest has 384 bits, but the cipher takes at most 256, so both cases use 256 and
    // only the first 32 of the 48 digest bytes form the key.
    for (const Case& c : {Case{HashKind::SHA256, sha256, 256}, Case{HashKind::SHA384, sha384, 256}}) {
        TDCP_cast256 a, b;
        a.InitStr(text, c.kind);
        b.Init(c.digest, c.bits, nullptr);
        std::uint8_t ivA[16], ivB[16];
        a.GetIV(ivA);
        b.GetIV(ivB);
        // Neither object was given an IV, so each derives one from its key. Equal IVs and equal
        // ECB output together show that the keys agree.
        EXPECT_EQ(toHex(ivA, 16), toHex(ivB, 16));
        const Bytes block(16, 0x42);
        Bytes x(16), y(16);
        a.EncryptECB(block.data(), x.data());
        b.EncryptECB(block.data(), y.data());
        EXPECT_EQ(x, y);
    }
}
#endif

TEST(CipherInitStr, AnyFailureBecomesTheDigestMessage) {
    // The base cipher accepts no key size at all, so the Init inside InitStr fails.
    TDCP_cipher base;
    // The text names memory although the cause here is a refused key size, so callers cannot tell
    // the reason for a failure from the message.
    try {
        base.InitStr("text", HashKind::MD5);
        ADD_FAILURE();
    } catch (const EDCP_cipher& e) {
        EXPECT_STREQ(e.what(), "Unable to allocate sufficient memory for hash digest");
    }
}

TEST_F(CipherModes, DefaultIvAndChainingValue) {
    TDCP_cast256 c;
    c.Init(kKey, 160, nullptr);
    Bytes zero(16, 0), e0(16);
    // With no IV given, the cipher uses the enciphered zero block. EncryptECB leaves the chaining
    // value alone, so it can be used here to compute the expected IV.
    c.EncryptECB(zero.data(), e0.data());
    std::uint8_t iv[16];
    c.GetIV(iv);
    EXPECT_EQ(toHex(iv, 16), toHex(e0));

    // After one CBC block GetIV returns the ciphertext block; Reset returns to the IV.
    const Bytes p = randomBytes(rng, 16);
    Bytes ct(16);
    c.EncryptCBC(p.data(), ct.data(), 16);
    c.GetIV(iv);
    EXPECT_EQ(toHex(iv, 16), toHex(ct));
    c.Reset();
    c.GetIV(iv);
    EXPECT_EQ(toHex(iv, 16), toHex(e0));

    // After a tail, CV = E(previous CV): 5 bytes from the IV give in xor E(IV).
    Bytes five = randomBytes(rng, 5), out(5), eiv(16);
    // The chaining value is e0 again after the Reset, so the 5-byte call must use E(e0) as its
    // keystream.
    c.EncryptECB(e0.data(), eiv.data());
    c.EncryptCBC(five.data(), out.data(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], five[i] ^ eiv[i]);
    c.GetIV(iv);
    // All 16 bytes of E(IV) become the chaining value, not just the five that were used.
    EXPECT_EQ(toHex(iv, 16), toHex(eiv));

    // SetIV replaces the IV and resets.
    c.SetIV(kIv.data());
    c.GetIV(iv);
    EXPECT_EQ(toHex(iv, 16), toHex(kIv));
}

TEST_F(CipherModes, ChainingCarriesAcrossCalls) {
    // 101 bytes are six blocks and a 5-byte tail.
    const Bytes plain = randomBytes(rng, 37 + 64);
    const Bytes whole = run(cipher, true, plain);

    // Calls whose sizes are multiples of the block size give the bytes of one call.
    cipher.Reset();
    Bytes parts(plain.size());
    // The calls take 48, 32 and 21 bytes. The first two end on block boundaries, so the tail rule
    // applies only once, at the very end, as in the single call.
    cipher.Encrypt(plain.data(), parts.data(), 48);
    cipher.Encrypt(plain.data() + 48, parts.data() + 48, 32);
    cipher.Encrypt(plain.data() + 80, parts.data() + 80, plain.size() - 80);
    EXPECT_EQ(parts, whole);

    // A tail inside an earlier call changes what follows.
    cipher.Reset();
    // 37 bytes are two blocks and a 5-byte tail. The tail leaves E(C2) as the chaining value, and
    // the next call starts a new block at byte 37, so the result can match only up to byte 32.
    cipher.Encrypt(plain.data(), parts.data(), 37);
    cipher.Encrypt(plain.data() + 37, parts.data() + 37, plain.size() - 37);
    EXPECT_TRUE(std::equal(parts.begin(), parts.begin() + 32, whole.begin()));
    EXPECT_NE(parts, whole);
}

TEST_F(CipherModes, NotInitialisedAndUnknownMode) {
    cipher.Burn();
    std::uint8_t buf[32] = {};
    auto expectNotInit = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const EDCP_blockcipher& e) {
            EXPECT_STREQ(e.what(), "Cipher not initialized");
        }
    };
    // The length is 0 on purpose: the check for initialisation must come before the length is
    // looked at, in each mode. SetCipherMode itself is allowed on a burnt cipher.
    for (auto mode : {cmCBC, cmCFB8bit, cmCFBblock, cmOFB, cmCTR}) {
        cipher.SetCipherMode(mode);
        expectNotInit([&] { cipher.Encrypt(buf, buf, 0); });
        expectNotInit([&] { cipher.Decrypt(buf, buf, 0); });
    }
    expectNotInit([&] { cipher.Reset(); });
    expectNotInit([&] { cipher.SetIV(buf); });
    expectNotInit([&] { cipher.GetIV(buf); });
    expectNotInit([&] { cipher.EncryptString("x"); });

    // A mode value outside 0..4 leaves the output untouched.
    cipher.Init(kKey, 160, kIv.data());
    cipher.SetCipherMode(static_cast<TDCP_ciphermode>(7));
    Bytes in(20, 0x11), out(20, 0x77);
    // The fill value differs from the input, so the final comparison would also catch a plain copy
    // of the data.
    cipher.Encrypt(in.data(), out.data(), in.size());
    cipher.Decrypt(in.data(), out.data(), in.size());
    EXPECT_EQ(out, Bytes(20, 0x77));
}

TEST_F(CipherModes, StreamOperations) {
    // 20005 bytes make two chunks of 8192 and one of 3621, whose last 5 bytes are a tail. Because
    // 8192 is a multiple of the block size, the stream result equals one call over the whole
    // buffer.
    const Bytes plain = randomBytes(rng, 20005);
    const Bytes expect = run(cipher, true, plain);

    cipher.Reset();
    MemoryCipherSource src(plain);
    Bytes out;
    VectorCipherSink sink(out);
    EXPECT_EQ(cipher.EncryptStream(src, sink, 20005), 20005u);
    EXPECT_EQ(out, expect);

    cipher.Reset();
    MemoryCipherSource back(out);
    Bytes dec;
    VectorCipherSink decSink(dec);
    EXPECT_EQ(cipher.DecryptStream(back, decSink, 20005), 20005u);
    EXPECT_EQ(dec, plain);

    // A short source: only what was read is enciphered and counted.
    cipher.Reset();
    // 20005 bytes are requested but the source holds 10005, so the second read comes back with
    // 1813 bytes.
    const Bytes shortPlain(plain.begin(), plain.begin() + 10005);
    MemoryCipherSource shortSrc(shortPlain);
    Bytes shortOut;
    VectorCipherSink shortSink(shortOut);
    EXPECT_EQ(cipher.EncryptStream(shortSrc, shortSink, 20005), 10005u);
    cipher.Reset();
    EXPECT_EQ(shortOut, run(cipher, true, shortPlain));

    // Reads that come back short inside a chunk: each chunk is enciphered with its own count.
    cipher.Reset();
    // Three chunks are asked for and each read returns at most 1000 bytes. A short read is not
    // topped up, so the total is 3000.
    TrickleSource trickle(plain, 1000);
    Bytes trickleOut;
    VectorCipherSink trickleSink(trickleOut);
    EXPECT_EQ(cipher.EncryptStream(trickle, trickleSink, 20005), 3000u);
    cipher.Reset();
    Bytes manual(3000);
    // 1000 bytes are 62 blocks and an 8-byte tail, so each call changes the chaining value through
    // the tail rule. One call over 3000 bytes would give other ciphertext, hence the three
    // separate calls.
    for (int i = 0; i < 3; ++i) cipher.Encrypt(plain.data() + 1000 * i, manual.data() + 1000 * i, 1000);
    EXPECT_EQ(trickleOut, manual);

    // After Burn: size 0 does nothing; otherwise the first chunk is read, then the error.
    cipher.Burn();
    MemoryCipherSource burnt(plain);
    Bytes none;
    VectorCipherSink noneSink(none);
    EXPECT_EQ(cipher.EncryptStream(burnt, noneSink, 0), 0u);
    EXPECT_THROW(cipher.EncryptStream(burnt, noneSink, 20005), EDCP_blockcipher);
    EXPECT_EQ(burnt.Position(), 8192u);
    EXPECT_TRUE(none.empty());
}

TEST(Cipher64, GenericModesOnAnEightByteBlock) {
    std::mt19937 rng(64);
    const Bytes key = hexBytes("0011223344556677");
    const Bytes iv = hexBytes("f0e0d0c0b0a09080");
    Toy64 c;
    EXPECT_EQ(c.GetBlockSize(), 64);
    // 68 bits exceed the 64-bit maximum of this cipher.
    EXPECT_THROW(c.Init(key, 68, nullptr), EDCP_cipher);

    // CBC: whole blocks chained, tail XORed with E(last ciphertext block); round trip.
    const Bytes plain = randomBytes(rng, 8 * 3 + 5);
    c.Init(key, 64, iv.data());
    Bytes out(plain.size());
    c.EncryptCBC(plain.data(), out.data(), plain.size());
    Bytes cv = iv, expect(plain.size());
    for (std::size_t b = 0; b < 3; ++b) {
        Bytes x(8);
        for (int i = 0; i < 8; ++i) x[i] = plain[8 * b + i] ^ cv[i];
        // cv serves as output and as the chaining value for the next round, so after the loop it
        // holds the third ciphertext block.
        c.EncryptECB(x.data(), cv.data());
        std::copy(cv.begin(), cv.end(), expect.begin() + 8 * b);
    }
    // Turns the last ciphertext block into the keystream for the 5 tail bytes, which start at
    // offset 24.
    c.EncryptECB(cv.data(), cv.data());
    for (int i = 0; i < 5; ++i) expect[24 + i] = plain[24 + i] ^ cv[i];
    EXPECT_EQ(out, expect);
    c.Reset();
    Bytes back(out.size());
    c.DecryptCBC(out.data(), back.data(), out.size());
    EXPECT_EQ(back, plain);

    // CTR wraps within 8 bytes; other modes round-trip.
    const Bytes ones(8, 0xFF);
    c.SetIV(ones.data());
    c.EncryptCTR(plain.data(), out.data(), 8);
    std::uint8_t now[8];
    c.GetIV(now);
    EXPECT_EQ(toHex(now, 8), "0000000000000000");
    // The IV is still all ones from the SetIV above, so the counter mode round trip over 29 bytes
    // also crosses the wrap.
    for (auto mode : {cmCFB8bit, cmCFBblock, cmOFB, cmCTR}) {
        c.SetCipherMode(mode);
        c.Reset();
        c.Encrypt(plain.data(), out.data(), plain.size());
        c.Reset();
        c.Decrypt(out.data(), back.data(), out.size());
        EXPECT_EQ(back, plain) << int(mode);
    }
}
