/*
 * Turns chunks of files into the stored blocks of an archive and back. Encoding compresses,
 * enciphers in place and then digests the enciphered bytes; the decoding methods all end in
 * decodeTo, the verified ones after comparing the digest. Key schedules and vectors are prepared
 * once per file kind, and each block starts from its kind's vector, so blocks do not depend on one
 * another.
 */
#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_keys.h"

#include <libdeflate.h>
#include <zlib.h>

#include <new>

#include "core/crypto/digests.h"

namespace quindrell::archive {

BlockCodec::BlockCodec(const JobKeys& keys)
    : compressor_(libdeflate_alloc_compressor(kDeflateLevel)),
      decompressor_(libdeflate_alloc_decompressor()),
      stored_(new std::uint8_t[kMaxStoredBlockSize]),
      scratch_(new std::uint8_t[kMaxStoredBlockSize]),
      plain_(new std::uint8_t[kBlockSize]) {
    // The destructor does not run when a constructor throws, so both handles are released here;
    // libdeflate's free functions ignore a null one.
    if (compressor_ == nullptr || decompressor_ == nullptr) {
        libdeflate_free_compressor(compressor_);
        libdeflate_free_decompressor(decompressor_);
        throw std::bad_alloc();
    }
    for (FileKind kind : {FileKind::Normal, FileKind::Protected, FileKind::Invisible}) {
        KeyAndVector k = keys.blockKey(kind);
        // Block key texts are never empty: the open-block key has a default and the pass phrases
        // fall back to the fallback key text.
        schedules_[kindIndex(kind)] = crypto::Cast256KeySchedule::fromKeyText(k.keyText);
        ivs_[kindIndex(kind)] = k.iv;
        // Without volatile the compiler could drop these stores, because the string is destroyed
        // right after them.
        volatile char16_t* p = k.keyText.data();  // the copy of a pass phrase is not left behind
        for (std::size_t i = 0; i < k.keyText.size(); ++i) p[i] = 0;
    }
}

BlockCodec::~BlockCodec() {
    libdeflate_free_compressor(compressor_);
    libdeflate_free_decompressor(decompressor_);
    for (auto& ks : schedules_) ks.burn();
}

BlockCodec::StoredBlock BlockCodec::encode(std::span<const std::uint8_t> chunk, FileKind kind) {
    StoredBlock r;
    if (chunk.size() > kBlockSize) return r;
    r.ok = true;
    // Compressing nothing would still give a zlib header and checksum. Skipping it lets an empty
    // chunk take no room, and decodeTo accepts zero stored bytes in return when the expected size
    // is 0.
    if (chunk.empty()) {
        r.digest = digestOf({});
        return r;
    }
    std::size_t n = libdeflate_zlib_compress(compressor_, chunk.data(), chunk.size(), stored_.get(), kMaxStoredBlockSize);
    if (n == 0) {
        // libdeflate's own bound can exceed zlib's for incompressible data; zlib at level 9 always
        // fits compressBound(65,535) = kMaxStoredBlockSize.
        uLongf len = static_cast<uLongf>(kMaxStoredBlockSize);
        // len goes in as the room in the buffer and comes back as the length written.
        if (compress2(stored_.get(), &len, chunk.data(), static_cast<uLong>(chunk.size()), 9) != Z_OK) {
            r.ok = false;
            return r;
        }
        n = len;
    }
    const std::size_t i = kindIndex(kind);
    // The length stays n, with no padding added, which is why decodeTo can decipher stored.size()
    // bytes as they come.
    crypto::cbcEncrypt(schedules_[i], ivs_[i].data(), stored_.get(), stored_.get(), n);
    r.stored = std::span<const std::uint8_t>(stored_.get(), n);
    r.digest = digestOf(r.stored);
    return r;
}

BlockCodec::PlainBlock BlockCodec::decode(std::span<const std::uint8_t> stored, FileKind kind,
                                          std::uint32_t expectedSize) {
    return decodeTo(stored, kind, expectedSize, plain_.get());
}

BlockCodec::PlainBlock BlockCodec::decodeTo(std::span<const std::uint8_t> stored, FileKind kind,
                                            std::uint32_t expectedSize, std::uint8_t* out) {
    PlainBlock r;
    // These limits are the sizes of scratch_ and plain_, so the test has to come before either
    // buffer is written.
    if (stored.size() > kMaxStoredBlockSize || expectedSize > kBlockSize) {
        r.status = Status::TooLarge;
        return r;
    }
    if (stored.empty()) {
        r.status = expectedSize == 0 ? Status::Ok : Status::WrongSize;
        return r;
    }
    const std::size_t i = kindIndex(kind);
    // Deciphering goes to scratch_ because the stored bytes are the caller's and read-only.
    crypto::cbcDecrypt(schedules_[i], ivs_[i].data(), stored.data(), scratch_.get(), stored.size());
    // With no actual-size pointer libdeflate demands exactly expectedSize bytes of output and never
    // writes more than that.
    const libdeflate_result res =
        libdeflate_zlib_decompress(decompressor_, scratch_.get(), stored.size(), out, expectedSize, nullptr);
    // With 100 bytes expected, a stream holding 90 ends as SHORT_OUTPUT and one holding 110 as
    // INSUFFICIENT_SPACE; both count as WrongSize. A wrong key does not disturb the digest, so it
    // usually shows only here, as BadStream.
    switch (res) {
        case LIBDEFLATE_SUCCESS:
            r.status = Status::Ok;
            r.plain = std::span<const std::uint8_t>(out, expectedSize);
            break;
        case LIBDEFLATE_SHORT_OUTPUT:
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            r.status = Status::WrongSize;
            break;
        default:
            r.status = Status::BadStream;
            break;
    }
    return r;
}

BlockCodec::PlainBlock BlockCodec::decodeVerified(std::span<const std::uint8_t> stored, const BlockDigest& digest,
                                                  FileKind kind, std::uint32_t expectedSize) {
    return decodeVerifiedInto(stored, digest, kind, expectedSize, plain_.get());
}

BlockCodec::PlainBlock BlockCodec::decodeVerifiedInto(std::span<const std::uint8_t> stored, const BlockDigest& digest,
                                                      FileKind kind, std::uint32_t expectedSize, std::uint8_t* out) {
    // A mismatch returns before anything is deciphered, so damaged bytes do not reach the inflater
    // and `out` is left untouched in this case.
    if (!digestMatches(stored, digest)) return PlainBlock{Status::DigestMismatch, {}};
    // A null `out` falls back to plain_, so the inflater gets a real buffer even when the expected
    // size is 0.
    return decodeTo(stored, kind, expectedSize, out != nullptr ? out : plain_.get());
}

BlockDigest BlockCodec::digestOf(std::span<const std::uint8_t> stored) { return crypto::sha256(stored); }

// Being static and working on the enciphered bytes, this needs neither a codec nor a pass phrase.
bool BlockCodec::digestMatches(std::span<const std::uint8_t> stored, const BlockDigest& digest) {
    return digestOf(stored) == digest;
}

}  // namespace quindrell::archive
