/*
 * Turns relative paths into compressed name bytes and back, and builds the file names of split
 * volumes. Writing goes from UTF-8 to UTF-16 with backslashes, then to little-endian bytes and a
 * zlib stream; a protected name puts a marker in front and enciphers the whole. Reading runs the
 * same steps backwards, and the marker shows whether the key fits before anything is inflated. The
 * libdeflate objects and the inflate buffer are kept per thread, so an inflated view must be used
 * up before the same thread inflates another name.
 */
#include "core/archive/qvr_names.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "core/archive/format_constants.h"
#include "core/archive/layout_bytes.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_text.h"
#include "core/archive/short_inflate.h"
#include "core/common/bytes.h"
#include "core/common/general.h"

namespace quindrell::archive {

namespace {

// ---- deflate for stored names ----

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The thread's unique_ptr keeps ownership, so callers must not free the returned pointer or hand
// it to another thread.
libdeflate_compressor* nameCompressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(9));
    return c.get();
}

std::vector<std::uint8_t> zlibLevel9(std::span<const std::uint8_t> in) {
    libdeflate_compressor* c = nameCompressor();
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
    const std::size_t first = std::min<std::size_t>(4096, cap);
    if (buffer.size() < first) buffer.resize(first);
    // Most names take the quick path; what it declines the general inflater decides.
    if (auto n = inflateShortZlib(in, std::span(buffer.data(), first))) return std::span<const std::uint8_t>(buffer.data(), *n);
    // Each round inflates again from the start of the stream. With a cap of 1 MiB the rooms are
    // 4096, 16384, 65536, 262144 and 1048576 bytes, so there are at most five attempts.
    for (std::size_t room = first;; room = std::min(room * 4, cap)) {
        if (buffer.size() < room) buffer.resize(room);
        std::size_t inUsed = 0;
        std::size_t got = 0;
        // Passing &got lets a stream end before the room is full; with a null pointer libdeflate
        // would demand an output of exactly that size.
        const libdeflate_result r =
            libdeflate_zlib_decompress_ex(d.get(), in.data(), in.size(), buffer.data(), room, &inUsed, &got);
        if (r == LIBDEFLATE_SUCCESS) return std::span<const std::uint8_t>(buffer.data(), got);
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return DecodeError::BadStream;
        // The stream did not fit even in the full cap, so growing further is refused; this is also
        // what ends the loop.
        if (room == cap) return DecodeError::TooLarge;
    }
}

std::vector<std::uint8_t> utf16le(std::u16string_view s) {
    std::vector<std::uint8_t> b(s.size() * 2);
    // Surrogates are written as the two units they are, low byte first: u'a' becomes 61 00.
    for (std::size_t i = 0; i < s.size(); ++i) common::putLE16(&b[2 * i], s[i]);
    return b;
}

}  // namespace

// ---- stored names ----

Decoded<std::vector<std::uint8_t>> makeStoredName(std::string_view utf8Path) {
    std::u16string name = utf8ToUtf16(utf8Path);
    std::replace(name.begin(), name.end(), u'/', u'\\');
    std::vector<std::uint8_t> z = zlibLevel9(utf16le(name));
    if (z.size() > 0xFFFF) return DecodeError::TooLarge;
    return z;
}

Decoded<std::vector<std::uint8_t>> makeProtectedName(std::string_view utf8Path, std::u16string_view keyText,
                                                    const Vector16& iv) {
    if (keyText.empty()) return DecodeError::BadValue;
    auto z = makeStoredName(utf8Path);
    if (!z) return z.error();
    // The marker counts towards the 16-bit limit too, so a stream that passed in makeStoredName
    // can still be too long here.
    if (z->size() + kNameMarker.size() > 0xFFFF) return DecodeError::TooLarge;
    std::vector<std::uint8_t> out;
    out.reserve(kNameMarker.size() + z->size());
    detail::appendBytes(out, kNameMarker);
    out.insert(out.end(), z->begin(), z->end());
    // Marker and stream are enciphered as one unit, which lets decipherName test the key by
    // looking for the marker.
    encipherUnit(keyText, iv, out);
    return out;
}

namespace {
// The UTF-16LE code units of a stored name.
Decoded<std::span<const std::uint8_t>> inflateName(std::span<const std::uint8_t> stored) {
    auto raw = inflateCapped(stored, kMaxNameBytes);
    if (!raw) return raw.error();
    // An odd byte count would leave half a UTF-16 unit at the end.
    if (raw->size() % 2 != 0) return DecodeError::BadText;
    return raw;
}
}  // namespace

bool storedNameDecodes(std::span<const std::uint8_t> stored) { return inflateName(stored).ok(); }

Decoded<std::string> decodeStoredName(std::span<const std::uint8_t> stored) {
    auto raw = inflateName(stored);
    if (!raw) return raw.error();
    // UTF-16LE straight to UTF-8, with "\\" separators turned into "/".
    const std::uint8_t* units = raw->data();
    // The raw bytes still lie in the thread's buffer, so the text is built from them at once.
    // Swapping single units is harmless to surrogate pairs, as a backslash is never half of one.
    return utf8OfUnits(raw->size() / 2, [units](std::size_t i) -> std::uint32_t {
        const std::uint32_t c = common::getLE16(units + 2 * i);
        return c == u'\\' ? u'/' : c;
    });
}

namespace {
Decoded<std::vector<std::uint8_t>> decipherName(std::span<const std::uint8_t> stored, std::u16string_view keyText,
                                               const Vector16& iv) {
    // Deciphering happens in place, so it works on a copy and leaves the caller's bytes untouched.
    std::vector<std::uint8_t> plain(stored.begin(), stored.end());
    if (!decipherUnit(keyText, iv, plain)) return DecodeError::WrongKey;
    if (!detail::equalsAt(std::span<const std::uint8_t>(plain), 0, kNameMarker)) return DecodeError::WrongKey;
    return plain;
}
}  // namespace

bool protectedNameMatches(std::span<const std::uint8_t> stored, std::u16string_view keyText, const Vector16& iv) {
    // The stream after the marker is not inflated, so a match proves the key but not that the name
    // decodes.
    return decipherName(stored, keyText, iv).ok();
}

Decoded<std::string> decodeProtectedName(std::span<const std::uint8_t> stored, std::u16string_view keyText,
                                         const Vector16& iv) {
    auto plain = decipherName(stored, keyText, iv);
    if (!plain) return plain.error();
    return decodeStoredName(std::span<const std::uint8_t>(*plain).subspan(kNameMarker.size()));
}

// ---- volume names ----

std::string volumeFileName(std::string_view chosenName, std::uint32_t n) {
    std::string_view stem = chosenName;
    const std::size_t slash = chosenName.rfind('/');
    const std::size_t dot = chosenName.rfind('.');
    // A dot counts only after the last slash: "v1.2/backup" keeps its whole name and gives
    // "v1.2/backup.0001.qvr" for n = 1, while "a/b.tar.gz" loses just ".gz".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        stem = chosenName.substr(0, dot);
    std::string out(stem);
    out += '.';
    out += common::INTTOSTRCN(n, 4);
    out += ".qvr";
    return out;
}

}  // namespace quindrell::archive
