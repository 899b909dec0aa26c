#pragma once
// The records of a ZIP archive as this program writes them: local file headers, central directory
// headers and the end records, with the Zip64 extension used only where a value does not fit its
// classic field (sizes and offsets of 0xFFFFFFFF or more, 65,535 entries or more).
//
// All numbers are little-endian. No encryption, data descriptors, comments or extra fields other
// than the Zip64 one.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quindrell::formats::zip {

inline constexpr std::uint32_t kLocalSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralSignature = 0x02014B50;
inline constexpr std::uint32_t kEndSignature = 0x06054B50;
inline constexpr std::uint32_t kEnd64Signature = 0x06064B50;
inline constexpr std::uint32_t kLocator64Signature = 0x07064B50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kEnd64Size = 56;
inline constexpr std::size_t kLocator64Size = 20;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;
inline constexpr std::uint8_t kMadeByUnix = 3;
// A 32-bit field holding this value (or a 16-bit one holding 0xFFFF) says "see the Zip64 record".
inline constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
inline constexpr std::uint64_t kMax16 = 0xFFFFu;

// MS-DOS date and time of a moment, in the local time zone. Moments before 1980 give 1 January
// 1980 00:00:00 and moments after 2107 give 31 December 2107 23:59:58, the ends of the range.
struct DosDateTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};
DosDateTime dosDateTime(std::time_t moment);
// The same from broken-down local time fields (year as in 2024, month 1 to 12).
DosDateTime dosDateTime(int year, int month, int day, int hour, int minute, int second);

// Whether the bytes are valid UTF-8 holding at least one character outside ASCII: such names get
// the UTF-8 flag.
bool needsUtf8Flag(std::string_view name);

// One entry of the archive: everything its two headers hold.
struct EntryRecord {
    std::string name;             // "/" between folders; a folder ends with "/"
    std::uint16_t method = kMethodStored;
    DosDateTime modified;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t mode = 0;       // Unix mode word (type and permission bits)
    // The sizes go into a Zip64 extra field (decided before the local header is written, from the
    // size the file had when it was listed, so that both headers agree).
    bool zip64Sizes = false;
};

// Whether an entry of that size needs the Zip64 size fields.
inline bool sizeNeedsZip64(std::uint64_t size) { return size >= kMax32; }

std::uint16_t versionNeeded(const EntryRecord& e);
std::uint16_t generalFlags(const EntryRecord& e);

// Appends the local header, its name and (for Zip64 sizes) its extra field.
void encodeLocalHeader(const EntryRecord& e, std::vector<std::uint8_t>& out);
// Appends the central directory header, its name and (when needed) its Zip64 extra field.
void encodeCentralHeader(const EntryRecord& e, std::vector<std::uint8_t>& out);

// Appends the end of the archive: the Zip64 end record and its locator when the count, the
// directory's size or its offset do not fit the classic record, then the classic end record.
void encodeEnd(std::uint64_t entries, std::uint64_t directoryOffset, std::uint64_t directorySize,
               std::vector<std::uint8_t>& out);
bool endNeedsZip64(std::uint64_t entries, std::uint64_t directoryOffset, std::uint64_t directorySize);

// The name an entry is stored under: "/" separators, no leading "/", no empty, "." or ".."
// components. `isFolder` adds the trailing "/". Empty when nothing is left.
std::string cleanEntryName(std::string_view name, bool isFolder);

}  // namespace quindrell::formats::zip
