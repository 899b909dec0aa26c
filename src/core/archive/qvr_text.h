#pragma once
// UTF-8 and UTF-16 as the QVR layout needs them: stored names and pass phrases are UTF-16, the
// program's text is UTF-8. Invalid input never fails; it becomes U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quindrell::archive {

// UTF-8 to UTF-16 code units (invalid sequences become U+FFFD) and back.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// UTF-8 of `count` UTF-16 code units, unit(i) giving the i-th: a surrogate pair becomes one code
// point, a lone surrogate U+FFFD. The length is worked out first, so that the text is written
// in place with one allocation; a text of ASCII alone is copied unit by unit.
template <class Unit>
std::string utf8OfUnits(std::size_t count, Unit unit) {
    const auto isHigh = [](std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto isLow = [](std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    std::size_t length = 0;
    bool ascii = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = unit(i);
        if (c < 0x80) {
            ++length;
            continue;
        }
        ascii = false;
        if (isHigh(c) && i + 1 < count && isLow(unit(i + 1))) {
            length += 4;
            ++i;
        } else {
            length += c < 0x800 ? 2 : 3;  // a lone surrogate becomes U+FFFD, 3 bytes
        }
    }
    std::string out(length, '\0');
    char* o = out.data();
    if (ascii) {
        for (std::size_t i = 0; i < count; ++i) o[i] = static_cast<char>(unit(i));
        return out;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t cp = unit(i);
        if (isHigh(cp) && i + 1 < count && isLow(unit(i + 1))) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            *o++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace quindrell::archive
