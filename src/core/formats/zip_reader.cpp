#include "core/formats/zip_reader.h"

#include "core/common/bytes.h"
#include "core/formats/name_text.h"
#include "core/formats/zip_deflate.h"
#include "core/formats/zip_records.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace quindrell::formats {
namespace {

constexpr std::array<std::uint16_t, 128> kCp437High = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,   0xef,   0xee,
    0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,   0xfb,   0xf9,   0xff,   0xd6,
    0xdc,   0xa2,   0xa3,   0xa5,   0x20a7, 0x192,  0xe1,   0xed,   0xf3,   0xfa,   0xf1,   0xd1,   0xaa,
    0xba,   0xbf,   0x2310, 0xac,   0xbd,   0xbc,   0xa1,   0xab,   0xbb,   0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
    0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x3b1,  0xdf,   0x393,  0x3c0,  0x3a3,  0x3c3,  0xb5,   0x3c4,
    0x3a6,  0x398,  0x3a9,  0x3b4,  0x221e, 0x3c6,  0x3b5,  0x2229, 0x2261, 0xb1,   0x2265, 0x2264, 0x2320,
    0x2321, 0xf7,   0x2248, 0xb0,   0x2219, 0xb7,   0x221a, 0x207f, 0xb2,   0x25a0, 0xa0,
};

constexpr unsigned kHostUnix = 3;  // "version made by" high byte of archives written on Unix

// minizip reads through these: the opaque pointer is the ByteSource, the stream a position with a
// read buffer (minizip reads headers a few bytes at a time).
struct Cursor {
    common::ByteSource* source;
    std::uint64_t at = 0;
    bool error = false;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
    std::uint64_t bufferAt = 0;   // file offset of buffer[0]
    std::size_t bufferSize = 0;   // valid bytes in buffer
};

voidpf ZCALLBACK zOpen(voidpf opaque, const void*, int) {
    return new Cursor{static_cast<common::ByteSource*>(opaque)};
}
uLong ZCALLBACK zRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* c = static_cast<Cursor*>(stream);
    const std::uint64_t total = c->source->size();
    if (c->at >= total) return 0;
    const std::uint64_t take = std::min<std::uint64_t>(size, total - c->at);
    auto* out = static_cast<std::uint8_t*>(buf);
    if (take >= c->buffer.size()) {
        // Large reads (entry data) go straight to the caller.
        if (!c->source->readAt(c->at, {out, static_cast<std::size_t>(take)})) {
            c->error = true;
            return 0;
        }
    } else {
        if (c->at < c->bufferAt || c->at + take > c->bufferAt + c->bufferSize) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(c->buffer.size(), total - c->at));
            if (!c->source->readAt(c->at, {c->buffer.data(), n})) {
                c->error = true;
                return 0;
            }
            c->bufferAt = c->at;
            c->bufferSize = n;
        }
        std::memcpy(out, c->buffer.data() + (c->at - c->bufferAt), static_cast<std::size_t>(take));
    }
    c->at += take;
    return static_cast<uLong>(take);
}
uLong ZCALLBACK zWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK zTell(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->at; }
long ZCALLBACK zSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* c = static_cast<Cursor*>(stream);
    const std::uint64_t total = c->source->size();
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = c->at;
    else if (origin == ZLIB_FILEFUNC_SEEK_END) base = total;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
    // minizip steps backwards with SEEK_CUR and an offset that wraps around (a negative number
    // passed as unsigned); the sum wraps the same way. A position past the end reads nothing.
    c->at = base + offset;
    return 0;
}
int ZCALLBACK zClose(voidpf, voidpf stream) {
    delete static_cast<Cursor*>(stream);
    return 0;
}
int ZCALLBACK zError(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->error ? 1 : 0; }

// The Unicode path extra field (0x7075): version 1, the CRC-32 of the stored name, the name in
// UTF-8. Nothing when absent or when it belongs to another name.
std::optional<std::string> unicodePath(const std::vector<std::uint8_t>& extra, std::string_view stored) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const unsigned id = extra[at] | (extra[at + 1] << 8);
        const std::size_t len = extra[at + 2] | (extra[at + 3] << 8);
        if (at + 4 + len > extra.size()) break;
        if (id == 0x7075 && len >= 5 && extra[at + 4] == 1) {
            const std::uint32_t crc = extra[at + 5] | (extra[at + 6] << 8) | (extra[at + 7] << 16) |
                                      (static_cast<std::uint32_t>(extra[at + 8]) << 24);
            const auto want = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size())));
            if (crc == want) return std::string(reinterpret_cast<const char*>(extra.data() + at + 9), len - 5);
        }
        at += 4 + len;
    }
    return std::nullopt;
}

// The modification time an entry records: the extended timestamp field (0x5455, seconds since
// 1970 UTC), else the NTFS field (0x000A, 100 ns units since 1601 UTC), else the DOS date and time,
// which are local time. Nothing when none of them holds a time.
std::optional<StoredTime> modifiedTime(const std::vector<std::uint8_t>& extra, const tm_unz& dos, uLong dosDate) {
    std::optional<StoredTime> ntfs;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const unsigned id = common::getLE16(&extra[at]);
        const std::size_t len = common::getLE16(&extra[at + 2]);
        if (at + 4 + len > extra.size()) break;
        const std::uint8_t* d = &extra[at + 4];
        if (id == 0x5455 && len >= 5 && (d[0] & 1)) {
            return StoredTime{static_cast<std::int32_t>(common::getLE32(d + 1)), 0};  // signed: times before 1970
        }
        if (id == 0x000A && len >= 32 && common::getLE16(d + 4) == 1 && common::getLE16(d + 6) >= 24) {
            constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;
            const std::uint64_t ticks = common::getLE64(d + 8);
            if (ticks >= kTicksTo1970)
                ntfs = StoredTime{static_cast<std::int64_t>((ticks - kTicksTo1970) / 10000000),
                                  static_cast<std::uint32_t>((ticks - kTicksTo1970) % 10000000) * 100};
        }
        at += 4 + len;
    }
    if (ntfs) return ntfs;
    if (dosDate == 0 || dos.tm_mday == 0) return std::nullopt;
    std::tm t{};
    t.tm_year = static_cast<int>(dos.tm_year) - 1900;
    t.tm_mon = static_cast<int>(dos.tm_mon);
    t.tm_mday = static_cast<int>(dos.tm_mday);
    t.tm_hour = static_cast<int>(dos.tm_hour);
    t.tm_min = static_cast<int>(dos.tm_min);
    t.tm_sec = static_cast<int>(dos.tm_sec);
    t.tm_isdst = -1;  // whatever the local rule is on that day
    const std::time_t v = std::mktime(&t);
    if (v == static_cast<std::time_t>(-1)) return std::nullopt;
    return StoredTime{static_cast<std::int64_t>(v), 0};
}

// Bytes in front of the archive proper (a self-extracting program, say), which the offsets the
// archive records leave out: where its directory ends by its end record, less where the end
// record says it ends. minizip counts them the same way and adds them to every position it reads.
std::uint64_t leadingBytes(common::ByteSource& src) {
    const std::uint64_t size = src.size();
    if (size < zip::kEndSize) return 0;
    const std::uint64_t window = std::min<std::uint64_t>(size, 0xFFFF + zip::kEndSize);
    bool ok = false;
    const std::vector<std::uint8_t> tail = src.readRange(size - window, window, ok);
    if (!ok) return 0;
    for (std::size_t i = tail.size() - zip::kEndSize + 1; i-- > 0;) {
        if (common::getLE32(&tail[i]) != zip::kEndSignature) continue;
        std::uint64_t endAt = size - window + i;
        std::uint64_t dirSize = common::getLE32(&tail[i + 12]);
        std::uint64_t dirOffset = common::getLE32(&tail[i + 16]);
        std::uint8_t locator[zip::kLocator64Size];
        std::uint8_t end64[zip::kEnd64Size];
        if (endAt >= zip::kLocator64Size && src.readAt(endAt - zip::kLocator64Size, locator) &&
            common::getLE32(locator) == zip::kLocator64Signature && src.readAt(common::getLE64(locator + 8), end64) &&
            common::getLE32(end64) == zip::kEnd64Signature) {
            endAt = common::getLE64(locator + 8);
            dirSize = common::getLE64(end64 + 40);
            dirOffset = common::getLE64(end64 + 48);
        }
        return dirOffset <= endAt && dirSize <= endAt - dirOffset ? endAt - (dirOffset + dirSize) : 0;
    }
    return 0;
}

// An entry's record in the central directory, with the values of its Zip64 extra field in place of
// the classic fields that hold 0xFFFFFFFF (the installed minizip leaves those as they are).
struct CentralEntry {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t localOffset = 0;
    std::string name;  // the stored bytes
};

std::optional<CentralEntry> readCentralEntry(common::ByteSource& src, std::uint64_t at) {
    std::uint8_t h[zip::kCentralHeaderSize];
    if (!src.readAt(at, h) || common::getLE32(h) != zip::kCentralSignature) return std::nullopt;
    CentralEntry c;
    c.flags = common::getLE16(h + 8);
    c.method = common::getLE16(h + 10);
    c.crc = common::getLE32(h + 16);
    c.compressed = common::getLE32(h + 20);
    c.uncompressed = common::getLE32(h + 24);
    c.localOffset = common::getLE32(h + 42);
    const std::size_t nameLen = common::getLE16(h + 28);
    const std::size_t extraLen = common::getLE16(h + 30);
    bool ok = false;
    const std::vector<std::uint8_t> rest = src.readRange(at + sizeof h, nameLen + extraLen, ok);
    if (!ok) return std::nullopt;
    c.name.assign(reinterpret_cast<const char*>(rest.data()), nameLen);
    // The Zip64 field holds, in this order, the values whose classic fields are full.
    for (std::size_t p = nameLen; p + 4 <= rest.size();) {
        const unsigned id = common::getLE16(&rest[p]);
        const std::size_t len = common::getLE16(&rest[p + 2]);
        if (p + 4 + len > rest.size()) break;
        if (id == zip::kZip64ExtraId) {
            std::size_t q = p + 4;
            for (std::uint64_t* v : {&c.uncompressed, &c.compressed, &c.localOffset}) {
                if (*v != zip::kMax32) continue;
                if (q + 8 > p + 4 + len) break;
                *v = common::getLE64(&rest[q]);
                q += 8;
            }
            break;
        }
        p += 4 + len;
    }
    return c;
}

class ZipReader final : public ForeignReader {
public:
    ZipReader(std::shared_ptr<common::ByteSource> source, unzFile zip)
        : source_(std::move(source)), zip_(zip), leading_(zip != nullptr ? leadingBytes(*source_) : 0) {}
    ~ZipReader() override {
        if (zip_ != nullptr) unzClose(zip_);
    }

    bool next(ForeignEntry& e) override {
        if (ended_ || zip_ == nullptr) return false;
        const int rc = started_ ? unzGoToNextFile(zip_) : unzGoToFirstFile(zip_);
        started_ = true;
        if (rc == UNZ_END_OF_LIST_OF_FILE) return end(false);
        if (rc != UNZ_OK) return end(true);

        unz_file_info64 info{};
        name_.resize(65536);
        extra_.resize(65536);
        if (unzGetCurrentFileInfo64(zip_, &info, name_.data(), static_cast<uLong>(name_.size()), extra_.data(),
                                    static_cast<uLong>(extra_.size()), nullptr, 0) != UNZ_OK)
            return end(true);
        const std::string stored(name_.data(), std::min<std::size_t>(info.size_filename, name_.size()));
        extra_.resize(std::min<std::size_t>(info.size_file_extra, extra_.size()));
        unz64_file_pos pos{};
        if (unzGetFilePos64(zip_, &pos) != UNZ_OK) return end(true);
        const std::optional<CentralEntry> c = readCentralEntry(*source_, leading_ + pos.pos_in_zip_directory);
        if (!c) return end(true);

        e = ForeignEntry{};
        const unsigned host = static_cast<unsigned>(info.version >> 8);
        if (info.flag & 0x800) e.name = stored;
        else if (auto u = unicodePath(extra_, stored)) e.name = std::move(*u);
        else if (host == kHostUnix && validUtf8(stored)) e.name = stored;  // Unix zip tools store the bytes as they are
        else e.name = cp437ToUtf8(stored);
        e.size = c->uncompressed;
        e.packedSize = c->compressed;
        e.position = pos.pos_in_zip_directory;
        e.ordinal = ordinal_++;
        e.encrypted = (info.flag & 1) != 0;
        const unsigned unixType = static_cast<unsigned>((info.external_fa >> 16) & 0170000);
        if (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\')) e.kind = EntryKind::Folder;
        else if (host == kHostUnix && unixType == 0120000) e.kind = EntryKind::SymbolicLink;
        else if (host == kHostUnix && unixType == 0040000) e.kind = EntryKind::Folder;
        else e.kind = EntryKind::File;
        // Archives written on Unix keep the mode in the high half of the external attributes.
        const auto unixMode = static_cast<std::uint16_t>((info.external_fa >> 16) & 07777);
        if (host == kHostUnix && unixMode != 0) e.mode = unixMode;
        e.modified = modifiedTime(extra_, info.tmu_date, info.dosDate);
        return true;
    }

    ReadStatus read(DataSink& sink) override {
        if (ended_ || !started_ || zip_ == nullptr) return ReadStatus::Truncated;
        unz64_file_pos pos{};
        if (unzGetFilePos64(zip_, &pos) != UNZ_OK) return ReadStatus::Truncated;
        const std::optional<CentralEntry> c = readCentralEntry(*source_, leading_ + pos.pos_in_zip_directory);
        if (!c) return ReadStatus::Truncated;
        return readData(*c, sink);
    }

    bool failed() const override { return failed_; }
    std::uint64_t consumed() const override { return 0; }

    std::unique_ptr<ForeignReader> copy() const override { return openZipReader(source_).reader; }
    ReadStatus readEntry(const ForeignEntry& e, DataSink& sink) override {
        if (zip_ == nullptr) return ReadStatus::Truncated;
        unz64_file_pos pos{e.position, e.ordinal};
        if (unzGoToFilePos64(zip_, &pos) != UNZ_OK) return ReadStatus::Truncated;
        started_ = true;
        ended_ = false;
        return read(sink);
    }

private:
    // Copies an entry's data into the sink, inflated when deflated, never more than the size its
    // record gives; checks the local header, the size delivered and the CRC.
    ReadStatus readData(const CentralEntry& c, DataSink& sink) {
        if (c.flags & 1) return ReadStatus::Unsupported;
        if (c.method != zip::kMethodStored && c.method != zip::kMethodDeflated) return ReadStatus::Unsupported;
        const std::uint64_t local = leading_ + c.localOffset;
        std::uint8_t h[zip::kLocalHeaderSize];
        if (local < leading_ || !source_->readAt(local, h)) return ReadStatus::Truncated;
        if (common::getLE32(h) != zip::kLocalSignature || common::getLE16(h + 8) != c.method)
            return ReadStatus::Damaged;
        const std::size_t nameLen = common::getLE16(h + 26);
        bool ok = false;
        const std::vector<std::uint8_t> localName = source_->readRange(local + sizeof h, nameLen, ok);
        if (!ok) return ReadStatus::Truncated;
        const std::string_view ln(reinterpret_cast<const char*>(localName.data()), localName.size());
        if (ln != c.name) sink.localNameDiffers(ln);

        // The recorded data, as far as the archive holds them.
        std::uint64_t at = local + sizeof h + nameLen + common::getLE16(h + 28);
        const std::uint64_t there = at < source_->size() ? source_->size() - at : 0;
        std::uint64_t left = std::min(c.compressed, there);
        const bool cut = left < c.compressed;

        constexpr std::size_t kChunk = 256 * 1024;
        in_.resize(kChunk);
        std::uint64_t delivered = 0;
        std::uint32_t crc = 0;
        bool tooLong = false;
        // Hands produced bytes on, up to the recorded size; false when the sink stops the copy.
        auto deliver = [&](const std::uint8_t* p, std::size_t n) {
            if (n > c.uncompressed - delivered) {
                n = static_cast<std::size_t>(c.uncompressed - delivered);
                tooLong = true;
            }
            crc = zip::crc32Of(crc, {p, n});
            delivered += n;
            return n == 0 || sink.write(p, n);
        };

        if (c.method == zip::kMethodStored) {
            while (left > 0 && !tooLong) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
                if (!source_->readAt(at, {in_.data(), n})) return ReadStatus::Truncated;
                if (!deliver(in_.data(), n)) return ReadStatus::Stopped;
                at += n;
                left -= n;
            }
        } else {
            out_.resize(kChunk);
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return ReadStatus::Damaged;
            struct End {
                z_stream& z;
                ~End() { inflateEnd(&z); }
            } endStream{z};
            for (;;) {
                if (z.avail_in == 0 && left > 0) {
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
                    if (!source_->readAt(at, {in_.data(), n})) return ReadStatus::Truncated;
                    at += n;
                    left -= n;
                    z.next_in = in_.data();
                    z.avail_in = static_cast<uInt>(n);
                }
                z.next_out = out_.data();
                z.avail_out = static_cast<uInt>(out_.size());
                const int rc = inflate(&z, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return ReadStatus::Damaged;
                if (!deliver(out_.data(), out_.size() - z.avail_out)) return ReadStatus::Stopped;
                if (tooLong) return ReadStatus::Damaged;
                if (rc == Z_STREAM_END) break;
                // The recorded compressed bytes are used up and the stream asks for more.
                if (z.avail_in == 0 && left == 0 && z.avail_out != 0) {
                    if (cut) return ReadStatus::Truncated;
                    return delivered < c.uncompressed ? ReadStatus::Short : ReadStatus::Damaged;
                }
            }
        }
        if (tooLong) return ReadStatus::Damaged;
        if (delivered < c.uncompressed) return cut ? ReadStatus::Truncated : ReadStatus::Short;
        if (c.method == zip::kMethodStored && c.compressed != c.uncompressed) return ReadStatus::Damaged;
        return crc == c.crc ? ReadStatus::Ok : ReadStatus::Damaged;
    }

    bool end(bool damaged) {
        ended_ = true;
        failed_ = damaged;
        return false;
    }

    std::shared_ptr<common::ByteSource> source_;
    unzFile zip_;
    std::vector<char> name_;
    std::vector<std::uint8_t> extra_;
    std::uint64_t leading_;
    std::vector<std::uint8_t> in_, out_;
    std::uint64_t ordinal_ = 0;
    bool started_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

std::string cp437ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        appendUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
    }
    return out;
}

OpenedReader openZipReader(std::shared_ptr<common::ByteSource> source) {
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = zOpen;
    funcs.zread_file = zRead;
    funcs.zwrite_file = zWrite;
    funcs.ztell64_file = zTell;
    funcs.zseek64_file = zSeek;
    funcs.zclose_file = zClose;
    funcs.zerror_file = zError;
    funcs.opaque = source.get();
    unzFile zip = unzOpen2_64("", &funcs);
    if (zip == nullptr) {
        // minizip refuses an archive without entries (nothing but its end record); it is a ZIP
        // archive all the same, with nothing in it.
        std::uint8_t end[22];
        const std::uint64_t n = source->size();
        if (n == sizeof end && source->readAt(0, end) && std::memcmp(end, "PK\x05\x06", 4) == 0 && end[8] == 0 &&
            end[9] == 0 && end[10] == 0 && end[11] == 0)
            return {std::make_unique<ZipReader>(std::move(source), nullptr), OpenError::None};
        return {nullptr, OpenError::NotRecognized};
    }
    unz_global_info64 gi{};
    if (unzGetGlobalInfo64(zip, &gi) != UNZ_OK) {
        unzClose(zip);
        return {nullptr, OpenError::NoGlobalInfo};
    }
    return {std::make_unique<ZipReader>(std::move(source), zip), OpenError::None};
}

}  // namespace quindrell::formats
