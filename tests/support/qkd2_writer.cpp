/*
 * Builds an old-format archive in memory, appending to one string in the order a reader meets the
 * fields. The directory goes out before the data, so block counts are computed from the sizes up
 * front.
 */
#include "support/qkd2_writer.h"

#include "core/archive/format_constants.h"

namespace quindrell::testing {
namespace {

// Low byte first: 0x1234 is stored as 34 12.
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string makeQkd2(const std::vector<Qkd2File>& files, const Qkd2Options& options) {
    std::string out;
    out.append(archive::kQkd2Tag.begin(), archive::kQkd2Tag.end());
    // XOR with a nonzero value changes each byte but keeps the length.
    for (std::uint8_t b : archive::kQkd2Signature)
        out.push_back(static_cast<char>(options.wrongSignature ? b ^ 0x5A : b));
    put16(out, static_cast<std::uint16_t>(files.size()));
    for (const Qkd2File& f : files) {
        // Rounds up: with blocks of 65535, 65536 bytes give 2 and an empty file gives 0. The block
        // size must be 1 to 65535, since a record's length has 16 bits.
        const std::uint32_t blocks =
            static_cast<std::uint32_t>((f.content.size() + options.blockSize - 1) / options.blockSize);
        put32(out, static_cast<std::uint32_t>(f.content.size()));
        put32(out, blocks);
        out.push_back(static_cast<char>(f.name.size()));
        out += f.name;
    }
    out += "SDT";
    for (const Qkd2File& f : files) {
        for (std::size_t pos = 0; pos < f.content.size(); pos += options.blockSize) {
            const std::string chunk = f.content.substr(pos, options.blockSize);
            std::uint32_t sum = 0;
            // Unsigned, so bytes above 127 add to the sum.
            for (unsigned char c : chunk) sum += c;
            out += "BLD";
            put16(out, static_cast<std::uint16_t>(chunk.size()));
            put32(out, sum);
            out += chunk;
        }
        out += "FDA";
    }
    out += "EOF";
    return out;
}

}  // namespace quindrell::testing
