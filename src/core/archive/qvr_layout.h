#pragma once
// Byte layout of QVR archives: records, encoders and decoders of every fixed structure of an
// archive file (header, trailer, file table with its entries, stored names and invisible section,
// block table, identity), the names of the volumes of a split archive, and the rules that pick the
// key text and initial vector of every enciphered unit.
//
// Conventions:
// - Encoders append to a std::vector<std::uint8_t>; they never fail unless they return bool or a
//   Decoded<> (a stored name that does not fit its 16-bit length field).
// - Decoders take exactly the bytes they may look at and never read past them. They return
//   Decoded<T>: either a value or a DecodeError saying which check failed. Checks that a reader
//   must record rather than stop on (section checksums, trailer MD5, entry checksums) are returned
//   as flags inside the value.
// - All integers are little-endian. Values wider than their field are written truncated to the
//   field (the helpers below always produce values that fit).
// - Nothing here touches files, threads or global state (except one cached deflate compressor per
//   thread for stored names); every function is safe to call from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archive/format_constants.h"
#include "core/common/version.h"
#include "core/crypto/digests.h"
#include "core/platform/system.h"

namespace quindrell::archive {

// ---- Sizes and fixed values ---------------------------------------------------------------------

inline constexpr std::uint32_t kBlockSize = 65535;            // plain bytes per chunk
inline constexpr std::size_t kMaxStoredBlockSize = 65566;     // zlib bound of one full chunk
inline constexpr std::size_t kHeaderSize1 = 149;              // header of a single-file archive
inline constexpr std::size_t kHeaderSize2 = 198;              // header of a volume
inline constexpr std::size_t kTrailerSize = 101;
inline constexpr std::size_t kFileTableHeadSize = 25;         // "BDF", version, 0, MD5, size
inline constexpr std::size_t kBlockTableHeadSize = 25;        // version, MD5, count, length
inline constexpr std::size_t kBlockEntrySize = 36;            // without the offset qword
inline constexpr std::size_t kBlockEntryWithOffsetSize = 44;  // entries k with k % 20 == 0
inline constexpr std::uint32_t kBlockOffsetEvery = 20;
inline constexpr std::size_t kMd5SliceSize = 131070;          // slice size for large MD5 ranges
// Largest stored name accepted when inflating a name (UTF-16 bytes); longer names are damage.
inline constexpr std::size_t kMaxNameBytes = 1u << 20;

inline constexpr std::uint8_t kKindSingle = 1;
inline constexpr std::uint8_t kKindVolume = 2;
inline constexpr std::uint8_t kAnotherVolumeFollows = 100;  // kind-2 header byte 11
inline constexpr std::uint16_t kVolumeClosed = 100;         // kind-2 header word 92, final header
inline constexpr std::uint8_t kBlockMarker = 100;           // marker byte of a block-table entry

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

inline constexpr std::array<std::uint8_t, 6> kHeaderMagic = {'R', 'A', 'R', 'I', 'Z', 'O'};
inline constexpr std::array<std::uint8_t, 3> kFileTableTag = {'B', 'D', 'F'};
inline constexpr std::array<std::uint8_t, 3> kTrailerTag = {'B', 'D', 'f'};
inline constexpr std::array<std::uint8_t, 3> kTrailerEndTag = {'F', 'D', 'F'};

using Identity = std::array<std::uint8_t, 48>;     // SHA-384 over the block digests
using BlockDigest = std::array<std::uint8_t, 32>;  // SHA-256 of a stored block
using Md5Digest = std::array<std::uint8_t, 16>;
using Vector16 = std::array<std::uint8_t, 16>;     // an initial vector

// ---- Results ------------------------------------------------------------------------------------

enum class DecodeError : std::uint8_t {
    None = 0,
    Truncated,   // fewer bytes than the structure needs (or than its length fields claim)
    BadTag,      // a text tag differs
    BadVersion,  // a version byte differs
    BadValue,    // a field holds a value the structure cannot have
    BadStream,   // a zlib stream does not inflate, or not to an acceptable size
    WrongKey,    // deciphered bytes do not start with the expected marker
    BadText,     // inflated name bytes are not UTF-16 (odd length)
    TooLarge,    // the input is larger than the structure allows
};

// Short English description of an error, for logs.
const char* describe(DecodeError error);

// Either a value or the error that prevented it.
template <class T>
class Decoded {
public:
    Decoded(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Decoded(DecodeError error) : error_(error) {}   // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    DecodeError error() const { return error_; }
    // Precondition: ok().
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }
    const T& operator*() const& { return *value_; }

private:
    std::optional<T> value_;
    DecodeError error_ = DecodeError::None;
};

// ---- Checksums and digests ----------------------------------------------------------------------

// Low 16 bits of the byte sum of bytes [0, end) of a header.
std::uint16_t headerSectionChecksum(std::span<const std::uint8_t> header, std::size_t end);
// MD5 of a range, fed in slices of kMd5SliceSize (same digest as one pass).
Md5Digest md5OfRange(std::span<const std::uint8_t> bytes);

// ---- Header -------------------------------------------------------------------------------------

// One header of either kind. Fields that exist only in kind 2 are ignored for kind 1.
struct Header {
    std::uint8_t kind = kKindSingle;              // byte 8: 1 single file, 2 volume
    std::uint16_t version = common::QKD_VERSION;          // word 6
    std::uint16_t volume = 1;                     // word 9: low 16 bits of the volume number
    std::uint8_t anotherVolume = 0;               // kind 2, byte 11: 100 when another follows
    Identity setIdentity{};                       // kind 2, bytes 12..59
    std::uint32_t filesTotal = 0;                 // 11/60
    std::uint32_t filesHere = 0;                  // 15/64
    std::uint32_t blockCount = 0;                 // 19/68
    std::uint32_t blockCount2 = 0;                // 23/72 (same value as written)
    std::uint64_t fileSize = 0;                   // 27/76
    std::uint64_t uncompressedTotal = 0;          // 35/84
    std::uint16_t closedWord = 0;                 // 43/92: kind 2 final header 100, else 0
    Vector16 randomVector{};                      // 45/94
    std::uint32_t reserved1 = 0;                  // 63/112, four zero bytes
    Identity identity{};                          // 67/116
    std::uint16_t reserved2 = 0;                  // 117/166, zero
    std::uint32_t dataStart = 0;                  // 119/168
    std::uint32_t fileTableOffset = 0;            // 123/172
    std::uint32_t blockTableOffset = 0;           // 127/176
    Vector16 randomVector2{};                     // 131/180, the random vector again

    bool operator==(const Header&) const = default;
};

// 198 for kind 2, 149 for any other kind byte (the reader treats unknown kinds as kind 1).
constexpr std::size_t headerSize(std::uint8_t kind) {
    return kind == kKindVolume ? kHeaderSize2 : kHeaderSize1;
}
// Offsets of the three section checksums of a header of that kind (61/110, 115/164, 147/196).
struct HeaderChecksumOffsets {
    std::size_t section1, section2, section3;
};
constexpr HeaderChecksumOffsets headerChecksumOffsets(std::uint8_t kind) {
    return kind == kKindVolume ? HeaderChecksumOffsets{110, 164, 196}
                               : HeaderChecksumOffsets{61, 115, 147};
}

// Appends headerSize(h.kind) bytes: "RARIZO", the fields, and the three nested section checksums
// (each over all header bytes before it).
void encodeHeader(const Header& h, std::vector<std::uint8_t>& out);

struct HeaderRead {
    Header header;
    bool magicOk = false;     // bytes 0..5 are "RARIZO"
    bool section1Ok = false;  // stored checksum words equal the recomputed ones
    bool section2Ok = false;
    bool section3Ok = false;
    bool intact() const { return magicOk && section1Ok && section2Ok && section3Ok; }
};

// True when the bytes start with "RARIZO" / with the QKD2 tag.
bool hasQvrMagic(std::span<const std::uint8_t> bytes);
bool hasQkd2Tag(std::span<const std::uint8_t> bytes);

// Decodes a header from the start of `bytes` (which may hold more). The kind byte chooses the
// layout. Error: Truncated when fewer than 9 bytes, or fewer than headerSize(kind). The magic,
// the version and the checksums are reported, not enforced.
Decoded<HeaderRead> decodeHeader(std::span<const std::uint8_t> bytes);

// ---- Trailer ------------------------------------------------------------------------------------

struct Trailer {
    std::uint16_t version = common::QKD_VERSION;  // R+19
    std::uint8_t kind = kKindSingle;      // R+21
    std::uint16_t volume = 1;             // R+22
    Identity identity{};                  // R+24
    std::uint32_t dataStart = 0;          // R+72
    std::uint32_t fileTableOffset = 0;    // R+76
    std::uint32_t blockTableOffset = 0;   // R+80
    std::uint32_t blockCount = 0;         // R+84
    std::uint64_t sizeField = 0;          // R+88: trailerSizeField(R)
    std::uint16_t zeroWord = 0;           // R+96

    bool operator==(const Trailer&) const = default;
};

// The value of the qword at R+88 for a trailer written at offset R: R + 117 (file size + 16).
constexpr std::uint64_t trailerSizeField(std::uint64_t trailerOffset) { return trailerOffset + 117; }

// Appends the 101 trailer bytes with the MD5 of bytes 19..95 at offset 3.
void encodeTrailer(const Trailer& t, std::vector<std::uint8_t>& out);

struct TrailerRead {
    Trailer trailer;
    Md5Digest storedMd5{};
    bool tagOk = false;     // "BDf"
    bool endTagOk = false;  // "FDF"
    bool md5Ok = false;     // MD5 of bytes 19..95 equals the stored one
    // What the reader calls an intact trailer: both tags, the zero word and the MD5.
    bool intact() const { return tagOk && endTagOk && trailer.zeroWord == 0 && md5Ok; }
};

// Decodes the trailer from the first kTrailerSize bytes of `bytes` (pass the last 101 bytes of the
// file). Error: Truncated when fewer than 101 bytes.
Decoded<TrailerRead> decodeTrailer(std::span<const std::uint8_t> bytes);

// ---- File table ---------------------------------------------------------------------------------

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

// Blocks of a file of `size` bytes stored from offset `start`: (size - start) div 65,535 + 1.
// 64-bit, since from 2^32 x 65,535 - 65,535 bytes on a file has more blocks than any count field
// holds: a writer checks blockCountFits before it narrows the count. Precondition: start <= size.
constexpr std::uint64_t blockCountFor(std::uint64_t size, std::uint64_t start = 0) {
    return (size - start) / kBlockSize + 1;
}
// Whether the block count of a file of `size` bytes stored from `start` fits the count field of
// its entry (1, 2 or 4 bytes by class). Always true below the class-0 sizes.
constexpr bool blockCountFits(std::uint64_t size, std::uint64_t start = 0) {
    const unsigned width = countFieldWidth(entryClassFor(size, false));
    return blockCountFor(size, start) <= (std::uint64_t{1} << (8 * width)) - 1;
}
// Plain bytes of the chunk that starts at `offset` of a file of `size` bytes: min(65,535,
// size - offset); 0 for the final empty chunk. Precondition: offset <= size.
constexpr std::uint32_t chunkSizeAt(std::uint64_t size, std::uint64_t offset) {
    const std::uint64_t left = size - offset;
    return left < kBlockSize ? static_cast<std::uint32_t>(left) : kBlockSize;
}
// Bytes of a block table of n entries: 25 + 36 n + 8 ceil(n / 20).
constexpr std::uint64_t blockTableSize(std::uint32_t n) {
    return kBlockTableHeadSize + std::uint64_t{36} * n + std::uint64_t{8} * ((std::uint64_t{n} + 19) / 20);
}
constexpr std::size_t blockEntrySize(std::uint32_t k) {
    return k % kBlockOffsetEvery == 0 ? kBlockEntryWithOffsetSize : kBlockEntrySize;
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

// ---- Stored names -------------------------------------------------------------------------------

// A relative path in UTF-8 with "/" separators becomes the zlib stream (level 9) of its UTF-16LE
// code units with every "/" replaced by "\". Invalid UTF-8 sequences become U+FFFD.
// Error: TooLarge when the stream is longer than 65,535 bytes.
Decoded<std::vector<std::uint8_t>> makeStoredName(std::string_view utf8Path);
// The name marker followed by the stream above, enciphered with the key text (conditioned pass
// phrase 1, no fallback) and IV (the random vector). Error: TooLarge as above (limit 65,530).
Decoded<std::vector<std::uint8_t>> makeProtectedName(std::string_view utf8Path,
                                                    std::u16string_view keyText, const Vector16& iv);

// Inflates a stored (unprotected) name and returns it in UTF-8 with every "\" replaced by "/";
// unpaired surrogates become U+FFFD. Errors: BadStream, BadText, TooLarge (over kMaxNameBytes).
Decoded<std::string> decodeStoredName(std::span<const std::uint8_t> stored);
// True when decodeStoredName would decode the name (without making its text).
bool storedNameDecodes(std::span<const std::uint8_t> stored);
// True when the stored bytes of a protected name decipher to a text starting with the name marker
// (the proof of pass phrase 1).
bool protectedNameMatches(std::span<const std::uint8_t> stored, std::u16string_view keyText,
                          const Vector16& iv);
// Deciphers, checks the marker and inflates. Errors: WrongKey, then those of decodeStoredName.
Decoded<std::string> decodeProtectedName(std::span<const std::uint8_t> stored,
                                         std::u16string_view keyText, const Vector16& iv);

// ---- Block table --------------------------------------------------------------------------------

struct BlockTableEntry {
    std::uint8_t marker = kBlockMarker;
    std::uint32_t storedSize = 0;  // low 24 bits are stored
    BlockDigest digest{};
    std::uint64_t offset = 0;      // absolute offset of the block in its file

    bool operator==(const BlockTableEntry&) const = default;
};

// Streaming encoder of a block table of n entries (the table can be written piece by piece):
//   BlockTableEncoder enc(n); enc.begin(out); enc.append(e, out) x n; Md5Digest m = enc.finish();
// then write m at offset 1 of the table. The head is written with a zero MD5.
class BlockTableEncoder {
public:
    explicit BlockTableEncoder(std::uint32_t n);
    void begin(std::vector<std::uint8_t>& out);
    // Appends entry k = number appended so far (with its offset qword when k % 20 == 0).
    void append(const BlockTableEntry& e, std::vector<std::uint8_t>& out);
    // MD5 of everything from table offset 17 on. Precondition: n entries appended.
    Md5Digest finish();
    std::uint32_t appended() const { return k_; }

private:
    std::uint32_t n_;
    std::uint32_t k_ = 0;
    crypto::TDCP_md5 md5_;
};

// Appends a complete table with its MD5. A placeholder is a table of n default-constructed
// entries with marker 0 (all zero), e.g. encodeBlockTablePlaceholder.
void encodeBlockTable(std::span<const BlockTableEntry> entries, std::vector<std::uint8_t>& out);
void encodeBlockTablePlaceholder(std::uint32_t n, std::vector<std::uint8_t>& out);

struct BlockTableHead {
    std::uint8_t version = 0;
    Md5Digest md5{};
    std::uint32_t count = 0;
    std::uint32_t length = 0;  // bytes from table offset 17 to the end of the table
};
// Error: Truncated (< 25 bytes).
Decoded<BlockTableHead> decodeBlockTableHead(std::span<const std::uint8_t> bytes);

struct BlockTableRead {
    BlockTableHead head;
    bool md5Ok = false;      // MD5 of all bytes given from offset 17 on equals head.md5
    bool versionOk = false;  // version byte is QKD_BDB_VERSION
    bool entriesRead = false;  // the bytes held all head.count entries and they were decoded
    std::vector<BlockTableEntry> entries;  // head.count entries; offsets derived where not stored
};

// Decodes a block table given the bytes from its start to where the reader's MD5 range ends.
// The MD5 and version are reported; the entries are decoded only when the bytes hold all
// head.count of them (else entriesRead is false). Error: Truncated (< 25 bytes).
Decoded<BlockTableRead> decodeBlockTable(std::span<const std::uint8_t> table);
// Decodes n entries from `bytes` (which start at table offset 25). Offsets not stored are the
// previous entry's offset plus its stored size. Error: Truncated.
Decoded<std::vector<BlockTableEntry>> decodeBlockTableEntries(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t n);

// ---- Identity -----------------------------------------------------------------------------------

// SHA-384 of the block digests in block order.
class IdentityBuilder {
public:
    IdentityBuilder();
    void add(const BlockDigest& digest);
    // The identity; the builder starts afresh afterwards.
    Identity finish();

private:
    crypto::TDCP_sha384 sha_;
};
Identity computeIdentity(std::span<const BlockDigest> digests);

// ---- Volume names -------------------------------------------------------------------------------

// The chosen archive name with its extension (from the last "." of the last path component)
// replaced by "." + n in at least four digits + ".qvr": backup.qvr, 1 -> backup.0001.qvr;
// 10000 -> backup.10000.qvr. A name without extension gets the suffix appended.
std::string volumeFileName(std::string_view chosenName, std::uint32_t n);

// ---- Key texts and initial vectors --------------------------------------------------------------

enum class FileKind : std::uint8_t { Normal = 0, Protected = 100, Invisible = 200 };

// UTF-8 to UTF-16 code units (invalid sequences become U+FFFD) and back.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// The conditioned pass phrase of a typed one (UTF-8): COMPR_CONT, as UTF-16.
std::u16string conditionedPassPhrase(std::string_view typedUtf8);
// Key text of protected or invisible blocks: the conditioned pass phrase, or the fallback key
// text when the phrase is shorter than 3 bytes in UTF-8.
std::u16string blockKeyText(std::u16string_view conditioned);

// The random vector of a job: 16 bytes from the random source when the job has protected files,
// else 16 zero bytes (the source is then not used).
Vector16 jobRandomVector(std::uint32_t protectedFileCount, platform::RandomSource& random);

struct KeyAndVector {
    std::u16string keyText;
    Vector16 iv{};
};

// Key material of one archive job (creation or extraction): the open-block key text, the random
// vector and the two conditioned pass phrases. Wipes the pass phrases on destruction.
class JobKeys {
public:
    // The pass phrases are given as typed (UTF-8) and conditioned here. An empty open-block key
    // text selects the built-in default.
    JobKeys(const Vector16& randomVector, std::string_view typedPass1, std::string_view typedPass2,
            std::string_view openBlockKeyText = kDefaultOpenBlockKeyText);
    JobKeys(const JobKeys&) = default;
    JobKeys& operator=(const JobKeys&) = default;
    ~JobKeys();

    // Key text and IV of the blocks of a file of that kind:
    //   Normal: open-block key text, fixed block vector;
    //   Protected: pass phrase 1 (or the fallback key text), random vector;
    //   Invisible: pass phrase 2 (or the fallback key text), fixed block vector.
    KeyAndVector blockKey(FileKind kind) const;
    // Stored names of protected entries: pass phrase 1 without fallback, random vector.
    KeyAndVector protectedNameKey() const;
    // Invisible section: pass phrase 2 without fallback, invisible-table vector.
    KeyAndVector invisibleSectionKey() const;

    const Vector16& randomVector() const { return randomVector_; }
    const std::u16string& passPhrase1() const { return pass1_; }
    const std::u16string& passPhrase2() const { return pass2_; }
    const std::u16string& openBlockKeyText() const { return openKey_; }

    // Overwrites the pass phrases (they are then empty).
    void wipe();

private:
    Vector16 randomVector_;
    std::u16string pass1_;
    std::u16string pass2_;
    std::u16string openKey_;
};

// CAST-256 CBC over one unit in place with the archive key rule (key = UTF-16LE code units of the
// key text, min(256, 16 x units) bits; ciphertext as long as plaintext). Returns false and leaves
// the data unchanged when the key text is empty (no valid key).
bool encipherUnit(std::u16string_view keyText, const Vector16& iv, std::span<std::uint8_t> data);
bool decipherUnit(std::u16string_view keyText, const Vector16& iv, std::span<std::uint8_t> data);

}  // namespace quindrell::archive
