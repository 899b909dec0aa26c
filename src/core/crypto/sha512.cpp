// SHA-384 and SHA-512 (FIPS 180-4) on one engine with 128-byte blocks.

#include "core/crypto/digest_engine.h"

namespace quindrell::crypto {
namespace {

using detail::rotr64;

// Entry t is added in round t, through i_ in SHA512_ROUND, so the order of the table is part of
// the algorithm.
constexpr std::uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

#define SHA512_S0(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define SHA512_S1(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
#define SHA512_s0(x) (rotr64(x, 1) ^ rotr64(x, 8) ^ ((x) >> 7))
#define SHA512_s1(x) (rotr64(x, 19) ^ rotr64(x, 61) ^ ((x) >> 6))
// Chooses bit by bit: where x is 1 the result is z ^ (y ^ z) = y, and where x is 0 it is z.
#define SHA512_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA512_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// Only d and h are written; instead of moving eight variables along, each call passes the names
// rotated by one place. The macro reads i and w from the caller's scope. w is a ring of the last
// 16 schedule words: before the update, slot j holds the word from 16 rounds ago, and slots j+14,
// j+9 and j+1 hold those from 2, 7 and 15 rounds ago. With i = 16 and j = 0, w[0] becomes
// s1(w[14]) + w[9] + s0(w[1]) + w[0].
#define SHA512_ROUND(a, b, c, d, e, f, g, h, j, expand)                                              \
    {                                                                                      \
        const int i_ = i + (j);                                                            \
        if (expand)                                                                        \
            w[(j) & 15] += SHA512_s1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] +             \
                           SHA512_s0(w[((j) + 1) & 15]);                                   \
        const std::uint64_t t1 = h + SHA512_S1(e) + SHA512_CH(e, f, g) + K512[i_] + w[(j) & 15]; \
        d += t1;                                                                           \
        h = t1 + SHA512_S0(a) + SHA512_MAJ(a, b, c);                                       \
    }

// Folds whole 128-byte blocks into the eight state words. p must have blocks * 128 readable bytes;
// with blocks at 0 the state stays as it is.
void sha512Compress(std::uint64_t* state, const std::uint8_t* p, std::size_t blocks) {
    std::uint64_t w[16];
    for (; blocks != 0; --blocks, p += 128) {
        for (int k = 0; k < 16; ++k) w[k] = common::getBE64(p + 8 * k);
        std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        {
            // The first 16 rounds use the message words as loaded, without expansion; a constant
            // base of 0 makes the macro's round index equal to j.
            constexpr int i = 0;
            SHA512_ROUND(a, b, c, d, e, f, g, h, 0, false)
            SHA512_ROUND(h, a, b, c, d, e, f, g, 1, false)
            SHA512_ROUND(g, h, a, b, c, d, e, f, 2, false)
            SHA512_ROUND(f, g, h, a, b, c, d, e, 3, false)
            SHA512_ROUND(e, f, g, h, a, b, c, d, 4, false)
            SHA512_ROUND(d, e, f, g, h, a, b, c, 5, false)
            SHA512_ROUND(c, d, e, f, g, h, a, b, 6, false)
            SHA512_ROUND(b, c, d, e, f, g, h, a, 7, false)
            SHA512_ROUND(a, b, c, d, e, f, g, h, 8, false)
            SHA512_ROUND(h, a, b, c, d, e, f, g, 9, false)
            SHA512_ROUND(g, h, a, b, c, d, e, f, 10, false)
            SHA512_ROUND(f, g, h, a, b, c, d, e, 11, false)
            SHA512_ROUND(e, f, g, h, a, b, c, d, 12, false)
            SHA512_ROUND(d, e, f, g, h, a, b, c, 13, false)
            SHA512_ROUND(c, d, e, f, g, h, a, b, 14, false)
            SHA512_ROUND(b, c, d, e, f, g, h, a, 15, false)
        }
        // The base i takes the values 16, 32, 48 and 64, so the last round index is 64 + 15 = 79.
        // The calls must stay in order of j: from j = 2 on, slot j+14 wraps to a word already
        // renewed in this pass.
        for (int i = 16; i < 80; i += 16) {
            SHA512_ROUND(a, b, c, d, e, f, g, h, 0, true)
            SHA512_ROUND(h, a, b, c, d, e, f, g, 1, true)
            SHA512_ROUND(g, h, a, b, c, d, e, f, 2, true)
            SHA512_ROUND(f, g, h, a, b, c, d, e, 3, true)
            SHA512_ROUND(e, f, g, h, a, b, c, d, 4, true)
            SHA512_ROUND(d, e, f, g, h, a, b, c, 5, true)
            SHA512_ROUND(c, d, e, f, g, h, a, b, 6, true)
            SHA512_ROUND(b, c, d, e, f, g, h, a, 7, true)
            SHA512_ROUND(a, b, c, d, e, f, g, h, 8, true)
            SHA512_ROUND(h, a, b, c, d, e, f, g, 9, true)
            SHA512_ROUND(g, h, a, b, c, d, e, f, 10, true)
            SHA512_ROUND(f, g, h, a, b, c, d, e, 11, true)
            SHA512_ROUND(e, f, g, h, a, b, c, d, 12, true)
            SHA512_ROUND(d, e, f, g, h, a, b, c, 13, true)
            SHA512_ROUND(c, d, e, f, g, h, a, b, 14, true)
            SHA512_ROUND(b, c, d, e, f, g, h, a, 15, true)
        }
        // Sixteen rounds rotate the names twice through all eight places, so a to h line up with
        // state[0] to state[7] again. Adding to the old state, rather than replacing it, chains
        // this block to those before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    // The schedule is derived from the message, so it is wiped before the stack frame is released.
    detail::secureWipe(w, sizeof w);
}

}  // namespace

// Covers a digest that is dropped between Init and Final, when finish has not wiped the state.
TDCP_sha512base::~TDCP_sha512base() { Burn(); }

// Init sets only the hash words after calling this, so it relies on the wipe to put the buffer
// index and both length halves back to zero.
void TDCP_sha512base::Burn() {
    detail::wipeState(s_);
    fInitialized = false;
}

void TDCP_sha512base::Update(const void* buf, std::size_t len) {
    requireInitialized();
    auto p = static_cast<const std::uint8_t*>(buf);
    // 128-bit bit count: add 8 * len, carrying into the high half.
    const std::uint64_t addLo = static_cast<std::uint64_t>(len) << 3;
    // These are the three bits that the shift by 3 pushes out of addLo: a len of 2^61 bytes gives
    // addLo = 0 and addHi = 1.
    const std::uint64_t addHi = static_cast<std::uint64_t>(len) >> 61;
    s_.lenLo += addLo;
    // An unsigned sum smaller than what was added has wrapped. With lenLo at 2^64 - 8, adding 16
    // leaves 8, which is below 16, so 1 is carried.
    s_.lenHi += addHi + (s_.lenLo < addLo ? 1 : 0);
    // Earlier bytes must be hashed first, so a started block is topped up before anything else.
    // With index 100 and len 50, 28 bytes complete the block and the other 22 start the next one.
    if (s_.index != 0) {
        const std::size_t take = std::min<std::size_t>(128 - s_.index, len);
        std::memcpy(s_.buffer.data() + s_.index, p, take);
        s_.index += static_cast<std::uint32_t>(take);
        p += take;
        len -= take;
        if (s_.index < 128) return;
        sha512Compress(s_.hash.data(), s_.buffer.data(), 1);
        s_.index = 0;
    }
    // Whole blocks are compressed straight from the caller's memory, without a copy through the
    // buffer.
    if (const std::size_t blocks = len / 128; blocks != 0) {
        sha512Compress(s_.hash.data(), p, blocks);
        p += blocks * 128;
        len -= blocks * 128;
    }
    // The index is 0 here and fewer than 128 bytes are left, so the tail goes to the start of the
    // buffer, which is never left full between calls.
    if (len != 0) {
        std::memcpy(s_.buffer.data(), p, len);
        s_.index = static_cast<std::uint32_t>(len);
    }
}

// Pads the message, writes the first `words` hash words big-endian and wipes the state. digest
// needs room for 8 * words bytes, and another Init must come before the object is used again.
void TDCP_sha512base::finish(void* digest, std::size_t words) {
    requireInitialized();
    std::uint8_t* b = s_.buffer.data();
    // Update leaves the index at 127 at most, so there is room for the marker byte; at 127 the
    // memset below clears nothing.
    b[s_.index] = 0x80;
    std::memset(b + s_.index + 1, 0, 127 - s_.index);
    // The length needs bytes 112 to 127. With index 111 the marker still fits in front of it; from
    // 112 on, this block goes out without a length and a further one, zero up to byte 112, carries
    // it.
    if (s_.index >= 112) {
        sha512Compress(s_.hash.data(), b, 1);
        std::memset(b, 0, 112);
    }
    // The bit count is stored high half first: after "abc" lenHi is 0 and lenLo is 24.
    common::putBE64(b + 112, s_.lenHi);
    common::putBE64(b + 120, s_.lenLo);
    sha512Compress(s_.hash.data(), b, 1);
    auto out = static_cast<std::uint8_t*>(digest);
    for (std::size_t i = 0; i < words; ++i) common::putBE64(out + 8 * i, s_.hash[i]);
    Burn();
}

// The second message is 112 bytes long, the shortest length that makes finish pad into an extra
// block; "abc" covers the single-block path.
bool TDCP_sha384::SelfTest() const {
    return detail::selfTestOf<TDCP_sha384>(
        "abc",
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
        "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039");
}

// The rounds are shared with SHA-512, but the starting values differ, so the result is not merely
// a shortened SHA-512 digest.
void TDCP_sha384::Init() {
    Burn();
    s_.hash = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
               0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    fInitialized = true;
}

// Six of the eight words make the 48-byte digest.
void TDCP_sha384::Final(void* digest) { finish(digest, 6); }

bool TDCP_sha512::SelfTest() const {
    return detail::selfTestOf<TDCP_sha512>(
        "abc",
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
        "454d4423643ce80e2a9ac94fa54ca49f",
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
        "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
        "c7d329eeb6dd26545e96e55b874be909");
}

void TDCP_sha512::Init() {
    Burn();
    s_.hash = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
               0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    fInitialized = true;
}

void TDCP_sha512::Final(void* digest) { finish(digest, 8); }

}  // namespace quindrell::crypto
