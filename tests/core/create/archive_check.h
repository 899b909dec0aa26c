#pragma once
// Decodes a QVR archive or volume set written by a creation job with the codec's decoders and
// checks every structure: header sections, trailer, file-table and block-table MD5s, entry
// checksums, block digests, the identity, and the contents of every file. Failures are reported
// through GoogleTest; the decoded files are returned for comparison.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_keys.h"

namespace quindrell::testing {

struct DecodedFile {
    std::string content;
    archive::FileKind kind = archive::FileKind::Normal;
    std::vector<std::uint8_t> splits;  // split byte of each piece, in volume order
};

struct DecodedArchive {
    std::map<std::string, DecodedFile> files;  // by name ("/" separators)
    std::vector<std::string> order;            // names in entry order
    archive::Vector16 randomVector{};
    archive::Identity identity{};                  // kind 1: the archive's; kind 2: volume 1's
    std::uint32_t volumes = 0;
    std::vector<std::uint64_t> volumeSizes;
    std::vector<std::uint32_t> volumeEntries;  // file-table entries of each volume
};

// A single archive (kind 1).
DecodedArchive checkSingleArchive(const std::filesystem::path& path, const std::string& pass1,
                                  const std::string& pass2);
// A volume set: volumes base.0001.qvr, base.0002.qvr ... until the one whose header says it is
// the last.
DecodedArchive checkVolumeSet(const std::string& chosenName, const std::string& pass1);

}  // namespace quindrell::testing
