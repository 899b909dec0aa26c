// SHA-1 (FIPS 180-4), portable and with the x86 SHA extensions.

#include "core/crypto/digest_engine.h"
#include "core/crypto/sha_dispatch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Switches on the SHA-instruction code below; on other processors the portable function stands in
// for it.
#define QUINDRELL_SHA_X86 1
#endif

namespace quindrell::crypto {
namespace {

using detail::rotl32;

// Computes schedule word i in a ring of 16. Modulo 16 the offsets 13, 8, 2 and 0 mean i-3, i-8,
// i-14 and i-16; for i = 16 they are slots 13, 8, 2 and 0. The result replaces word i-16, which no
// later round needs.
#define SHA1_BLK(i) (w[(i) & 15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Rounds 0 to 15 take the loaded words directly. The round result goes into z and w_ is rotated in
// place, so the caller rotates the argument names instead of moving values. The trailing
// underscore keeps the parameter apart from the array w.
#define SHA1_R0(v, w_, x, y, z, i) z += ((w_ & (x ^ y)) ^ y) + w[i] + 0x5A827999u + rotl32(v, 5); w_ = rotl32(w_, 30);
// Same function and constant as SHA1_R0, but from round 16 on the word has to be computed first.
// The ring makes this depend on the rounds running in order.
#define SHA1_R1(v, w_, x, y, z, i) z += ((w_ & (x ^ y)) ^ y) + SHA1_BLK(i) + 0x5A827999u + rotl32(v, 5); w_ = rotl32(w_, 30);
#define SHA1_R2(v, w_, x, y, z, i) z += (w_ ^ x ^ y) + SHA1_BLK(i) + 0x6ED9EBA1u + rotl32(v, 5); w_ = rotl32(w_, 30);
// Majority: a result bit is set when at least two of the three input bits are.
#define SHA1_R3(v, w_, x, y, z, i) z += (((w_ | x) & y) | (w_ & x)) + SHA1_BLK(i) + 0x8F1BBCDCu + rotl32(v, 5); w_ = rotl32(w_, 30);
#define SHA1_R4(v, w_, x, y, z, i) z += (w_ ^ x ^ y) + SHA1_BLK(i) + 0xCA62C1D6u + rotl32(v, 5); w_ = rotl32(w_, 30);

// Folds whole 64-byte blocks into the five chaining words at h, using ordinary integer arithmetic.
// It uses the same layout of h as the SHA-instruction version, so the two can stand in for each
// other.
void sha1CompressPortable(std::uint32_t* h, const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t w[16];
    for (; blocks != 0; --blocks, p += 64) {
        // SHA-1 words are big-endian: the bytes 61 62 63 80 become 0x61626380.
        for (int i = 0; i < 16; ++i) w[i] = common::getBE32(p + 4 * i);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // The names move one place per round and return after five. 80 is a multiple of five, so a
        // to e match h[0] to h[4] again at the end.
        SHA1_R0(a, b, c, d, e, 0) SHA1_R0(e, a, b, c, d, 1) SHA1_R0(d, e, a, b, c, 2) SHA1_R0(c, d, e, a, b, 3)
        SHA1_R0(b, c, d, e, a, 4) SHA1_R0(a, b, c, d, e, 5) SHA1_R0(e, a, b, c, d, 6) SHA1_R0(d, e, a, b, c, 7)
        SHA1_R0(c, d, e, a, b, 8) SHA1_R0(b, c, d, e, a, 9) SHA1_R0(a, b, c, d, e, 10) SHA1_R0(e, a, b, c, d, 11)
        SHA1_R0(d, e, a, b, c, 12) SHA1_R0(c, d, e, a, b, 13) SHA1_R0(b, c, d, e, a, 14) SHA1_R0(a, b, c, d, e, 15)
        SHA1_R1(e, a, b, c, d, 16) SHA1_R1(d, e, a, b, c, 17) SHA1_R1(c, d, e, a, b, 18) SHA1_R1(b, c, d, e, a, 19)
        SHA1_R2(a, b, c, d, e, 20) SHA1_R2(e, a, b, c, d, 21) SHA1_R2(d, e, a, b, c, 22) SHA1_R2(c, d, e, a, b, 23)
        SHA1_R2(b, c, d, e, a, 24) SHA1_R2(a, b, c, d, e, 25) SHA1_R2(e, a, b, c, d, 26) SHA1_R2(d, e, a, b, c, 27)
        SHA1_R2(c, d, e, a, b, 28) SHA1_R2(b, c, d, e, a, 29) SHA1_R2(a, b, c, d, e, 30) SHA1_R2(e, a, b, c, d, 31)
        SHA1_R2(d, e, a, b, c, 32) SHA1_R2(c, d, e, a, b, 33) SHA1_R2(b, c, d, e, a, 34) SHA1_R2(a, b, c, d, e, 35)
        SHA1_R2(e, a, b, c, d, 36) SHA1_R2(d, e, a, b, c, 37) SHA1_R2(c, d, e, a, b, 38) SHA1_R2(b, c, d, e, a, 39)
        SHA1_R3(a, b, c, d, e, 40) SHA1_R3(e, a, b, c, d, 41) SHA1_R3(d, e, a, b, c, 42) SHA1_R3(c, d, e, a, b, 43)
        SHA1_R3(b, c, d, e, a, 44) SHA1_R3(a, b, c, d, e, 45) SHA1_R3(e, a, b, c, d, 46) SHA1_R3(d, e, a, b, c, 47)
        SHA1_R3(c, d, e, a, b, 48) SHA1_R3(b, c, d, e, a, 49) SHA1_R3(a, b, c, d, e, 50) SHA1_R3(e, a, b, c, d, 51)
        SHA1_R3(d, e, a, b, c, 52) SHA1_R3(c, d, e, a, b, 53) SHA1_R3(b, c, d, e, a, 54) SHA1_R3(a, b, c, d, e, 55)
        SHA1_R3(e, a, b, c, d, 56) SHA1_R3(d, e, a, b, c, 57) SHA1_R3(c, d, e, a, b, 58) SHA1_R3(b, c, d, e, a, 59)
        SHA1_R4(a, b, c, d, e, 60) SHA1_R4(e, a, b, c, d, 61) SHA1_R4(d, e, a, b, c, 62) SHA1_R4(c, d, e, a, b, 63)
        SHA1_R4(b, c, d, e, a, 64) SHA1_R4(a, b, c, d, e, 65) SHA1_R4(e, a, b, c, d, 66) SHA1_R4(d, e, a, b, c, 67)
        SHA1_R4(c, d, e, a, b, 68) SHA1_R4(b, c, d, e, a, 69) SHA1_R4(a, b, c, d, e, 70) SHA1_R4(e, a, b, c, d, 71)
        SHA1_R4(d, e, a, b, c, 72) SHA1_R4(c, d, e, a, b, 73) SHA1_R4(b, c, d, e, a, 74) SHA1_R4(a, b, c, d, e, 75)
        SHA1_R4(e, a, b, c, d, 76) SHA1_R4(d, e, a, b, c, 77) SHA1_R4(c, d, e, a, b, 78) SHA1_R4(b, c, d, e, a, 79)
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // The ring still holds words derived from the last block.
    detail::secureWipe(w, sizeof w);
}

#undef SHA1_BLK
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4

#ifdef QUINDRELL_SHA_X86
// Four rounds per sha1rnds4; message words are expanded with sha1msg1 / xor / sha1msg2 four at a
// time. M(i) is the group of message words i*4 .. i*4+3 held in one of four rotating registers.
#define SHA1NI_STEP(i, Ecur, Enext, Mi, Mnext, Mprev, Mnext2, doMsg2, doMsg1, doXor) \
    Ecur = _mm_sha1nexte_epu32(Ecur, Mi);                                             \
    Enext = abcd;                                                                    \
    if (doMsg2) Mnext = _mm_sha1msg2_epu32(Mnext, Mi);                               \
    abcd = _mm_sha1rnds4_epu32(abcd, Ecur, (i) / 5);                                 \
    if (doMsg1) Mprev = _mm_sha1msg1_epu32(Mprev, Mi);                               \
    if (doXor) Mnext2 = _mm_xor_si128(Mnext2, Mi);

// The target attribute lets the compiler emit these instructions in this function alone, without
// raising the requirements of the whole build. It must therefore run only on a processor that has
// them.
__attribute__((target("sha,sse4.1,ssse3"))) void sha1CompressShaNi(std::uint32_t* h,
                                                                   const std::uint8_t* p,
                                                                   std::size_t blocks) {
    // Reverses all 16 bytes. That turns the words from big-endian and also puts the first word in
    // the top lane, where the SHA-1 instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, so h[0] lands in the top one.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    // The fifth word travels alone in the top lane; the other lanes are zero so that they add
    // nothing to the message words.
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    __m128i e1;
    __m128i m0, m1, m2, m3;
    for (; blocks != 0; --blocks, p += 64) {
        // Kept for the addition at the end of the block, as the rounds overwrite both registers.
        const __m128i abcdSave = abcd;
        const __m128i e0Save = e0;
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);

        // Rounds 0-3
        e0 = _mm_add_epi32(e0, m0);
        // Saved before the rounds change abcd: the E of the next group is the present A rotated by
        // 30, which sha1nexte derives from this copy.
        e1 = abcd;
        // The first group stands apart because e0 holds a real E here and is simply added, while
        // later groups must derive it. The last argument picks function and constant; the step
        // macro passes i / 5, so groups 0 to 4 use 0 and groups 15 to 19 use 3.
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        SHA1NI_STEP(1, e1, e0, m1, m2, m0, m3, false, true, false)
        SHA1NI_STEP(2, e0, e1, m2, m3, m1, m0, false, true, true)
        SHA1NI_STEP(3, e1, e0, m3, m0, m2, m1, true, true, true)
        SHA1NI_STEP(4, e0, e1, m0, m1, m3, m2, true, true, true)
        SHA1NI_STEP(5, e1, e0, m1, m2, m0, m3, true, true, true)
        SHA1NI_STEP(6, e0, e1, m2, m3, m1, m0, true, true, true)
        SHA1NI_STEP(7, e1, e0, m3, m0, m2, m1, true, true, true)
        SHA1NI_STEP(8, e0, e1, m0, m1, m3, m2, true, true, true)
        SHA1NI_STEP(9, e1, e0, m1, m2, m0, m3, true, true, true)
        SHA1NI_STEP(10, e0, e1, m2, m3, m1, m0, true, true, true)
        SHA1NI_STEP(11, e1, e0, m3, m0, m2, m1, true, true, true)
        SHA1NI_STEP(12, e0, e1, m0, m1, m3, m2, true, true, true)
        SHA1NI_STEP(13, e1, e0, m1, m2, m0, m3, true, true, true)
        SHA1NI_STEP(14, e0, e1, m2, m3, m1, m0, true, true, true)
        SHA1NI_STEP(15, e1, e0, m3, m0, m2, m1, true, true, true)
        SHA1NI_STEP(16, e0, e1, m0, m1, m3, m2, true, true, true)
        SHA1NI_STEP(17, e1, e0, m1, m2, m0, m3, true, false, true)
        SHA1NI_STEP(18, e0, e1, m2, m3, m1, m0, true, false, false)
        SHA1NI_STEP(19, e1, e0, m3, m0, m2, m1, false, false, false)

        e0 = _mm_sha1nexte_epu32(e0, e0Save);
        // e0 has just been given its saved value through sha1nexte, which also applies the
        // outstanding rotation; abcd needs a plain addition.
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    // Undoes the lane reversal made on loading.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}
#undef SHA1NI_STEP
#else
// Keeps the name defined on other processors, so the dispatcher below can be built the same way
// everywhere.
constexpr auto sha1CompressShaNi = sha1CompressPortable;
#endif

// constinit guarantees initialization at compile time, so code running in static constructors can
// hash without depending on initialization order.
constinit detail::ShaDispatch g_sha1(sha1CompressPortable, sha1CompressShaNi);

}  // namespace

// The choice is shared by all TDCP_sha1 objects in the process, not stored per object.
bool setSha1Implementation(ShaImpl impl) { return g_sha1.set(impl); }
ShaImpl sha1Implementation() { return g_sha1.which(); }

TDCP_sha1::~TDCP_sha1() { Burn(); }

// The second message is 56 bytes long. With the padding byte and the 8-byte length it needs 65
// bytes, so it also exercises the case where padding spills into a second block.
bool TDCP_sha1::SelfTest() const {
    return detail::selfTestOf<TDCP_sha1>(
        "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
        "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

void TDCP_sha1::Init() {
    Burn();
    s_.hash = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    fInitialized = true;
}

void TDCP_sha1::Burn() {
    detail::wipeState(s_);
    fInitialized = false;
}

void TDCP_sha1::Update(const void* buf, std::size_t len) {
    requireInitialized();
    // The function is looked up on each call. A change of implementation between two calls does
    // not disturb a running message, because both versions keep the state in the same form.
    detail::engineUpdate(s_, buf, len, g_sha1.get());
}

void TDCP_sha1::Final(void* digest) {
    requireInitialized();
    // True goes with the big-endian words of SHA-1. Five words are 20 bytes of output.
    detail::engineFinal(s_, true, static_cast<std::uint8_t*>(digest), 5, g_sha1.get());
    Burn();
}

}  // namespace quindrell::crypto
