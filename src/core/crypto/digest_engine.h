#pragma once
// Internal to the digest implementations: the buffering engines shared by the digest classes,
// a wipe that the compiler cannot drop, and the self-test helper.

#include <algorithm>
#include <cstring>
#include <string.h>  // explicit_bzero
#include <string_view>

#include "core/common/bytes.h"
#include "core/crypto/digests.h"

namespace quindrell::crypto::detail {

inline void secureWipe(void* p, std::size_t n) { ::explicit_bzero(p, n); }

template <typename State>
inline void wipeState(State& s) {
    secureWipe(&s, sizeof s);
}

// Feeds len bytes into a 64-byte-block engine. Whole blocks of the input are compressed straight
// from the caller's buffer; only a partial block is copied.
template <std::size_t W, typename Compress>
inline void engineUpdate(Engine64<W>& s, const void* data, std::size_t len, Compress compress) {
    auto p = static_cast<const std::uint8_t*>(data);
    s.lenBits += static_cast<std::uint64_t>(len) << 3;  // 8 * len modulo 2^64
    if (s.index != 0) {
        const std::size_t take = std::min<std::size_t>(64 - s.index, len);
        std::memcpy(s.buffer.data() + s.index, p, take);
        s.index += static_cast<std::uint32_t>(take);
        p += take;
        len -= take;
        if (s.index < 64) return;
        compress(s.hash.data(), s.buffer.data(), 1);
        s.index = 0;
    }
    if (const std::size_t blocks = len / 64; blocks != 0) {
        compress(s.hash.data(), p, blocks);
        p += blocks * 64;
        len -= blocks * 64;
    }
    if (len != 0) {
        std::memcpy(s.buffer.data(), p, len);
        s.index = static_cast<std::uint32_t>(len);
    }
}

// Pads the message (0x80, zeros, 64-bit bit count) and writes `outWords` words of the state.
template <std::size_t W, typename Compress>
inline void engineFinal(Engine64<W>& s, bool bigEndian, std::uint8_t* out, std::size_t outWords,
                        Compress compress) {
    std::uint8_t* b = s.buffer.data();
    b[s.index] = 0x80;
    std::memset(b + s.index + 1, 0, 63 - s.index);
    if (s.index >= 56) {
        compress(s.hash.data(), b, 1);
        std::memset(b, 0, 56);
    }
    if (bigEndian) {
        common::putBE64(b + 56, s.lenBits);
        compress(s.hash.data(), b, 1);
        for (std::size_t i = 0; i < outWords; ++i) common::putBE32(out + 4 * i, s.hash[i]);
    } else {
        common::putLE64(b + 56, s.lenBits);
        compress(s.hash.data(), b, 1);
        for (std::size_t i = 0; i < outWords; ++i) common::putLE32(out + 4 * i, s.hash[i]);
    }
}

inline std::uint8_t hexNibble(char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// Runs Init / UpdateStr / Final on a fresh object of class H for each input and compares with
// the expected digest given in hexadecimal.
template <typename H>
bool selfTestOf(std::string_view in1, std::string_view hex1, std::string_view in2,
                std::string_view hex2) {
    auto check = [](std::string_view in, std::string_view hex) {
        H h;
        h.Init();
        h.UpdateStr(in);
        std::uint8_t out[64];
        h.Final(out);
        const std::size_t n = h.DigestSize();
        if (hex.size() != 2 * n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (out[i] != ((hexNibble(hex[2 * i]) << 4) | hexNibble(hex[2 * i + 1]))) return false;
        return true;
    };
    return check(in1, hex1) && check(in2, hex2);
}

inline std::uint32_t rotl32(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline std::uint32_t rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline std::uint64_t rotr64(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace quindrell::crypto::detail
