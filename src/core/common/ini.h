#pragma once
// A small INI codec that edits a file the way a person would: it keeps comments, blank lines,
// unknown sections and keys and the order of everything already present, updates a key where it
// stands and appends new keys at the end of their section (new sections at the end of the file), so
// a fresh file gets exactly the order in which the keys are set.
//
// Reading rules:
// - "[name]" starts a section; spaces inside the brackets and anything after "]" are ignored.
// - "key = value": spaces and tabs around the key and the value are removed. A line without "=" or
//   with an empty key is kept but means nothing.
// - Lines whose first non-blank character is ";" or "#" are comments; blank lines are ignored.
// - Section and key names match without regard to ASCII case.
// - A section that appears twice is one section; of a key that appears twice, the last one counts.
// - LF and CRLF line ends are both read; a file read with CRLF is written with CRLF. A UTF-8 byte
//   order mark at the start is skipped and written back.
// Booleans are written as 1 and 0, integers in decimal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindrell::common {

class IniDocument {
public:
    IniDocument() = default;
    static IniDocument parse(std::string_view text);

    // The whole file as text.
    std::string serialize() const;

    // The raw value of a key (trimmed), nothing when the section or key is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // Typed reads; each gives `fallback` for a missing key or a value that is not of its type.
    // Strings lose one pair of enclosing double quotes.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    // Decimal with an optional sign, within the 32-bit signed range; a trailing ";" or "#" comment
    // after blanks is allowed.
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t fallback) const;
    // 1/0, true/false, yes/no, on/off (any case), or any decimal integer (non-zero is true).
    bool readBool(std::string_view section, std::string_view key, bool fallback) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int64_t value);
    void writeBool(std::string_view section, std::string_view key, bool value);

private:
    enum class Kind { Other, Section, Entry };
    struct Line {
        Kind kind = Kind::Other;
        std::string text;     // the line as read, without its line end
        std::string section;  // Section: its name; Entry: the section it belongs to
        std::string key;      // Entry only
        std::string value;    // Entry only
    };
    std::vector<Line> lines_;
    bool crlf_ = false;
    bool bom_ = false;

    const Line* find(std::string_view section, std::string_view key) const;
};

// Parses a decimal 32-bit signed integer as IniDocument::readInteger does.
std::optional<std::int32_t> parseIniInteger(std::string_view text);

}  // namespace quindrell::common
