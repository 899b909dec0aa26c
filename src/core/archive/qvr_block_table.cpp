/*
 * Writes and reads the table that lists the stored blocks of a file. Encoding runs begin, one
 * append per entry, then finish; the running MD5 covers table offset 17 onwards, so its digest can
 * only be copied into the head once the entries are done. Decoding takes the 25-byte head first
 * and uses its count to read the entries, reporting a wrong MD5 or version as flags beside
 * whatever could be read.
 */
#include "core/archive/qvr_block_table.h"

#include <algorithm>
#include <cstring>

#include "core/archive/layout_bytes.h"
#include "core/common/bytes.h"
#include "core/common/version.h"

namespace quindrell::archive {

BlockTableEncoder::BlockTableEncoder(std::uint32_t n) : n_(n) {}

void BlockTableEncoder::begin(std::vector<std::uint8_t>& out) {
    k_ = 0;
    md5_.Init();
    out.push_back(static_cast<std::uint8_t>(common::QKD_BDB_VERSION));
    detail::appendZeros(out, 16);
    std::uint8_t tail[8];
    common::putLE32(tail, n_);
    // The length starts at offset 17 and so includes the count and itself: 21 entries make 25 +
    // 756 + 16 = 797 bytes, and 780 is written.
    common::putLE32(tail + 4, static_cast<std::uint32_t>(blockTableSize(n_) - 17));
    // Version and MD5 stay out of the hash, matching the range that decodeBlockTable checks.
    md5_.Update(tail, sizeof tail);
    out.insert(out.end(), tail, tail + sizeof tail);
}

void BlockTableEncoder::append(const BlockTableEntry& e, std::vector<std::uint8_t>& out) {
    std::uint8_t b[kBlockEntryWithOffsetSize];
    b[0] = e.marker;
    // Three bytes, low one first, because a stored block can exceed 16 bits: 65,566 becomes 1E 00
    // 01.
    b[1] = static_cast<std::uint8_t>(e.storedSize);
    b[2] = static_cast<std::uint8_t>(e.storedSize >> 8);
    b[3] = static_cast<std::uint8_t>(e.storedSize >> 16);
    std::memcpy(b + 4, e.digest.data(), 32);
    std::size_t n = kBlockEntrySize;
    // For entries other than 0, 20, 40 and so on, e.offset is dropped. The decoder rebuilds it by
    // adding sizes, so the blocks between two stored offsets must lie back to back.
    if (k_ % kBlockOffsetEvery == 0) {
        common::putLE64(b + 36, e.offset);
        n = kBlockEntryWithOffsetSize;
    }
    md5_.Update(b, n);
    out.insert(out.end(), b, b + n);
    ++k_;
}

Md5Digest BlockTableEncoder::finish() {
    Md5Digest d;
    md5_.Final(d.data());
    return d;
}

void encodeBlockTable(std::span<const BlockTableEntry> entries, std::vector<std::uint8_t>& out) {
    // The table may follow other bytes in out, so the digest position is relative to this start.
    const std::size_t at = out.size();
    BlockTableEncoder enc(static_cast<std::uint32_t>(entries.size()));
    out.reserve(at + blockTableSize(static_cast<std::uint32_t>(entries.size())));
    enc.begin(out);
    for (const BlockTableEntry& e : entries) enc.append(e, out);
    const Md5Digest m = enc.finish();
    std::copy(m.begin(), m.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

void encodeBlockTablePlaceholder(std::uint32_t n, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    BlockTableEncoder enc(n);
    out.reserve(at + blockTableSize(n));
    enc.begin(out);
    BlockTableEntry zero;
    // The default marker is 100, so it has to be cleared. The result has the size of a real table
    // of n entries and carries a valid MD5.
    zero.marker = 0;
    for (std::uint32_t k = 0; k < n; ++k) enc.append(zero, out);
    const Md5Digest m = enc.finish();
    std::copy(m.begin(), m.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

Decoded<BlockTableHead> decodeBlockTableHead(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kBlockTableHeadSize) return DecodeError::Truncated;
    BlockTableHead h;
    h.version = bytes[0];
    h.md5 = detail::getBytes<16>(&bytes[1]);
    h.count = common::getLE32(&bytes[17]);
    h.length = common::getLE32(&bytes[21]);
    return h;
}

Decoded<std::vector<BlockTableEntry>> decodeBlockTableEntries(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t n) {
    // Checked before the vector is allocated, so a huge count from a damaged head fails here
    // instead of claiming memory.
    if (blockTableSize(n) - kBlockTableHeadSize > bytes.size()) return DecodeError::Truncated;
    std::vector<BlockTableEntry> entries(n);
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        BlockTableEntry& e = entries[k];
        const std::uint8_t* p = &bytes[at];
        e.marker = p[0];
        e.storedSize = std::uint32_t{p[1]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]} << 16;
        std::memcpy(e.digest.data(), p + 4, 32);
        if (k % kBlockOffsetEvery == 0) {
            e.offset = common::getLE64(p + 36);
        } else {
            // Entry 0 takes the branch above, so k - 1 cannot wrap. Offset 1,000 with stored size
            // 500 puts the next block at 1,500.
            e.offset = entries[k - 1].offset + entries[k - 1].storedSize;
        }
        at += blockEntrySize(k);
    }
    return entries;
}

Decoded<BlockTableRead> decodeBlockTable(std::span<const std::uint8_t> table) {
    auto head = decodeBlockTableHead(table);
    if (!head) return head.error();
    BlockTableRead r;
    r.head = *head;
    // The head decoder has ensured 25 bytes, so this subspan is valid. Extra bytes after the table
    // would be hashed too and clear md5Ok.
    r.md5Ok = md5OfRange(table.subspan(17)) == r.head.md5;
    r.versionOk = r.head.version == common::QKD_BDB_VERSION;
    auto entries = decodeBlockTableEntries(table.subspan(kBlockTableHeadSize), r.head.count);
    if (entries) {
        r.entries = std::move(entries).value();
        r.entriesRead = true;
    }
    return r;
}

}  // namespace quindrell::archive
