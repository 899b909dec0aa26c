#include "formats/iso_reader.h"

#include "formats/name_text.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace quindrell::formats {
namespace {

constexpr std::uint64_t kSector = 2048;
constexpr std::uint64_t kFirstDescriptor = 32768;
constexpr std::uint64_t kScanLimit = 1050000;
constexpr std::uint64_t kMinimumSize = 35000;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Names of the primary set: one character per byte, except that names in well-formed UTF-8 (as
// level 4 images made on Unix record them) are taken as they are.
std::string singleByteName(const std::uint8_t* p, std::size_t n) {
    std::string out(reinterpret_cast<const char*>(p), n);
    if (validUtf8(out)) return out;
    out.clear();
    for (std::size_t i = 0; i < n; ++i) appendUtf8(out, p[i]);
    return out;
}

// Names of the Joliet set: UCS-2 big-endian (pairs of surrogates joined); an odd last byte is dropped.
std::string jolietName(const std::uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        std::uint32_t u = (p[i] << 8) | p[i + 1];
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            const std::uint32_t lo = (p[i + 2] << 8) | p[i + 3];
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

std::string blankTrimmed(const std::uint8_t* p, std::size_t n) { return singleByteName(p, n); }

// A supplementary descriptor is Joliet when its escape sequences (bytes 88 to 90) name one of
// the three UCS-2 levels.
bool isJoliet(const std::uint8_t* sector) {
    return sector[88] == '%' && sector[89] == '/' && (sector[90] == '@' || sector[90] == 'C' || sector[90] == 'E');
}

class Walker {
public:
    explicit Walker(extract::ByteSource& image) : image_(image) {}

    // Reads a path table into `dirs`; false on damage.
    bool readPathTable(const tvpd& d, std::uint32_t location, bool joliet, std::vector<Tdirectorio>& dirs) {
        const std::uint64_t bs = d.blockSize;
        const std::uint64_t at = bs * location;
        if (!image_.contains(at, d.pathTableSize) || d.pathTableSize == 0) return false;
        bool ok = false;
        const std::vector<std::uint8_t> t = image_.readRange(at, d.pathTableSize, ok);
        if (!ok) return false;
        std::size_t p = 0;
        while (p + 8 <= t.size()) {
            const std::size_t nameLen = t[p];
            if (nameLen == 0) {
                if (dirs.empty()) return false;
                break;  // zero padding after the last record
            }
            if (p + 8 + nameLen > t.size()) return false;
            Tdirectorio dir;
            dir.extent = le32(&t[p + 2]);
            dir.parent = le16(&t[p + 6]);
            const std::uint8_t* name = &t[p + 8];
            const std::size_t k = dirs.size() + 1;  // this record's number
            if (k == 1) {
                dir.name = "/";
            } else {
                if (dir.parent == 0 || dir.parent >= k) return false;
                dir.name = joliet ? jolietName(name, nameLen) : singleByteName(name, nameLen);
                if (dir.name.empty()) return false;
                const Tdirectorio& parent = dirs[dir.parent - 1];
                dir.fullPath = dir.parent == 1 ? dir.name : parent.fullPath + "/" + dir.name;
            }
            dirs.push_back(std::move(dir));
            p += 8 + nameLen + (nameLen & 1);
        }
        return !dirs.empty();
    }

    // Walks every directory of a set and appends its files; false on damage.
    bool walk(const std::vector<Tdirectorio>& dirs, std::uint64_t bs, bool joliet, TFICHEROS_ISO& files) {
        std::unordered_set<std::uint32_t> seen;
        for (const Tdirectorio& dir : dirs) {
            if (!seen.insert(dir.extent).second) return false;
            const std::uint64_t start = bs * dir.extent;
            std::uint8_t head[34];
            if (!image_.contains(start, sizeof head) || !image_.readAt(start, head)) return false;
            if (head[0] < 34) return false;
            const std::uint64_t size = le32(head + 10);
            if (!image_.contains(start, size)) return false;
            bool ok = false;
            const std::vector<std::uint8_t> d = image_.readRange(start, size, ok);
            if (!ok) return false;
            if (!walkOne(dir, d, joliet, files)) return false;
        }
        return true;
    }

private:
    bool walkOne(const Tdirectorio& dir, const std::vector<std::uint8_t>& d, bool joliet,
                 TFICHEROS_ISO& files) {
        std::size_t p = 0;
        bool pending = false;  // the last file has more extents to come
        while (p < d.size()) {
            const std::size_t len = d[p];
            if (len == 0) {
                // The rest of this sector is empty: records do not cross sector boundaries.
                const std::size_t next = (p / kSector + 1) * kSector;
                p = next;
                continue;
            }
            if (len < 34 || p + len > d.size()) return false;
            const std::uint8_t* r = &d[p];
            const std::size_t nameLen = r[32];
            if (nameLen == 0 || 33 + nameLen > len) return false;
            const std::uint8_t flags = r[25];
            const std::uint32_t extent = le32(r + 2) + r[1];  // data after any extended attribute record
            const std::uint64_t length = le32(r + 10);
            const std::uint8_t* name = r + 33;
            p += len;
            if (nameLen == 1 && (name[0] == 0 || name[0] == 1)) continue;  // the folder itself, its parent
            if (flags & 0x02) continue;                                   // a folder
            std::string n = joliet ? jolietName(name, nameLen) : singleByteName(name, nameLen);
            if (!joliet) {
                const auto semi = n.rfind(';');
                if (semi != std::string::npos) n.erase(semi);
                if (!n.empty() && n.back() == '.') n.pop_back();
            }
            std::string path = dir.fullPath.empty() ? n : dir.fullPath + "/" + n;
            if (pending) {
                tficheros& f = files.back();
                if (f.path != path) return false;  // the extents of a file must follow each other
                f.extents.push_back({extent, length});
                f.size += length;
            } else {
                tficheros f;
                f.path = std::move(path);
                f.firstBlock = extent;
                f.size = length;
                f.extents.push_back({extent, length});
                files.push_back(std::move(f));
            }
            pending = (flags & 0x80) != 0;
        }
        return !pending;
    }

    extract::ByteSource& image_;
};

}  // namespace

int ISO_LEER_ISO(extract::ByteSource& image, TISO_FOR& out) {
    out = TISO_FOR{};
    out.imageSize = image.size();
    if (out.imageSize < kMinimumSize) return ISO_TOO_SMALL;

    // Descriptor scan.
    std::uint64_t pos = kFirstDescriptor;
    bool terminator = false;
    bool invalid = false;
    std::uint8_t sector[kSector];
    while (!terminator && !invalid && pos < out.imageSize && pos < kScanLimit) {
        const std::uint64_t n = std::min<std::uint64_t>(kSector, out.imageSize - pos);
        std::memset(sector, 0, sizeof sector);
        if (!image.readAt(pos, {sector, static_cast<std::size_t>(n)})) return ISO_DAMAGED;
        const std::uint8_t type = sector[0];
        if (type == 1 || type == 2) {
            if (std::memcmp(sector + 1, "CD001", 5) != 0) {
                invalid = true;
                break;
            }
            if (n < 150) return ISO_DAMAGED;
            tvpd d;
            d.blockSize = le16(sector + 128);
            d.pathTableSize = le32(sector + 132);
            d.pathTableL = le32(sector + 140);
            d.pathTableLOptional = le32(sector + 144);
            if (type == 1) {
                d.systemId = blankTrimmed(sector + 8, 32);
                d.volumeId = blankTrimmed(sector + 40, 32);
                out.primary = d;
                out.primaryFound = true;
            } else if (isJoliet(sector)) {
                out.supplementary = d;
                out.supplementaryFound = true;
            }
            pos += kSector;
        } else if (type == 255) {
            terminator = true;
            pos += 2 * kSector;
        } else {
            pos += kSector;
        }
    }
    if (pos >= kScanLimit) return ISO_INVALID;
    if (!out.primaryFound && !out.supplementaryFound) return ISO_DAMAGED;
    if (invalid) return ISO_INVALID;
    if (!terminator) return ISO_OK;

    Walker walker(image);
    const tvpd& chosen = out.primaryFound ? out.primary : out.supplementary;
    const bool chosenJoliet = !out.primaryFound;
    if (chosen.blockSize == 0) return ISO_DAMAGED;
    if (chosen.pathTableL != 0 && !walker.readPathTable(chosen, chosen.pathTableL, chosenJoliet, out.directories1))
        return ISO_DAMAGED;
    if (out.supplementaryFound) {
        const tvpd& s = out.supplementary;
        const std::uint32_t location = s.pathTableLOptional != 0 ? s.pathTableLOptional : s.pathTableL;
        if (location != 0) {
            if (s.blockSize == 0) return ISO_DAMAGED;
            if (!walker.readPathTable(s, location, true, out.directories2)) return ISO_DAMAGED;
            out.secondSetInUse = true;
        }
    }
    if (!walker.walk(out.directories1, chosen.blockSize, chosenJoliet, out.files1)) return ISO_DAMAGED;
    if (out.secondSetInUse && !walker.walk(out.directories2, out.supplementary.blockSize, true, out.files2))
        return ISO_DAMAGED;
    return ISO_OK;
}

namespace {

class IsoReader final : public ForeignReader {
public:
    IsoReader(std::shared_ptr<extract::ByteSource> source, TISO_FOR iso) : source_(std::move(source)), iso_(std::move(iso)) {}

    bool next(ForeignEntry& e) override {
        const TFICHEROS_ISO& files = iso_.files();
        if (at_ >= files.size()) return false;
        const tficheros& f = files[at_];
        e = ForeignEntry{};
        e.name = f.path;
        e.size = e.packedSize = f.size;
        e.kind = EntryKind::File;
        e.position = static_cast<std::uint64_t>(f.firstBlock) * iso_.blockSize();
        e.ordinal = at_;
        current_ = &f;
        ++at_;
        return true;
    }

    ReadStatus read(DataSink& sink) override {
        if (current_ == nullptr) return ReadStatus::Truncated;
        const ReadStatus st = copyOut(*current_, sink);
        current_ = nullptr;
        return st;
    }

    std::unique_ptr<ForeignReader> copy() const override { return std::make_unique<IsoReader>(source_, iso_); }
    ReadStatus readEntry(const ForeignEntry& e, DataSink& sink) override {
        const TFICHEROS_ISO& files = iso_.files();
        if (e.ordinal >= files.size()) return ReadStatus::Truncated;
        return copyOut(files[e.ordinal], sink);
    }

    bool failed() const override { return false; }
    std::uint64_t consumed() const override { return 0; }

private:
    ReadStatus copyOut(const tficheros& f, DataSink& sink) {
        const std::uint64_t bs = iso_.blockSize();
        buffer_.resize(1024 * 1024);
        for (const TExtent& x : f.extents) {
            std::uint64_t at = bs * x.block;
            std::uint64_t left = x.size;
            if (!source_->contains(at, left)) return ReadStatus::Truncated;
            while (left > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
                if (!source_->readAt(at, {buffer_.data(), n})) return ReadStatus::Truncated;
                if (!sink.write(buffer_.data(), n)) return ReadStatus::Stopped;
                at += n;
                left -= n;
            }
        }
        return ReadStatus::Ok;
    }

    std::shared_ptr<extract::ByteSource> source_;
    TISO_FOR iso_;
    std::size_t at_ = 0;
    const tficheros* current_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

OpenedReader openIsoReader(std::shared_ptr<extract::ByteSource> source) {
    TISO_FOR iso;
    switch (ISO_LEER_ISO(*source, iso)) {
        case ISO_OK: break;
        case ISO_TOO_SMALL: return {nullptr, OpenError::IsoTooSmall};
        case ISO_INVALID: return {nullptr, OpenError::IsoInvalid};
        default: return {nullptr, OpenError::IsoDamaged};
    }
    return {std::make_unique<IsoReader>(std::move(source), std::move(iso)), OpenError::None};
}

}  // namespace quindrell::formats
