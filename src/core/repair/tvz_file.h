#pragma once
// The TVZ request file of the repair exchange: what a damaged archive (or one volume of a set)
// lacks. It names the damaged framing parts (header, trailer, file table, block table) and the
// indexes of the stored blocks that failed their digest, with the archive's identity and size;
// every part is protected by an MD5.
//
// Layout (little-endian; a flag byte is 100 for yes, a reader takes exactly 100 as yes):
//   0 "TVZFS", 5 version word 10, 7 zero word, 9..13 five flags (header, trailer, file table,
//   block table, blocks present), 14 N (dword), 18 identity (48), 66 archive size (qword),
//   74 MD5 of bytes 5..73, then only when N > 0: N dword indexes (ascending) and their MD5.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "core/common/byte_source.h"
#include "core/common/message_ids.h"

namespace quindrell::repair {

inline constexpr std::uint16_t QKD_TVZ_VERSION = 10;
inline constexpr std::uint8_t kFlagYes = 100;
inline constexpr std::size_t kTvzHeadSize = 90;
inline constexpr std::array<std::uint8_t, 5> kTvzMagic = {'T', 'V', 'Z', 'F', 'S'};

// Results of CHEQUEAR_TVZ.
inline constexpr std::uint8_t TVZ_USABLE = 0;
inline constexpr std::uint8_t TVZ_INVALID = 1;  // missing, unreadable or invalid
inline constexpr std::uint8_t TVZ_NOTHING = 2;  // valid, but all five flags are clear

// The request as held in memory.
struct TTVZ {
    std::uint16_t version = QKD_TVZ_VERSION;
    std::uint16_t reserved = 0;
    bool header = false;      // any of the three header sections is bad
    bool trailer = false;
    bool fileTable = false;   // or the archive is shorter than its block table's position
    bool blockTable = false;
    bool blocks = false;      // damaged blocks present (N > 0)
    std::uint32_t N = 0;
    archive::THASH identity{};
    std::int64_t size = 0;    // archive size from the header; 0 when header section 1 is bad
    std::array<std::uint8_t, 16> headDigest{};
    std::vector<std::uint32_t> indexes;          // damaged block indexes, ascending
    std::vector<std::uint32_t> answerPositions;  // filled by the answer writer
};

// The state of one block after the repair check: not looked at, digest matched, or damaged (its
// digest differs or its stored bytes cannot be read whole).
enum class BlockState : std::uint8_t { Unchecked = 0, Intact = 1, Damaged = 2 };

// The identity by which a checked archive is named in the exchange: the header's, or the
// trailer's when header section 2 (which holds the identity) is bad and the trailer is intact.
archive::THASH exchangeIdentity(const archive::TQVR& checked);

// The request for an archive just checked: the parts that are damaged (by their own flags or by
// the structure's findings, archive::partDamaged), its identity and size, and the indexes of the
// blocks whose state is Damaged.
TTVZ requestFor(const archive::TQVR& checked, std::span<const BlockState> blocks);

// The file bytes of a request (both digests computed; headDigest is set).
std::vector<std::uint8_t> encodeTvz(TTVZ& request);

// Reads and validates a request: result 0 usable, 1 invalid, 2 nothing to repair. Beyond the
// digests, the index list must be strictly ascending (so every index is unique).
std::uint8_t decodeTvz(common::ByteSource& source, TTVZ& out);
std::uint8_t CHEQUEAR_TVZ(const std::string& FileName, TTVZ& out);

// A message of this area: a request or an answer would replace a file it is made from.
inline constexpr common::MessageId REPAIR_SAME_FILE{1404};

// Results of writing a request.
enum class WriteResult : std::uint8_t {
    Written = 0,
    Failed,        // cannot be created or written (nothing is left behind)
    OutputIsInput, // the name is one of the inputs (same device and inode)
};

// Writes the request whole (temporary name, then rename). `inputs` are the files the output
// must not replace (the archive checked).
WriteResult SALVAR_ARCHIVO(const std::string& FileName, TTVZ& request, const std::vector<std::string>& inputs);

}  // namespace quindrell::repair
