// MD5 (RFC 1321).

#include "core/crypto/digest_engine.h"

namespace quindrell::crypto {
namespace {

using detail::rotl32;

// Picks the bits of y where x is set and the bits of z where it is clear, with a single AND: for x
// = 1 the result is z ^ y ^ z = y, for x = 0 it is z.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z is set, y where it is clear.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two bare statements that read the array x of the enclosing scope, so it cannot be the
// body of an if without braces. t must be a plain literal because UINT32_C may paste a suffix onto
// it.
#define MD5_STEP(f, a, b, c, d, k, t, s)        \
    a += f(b, c, d) + x[k] + UINT32_C(t);     \
    a = rotl32(a, s) + b;

// Folds whole 64-byte blocks into the four chaining words at h. With blocks equal to 0, h stays as
// it is and p is not read.
void md5Compress(std::uint32_t* h, const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t x[16];
    for (; blocks != 0; --blocks, p += 64) {
        // Words are little-endian: the bytes 61 62 63 80 become 0x80636261.
        for (int i = 0; i < 16; ++i) x[i] = common::getLE32(p + 4 * i);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];

        // The values stay put and the register names rotate instead, coming back to a, b, c, d
        // after four steps. The word index runs 0, 1, 2 in the first round, then advances by 5, 3
        // and 7 modulo 16 in the next three, so a round uses each word once.
        MD5_STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7)
        MD5_STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12)
        MD5_STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17)
        MD5_STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22)
        MD5_STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7)
        MD5_STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12)
        MD5_STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7)
        MD5_STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12)
        MD5_STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17)
        MD5_STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22)
        MD5_STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7)
        MD5_STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17)
        MD5_STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22)

        MD5_STEP(MD5_G, a, b, c, d, 1, 0xf61e2562, 5)
        MD5_STEP(MD5_G, d, a, b, c, 6, 0xc040b340, 9)
        MD5_STEP(MD5_G, c, d, a, b, 11, 0x265e5a51, 14)
        MD5_STEP(MD5_G, b, c, d, a, 0, 0xe9b6c7aa, 20)
        MD5_STEP(MD5_G, a, b, c, d, 5, 0xd62f105d, 5)
        MD5_STEP(MD5_G, d, a, b, c, 10, 0x02441453, 9)
        MD5_STEP(MD5_G, c, d, a, b, 15, 0xd8a1e681, 14)
        MD5_STEP(MD5_G, b, c, d, a, 4, 0xe7d3fbc8, 20)
        MD5_STEP(MD5_G, a, b, c, d, 9, 0x21e1cde6, 5)
        MD5_STEP(MD5_G, d, a, b, c, 14, 0xc33707d6, 9)
        MD5_STEP(MD5_G, c, d, a, b, 3, 0xf4d50d87, 14)
        MD5_STEP(MD5_G, b, c, d, a, 8, 0x455a14ed, 20)
        MD5_STEP(MD5_G, a, b, c, d, 13, 0xa9e3e905, 5)
        MD5_STEP(MD5_G, d, a, b, c, 2, 0xfcefa3f8, 9)
        MD5_STEP(MD5_G, c, d, a, b, 7, 0x676f02d9, 14)
        MD5_STEP(MD5_G, b, c, d, a, 12, 0x8d2a4c8a, 20)

        MD5_STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4)
        MD5_STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11)
        MD5_STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23)
        MD5_STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4)
        MD5_STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11)
        MD5_STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16)
        MD5_STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23)
        MD5_STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4)
        MD5_STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11)
        MD5_STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23)
        MD5_STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4)
        MD5_STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11)
        MD5_STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16)
        MD5_STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6)
        MD5_STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10)
        MD5_STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15)
        MD5_STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21)
        MD5_STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6)
        MD5_STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10)
        MD5_STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15)
        MD5_STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21)
        MD5_STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6)
        MD5_STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10)
        MD5_STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21)
        MD5_STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6)
        MD5_STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10)
        MD5_STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15)
        MD5_STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21)

        h[0] += a;
        // 64 steps are sixteen full turns of the names, so a to d line up with h[0] to h[3] again
        // when they are added to the old chaining value.
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    // One wipe after the loop is enough for x, since each block overwrites the words of the one
    // before.
    detail::secureWipe(x, sizeof x);
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

}  // namespace

TDCP_md5::~TDCP_md5() { Burn(); }

bool TDCP_md5::SelfTest() const {
    return detail::selfTestOf<TDCP_md5>("abc", "900150983cd24fb0d6963f7d28e17f72",
                                        "abcdefghijklmnopqrstuvwxyz",
                                        "c3fcd3d76192e4007dfb496cca67e13b");
}

// Starts a new message, dropping an unfinished one. Burn() has to come first: run later, it would
// wipe the chaining values and clear the flag again.
void TDCP_md5::Init() {
    Burn();
    s_.hash = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    fInitialized = true;
}

// Shared by the destructor, Init() and Final(). Afterwards the object counts as uninitialized
// until the next Init().
void TDCP_md5::Burn() {
    detail::wipeState(s_);
    fInitialized = false;
}

void TDCP_md5::Update(const void* buf, std::size_t len) {
    requireInitialized();
    detail::engineUpdate(s_, buf, len, md5Compress);
}

void TDCP_md5::Final(void* digest) {
    requireInitialized();
    // Four output words, so digest needs room for 16 bytes. The false flag differs from the SHA
    // classes, which pass true, in line with MD5's little-endian words.
    detail::engineFinal(s_, false, static_cast<std::uint8_t*>(digest), 4, md5Compress);
    // Burning comes after the digest is written because it clears the hash words the digest is
    // made from.
    Burn();
}

}  // namespace quindrell::crypto
