/*
 * Walks a TAR stream forward, one 512-byte record at a time, and gives its entries to the common
 * reader interface. FindNext passes over what is left of the last entry, gathers extension headers
 * in a Pending, and settles the next entry's name, size and kind of content; ReadFile then copies
 * that entry's data, with holes for sparse files. The two share toSkip_ and padding_, the bytes
 * still between the stream and the next header, so each read must be taken off them. After a bad
 * header the walk tries record after record until a valid one turns up, and the damage stays
 * noted.
 */
#include "core/formats/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quindrell::formats {
namespace {

constexpr std::size_t kRecord = 512;
constexpr std::uint64_t kMaxExtension = 16u << 20;  // a pax header or long name larger than this is damage

using Header = std::array<std::uint8_t, kRecord>;

// The outer remainder turns a full record of padding into none: 700 bytes need 324 more, 1,024
// bytes need 0.
std::uint64_t paddingOf(std::uint64_t size) { return (kRecord - size % kRecord) % kRecord; }

// A field filled to its last byte has no closing NUL, so the length is bounded by the field as
// well as by the first NUL.
std::string textField(const Header& h, std::size_t at, std::size_t len) {
    const auto* p = reinterpret_cast<const char*>(h.data() + at);
    return std::string(p, strnlen(p, len));
}

bool isPad(std::uint8_t c) { return c == ' ' || c == 0; }

// An octal number padded with blanks or NUL bytes on either side, or a base-256 number (first
// byte 0x80 for a positive, 0xFF for a negative value). False when the field holds anything else
// or a value that does not fit.
bool numberField(const Header& h, std::size_t at, std::size_t len, std::int64_t& out) {
    const std::uint8_t* f = h.data() + at;
    if (f[0] == 0x80 || f[0] == 0xFF) {
        const bool negative = f[0] == 0xFF;
        std::uint64_t v = 0;
        for (std::size_t i = 1; i < len; ++i) {
            // A negative value is stored in two's complement, so its inverted bytes hold -value -
            // 1: a field of 0xFF bytes only gives v = 0 and the result -1.
            const std::uint8_t b = negative ? static_cast<std::uint8_t>(~f[i]) : f[i];
            // Tested before the shift: v below 2^55 stays below 2^63 after eight more bits, so the
            // signed result cannot overflow.
            if (v >> 55) return false;
            v = (v << 8) | b;
        }
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = negative ? -static_cast<std::int64_t>(v) - 1 : static_cast<std::int64_t>(v);
        return true;
    }
    std::size_t i = 0;
    while (i < len && isPad(f[i])) ++i;
    std::uint64_t v = 0;
    for (; i < len && f[i] >= '0' && f[i] <= '7'; ++i) {
        // v below 2^60 stays below 2^63 after one more octal digit.
        if (v >> 60) return false;
        v = v * 8 + static_cast<std::uint64_t>(f[i] - '0');
    }
    // After the digits only padding may follow, so "12x" is refused. A field of nothing but
    // padding passes as 0.
    for (; i < len; ++i)
        if (!isPad(f[i])) return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

// The checksum test: the unsigned sum of the header with the checksum field read as blanks, or
// the signed sum some old writers used.
bool checksumMatches(const Header& h) {
    std::int64_t stored = 0;
    if (!numberField(h, 148, 8, stored)) return false;
    std::uint32_t unsignedSum = 0;
    std::int32_t signedSum = 0;
    for (std::size_t i = 0; i < kRecord; ++i) {
        // The eight checksum bytes count as blanks, 256 in all, because the sum was taken before
        // it was written into them.
        const std::uint8_t b = (i >= 148 && i < 156) ? ' ' : h[i];
        unsignedSum += b;
        // The two sums differ only when the header holds bytes above 127: 0xE9 adds 233 to one and
        // takes 23 from the other.
        signedSum += static_cast<std::int8_t>(b);
    }
    return stored == static_cast<std::int64_t>(unsignedSum) || stored == static_cast<std::int64_t>(signedSum);
}

// Maps the header's type flag to a file type. A flag not listed here is read as a normal file, so
// its data are still counted and can be extracted.
TFileType typeOf(std::uint8_t flag) {
    switch (flag) {
        case 0:
        case '0': return TFileType::ftNormal;
        case '1': return TFileType::ftLink;
        case '2': return TFileType::ftSymbolicLink;
        case '3': return TFileType::ftCharacter;
        case '4': return TFileType::ftBlock;
        case '5': return TFileType::ftDirectory;
        case '6': return TFileType::ftFifo;
        case '7': return TFileType::ftContiguous;
        case 'D': return TFileType::ftDumpDir;
        case 'M': return TFileType::ftMultiVolume;
        case 'V': return TFileType::ftVolumeHeader;
        case 'S': return TFileType::ftSparse;
        default: return TFileType::ftNormal;
    }
}

bool allZero(const Header& h) {
    return std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; });
}

using SparsePiece = TTarArchive::SparsePiece;

// More pieces than this in one map make the entry damaged (16 bytes each).
constexpr std::size_t kMaxSparsePieces = kMaxExtension / sizeof(SparsePiece);

// A decimal number of a pax value or a sparse map; false for anything else or more than INT64_MAX.
bool decimal(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        // The limit is tested before multiplying, so v * 10 + 9 cannot pass INT64_MAX and the
        // callers may cast the result to a signed type.
        if (c < '0' || c > '9' || v > (static_cast<std::uint64_t>(INT64_MAX) - 9) / 10) return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// A pax time: decimal seconds, maybe negative, maybe with a fraction ("1700000000.123456789",
// "-1.5"); false for anything else or a value that does not fit.
bool paxTime(std::string_view text, StoredTime& out) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    std::uint64_t whole = 0;
    // With no dot, dot is npos and substr takes the whole text. The whole part must hold a digit,
    // so ".5" is refused, as is "5." below.
    if (!decimal(text.substr(0, dot), whole)) return false;
    std::uint32_t nanos = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty()) return false;
        std::uint32_t scale = 100000000;
        for (char c : fraction) {
            if (c < '0' || c > '9') return false;
            // The first digit counts 100,000,000 nanoseconds and each later one a tenth of that;
            // after nine digits scale is 0 and further digits add nothing, though they must still
            // be digits.
            nanos += static_cast<std::uint32_t>(c - '0') * scale;  // digits past the ninth are dropped
            scale /= 10;
        }
    }
    std::int64_t seconds = static_cast<std::int64_t>(whole);
    if (negative) {
        seconds = -seconds;
        // The nanoseconds always count forward from the seconds, so a negative fraction borrows
        // one second: "-0.25" becomes -1 second and 750,000,000 nanoseconds.
        if (nanos > 0) {  // -1.5 is 2 seconds before 1970 plus half a second
            seconds -= 1;
            nanos = 1000000000u - nanos;
        }
    }
    out = {seconds, nanos};
    return true;
}

// Values of one pax extended header.
struct Pax {
    bool hasPath = false, hasLink = false, hasSize = false, hasTime = false;
    std::string path, link;
    std::uint64_t size = 0;
    StoredTime time;
    // GNU.sparse.* keys: any of them makes the entry sparse.
    bool sparse = false;
    bool sparseBad = false;  // a sparse value that is not a number, or a map that does not pair up
    bool hasMajor = false, hasMinor = false, hasRealSize = false, hasSparseName = false;
    std::uint64_t major = 0, minor = 0, realSize = 0;
    std::string sparseName;
    std::vector<SparsePiece> map;  // 0.0 and 0.1
    bool offsetPending = false;    // 0.0: an offset waits for its numbytes
};

// Takes one key with its "GNU.sparse." prefix already removed. Bad values set sparseBad instead of
// failing the whole pax header, so the entry keeps its name and size and only its content is
// marked damaged.
void sparseKey(std::string_view key, std::string_view value, Pax& pax) {
    pax.sparse = true;
    std::uint64_t v = 0;
    const bool number = decimal(value, v);
    if (key == "name") {
        pax.hasSparseName = true;
        pax.sparseName = std::string(value);
    } else if (key == "major" || key == "minor" || key == "realsize" || key == "size") {
        if (!number) {
            pax.sparseBad = true;
            return;
        }
        if (key == "major") pax.hasMajor = true, pax.major = v;
        else if (key == "minor") pax.hasMinor = true, pax.minor = v;
        else pax.hasRealSize = true, pax.realSize = v;  // realsize (1.0) or size (0.x)
    } else if (key == "offset") {
        // Offsets and sizes arrive as separate keys and must alternate: a second offset before its
        // numbytes, or a numbytes without an offset, spoils the map. An offset still pending at
        // the header's end is caught in settleContent.
        if (!number || pax.offsetPending || pax.map.size() >= kMaxSparsePieces) {
            pax.sparseBad = true;
            return;
        }
        pax.map.push_back({v, 0});
        pax.offsetPending = true;
    } else if (key == "numbytes") {
        if (!number || !pax.offsetPending) {
            pax.sparseBad = true;
            return;
        }
        pax.map.back().size = v;
        pax.offsetPending = false;
    } else if (key == "map") {
        // "offset,size,offset,size,..."
        std::size_t at = 0;
        std::vector<std::uint64_t> numbers;
        // The bound is <= so that text after the last comma is tested too: "0,512," ends in an
        // empty number, which decimal refuses, and an empty value is refused the same way.
        while (at <= value.size()) {
            std::size_t comma = value.find(',', at);
            if (comma == std::string_view::npos) comma = value.size();
            if (!decimal(value.substr(at, comma - at), v) || numbers.size() >= 2 * kMaxSparsePieces) {
                pax.sparseBad = true;
                return;
            }
            numbers.push_back(v);
            at = comma + 1;
        }
        if (numbers.size() % 2 != 0) {
            pax.sparseBad = true;
            return;
        }
        // A whole map replaces pieces gathered before it. "0,512,4096,512" gives two pieces of 512
        // bytes, at 0 and at 4,096.
        pax.map.clear();
        for (std::size_t i = 0; i < numbers.size(); i += 2) pax.map.push_back({numbers[i], numbers[i + 1]});
    }
    // numblocks only repeats the count of the pieces.
}

// Parses "LEN key=value\n" records; false when a record is malformed.
bool parsePax(const std::vector<std::uint8_t>& data, Pax& pax) {
    std::size_t at = 0;
    while (at < data.size()) {
        if (data[at] == 0) break;  // padding some writers leave
        std::size_t i = at;
        std::uint64_t len = 0;
        while (i < data.size() && data[i] >= '0' && data[i] <= '9') {
            len = len * 10 + static_cast<std::uint64_t>(data[i] - '0');
            // Stopping as soon as the length passes the data's size also keeps len from
            // overflowing on a long run of digits.
            if (len > data.size()) return false;
            ++i;
        }
        // LEN counts the whole record, its own digits, the blank and the newline included. In "12
        // path=abc\n" the digits and blank take 3 bytes, so a length of 3 or less leaves no room
        // for a record and would break the subtraction below.
        if (i == at || i >= data.size() || data[i] != ' ' || len <= i - at + 1 || at + len > data.size() ||
            data[at + len - 1] != '\n')
            return false;
        // The text between the blank and the newline: for "12 path=abc\n" it starts at byte 3 and
        // runs 12 - 1 - 3 = 8 bytes, "path=abc".
        const std::string_view record(reinterpret_cast<const char*>(data.data()) + i + 1, at + len - 1 - (i + 1));
        // Split at the first "=", so a value may hold further ones.
        const std::size_t eq = record.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = record.substr(0, eq);
        const std::string_view value = record.substr(eq + 1);
        if (key == "path") {
            pax.hasPath = true;
            pax.path = std::string(value);
        } else if (key == "linkpath") {
            pax.hasLink = true;
            pax.link = std::string(value);
        } else if (key == "size") {
            if (!decimal(value, pax.size)) return false;
            pax.hasSize = true;
        } else if (key == "mtime") {
            pax.hasTime = paxTime(value, pax.time);  // a time that cannot be read is left out
        } else if (key.substr(0, 11) == "GNU.sparse.") {
            sparseKey(key.substr(11), value, pax);
        }
        at += len;
    }
    return true;
}

// The text of an extension record's data up to its first NUL byte.
std::string textOf(const std::vector<std::uint8_t>& data) {
    if (data.empty()) return {};
    const auto* p = reinterpret_cast<const char*>(data.data());
    return std::string(p, strnlen(p, data.size()));
}

}  // namespace

// The first damage keeps its reason; later calls leave it alone. A failure of the stream itself
// outranks the caller's text, as it is the cause of the short read.
void TTarArchive::noteDamage(const char* why) {
    if (!damaged_) damage_ = stream_.failed() ? stream_.failure() : why;
    damaged_ = true;
}

// Notes damage that the walk cannot get past. It returns false so that callers can hand the result
// straight on, and ended_ makes later FindNext calls return false at once.
bool TTarArchive::fail(const char* why) {
    noteDamage(why);
    ended_ = true;
    return false;
}

bool TTarArchive::finish() {
    // Read the stream to its end, so that a compressed archive's check values after the TAR data
    // (the gzip and bzip2 CRCs) are tested too.
    ended_ = true;
    std::uint8_t scratch[16 * 1024];
    while (stream_.read(scratch, sizeof scratch) > 0) {
    }
    // A stream failure found here replaces an earlier reason. The result is false in either case,
    // because no entry follows; only the damage state tells a good end from a bad one.
    if (stream_.failed()) {
        damaged_ = true;
        damage_ = stream_.failure();
    }
    return false;
}

// Moves the stream to the next header, past data that were not read or were read in part. The
// counters are cleared before the skip, so a second call does nothing.
bool TTarArchive::skipRest() {
    const std::uint64_t n = toSkip_ + padding_;
    toSkip_ = padding_ = 0;
    if (n == 0) return true;
    return stream_.skip(n) || fail("the archive ends inside an entry's data");
}

// Repeats short reads until a record is full. Fewer than 512 bytes returned means that the stream
// ended or failed, and 0 means that this came right at a record's edge.
std::size_t TTarArchive::readRecord(std::uint8_t* record) {
    std::size_t got = 0;
    while (got < kRecord) {
        const std::size_t r = stream_.read(record + got, kRecord - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

bool TTarArchive::readGnuSparse(const Header& header) {
    // Pieces of 24 bytes (offset and size, 12 each): four in the header from byte 386, then the
    // extension flag at 482 and the real size at 483; 21 in each extension record, flag at 504.
    map_.clear();
    content_ = Content::Sparse;
    std::int64_t real = 0;
    // A bad number marks only the content as damaged. The map records must still be read, or the
    // stream would not stand at the entry's data afterwards.
    if (!numberField(header, 483, 12, real) || real < 0) content_ = Content::Damaged;
    realSize_ = static_cast<std::uint64_t>(std::max<std::int64_t>(real, 0));
    bool listEnded = false;
    // Adds up to count pieces from one record. Once listEnded is set, by an empty field or by
    // damage, calls for later records add nothing.
    auto take = [&](const Header& record, std::size_t at, std::size_t count) {
        for (std::size_t i = 0; i < count && !listEnded; ++i) {
            const std::size_t p = at + i * 24;
            if (record[p + 12] == 0) {  // an empty size field ends the list
                listEnded = true;
                break;
            }
            std::int64_t offset = 0, size = 0;
            if (!numberField(record, p, 12, offset) || !numberField(record, p + 12, 12, size) || offset < 0 ||
                size < 0 || map_.size() >= kMaxSparsePieces) {
                content_ = Content::Damaged;
                listEnded = true;
                break;
            }
            map_.push_back({static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(size)});
        }
    };
    take(header, 386, 4);
    bool more = header[482] != 0;
    while (more) {
        // These extension records lie between the header and the data and are not part of the
        // entry's size, so toSkip_ stays as it is, unlike in readSparseMapData.
        Header ext;
        if (readRecord(ext.data()) < kRecord) return fail("the archive ends inside a sparse file's map");
        take(ext, 0, 21);
        more = ext[504] != 0;
    }
    return true;
}

// Reads the map at the head of a 1.0 sparse file's data into map_. True means that the walk can go
// on, even when content_ has become Damaged, since toSkip_ still covers the rest; false means that
// the stream ended inside the map.
bool TTarArchive::readSparseMapData() {
    // Decimal numbers, each followed by "\n": the count of the pieces, then offset and size of each;
    // the data proper start at the next record.
    map_.clear();
    Header block{};
    std::size_t at = kRecord;  // nothing read yet
    std::uint64_t count = 0;
    bool haveCount = false;
    std::uint64_t pendingOffset = 0;
    bool offsetRead = false;
    for (;;) {
        // The map ends after count whole pairs, and what is left of the current record is dropped.
        // "2\n0\n512\n4096\n512\n" fills part of one record: an entry of 1,536 bytes then has
        // 1,024 left, the two pieces of 512.
        if (haveCount && map_.size() == count && !offsetRead) return true;
        // The next number.
        std::uint64_t v = 0;
        std::size_t digits = 0;
        for (;;) {
            if (at == kRecord) {
                if (toSkip_ < kRecord) {
                    content_ = Content::Damaged;  // the map does not fit in the entry's data
                    return true;
                }
                if (readRecord(block.data()) < kRecord) return fail("the archive ends inside a sparse file's map");
                // Map records belong to the entry's size, so they are taken off here. Whole
                // records do not change the size's remainder by 512, so padding_ stays right.
                toSkip_ -= kRecord;
                at = 0;
            }
            const std::uint8_t c = block[at++];
            // A newline ends a number only after a digit; an empty line falls through to the test
            // below and damages the map.
            if (c == '\n' && digits > 0) break;
            if (c < '0' || c > '9' || v > (static_cast<std::uint64_t>(INT64_MAX) - 9) / 10) {
                content_ = Content::Damaged;
                return true;
            }
            v = v * 10 + (c - '0');
            ++digits;
        }
        if (!haveCount) {
            // The count is checked before any pair is read, which bounds the map's memory whatever
            // number the data give.
            if (v > kMaxSparsePieces) {
                content_ = Content::Damaged;
                return true;
            }
            count = v;
            haveCount = true;
        } else if (!offsetRead) {
            pendingOffset = v;
            offsetRead = true;
        } else {
            map_.push_back({pendingOffset, v});
            offsetRead = false;
        }
    }
}

// Tests the map before ReadFile relies on it: holes are computed by subtracting offsets, which
// would wrap if pieces overlapped or ran backwards.
void TTarArchive::settleSparse() {
    if (content_ != Content::Sparse) return;
    if (realSize_ > static_cast<std::uint64_t>(INT64_MAX)) {
        content_ = Content::Damaged;
        return;
    }
    // In order, apart, inside the real size, and no more bytes than the data hold.
    std::uint64_t end = 0, bytes = 0;
    for (const SparsePiece& p : map_) {
        // Compared by subtraction, since offset + size could overflow. With a real size of 8,192,
        // a piece of 512 bytes may start at 7,680 at the latest.
        if (p.offset < end || p.size > realSize_ || p.offset > realSize_ - p.size) {
            content_ = Content::Damaged;
            return;
        }
        bytes += p.size;  // at most realSize_: the pieces lie apart inside it
        // The stored data may be longer than the pieces, as skipRest passes over the surplus, but
        // not shorter.
        if (bytes > toSkip_) {
            content_ = Content::Damaged;
            return;
        }
        end = p.offset + p.size;
    }
}

// What the extension headers before an entry have said about it. Each FindNext call starts with a
// fresh one, and damagedHeader resets it so that names from before the damage do not reach a later
// entry.
struct TTarArchive::Pending {
    Pax local;
    bool haveLongName = false, haveLongLink = false, paxBad = false;
    std::string longName, longLink;
    std::int64_t firstPos = -1;
    // After damage every record is tried until one holds a valid header.
    bool scanning = false;

    bool any() const { return haveLongName || haveLongLink || paxBad || local.hasPath || local.hasSize || local.sparse; }
};

// Returns false at the archive's end and also when the walk cannot go on; damaged() tells the two
// apart. True can follow damage too, when a valid header was found further on.
bool TTarArchive::FindNext(TTarDirRec& rec) {
    if (ended_) return false;
    if (!skipRest()) return false;
    Pending p;
    for (;;) {
        Header h;
        std::uint64_t pos = 0;
        if (!readHeader(p, h, pos)) return false;
        if (!checksumMatches(h)) {
            // While scanning, a mismatch is expected in nearly every record, as most hold file
            // data, so only the first one is noted.
            if (!p.scanning) damagedHeader(p, "a header's checksum does not match");
            continue;
        }
        p.scanning = false;
        // The entry's position is that of its first extension header, if it has any, not that of
        // its own header.
        if (p.firstPos < 0) p.firstPos = static_cast<std::int64_t>(pos);

        std::int64_t size = 0;
        if (!numberField(h, 124, 12, size) || size < 0) {
            damagedHeader(p, "a header's size is not a number");
            continue;
        }
        // From here the size is known not to be negative, which readExtension and settleContent
        // need when they cast it to an unsigned type.
        const std::uint8_t flag = h[156];

        // Extension records: read their data, apply them to the entry that follows.
        if (flag == 'L' || flag == 'K' || flag == 'x' || flag == 'g' || flag == 'X') {
            if (!readExtension(flag, size, p)) return false;
            continue;
        }

        rec = TTarDirRec{};
        rec.FilePos = p.firstPos;
        // A failure here also starts a scan, from the record right after this header, because its
        // size is no longer relied on.
        if (!recordOf(h, size, rec)) {
            damagedHeader(p, "a header's number field is not a number");
            continue;
        }
        applyExtensions(p, rec);
        // The extensions must be applied first: settleContent takes the number of data bytes from
        // rec.Size, which a pax size may have replaced.
        return settleContent(h, p, rec);
    }
}

// Gives the next record that is not zeroed, with its position, and handles the ways an archive can
// end. The record's checksum is left to FindNext.
bool TTarArchive::readHeader(Pending& p, Header& h, std::uint64_t& pos) {
    for (;;) {
        pos = stream_.position();
        std::size_t got = readRecord(h.data());
        if (got == 0 && !stream_.failed()) {
            // No end records: what came before is whole, unless a header was still awaited.
            if (p.scanning) return fail("no header follows the damage");
            if (p.any()) return fail("an extension header stands alone");
            return finish();
        }
        if (got < kRecord) return fail("the archive ends inside a header");
        if (!allZero(h)) return true;
        // Zeroed records can be part of a file's data, so during a scan they do not count as the
        // archive's end.
        if (p.scanning) continue;
        // Two zero records, or one at the data's end, close the archive; anything else after a
        // lone one means a header was wiped.
        Header next;
        got = readRecord(next.data());
        if ((got == 0 && !stream_.failed()) || (got == kRecord && allZero(next))) {
            if (p.any()) noteDamage("an extension header stands alone");
            return finish();
        }
        if (got < kRecord) return fail("the archive ends inside a header");
        // This clears p and starts a scan; the record already read as next is then handed back as
        // the first to try, and pos moves on with it.
        damagedHeader(p, "a header record is zeroed");
        h = next;
        pos += kRecord;
        return true;
    }
}

void TTarArchive::damagedHeader(Pending& p, const char* why) {
    noteDamage(why);
    p = Pending{};
    p.scanning = true;
}

// Reads an extension header's data and stores what they say, in p for the next entry or in the
// global values for the entries after it. False is returned only when the stream ends early;
// malformed content is noted and the walk goes on.
bool TTarArchive::readExtension(std::uint8_t flag, std::int64_t size, Pending& p) {
    if (static_cast<std::uint64_t>(size) > kMaxExtension) {
        // The size is tested before memory is set aside for it. The data are not skipped: the scan
        // that starts here passes through them.
        damagedHeader(p, "an extension header is too large");
        return true;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!stream_.readFully(data.data(), data.size()) || !stream_.skip(paddingOf(data.size())))
        return fail("the archive ends inside an extension header");
    if (flag == 'L') {
        p.haveLongName = true;
        p.longName = textOf(data);
    } else if (flag == 'K') {
        p.haveLongLink = true;
        p.longLink = textOf(data);
    } else if (flag == 'g') {
        // Parsed into a separate Pax, so a malformed global header changes none of the values in
        // force.
        Pax g;
        if (!parsePax(data, g)) {
            noteDamage("a pax header is malformed");
            return true;
        }
        if (g.hasPath) globalPath_ = g.path;
        if (g.hasLink) globalLink_ = g.link;
        if (g.hasSize) {
            globalHasSize_ = true;
            globalSize_ = g.size;
        }
        if (g.hasTime) {
            globalHasTime_ = true;
            globalTime_ = g.time;
        }
    } else if (!parsePax(data, p.local)) {
        noteDamage("a pax header is malformed");
        p.paxBad = true;  // the entry it belongs to cannot be read right
    }
    return true;
}

bool TTarArchive::recordOf(const Header& h, std::int64_t size, TTarDirRec& rec) const {
    rec.Magic = textField(h, 257, 6);
    while (!rec.Magic.empty() && rec.Magic.back() == ' ') rec.Magic.pop_back();
    const bool ustar = std::memcmp(h.data() + 257, "ustar", 6) == 0;  // POSIX: "ustar\0"
    rec.Name = textField(h, 0, 100);
    // Only POSIX headers have a name prefix at byte 345. GNU headers, whose magic is "ustar" and a
    // blank, keep other fields there, so they must not pass this test.
    if (ustar && h[345] != 0) rec.Name = textField(h, 345, 155) + "/" + rec.Name;
    rec.LinkName = textField(h, 157, 100);
    std::int64_t v = 0, uid = 0, gid = 0, mtime = 0;
    if (!numberField(h, 100, 8, v) || !numberField(h, 108, 8, uid) || !numberField(h, 116, 8, gid) ||
        !numberField(h, 136, 12, mtime))
        return false;
    // The low nine bits are the access rights; the next three, setuid, setgid and sticky, go to
    // Mode. 04755 splits into 0755 and 04000.
    rec.Permissions = static_cast<std::uint16_t>(v & 0777);
    rec.Mode = static_cast<std::uint16_t>(v & 07000);
    rec.UID = static_cast<std::int32_t>(uid);
    rec.GID = static_cast<std::int32_t>(gid);
    // A count of days with the time as a fraction: mtime 0 gives 25569.0 and 43,200 gives 25569.5.
    rec.DateTime = static_cast<double>(mtime) / 86400.0 + 25569.0;
    rec.Modified = {mtime, 0};
    rec.UserName = textField(h, 265, 32);
    rec.GroupName = textField(h, 297, 32);
    // FindNext gets here only after checksumMatches has passed.
    rec.ChecksumOK = true;
    rec.FileType = typeOf(h[156]);
    rec.Size = size;
    return true;
}

// Goes from the weakest source to the strongest, each one replacing the last: header fields,
// global pax values, GNU long names, the entry's own pax values and the sparse name. Reordering
// the lines changes which one wins.
void TTarArchive::applyExtensions(const Pending& p, TTarDirRec& rec) const {
    const Pax& local = p.local;
    if (!globalPath_.empty()) rec.Name = globalPath_;
    if (!globalLink_.empty()) rec.LinkName = globalLink_;
    if (globalHasSize_) rec.Size = static_cast<std::int64_t>(globalSize_);
    if (p.haveLongName) rec.Name = p.longName;
    if (p.haveLongLink) rec.LinkName = p.longLink;
    if (local.hasPath) rec.Name = local.path;
    if (local.hasLink) rec.LinkName = local.link;
    if (local.hasSize) rec.Size = static_cast<std::int64_t>(local.size);
    if (globalHasTime_) rec.Modified = globalTime_;
    if (local.hasTime) rec.Modified = local.time;
    if (local.hasSparseName) rec.Name = local.sparseName;
}

bool TTarArchive::settleContent(const Header& h, Pending& p, TTarDirRec& rec) {
    Pax& local = p.local;
    const std::uint8_t flag = h[156];
    switch (rec.FileType) {
        case TFileType::ftLink:
        case TFileType::ftSymbolicLink:
        case TFileType::ftDirectory:
        case TFileType::ftFifo:
        // Entries of these types have no data records, so a size in their header must not move the
        // walk: the next header follows directly.
        case TFileType::ftVolumeHeader: toSkip_ = 0; break;
        default: toSkip_ = static_cast<std::uint64_t>(rec.Size); break;
    }
    padding_ = paddingOf(toSkip_);

    content_ = p.paxBad ? Content::Damaged : Content::Plain;
    if (flag == 'S') {
        if (!readGnuSparse(h)) return false;
        // readGnuSparse sets content_ anew, so the mark of a malformed pax header has to be put
        // back.
        if (p.paxBad) content_ = Content::Damaged;
    } else if (local.sparse && rec.FileType == TFileType::ftNormal) {
        rec.FileType = TFileType::ftSparse;
        // Without a real size the length of the last hole is unknown, so the entry cannot be
        // rebuilt.
        content_ = p.paxBad || local.sparseBad || local.offsetPending || !local.hasRealSize ? Content::Damaged
                                                                                           : Content::Sparse;
        realSize_ = local.realSize;
        if (local.hasMajor || local.hasMinor) {
            // 1.0: the map is at the head of the data. Other versions are not known.
            if (local.major != 1 || local.minor != 0) content_ = Content::Unsupported;
            else if (content_ == Content::Sparse && !readSparseMapData()) return false;
        } else {
            map_ = std::move(local.map);
        }
    }
    if (rec.FileType == TFileType::ftSparse) {
        settleSparse();
        // The listed size becomes that of the expanded file, while toSkip_ keeps the stored count:
        // 8,192 against 1,024 for two pieces of 512 bytes.
        if (content_ == Content::Sparse || local.hasRealSize || flag == 'S')
            rec.Size = static_cast<std::int64_t>(std::min<std::uint64_t>(realSize_, INT64_MAX));
    }
    return true;
}

// Copies up to n bytes to the sink and never goes past the entry's data. Truncated also ends the
// walk; Stopped means the sink refused and leaves the walk able to go on.
ReadStatus TTarArchive::copyData(DataSink& sink, std::uint64_t n) {
    n = std::min(n, toSkip_);
    static constexpr std::size_t kChunk = 256 * 1024;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(n, 1))));
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
        const std::size_t got = stream_.read(buffer.data(), want);
        if (got == 0) {
            fail("the archive ends inside an entry's data");
            return ReadStatus::Truncated;
        }
        // Taken off before the sink is called, so that after a refusal skipRest still finds the
        // next header.
        toSkip_ -= got;
        n -= got;
        if (!sink.write(buffer.data(), got)) return ReadStatus::Stopped;
    }
    return ReadStatus::Ok;
}

ReadStatus TTarArchive::ReadFile(DataSink& sink) {
    if (ended_) return ReadStatus::Truncated;
    const Content content = content_;
    if (content == Content::Sparse) content_ = Content::Plain;  // read once; what is left is plain data
    switch (content) {
        // These two leave the data unread; the next FindNext skips them.
        case Content::Damaged: return ReadStatus::Damaged;
        case Content::Unsupported: return ReadStatus::Unsupported;
        case Content::Plain: {
            const ReadStatus st = copyData(sink, toSkip_);
            if (st != ReadStatus::Ok) return st;
            break;
        }
        case Content::Sparse: {
            std::uint64_t at = 0;
            for (const SparsePiece& p : map_) {
                // With pieces of 512 bytes at 0 and 4,096 and a real size of 8,192, the sink gets
                // 512 bytes, a hole of 3,584, 512 bytes, and a last hole of 8,192 - 4,608 = 3,584
                // after the loop.
                if (p.offset > at && !sink.hole(p.offset - at)) return ReadStatus::Stopped;
                const ReadStatus st = copyData(sink, p.size);
                if (st != ReadStatus::Ok) return st;
                at = p.offset + p.size;
            }
            if (realSize_ > at && !sink.hole(realSize_ - at)) return ReadStatus::Stopped;
            break;
        }
    }
    skipRest();  // the data are whole; a missing padding only ends the walk
    return ReadStatus::Ok;
}

EntryKind entryKindOf(const TTarDirRec& rec) {
    switch (rec.FileType) {
        case TFileType::ftNormal:
        case TFileType::ftContiguous:
        case TFileType::ftSparse:
            // Old archives have no flag of their own for directories and mark them by a "/" at the
            // end of the name.
            return !rec.Name.empty() && rec.Name.back() == '/' ? EntryKind::Folder : EntryKind::File;
        case TFileType::ftLink: return EntryKind::HardLink;
        case TFileType::ftSymbolicLink: return EntryKind::SymbolicLink;
        case TFileType::ftDirectory:
        case TFileType::ftDumpDir: return EntryKind::Folder;
        case TFileType::ftMultiVolume: return EntryKind::Continued;
        default: return EntryKind::Special;
    }
}

namespace {

// Adapts the TAR walk to the ForeignReader interface. stream_ must stay declared before tar_,
// which is built from *stream_: members are built in that order and destroyed in reverse.
class TarForeignReader final : public ForeignReader {
public:
    explicit TarForeignReader(std::unique_ptr<InputStream> stream) : stream_(std::move(stream)), tar_(*stream_) {}

    bool next(ForeignEntry& e) override {
        TTarDirRec rec;
        if (!tar_.FindNext(rec)) return false;
        e = ForeignEntry{};
        e.kind = entryKindOf(rec);
        e.name = std::move(rec.Name);
        e.size = static_cast<std::uint64_t>(rec.Size);
        // Folders and links report no size, whatever their header gives.
        if (e.kind == EntryKind::Folder || e.kind == EntryKind::HardLink || e.kind == EntryKind::SymbolicLink) e.size = 0;
        e.packedSize = e.size;
        e.linkName = std::move(rec.LinkName);
        e.position = static_cast<std::uint64_t>(rec.FilePos);
        e.mode = static_cast<std::uint16_t>(rec.Permissions | rec.Mode);
        e.modified = rec.Modified;
        e.ordinal = ordinal_++;
        return true;
    }
    ReadStatus read(DataSink& sink) override { return tar_.ReadFile(sink); }
    // Stays true once any damage was met, even if later entries were read whole.
    bool failed() const override { return tar_.damaged(); }
    std::uint64_t consumed() const override { return stream_->consumed(); }

private:
    std::unique_ptr<InputStream> stream_;
    TTarArchive tar_;
    std::uint64_t ordinal_ = 0;
};

}  // namespace

// Takes over the stream, which must not be null, as the constructor dereferences it.
std::unique_ptr<ForeignReader> makeTarReader(std::unique_ptr<InputStream> stream) {
    return std::make_unique<TarForeignReader>(std::move(stream));
}

}  // namespace quindrell::formats
