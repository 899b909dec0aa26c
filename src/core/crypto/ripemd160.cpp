// RIPEMD-160 (Dobbertin, Bosselaers, Preneel, 1996).

#include "core/crypto/digest_engine.h"

namespace quindrell::crypto {
namespace {

using detail::rotl32;

// Message-word order and rotation amounts of the left and right lines, 80 steps each.
constexpr std::uint8_t RL[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
// Like RL, each row of 16 is a permutation of 0 to 15, so both lines read every message word once
// per round but in a different order.
constexpr std::uint8_t RR[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
// Indexed by the same step number as RL. The amounts lie between 5 and 15 here and in SR, so a
// rotation by 0 or 32 does not occur.
constexpr std::uint8_t SL[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
constexpr std::uint8_t SR[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
// One additive constant per round of 16 steps. The left line has its zero in the first round, the
// right line in the last.
constexpr std::uint32_t KL[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr std::uint32_t KR[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

// The five boolean functions; f(1) is used by the first round of the left line.
template <int N>
inline std::uint32_t fn(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // N must be 1 to 5; for another value no branch would return. rounds16 keeps to this, as Round
    // 0 to 4 gives Round + 1 and 5 - Round.
    if constexpr (N == 1) return x ^ y ^ z;
    // Selects y where x is set and z where it is clear; N == 4 does the same with z choosing
    // between x and y.
    if constexpr (N == 2) return z ^ (x & (y ^ z));
    if constexpr (N == 3) return (x | ~y) ^ z;
    if constexpr (N == 4) return y ^ (z & (x ^ y));
    if constexpr (N == 5) return x ^ (y | ~z);
}

// Sixteen steps of one round on both lines. Every index is a compile-time constant once the
// loop is unrolled, so the tables disappear from the generated code.
template <int Round>
inline void rounds16(std::uint32_t& al, std::uint32_t& bl, std::uint32_t& cl, std::uint32_t& dl,
                     std::uint32_t& el, std::uint32_t& ar, std::uint32_t& br, std::uint32_t& cr,
                     std::uint32_t& dr, std::uint32_t& er, const std::uint32_t* x) {
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        // Step number across the whole line: Round 2 with k = 3 gives 35, where RL holds word 4
        // and SL a rotation of 7.
        const int j = Round * 16 + k;
        // The new value is kept in t because bl is still needed below, where it moves on to cl.
        std::uint32_t t = rotl32(al + fn<Round + 1>(bl, cl, dl) + x[RL[j]] + KL[Round], SL[j]) + el;
        // The registers shift by one place, from the far end back, so that each old value is read
        // before it is overwritten. Here the values really move, unlike in md5Compress, and the
        // names keep their meaning from round to round.
        al = el;
        el = dl;
        dl = rotl32(cl, 10);
        cl = bl;
        bl = t;
        // The right line takes the boolean functions in reverse order: fn<5> in round 0, fn<1> in
        // round 4.
        t = rotl32(ar + fn<5 - Round>(br, cr, dr) + x[RR[j]] + KR[Round], SR[j]) + er;
        ar = er;
        er = dr;
        dr = rotl32(cr, 10);
        cr = br;
        br = t;
    }
}

// Runs two independent 80-step lines over each 64-byte block and merges them into the five
// chaining words at h.
void ripemd160Compress(std::uint32_t* h, const std::uint8_t* p, std::size_t blocks) {
    std::uint32_t x[16];
    for (; blocks != 0; --blocks, p += 64) {
        for (int i = 0; i < 16; ++i) x[i] = common::getLE32(p + 4 * i);
        std::uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
        // Both lines start from the same chaining value and do not meet until the final sums.
        std::uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
        rounds16<0>(al, bl, cl, dl, el, ar, br, cr, dr, er, x);
        rounds16<1>(al, bl, cl, dl, el, ar, br, cr, dr, er, x);
        rounds16<2>(al, bl, cl, dl, el, ar, br, cr, dr, er, x);
        rounds16<3>(al, bl, cl, dl, el, ar, br, cr, dr, er, x);
        rounds16<4>(al, bl, cl, dl, el, ar, br, cr, dr, er, x);
        // Each new word adds an old chaining word, a left register and a right register, all
        // shifted against each other. The order matters: h[1] to h[3] read their successor before
        // it changes, and h[4] still needs the old h[0], so the new h[0] waits in t.
        const std::uint32_t t = h[1] + cl + dr;
        h[1] = h[2] + dl + er;
        h[2] = h[3] + el + ar;
        h[3] = h[4] + al + br;
        h[4] = h[0] + bl + cr;
        h[0] = t;
    }
    detail::secureWipe(x, sizeof x);
}

}  // namespace

TDCP_ripemd160::~TDCP_ripemd160() { Burn(); }

bool TDCP_ripemd160::SelfTest() const {
    return detail::selfTestOf<TDCP_ripemd160>("a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe",
                                              "abcdefghijklmnopqrstuvwxyz",
                                              "f71c27109c692c1b56bbdceb5b9d2865b3708dbc");
}

void TDCP_ripemd160::Init() {
    Burn();
    // Set after Burn(), which would otherwise clear these words.
    s_.hash = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    fInitialized = true;
}

void TDCP_ripemd160::Burn() {
    detail::wipeState(s_);
    fInitialized = false;
}

void TDCP_ripemd160::Update(const void* buf, std::size_t len) {
    requireInitialized();
    detail::engineUpdate(s_, buf, len, ripemd160Compress);
}

void TDCP_ripemd160::Final(void* digest) {
    requireInitialized();
    // Five words make a 20-byte digest, so the caller's buffer must hold that much. The flag is
    // false as for MD5, since this hash is little-endian too.
    detail::engineFinal(s_, false, static_cast<std::uint8_t*>(digest), 5, ripemd160Compress);
    // Leaves the object unusable for more data until Init() is called again.
    Burn();
}

}  // namespace quindrell::crypto
