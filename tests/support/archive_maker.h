#pragma once
// Test archives made by the creation engine: files are written under a source folder and packed
// into a single archive or a set of volumes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quindrell::testing {

struct SourceFile {
    std::string name;     // relative path with "/" separators
    std::string content;  // bytes of the file
    // The name stored in the archive when it differs from `name`: hostile names that no file
    // system takes (too long, control characters) are packed from a file of an ordinary name.
    // Names with control characters, and a name given a second time, which the engine leaves out,
    // are written into the finished file table in place of a stand-in name (normal files of a
    // single archive only).
    std::string storedName{};
};

struct ArchiveRequest {
    std::vector<SourceFile> normal;
    std::vector<SourceFile> protectedFiles;
    std::vector<SourceFile> invisible;
    std::string pass1;
    std::string pass2;
    std::int64_t volumeLimit = 0;  // > 0: a set of volumes of about this size
    unsigned workers = 2;
};

// Writes the files under dir/"src-N"/ and packs them into dir/archiveName (a set: its volumes
// dir/NAME.0001.qvr, ...). Returns the paths written, volume 1 first; fails the running test (and
// returns nothing) when the engine does not finish.
std::vector<std::filesystem::path> makeArchive(const std::filesystem::path& dir, const std::string& archiveName,
                                               const ArchiveRequest& request);

// Deterministic pseudo-random bytes (poorly compressible).
std::string noiseBytes(std::size_t n, std::uint32_t seed);

}  // namespace quindrell::testing
