/*
 * Feeds block digests to SHA-384 in the order given. Both the constructor and finish() leave the
 * hash initialised, so one builder can make several identities in turn.
 */
#include "core/archive/qvr_identity.h"

namespace quindrell::archive {

IdentityBuilder::IdentityBuilder() { sha_.Init(); }

void IdentityBuilder::add(const BlockDigest& digest) { sha_.Update(digest.data(), digest.size()); }

Identity IdentityBuilder::finish() {
    Identity id;
    sha_.Final(id.data());
    sha_.Init();
    return id;
}

Identity computeIdentity(std::span<const BlockDigest> digests) {
    IdentityBuilder b;
    for (const BlockDigest& d : digests) b.add(d);
    return b.finish();
}

}  // namespace quindrell::archive
