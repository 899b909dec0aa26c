#pragma once
// The block table of a QVR file: one entry per stored block (marker, stored size, SHA-256 digest,
// and the block's offset on every twentieth entry), a streaming encoder and the decoders.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/archive/qvr_basics.h"
#include "core/crypto/digests.h"

namespace quindrell::archive {

// ---- Sizes and fixed values ---------------------------------------------------------------------

inline constexpr std::size_t kBlockTableHeadSize = 25;        // version, MD5, count, length
inline constexpr std::size_t kBlockEntrySize = 36;            // without the offset qword
inline constexpr std::size_t kBlockEntryWithOffsetSize = 44;  // entries k with k % 20 == 0
inline constexpr std::uint32_t kBlockOffsetEvery = 20;
inline constexpr std::uint8_t kBlockMarker = 100;           // marker byte of a block-table entry

// Bytes of a block table of n entries: 25 + 36 n + 8 ceil(n / 20).
constexpr std::uint64_t blockTableSize(std::uint32_t n) {
    return kBlockTableHeadSize + std::uint64_t{36} * n + std::uint64_t{8} * ((std::uint64_t{n} + 19) / 20);
}
constexpr std::size_t blockEntrySize(std::uint32_t k) {
    return k % kBlockOffsetEvery == 0 ? kBlockEntryWithOffsetSize : kBlockEntrySize;
}

// ---- Entries and table --------------------------------------------------------------------------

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

}  // namespace quindrell::archive
