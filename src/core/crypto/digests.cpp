/*
 * Gives callers two ways to a digest: one call that hashes a complete buffer on a temporary
 * object, or a heap object picked by kind for feeding piecemeal.
 */
#include "core/crypto/digests.h"

namespace quindrell::crypto {
namespace {

// N must equal H's GetHashSize() / 8, because Final writes that many bytes with no bounds check;
// SHA-384 gives 384 / 8 = 48.
template <typename H, std::size_t N>
std::array<std::uint8_t, N> oneShot(std::span<const std::uint8_t> data) {
    H h;
    h.Init();
    h.Update(data.data(), data.size());
    std::array<std::uint8_t, N> out;
    h.Final(out.data());
    return out;
}

}  // namespace

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data) { return oneShot<TDCP_md5, 16>(data); }
std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data) { return oneShot<TDCP_sha1, 20>(data); }
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) { return oneShot<TDCP_sha256, 32>(data); }
std::array<std::uint8_t, 48> sha384(std::span<const std::uint8_t> data) { return oneShot<TDCP_sha384, 48>(data); }
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) { return oneShot<TDCP_sha512, 64>(data); }
std::array<std::uint8_t, 20> ripemd160(std::span<const std::uint8_t> data) {
    return oneShot<TDCP_ripemd160, 20>(data);
}

// The caller owns the result and must call Init before Update, which otherwise throws.
std::unique_ptr<TDCP_hash> makeHash(HashKind kind) {
    switch (kind) {
        case HashKind::MD5: return std::make_unique<TDCP_md5>();
        case HashKind::SHA1: return std::make_unique<TDCP_sha1>();
        case HashKind::SHA256: return std::make_unique<TDCP_sha256>();
        case HashKind::SHA384: return std::make_unique<TDCP_sha384>();
        case HashKind::SHA512: return std::make_unique<TDCP_sha512>();
        case HashKind::RIPEMD160: return std::make_unique<TDCP_ripemd160>();
    }
    // Reached only when kind holds a value outside the enumerators, so such a cast yields null.
    return nullptr;
}

}  // namespace quindrell::crypto
