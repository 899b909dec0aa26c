#include "core/common/ini.h"

#include <algorithm>
#include <limits>

namespace quindrell::common {
namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Integers and booleans never hold ";" or "#", so for them such a character starts a comment.
std::string_view typedPart(std::string_view value) {
    const auto cut = value.find_first_of(";#");
    if (cut != std::string_view::npos) value = value.substr(0, cut);
    return trim(value);
}

}  // namespace

std::optional<std::int32_t> parseIniInteger(std::string_view text) {
    text = typedPart(text);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > std::int64_t{1} << 32) return std::nullopt;  // far beyond the range
    }
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.bom_ = true;
        text.remove_prefix(3);
    }
    const auto firstEnd = text.find('\n');
    doc.crlf_ = firstEnd != std::string_view::npos && firstEnd > 0 && text[firstEnd - 1] == '\r';

    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        // Every carriage return before the line feed goes: a line kept with one at its end would
        // lose it at the next reading, so the file would change from one save to the next.
        while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        Line line;
        line.text = std::string(raw);
        const std::string_view t = trim(raw);
        if (!t.empty() && t.front() == '[') {
            auto close = t.find(']');
            std::string_view name = t.substr(1, close == std::string_view::npos ? t.npos : close - 1);
            line.kind = Kind::Section;
            current = std::string(trim(name));
        } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
            const auto eq = t.find('=');
            if (eq != std::string_view::npos && !trim(t.substr(0, eq)).empty()) {
                line.kind = Kind::Entry;
                line.key = std::string(trim(t.substr(0, eq)));
                line.value = std::string(trim(t.substr(eq + 1)));
            }
        }
        line.section = current;
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string IniDocument::serialize() const {
    const char* eol = crlf_ ? "\r\n" : "\n";
    std::string out = bom_ ? "\xEF\xBB\xBF" : "";
    for (const auto& line : lines_) {
        out += line.text;
        out += eol;
    }
    return out;
}

const IniDocument::Line* IniDocument::find(std::string_view section, std::string_view key) const {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->kind == Kind::Entry && sameName(it->section, section) && sameName(it->key, key))
            return &*it;
    return nullptr;
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
    if (const Line* line = find(section, key)) return line->value;
    return std::nullopt;
}

std::string IniDocument::readString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
    const Line* line = find(section, key);
    if (!line) return std::string(fallback);
    std::string_view v = line->value;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::int32_t IniDocument::readInteger(std::string_view section, std::string_view key,
                                      std::int32_t fallback) const {
    const Line* line = find(section, key);
    if (!line) return fallback;
    return parseIniInteger(line->value).value_or(fallback);
}

bool IniDocument::readBool(std::string_view section, std::string_view key, bool fallback) const {
    const Line* line = find(section, key);
    if (!line) return fallback;
    const std::string_view v = typedPart(line->value);
    for (std::string_view yes : {"true", "yes", "on"})
        if (sameName(v, yes)) return true;
    for (std::string_view no : {"false", "no", "off"})
        if (sameName(v, no)) return false;
    if (auto n = parseIniInteger(v)) return *n != 0;
    return fallback;
}

void IniDocument::writeString(std::string_view section, std::string_view key, std::string_view rawValue) {
    // A line break would end the entry early and let the rest of the value pose as another line.
    std::string cleaned(rawValue);
    std::replace_if(cleaned.begin(), cleaned.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // Blanks around a value do not survive the text form: drop them now, so that the value reads
    // the same before and after the file is read again.
    const std::string_view value = trim(cleaned);
    // Update the key that counts when read (the last of its name) where it stands.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        if (it->kind == Kind::Entry && sameName(it->section, section) && sameName(it->key, key)) {
            it->value = std::string(value);
            it->text = it->key + "=" + it->value;
            return;
        }
    }

    Line entry;
    entry.kind = Kind::Entry;
    entry.key = std::string(key);
    entry.value = std::string(value);
    entry.text = entry.key + "=" + entry.value;

    // New key: after the last key (or the header) of the section's last occurrence, so that comments
    // and blank lines that lead into the next section stay in front of it.
    std::optional<std::size_t> header;
    for (std::size_t i = lines_.size(); i-- > 0;) {
        if (lines_[i].kind == Kind::Section && sameName(lines_[i].section, section)) {
            header = i;
            break;
        }
    }
    if (header || section.empty()) {
        std::size_t after = 0;  // insertion index
        std::size_t i = header ? *header + 1 : 0;
        if (header) after = *header + 1;
        for (; i < lines_.size() && lines_[i].kind != Kind::Section; ++i)
            if (lines_[i].kind == Kind::Entry) after = i + 1;
        entry.section = header ? lines_[*header].section : std::string();
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after), std::move(entry));
        return;
    }

    // New section at the end, one blank line after whatever comes before it.
    if (!lines_.empty() && !trim(lines_.back().text).empty()) lines_.push_back(Line{});
    Line head;
    head.kind = Kind::Section;
    head.section = std::string(section);
    head.text = "[" + head.section + "]";
    lines_.push_back(std::move(head));
    entry.section = std::string(section);
    lines_.push_back(std::move(entry));
}

void IniDocument::writeInteger(std::string_view section, std::string_view key, std::int64_t value) {
    writeString(section, key, std::to_string(value));
}

void IniDocument::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

}  // namespace quindrell::common
