#include "core/archive/short_inflate.h"

#include <libdeflate.h>

#include <array>
#include <bit>
#include <cstring>

namespace quindrell::archive {
namespace {

constexpr unsigned kMaxCodeBits = 10;  // longest code taken (a table of 1,024 entries)
constexpr std::size_t kZlibHead = 2;
constexpr std::size_t kZlibFoot = 4;

std::uint64_t le64(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
    return v;
}

// The input's bits, least significant first. Bits past the end are never taken.
class Bits {
public:
    explicit Bits(std::span<const std::uint8_t> in) : p_(in.data()), end_(in.data() + in.size()) {}

    // Holds up to n bits (n <= 32), as many as the input still has.
    [[gnu::always_inline]] void top(unsigned n) {
        if (count_ >= n) return;
        if (end_ - p_ >= 8) {
            // Whole bytes up to 56 bits held, from one 8-byte load.
            std::uint64_t word;
            std::memcpy(&word, p_, 8);
            buf_ |= le64(word) << count_;
            p_ += (63 - count_) / 8;
            count_ |= 56;
            return;
        }
        while (count_ < n && p_ != end_) {
            buf_ |= std::uint64_t{*p_++} << count_;
            count_ += 8;
        }
    }
    // The next n bits (the bits beyond those held read as zeros).
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1)); }
    unsigned held() const { return count_; }
    void drop(unsigned n) {
        buf_ >>= n;
        count_ -= n;
    }
    // Takes n bits (n <= 32); false when the input ends first.
    [[gnu::always_inline]] bool take(unsigned n, std::uint32_t& value) {
        top(n);
        if (count_ < n) return false;
        value = peek(n);
        drop(n);
        return true;
    }
    // Skips to the next byte boundary and returns the position of the first byte not taken.
    const std::uint8_t* align() {
        drop(count_ % 8);
        return p_ - count_ / 8;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
};

// Decode table of a canonical Huffman code, indexed by the next `bits` input bits; each entry
// holds symbol << 4 | code length.
struct Table {
    unsigned bits = 0;
    std::array<std::uint16_t, 1u << kMaxCodeBits> entries;
};

// A symbol of a code with its code length (not 0), listed in symbol order.
struct Coded {
    std::uint16_t symbol;
    std::uint8_t length;
};

// The kMaxCodeBits-bit reversal of every value below 2^kMaxCodeBits.
struct Reversal {
    std::uint16_t of[1u << kMaxCodeBits];
    Reversal() {
        for (unsigned v = 0; v < (1u << kMaxCodeBits); ++v) {
            unsigned r = 0;
            for (unsigned b = 0; b < kMaxCodeBits; ++b) r |= ((v >> b) & 1u) << (kMaxCodeBits - 1 - b);
            of[v] = static_cast<std::uint16_t>(r);
        }
    }
};
const Reversal kReversal;

// Builds the table of the code of these symbols (at least one). False unless the code fills its code space
// exactly (so every entry is set) and no code is longer than kMaxCodeBits. Only the symbols used
// are looked at: walking every length of the alphabet costs more than the rest of a short stream.
bool build(Table& t, const Coded* coded, unsigned n) {
    unsigned count[kMaxCodeBits + 1] = {};
    for (unsigned k = 0; k < n; ++k) {
        if (coded[k].length > kMaxCodeBits) return false;
        ++count[coded[k].length];
    }
    unsigned longest = kMaxCodeBits;
    while (longest > 0 && count[longest] == 0) --longest;
    if (longest == 0) return false;
    int left = 1;
    for (unsigned len = 1; len <= longest; ++len) {
        left = 2 * left - static_cast<int>(count[len]);
        if (left < 0) return false;
    }
    if (left != 0) return false;
    // Symbols by code length, in symbol order within a length: the canonical order of the codes.
    unsigned at[kMaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= longest; ++len) at[len + 1] = at[len] + count[len];
    Coded sorted[288];
    for (unsigned k = 0; k < n; ++k) sorted[at[coded[k].length]++] = coded[k];
    // Codes of each length are written into a table as wide as that length, and the table is
    // doubled before the next length, which repeats every shorter code over its longer indexes.
    t.bits = longest;
    unsigned code = 0;
    unsigned k = 0;
    for (unsigned len = 1; len <= longest; ++len) {
        if (len > 1) std::memcpy(t.entries.data() + (1u << (len - 1)), t.entries.data(), sizeof(std::uint16_t) << (len - 1));
        for (; k < n && sorted[k].length == len; ++k, ++code)
            t.entries[kReversal.of[code] >> (kMaxCodeBits - len)] = static_cast<std::uint16_t>(sorted[k].symbol << 4 | len);
        code <<= 1;
    }
    return true;
}

// The next symbol of the code, or -1 when the input ends inside it.
[[gnu::always_inline]] inline int decode(Bits& in, const Table& t) {
    in.top(t.bits);
    const std::uint16_t e = t.entries[in.peek(t.bits)];
    const unsigned len = e & 15u;
    if (len > in.held()) return -1;
    in.drop(len);
    return e >> 4;
}

struct FixedTables {
    Table literals;
    Table distances;
    FixedTables() {
        Coded coded[288];
        for (unsigned sym = 0; sym < 288; ++sym)
            coded[sym] = {static_cast<std::uint16_t>(sym),
                          static_cast<std::uint8_t>(sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8)};
        build(literals, coded, 288);
        for (unsigned sym = 0; sym < 32; ++sym) coded[sym] = {static_cast<std::uint16_t>(sym), 5};
        build(distances, coded, 32);
    }
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads a block's own codes into `literals` and `distances`.
bool readCodes(Bits& in, Table& literals, Table& distances) {
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return false;
    const unsigned nLit = hlit + 257, nDist = hdist + 1, nCodeLen = hclen + 4;
    if (nLit > 286 || nDist > 30) return false;
    std::uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < nCodeLen; ++i) {
        std::uint32_t len = 0;
        if (!in.take(3, len)) return false;
        codeLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    Coded coded[286 + 30];
    unsigned n = 0;
    for (unsigned sym = 0; sym < 19; ++sym)
        if (codeLengths[sym] != 0) coded[n++] = {static_cast<std::uint16_t>(sym), codeLengths[sym]};
    Table pre;
    if (!build(pre, coded, n)) return false;
    // The code lengths of both alphabets, one sequence; only the symbols used are listed, the
    // literals' first.
    const unsigned total = nLit + nDist;
    unsigned nLitUsed = 0;
    bool endCoded = false;
    n = 0;
    std::uint8_t previous = 0;
    for (unsigned i = 0; i < total;) {
        const int sym = decode(in, pre);
        if (sym < 0) return false;
        std::uint32_t extra = 0;
        unsigned repeat = 1;
        std::uint8_t value = 0;
        if (sym < 16) {
            value = static_cast<std::uint8_t>(sym);
        } else if (sym == 16) {
            if (i == 0 || !in.take(2, extra)) return false;
            value = previous;
            repeat = 3 + extra;
        } else if (sym == 17) {
            if (!in.take(3, extra)) return false;
            repeat = 3 + extra;
        } else {
            if (!in.take(7, extra)) return false;
            repeat = 11 + extra;
        }
        if (repeat > total - i) return false;
        if (value != 0) {
            for (unsigned r = 0; r < repeat; ++r, ++i) {
                if (i < nLit) ++nLitUsed;
                endCoded = endCoded || i == 256;
                coded[n++] = {static_cast<std::uint16_t>(i < nLit ? i : i - nLit), value};
            }
        } else {
            i += repeat;
        }
        previous = value;
    }
    // The end-of-block symbol needs a code.
    if (!endCoded) return false;
    if (!build(literals, coded, nLitUsed)) return false;
    // A block of literals alone may leave the distance code empty (bits 0: no match can be read).
    distances.bits = 0;
    return n == nLitUsed || build(distances, coded + nLitUsed, n - nLitUsed);
}

}  // namespace

std::optional<std::size_t> inflateShortZlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    // Header: deflate, a window of at most 32 KiB, no preset dictionary, a right check.
    if (in.size() < kZlibHead + kZlibFoot) return std::nullopt;
    const unsigned cmf = in[0], flg = in[1];
    if ((cmf << 8 | flg) % 31 != 0 || (cmf & 0x0Fu) != 8 || (cmf >> 4) > 7 || (flg & 0x20u) != 0) return std::nullopt;

    Bits bits(in.subspan(kZlibHead, in.size() - kZlibHead - kZlibFoot));
    std::uint32_t last = 0, type = 0;
    if (!bits.take(1, last) || !bits.take(2, type) || last != 1) return std::nullopt;
    Table ownLiterals, ownDistances;
    const Table* literals = nullptr;
    const Table* distances = nullptr;
    if (type == 1) {
        static const FixedTables fixed;
        literals = &fixed.literals;
        distances = &fixed.distances;
    } else if (type == 2) {
        if (!readCodes(bits, ownLiterals, ownDistances)) return std::nullopt;
        literals = &ownLiterals;
        distances = &ownDistances;
    } else {
        return std::nullopt;
    }

    std::size_t n = 0;
    for (;;) {
        int sym = decode(bits, *literals);
        if (sym < 0) return std::nullopt;
        if (sym < 256) {
            if (n == out.size()) return std::nullopt;
            out[n++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        if (sym == 256) break;
        sym -= 257;
        if (sym >= 29) return std::nullopt;
        std::uint32_t extra = 0;
        if (distances->bits == 0 || !bits.take(kLengthExtra[sym], extra)) return std::nullopt;
        const std::size_t length = kLengthBase[sym] + extra;
        const int dsym = decode(bits, *distances);
        if (dsym < 0 || dsym >= 30 || !bits.take(kDistanceExtra[dsym], extra)) return std::nullopt;
        const std::size_t distance = kDistanceBase[dsym] + extra;
        if (distance > n || length > out.size() - n) return std::nullopt;
        for (std::size_t k = 0; k < length; ++k, ++n) out[n] = out[n - distance];
    }

    // The Adler-32 of the output follows at the next byte boundary, most significant byte first.
    const std::uint8_t* foot = bits.align();
    const std::uint32_t stored = std::uint32_t{foot[0]} << 24 | std::uint32_t{foot[1]} << 16 |
                                 std::uint32_t{foot[2]} << 8 | foot[3];
    if (libdeflate_adler32(1, out.data(), n) != stored) return std::nullopt;
    return n;
}

}  // namespace quindrell::archive
