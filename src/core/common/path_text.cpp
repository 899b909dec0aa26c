/*
 * Tests text for control bytes and well-formed UTF-8, and rewrites it so that a terminal does not
 * act on what it holds. The UTF-8 check and the escaping share one decoder, so they agree on what
 * is well formed. Both step through the text by the length it returns; a length of 0 ends the
 * check with false, while the escaping writes that byte as hex and goes on.
 */
#include "core/common/path_text.h"

#include <algorithm>
#include <cstdint>

namespace quindrell::common {

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

namespace {

// Length of the UTF-8 sequence at text[i] (1 to 4), or 0 when it is not well formed.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    if (b < 0x80) return 1;
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) n = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    // Comes before the continuation bytes are read, as `at` does no bounds check of its own.
    if (i + n > text.size()) return 0;
    // The mask keeps the payload bits of the first byte: for E2 82 AC, n is 3 and E2 & 0F gives 2,
    // then 82 and AC add six bits each, making 0x20AC.
    std::uint32_t cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void appendHex(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

}  // namespace

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string escapeForTerminal(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A run of printable ASCII goes over as it is.
        std::size_t plain = i;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
               static_cast<unsigned char>(text[plain]) < 0x7F)
            ++plain;
        if (plain > i) {
            out.append(text.substr(i, plain - i));
            i = plain;
            continue;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        // Single control bytes, bytes that are not UTF-8, and the C1 controls (C2 80 to C2 9F).
        const bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        const bool control = n == 1 && (b < 0x20 || b == 0x7F) && !(keepLineBreaks && b == '\n');
        if (n == 0 || control || c1) {
            // A bad byte is escaped alone and decoding resumes at the next one, so E2 82 41
            // becomes \xe2\x82A and the letter is kept.
            const std::size_t k = n == 0 ? 1 : n;
            for (std::size_t j = 0; j < k; ++j) appendHex(out, static_cast<unsigned char>(text[i + j]));
            i += k;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace quindrell::common
