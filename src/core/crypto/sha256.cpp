// SHA-256 (FIPS 180-4), portable and with the x86 SHA extensions.

#include "core/crypto/digest_engine.h"
#include "core/crypto/sha_dispatch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUINDRELL_SHA_X86 1
#endif

namespace quindrell::crypto {
namespace {

using detail::rotr32;

// The alignment is required, not just a speed-up: the SHA-instruction code reads this table with
// aligned 16-byte loads, four constants at a time.
alignas(64) constexpr std::uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The capital names mix the working variables a and e. The lower-case ones below belong to the
// message schedule and differ in ending with a shift instead of a third rotation, so mixing up the
// case would still compile.
#define SHA256_S0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define SHA256_S1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define SHA256_s0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define SHA256_s1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
// Takes y where x is set and z where it is clear.
#define SHA256_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA256_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// One round; with `expand` (rounds 16 on) the schedule word is computed in place in the
// 16-word ring.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, j, expand)                                              \
    {                                                                                      \
        const int i_ = i + (j);                                                            \
        if (expand)                                                                        \
            w[(j) & 15] += SHA256_s1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] +             \
                           SHA256_s0(w[((j) + 1) & 15]);                                   \
        const std::uint32_t t1 = h + SHA256_S1(e) + SHA256_CH(e, f, g) + K256[i_] + w[(j) & 15]; \
        d += t1;                                                                           \
        h = t1 + SHA256_S0(a) + SHA256_MAJ(a, b, c);                                       \
    }

// Folds whole 64-byte blocks into the eight chaining words at state, using ordinary integer
// arithmetic. The other versions keep the same word order in memory.
void sha256CompressPortable(std::uint32_t* state, const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t w[16];
    for (; blocks != 0; --blocks, p += 64) {
        for (int k = 0; k < 16; ++k) w[k] = common::getBE32(p + 4 * k);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        {
            // The round macro reads i from the enclosing scope. Fixing it at 0 makes i + j a
            // constant for the first 16 rounds, which use the loaded words as they are.
            constexpr int i = 0;
            // A round writes just two variables, the ones passed as d and h. Shifting the argument
            // names by one per round replaces the moving of all eight, and after eight rounds the
            // names are back in place.
            SHA256_ROUND(a, b, c, d, e, f, g, h, 0, false)
            SHA256_ROUND(h, a, b, c, d, e, f, g, 1, false)
            SHA256_ROUND(g, h, a, b, c, d, e, f, 2, false)
            SHA256_ROUND(f, g, h, a, b, c, d, e, 3, false)
            SHA256_ROUND(e, f, g, h, a, b, c, d, 4, false)
            SHA256_ROUND(d, e, f, g, h, a, b, c, 5, false)
            SHA256_ROUND(c, d, e, f, g, h, a, b, 6, false)
            SHA256_ROUND(b, c, d, e, f, g, h, a, 7, false)
            SHA256_ROUND(a, b, c, d, e, f, g, h, 8, false)
            SHA256_ROUND(h, a, b, c, d, e, f, g, 9, false)
            SHA256_ROUND(g, h, a, b, c, d, e, f, 10, false)
            SHA256_ROUND(f, g, h, a, b, c, d, e, 11, false)
            SHA256_ROUND(e, f, g, h, a, b, c, d, 12, false)
            SHA256_ROUND(d, e, f, g, h, a, b, c, 13, false)
            SHA256_ROUND(c, d, e, f, g, h, a, b, 14, false)
            SHA256_ROUND(b, c, d, e, f, g, h, a, 15, false)
        }
        // Slot j still holds the word from 16 rounds earlier, so adding to it in place completes
        // the schedule sum. The offsets 14, 9 and 1 stand for 2, 7 and 15 rounds back: round 16
        // uses slots 14, 9 and 1, while round 19 finds word 17 already in slot 1. The rounds must
        // therefore stay in order.
        for (int i = 16; i < 64; i += 16) {
            SHA256_ROUND(a, b, c, d, e, f, g, h, 0, true)
            SHA256_ROUND(h, a, b, c, d, e, f, g, 1, true)
            SHA256_ROUND(g, h, a, b, c, d, e, f, 2, true)
            SHA256_ROUND(f, g, h, a, b, c, d, e, 3, true)
            SHA256_ROUND(e, f, g, h, a, b, c, d, 4, true)
            SHA256_ROUND(d, e, f, g, h, a, b, c, 5, true)
            SHA256_ROUND(c, d, e, f, g, h, a, b, 6, true)
            SHA256_ROUND(b, c, d, e, f, g, h, a, 7, true)
            SHA256_ROUND(a, b, c, d, e, f, g, h, 8, true)
            SHA256_ROUND(h, a, b, c, d, e, f, g, 9, true)
            SHA256_ROUND(g, h, a, b, c, d, e, f, 10, true)
            SHA256_ROUND(f, g, h, a, b, c, d, e, 11, true)
            SHA256_ROUND(e, f, g, h, a, b, c, d, 12, true)
            SHA256_ROUND(d, e, f, g, h, a, b, c, 13, true)
            SHA256_ROUND(c, d, e, f, g, h, a, b, 14, true)
            SHA256_ROUND(b, c, d, e, f, g, h, a, 15, true)
        }
        // The compressed block is added to the previous chaining value, which becomes the input
        // for the next block.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    detail::secureWipe(w, sizeof w);
}

#undef SHA256_ROUND

#ifdef QUINDRELL_SHA_X86
// Four rounds (two sha256rnds2) per group of message words; M(i) is words 4i..4i+3.
// From group 3 on the next group is finished (msg2) and, while needed, a later one started (msg1).
// STEP_OF names the registers of one message: its message words, msg, and the state st0/st1.
#define SHA256NI_K(i) _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + 4 * (i)))
// sha256rnds2 uses the two low words of msg, so the shuffle by 0x0E brings down the upper pair for
// the second call. st0 and st1 swap roles after the first call and are back after the second. The
// alignr picks the words seven places back, for group 3 words 9 to 12 towards words 16 to 19. msg1
// comes last because it overwrites Mprev, which the alignr still reads.
#define SHA256NI_STEP_OF(i, Mi, Mprev, Mnext, doMsg2, doMsg1, msg, st0, st1) \
    msg = _mm_add_epi32(Mi, SHA256NI_K(i));                                  \
    st1 = _mm_sha256rnds2_epu32(st1, st0, msg);                              \
    if (doMsg2) {                                                            \
        Mnext = _mm_add_epi32(Mnext, _mm_alignr_epi8(Mi, Mprev, 4));         \
        Mnext = _mm_sha256msg2_epu32(Mnext, Mi);                             \
    }                                                                        \
    msg = _mm_shuffle_epi32(msg, 0x0E);                                      \
    st0 = _mm_sha256rnds2_epu32(st0, st1, msg);                              \
    if (doMsg1) Mprev = _mm_sha256msg1_epu32(Mprev, Mi);
// The sixteen groups of one 64-byte block, each a STEP(i, M(i), M(i-1), M(i+1), msg2?, msg1?).
#define SHA256NI_ROUNDS(STEP)             \
    STEP(0, m0, m3, m1, false, false)     \
    STEP(1, m1, m0, m2, false, true)      \
    STEP(2, m2, m1, m3, false, true)      \
    STEP(3, m3, m2, m0, true, true)       \
    STEP(4, m0, m3, m1, true, true)       \
    STEP(5, m1, m0, m2, true, true)       \
    STEP(6, m2, m1, m3, true, true)       \
    STEP(7, m3, m2, m0, true, true)       \
    STEP(8, m0, m3, m1, true, true)       \
    STEP(9, m1, m0, m2, true, true)       \
    STEP(10, m2, m1, m3, true, true)      \
    STEP(11, m3, m2, m0, true, true)      \
    STEP(12, m0, m3, m1, true, true)      \
    STEP(13, m1, m0, m2, true, false)     \
    STEP(14, m2, m1, m3, true, false)     \
    STEP(15, m3, m2, m0, false, false)

// State words to and from the ABEF / CDGH order of the instructions.
__attribute__((target("sha,sse4.1,ssse3"))) inline void shaNiLoad(const std::uint32_t* state, __m128i& st0,
                                                                   __m128i& st1) {
    // 0xB1 swaps neighbours, giving C D A B from the top lane down, and the next load gives E F G
    // H.
    const __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    st1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    // st0 has to be formed before st1 is overwritten, because it takes E and F from it. The result
    // is A B E F here and C D G H in the next line.
    st0 = _mm_alignr_epi8(tmp, st1, 8);
    st1 = _mm_blend_epi16(st1, tmp, 0xF0);
}
// The inverse of shaNiLoad; st0 and st1 are taken by value, so the caller's registers keep their
// contents.
__attribute__((target("sha,sse4.1,ssse3"))) inline void shaNiStore(std::uint32_t* state, __m128i st0, __m128i st1) {
    const __m128i tmp = _mm_shuffle_epi32(st0, 0x1B);  // FEBA
    st1 = _mm_shuffle_epi32(st1, 0xB1);                // DCHG
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, st1, 0xF0));     // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(st1, tmp, 8));  // HGFE
}
// The four message groups of a 64-byte block, as 32-bit words in the order the instructions take.
__attribute__((target("sha,sse4.1,ssse3"))) inline void shaNiWords(const std::uint8_t* p, __m128i& m0, __m128i& m1,
                                                                    __m128i& m2, __m128i& m3) {
    // Reverses the bytes inside each 32-bit word but leaves the words in order, unlike the SHA-1
    // mask, which reverses the whole register.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
    m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
}

// Binds the step to the local names msg, st0 and st1, so a function using it must declare exactly
// these. It is handed to SHA256NI_ROUNDS as the STEP argument.
#define SHA256NI_STEP1(i, a, b, c, doMsg2, doMsg1) SHA256NI_STEP_OF(i, a, b, c, doMsg2, doMsg1, msg, st0, st1)

// Single-message version. It needs a processor with the instructions named in the target
// attribute.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256CompressShaNi(std::uint32_t* state,
                                                                     const std::uint8_t* p,
                                                                     std::size_t blocks) {
    __m128i st0, st1;
    // The state is rearranged once before the loop and once after it; between blocks it stays in
    // the instruction order.
    shaNiLoad(state, st0, st1);
    __m128i msg, m0, m1, m2, m3;
    for (; blocks != 0; --blocks, p += 64) {
        // Needed after the rounds, which replace both state registers.
        const __m128i abefSave = st0;
        const __m128i cdghSave = st1;
        shaNiWords(p, m0, m1, m2, m3);
        SHA256NI_ROUNDS(SHA256NI_STEP1)
        st0 = _mm_add_epi32(st0, abefSave);
        st1 = _mm_add_epi32(st1, cdghSave);
    }
    shaNiStore(state, st0, st1);
}

// Two messages at once, their rounds interleaved: one message's rounds wait on each other's
// results, so on processors where the round instruction takes several cycles the second message's
// rounds fill the gaps. The same steps on two sets of registers (names ending in A and B).
#define SHA256NI_STEP2(i, a, b, c, doMsg2, doMsg1)                          \
    SHA256NI_STEP_OF(i, a##A, b##A, c##A, doMsg2, doMsg1, msgA, stA0, stA1) \
    SHA256NI_STEP_OF(i, a##B, b##B, c##B, doMsg2, doMsg1, msgB, stB0, stB1)

// One block count serves both messages, so pA and pB must each have at least that many whole
// blocks. The two states are independent and have to be separate arrays, as both are loaded at the
// start and stored at the end.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256CompressShaNiPair(std::uint32_t* stateA,
                                                                         const std::uint8_t* pA,
                                                                         std::uint32_t* stateB,
                                                                         const std::uint8_t* pB,
                                                                         std::size_t blocks) {
    __m128i stA0, stA1, stB0, stB1;
    shaNiLoad(stateA, stA0, stA1);
    shaNiLoad(stateB, stB0, stB1);
    __m128i msgA, msgB, m0A, m1A, m2A, m3A, m0B, m1B, m2B, m3B;
    for (; blocks != 0; --blocks, pA += 64, pB += 64) {
        // Each message gets its own copies; adding one's saved state to the other would corrupt
        // both digests.
        const __m128i saveA0 = stA0, saveA1 = stA1, saveB0 = stB0, saveB1 = stB1;
        shaNiWords(pA, m0A, m1A, m2A, m3A);
        shaNiWords(pB, m0B, m1B, m2B, m3B);
        SHA256NI_ROUNDS(SHA256NI_STEP2)
        stA0 = _mm_add_epi32(stA0, saveA0);
        stA1 = _mm_add_epi32(stA1, saveA1);
        stB0 = _mm_add_epi32(stB0, saveB0);
        stB1 = _mm_add_epi32(stB1, saveB1);
    }
    shaNiStore(stateA, stA0, stA1);
    shaNiStore(stateB, stB0, stB1);
}
#undef SHA256NI_STEP2
#undef SHA256NI_STEP1
#undef SHA256NI_ROUNDS
#undef SHA256NI_STEP_OF
#undef SHA256NI_K
#else
// On other processors the two names mean the same function, and the pair version does not exist.
constexpr auto sha256CompressShaNi = sha256CompressPortable;
#endif

// Constant initialization makes the dispatcher usable from other static constructors.
constinit detail::ShaDispatch g_sha256(sha256CompressPortable, sha256CompressShaNi);

}  // namespace

bool shaNiAvailable() {
#ifdef QUINDRELL_SHA_X86
    // The processor is queried on the first call and the answer kept; initialization of a local
    // static is thread-safe.
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // Fails when leaf 1 is not supported, in which case the registers hold nothing useful.
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        // Both bits must be taken from c now, because the second query writes into the same four
        // variables.
        const bool ssse3 = (c & bit_SSSE3) != 0;
        const bool sse41 = (c & bit_SSE4_1) != 0;
        // Leaf 7 may be read only if the processor reports it, otherwise the SHA bit would be
        // meaningless.
        if (__get_cpuid_max(0, nullptr) < 7) return false;
        __cpuid_count(7, 0, a, b, c, d);
        const bool sha = (b & bit_SHA) != 0;
        // The same three features that the target attributes of the SHA-instruction functions
        // name.
        return ssse3 && sse41 && sha;
    }();
    return available;
#else
    return false;
#endif
}

// Hashes messages[i] into digests[i]. If the spans differ in length, the shorter one decides: with
// 5 messages and 3 digests, the last two messages are ignored.
void sha256Each(std::span<const std::span<const std::uint8_t>> messages, std::span<std::array<std::uint8_t, 32>> digests) {
    // Read once, so a concurrent change of implementation does not mix versions within the fast
    // path.
    const detail::Compress32Fn compress = g_sha256.get();
    const std::size_t n = std::min(messages.size(), digests.size());
#ifdef QUINDRELL_SHA_X86
    // The pair version calls the SHA instructions directly, so it is used only when the dispatcher
    // has chosen them. A single message has no partner and takes the plain loop at the end.
    if (compress == sha256CompressShaNi && n > 1) {
        // Two lanes, each digesting one message at a time: the whole 64-byte blocks of the two
        // messages in the lanes go through together; a lane whose message has no whole block left
        // finishes it (tail and padding alone) and takes the next message.
        struct Lane {
            // Index into both messages and digests, which lets the lanes finish out of order and
            // still write to the right place.
            std::size_t message = 0;
            // Start of the next whole block; finish() does not use it but works out the tail from
            // the message itself.
            const std::uint8_t* next = nullptr;
            std::size_t blocks = 0;  // whole blocks still to digest
            bool busy = false;
            // Reused for one message after another and wiped when both lanes are done.
            detail::Engine64<8> state;
        };
        std::array<Lane, 2> lanes;
        std::size_t taken = 0;
        const auto take = [&](Lane& lane) {
            // Messages are handed out in order. Once they run out the lane goes idle for good,
            // since taken does not go down.
            lane.busy = taken < n;
            if (!lane.busy) return;
            lane.message = taken++;
            lane.next = messages[lane.message].data();
            // Whole blocks only: 200 bytes give 3 blocks, and the remaining 8 bytes are left to
            // finish().
            lane.blocks = messages[lane.message].size() / 64;
            lane.state.hash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
            // Reset along with the chaining values because the state has already served an earlier
            // message.
            lane.state.index = 0;
        };
        const auto finish = [&](Lane& lane) {
            const std::span<const std::uint8_t> m = messages[lane.message];
            // Length covered by whole blocks: 200 / 64 * 64 = 192.
            const std::size_t done = m.size() / 64 * 64;
            // The whole blocks went straight to the compression function, past engineUpdate, so
            // their length has to be entered here: 192 bytes are 1536 bits. Without it the padding
            // would encode the tail length alone.
            lane.state.lenBits = static_cast<std::uint64_t>(done) << 3;
            detail::engineUpdate(lane.state, m.data() + done, m.size() - done, compress);
            detail::engineFinal(lane.state, true, digests[lane.message].data(), 8, compress);
            // Refills the lane at once, so it is either busy with a new message or idle on return.
            take(lane);
        };
        take(lanes[0]);
        take(lanes[1]);
        while (lanes[0].busy || lanes[1].busy) {
            // The inner loop is a while because the message just taken may itself be shorter than
            // 64 bytes, or empty, and can be finished straight away. After it, a lane that is
            // still busy has at least one whole block.
            for (Lane& lane : lanes)
                while (lane.busy && lane.blocks == 0) finish(lane);
            if (lanes[0].busy && lanes[1].busy) {
                // At least 1 here, so the loop makes progress. With 5 and 2 blocks, two go through
                // together; the second lane then takes a new message while the first continues
                // with its remaining 3.
                const std::size_t k = std::min(lanes[0].blocks, lanes[1].blocks);
                sha256CompressShaNiPair(lanes[0].state.hash.data(), lanes[0].next, lanes[1].state.hash.data(),
                                        lanes[1].next, k);
                for (Lane& lane : lanes) {
                    lane.next += k * 64;
                    lane.blocks -= k;
                }
            } else {
                // An idle lane means no messages are left to pair with, so the other lane's blocks
                // go through in a single call. If both went idle above, nothing happens and the
                // outer loop ends.
                for (Lane& lane : lanes) {
                    if (!lane.busy) continue;
                    compress(lane.state.hash.data(), lane.next, lane.blocks);
                    // Makes the next pass finish this message.
                    lane.blocks = 0;
                }
            }
        }
        // The lane states held message-dependent data, so they are cleared before returning.
        for (Lane& lane : lanes) detail::wipeState(lane.state);
        return;
    }
#endif
    // Reached with one message, none, or another implementation selected; each digest is computed
    // separately.
    for (std::size_t i = 0; i < n; ++i) digests[i] = sha256(messages[i]);
}

// Affects all later hashing in the process, including sha256Each, which uses the same dispatcher.
bool setSha256Implementation(ShaImpl impl) { return g_sha256.set(impl); }
ShaImpl sha256Implementation() { return g_sha256.which(); }

TDCP_sha256::~TDCP_sha256() { Burn(); }

// One message fits in a single padded block; the other, 56 bytes long, needs a second block for
// its length field.
bool TDCP_sha256::SelfTest() const {
    return detail::selfTestOf<TDCP_sha256>(
        "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Can be called at any time to start over. The wipe precedes the new values because it clears the
// same state.
void TDCP_sha256::Init() {
    Burn();
    s_.hash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    fInitialized = true;
}

// Run on destruction, before each new message and after each digest, so state does not linger
// between uses.
void TDCP_sha256::Burn() {
    detail::wipeState(s_);
    fInitialized = false;
}

void TDCP_sha256::Update(const void* buf, std::size_t len) {
    requireInitialized();
    // Fetches the current implementation per call; the shared state layout lets a message continue
    // under the other one.
    detail::engineUpdate(s_, buf, len, g_sha256.get());
}

void TDCP_sha256::Final(void* digest) {
    requireInitialized();
    // Eight words, so digest must have room for 32 bytes. True matches the big-endian word order
    // of SHA-256.
    detail::engineFinal(s_, true, static_cast<std::uint8_t*>(digest), 8, g_sha256.get());
    // Last, because the digest is produced from the state this clears.
    Burn();
}

}  // namespace quindrell::crypto
