/*
 * Stateless helpers for checksums, number texts and size arithmetic. Their results depend on the
 * arguments alone. The arithmetic on sizes is done in wider or unsigned types, or with an overflow
 * check, so that extreme values give a defined result.
 */
#include "core/common/general.h"

#include <algorithm>
#include <limits>

namespace quindrell::common {

std::uint32_t CHECKSUM(const std::uint8_t* data, std::uint32_t n) {
    // Four independent accumulators let the compiler vectorise the loop; unsigned arithmetic
    // wraps modulo 2^32 exactly as the format requires.
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += data[i];
        s1 += data[i + 1];
        s2 += data[i + 2];
        s3 += data[i + 3];
    }
    // Adds the up to three bytes left over when n is not a multiple of 4.
    for (; i < n; ++i) s0 += data[i];
    return s0 + s1 + s2 + s3;
}

std::uint32_t CHECKSUM(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    // Feed in pieces that fit the 32-bit count; the sum wraps the same way either way.
    while (left > 0) {
        const auto piece = static_cast<std::uint32_t>(left > 0x80000000u ? 0x80000000u : left);
        sum += CHECKSUM(p, piece);
        p += piece;
        left -= piece;
    }
    return sum;
}

std::string COMPR_CONT(std::string_view utf8) {
    std::string out(utf8);
    if (utf8.size() % 3 == 0) out.push_back(' ');
    return out;
}

std::string INTTOSTRC(std::int64_t n) {
    // Magnitude as unsigned so that INT64_MIN needs no special case.
    std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    // The longest result takes 26 characters: 19 digits, 6 dots and a sign.
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    int digits = 0;
    do {
        // Digits are written from the right, with a dot before the 4th, 7th and so on, so 123456
        // gets one dot and no leading one.
        if (digits > 0 && digits % 3 == 0) *--p = '.';
        *--p = static_cast<char>('0' + mag % 10);
        mag /= 10;
        ++digits;
    } while (mag != 0);
    if (n < 0) *--p = '-';
    return std::string(p, end);
}

std::string INTTOSTRCN(std::uint32_t n, std::uint8_t width) {
    std::string digits = std::to_string(n);
    // The test also keeps the unsigned subtraction from wrapping when the number is wider than
    // width.
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::int32_t MIN(std::int32_t a, std::int32_t b) { return a < b ? a : b; }

std::int64_t addSaturating(std::int64_t sum, std::int64_t n) {
    std::int64_t out = 0;
    // A sum overflows only when both terms have the same sign, so the sign of n tells which limit
    // was passed.
    if (__builtin_add_overflow(sum, n, &out))
        return n < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

int percentOf(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return 100;
    // part * 100 can exceed int64, hence the 128-bit product. The division drops the fraction: 999
    // of 1000 gives 99, so 100 means finished when part starts below whole.
    const __int128 p = static_cast<__int128>(part) * 100 / whole;
    return static_cast<int>(std::clamp<__int128>(p, 0, 100));
}

std::string timeLeftText(std::int64_t previousRemaining, std::int64_t remaining) {
    // Unsigned subtraction stays defined when remaining has grown; the rate then wraps to a large
    // number.
    const std::uint32_t rate =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(previousRemaining) - static_cast<std::uint64_t>(remaining));
    if (rate == 0) return "00:00:00:00";
    // From 36610000 down to 36600000 the rate is 10000, which leaves 3660 seconds: "01:01:00:00".
    const std::int64_t s = remaining / static_cast<std::int64_t>(rate);
    auto two = [](std::int64_t v) {
        std::string t = std::to_string(v);
        return v < 10 && v >= 0 ? "0" + t : t;
    };
    return two((s / 3600) % 24) + ":" + two((s / 60) % 60) + ":" + two(s % 60) + ":00";
}

}  // namespace quindrell::common
