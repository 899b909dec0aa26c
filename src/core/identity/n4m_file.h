#pragma once
// The .n4m recovery file of one archive file (a single archive or one volume). Little-endian:
//
//   0    "N4MFS", version 256 (16 bits), identity (48), size (64, signed), block count N (32),
//   67   L (16 bits), then L bytes: the file's own name (UTF-8) as a zlib stream at level 9,
//   69+L head digest: SHA-256 of bytes 0 .. 68+L,
//   101+L record digest: SHA-256 of the N block records,
//   133+L N records of 44 bytes: stored size (32), offset in the archive file (64), SHA-256 (32),
//   then version, identity, size and N again, and "FDN4M". 200 + L + 44 N bytes in all.
//
// The identity of an archive file is the SHA-384 of its block digests in order, so a file whose
// digests do not give its identity cannot describe it: the reader refuses it, and the writer
// refuses a record whose block table does not give its identity.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/records.h"
#include "core/common/byte_source.h"

namespace quindrell::identity {

inline constexpr std::uint16_t N4M_VERSION = 256;
inline constexpr std::size_t N4M_RECORD_SIZE = 44;
// The stored name is a file name without folder; anything inflating beyond this is refused.
inline constexpr std::size_t N4M_MAX_NAME_BYTES = 4096;

struct N4MBlock {
    std::uint32_t size = 0;
    std::int64_t position = 0;
    std::array<std::uint8_t, 32> digest{};
};

struct N4MData {
    archive::THASH identity{};
    std::int64_t size = 0;
    std::vector<N4MBlock> blocks;
};

// The identity, size and block table of an archive record.
N4MData recoveryDataOf(const archive::TQVR& record);

// True when the record may be described by a recovery file: the reader found no damage in it
// (header sections, trailer, tables, blocks, nor in how they fit together, which includes the
// identity being the SHA-384 of the table's digests) and its block table holds its block count.
bool fitForRecovery(const archive::TQVR& record);

// The whole file for `fileName` (its folder is dropped); nothing when the name's zlib stream does
// not fit its 16-bit length.
std::optional<std::vector<std::uint8_t>> encodeN4M(const N4MData& data, std::string_view fileName);

enum class N4MWrite {
    Written,
    CannotCreate,  // the temporary file cannot be created (folder missing, no right)
    WriteFailed,   // writing, flushing or renaming failed; nothing is left behind
    NameTooLong,
    WouldReplaceArchive,  // the path names the archive file itself
};

// Writes the file under a temporary name in the target's folder and renames it to `path` when
// complete, so that `path` never holds a partial file.
N4MWrite writeN4MFile(const std::string& path, const N4MData& data);
// The recovery file of an archive record (fitForRecovery is the caller's to ask); never written
// over the archive file it describes.
N4MWrite writeRecoveryFile(const std::string& path, const archive::TQVR& record);

enum class N4MRead {
    Ok,
    CannotOpen,    // the file cannot be opened
    Unrecognized,  // too short, wrong magic or version, name beyond the end, name not inflating
    Damaged,       // a digest, the identity, the trailer or the length does not match
};

struct N4MHead {
    N4MRead status = N4MRead::CannotOpen;
    archive::THASH identity{};
    std::int64_t size = 0;
    std::uint32_t blockCount = 0;
    std::string name;  // the stored name; empty until it was inflated
};

// Reads and checks a recovery file: the head digest before the name is inflated, then the whole
// file (length, record digest, identity against the records' digests, trailer, end mark).
N4MHead readN4M(common::ByteSource& source);
N4MHead readN4MFile(const std::string& path);

}  // namespace quindrell::identity
