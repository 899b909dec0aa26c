#pragma once
// An independent reader of ZIP archives for the tests, written from PKWARE's application note: it
// finds the end record (and the Zip64 end record through its locator), walks the central
// directory, and checks every entry against its local header, the entries' data against their
// sizes and CRC-32 (inflating with zlib), and the layout (entries back to back from offset 0, the
// directory right after them, Zip64 records present exactly when a value needs them).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quindrell::testing {

struct ZipEntryInfo {
    std::string name;
    std::uint16_t madeBy = 0, versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc = 0, externalAttributes = 0;
    std::uint64_t compressedSize = 0, uncompressedSize = 0, localHeaderOffset = 0;
    bool zip64Extra = false;          // the central header carries a Zip64 extra field
    std::string content;              // the inflated data (entries up to 64 MiB)
};

struct ZipInfo {
    std::vector<ZipEntryInfo> entries;
    bool zip64End = false;            // Zip64 end record and locator present
    std::vector<std::string> problems;  // empty when every check passed
};

ZipInfo readZip(const std::filesystem::path& archive);

}  // namespace quindrell::testing
