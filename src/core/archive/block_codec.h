#pragma once
// The block transform of QVR archives, both ways.
//
//   encode: chunk (0..65,535 plain bytes) -> zlib stream (kDeflateLevel) -> CAST-256 CBC with the key
//           text and IV of the chunk's file kind -> stored bytes, plus the SHA-256 of the stored
//           bytes. An empty chunk is stored as 0 bytes whose digest is the SHA-256 of empty input.
//   decode: (digest check) -> decipher -> inflate to exactly the size the block must have.
//
// One BlockCodec belongs to one worker thread: it holds the deflate compressor and decompressor,
// the three key schedules (computed once) and fixed buffers, so no call allocates. The spans it
// returns point into its own buffers and stay valid until the next call on the same object.
// Hostile input never makes it read or write out of bounds: a stored block larger than
// kMaxStoredBlockSize is refused and inflation never writes more than the expected size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_keys.h"
#include "core/crypto/cast256.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace quindrell::archive {

// The deflate level of the blocks. What is wanted is zlib's best compression (its level 9) in size;
// libdeflate's levels do not match zlib's, and its level 9 is slower than needed for that size. On
// 64 KiB chunks of the benchmark corpus (headers, shared libraries, documentation) level 7 is the
// fastest level no larger than zlib level 9: 0.3110 of the input against zlib's 0.3113, at 41 MB/s
// per core against 21 MB/s at level 8; level 6 is larger (0.3124). Readers take any valid zlib
// stream, so the level changes no reader. A test checks the choice against zlib level 9 on a sample
// of real files.
inline constexpr int kDeflateLevel = 7;

class BlockCodec {
public:
    // Builds the key schedules of the three file kinds from the job's keys (JobKeys::blockKey).
    explicit BlockCodec(const JobKeys& keys);
    ~BlockCodec();
    BlockCodec(const BlockCodec&) = delete;
    BlockCodec& operator=(const BlockCodec&) = delete;

    struct StoredBlock {
        bool ok = false;                        // false only for a chunk over 65,535 bytes
        std::span<const std::uint8_t> stored;   // the bytes to write (empty for an empty chunk)
        BlockDigest digest{};                   // SHA-256 of `stored`
    };
    // Turns one chunk of a file of the given kind into its stored form.
    StoredBlock encode(std::span<const std::uint8_t> chunk, FileKind kind);

    enum class Status : std::uint8_t {
        Ok = 0,
        DigestMismatch,  // the stored bytes do not match the block-table digest
        TooLarge,        // more than kMaxStoredBlockSize stored bytes, or an expected size over 65,535
        BadStream,       // the deciphered bytes are not a valid zlib stream
        WrongSize,       // the stream inflates to a size other than the expected one
    };
    struct PlainBlock {
        Status status = Status::Ok;
        std::span<const std::uint8_t> plain;  // the chunk when status is Ok, else empty
    };

    // Deciphers and inflates a stored block of a file of the given kind. `expectedSize` is the
    // size the chunk must have (chunkSizeAt of its file); anything else is damage.
    PlainBlock decode(std::span<const std::uint8_t> stored, FileKind kind, std::uint32_t expectedSize);
    // The same after checking the stored bytes against their block-table digest.
    PlainBlock decodeVerified(std::span<const std::uint8_t> stored, const BlockDigest& digest, FileKind kind,
                              std::uint32_t expectedSize);
    // The same, inflating straight into `out` (room for expectedSize bytes; null when that is 0);
    // `plain` then points into `out`. Whatever the status, `out` may have been written.
    PlainBlock decodeVerifiedInto(std::span<const std::uint8_t> stored, const BlockDigest& digest, FileKind kind,
                                  std::uint32_t expectedSize, std::uint8_t* out);

    // SHA-256 of stored bytes, and its comparison with a block-table digest (integrity check).
    static BlockDigest digestOf(std::span<const std::uint8_t> stored);
    static bool digestMatches(std::span<const std::uint8_t> stored, const BlockDigest& digest);

private:
    PlainBlock decodeTo(std::span<const std::uint8_t> stored, FileKind kind, std::uint32_t expectedSize,
                        std::uint8_t* out);
    static constexpr std::size_t kindIndex(FileKind kind) {
        return kind == FileKind::Protected ? 1 : kind == FileKind::Invisible ? 2 : 0;
    }

    libdeflate_compressor* compressor_ = nullptr;
    libdeflate_decompressor* decompressor_ = nullptr;
    std::array<crypto::Cast256KeySchedule, 3> schedules_;
    std::array<Vector16, 3> ivs_{};
    // Left as they come: a codec that only decodes never touches stored_, and a fresh page costs
    // more than the work of a block.
    std::unique_ptr<std::uint8_t[]> stored_;   // kMaxStoredBlockSize bytes
    std::unique_ptr<std::uint8_t[]> scratch_;  // kMaxStoredBlockSize bytes
    std::unique_ptr<std::uint8_t[]> plain_;    // kBlockSize bytes
};

}  // namespace quindrell::archive
