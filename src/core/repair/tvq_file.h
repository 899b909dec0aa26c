#pragma once
// The TVQ answer file of the repair exchange: the parts that a request (tvz_file.h) names, copied
// byte for byte from an intact copy of the same archive.
//
// Layout (little-endian; flags 100/0): a 90-byte head like the request's ("TVQFS", version 10,
// zero word, five flags: header, trailer, file table, block table, blocks present; N; identity;
// size; MD5 of bytes 5..73); when N > 0 the N block entries of 11 bytes (index dword, stored size
// in 3 bytes, position dword inside this file) and their MD5; the section table at P (90, or
// 106 + 11N): five entries A header, B trailer, C file table, D block table, E blocks, each a
// qword position (0 when absent) and a dword length, and its MD5; the section data in the order
// A..E; the MD5 of all section data at the very end. Positions are 32-bit: an answer is below 4 GiB.
//
// The answer comes from somebody else and is read as hostile input: the reader checks every digest
// and bound, each section's own checksums, the block table's count, length and the SHA-384 of its
// digests against the identity, and every replacement block against its SHA-256 and size.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/records.h"
#include "core/repair/tvz_file.h"

namespace quindrell::repair {

inline constexpr std::uint32_t QKD_TVQ_VERSION = 10;
inline constexpr std::array<std::uint8_t, 5> kTvqMagic = {'T', 'V', 'Q', 'F', 'S'};
inline constexpr std::size_t kTvqEntrySize = 11;
inline constexpr std::size_t kTvqSectionTableSize = 60;
inline constexpr std::uint64_t kTvqSizeLimit = std::uint64_t{1} << 32;  // answers are below 4 GiB

enum TvqSectionIndex : std::size_t { kSectionA = 0, kSectionB, kSectionC, kSectionD, kSectionE };

struct TvqSection {
    std::int64_t position = 0;
    std::uint32_t length = 0;
};

// The answer as held in memory.
struct TTVQ {
    std::uint16_t version = static_cast<std::uint16_t>(QKD_TVQ_VERSION);
    std::uint16_t reserved = 0;
    bool header = false;
    bool trailer = false;
    bool fileTable = false;
    bool blockTable = false;
    bool blocks = false;
    std::uint32_t N = 0;
    archive::THASH identity{};
    std::int64_t size = 0;
    std::array<std::uint8_t, 16> headDigest{};
    std::vector<std::uint32_t> indexes;    // block index of each entry
    std::vector<std::uint32_t> positions;  // position of its bytes in the answer
    std::vector<std::uint32_t> sizes;      // stored size
    std::array<TvqSection, 5> sections{};
    // What the reader proved and the rebuild uses: the header of section A and the block table of
    // section D, decoded.
    std::optional<archive::Header> headerA;
    std::vector<archive::BlockTableEntry> tableD;
};

// Results of CHEQUEAR_FICHERO_TVQ.
inline constexpr std::int32_t TVQ_USABLE = 0;
inline constexpr std::int32_t TVQ_CANNOT_OPEN = 1;
inline constexpr std::int32_t TVQ_INVALID = 2;       // invalid or damaged
inline constexpr std::int32_t TVQ_OTHER_ARCHIVE = 3;
inline constexpr std::int32_t TVQ_NOTHING_NEEDED = 4;

// The block count of a checked archive as best known: header section 1, else the trailer's.
std::uint32_t knownBlockCount(const archive::TQVR& damaged);

// Reads and validates an answer for the damaged archive `damaged` (as checked, with the block
// states of its check) and loads it into `out`. Results above.
std::int32_t CHEQUEAR_FICHERO_TVQ(const std::string& FileName, const archive::TQVR& damaged,
                                  std::span<const BlockState> blocks, TTVQ& out);
// The same over any byte source (fuzzing, tests).
std::int32_t readTvq(common::ByteSource& source, const archive::TQVR& damaged, std::span<const BlockState> blocks,
                     TTVQ& out);

// Results of writing an answer.
enum class TvqWriteResult : std::uint8_t {
    Written = 0,
    CannotOpenCopy,  // the intact copy cannot be opened
    BadRequest,      // a requested block index is not below the copy's block count
    TooLarge,        // the answer would reach 4 GiB
    ReadFailed,      // the copy could not be read where its records say
    WriteFailed,     // the answer cannot be created or written
    OutputIsInput,   // the answer's name is one of the inputs
};

// Messages of this area for the failures the catalogue has no text for.
inline constexpr common::MessageId TVQ_BAD_REQUEST{1411};
inline constexpr common::MessageId TVQ_TOO_LARGE{1412};
inline constexpr common::MessageId TVQ_COPY_UNREADABLE{1413};

// What a failed answer tells the user, in the language of the moment (`name` is the answer's path,
// `copyPath` the intact copy's): the catalogue's "cannot be saved, in use or no space" only where
// that may be what happened.
std::string tvqWriteText(TvqWriteResult result, const std::string& name, const std::string& copyPath);

// Writes the answer to `request` from the intact copy at `copyPath`, whose records `copy` the
// answer window's check has filled. The answer is written whole (temporary name, then rename);
// `inputs` are the files it must not replace. On success the request's answerPositions hold the
// positions written.
TvqWriteResult SALVAR_TVZ(const std::string& FileName, TTVZ& request, const std::string& copyPath,
                          const archive::TQVR& copy, const std::vector<std::string>& inputs);

}  // namespace quindrell::repair
