#pragma once
// Base64 with the standard alphabet of RFC 4648 and "=" as fill character, no line breaks.
//
// Decoding is lenient in the way the cipher framework's string routines expect: input is taken in
// whole groups of four characters (1 to 3 characters left over at the end are ignored), "=" marks
// the end of a group's data, and a character outside the alphabet is skipped over but still takes
// its place in the group: its slot keeps the value it had in the previous group (zero in the first
// group). Nothing is ever reported as an error.

#include <cstdint>
#include <string>
#include <string_view>

namespace quindrell::crypto {

// The 64 characters of the alphabet, indexed by a 6-bit value.
inline constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes `size` bytes of input into output, which must hold ((size + 2) / 3) * 4 characters.
// Returns that number of characters; a negative size is taken as 0.
std::int32_t Base64Encode(const void* input, void* output, std::int32_t size);
// Decodes `size` characters of input into output, which must hold (size / 4) * 3 bytes.
// Returns the number of bytes written.
std::int32_t Base64Decode(const void* input, void* output, std::int32_t size);

std::string Base64EncodeStr(std::string_view bytes);
std::string Base64DecodeStr(std::string_view text);

}  // namespace quindrell::crypto
