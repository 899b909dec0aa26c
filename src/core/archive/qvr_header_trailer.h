#pragma once
// The two ends of a QVR file: the header at its start (kind 1 for a single-file archive, kind 2
// for a volume, with three nested section checksums) and the 101-byte trailer at its end, with
// their encoders and decoders.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/archive/qvr_basics.h"
#include "core/common/version.h"

namespace quindrell::archive {

// ---- Sizes and fixed values ---------------------------------------------------------------------

inline constexpr std::size_t kHeaderSize1 = 149;              // header of a single-file archive
inline constexpr std::size_t kHeaderSize2 = 198;              // header of a volume
inline constexpr std::size_t kTrailerSize = 101;

inline constexpr std::uint8_t kKindSingle = 1;
inline constexpr std::uint8_t kKindVolume = 2;
inline constexpr std::uint8_t kAnotherVolumeFollows = 100;  // kind-2 header byte 11
inline constexpr std::uint16_t kVolumeClosed = 100;         // kind-2 header word 92, final header

inline constexpr std::array<std::uint8_t, 6> kHeaderMagic = {'R', 'A', 'R', 'I', 'Z', 'O'};
inline constexpr std::array<std::uint8_t, 3> kTrailerTag = {'B', 'D', 'f'};
inline constexpr std::array<std::uint8_t, 3> kTrailerEndTag = {'F', 'D', 'F'};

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

// Low 16 bits of the byte sum of bytes [0, end) of a header.
std::uint16_t headerSectionChecksum(std::span<const std::uint8_t> header, std::size_t end);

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

}  // namespace quindrell::archive
