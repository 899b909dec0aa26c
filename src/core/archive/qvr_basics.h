#pragma once
// What every codec of the QVR layout shares: the block size and the digest types, the Decoded
// result that every decoder returns, and the sliced MD5 of the table checksums. The structures
// have a header each: qvr_header_trailer.h, qvr_file_table.h, qvr_block_table.h, qvr_names.h
// (stored and volume names), qvr_keys.h (key texts, vectors, encipherment), qvr_identity.h and
// qvr_text.h (UTF-8 and UTF-16).
//
// Conventions:
// - Encoders append to a std::vector<std::uint8_t>; they never fail unless they return bool or a
//   Decoded<> (a stored name that does not fit its 16-bit length field).
// - Decoders take exactly the bytes they may look at and never read past them. They return
//   Decoded<T>: either a value or a DecodeError saying which check failed. Checks that a reader
//   must record rather than stop on (section checksums, trailer MD5, entry checksums) are returned
//   as flags inside the value.
// - All integers are little-endian. Values wider than their field are written truncated to the
//   field (the helpers below always produce values that fit).
// - Nothing in these codecs touches files, threads or global state (except one cached deflate
//   compressor per thread for stored names); every function is safe to call from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace quindrell::archive {

// ---- Sizes and digest types ---------------------------------------------------------------------

inline constexpr std::uint32_t kBlockSize = 65535;            // plain bytes per chunk
inline constexpr std::size_t kMaxStoredBlockSize = 65566;     // zlib bound of one full chunk
inline constexpr std::size_t kMd5SliceSize = 131070;          // slice size for large MD5 ranges

using Identity = std::array<std::uint8_t, 48>;     // SHA-384 over the block digests
using BlockDigest = std::array<std::uint8_t, 32>;  // SHA-256 of a stored block
using Md5Digest = std::array<std::uint8_t, 16>;
using Vector16 = std::array<std::uint8_t, 16>;     // an initial vector

// Blocks of a file of `size` bytes stored from offset `start`: (size - start) div 65,535 + 1.
// 64-bit, since from 2^32 x 65,535 - 65,535 bytes on a file has more blocks than any count field
// holds: a writer checks blockCountFits before it narrows the count. Precondition: start <= size.
constexpr std::uint64_t blockCountFor(std::uint64_t size, std::uint64_t start = 0) {
    return (size - start) / kBlockSize + 1;
}
// Plain bytes of the chunk that starts at `offset` of a file of `size` bytes: min(65,535,
// size - offset); 0 for the final empty chunk. Precondition: offset <= size.
constexpr std::uint32_t chunkSizeAt(std::uint64_t size, std::uint64_t offset) {
    const std::uint64_t left = size - offset;
    return left < kBlockSize ? static_cast<std::uint32_t>(left) : kBlockSize;
}

// ---- Results ------------------------------------------------------------------------------------

enum class DecodeError : std::uint8_t {
    None = 0,
    Truncated,   // fewer bytes than the structure needs (or than its length fields claim)
    BadTag,      // a text tag differs
    BadVersion,  // a version byte differs
    BadValue,    // a field holds a value the structure cannot have
    BadStream,   // a zlib stream does not inflate, or not to an acceptable size
    WrongKey,    // deciphered bytes do not start with the expected marker
    BadText,     // inflated name bytes are not UTF-16 (odd length)
    TooLarge,    // the input is larger than the structure allows
};

// Short English description of an error, for logs.
const char* describe(DecodeError error);

// Either a value or the error that prevented it.
template <class T>
class Decoded {
public:
    Decoded(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Decoded(DecodeError error) : error_(error) {}   // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    DecodeError error() const { return error_; }
    // Precondition: ok().
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }
    const T& operator*() const& { return *value_; }

private:
    std::optional<T> value_;
    DecodeError error_ = DecodeError::None;
};

// ---- Checksums ----------------------------------------------------------------------------------

// MD5 of a range, fed in slices of kMd5SliceSize (same digest as one pass).
Md5Digest md5OfRange(std::span<const std::uint8_t> bytes);

}  // namespace quindrell::archive
