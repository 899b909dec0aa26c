#pragma once
// Small text helpers shared by the foreign-archive readers for the names they decode.

#include <cstdint>
#include <string>
#include <string_view>

namespace quindrell::formats {

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// Well-formed UTF-8 holding at least one byte above 127 (plain ASCII reads the same in every
// single-byte code and needs no decision).
bool validUtf8(std::string_view bytes);

}  // namespace quindrell::formats
