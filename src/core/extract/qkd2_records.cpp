/*
 * Walks the data area with one cursor that only moves forward, handing out a block or a file's end
 * per call. Damage is reported in the record's flags and does not by itself stop the walk. The
 * data point into one buffer that the next block overwrites. Once reading has ended, further calls
 * give End.
 */
#include "core/extract/qkd2_records.h"

#include <algorithm>

#include "core/common/bytes.h"

namespace quindrell::extract {
namespace {

constexpr std::array<std::uint8_t, 3> kBlockTag = {'B', 'L', 'D'};
constexpr std::array<std::uint8_t, 3> kFileEndTag = {'F', 'D', 'A'};
constexpr std::array<std::uint8_t, 3> kEndTag = {'E', 'O', 'F'};
constexpr std::size_t kMaxRecord = 65535;
constexpr std::uint64_t kSmallestRecord = 9;  // tag, length and sum

}  // namespace

Qkd2Records::Qkd2Records(common::ByteSource& source, std::uint64_t start, std::size_t files, std::uint32_t blocksTotal)
    : src_(source), pos_(start), files_(files), blocksTotal_(blocksTotal), buffer_(kMaxRecord) {}

std::uint32_t Qkd2Records::mostBlocks(std::uint64_t bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / kSmallestRecord, UINT32_MAX));
}

Qkd2Records::Record Qkd2Records::next() {
    Record r;
    if (ended_) return r;
    std::array<std::uint8_t, 3> tag{};
    if (!src_.readAt(pos_, tag)) {  // the file has ended
        ended_ = true;
        return r;
    }
    pos_ += tag.size();
    if (tag == kFileEndTag) {
        r.kind = Kind::FileEnd;
        // The index stays where it is, since no directory entry follows it.
        if (file_ + 1 >= files_) ended_ = true;  // more ends than files
        else ++file_;
        return r;
    }
    if (tag == kEndTag) {
        ended_ = true;
        return r;
    }
    r.kind = Kind::Block;
    r.badTag = tag != kBlockTag;
    const std::uint64_t size = src_.size();
    std::array<std::uint8_t, 6> head{};
    if (!src_.readAt(pos_, head)) {
        r.missing = true;
        pos_ = size;
    } else {
        pos_ += head.size();
        const std::size_t len = common::getLE16(head.data());
        // With a length of 100 and 40 bytes left, 40 are given and missing is set; the sum, which
        // covers all 100, is then not compared.
        std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(len, size - pos_));
        if (got > 0 && !src_.readAt(pos_, std::span(buffer_.data(), got))) got = 0;
        r.data = std::span<const std::uint8_t>(buffer_.data(), got);
        r.missing = got < len;
        pos_ += got;
        if (!r.missing && len > 0) {
            std::uint32_t sum = 0;
            for (std::uint8_t b : r.data) sum += b;
            r.badSum = sum != common::getLE32(head.data() + 2);
        }
    }
    ++blocksRead_;
    // The test is strict: with a total of 5 a sixth block is still given, and reading ends after
    // it. Ending at the fifth would leave its "FDA" unread.
    if (blocksRead_ > blocksTotal_ || pos_ >= size) ended_ = true;
    return r;
}

}  // namespace quindrell::extract
