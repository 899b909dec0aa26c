/*
 * Converts the parts of an archive between structs and bytes: header, trailer, file table, block
 * table, stored names, identity and keys. Encoders append to a caller's vector and fill in digests
 * once the bytes they cover exist. Decoders check lengths before reading and return checksum
 * results as flags, while input too short for the fixed fields is an error. Names pass from UTF-8
 * through UTF-16LE and zlib; protected names and the invisible section are enciphered behind a
 * marker that reveals a wrong key on reading. JobKeys supplies the key text and vector for these
 * uses.
 */
#include "core/archive/qvr_layout.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/archive/short_inflate.h"
#include "core/common/bytes.h"
#include "core/common/general.h"
#include "core/crypto/cast256.h"

namespace quindrell::archive {

namespace {

// ---- small append helpers ----

void put8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    std::uint8_t b[2];
    common::putLE16(b, v);
    out.insert(out.end(), b, b + 2);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    common::putLE32(b, v);
    out.insert(out.end(), b, b + 4);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t b[8];
    common::putLE64(b, v);
    out.insert(out.end(), b, b + 8);
}
// Little-endian unsigned of `width` bytes (1, 2, 4 or 8), truncated to the width.
void putN(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned width) {
    // Low byte first: 0x1234 with width 2 appends 34 12, with width 1 just 34. A width of 0
    // appends nothing.
    for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <std::size_t N>
void putBytes(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& a) {
    out.insert(out.end(), a.begin(), a.end());
}
void putZeros(std::vector<std::uint8_t>& out, std::size_t n) { out.insert(out.end(), n, 0); }

// Inverse of putN. The caller must have checked that width bytes are readable, and width must not
// exceed 8.
std::uint64_t getN(const std::uint8_t* p, unsigned width) {
    std::uint64_t v = 0;
    // The byte is widened to 64 bits before the shift; as a plain int, shifts of 32 and more would
    // be undefined.
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}
// Copies N bytes without a length check, so callers test the size of the input first.
template <std::size_t N>
std::array<std::uint8_t, N> getBytes(const std::uint8_t* p) {
    std::array<std::uint8_t, N> a;
    std::memcpy(a.data(), p, N);
    return a;
}
// The size is tested before the comparison, so input too short to hold the tag gives false instead
// of a read past its end.
template <std::size_t N>
bool equalsAt(std::span<const std::uint8_t> bytes, std::size_t at, const std::array<std::uint8_t, N>& tag) {
    return bytes.size() >= at + N && std::memcmp(bytes.data() + at, tag.data(), N) == 0;
}

// ---- deflate for stored names ----

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Keeps one compressor per thread, because a libdeflate compressor must not be used by two threads
// at once and allocating one for each name would be costly. The unique_ptr frees it when the
// thread ends.
libdeflate_compressor* nameCompressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(9));
    return c.get();
}

std::vector<std::uint8_t> zlibLevel9(std::span<const std::uint8_t> in) {
    libdeflate_compressor* c = nameCompressor();
    // Sized for the worst case, so even a name that does not compress fits in a single call; the
    // surplus is cut off afterwards.
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, in.size()));
    const std::size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
    out.resize(n);  // the bound always suffices, so n > 0
    return out;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Inflates a complete zlib stream of unknown length, refusing output beyond `cap` bytes. An archive
// holds one stored name per entry, so the decompressor and the output buffer are kept per thread;
// the buffer starts small and grows fourfold up to the cap while the stream does not fit. The bytes
// returned stay valid until the thread's next call.
Decoded<std::span<const std::uint8_t>> inflateCapped(std::span<const std::uint8_t> in, std::size_t cap) {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    if (!d) return DecodeError::BadStream;
    thread_local std::vector<std::uint8_t> buffer;
    // The first attempt gets at most 4096 bytes, or less when the cap is lower, so the quick path
    // obeys the cap as well.
    const std::size_t first = std::min<std::size_t>(4096, cap);
    if (buffer.size() < first) buffer.resize(first);
    // Most names take the quick path; what it declines the general inflater decides.
    if (auto n = inflateShortZlib(in, std::span(buffer.data(), first))) return std::span<const std::uint8_t>(buffer.data(), *n);
    // Each round inflates from the beginning again, as libdeflate keeps no state between calls.
    // With a cap of 20000 the room goes 4096, 16384, 20000.
    for (std::size_t room = first;; room = std::min(room * 4, cap)) {
        // The buffer grows but is not shrunk, so it may be larger than room after an earlier long
        // name. The call below is therefore given room, not the buffer's size, as its limit.
        if (buffer.size() < room) buffer.resize(room);
        std::size_t inUsed = 0;
        std::size_t got = 0;
        const libdeflate_result r =
            libdeflate_zlib_decompress_ex(d.get(), in.data(), in.size(), buffer.data(), room, &inUsed, &got);
        if (r == LIBDEFLATE_SUCCESS) return std::span<const std::uint8_t>(buffer.data(), got);
        // Lack of space is the one failure worth another round; other results mean that the stream
        // itself is bad.
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return DecodeError::BadStream;
        // The stream did not fit in the largest room permitted, so the loop ends here instead of
        // repeating at the same size.
        if (room == cap) return DecodeError::TooLarge;
    }
}

// UTF-8 of `count` UTF-16 code units, unit(i) giving the i-th: a surrogate pair becomes one code
// point, a lone surrogate U+FFFD. The length is worked out first, so that the text is written
// in place with one allocation; a text of ASCII alone is copied unit by unit.
template <class Unit>
std::string utf8OfUnits(std::size_t count, Unit unit) {
    const auto isHigh = [](std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto isLow = [](std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    std::size_t length = 0;
    bool ascii = true;
    // First pass: adds up the UTF-8 length. The units 00E9 D83D DE00 count 2 + 4 = 6 bytes, the
    // last two units being one pair.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = unit(i);
        if (c < 0x80) {
            ++length;
            continue;
        }
        ascii = false;
        // The bound on i + 1 comes first, so a high surrogate at the very end counts as lone and
        // nothing past the text is read.
        if (isHigh(c) && i + 1 < count && isLow(unit(i + 1))) {
            length += 4;
            ++i;
        } else {
            length += c < 0x800 ? 2 : 3;  // a lone surrogate becomes U+FFFD, 3 bytes
        }
    }
    std::string out(length, '\0');
    char* o = out.data();
    // For ASCII alone, length equals count, so unit i lands at byte i and no encoding is needed.
    if (ascii) {
        for (std::size_t i = 0; i < count; ++i) o[i] = static_cast<char>(unit(i));
        return out;
    }
    // Second pass: must classify units exactly as the first did, because o is advanced without a
    // bounds check and relies on the measured length.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t cp = unit(i);
        if (isHigh(cp) && i + 1 < count && isLow(unit(i + 1))) {
            // Joins ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // The replacement lies below 0x10000 and so takes the 3-byte branch, matching the 3
            // bytes counted for it.
            cp = 0xFFFD;
        }
        // Shortest form for the code point: 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80.
        if (cp < 0x80) {
            *o++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Writes the byte order explicitly through putLE16, so the result does not depend on the byte
// order of the machine. An empty text gives an empty vector.
std::vector<std::uint8_t> utf16le(std::u16string_view s) {
    std::vector<std::uint8_t> b(s.size() * 2);
    for (std::size_t i = 0; i < s.size(); ++i) common::putLE16(&b[2 * i], s[i]);
    return b;
}

}  // namespace

// ---- errors, checksums ----

const char* describe(DecodeError error) {
    // There is no default case, so a compiler can warn when an enumerator is added without a text;
    // a value outside the enumerators reaches the last return.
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
    return "unknown error";
}

// Sums the bytes before end, clamped to the header's size, and keeps the low 16 bits. encodeHeader
// and decodeHeader both use it, so the stored and recomputed words follow one rule.
std::uint16_t headerSectionChecksum(std::span<const std::uint8_t> header, std::size_t end) {
    return static_cast<std::uint16_t>(common::CHECKSUM(header.first(std::min(end, header.size()))) & 0xFFFFu);
}

// Hashes in slices of kMd5SliceSize; the digest is the same as for one single update. An empty
// range skips the loop and gives the MD5 of no data.
Md5Digest md5OfRange(std::span<const std::uint8_t> bytes) {
    crypto::TDCP_md5 h;
    h.Init();
    for (std::size_t at = 0; at < bytes.size(); at += kMd5SliceSize)
        h.Update(bytes.data() + at, std::min(kMd5SliceSize, bytes.size() - at));
    Md5Digest d;
    h.Final(d.data());
    return d;
}

// ---- header ----

void encodeHeader(const Header& h, std::vector<std::uint8_t>& out) {
    // The header may be appended after other bytes, so its checksums are taken from this position
    // and not from the start of out.
    const std::size_t at = out.size();
    const HeaderChecksumOffsets cs = headerChecksumOffsets(h.kind);
    // Appends the checksum of the header so far. The sum is worked out before put16 grows the
    // vector, so the span over out is no longer in use if the storage moves.
    auto section = [&](std::size_t end) {
        put16(out, headerSectionChecksum(std::span(out).subspan(at), end));
    };
    out.reserve(at + headerSize(h.kind));
    putBytes(out, kHeaderMagic);
    put16(out, h.version);
    put8(out, h.kind);
    put16(out, h.volume);
    // A volume header carries 1 + 48 bytes here that a single-file header lacks; decodeHeader
    // skips the same 49 by starting at 60 instead of 11.
    if (h.kind == kKindVolume) {
        put8(out, h.anotherVolume);
        putBytes(out, h.setIdentity);
    }
    put32(out, h.filesTotal);
    put32(out, h.filesHere);
    put32(out, h.blockCount);
    put32(out, h.blockCount2);
    put64(out, h.fileSize);
    put64(out, h.uncompressedTotal);
    put16(out, h.closedWord);
    putBytes(out, h.randomVector);
    // Must be reached with exactly cs.section1 header bytes written, 61 for kind 1 and 110 for a
    // volume. A field added above it would require new offsets.
    section(cs.section1);
    put32(out, h.reserved1);
    putBytes(out, h.identity);
    section(cs.section2);
    put16(out, h.reserved2);
    put32(out, h.dataStart);
    put32(out, h.fileTableOffset);
    put32(out, h.blockTableOffset);
    putBytes(out, h.randomVector2);
    // Also covers the two earlier checksum words, so changing one of those words alters this sum
    // too.
    section(cs.section3);
}

bool hasQvrMagic(std::span<const std::uint8_t> bytes) { return equalsAt(bytes, 0, kHeaderMagic); }
bool hasQkd2Tag(std::span<const std::uint8_t> bytes) { return equalsAt(bytes, 0, kQkd2Tag); }

Decoded<HeaderRead> decodeHeader(std::span<const std::uint8_t> bytes) {
    // Nine bytes are the least that contain the kind at byte 8, and the kind decides how many more
    // are required.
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
    // Base of the shared fields; the offsets added to it below are the same for both kinds. For
    // example filesHere is at 11 + 4 = 15, or 60 + 4 = 64 in a volume.
    std::size_t o = 11;
    if (kind == kKindVolume) {
        h.anotherVolume = p[11];
        h.setIdentity = getBytes<48>(p + 12);
        o = 60;
    }
    h.filesTotal = common::getLE32(p + o);
    h.filesHere = common::getLE32(p + o + 4);
    h.blockCount = common::getLE32(p + o + 8);
    h.blockCount2 = common::getLE32(p + o + 12);
    h.fileSize = common::getLE64(p + o + 16);
    h.uncompressedTotal = common::getLE64(p + o + 24);
    h.closedWord = common::getLE16(p + o + 32);
    h.randomVector = getBytes<16>(p + o + 34);
    // From here on positions are counted from the checksum words: identity starts 6 bytes after
    // section1, past the 2-byte word and the 4 reserved bytes, which is 67 for kind 1.
    const HeaderChecksumOffsets cs = headerChecksumOffsets(kind);
    r.section1Ok = common::getLE16(p + cs.section1) == headerSectionChecksum(bytes, cs.section1);
    h.reserved1 = common::getLE32(p + cs.section1 + 2);
    h.identity = getBytes<48>(p + cs.section1 + 6);
    r.section2Ok = common::getLE16(p + cs.section2) == headerSectionChecksum(bytes, cs.section2);
    h.reserved2 = common::getLE16(p + cs.section2 + 2);
    h.dataStart = common::getLE32(p + cs.section2 + 4);
    h.fileTableOffset = common::getLE32(p + cs.section2 + 8);
    h.blockTableOffset = common::getLE32(p + cs.section2 + 12);
    h.randomVector2 = getBytes<16>(p + cs.section2 + 16);
    r.section3Ok = common::getLE16(p + cs.section3) == headerSectionChecksum(bytes, cs.section3);
    return r;
}

// ---- trailer ----

void encodeTrailer(const Trailer& t, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    putBytes(out, kTrailerTag);
    // Reserves bytes 3 to 18 for the MD5, which cannot be computed until the fields after it are
    // in place.
    putZeros(out, 16);
    put16(out, t.version);
    put8(out, t.kind);
    put16(out, t.volume);
    putBytes(out, t.identity);
    put32(out, t.dataStart);
    put32(out, t.fileTableOffset);
    put32(out, t.blockTableOffset);
    put32(out, t.blockCount);
    put64(out, t.sizeField);
    // The 77 bytes from 19 to 95 run from the version to the end of the size field. The digest is
    // then copied over the zeros, which are not part of the hashed range.
    const Md5Digest m = crypto::md5(std::span(out).subspan(at + 19, 77));
    std::copy(m.begin(), m.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 3));
    put16(out, t.zeroWord);
    putBytes(out, kTrailerEndTag);
}

Decoded<TrailerRead> decodeTrailer(std::span<const std::uint8_t> bytes) {
    // Covers all fixed offsets used below, the last being the end tag at 98 to 100.
    if (bytes.size() < kTrailerSize) return DecodeError::Truncated;
    const std::uint8_t* p = bytes.data();
    TrailerRead r;
    Trailer& t = r.trailer;
    r.tagOk = equalsAt(bytes, 0, kTrailerTag);
    r.storedMd5 = getBytes<16>(p + 3);
    t.version = common::getLE16(p + 19);
    t.kind = p[21];
    t.volume = common::getLE16(p + 22);
    t.identity = getBytes<48>(p + 24);
    t.dataStart = common::getLE32(p + 72);
    t.fileTableOffset = common::getLE32(p + 76);
    t.blockTableOffset = common::getLE32(p + 80);
    t.blockCount = common::getLE32(p + 84);
    t.sizeField = common::getLE64(p + 88);
    t.zeroWord = common::getLE16(p + 96);
    r.endTagOk = equalsAt(bytes, 98, kTrailerEndTag);
    // A mismatch is returned as a flag and the fields are still filled in, so a caller can look at
    // a damaged trailer.
    r.md5Ok = crypto::md5(bytes.subspan(19, 77)) == r.storedMd5;
    return r;
}

// ---- file-table entries ----

FileEntry makeFileEntry(std::uint64_t size, std::uint8_t split, std::uint64_t start,
                        std::uint32_t firstBlock, bool protectedEntry,
                        std::vector<std::uint8_t> storedName) {
    FileEntry e;
    // The class follows from the size and the protection, and it fixes the widths of the size,
    // start and count fields when the entry is encoded.
    e.classByte = entryClassFor(size, protectedEntry);
    e.split = split;
    e.size = size;
    // An entry without a start field is given 0, because the value would not be stored. This has
    // to come before the block count, which is computed from e.start.
    e.start = hasStartField(split) ? start : 0;
    e.blockCount = static_cast<std::uint32_t>(blockCountFor(size, e.start));  // caller: blockCountFits
    e.firstBlock = firstBlock;
    e.storedName = std::move(storedName);
    return e;
}

// Must add up to what encodeFileEntry writes: class and split bytes, size, optional start, count,
// first block, name length, name and checksum. With 4-byte sizes, no start, a 2-byte count and a
// 10-byte name that is 2 + 4 + 0 + 2 + 4 + 2 + 10 + 4 = 28.
std::size_t fileEntrySize(const FileEntry& e) {
    const unsigned w = sizeFieldWidth(e.classByte);
    return 2 + w + (hasStartField(e.split) ? w : 0) + countFieldWidth(e.classByte) + 4 + 2 +
           e.storedName.size() + 4;
}

bool encodeFileEntry(const FileEntry& e, std::vector<std::uint8_t>& out) {
    // The name length is stored in 16 bits. The test precedes all writing, so out is unchanged
    // when this returns false.
    if (e.storedName.size() > 0xFFFF) return false;
    const std::size_t at = out.size();
    const unsigned w = sizeFieldWidth(e.classByte);
    // Class and split come first because a reader needs them to know how wide the next fields are
    // and whether a start is present.
    put8(out, e.classByte);
    put8(out, e.split);
    putN(out, e.size, w);
    if (hasStartField(e.split)) putN(out, e.start, w);
    putN(out, e.blockCount, countFieldWidth(e.classByte));
    put32(out, e.firstBlock);
    put16(out, static_cast<std::uint16_t>(e.storedName.size()));
    out.insert(out.end(), e.storedName.begin(), e.storedName.end());
    // Covers this entry from its class byte to the end of its name; at keeps earlier entries in
    // out from being included.
    put32(out, common::CHECKSUM(std::span(out).subspan(at)));
    return true;
}

// Parses one entry without copying. The spans for the name and the whole entry point into bytes,
// which must outlive the view, and fields.storedName stays empty. The checksum is not tested here;
// fileEntryChecksumOk does that.
Decoded<FileEntryView> viewFileEntry(std::span<const std::uint8_t> bytes) {
    FileEntryView r;
    FileEntry& e = r.fields;
    std::size_t o = 0;
    // Compares with what is left rather than adding to o. Since o advances just past bytes already
    // tested, it stays within the size and the subtraction cannot wrap.
    auto need = [&](std::size_t n) { return bytes.size() - o >= n; };
    if (!need(2)) return DecodeError::Truncated;
    e.classByte = bytes[0];
    e.split = bytes[1];
    o = 2;
    const unsigned w = sizeFieldWidth(e.classByte);
    // A zero width marks a class this reader does not know. The entry can still be stepped over,
    // because its name length follows directly after the two leading bytes.
    r.knownClass = w != 0;
    if (r.knownClass) {
        const unsigned cw = countFieldWidth(e.classByte);
        // One test for all fields up to the name length, so the reads that follow need no checks
        // of their own.
        const std::size_t fields = w + (hasStartField(e.split) ? w : 0) + cw + 4;
        if (!need(fields)) return DecodeError::Truncated;
        e.size = getN(&bytes[o], w);
        o += w;
        e.start = 0;
        if (hasStartField(e.split)) {
            e.start = getN(&bytes[o], w);
            o += w;
        }
        e.blockCount = static_cast<std::uint32_t>(getN(&bytes[o], cw));
        o += cw;
        e.firstBlock = common::getLE32(&bytes[o]);
        o += 4;
    } else {
        // An unknown class carries no size, start, count or first-block fields.
        e.size = 0;
        e.blockCount = 0;
        e.firstBlock = 0;
    }
    if (!need(2)) return DecodeError::Truncated;
    const std::uint16_t len = common::getLE16(&bytes[o]);
    o += 2;
    // The 4 extra bytes are the checksum after the name. A name length of 0 is accepted.
    if (!need(std::size_t{len} + 4)) return DecodeError::Truncated;
    r.storedName = bytes.subspan(o, len);
    o += len + 4;
    // Includes the checksum, so the size of this span is the distance to the next entry.
    r.encoded = bytes.first(o);
    return r;
}

// Expects a view made by viewFileEntry. Its encoded span holds at least 2 + 2 + 4 = 8 bytes, so
// taking off the 4 checksum bytes cannot wrap.
bool fileEntryChecksumOk(const FileEntryView& view) {
    const std::size_t body = view.encoded.size() - 4;
    return common::getLE32(&view.encoded[body]) == common::CHECKSUM(view.encoded.first(body));
}

// Copies the name out of the view, so the result does not depend on bytes afterwards. A wrong
// checksum is reported in checksumOk and is not an error.
Decoded<FileEntryRead> decodeFileEntry(std::span<const std::uint8_t> bytes) {
    auto view = viewFileEntry(bytes);
    if (!view) return view.error();
    FileEntryRead r;
    r.entry = view->fields;
    r.entry.storedName.assign(view->storedName.begin(), view->storedName.end());
    r.knownClass = view->knownClass;
    r.checksumOk = fileEntryChecksumOk(*view);
    r.encodedSize = view->encoded.size();
    return r;
}

// ---- file table ----

void encodeFileTableHead(const FileTableHead& head, std::vector<std::uint8_t>& out) {
    // Fixes the layout decodeFileTableHead reads: tag at 0, version at 3, reserved byte at 4, MD5
    // at 5 to 20, entries size at 21.
    putBytes(out, kFileTableTag);
    put8(out, head.version);
    put8(out, head.reserved);
    putBytes(out, head.md5);
    put32(out, head.entriesSize);
}

Decoded<FileTableHead> decodeFileTableHead(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFileTableHeadSize) return DecodeError::Truncated;
    if (!equalsAt(bytes, 0, kFileTableTag)) return DecodeError::BadTag;
    // Unlike the archive header, where the version is just read, a table of another version is
    // refused before its entries are parsed.
    if (bytes[3] != common::QKD_BDF_VERSION) return DecodeError::BadVersion;
    FileTableHead h;
    h.version = bytes[3];
    h.reserved = bytes[4];
    h.md5 = getBytes<16>(&bytes[5]);
    h.entriesSize = common::getLE32(&bytes[21]);
    return h;
}

// Starts with a default head as placeholder; finish() later writes the entries size and MD5 into
// it. entriesEnd_ counts from the start of the table, so it includes the head.
FileTableBuilder::FileTableBuilder() {
    bytes_.reserve(4096);
    encodeFileTableHead(FileTableHead{}, bytes_);
    entriesEnd_ = bytes_.size();
}

bool FileTableBuilder::addEntry(const FileEntry& e) {
    // The invisible section runs to the end of the table and its reader consumes all that follows,
    // so nothing may be added after it.
    if (sectionAdded_) return false;
    if (!encodeFileEntry(e, bytes_)) return false;
    entriesEnd_ = bytes_.size();
    return true;
}

// Takes entries already in encoded form and copies them as they are. The caller answers for their
// layout and for counting them.
bool FileTableBuilder::addEncodedEntries(std::span<const std::uint8_t> entries) {
    if (sectionAdded_) return false;
    bytes_.insert(bytes_.end(), entries.begin(), entries.end());
    entriesEnd_ = bytes_.size();
    return true;
}

bool FileTableBuilder::addInvisibleSection(std::span<const FileEntry> entries, std::u16string_view keyText,
                                           const Vector16& iv) {
    if (sectionAdded_) return false;
    // With nothing to hide no marker is written and the section stays open, so later calls can
    // still add entries.
    if (entries.empty()) return true;
    // Tested up front, so the encipherUnit call below cannot fail for want of a key and leave the
    // entries in plain form.
    if (keyText.empty()) return false;
    std::vector<std::uint8_t> section;
    putBytes(section, kSectionMarker);
    // The section is built apart, so a name that is too long makes this fail without touching the
    // table.
    for (const FileEntry& e : entries)
        if (!encodeFileEntry(e, section)) return false;
    encipherUnit(keyText, iv, section);
    // entriesEnd_ is deliberately not moved: it marks where the visible entries stop, which is how
    // decodeFileTable finds this area.
    bytes_.insert(bytes_.end(), section.begin(), section.end());
    sectionAdded_ = true;
    return true;
}

std::vector<std::uint8_t> FileTableBuilder::finish() {
    finishFileTable(bytes_, static_cast<std::uint32_t>(entriesEnd_));
    // A vector that was moved from has no specified contents, so it is cleared and given a new
    // placeholder head. The builder can then be used for another table.
    std::vector<std::uint8_t> out = std::move(bytes_);
    bytes_.clear();
    bytes_.reserve(4096);
    encodeFileTableHead(FileTableHead{}, bytes_);
    entriesEnd_ = bytes_.size();
    sectionAdded_ = false;
    return out;
}

void finishFileTable(std::span<std::uint8_t> table, std::uint32_t entriesSize) {
    if (table.size() < kFileTableHeadSize) return;
    // The size must be stored before hashing, because the MD5 range begins at this very field. A
    // table shorter than a head is left as it was.
    common::putLE32(&table[21], entriesSize);
    const Md5Digest m = md5OfRange(table.subspan(21));
    std::copy(m.begin(), m.end(), table.begin() + 5);
}

// Reads count entries one after another and keeps what it could parse. A bad tag or version is an
// error, while an MD5 mismatch or an early end shows up as a flag beside the entries.
Decoded<FileTableRead> decodeFileTable(std::span<const std::uint8_t> table, std::uint32_t count) {
    auto head = decodeFileTableHead(table);
    if (!head) return head.error();
    FileTableRead r;
    r.head = *head;
    // Same range as in finishFileTable: from the entries size at byte 21 to the end, including an
    // enciphered section.
    r.md5Ok = md5OfRange(table.subspan(21)) == r.head.md5;
    // Never trust the count for the reservation: an entry takes at least 12 bytes.
    r.entries.reserve(std::min<std::size_t>(count, (table.size() - kFileTableHeadSize) / 12));
    std::size_t at = kFileTableHeadSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto e = decodeFileEntry(table.subspan(at));
        // An entry that does not fit ends the loop but leaves the earlier ones in the result.
        // Without its size there is no way to find the next entry.
        if (!e) {
            r.truncated = true;
            break;
        }
        at += e->encodedSize;
        r.entries.push_back(std::move(e).value());
    }
    // The stored size is used when it lies between the head and the end of the table; otherwise
    // extraArea keeps its default. A size equal to the table's gives an empty area.
    if (r.head.entriesSize >= kFileTableHeadSize && r.head.entriesSize <= table.size())
        r.extraArea = table.subspan(r.head.entriesSize);
    return r;
}

// ---- invisible section ----

Decoded<InvisibleSectionRead> decodeInvisibleSection(std::span<const std::uint8_t> enciphered,
                                                     std::u16string_view keyText, const Vector16& iv) {
    if (enciphered.size() < kSectionMarker.size()) return DecodeError::Truncated;
    // Deciphers a copy, so the caller's bytes stay enciphered and another key can be tried on
    // them.
    std::vector<std::uint8_t> plain(enciphered.begin(), enciphered.end());
    if (!decipherUnit(keyText, iv, plain)) return DecodeError::WrongKey;
    // A wrong key turns the text into noise in which the marker is not expected to appear, so this
    // comparison is the key test. An empty key text gives the same error just above.
    if (!equalsAt(std::span<const std::uint8_t>(plain), 0, kSectionMarker)) return DecodeError::WrongKey;
    InvisibleSectionRead r;
    std::size_t at = kSectionMarker.size();
    // The section stores no entry count; entries simply run to the end of the deciphered bytes.
    while (at < plain.size()) {
        auto e = decodeFileEntry(std::span<const std::uint8_t>(plain).subspan(at));
        if (!e) {
            r.truncated = true;
            break;
        }
        at += e->encodedSize;
        r.entries.push_back(std::move(e).value());
    }
    return r;
}

// ---- stored names ----

Decoded<std::vector<std::uint8_t>> makeStoredName(std::string_view utf8Path) {
    std::u16string name = utf8ToUtf16(utf8Path);
    // Stored names use backslashes, and decodeStoredName turns them back. The name a/b.txt is
    // stored as the 7 units of a\b.txt, which are 14 bytes before compression.
    std::replace(name.begin(), name.end(), u'/', u'\\');
    std::vector<std::uint8_t> z = zlibLevel9(utf16le(name));
    // The length has to fit the 16-bit word of a file entry, so it is the compressed size that
    // counts here.
    if (z.size() > 0xFFFF) return DecodeError::TooLarge;
    return z;
}

Decoded<std::vector<std::uint8_t>> makeProtectedName(std::string_view utf8Path, std::u16string_view keyText,
                                                    const Vector16& iv) {
    if (keyText.empty()) return DecodeError::BadValue;
    auto z = makeStoredName(utf8Path);
    if (!z) return z.error();
    // The marker takes part of the same 16-bit length, so a name that fits in plain form may be
    // too long once protected.
    if (z->size() + kNameMarker.size() > 0xFFFF) return DecodeError::TooLarge;
    std::vector<std::uint8_t> out;
    out.reserve(kNameMarker.size() + z->size());
    putBytes(out, kNameMarker);
    out.insert(out.end(), z->begin(), z->end());
    // Marker and compressed name are enciphered as one unit, which lets decipherName recognise the
    // right key by the first bytes. The result of the call can be ignored because the key text was
    // tested above.
    encipherUnit(keyText, iv, out);
    return out;
}

namespace {
// The UTF-16LE code units of a stored name.
Decoded<std::span<const std::uint8_t>> inflateName(std::span<const std::uint8_t> stored) {
    // The span returned refers to the thread's inflate buffer, so it must be used up before the
    // next name is inflated on this thread.
    auto raw = inflateCapped(stored, kMaxNameBytes);
    if (!raw) return raw.error();
    // UTF-16 units take two bytes, so an odd length cannot be a name. Lone surrogates are not
    // refused here; they become U+FFFD on conversion.
    if (raw->size() % 2 != 0) return DecodeError::BadText;
    return raw;
}
}  // namespace

// Inflates the name and checks its length without building the UTF-8 text.
bool storedNameDecodes(std::span<const std::uint8_t> stored) { return inflateName(stored).ok(); }

Decoded<std::string> decodeStoredName(std::span<const std::uint8_t> stored) {
    auto raw = inflateName(stored);
    if (!raw) return raw.error();
    // UTF-16LE straight to UTF-8, with "\\" separators turned into "/".
    const std::uint8_t* units = raw->data();
    // The function is called in both passes of utf8OfUnits and gives the same unit each time, as
    // the measured length requires. Both separators are one UTF-8 byte.
    return utf8OfUnits(raw->size() / 2, [units](std::size_t i) -> std::uint32_t {
        const std::uint32_t c = common::getLE16(units + 2 * i);
        return c == u'\\' ? u'/' : c;
    });
}

namespace {
Decoded<std::vector<std::uint8_t>> decipherName(std::span<const std::uint8_t> stored, std::u16string_view keyText,
                                               const Vector16& iv) {
    std::vector<std::uint8_t> plain(stored.begin(), stored.end());
    if (!decipherUnit(keyText, iv, plain)) return DecodeError::WrongKey;
    // Input shorter than the marker fails this test too and is reported as a wrong key.
    if (!equalsAt(std::span<const std::uint8_t>(plain), 0, kNameMarker)) return DecodeError::WrongKey;
    return plain;
}
}  // namespace

// Tests the key by the marker alone. The compressed name behind it is not inflated, so a match
// does not mean that the name decodes.
bool protectedNameMatches(std::span<const std::uint8_t> stored, std::u16string_view keyText, const Vector16& iv) {
    return decipherName(stored, keyText, iv).ok();
}

Decoded<std::string> decodeProtectedName(std::span<const std::uint8_t> stored, std::u16string_view keyText,
                                         const Vector16& iv) {
    auto plain = decipherName(stored, keyText, iv);
    if (!plain) return plain.error();
    // The text is built before plain is destroyed and returned by value, so the span into plain
    // does not outlive it.
    return decodeStoredName(std::span<const std::uint8_t>(*plain).subspan(kNameMarker.size()));
}

// ---- block table ----

BlockTableEncoder::BlockTableEncoder(std::uint32_t n) : n_(n) {}

// Writes the head and restarts the entry counter and the hash, so it must come before append().
// The MD5 field is left zero, and the caller copies the result of finish() to bytes 1 to 16 of the
// table.
void BlockTableEncoder::begin(std::vector<std::uint8_t>& out) {
    k_ = 0;
    md5_.Init();
    put8(out, static_cast<std::uint8_t>(common::QKD_BDB_VERSION));
    putZeros(out, 16);
    std::uint8_t tail[8];
    common::putLE32(tail, n_);
    // Counts the bytes from 17 to the end of the table, the same range that the MD5 covers.
    common::putLE32(tail + 4, static_cast<std::uint32_t>(blockTableSize(n_) - 17));
    md5_.Update(tail, sizeof tail);
    out.insert(out.end(), tail, tail + sizeof tail);
}

// Call it n times, in block order: the position decides whether an offset is written, and the head
// already states the count and the length.
void BlockTableEncoder::append(const BlockTableEntry& e, std::vector<std::uint8_t>& out) {
    std::uint8_t b[kBlockEntryWithOffsetSize];
    b[0] = e.marker;
    // The stored size takes three bytes, low first: 0x012345 becomes 45 23 01. Sizes must
    // therefore stay below 0x1000000.
    b[1] = static_cast<std::uint8_t>(e.storedSize);
    b[2] = static_cast<std::uint8_t>(e.storedSize >> 8);
    b[3] = static_cast<std::uint8_t>(e.storedSize >> 16);
    std::memcpy(b + 4, e.digest.data(), 32);
    std::size_t n = kBlockEntrySize;
    // Entry 0 and then one in kBlockOffsetEvery carries its offset; between them a reader adds up
    // the stored sizes.
    if (k_ % kBlockOffsetEvery == 0) {
        common::putLE64(b + 36, e.offset);
        n = kBlockEntryWithOffsetSize;
    }
    // The hash runs along with the output, so a long table need not be kept in memory to get its
    // MD5.
    md5_.Update(b, n);
    out.insert(out.end(), b, b + n);
    ++k_;
}

Md5Digest BlockTableEncoder::finish() {
    Md5Digest d;
    md5_.Final(d.data());
    return d;
}

// Runs the encoder over a complete list and fills in the MD5, which starts one byte after the
// table's version byte.
void encodeBlockTable(std::span<const BlockTableEntry> entries, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    BlockTableEncoder enc(static_cast<std::uint32_t>(entries.size()));
    out.reserve(at + blockTableSize(static_cast<std::uint32_t>(entries.size())));
    enc.begin(out);
    for (const BlockTableEntry& e : entries) enc.append(e, out);
    const Md5Digest m = enc.finish();
    std::copy(m.begin(), m.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

// Writes a table of n zero entries. Its length depends on n alone, so it equals that of the final
// table, and its MD5 is valid for the zeros.
void encodeBlockTablePlaceholder(std::uint32_t n, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    BlockTableEncoder enc(n);
    out.reserve(at + blockTableSize(n));
    enc.begin(out);
    BlockTableEntry zero;
    zero.marker = 0;
    for (std::uint32_t k = 0; k < n; ++k) enc.append(zero, out);
    const Md5Digest m = enc.finish();
    std::copy(m.begin(), m.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

Decoded<BlockTableHead> decodeBlockTableHead(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kBlockTableHeadSize) return DecodeError::Truncated;
    BlockTableHead h;
    h.version = bytes[0];
    h.md5 = getBytes<16>(&bytes[1]);
    h.count = common::getLE32(&bytes[17]);
    h.length = common::getLE32(&bytes[21]);
    return h;
}

Decoded<std::vector<BlockTableEntry>> decodeBlockTableEntries(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t n) {
    // Tested before the vector is allocated, so a damaged count cannot ask for more entries than
    // the bytes can hold.
    if (blockTableSize(n) - kBlockTableHeadSize > bytes.size()) return DecodeError::Truncated;
    std::vector<BlockTableEntry> entries(n);
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        BlockTableEntry& e = entries[k];
        const std::uint8_t* p = &bytes[at];
        e.marker = p[0];
        e.storedSize = std::uint32_t{p[1]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]} << 16;
        std::memcpy(e.digest.data(), p + 4, 32);
        // Holds for k = 0, so the first entry reads a stored offset and the other branch finds a
        // predecessor.
        if (k % kBlockOffsetEvery == 0) {
            e.offset = common::getLE64(p + 36);
        } else {
            // Blocks lie one after another: if the entry before has offset 149 and stored size
            // 1000, this one starts at 1149. The entries must be read in order for this.
            e.offset = entries[k - 1].offset + entries[k - 1].storedSize;
        }
        at += blockEntrySize(k);
    }
    return entries;
}

Decoded<BlockTableRead> decodeBlockTable(std::span<const std::uint8_t> table) {
    auto head = decodeBlockTableHead(table);
    if (!head) return head.error();
    BlockTableRead r;
    r.head = *head;
    // Hashes from the count at byte 17 to the end of the span, so table should hold exactly the
    // table and nothing after it.
    r.md5Ok = md5OfRange(table.subspan(17)) == r.head.md5;
    r.versionOk = r.head.version == common::QKD_BDB_VERSION;
    auto entries = decodeBlockTableEntries(table.subspan(kBlockTableHeadSize), r.head.count);
    // Entries that do not fit leave entriesRead false while the head and the checks are still
    // returned.
    if (entries) {
        r.entries = std::move(entries).value();
        r.entriesRead = true;
    }
    return r;
}

// ---- identity ----

IdentityBuilder::IdentityBuilder() { sha_.Init(); }

// The order of the calls matters: the same digests in another order give a different identity.
void IdentityBuilder::add(const BlockDigest& digest) { sha_.Update(digest.data(), digest.size()); }

Identity IdentityBuilder::finish() {
    Identity id;
    sha_.Final(id.data());
    // Final() ends the running hash, so it is started again for the next identity.
    sha_.Init();
    return id;
}

Identity computeIdentity(std::span<const BlockDigest> digests) {
    IdentityBuilder b;
    for (const BlockDigest& d : digests) b.add(d);
    return b.finish();
}

// ---- volume names ----

std::string volumeFileName(std::string_view chosenName, std::uint32_t n) {
    std::string_view stem = chosenName;
    const std::size_t slash = chosenName.rfind('/');
    const std::size_t dot = chosenName.rfind('.');
    // A dot counts as the start of an extension when it comes after the last slash. For
    // dir.v1/photos the dot belongs to the folder, so the stem stays whole; for dir.v1/photos.qvr
    // it becomes dir.v1/photos.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        stem = chosenName.substr(0, dot);
    std::string out(stem);
    out += '.';
    out += common::INTTOSTRCN(n, 4);
    out += ".qvr";
    return out;
}

// ---- text and keys ----

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // Enough for the whole result: a byte yields at most one unit, four-byte forms giving two
    // units and bad bytes one each.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<std::uint8_t>(s[i]);
        std::uint32_t cp = 0;
        std::size_t len = 0;
        // The lead byte gives the length. Continuation bytes, C0, C1 and values from F5 match no
        // branch and leave len at 0, which marks them invalid.
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1Fu;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0Fu;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07u;
            len = 4;
        }
        // The sequence must end inside the text before its continuation bytes are looked at.
        bool valid = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto b = static_cast<std::uint8_t>(s[i + k]);
            if ((b & 0xC0u) != 0x80u) valid = false;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        // Reject overlong forms, surrogates and values beyond U+10FFFF.
        if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        // One replacement for one byte, then decoding resumes at the next byte. The cut-off
        // sequence E2 82 therefore gives two U+FFFD.
        if (!valid) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Splits the remaining 20 bits into two halves: 0x1F600 leaves 0xF600, giving D83D and
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FFu)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Lone surrogates become U+FFFD, so such a text does not come back unchanged from utf8ToUtf16.
std::string utf16ToUtf8(std::u16string_view s) {
    return utf8OfUnits(s.size(), [s](std::size_t i) -> std::uint32_t { return s[i]; });
}

std::u16string conditionedPassPhrase(std::string_view typedUtf8) {
    // Conditioning works on the UTF-8 form, before the conversion. Both making and reading an
    // archive must go through it, or the keys differ.
    std::string c = common::COMPR_CONT(typedUtf8);
    std::u16string out = utf8ToUtf16(c);
    std::fill(c.begin(), c.end(), '\0');
    return out;
}

std::u16string blockKeyText(std::u16string_view conditioned) {
    std::string utf8 = utf16ToUtf8(conditioned);
    // The limit is in UTF-8 bytes: "ab" has 2 and takes the fallback, a lone euro sign has 3 and
    // is kept.
    const bool shortPhrase = utf8.size() < 3;
    std::fill(utf8.begin(), utf8.end(), '\0');
    if (shortPhrase) return utf8ToUtf16(kFallbackKeyText);
    return std::u16string(conditioned);
}

Vector16 jobRandomVector(std::uint32_t protectedFileCount, platform::RandomSource& random) {
    Vector16 v{};
    // Without protected files the vector stays zero and the random source is not advanced.
    if (protectedFileCount > 0) random.fill(v);
    return v;
}

namespace {
void wipeString(std::u16string& s) {
    // The volatile pointer makes these stores count as observable, so they are kept although the
    // string is cleared right after.
    volatile char16_t* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}
}  // namespace

JobKeys::JobKeys(const Vector16& randomVector, std::string_view typedPass1, std::string_view typedPass2,
                 std::string_view openBlockKeyText)
    : randomVector_(randomVector),
      pass1_(conditionedPassPhrase(typedPass1)),
      pass2_(conditionedPassPhrase(typedPass2)),
      openKey_(utf8ToUtf16(openBlockKeyText.empty() ? kDefaultOpenBlockKeyText : openBlockKeyText)) {}

JobKeys::~JobKeys() { wipe(); }

// Call it when no more keys are needed: afterwards names and the invisible section get an empty
// key text, which encipherUnit refuses.
void JobKeys::wipe() {
    wipeString(pass1_);
    wipeString(pass2_);
}

KeyAndVector JobKeys::blockKey(FileKind kind) const {
    switch (kind) {
        case FileKind::Normal: return {openKey_, kFixedBlockVector};
        case FileKind::Protected: return {blockKeyText(pass1_), randomVector_};
        case FileKind::Invisible: return {blockKeyText(pass2_), kFixedBlockVector};
    }
    // A value outside the enumerators ends here and is handled like Normal.
    return {openKey_, kFixedBlockVector};
}

// Uses the phrase as it is, where blockKey would replace a short one. With an empty phrase the key
// text is empty and no name can be enciphered.
KeyAndVector JobKeys::protectedNameKey() const { return {pass1_, randomVector_}; }

KeyAndVector JobKeys::invisibleSectionKey() const { return {pass2_, kInvisibleTableVector}; }

// Source and destination are the same buffer. The key test comes first, so data is untouched when
// this returns false.
bool encipherUnit(std::u16string_view keyText, const Vector16& iv, std::span<std::uint8_t> data) {
    if (keyText.empty()) return false;
    const auto ks = crypto::Cast256KeySchedule::fromKeyText(keyText);
    crypto::cbcEncrypt(ks, iv.data(), data.data(), data.data(), data.size());
    return true;
}

// Needs the key text and vector used for enciphering. True says that a key was applied, not that
// it was the right one; callers compare a marker for that.
bool decipherUnit(std::u16string_view keyText, const Vector16& iv, std::span<std::uint8_t> data) {
    if (keyText.empty()) return false;
    const auto ks = crypto::Cast256KeySchedule::fromKeyText(keyText);
    crypto::cbcDecrypt(ks, iv.data(), data.data(), data.data(), data.size());
    return true;
}

}  // namespace quindrell::archive
