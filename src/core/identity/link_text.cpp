/*
 * Writes and parses a one-line text holding an archive's name, identity and size. writeLink joins
 * the fields and closes them with the sum from linkCheck. LEERN4MLINK locates the separators,
 * converts the fields into locals and recomputes that sum before it sets its outputs.
 */
#include "core/identity/link_text.h"

#include <charconv>

#include "core/common/bytes.h"

namespace quindrell::identity {

namespace {

constexpr std::string_view kScheme = "n4mlink://";
constexpr std::size_t kHexDigits = 96;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decimal number with an optional sign that fits T exactly; nothing else in the text.
template <typename T>
bool parseDecimal(std::string_view text, T& out) {
    // from_chars takes a minus but no plus, so one plus is removed first. "+12" gives 12, while
    // "12x", "++12", an empty text and a value too large for T fail.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

// At most 56 bytes of 255 are added, 14280, so the result fits the signed 32-bit number the parser
// uses. A size of 258 (0x0102) adds 1 + 2 = 3.
std::uint32_t linkCheck(const archive::THASH& identity, std::int64_t size) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : identity) sum += b;
    std::uint8_t le[8];
    common::putLE64(le, static_cast<std::uint64_t>(size));
    for (std::uint8_t b : le) sum += b;
    return sum;
}

std::string writeLink(std::string_view name, const archive::THASH& identity, std::int64_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string link(kScheme);
    // A colon would end the name early when parsed. The unsigned cast keeps UTF-8 bytes from 0x80
    // up, which a signed char would put below 0x20.
    for (char c : name) link += (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '_' : c;
    link += ':';
    for (std::uint8_t b : identity) {
        link += kHex[b >> 4];
        link += kHex[b & 15];
    }
    link += ':';
    link += std::to_string(size);
    link += ':';
    link += std::to_string(linkCheck(identity, size));
    link += '/';
    return link;
}

bool LEERN4MLINK(std::string_view link, archive::THASH& identity, std::int64_t& size, std::string& name) {
    // The shortest link that parses has 112 characters, so this refuses no valid one, and it keeps
    // the scheme loop within bounds.
    if (link.size() <= 108) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = link[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != kScheme[i]) return false;
    }
    const std::size_t nameEnd = link.find(':', kScheme.size());
    if (nameEnd == std::string_view::npos) return false;
    // The digits have a fixed length, so their closing colon is tested by position. With a
    // one-letter name they start at 12 and the size at 109.
    const std::size_t hexStart = nameEnd + 1;
    if (link.size() < hexStart + kHexDigits + 1 || link[hexStart + kHexDigits] != ':') return false;
    const std::size_t sizeStart = hexStart + kHexDigits + 1;
    const std::size_t sizeEnd = link.find(':', sizeStart);
    if (sizeEnd == std::string_view::npos) return false;
    const std::size_t checkEnd = link.find('/', sizeEnd + 1);
    if (checkEnd == std::string_view::npos) return false;

    std::int64_t s = 0;
    std::int32_t check = 0;
    if (!parseDecimal(link.substr(sizeStart, sizeEnd - sizeStart), s)) return false;
    if (!parseDecimal(link.substr(sizeEnd + 1, checkEnd - sizeEnd - 1), check)) return false;
    archive::THASH id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int hi = hexValue(link[hexStart + 2 * i]);
        const int lo = hexValue(link[hexStart + 2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (check < 0 || static_cast<std::uint32_t>(check) != linkCheck(id, s)) return false;
    identity = id;
    size = s;
    name.assign(link.substr(kScheme.size(), nameEnd - kScheme.size()));
    return true;
}

std::string toolFileName(std::string_view linkName) {
    std::string out(linkName);
    for (char& c : out)
        switch (c) {
            case '|': case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': c = '_'; break;
            default: break;
        }
    return out;
}

std::string linkNameOfPictureFile(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const std::size_t dot = base.find_last_of('.');
    // The folder is already gone, so its dots do not count: "x.y/pic" gives "pic.qvr", and
    // "a.b.png" gives "a.b.qvr".
    if (dot != std::string::npos) base.erase(dot);
    return base + ".qvr";
}

}  // namespace quindrell::identity
