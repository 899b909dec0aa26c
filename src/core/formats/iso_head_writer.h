#pragma once
// The head of an ISO 9660 (ECMA-119) disc image with a second, Joliet name set and an El Torito
// boot record: the system area, the volume descriptors, the type L and type M path tables of both
// name sets and the two root directories. No file data and no directory records besides the roots'
// own two are written; the rest of an image is the caller's.
//
// Layout, in 2,048-byte sectors: 0-15 zeros; 16 primary descriptor; 17 supplementary descriptor;
// 18 boot record; 19 set terminator; 20 zeros; from 21 the primary L, primary M, supplementary L and
// supplementary M path tables, each padded to whole sectors; then the primary root directory and
// the supplementary root directory, one sector each.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quindrell::formats::iso {

inline constexpr std::uint32_t kSectorSize = 2048;

// A directory to describe: its name (a trailing "\" is dropped; the root's name is ignored) and
// the number of its parent in the path table (the root is number 1 and its own parent).
struct Tdirectorio {
    std::string name;
    std::uint16_t parent = 1;
};

// What the writer is given and what it notes while it writes (the writer fields of ISO_FOR).
struct IsoHead {
    std::vector<Tdirectorio> directories{Tdirectorio{}};  // root first
    // Extent (block) of each directory in the primary (1) and the supplementary (2) name set,
    // element for element with `directories`; the writer fills element 0 (the roots).
    std::vector<std::uint32_t> directories1{0}, directories2{0};
    std::uint32_t primaryPathTableSize = 0;
    std::uint32_t supplementaryPathTableSize = 0;
    std::uint32_t primaryLPosition = 0, primaryMPosition = 0;  // byte positions in the image
    std::uint32_t supplementaryLPosition = 0, supplementaryMPosition = 0;
};

// A seekable byte stream held in memory.
struct ByteStream {
    std::vector<std::uint8_t> data;
    std::size_t position = 0;
    void write(const std::uint8_t* bytes, std::size_t n);
    void seekEnd() { position = data.size(); }
};

// The text naming the writing application in every descriptor.
inline constexpr std::string_view kApplicationIdentifier = "QUINDRELL ARCHIVER";

std::uint32_t SWAP32D(std::uint32_t value);

// Writes the whole head into `out` from its start and leaves the stream at its end. `now` is the
// local time written as the descriptors' dates. Returns 0.
std::int32_t ISO_CREAR_CABECERA(IsoHead& head, ByteStream& out, std::string_view systemId,
                                std::string_view volumeId, std::int64_t imageSize, const std::tm& now);

// One volume descriptor sector (primary, or supplementary when `joliet`).
std::vector<std::uint8_t> ISO_CREA_DESCRIPTOR(bool joliet, const IsoHead& head, std::string_view systemId,
                                              std::string_view volumeId, std::int64_t imageSize, const std::tm& now);
// One path table of one name set (type M when `bigEndian`), without the padding to a sector.
std::vector<std::uint8_t> ISO_CREA_PATHTABLE(bool joliet, bool bigEndian, const IsoHead& head);

}  // namespace quindrell::formats::iso
