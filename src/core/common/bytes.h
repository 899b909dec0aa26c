/*
 * Converts integers to and from byte sequences of a stated order, whatever the host's own order.
 * The get functions load raw bytes and then fix the order; the put functions fix the order first
 * and then store. The append functions encode into a vector's tail, going through the put
 * functions for fixed widths and byte by byte for a variable one. No function checks a length: the
 * caller must provide as many bytes as the width.
 */
#pragma once
// Explicit byte-order codecs for file formats and digests. All functions work on unaligned
// pointers and compile to single loads/stores (plus a byte swap where needed) on x86-64.

#include <cstdint>
#include <cstring>
#include <vector>

namespace quindrell::common {

namespace detail {
// A compile-time constant, so that the if constexpr below drops the unused branch, swap included.
inline constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

template <typename T>
inline T loadRaw(const std::uint8_t* p) {
    T v;
    // memcpy is the defined way to read an integer at any alignment; casting p to T* would break
    // the alignment and aliasing rules.
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void storeRaw(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
inline std::uint16_t bswap(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t bswap(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t bswap(std::uint64_t v) { return __builtin_bswap64(v); }

// Swapping is its own inverse, so the same function serves both directions: the put functions call
// it to encode, the get functions to decode.
template <typename T>
inline T fromLE(T v) { if constexpr (kLittleEndianHost) return v; else return bswap(v); }
template <typename T>
inline T fromBE(T v) { if constexpr (kLittleEndianHost) return bswap(v); else return v; }
}  // namespace detail

inline std::uint16_t getLE16(const std::uint8_t* p) { return detail::fromLE(detail::loadRaw<std::uint16_t>(p)); }
inline std::uint32_t getLE32(const std::uint8_t* p) { return detail::fromLE(detail::loadRaw<std::uint32_t>(p)); }
inline std::uint64_t getLE64(const std::uint8_t* p) { return detail::fromLE(detail::loadRaw<std::uint64_t>(p)); }
inline void putLE16(std::uint8_t* p, std::uint16_t v) { detail::storeRaw(p, detail::fromLE(v)); }
inline void putLE32(std::uint8_t* p, std::uint32_t v) { detail::storeRaw(p, detail::fromLE(v)); }
inline void putLE64(std::uint8_t* p, std::uint64_t v) { detail::storeRaw(p, detail::fromLE(v)); }

inline void putBE16(std::uint8_t* p, std::uint16_t v) { detail::storeRaw(p, detail::fromBE(v)); }
inline std::uint32_t getBE32(const std::uint8_t* p) { return detail::fromBE(detail::loadRaw<std::uint32_t>(p)); }
inline std::uint64_t getBE64(const std::uint8_t* p) { return detail::fromBE(detail::loadRaw<std::uint64_t>(p)); }
inline void putBE32(std::uint8_t* p, std::uint32_t v) { detail::storeRaw(p, detail::fromBE(v)); }
inline void putBE64(std::uint8_t* p, std::uint64_t v) { detail::storeRaw(p, detail::fromBE(v)); }

}  // namespace quindrell::common

namespace quindrell::common {

// ---- Appending to a byte vector -------------------------------------------------------------------

inline void appendLE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    std::uint8_t b[2];
    putLE16(b, v);
    out.insert(out.end(), b, b + 2);
}
inline void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    putLE32(b, v);
    out.insert(out.end(), b, b + 4);
}
inline void appendLE64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t b[8];
    putLE64(b, v);
    out.insert(out.end(), b, b + 8);
}
// Little-endian unsigned of `width` bytes (at most 8): appended truncated to the width, or read.
inline void appendLEN(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned width) {
    // Lowest byte first: 0x12345 with width 2 appends 45 23 and loses the 1. A width above 8 would
    // shift by 64 or more, which is undefined.
    for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint64_t getLEN(const std::uint8_t* p, unsigned width) {
    std::uint64_t v = 0;
    // The byte is widened before the shift; as a plain int it could not be shifted by 32 or more.
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace quindrell::common
