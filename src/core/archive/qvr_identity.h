#pragma once
// The identity of a QVR archive: the SHA-384 of the digests of its stored blocks in block order.

#include <span>

#include "core/archive/qvr_basics.h"
#include "core/crypto/digests.h"

namespace quindrell::archive {

// SHA-384 of the block digests in block order.
class IdentityBuilder {
public:
    IdentityBuilder();
    void add(const BlockDigest& digest);
    // The identity; the builder starts afresh afterwards.
    Identity finish();

private:
    crypto::TDCP_sha384 sha_;
};
Identity computeIdentity(std::span<const BlockDigest> digests);

}  // namespace quindrell::archive
