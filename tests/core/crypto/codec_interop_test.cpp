// Crypto++ as the oracle of the block codec: a protected block written by our codec is deciphered
// with Crypto++'s CAST-256 (key = UTF-16LE of the conditioned pass phrase, IV = the random vector,
// CBC over whole blocks and the final partial block XORed with the encipherment of the last
// chaining value) and inflated with Crypto++'s zlib decompressor.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_keys.h"

#ifdef HAVE_CRYPTOPP
#include <cryptopp/cast.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/zlib.h>
#endif

namespace quindrell::archive {
namespace {

#ifdef HAVE_CRYPTOPP

using Bytes = std::vector<std::uint8_t>;

// Deciphers one unit the way the format enciphers it, using only Crypto++.
Bytes cryptoppDecipher(std::u16string_view keyText, const Vector16& iv, const Bytes& stored) {
    // CAST-256 pads a short key with zero bytes to 256 bits; only the first 16 code units count.
    Bytes key(32, 0);
    for (std::size_t i = 0; i < keyText.size() && i < 16; ++i) {
        key[2 * i] = static_cast<std::uint8_t>(keyText[i]);
        key[2 * i + 1] = static_cast<std::uint8_t>(keyText[i] >> 8);
    }
    const std::size_t whole = stored.size() / 16 * 16;
    Bytes plain(stored.size());
    if (whole > 0) {
        CryptoPP::CBC_Mode<CryptoPP::CAST256>::Decryption cbc(key.data(), key.size(), iv.data());
        cbc.ProcessData(plain.data(), stored.data(), whole);
    }
    if (whole < stored.size()) {
        std::uint8_t cv[16];
        std::copy_n(whole > 0 ? stored.data() + whole - 16 : iv.data(), 16, cv);
        CryptoPP::CAST256::Encryption e(key.data(), key.size());
        e.ProcessBlock(cv);
        for (std::size_t i = whole; i < stored.size(); ++i) plain[i] = stored[i] ^ cv[i - whole];
    }
    return plain;
}

Bytes cryptoppInflate(const Bytes& z) {
    std::string out;
    CryptoPP::StringSource src(z.data(), z.size(), true,
                               new CryptoPP::ZlibDecompressor(new CryptoPP::StringSink(out)));
    return Bytes(out.begin(), out.end());
}

TEST(BlockCodecCryptopp, ProtectedBlockDeciphersAndInflates) {
    const Vector16 randomVector = {0xC0, 0xFF, 0xEE, 0x11, 0x22, 0x33, 0x44, 0x55,
                                   0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD};
    std::mt19937_64 rng(99);
    Bytes noise(65535);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    std::string text;
    while (text.size() < 65535) text += "protected file contents, line " + std::to_string(text.size()) + "\n";
    text.resize(65535);
    const std::vector<Bytes> chunks = {Bytes(text.begin(), text.end()), noise, Bytes{'a'}, Bytes(16, 'b'),
                                       Bytes(37, 'c')};
    // Typed pass phrases: ASCII (conditioned unchanged), one that gains a space, one with a
    // non-ASCII letter, and one longer than 16 code units.
    for (const char* typed : {"correct horse", "abcdef", "pa\xC3\x9F" "wort!", "a very long pass phrase indeed"}) {
        SCOPED_TRACE(typed);
        const JobKeys keys(randomVector, typed, "");
        const std::u16string conditioned = keys.passPhrase1();
        BlockCodec codec(keys);
        for (const Bytes& chunk : chunks) {
            const auto enc = codec.encode(chunk, FileKind::Protected);
            ASSERT_TRUE(enc.ok);
            const Bytes stored(enc.stored.begin(), enc.stored.end());
            const Bytes z = cryptoppDecipher(conditioned, randomVector, stored);
            EXPECT_EQ(cryptoppInflate(z), chunk);
        }
    }
}

#else

TEST(BlockCodecCryptopp, DISABLED_NeedsCryptopp) {}

#endif

}  // namespace
}  // namespace quindrell::archive
