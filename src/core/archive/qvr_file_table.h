#pragma once
// The file table of a QVR file: its head ("BDF", version, MD5, size), the entries with their class
// and split bytes and byte-sum checksums, a builder of a whole table in memory, the decoder of a
// whole table, and the enciphered invisible section that may follow the entries of a kind-1 table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/archive/qvr_basics.h"
#include "core/common/version.h"

namespace quindrell::archive {

// ---- Sizes and fixed values ---------------------------------------------------------------------

inline constexpr std::size_t kFileTableHeadSize = 25;         // "BDF", version, 0, MD5, size
inline constexpr std::array<std::uint8_t, 3> kFileTableTag = {'B', 'D', 'F'};

// Class byte of a file-table entry (add kClassProtected for a protected entry).
inline constexpr std::uint8_t kClassSmall = 200;   // size < 65,534: 2-byte size, 1-byte count
inline constexpr std::uint8_t kClassMedium = 100;  // size < 4,294,835,201: 4-byte size, 2-byte count
inline constexpr std::uint8_t kClassLarge = 0;     // otherwise: 8-byte size, 4-byte count
inline constexpr std::uint8_t kClassProtected = 1;
inline constexpr std::uint64_t kSmallLimit = 65534;          // sizes below are class 200
inline constexpr std::uint64_t kMediumLimit = 4294835201ull;  // sizes below are class 100

// Split byte of a file-table entry.
inline constexpr std::uint8_t kSplitWhole = 100;      // whole in this file
inline constexpr std::uint8_t kSplitContinues = 250;  // continues in the next volume
inline constexpr std::uint8_t kSplitBegan = 200;      // began in an earlier volume
inline constexpr std::uint8_t kSplitBoth = 220;       // began earlier and continues later

// ---- Entries ------------------------------------------------------------------------------------

// Class byte for a file of `size` bytes (protected entries are odd).
constexpr std::uint8_t entryClassFor(std::uint64_t size, bool protectedEntry) {
    const std::uint8_t c = size < kSmallLimit ? kClassSmall : size < kMediumLimit ? kClassMedium : kClassLarge;
    return static_cast<std::uint8_t>(c + (protectedEntry ? kClassProtected : 0));
}
// Width in bytes of the size and start fields of a class byte: 2, 4, 8, or 0 for a class byte
// that is none of 0, 1, 100, 101, 200, 201 (such an entry has no size, start or count fields).
constexpr unsigned sizeFieldWidth(std::uint8_t classByte) {
    switch (classByte) {
        case 200: case 201: return 2;
        case 100: case 101: return 4;
        case 0: case 1: return 8;
        default: return 0;
    }
}
// Width of the block-count field: 1, 2, 4, or 0 for an unknown class byte.
constexpr unsigned countFieldWidth(std::uint8_t classByte) {
    switch (classByte) {
        case 200: case 201: return 1;
        case 100: case 101: return 2;
        case 0: case 1: return 4;
        default: return 0;
    }
}
constexpr bool isProtectedClass(std::uint8_t classByte) { return (classByte & 1u) != 0; }
constexpr bool hasStartField(std::uint8_t split) { return split == kSplitBegan || split == kSplitBoth; }

// Whether the block count of a file of `size` bytes stored from `start` fits the count field of
// its entry (1, 2 or 4 bytes by class). Always true below the class-0 sizes.
constexpr bool blockCountFits(std::uint64_t size, std::uint64_t start = 0) {
    const unsigned width = countFieldWidth(entryClassFor(size, false));
    return blockCountFor(size, start) <= (std::uint64_t{1} << (8 * width)) - 1;
}

// One file-table entry.
struct FileEntry {
    std::uint8_t classByte = kClassSmall;
    std::uint8_t split = kSplitWhole;
    std::uint64_t size = 0;              // size of the whole file
    std::uint64_t start = 0;             // written only when hasStartField(split)
    std::uint32_t blockCount = 1;
    std::uint32_t firstBlock = 0;
    std::vector<std::uint8_t> storedName;  // as stored (see makeStoredName / makeProtectedName)

    bool operator==(const FileEntry&) const = default;
};

// An entry with class, widths and block count derived from size and start (start is used only
// for split 200 and 220 and must not exceed size). The block count must fit its field
// (blockCountFits); a larger one is cut to 32 bits.
FileEntry makeFileEntry(std::uint64_t size, std::uint8_t split, std::uint64_t start,
                        std::uint32_t firstBlock, bool protectedEntry,
                        std::vector<std::uint8_t> storedName);

// Encoded length of an entry (fields, name and checksum).
std::size_t fileEntrySize(const FileEntry& e);

// Appends the entry followed by its 32-bit byte-sum checksum. Returns false (and appends nothing)
// when the stored name is longer than 65,535 bytes.
bool encodeFileEntry(const FileEntry& e, std::vector<std::uint8_t>& out);

struct FileEntryRead {
    FileEntry entry;
    std::size_t encodedSize = 0;  // bytes consumed, checksum included
    bool knownClass = false;      // the class byte is one of 0, 1, 100, 101, 200, 201
    bool checksumOk = false;      // stored checksum equals the byte sum of the entry
};

// Decodes one entry from the start of `bytes`. An unknown class byte reads no size, start or
// count fields (name length follows the split byte). Error: Truncated when the fields, the name
// or the checksum run past the end of `bytes`.
Decoded<FileEntryRead> decodeFileEntry(std::span<const std::uint8_t> bytes);

// The same decoding without copying anything: the fields, the stored name and the whole encoded
// entry (checksum included) as views into `bytes`. The checksum is left unchecked.
struct FileEntryView {
    FileEntry fields;                          // storedName left empty
    std::span<const std::uint8_t> storedName;
    std::span<const std::uint8_t> encoded;
    bool knownClass = false;
};
Decoded<FileEntryView> viewFileEntry(std::span<const std::uint8_t> bytes);
// True when the stored checksum of a viewed entry equals the byte sum of the rest of it.
bool fileEntryChecksumOk(const FileEntryView& view);

// ---- Table --------------------------------------------------------------------------------------

struct FileTableHead {
    std::uint8_t version = static_cast<std::uint8_t>(common::QKD_BDF_VERSION);
    std::uint8_t reserved = 0;
    Md5Digest md5{};                // MD5 of table bytes 21..end
    std::uint32_t entriesSize = 0;  // end of the last normal/protected entry minus the table start
};

void encodeFileTableHead(const FileTableHead& head, std::vector<std::uint8_t>& out);
// Error: Truncated (< 25 bytes), BadTag (not "BDF"), BadVersion (not QKD_BDF_VERSION).
Decoded<FileTableHead> decodeFileTableHead(std::span<const std::uint8_t> bytes);

// Builds a complete file table in memory: head, normal and protected entries, then optionally
// the invisible section; finish() patches the size field and the MD5.
//
//   FileTableBuilder b;                       // head with zero MD5 and size
//   b.addEntry(e) ...                         // normal entries, then protected entries
//   b.addInvisibleSection(invisibleEntries, keys.invisibleSectionKey());  // kind 1, optional
//   std::vector<std::uint8_t> table = b.finish();
class FileTableBuilder {
public:
    FileTableBuilder();
    // Appends a normal or protected entry. Returns false when the entry cannot be encoded (name
    // too long) or after the invisible section was added.
    bool addEntry(const FileEntry& e);
    // Appends entries already encoded by encodeFileEntry, back to back (an entry's bytes do not
    // depend on where it lies). Returns false after the invisible section was added.
    bool addEncodedEntries(std::span<const std::uint8_t> entries);
    // Appends the section marker and the entries, then enciphers the section in place with the
    // key text and IV given. Call at most once, after the last addEntry; an empty list adds no
    // section. Returns false when an entry cannot be encoded (nothing is then added).
    bool addInvisibleSection(std::span<const FileEntry> entries, std::u16string_view keyText,
                             const Vector16& iv);
    // Size field and MD5 patched; the builder is left empty.
    std::vector<std::uint8_t> finish();
    std::size_t currentSize() const { return bytes_.size(); }
    // Room for a table of about `bytes` bytes, so that a large one is not copied as it grows.
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t entriesEnd_ = 0;
    bool sectionAdded_ = false;
};

// For writers that stream the table to a file: patch the size field (offset 21) and the MD5
// (offset 5, over bytes 21..end) of a complete table held in memory.
void finishFileTable(std::span<std::uint8_t> table, std::uint32_t entriesSize);

struct FileTableRead {
    FileTableHead head;
    bool md5Ok = false;                // MD5 over bytes 21..end equals head.md5
    std::vector<FileEntryRead> entries;  // in table order, at most the count asked for
    bool truncated = false;            // the bytes ended before that many entries were read
    // Bytes from the end of the last entry read to the end of the table (the enciphered invisible
    // section of a kind-1 table); empty when the entries fill the table.
    std::span<const std::uint8_t> extraArea;
};

// Decodes a whole file table given exactly its bytes (from its start to the block table) and the
// number of entries the header announces. Errors: those of decodeFileTableHead.
Decoded<FileTableRead> decodeFileTable(std::span<const std::uint8_t> table, std::uint32_t count);

// ---- Invisible section --------------------------------------------------------------------------

struct InvisibleSectionRead {
    std::vector<FileEntryRead> entries;
    bool truncated = false;  // the last entry ran past the end of the section
};

// Deciphers a copy of the section with the key text and IV given, checks the section marker and
// decodes the entries that follow it up to the end. Errors: Truncated (< 6 bytes), WrongKey (the
// marker does not match, i.e. the wrong pass phrase or no section).
Decoded<InvisibleSectionRead> decodeInvisibleSection(std::span<const std::uint8_t> enciphered,
                                                     std::u16string_view keyText, const Vector16& iv);

}  // namespace quindrell::archive
