/*
 * Converts bytes to Base64 and back, for raw buffers and for strings. The public functions are
 * thin shells around one encode and one decode routine, which write to a buffer already large
 * enough and return how much they wrote. Decoding looks each character up in a 256-entry table
 * built at compile time from the header's alphabet, so both directions share one alphabet.
 */
#include "core/crypto/base64.h"

#include <array>

namespace quindrell::crypto {
namespace {

constexpr std::uint8_t kFill = 0xFF;   // slot value of "="
constexpr std::uint8_t kForeign = 0xFE;  // not in the alphabet: the slot keeps its value

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kForeign;
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(B64[i])] = i;
    t['='] = kFill;
    return t;
}
constexpr auto kDecode = makeDecodeTable();

std::size_t encode(const std::uint8_t* in, char* out, std::size_t size) {
    char* o = out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // The bytes 0x4D 0x61 0x6E give the indices 19, 22, 5 and 46, that is "TWFu".
        const std::uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *o++ = B64[b0 >> 2];
        *o++ = B64[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = B64[((b1 & 15) << 2) | (b2 >> 6)];
        *o++ = B64[b2 & 63];
    }
    // A lone 0x4D becomes "TQ==" and the pair 0x4D 0x61 becomes "TWE="; the missing low bits are
    // zero.
    if (size - i == 1) {
        const std::uint8_t b0 = in[i];
        *o++ = B64[b0 >> 2];
        *o++ = B64[(b0 & 3) << 4];
        *o++ = '=';
        *o++ = '=';
    } else if (size - i == 2) {
        const std::uint8_t b0 = in[i], b1 = in[i + 1];
        *o++ = B64[b0 >> 2];
        *o++ = B64[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = B64[(b1 & 15) << 2];
        *o++ = '=';
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t decode(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    // Declared outside the loop, since a foreign character leaves its slot as an earlier group set
    // it, even when that was the fill marker.
    std::uint8_t s[4] = {0, 0, 0, 0};
    std::uint8_t* o = out;
    const std::size_t groups = size / 4;
    for (std::size_t g = 0; g < groups; ++g, in += 4) {
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t v = kDecode[in[k]];
            if (v != kForeign) s[k] = v;
        }
        // All arithmetic is on 8 bits, also when a slot holds the fill marker.
        *o++ = static_cast<std::uint8_t>((s[0] << 2) | (s[1] >> 4));
        // Fill in the third slot ends the group after one byte, whatever the fourth slot holds;
        // fill only in the fourth gives two bytes.
        if (s[2] != kFill) {
            *o++ = static_cast<std::uint8_t>((s[1] << 4) | (s[2] >> 2));
            if (s[3] != kFill) *o++ = static_cast<std::uint8_t>((s[2] << 6) | s[3]);
        }
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace

std::int32_t Base64Encode(const void* input, void* output, std::int32_t size) {
    if (size <= 0) return 0;
    return static_cast<std::int32_t>(encode(static_cast<const std::uint8_t*>(input),
                                            static_cast<char*>(output), static_cast<std::size_t>(size)));
}

std::int32_t Base64Decode(const void* input, void* output, std::int32_t size) {
    if (size <= 0) return 0;
    return static_cast<std::int32_t>(decode(static_cast<const std::uint8_t*>(input),
                                            static_cast<std::uint8_t*>(output), static_cast<std::size_t>(size)));
}

std::string Base64EncodeStr(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), out.data(), bytes.size());
    return out;
}

std::string Base64DecodeStr(std::string_view text) {
    // Three bytes per group is the upper bound; the resize cuts what fill left unused: "TQ=="
    // starts with 3 and keeps 1.
    std::string out(text.size() / 4 * 3, '\0');
    out.resize(decode(reinterpret_cast<const std::uint8_t*>(text.data()),
                      reinterpret_cast<std::uint8_t*>(out.data()), text.size()));
    return out;
}

}  // namespace quindrell::crypto
