#pragma once
// Paths and names as text: the longest component and path that the file system takes, and a text
// made safe to show on a terminal or in a log. Extraction checks entry names against them, the
// format readers their folder paths, and every job escapes the names it logs.

#include <cstddef>
#include <string>
#include <string_view>

namespace quindrell::common {

// The longest component and the longest path (destination included) that a target may have.
inline constexpr std::size_t kMaxComponentBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;

// True when the text holds a byte below 0x20 or 0x7F (NUL included).
bool hasControlCharacter(std::string_view text);
// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUtf8(std::string_view text);
// A text made safe to print on a terminal or in a log: control bytes (below 0x20 and 0x7F), the
// C1 controls U+0080 to U+009F and bytes that are not UTF-8 are written as \xHH (each byte);
// everything else, other scripts included, is kept. `keepLineBreaks` keeps "\n" as it is, for
// texts of the program's own (message boxes) that may hold a name: nothing but a line break passes.
std::string escapeForTerminal(std::string_view text, bool keepLineBreaks = false);

}  // namespace quindrell::common
