#include "formats/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quindrell::formats {
namespace {

constexpr std::size_t kRecord = 512;
constexpr std::uint64_t kMaxExtension = 16u << 20;  // a pax header or long name larger than this is damage

using Header = std::array<std::uint8_t, kRecord>;

std::uint64_t paddingOf(std::uint64_t size) { return (kRecord - size % kRecord) % kRecord; }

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
            const std::uint8_t b = negative ? static_cast<std::uint8_t>(~f[i]) : f[i];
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
        if (v >> 60) return false;
        v = v * 8 + static_cast<std::uint64_t>(f[i] - '0');
    }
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
        const std::uint8_t b = (i >= 148 && i < 156) ? ' ' : h[i];
        unsignedSum += b;
        signedSum += static_cast<std::int8_t>(b);
    }
    return stored == static_cast<std::int64_t>(unsignedSum) || stored == static_cast<std::int64_t>(signedSum);
}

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

// Values of one pax extended header.
struct Pax {
    bool hasPath = false, hasLink = false, hasSize = false, sparse = false;
    std::string path, link;
    std::uint64_t size = 0;
};

// Parses "LEN key=value\n" records; false when a record is malformed.
bool parsePax(const std::vector<std::uint8_t>& data, Pax& pax) {
    std::size_t at = 0;
    while (at < data.size()) {
        if (data[at] == 0) break;  // padding some writers leave
        std::size_t i = at;
        std::uint64_t len = 0;
        while (i < data.size() && data[i] >= '0' && data[i] <= '9') {
            len = len * 10 + static_cast<std::uint64_t>(data[i] - '0');
            if (len > data.size()) return false;
            ++i;
        }
        if (i == at || i >= data.size() || data[i] != ' ' || len <= i - at + 1 || at + len > data.size() ||
            data[at + len - 1] != '\n')
            return false;
        const std::string_view record(reinterpret_cast<const char*>(data.data()) + i + 1, at + len - 1 - (i + 1));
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
            std::uint64_t v = 0;
            if (value.empty()) return false;
            for (char c : value) {
                if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return false;
                v = v * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (v > static_cast<std::uint64_t>(INT64_MAX)) return false;
            pax.hasSize = true;
            pax.size = v;
        } else if (key.substr(0, 11) == "GNU.sparse.") {
            pax.sparse = true;
        }
        at += len;
    }
    return true;
}

}  // namespace

bool TTarArchive::fail(const char* why) {
    if (!damaged_) damage_ = stream_.failed() ? stream_.failure() : why;
    damaged_ = true;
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
    if (stream_.failed()) {
        damaged_ = true;
        damage_ = stream_.failure();
    }
    return false;
}

bool TTarArchive::skipRest() {
    const std::uint64_t n = toSkip_ + padding_;
    toSkip_ = padding_ = 0;
    if (n == 0) return true;
    return stream_.skip(n) || fail("the archive ends inside an entry's data");
}

bool TTarArchive::FindNext(TTarDirRec& rec) {
    if (ended_) return false;
    if (!skipRest()) return false;

    Pax local;
    bool haveLongName = false, haveLongLink = false;
    std::string longName, longLink;
    std::int64_t firstPos = -1;
    for (;;) {
        const std::uint64_t pos = stream_.position();
        Header h;
        std::size_t got = 0;
        while (got < kRecord) {
            const std::size_t r = stream_.read(h.data() + got, kRecord - got);
            if (r == 0) break;
            got += r;
        }
        if (got == 0 && !stream_.failed() && firstPos < 0) return finish();  // no end records: what came before is whole
        if (got < kRecord) return fail("the archive ends inside a header");
        if (firstPos < 0) firstPos = static_cast<std::int64_t>(pos);

        const bool zero = std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; });
        if (zero || (h[0] == 0 && !checksumMatches(h))) {
            if (haveLongName || haveLongLink || local.hasPath || local.hasSize) return fail("an extension header stands alone");
            return finish();
        }
        if (!checksumMatches(h)) return fail("a header's checksum does not match");

        std::int64_t size = 0;
        if (!numberField(h, 124, 12, size) || size < 0) return fail("a header's size is not a number");
        const std::uint8_t flag = h[156];

        // Extension records: read their data, apply them to the entry that follows.
        if (flag == 'L' || flag == 'K' || flag == 'x' || flag == 'g' || flag == 'X') {
            if (static_cast<std::uint64_t>(size) > kMaxExtension) return fail("an extension header is too large");
            std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
            if (!stream_.readFully(data.data(), data.size()) || !stream_.skip(paddingOf(data.size())))
                return fail("the archive ends inside an extension header");
            if (flag == 'L' || flag == 'K') {
                const auto* p = reinterpret_cast<const char*>(data.data());
                std::string text(p, strnlen(p, data.size()));
                if (flag == 'L') {
                    haveLongName = true;
                    longName = std::move(text);
                } else {
                    haveLongLink = true;
                    longLink = std::move(text);
                }
            } else if (flag == 'g') {
                Pax g;
                if (!parsePax(data, g)) return fail("a pax header is malformed");
                if (g.hasPath) globalPath_ = g.path;
                if (g.hasLink) globalLink_ = g.link;
                if (g.hasSize) {
                    globalHasSize_ = true;
                    globalSize_ = g.size;
                }
            } else if (!parsePax(data, local)) {
                return fail("a pax header is malformed");
            }
            continue;
        }

        rec = TTarDirRec{};
        rec.FilePos = firstPos;
        rec.Magic = textField(h, 257, 6);
        while (!rec.Magic.empty() && rec.Magic.back() == ' ') rec.Magic.pop_back();
        const bool ustar = std::memcmp(h.data() + 257, "ustar", 6) == 0;  // POSIX: "ustar\0"
        rec.Name = textField(h, 0, 100);
        if (ustar && h[345] != 0) rec.Name = textField(h, 345, 155) + "/" + rec.Name;
        rec.LinkName = textField(h, 157, 100);
        std::int64_t v = 0;
        if (!numberField(h, 100, 8, v)) return fail("a header's mode is not a number");
        rec.Permissions = static_cast<std::uint16_t>(v & 0777);
        rec.Mode = static_cast<std::uint16_t>(v & 07000);
        if (!numberField(h, 108, 8, v)) return fail("a header's owner is not a number");
        rec.UID = static_cast<std::int32_t>(v);
        if (!numberField(h, 116, 8, v)) return fail("a header's group is not a number");
        rec.GID = static_cast<std::int32_t>(v);
        if (!numberField(h, 136, 12, v)) return fail("a header's time is not a number");
        rec.DateTime = static_cast<double>(v) / 86400.0 + 25569.0;
        rec.UserName = textField(h, 265, 32);
        rec.GroupName = textField(h, 297, 32);
        rec.ChecksumOK = true;
        rec.FileType = typeOf(flag);
        rec.Size = size;

        if (!globalPath_.empty()) rec.Name = globalPath_;
        if (!globalLink_.empty()) rec.LinkName = globalLink_;
        if (globalHasSize_) rec.Size = static_cast<std::int64_t>(globalSize_);
        if (haveLongName) rec.Name = longName;
        if (haveLongLink) rec.LinkName = longLink;
        if (local.hasPath) rec.Name = local.path;
        if (local.hasLink) rec.LinkName = local.link;
        if (local.hasSize) rec.Size = static_cast<std::int64_t>(local.size);
        if (local.sparse) rec.FileType = TFileType::ftSparse;

        switch (rec.FileType) {
            case TFileType::ftLink:
            case TFileType::ftSymbolicLink:
            case TFileType::ftDirectory:
            case TFileType::ftFifo:
            case TFileType::ftVolumeHeader: toSkip_ = 0; break;
            default: toSkip_ = static_cast<std::uint64_t>(rec.Size); break;
        }
        padding_ = paddingOf(toSkip_);
        return true;
    }
}

ReadStatus TTarArchive::ReadFile(DataSink& sink) {
    if (damaged_) return ReadStatus::Truncated;
    static constexpr std::size_t kChunk = 256 * 1024;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(toSkip_, 1))));
    while (toSkip_ > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(toSkip_, buffer.size()));
        const std::size_t got = stream_.read(buffer.data(), want);
        if (got == 0) {
            fail("the archive ends inside an entry's data");
            return ReadStatus::Truncated;
        }
        toSkip_ -= got;
        if (!sink.write(buffer.data(), got)) return ReadStatus::Stopped;
    }
    if (!skipRest()) return ReadStatus::Ok;  // the data are whole; only the padding is missing
    return ReadStatus::Ok;
}

EntryKind entryKindOf(const TTarDirRec& rec) {
    switch (rec.FileType) {
        case TFileType::ftNormal:
        case TFileType::ftContiguous:
            return !rec.Name.empty() && rec.Name.back() == '/' ? EntryKind::Folder : EntryKind::File;
        case TFileType::ftLink: return EntryKind::HardLink;
        case TFileType::ftSymbolicLink: return EntryKind::SymbolicLink;
        case TFileType::ftDirectory:
        case TFileType::ftDumpDir: return EntryKind::Folder;
        default: return EntryKind::Special;
    }
}

namespace {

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
        if (e.kind == EntryKind::Folder || e.kind == EntryKind::HardLink || e.kind == EntryKind::SymbolicLink) e.size = 0;
        e.packedSize = e.size;
        e.linkName = std::move(rec.LinkName);
        e.position = static_cast<std::uint64_t>(rec.FilePos);
        e.ordinal = ordinal_++;
        return true;
    }
    ReadStatus read(DataSink& sink) override { return tar_.ReadFile(sink); }
    bool failed() const override { return tar_.damaged(); }
    std::uint64_t consumed() const override { return stream_->consumed(); }

private:
    std::unique_ptr<InputStream> stream_;
    TTarArchive tar_;
    std::uint64_t ordinal_ = 0;
};

}  // namespace

std::unique_ptr<ForeignReader> makeTarReader(std::unique_ptr<InputStream> stream) {
    return std::make_unique<TarForeignReader>(std::move(stream));
}

}  // namespace quindrell::formats
