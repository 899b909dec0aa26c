/*
 * Reads the update server's answer into numbers and an address, ranks its version against the
 * program's own, and formats versions for display.
 */
#include "core/common/update_answer.h"

#include "core/common/version.h"

namespace quindrell::common {

namespace {

bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

// Compares the packed numbers: 2.3 gives 2 * 256 + 3 = 515, above 0x0200 = 512, while 2.0 itself
// is not newer. Two digits cap a parsed minor at 99, so it cannot spill into the major's bits.
bool UpdateAnswer::newer() const { return number() > static_cast<std::int32_t>(QKDP_VERSION); }

std::string UpdateAnswer::versionText() const {
    return "v" + std::to_string(major) + "." + std::to_string(minor);
}

std::optional<UpdateAnswer> parseUpdateAnswer(std::string_view body) {
    if (body.size() < 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i)
        if (!asciiDigit(body[i])) return std::nullopt;
    UpdateAnswer answer;
    answer.major = (body[0] - '0') * 10 + (body[1] - '0');
    answer.minor = (body[2] - '0') * 10 + (body[3] - '0');
    std::string_view rest = body.substr(4);
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
    answer.address = std::string(rest);
    return answer;
}

std::string versionText(std::uint16_t version) {
    return "v" + std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

}  // namespace quindrell::common
