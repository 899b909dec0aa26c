#pragma once
// Writes old-format QKD2 archives for tests: the "QKD2" tag, the signature, the directory of
// file records, "SDT", then each file's data as "BLD" records closed by "FDA", and "EOF".

#include <cstdint>
#include <string>
#include <vector>

namespace quindrell::testing {

struct Qkd2File {
    std::string name;     // stored one byte per character
    std::string content;
};

struct Qkd2Options {
    std::uint32_t blockSize = 65535;  // plain bytes per "BLD" record
    bool wrongSignature = false;
};

// The whole archive. The block count of each directory record is the number of "BLD" records of
// the file (an empty file has none).
std::string makeQkd2(const std::vector<Qkd2File>& files, const Qkd2Options& options = {});

}  // namespace quindrell::testing
