/*
 * Builds the descriptors, path tables and root directories of an ISO 9660 image in a ByteStream,
 * in several passes over the same bytes. ISO_CREAR_CABECERA drives the passes: what one of them
 * finds out (table positions, table sizes, root blocks) goes into IsoHead, and a later pass builds
 * the descriptors and tables again from it. This works because a repeated pass writes as many
 * bytes as the first, so nothing moves. The stream must be empty at the start, since the root
 * directories are appended at its end.
 */
#include "core/formats/iso_head_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common/bytes.h"

namespace quindrell::formats::iso {
namespace {

// Numbers of the descriptors, directory records and path tables: in both byte orders (little-endian
// first), or in the one byte order of a path table.
void put16Both(std::uint8_t* p, std::uint16_t v) {
    common::putLE16(p, v);
    common::putBE16(p + 2, v);
}
// Storing the swapped value little-endian puts the high byte first: 0x00000800 becomes 0x00080000
// and is stored as 00 00 08 00.
void put32BE(std::uint8_t* p, std::uint32_t v) { common::putLE32(p, SWAP32D(v)); }
void put32Both(std::uint8_t* p, std::uint32_t v) {
    common::putLE32(p, v);
    put32BE(p + 4, v);
}
void put16(std::uint8_t* p, std::uint16_t v, bool bigEndian) {
    if (bigEndian) common::putBE16(p, v);
    else common::putLE16(p, v);
}

// The code points of a UTF-8 text (a byte that is not part of valid UTF-8 counts as itself).
std::vector<std::uint32_t> codePoints(std::string_view s) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        // A sequence cut off by the end of the text counts as a single byte, so the loop below
        // cannot read past s.
        if (i + len > s.size()) len = 1;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. C3 B1 gives (0x03 << 6) | 0x31 = 0xF1.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                // Only the lead byte is consumed; the byte that broke the sequence is decoded
                // afresh, so C3 41 gives 0xC3 and then 0x41.
                len = 1;
                cp = c;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// A primary-set text: one byte a character, upper case; characters beyond ASCII become "_".
std::string singleByte(std::string_view s) {
    std::string out;
    for (std::uint32_t cp : codePoints(s)) {
        const char c = cp < 0x80 ? static_cast<char>(cp) : '_';
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// A supplementary-set text in UCS-2 big-endian; characters beyond the first plane become "_".
std::string ucs2(std::string_view s) {
    std::string out;
    for (std::uint32_t cp : codePoints(s)) {
        // Replaced before the split, so that a character takes exactly two bytes; the even cuts in
        // putField and ISO_CREA_PATHTABLE rely on that.
        if (cp > 0xFFFF) cp = '_';
        out += static_cast<char>(cp >> 8);
        out += static_cast<char>(cp & 0xFF);
    }
    return out;
}

// A field of `size` bytes holding `text` (cut to whole characters) and blanks after it.
void putField(std::uint8_t* p, std::size_t size, std::string_view text, bool joliet) {
    const std::string bytes = joliet ? ucs2(text) : singleByte(text);
    const std::size_t n = std::min(bytes.size(), joliet ? size & ~std::size_t{1} : size);
    std::memcpy(p, bytes.data(), n);
    // A Joliet blank is the pair 00 20. The text's byte count n is even there, so the pairs stay
    // aligned: "AB" in 32 bytes is 00 41 00 42 and then fourteen blanks.
    for (std::size_t i = n; i < size; ++i) p[i] = (joliet && (i - n) % 2 == 0 && i + 1 < size) ? 0x00 : 0x20;
}

// Sixteen digits (year to second, then hundredths as 00) and a zero byte. The clamp keeps the year
// at four digits, and a leap second is written as 59.
void putDate17(std::uint8_t* p, const std::tm& t) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", std::clamp(t.tm_year + 1900, 0, 9999), t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, std::min(t.tm_sec, 59));
    std::memcpy(p, text, 16);
    p[16] = 0;
}

// A 34-byte directory record of a root.
void putRootRecord(std::uint8_t* p, std::uint32_t extent, const std::tm* date, std::uint8_t identifier,
                   std::uint16_t volumeSequence) {
    p[0] = 34;
    p[1] = 0;
    put32Both(p + 2, extent);
    put32Both(p + 10, kSectorSize);
    if (date != nullptr) {
        // The record stores years since 1900 in one byte, which is how tm_year counts already;
        // putDate17 has to add the 1900. Without a date these seven bytes keep the zeros of the
        // new sector.
        p[18] = static_cast<std::uint8_t>(date->tm_year);
        p[19] = static_cast<std::uint8_t>(date->tm_mon + 1);
        p[20] = static_cast<std::uint8_t>(date->tm_mday);
        p[21] = static_cast<std::uint8_t>(date->tm_hour);
        p[22] = static_cast<std::uint8_t>(date->tm_min);
        p[23] = static_cast<std::uint8_t>(std::min(date->tm_sec, 59));
        p[24] = 0;
    }
    p[25] = 2;
    p[26] = 0;
    p[27] = 0;
    put16Both(p + 28, volumeSequence);
    p[32] = 1;
    p[33] = identifier;
}

std::vector<std::uint8_t> sector() { return std::vector<std::uint8_t>(kSectorSize, 0); }

void writeSectors(ByteStream& out, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> padded = bytes;
    // Rounds up to whole sectors: 1 byte takes 2048, 2049 bytes take 4096. Empty input still takes
    // one sector.
    padded.resize((bytes.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
    if (padded.empty()) padded.resize(kSectorSize, 0);
    out.write(padded.data(), padded.size());
}

// Sectors 0 to 20: the system area and the five descriptor sectors.
void ISO_CREA_CABEZ(const IsoHead& head, ByteStream& out, std::string_view systemId, std::string_view volumeId,
                    std::int64_t imageSize, const std::tm& now) {
    // Rewinds, so that a repeated pass overwrites sectors 0 to 20 and leaves the data behind them
    // alone. It ends at byte 21 * 2048 = 43008, where writePathTables has to start.
    out.position = 0;
    const std::vector<std::uint8_t> zeros(16 * kSectorSize, 0);
    out.write(zeros.data(), zeros.size());
    writeSectors(out, ISO_CREA_DESCRIPTOR(false, head, systemId, volumeId, imageSize, now));
    writeSectors(out, ISO_CREA_DESCRIPTOR(true, head, systemId, volumeId, imageSize, now));
    std::vector<std::uint8_t> boot = sector();
    std::memcpy(boot.data() + 1, "CD001", 5);
    boot[6] = 1;
    std::memcpy(boot.data() + 7, "EL TORITO SPECIFICATION", 23);
    writeSectors(out, boot);
    std::vector<std::uint8_t> end = sector();
    end[0] = 255;
    std::memcpy(end.data() + 1, "CD001", 5);
    end[6] = 1;
    writeSectors(out, end);
    writeSectors(out, sector());
}

// The four path tables, noting where each starts and how long the type L tables are.
void writePathTables(IsoHead& head, ByteStream& out) {
    for (const bool joliet : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            const auto position = static_cast<std::uint32_t>(out.position);
            const std::vector<std::uint8_t> table = ISO_CREA_PATHTABLE(joliet, bigEndian, head);
            (joliet ? (bigEndian ? head.supplementaryMPosition : head.supplementaryLPosition)
                    : (bigEndian ? head.primaryMPosition : head.primaryLPosition)) = position;
            // The byte order does not change a table's length, so one size serves both tables of a
            // name set. It is the size before padding.
            if (!bigEndian)
                (joliet ? head.supplementaryPathTableSize : head.primaryPathTableSize) =
                    static_cast<std::uint32_t>(table.size());
            writeSectors(out, table);
        }
    }
}

// One root directory sector: the records "." and "..", both pointing at the root.
void ISO_CREAR_DIRECTORIOS(bool joliet, IsoHead& head, ByteStream& out) {
    // ISO_CREA_CABEZ leaves the position at the first path table, which would be overwritten
    // without this step.
    out.seekEnd();
    const auto block = static_cast<std::uint32_t>(out.position / kSectorSize);
    (joliet ? head.directories2 : head.directories1)[0] = block;
    std::vector<std::uint8_t> s = sector();
    putRootRecord(s.data(), block, nullptr, 0x00, 0);
    putRootRecord(s.data() + 34, block, nullptr, 0x01, 0);
    writeSectors(out, s);
}

}  // namespace

void ByteStream::write(const std::uint8_t* bytes, std::size_t n) {
    // The data grow only when a write runs past their end; otherwise bytes are replaced in place.
    // Growing may move the buffer, so the input must not point into data.
    if (position + n > data.size()) data.resize(position + n);
    std::memcpy(data.data() + position, bytes, n);
    position += n;
}

std::uint32_t SWAP32D(std::uint32_t value) { return __builtin_bswap32(value); }

std::vector<std::uint8_t> ISO_CREA_DESCRIPTOR(bool joliet, const IsoHead& head, std::string_view systemId,
                                              std::string_view volumeId, std::int64_t imageSize, const std::tm& now) {
    std::vector<std::uint8_t> d = sector();
    std::uint8_t* p = d.data();
    p[0] = joliet ? 2 : 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    putField(p + 8, 32, systemId, joliet);
    putField(p + 40, 32, volumeId, joliet);
    // The volume size counts whole sectors: 5000 bytes give 2, and a negative size gives 0.
    put32Both(p + 80, static_cast<std::uint32_t>(std::max<std::int64_t>(imageSize, 0) / kSectorSize));
    put16Both(p + 120, 1);
    put16Both(p + 124, 1);
    put16Both(p + 128, static_cast<std::uint16_t>(kSectorSize));
    put32Both(p + 132, joliet ? head.supplementaryPathTableSize : head.primaryPathTableSize);
    // IsoHead holds byte positions while the descriptor wants blocks: 43008 / 2048 = 21.
    // Positions, sizes and root blocks are still provisional in the first pass.
    common::putLE32(p + 140, (joliet ? head.supplementaryLPosition : head.primaryLPosition) / kSectorSize);
    put32BE(p + 148, (joliet ? head.supplementaryMPosition : head.primaryMPosition) / kSectorSize);
    // at(0) throws when the extent list is empty, so a direct caller must supply at least the
    // root's element.
    putRootRecord(p + 156, (joliet ? head.directories2 : head.directories1).at(0), &now, 0x00, 1);
    std::memset(p + 190, ' ', 574 - 190);
    if (joliet) {
        putField(p + 574, 128, kApplicationIdentifier, true);
    } else {
        // 102 bytes of text and 26 blanks fill the same 128 bytes as the Joliet field, so both end
        // at 702.
        putField(p + 574, 102, kApplicationIdentifier, false);
        std::memset(p + 676, ' ', 26);
    }
    std::memset(p + 702, ' ', 813 - 702);
    putDate17(p + 813, now);
    putDate17(p + 830, now);
    // Sixteen "0" digits and a zero byte are the format's way of saying that no expiration date is
    // given.
    std::memcpy(p + 847, "0000000000000000", 16);
    p[863] = 0;
    putDate17(p + 864, now);
    p[881] = 1;
    return d;
}

std::vector<std::uint8_t> ISO_CREA_PATHTABLE(bool joliet, bool bigEndian, const IsoHead& head) {
    std::vector<std::uint8_t> t;
    const auto& extents = joliet ? head.directories2 : head.directories1;
    for (std::size_t i = 0; i < head.directories.size(); ++i) {
        std::string id;
        if (i == 0) {
            // The root's identifier is one zero byte, with a length of 1.
            id.assign(1, '\0');
        } else {
            std::string name = head.directories[i].name;
            if (!name.empty() && name.back() == '\\') name.pop_back();
            if (joliet) {
                id = ucs2(name);
            } else {
                id = singleByte(name);
                std::replace(id.begin(), id.end(), ' ', '_');
            }
            // The length has to fit one byte; 254 is the largest even limit, so no two-byte
            // character is split.
            id.resize(std::min<std::size_t>(id.size(), joliet ? 254 : 255));
        }
        std::uint8_t fixed[8] = {};
        fixed[0] = static_cast<std::uint8_t>(id.size());
        fixed[1] = 0;
        const std::uint32_t extent = i < extents.size() ? extents[i] : 0;
        if (bigEndian) put32BE(fixed + 2, extent);
        else common::putLE32(fixed + 2, extent);
        put16(fixed + 6, head.directories[i].parent, bigEndian);
        t.insert(t.end(), fixed, fixed + 8);
        t.insert(t.end(), id.begin(), id.end());
        // Records start at even offsets; the pad byte is not counted in the length byte. The root
        // takes 8 + 1 + 1 = 10 bytes, "DOCS" in the primary set 8 + 4 = 12.
        if (id.size() % 2 == 1) t.push_back(0);
    }
    return t;
}

std::int32_t ISO_CREAR_CABECERA(IsoHead& head, ByteStream& out, std::string_view systemId,
                                std::string_view volumeId, std::int64_t imageSize, const std::tm& now) {
    // Extents the caller has filled in are kept and missing ones become 0. At least one element
    // must exist, as the roots' blocks are stored in element 0.
    head.directories1.resize(std::max<std::size_t>(head.directories.size(), 1), 0);
    head.directories2.resize(std::max<std::size_t>(head.directories.size(), 1), 0);
    // Each pass learns places that the one before could not know: the tables' places and sizes,
    // then the roots' blocks.
    ISO_CREA_CABEZ(head, out, systemId, volumeId, imageSize, now);
    writePathTables(head, out);
    ISO_CREA_CABEZ(head, out, systemId, volumeId, imageSize, now);
    ISO_CREAR_DIRECTORIOS(false, head, out);
    ISO_CREAR_DIRECTORIOS(true, head, out);
    ISO_CREA_CABEZ(head, out, systemId, volumeId, imageSize, now);
    // The tables now carry the roots' blocks. Their lengths depend on the names alone, so they
    // land exactly on the first ones and stop short of the root directories.
    writePathTables(head, out);
    out.seekEnd();
    return 0;
}

}  // namespace quindrell::formats::iso
