#pragma once
// Small helpers shared by the archive code: the byte checksum of the archive format, the
// pass-phrase adjustment, number formatting for labels and volume names, a signed minimum, sums
// and percentages of sizes that never overflow, and the time-left text of the progress windows.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quindrell::common {

// Sum of the first n bytes of data, each unsigned, wrapping modulo 2^32. n = 0 gives 0.
std::uint32_t CHECKSUM(const std::uint8_t* data, std::uint32_t n);
// Sum of all bytes of data, wrapping modulo 2^32.
std::uint32_t CHECKSUM(std::span<const std::uint8_t> data);

// Pass-phrase adjustment applied before a pass phrase becomes a key: one space is appended when
// the length of the UTF-8 text in bytes is a multiple of 3 (the empty text included).
std::string COMPR_CONT(std::string_view utf8);

// Decimal digits of n with "." between groups of three digits and a leading "-" for negatives,
// e.g. 1234567 -> "1.234.567". Pure: touches no locale or other shared state; valid for the whole
// int64 range.
std::string INTTOSTRC(std::int64_t n);

// Decimal digits of n, padded in front with "0" to at least `width` characters; never truncated.
std::string INTTOSTRCN(std::uint32_t n, std::uint8_t width);

// a when a < b, else b.
std::int32_t MIN(std::int32_t a, std::int32_t b);

// sum + n, held at the limits of int64 instead of overflowing: sizes read from damaged or crafted
// archives can be anything.
std::int64_t addSaturating(std::int64_t sum, std::int64_t n);
// part * 100 / whole, kept between 0 and 100 and computed without overflow; 100 when whole is not
// above 0.
int percentOf(std::int64_t part, std::int64_t whole);

// The time-left text of the progress windows, "HH:MM:SS:00", from two samples of the remaining
// bytes taken one second apart: the rate is the low 32 bits of (previous - now); a rate of 0 gives
// "00:00:00:00", else hours (mod 24), minutes and seconds of now div rate, each with two digits.
std::string timeLeftText(std::int64_t previousRemaining, std::int64_t remaining);

}  // namespace quindrell::common
