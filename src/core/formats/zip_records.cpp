/*
 * Turns entry data into the bytes of a ZIP archive's headers and end records, with functions that
 * append to the caller's vector and keep no state between calls. An EntryRecord is encoded once as
 * a local header and once as a central one, and putSharedFields writes the fields common to both
 * so that they agree. The central header also needs localHeaderOffset, and encodeEnd needs the
 * directory's final offset and size, so these calls come in that order. cleanEntryName and
 * dosDateTime prepare values that a record holds.
 */
#include "core/formats/zip_records.h"

#include <algorithm>

#include "core/common/bytes.h"

namespace quindrell::formats::zip {
namespace {

void putBytes(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// A value that does not fit becomes 0xFFFFFFFF, the mark that sends a reader to the Zip64 data for
// the real one.
std::uint64_t clamp32(std::uint64_t v) { return std::min(v, kMax32); }

// The comparison takes in 0xFFFFFFFF itself: it would fit the field but be read as the Zip64 mark.
bool offsetNeedsZip64(const EntryRecord& e) { return e.localHeaderOffset >= kMax32; }

}  // namespace

DosDateTime dosDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return {0, static_cast<std::uint16_t>((1 << 5) | 1)};
    if (year > 2107)
        return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
                static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
    // For 2024-05-17 13:45:31 the time is 13 << 11 | 45 << 5 | 15 = 28079 and the date 44 << 9 | 5
    // << 5 | 17 = 22705. Seconds are kept in steps of two, so 31 reads back as 30. Only the year
    // is checked here; the other fields must already be in range, or their bits would run into
    // their neighbours.
    DosDateTime d;
    d.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    d.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    return d;
}

DosDateTime dosDateTime(std::time_t moment) {
    std::tm t{};
    if (::localtime_r(&moment, &t) == nullptr) return dosDateTime(1980, 1, 1, 0, 0, 0);
    // A leap second (60) would be stored as 30 two-second units, one past the largest valid value,
    // so it is held at 59.
    return dosDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, std::min(t.tm_sec, 59));
}

bool needsUtf8Flag(std::string_view name) {
    bool nonAscii = false;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // Starting at C2 leaves out C0 and C1, which could only begin overlong forms, so the range
        // check below needs no case for two bytes. For C3 A9, cp goes from 3 to 3 << 6 | 0x29 =
        // 0xE9.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > name.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(name[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return nonAscii;
}

std::uint16_t versionNeeded(const EntryRecord& e) {
    if (e.zip64Sizes || offsetNeedsZip64(e)) return 45;
    return e.method == kMethodDeflated ? 20 : 10;
}

std::uint16_t generalFlags(const EntryRecord& e) { return needsUtf8Flag(e.name) ? kFlagUtf8 : 0; }

// The fields both headers share, from "version needed to extract" to "extra field length".
static void putSharedFields(const EntryRecord& e, std::uint16_t version, std::size_t extraLength,
                     std::vector<std::uint8_t>& out) {
    common::appendLE16(out, version);
    common::appendLE16(out, generalFlags(e));
    common::appendLE16(out, e.method);
    common::appendLE16(out, e.modified.time);
    common::appendLE16(out, e.modified.date);
    common::appendLE32(out, e.crc32);
    // The flag decides, not the sizes, and marks both fields together, because the local header's
    // Zip64 field has to carry both sizes.
    common::appendLE32(out, e.zip64Sizes ? kMax32 : e.compressedSize);
    common::appendLE32(out, e.zip64Sizes ? kMax32 : e.uncompressedSize);
    common::appendLE16(out, e.name.size());
    common::appendLE16(out, extraLength);
}

// The length depends only on the name and zip64Sizes, so encoding the record again with another
// CRC or other sizes takes the same number of bytes.
void encodeLocalHeader(const EntryRecord& e, std::vector<std::uint8_t>& out) {
    common::appendLE32(out, kLocalSignature);
    // The local header never holds the offset, so only the sizes decide its version.
    putSharedFields(e, e.zip64Sizes ? 45 : (e.method == kMethodDeflated ? 20 : 10), e.zip64Sizes ? 20 : 0, out);
    putBytes(out, e.name);
    if (e.zip64Sizes) {
        common::appendLE16(out, kZip64ExtraId);
        common::appendLE16(out, 16);
        // The Zip64 field puts the uncompressed size first, the reverse of the classic fields.
        common::appendLE64(out, e.uncompressedSize);
        common::appendLE64(out, e.compressedSize);
    }
}

void encodeCentralHeader(const EntryRecord& e, std::vector<std::uint8_t>& out) {
    const bool bigOffset = offsetNeedsZip64(e);
    // Only values whose classic field holds the mark go into the extra field. With just a large
    // offset this is 8, and the length given in the header is 12, as it counts the 4 bytes of id
    // and length.
    const std::size_t extra = (e.zip64Sizes ? 16 : 0) + (bigOffset ? 8 : 0);
    const std::uint16_t version = versionNeeded(e);
    common::appendLE32(out, kCentralSignature);
    common::appendLE16(out, (kMadeByUnix << 8) | version);
    putSharedFields(e, version, extra == 0 ? 0 : extra + 4, out);
    common::appendLE16(out, 0);  // comment length
    common::appendLE16(out, 0);  // disk number start
    common::appendLE16(out, 0);  // internal attributes
    // The Unix mode belongs in the upper half of the external attributes: octal 100644 (0x81A4) is
    // stored as 0x81A40000.
    common::appendLE32(out, std::uint64_t{e.mode & 0xFFFFu} << 16);
    common::appendLE32(out, clamp32(e.localHeaderOffset));
    putBytes(out, e.name);
    if (extra != 0) {
        common::appendLE16(out, kZip64ExtraId);
        common::appendLE16(out, extra);
        if (e.zip64Sizes) {
            common::appendLE64(out, e.uncompressedSize);
            common::appendLE64(out, e.compressedSize);
        }
        if (bigOffset) common::appendLE64(out, e.localHeaderOffset);
    }
}

bool endNeedsZip64(std::uint64_t entries, std::uint64_t directoryOffset, std::uint64_t directorySize) {
    return entries >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32;
}

void encodeEnd(std::uint64_t entries, std::uint64_t directoryOffset, std::uint64_t directorySize,
               std::vector<std::uint8_t>& out) {
    if (endNeedsZip64(entries, directoryOffset, directorySize)) {
        // The Zip64 end record is taken to start where the directory ends, so nothing may be
        // written between the last central header and this call.
        const std::uint64_t end64At = directoryOffset + directorySize;
        common::appendLE32(out, kEnd64Signature);
        common::appendLE64(out, kEnd64Size - 12);  // size of the rest of the record
        common::appendLE16(out, (kMadeByUnix << 8) | 45);
        common::appendLE16(out, 45);
        common::appendLE32(out, 0);  // this disk
        common::appendLE32(out, 0);  // disk of the directory
        common::appendLE64(out, entries);
        common::appendLE64(out, entries);
        common::appendLE64(out, directorySize);
        common::appendLE64(out, directoryOffset);
        common::appendLE32(out, kLocator64Signature);
        common::appendLE32(out, 0);  // disk of the Zip64 end record
        common::appendLE64(out, end64At);
        common::appendLE32(out, 1);  // disks in total
    }
    common::appendLE32(out, kEndSignature);
    common::appendLE16(out, 0);
    common::appendLE16(out, 0);
    common::appendLE16(out, std::min(entries, kMax16));
    common::appendLE16(out, std::min(entries, kMax16));
    common::appendLE32(out, clamp32(directorySize));
    common::appendLE32(out, clamp32(directoryOffset));
    common::appendLE16(out, 0);  // comment length
}

std::string cleanEntryName(std::string_view name, bool isFolder) {
    std::string out;
    std::size_t i = 0;
    // `<=` lets a name that ends in "/" take one last pass with an empty part, which is dropped. A
    // ".." is dropped too, not resolved: "/a/../b" gives "a/b".
    while (i <= name.size()) {
        const std::size_t slash = name.find('/', i);
        const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
        const std::string_view part = name.substr(i, end - i);
        if (!part.empty() && part != "." && part != "..") {
            if (!out.empty()) out += '/';
            out.append(part);
        }
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    if (isFolder && !out.empty()) out += '/';
    return out;
}

}  // namespace quindrell::formats::zip
