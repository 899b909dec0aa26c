/*
 * Turns decode errors into log text and computes the MD5 with which both the block table and the
 * file table are checked.
 */
#include "core/archive/qvr_basics.h"

#include <algorithm>

#include "core/crypto/digests.h"

namespace quindrell::archive {

const char* describe(DecodeError error) {
    switch (error) {
        case DecodeError::None: return "no error";
        case DecodeError::Truncated: return "truncated";
        case DecodeError::BadTag: return "wrong tag";
        case DecodeError::BadVersion: return "wrong version";
        case DecodeError::BadValue: return "impossible value";
        case DecodeError::BadStream: return "invalid zlib stream";
        case DecodeError::WrongKey: return "marker mismatch (wrong key)";
        case DecodeError::BadText: return "invalid UTF-16 text";
        case DecodeError::TooLarge: return "too large";
    }
    // Reached only by a value that matches no enumerator, for instance one cast from an integer.
    return "unknown error";
}

Md5Digest md5OfRange(std::span<const std::uint8_t> bytes) {
    crypto::TDCP_md5 h;
    h.Init();
    // An empty range skips the loop and gives the MD5 of no input; 131,071 bytes take two updates,
    // of 131,070 and 1.
    for (std::size_t at = 0; at < bytes.size(); at += kMd5SliceSize)
        h.Update(bytes.data() + at, std::min(kMd5SliceSize, bytes.size() - at));
    Md5Digest d;
    h.Final(d.data());
    return d;
}

}  // namespace quindrell::archive
