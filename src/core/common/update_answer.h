#pragma once
// The update server's answer: one line of text whose characters 1-2 are the latest major version and
// 3-4 the latest minor version, both in decimal, followed by the download address.
//
//   "0203https://example.org/get"  ->  version 2.3, address "https://example.org/get"
//
// Anything else (fewer than four characters, a version character that is not an ASCII digit) is no
// answer at all; the caller keeps what it showed before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quindrell::common {

// Path of the update request on the web server.
inline constexpr char UPDATE_PATH[] = "/quindrell/update_ver.php";
// The answer is one line: a longer body is no answer, and the connection is dropped once it passes
// this size.
inline constexpr std::size_t UPDATE_ANSWER_MAX_BYTES = 4096;

struct UpdateAnswer {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::string address;  // trimmed of surrounding white space; may be empty

    // (major << 8) | minor, comparable with QKDP_VERSION.
    std::int32_t number() const { return (major << 8) | minor; }
    // Strictly newer than this program.
    bool newer() const;
    // "v2.3": both parts in decimal without leading zeros.
    std::string versionText() const;
    bool operator==(const UpdateAnswer&) const = default;
};

std::optional<UpdateAnswer> parseUpdateAnswer(std::string_view body);

// "v" + high byte + "." + low byte of a version number, e.g. "v2.0" for 0x0200.
std::string versionText(std::uint16_t version);

}  // namespace quindrell::common
