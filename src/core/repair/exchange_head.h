#pragma once
// The 90-byte head that requests and answers share: magic (5), version word, zero word, five flag
// bytes (header, trailer, file table, block table, blocks present), N (dword), identity (48),
// archive size (qword), MD5 of bytes 5..73. Works on any record with the fields of that name.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/byte_source.h"
#include "core/common/bytes.h"
#include "core/crypto/digests.h"

namespace quindrell::repair {

inline constexpr std::size_t kExchangeHeadSize = 90;
inline constexpr std::uint8_t kExchangeYes = 100;

// The head of `r` with its digest (which is also stored in r.headDigest).
template <class Record>
std::vector<std::uint8_t> encodeExchangeHead(const std::array<std::uint8_t, 5>& magic, Record& r) {
    std::vector<std::uint8_t> out(kExchangeHeadSize, 0);
    std::copy(magic.begin(), magic.end(), out.begin());
    common::putLE16(&out[5], r.version);
    common::putLE16(&out[7], r.reserved);
    const bool flags[5] = {r.header, r.trailer, r.fileTable, r.blockTable, r.blocks};
    for (int i = 0; i < 5; ++i) out[9 + i] = flags[i] ? kExchangeYes : 0;
    common::putLE32(&out[14], r.N);
    std::copy(r.identity.begin(), r.identity.end(), out.begin() + 18);
    common::putLE64(&out[66], static_cast<std::uint64_t>(r.size));
    r.headDigest = crypto::md5(std::span<const std::uint8_t>(out).subspan(5, 69));
    std::copy(r.headDigest.begin(), r.headDigest.end(), out.begin() + 74);
    return out;
}

// Reads the head into `r`; false when the source is shorter than a head, the magic differs, or the
// version or the head digest is wrong (a flag is yes only when its byte is exactly 100).
template <class Record>
bool decodeExchangeHead(common::ByteSource& src, const std::array<std::uint8_t, 5>& magic, std::uint16_t version,
                        Record& r) {
    std::array<std::uint8_t, kExchangeHeadSize> head{};
    if (src.size() < kExchangeHeadSize || !src.readAt(0, head)) return false;
    if (!std::equal(magic.begin(), magic.end(), head.begin())) return false;
    const auto computed = crypto::md5(std::span<const std::uint8_t>(head).subspan(5, 69));
    r.version = common::getLE16(&head[5]);
    r.reserved = common::getLE16(&head[7]);
    r.header = head[9] == kExchangeYes;
    r.trailer = head[10] == kExchangeYes;
    r.fileTable = head[11] == kExchangeYes;
    r.blockTable = head[12] == kExchangeYes;
    r.blocks = head[13] == kExchangeYes;
    r.N = common::getLE32(&head[14]);
    std::copy(head.begin() + 18, head.begin() + 66, r.identity.begin());
    r.size = static_cast<std::int64_t>(common::getLE64(&head[66]));
    std::copy(head.begin() + 74, head.begin() + 90, r.headDigest.begin());
    return r.version == version && r.headDigest == computed;
}

}  // namespace quindrell::repair
