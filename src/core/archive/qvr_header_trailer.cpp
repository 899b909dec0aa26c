/*
 * Writes and reads the fixed-size header and trailer as little-endian fields at fixed byte
 * positions. The encoders append to a caller's vector that may already hold data, so they remember
 * where their own bytes start and count offsets from there. The decoders check the length first,
 * read the fields, then report tag, checksum and digest results as flags beside the values and
 * leave the verdict to the caller, for instance through intact(). Encoder and decoder must change
 * together, since the layout is spelled out in both.
 */
#include "core/archive/qvr_header_trailer.h"

#include <algorithm>

#include "core/archive/format_constants.h"
#include "core/archive/layout_bytes.h"
#include "core/common/bytes.h"
#include "core/common/general.h"
#include "core/crypto/digests.h"

namespace quindrell::archive {

// Keeps the low 16 bits of the sum over the bytes before end, so a sum of 0x12345 gives 0x2345. An
// end past the header is clamped to its size.
std::uint16_t headerSectionChecksum(std::span<const std::uint8_t> header, std::size_t end) {
    return static_cast<std::uint16_t>(common::CHECKSUM(header.first(std::min(end, header.size()))) & 0xFFFFu);
}

void encodeHeader(const Header& h, std::vector<std::uint8_t>& out) {
    // Offsets below are relative to this position, so a header can follow bytes already in out.
    const std::size_t at = out.size();
    const HeaderChecksumOffsets cs = headerChecksumOffsets(h.kind);
    // Sums the header bytes written so far and appends the result. Later sections also cover the
    // earlier checksum words, so the three calls must stay in this order.
    auto section = [&](std::size_t end) {
        common::appendLE16(out, headerSectionChecksum(std::span(out).subspan(at), end));
    };
    out.reserve(at + headerSize(h.kind));
    detail::appendBytes(out, kHeaderMagic);
    common::appendLE16(out, h.version);
    out.push_back(h.kind);
    common::appendLE16(out, h.volume);
    // These 49 extra bytes move the following fields from offset 11 to 60, which is why the
    // checksum offsets depend on the kind too.
    if (h.kind == kKindVolume) {
        out.push_back(h.anotherVolume);
        detail::appendBytes(out, h.setIdentity);
    }
    common::appendLE32(out, h.filesTotal);
    common::appendLE32(out, h.filesHere);
    common::appendLE32(out, h.blockCount);
    common::appendLE32(out, h.blockCount2);
    common::appendLE64(out, h.fileSize);
    common::appendLE64(out, h.uncompressedTotal);
    common::appendLE16(out, h.closedWord);
    detail::appendBytes(out, h.randomVector);
    section(cs.section1);
    common::appendLE32(out, h.reserved1);
    detail::appendBytes(out, h.identity);
    section(cs.section2);
    common::appendLE16(out, h.reserved2);
    common::appendLE32(out, h.dataStart);
    common::appendLE32(out, h.fileTableOffset);
    common::appendLE32(out, h.blockTableOffset);
    detail::appendBytes(out, h.randomVector2);
    section(cs.section3);
}

bool hasQvrMagic(std::span<const std::uint8_t> bytes) { return detail::equalsAt(bytes, 0, kHeaderMagic); }
bool hasQkd2Tag(std::span<const std::uint8_t> bytes) { return detail::equalsAt(bytes, 0, kQkd2Tag); }

Decoded<HeaderRead> decodeHeader(std::span<const std::uint8_t> bytes) {
    // Byte 8 holds the kind, which must be readable before the full length is known.
    if (bytes.size() < 9) return DecodeError::Truncated;
    const std::uint8_t kind = bytes[8];
    const std::size_t size = headerSize(kind);
    if (bytes.size() < size) return DecodeError::Truncated;
    const std::uint8_t* p = bytes.data();
    HeaderRead r;
    Header& h = r.header;
    r.magicOk = hasQvrMagic(bytes);
    h.version = common::getLE16(p + 6);
    h.kind = kind;
    h.volume = common::getLE16(p + 9);
    // Start of the fields common to both kinds. A volume puts one flag byte and 48 identity bytes
    // first: 11 + 1 + 48 = 60.
    std::size_t o = 11;
    if (kind == kKindVolume) {
        h.anotherVolume = p[11];
        h.setIdentity = detail::getBytes<48>(p + 12);
        o = 60;
    }
    h.filesTotal = common::getLE32(p + o);
    h.filesHere = common::getLE32(p + o + 4);
    h.blockCount = common::getLE32(p + o + 8);
    h.blockCount2 = common::getLE32(p + o + 12);
    h.fileSize = common::getLE64(p + o + 16);
    h.uncompressedTotal = common::getLE64(p + o + 24);
    h.closedWord = common::getLE16(p + o + 32);
    h.randomVector = detail::getBytes<16>(p + o + 34);
    const HeaderChecksumOffsets cs = headerChecksumOffsets(kind);
    // The stored word sits right after the bytes it covers; for kind 1 this sums bytes 0 to 60 and
    // compares with the word at 61.
    r.section1Ok = common::getLE16(p + cs.section1) == headerSectionChecksum(bytes, cs.section1);
    h.reserved1 = common::getLE32(p + cs.section1 + 2);
    h.identity = detail::getBytes<48>(p + cs.section1 + 6);
    r.section2Ok = common::getLE16(p + cs.section2) == headerSectionChecksum(bytes, cs.section2);
    h.reserved2 = common::getLE16(p + cs.section2 + 2);
    h.dataStart = common::getLE32(p + cs.section2 + 4);
    h.fileTableOffset = common::getLE32(p + cs.section2 + 8);
    h.blockTableOffset = common::getLE32(p + cs.section2 + 12);
    h.randomVector2 = detail::getBytes<16>(p + cs.section2 + 16);
    r.section3Ok = common::getLE16(p + cs.section3) == headerSectionChecksum(bytes, cs.section3);
    return r;
}

// ---- trailer ----

void encodeTrailer(const Trailer& t, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    detail::appendBytes(out, kTrailerTag);
    // Holds the place of the MD5 at bytes 3 to 18 until the fields it covers are written.
    detail::appendZeros(out, 16);
    common::appendLE16(out, t.version);
    out.push_back(t.kind);
    common::appendLE16(out, t.volume);
    detail::appendBytes(out, t.identity);
    common::appendLE32(out, t.dataStart);
    common::appendLE32(out, t.fileTableOffset);
    common::appendLE32(out, t.blockTableOffset);
    common::appendLE32(out, t.blockCount);
    common::appendLE64(out, t.sizeField);
    // Covers bytes 19 to 95, version through size field. The tags and the zero word lie outside,
    // so a reader has to test them separately.
    const Md5Digest m = crypto::md5(std::span(out).subspan(at + 19, 77));
    std::copy(m.begin(), m.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 3));
    common::appendLE16(out, t.zeroWord);
    detail::appendBytes(out, kTrailerEndTag);
}

Decoded<TrailerRead> decodeTrailer(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kTrailerSize) return DecodeError::Truncated;
    const std::uint8_t* p = bytes.data();
    TrailerRead r;
    Trailer& t = r.trailer;
    r.tagOk = detail::equalsAt(bytes, 0, kTrailerTag);
    r.storedMd5 = detail::getBytes<16>(p + 3);
    t.version = common::getLE16(p + 19);
    t.kind = p[21];
    t.volume = common::getLE16(p + 22);
    t.identity = detail::getBytes<48>(p + 24);
    t.dataStart = common::getLE32(p + 72);
    t.fileTableOffset = common::getLE32(p + 76);
    t.blockTableOffset = common::getLE32(p + 80);
    t.blockCount = common::getLE32(p + 84);
    t.sizeField = common::getLE64(p + 88);
    t.zeroWord = common::getLE16(p + 96);
    r.endTagOk = detail::equalsAt(bytes, 98, kTrailerEndTag);
    r.md5Ok = crypto::md5(bytes.subspan(19, 77)) == r.storedMd5;
    return r;
}

}  // namespace quindrell::archive
