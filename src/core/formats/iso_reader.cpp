#include "core/formats/iso_reader.h"

#include "core/common/path_text.h"
#include "core/formats/name_text.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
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

// A window of the image, so that path tables and directories are read a piece at a time whatever
// size they declare.
class Window {
public:
    explicit Window(common::ByteSource& image) : image_(image) {}

    // The n bytes (at most kSize) at `at`; null when they do not lie inside the image or cannot
    // be read. The pointer holds until the next call.
    const std::uint8_t* bytes(std::uint64_t at, std::size_t n) {
        if (n > kSize || !image_.contains(at, n)) return nullptr;
        if (at < base_ || at + n > base_ + have_) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kSize, image_.size() - at));
            if (!image_.readAt(at, {buffer_.data(), take})) {
                have_ = 0;
                return nullptr;
            }
            base_ = at;
            have_ = take;
        }
        return buffer_.data() + (at - base_);
    }

private:
    static constexpr std::size_t kSize = 64 * 1024;
    common::ByteSource& image_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kSize);
    std::uint64_t base_ = 0;
    std::size_t have_ = 0;
};

bool bothEndian32(const std::uint8_t* p) {
    return p[0] == p[7] && p[1] == p[6] && p[2] == p[5] && p[3] == p[4];
}

// Length of a directory record without system-use bytes: the fixed part, the name, and the pad
// byte that follows an even name length.
std::size_t bareLength(std::size_t nameLen) { return 33 + nameLen + ((nameLen & 1) == 0 ? 1 : 0); }

// The fields of a record whose length byte may be damaged: a name that fits the `room` bytes
// left in its sector, and an extent and a data length that agree in the two byte orders the
// format records them in.
bool plausibleFields(const std::uint8_t* r, std::size_t room) {
    if (room < 34) return false;
    const std::size_t nameLen = r[32];
    return nameLen > 0 && 33 + nameLen <= room && bothEndian32(r + 2) && bothEndian32(r + 10);
}
// A whole record, its length byte included.
bool plausibleRecord(const std::uint8_t* r, std::size_t room) {
    return r[0] >= 34 && r[0] <= room && 33 + static_cast<std::size_t>(r[32]) <= r[0] && plausibleFields(r, room);
}
bool isDotRecord(const std::uint8_t* r) { return r[32] == 1 && r[33] == 0; }

bool allZero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// The record's Rock Ridge entries say it is no regular file: a symbolic link ("SL"), or a mode
// ("PX") of another type. Only the entries inside the record are read.
bool rockRidgeSpecial(const std::uint8_t* r, std::size_t length) {
    for (std::size_t q = bareLength(r[32]); q + 4 <= length;) {
        const std::size_t len = r[q + 2];
        if (len < 4 || q + len > length) break;
        if (r[q] == 'S' && r[q + 1] == 'L') return true;
        if (r[q] == 'P' && r[q + 1] == 'X' && len >= 12) {
            const std::uint32_t type = le32(r + q + 4) & 0170000;
            if (type != 0 && type != 0100000) return true;
        }
        if (r[q] == 'S' && r[q + 1] == 'T') break;
        q += len;
    }
    return false;
}

class Walker {
public:
    // `level4`: names of the primary set keep a ";" (ISO 9660:1999 names carry no version).
    Walker(common::ByteSource& image, bool level4) : image_(image), window_(image), level4_(level4) {}

    // Reads a path table into `dirs`; false on damage.
    bool readPathTable(const tvpd& d, std::uint32_t location, bool joliet, std::vector<Tdirectorio>& dirs) {
        const std::uint64_t bs = d.blockSize;
        const std::uint64_t at = bs * location;
        const std::uint64_t size = d.pathTableSize;
        if (!image_.contains(at, size) || size == 0) return false;
        std::uint64_t p = 0;
        while (p + 8 <= size) {
            const std::uint8_t* head = window_.bytes(at + p, 8);
            if (head == nullptr) return false;
            const std::size_t nameLen = head[0];
            if (nameLen == 0) {
                if (dirs.empty()) return false;
                break;  // zero padding after the last record
            }
            if (p + 8 + nameLen > size) return false;
            Tdirectorio dir;
            dir.extent = le32(head + 2);
            dir.parent = le16(head + 6);
            const std::size_t k = dirs.size() + 1;  // this record's number
            if (k == 1) {
                dir.name = "/";
            } else {
                if (dir.parent == 0 || dir.parent >= k) return false;
                const std::uint8_t* name = window_.bytes(at + p + 8, nameLen);
                if (name == nullptr) return false;
                dir.name = joliet ? jolietName(name, nameLen) : singleByteName(name, nameLen);
                if (dir.name.empty()) return false;
                const Tdirectorio& parent = dirs[dir.parent - 1];
                // No file system takes a longer path (and a chain of such folders would hold
                // paths growing with their number).
                if (parent.fullPath.size() + 1 + dir.name.size() > common::kMaxPathBytes) return false;
                dir.fullPath = dir.parent == 1 ? dir.name : parent.fullPath + "/" + dir.name;
            }
            dirs.push_back(std::move(dir));
            p += 8 + nameLen + (nameLen & 1);
        }
        return !dirs.empty();
    }

    // Walks every directory of a set and appends its files; false when a directory lies outside
    // the image or is met twice. A directory whose records cannot all be read is walked as far as
    // they can and named in `damaged`. `rootSize` is the root's data length from the descriptor.
    bool walk(const std::vector<Tdirectorio>& dirs, std::uint64_t bs, bool joliet, std::uint64_t rootSize,
              TFICHEROS_ISO& files, std::vector<std::string>& damaged) {
        std::unordered_set<std::uint32_t> seen;
        childSizes_.clear();
        folders_.clear();
        for (const Tdirectorio& dir : dirs) folders_.insert(dir.extent);
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            const Tdirectorio& dir = dirs[i];
            if (!seen.insert(dir.extent).second) return false;
            const std::uint64_t start = bs * dir.extent;
            const std::uint8_t* first = window_.bytes(start, 34);
            if (first == nullptr) return false;
            // The data length of the folder's own record ("."); when that record is damaged, the
            // one recorded for the folder in its parent (or, for the root, in the descriptor).
            std::uint64_t size = 0;
            bool sound = first[0] >= 34 && isDotRecord(first) && bothEndian32(first + 10) && le32(first + 10) >= 34;
            if (sound) {
                size = le32(first + 10);
            } else if (i == 0) {
                size = rootSize;
            } else if (const auto it = childSizes_.find(dir.extent); it != childSizes_.end()) {
                size = it->second;
            }
            if (!sound && size < 34) size = kSector;  // nothing better known: its first sector
            folder_ = static_cast<std::uint32_t>(i);
            if (!walkOne(dir, start, size, joliet, files)) sound = false;
            if (!sound) damaged.push_back(dir.fullPath);
        }
        return true;
    }

private:
    // Walks one directory's records sector by sector; false when some could not be read.
    bool walkOne(const Tdirectorio& dir, std::uint64_t start, std::uint64_t size, bool joliet, TFICHEROS_ISO& files) {
        bool sound = true;
        pending_ = false;
        const std::uint64_t there = image_.size() - start;
        if (size > there) {
            sound = false;  // the image ends inside the directory
            size = there;
        }
        const std::uint64_t sectors = (size + kSector - 1) / kSector;
        for (std::uint64_t k = 0; k < sectors; ++k) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kSector, size - k * kSector));
            const std::uint8_t* b = window_.bytes(start + k * kSector, n);
            if (b == nullptr) return false;
            if (k > 0) {
                // Records are written from the start of a sector on. A sector without any ends the
                // directory (its recorded size runs on), unless the next one holds records again
                // (this one lost its own); one that starts with another folder's "." record ends it
                // too; one that starts with no record at all is damage, and ends it.
                if (allZero(b, n)) {
                    const std::uint64_t next = start + (k + 1) * kSector;
                    const std::uint8_t* c = (k + 1 < sectors) ? window_.bytes(next, 34) : nullptr;
                    if (c == nullptr || !plausibleRecord(c, std::min<std::uint64_t>(kSector, size - (k + 1) * kSector)) ||
                        isDotRecord(c))
                        break;
                    sound = false;
                    continue;
                }
                if (!plausibleFields(b, n)) {
                    sound = false;
                    break;
                }
                if (isDotRecord(b)) break;
            }
            if (!walkSector(dir, b, n, joliet, files)) sound = false;
        }
        if (pending_) sound = false;  // a file's last extent is missing
        return sound;
    }

    // The records of one sector; false when some could not be read.
    bool walkSector(const Tdirectorio& dir, const std::uint8_t* b, std::size_t n, bool joliet, TFICHEROS_ISO& files) {
        bool sound = true;
        std::size_t p = 0;
        // The next record at or after `from`, or the sector's end.
        auto resync = [&](std::size_t from) {
            for (std::size_t q = from; q + 34 <= n; ++q)
                if (plausibleRecord(b + q, n - q)) return q;
            return n;
        };
        while (p < n) {
            const std::size_t len = b[p];
            const std::size_t room = n - p;
            if (len == 0 && allZero(b + p, room)) break;  // the rest of the sector is empty
            const std::size_t nameLen = room > 32 ? b[p + 32] : 0;
            std::size_t next = p + len;
            if (len < 34 || len > room || nameLen == 0 || 33 + nameLen > len) {
                // A damaged length: the record is taken when its other fields hold together, and
                // the walk goes on at the next record that does.
                sound = false;
                if (!plausibleFields(b + p, room)) {
                    p = resync(p + 1);
                    continue;
                }
                next = resync(std::min(room, bareLength(nameLen)) + p);
            } else if (len > bareLength(nameLen) && p + bareLength(nameLen) + 34 <= n &&
                       plausibleRecord(b + p + bareLength(nameLen), n - p - bareLength(nameLen))) {
                // A length that runs over the next record.
                sound = false;
                next = p + bareLength(nameLen);
            }
            if (!take(dir, b + p, next - p, joliet, files)) sound = false;
            p = next;
        }
        return sound;
    }

    // Appends the file of a record (or the next extent of the file before it); false when the
    // record does not agree with itself or with the path table (its folder flag, the two byte
    // orders of its extent and length), or the file before it still waited for an extent.
    bool take(const Tdirectorio& dir, const std::uint8_t* r, std::size_t recordLength, bool joliet,
              TFICHEROS_ISO& files) {
        const std::size_t nameLen = r[32];
        const std::uint8_t flags = r[25];
        const std::uint32_t extent = le32(r + 2) + r[1];  // data after any extended attribute record
        const std::uint64_t length = le32(r + 10);
        const std::uint8_t* name = r + 33;
        if (nameLen == 1 && (name[0] == 0 || name[0] == 1)) return true;  // the folder itself, its parent
        const bool agrees = bothEndian32(r + 2) && bothEndian32(r + 10);
        if (flags & 0x02) {  // a folder
            childSizes_.emplace(le32(r + 2), length);
            return agrees && folders_.contains(le32(r + 2));
        }
        if (length > 0 && folders_.contains(le32(r + 2))) return false;  // a folder that lost its flag
        std::string n = joliet ? jolietName(name, nameLen) : singleByteName(name, nameLen);
        if (!joliet && !level4_) {
            const auto semi = n.rfind(';');
            if (semi != std::string::npos) n.erase(semi);
            if (!n.empty() && n.back() == '.') n.pop_back();
        }
        std::string path = dir.fullPath.empty() ? n : dir.fullPath + "/" + n;
        const bool lost = pending_ && files.back().path != path;
        if (pending_ && !lost) {
            tficheros& f = files.back();
            f.extents.push_back({extent, length});
            f.size += length;
        } else {
            tficheros f;
            f.path = std::move(path);
            f.firstBlock = extent;
            f.size = length;
            f.extents.push_back({extent, length});
            f.folder = folder_;
            if (!joliet) f.special = rockRidgeSpecial(r, recordLength);
            files.push_back(std::move(f));
        }
        pending_ = (flags & 0x80) != 0;
        return agrees && !lost;
    }

    common::ByteSource& image_;
    Window window_;
    bool level4_ = false;
    std::uint32_t folder_ = 0;  // the directory being walked
    bool pending_ = false;  // the last file has more extents to come
    std::unordered_map<std::uint32_t, std::uint64_t> childSizes_;  // folders met in their parents
    std::unordered_set<std::uint32_t> folders_;                     // the extents of the path table's folders
};

// A character of a Joliet name as a tool turns it into one of a primary name: upper case, other
// characters than letters, digits and "." as "_".
char asPrimary(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ? c : '_';
}

// How much a primary name looks like a Joliet name: twice the length of their common start (the
// Joliet name in primary form), one more when that is all of both.
std::size_t likeness(std::string_view primary, std::string_view joliet) {
    std::size_t n = 0;
    while (n < primary.size() && n < joliet.size() && asPrimary(joliet[n]) == primary[n]) ++n;
    return 2 * n + (n == primary.size() && n == joliet.size() ? 1 : 0);
}

std::string_view leafOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Adds to the Joliet set the files of the primary set that it lacks (see the header).
void addPrimaryOnly(TISO_FOR& iso) {
    using Key = std::pair<std::uint32_t, std::uint64_t>;  // first block, size
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return std::hash<std::uint64_t>{}(k.second * 1000003u ^ k.first); }
    };
    std::unordered_map<Key, std::vector<std::size_t>, KeyHash> primaryByKey, jolietByKey;
    for (std::size_t i = 0; i < iso.files1.size(); ++i)
        if (!iso.files1[i].special) primaryByKey[{iso.files1[i].firstBlock, iso.files1[i].size}].push_back(i);
    for (std::size_t i = 0; i < iso.files2.size(); ++i)
        jolietByKey[{iso.files2[i].firstBlock, iso.files2[i].size}].push_back(i);

    // Folders matched by the files they share one to one, then each matched folder's parent
    // matched to the other's parent. The roots match.
    const std::size_t dirs1 = iso.directories1.size(), dirs2 = iso.directories2.size();
    std::vector<std::int64_t> folderMap(dirs1, -1);
    if (dirs1 > 0 && dirs2 > 0) folderMap[0] = 0;
    std::unordered_map<std::uint64_t, std::uint32_t> votes;  // (primary folder, Joliet folder) -> files
    for (const auto& [key, ps] : primaryByKey) {
        const auto it = jolietByKey.find(key);
        if (key.second == 0 || ps.size() != 1 || it == jolietByKey.end() || it->second.size() != 1) continue;
        ++votes[(std::uint64_t{iso.files1[ps[0]].folder} << 32) | iso.files2[it->second[0]].folder];
    }
    std::vector<std::uint32_t> best(dirs1, 0);
    for (const auto& [pair, n] : votes) {
        const auto p = static_cast<std::size_t>(pair >> 32);
        const auto j = static_cast<std::uint32_t>(pair);
        if (p < dirs1 && j < dirs2 && n > best[p]) {
            best[p] = n;
            folderMap[p] = j;
        }
    }
    for (std::size_t p = 0; p < dirs1; ++p) {
        std::size_t a = p;
        std::int64_t j = folderMap[p];
        // Parent numbers name earlier records (checked when the path tables were read).
        while (j > 0 && a > 0) {
            const std::size_t pa = iso.directories1[a].parent - 1;
            const std::int64_t pj = iso.directories2[static_cast<std::size_t>(j)].parent - 1;
            if (folderMap[pa] >= 0) break;
            folderMap[pa] = pj;
            a = pa;
            j = pj;
        }
    }

    // Each primary file is paired with a Joliet file of the same data, in its matched folder and
    // of the likest name first; the files left without one are those the Joliet tree lacks.
    std::vector<std::size_t> lacking;
    for (auto& [key, ps] : primaryByKey) {
        const auto it = jolietByKey.find(key);
        if (it == jolietByKey.end()) {
            lacking.insert(lacking.end(), ps.begin(), ps.end());
            continue;
        }
        const std::vector<std::size_t>& js = it->second;
        if (js.size() >= ps.size()) continue;
        std::vector<bool> pairedP(ps.size()), pairedJ(js.size());
        std::size_t freeJ = js.size();
        auto pair = [&](std::size_t a, std::size_t b) {
            pairedP[a] = pairedJ[b] = true;
            --freeJ;
        };
        // The same name in the matched folder first.
        std::unordered_map<std::string, std::vector<std::size_t>> byName;  // "folder/NAME" -> Joliet files
        for (std::size_t b = 0; b < js.size(); ++b) {
            std::string k = std::to_string(iso.files2[js[b]].folder) + "/";
            for (char c : leafOf(iso.files2[js[b]].path)) k += asPrimary(c);
            byName[std::move(k)].push_back(b);
        }
        for (std::size_t a = 0; a < ps.size(); ++a) {
            const std::int64_t there = folderMap[iso.files1[ps[a]].folder];
            if (there < 0) continue;
            const auto named = byName.find(std::to_string(there) + "/" + std::string(leafOf(iso.files1[ps[a]].path)));
            if (named == byName.end() || named->second.empty()) continue;
            pair(a, named->second.back());
            named->second.pop_back();
        }
        // Then, in matched folders, the likest names, while there are not too many to weigh.
        std::vector<std::size_t> restP, restJ;
        for (std::size_t a = 0; a < ps.size(); ++a)
            if (!pairedP[a]) restP.push_back(a);
        for (std::size_t b = 0; b < js.size(); ++b)
            if (!pairedJ[b]) restJ.push_back(b);
        if (restP.size() * restJ.size() <= (1u << 20)) {
            struct Pair {
                std::size_t score, p, j;
            };
            std::vector<Pair> pairs;
            for (std::size_t a : restP) {
                const std::int64_t there = folderMap[iso.files1[ps[a]].folder];
                for (std::size_t b : restJ)
                    if (there >= 0 && iso.files2[js[b]].folder == static_cast<std::uint32_t>(there))
                        pairs.push_back({likeness(leafOf(iso.files1[ps[a]].path), leafOf(iso.files2[js[b]].path)), a, b});
            }
            std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.score > y.score; });
            for (const Pair& x : pairs)
                if (!pairedP[x.p] && !pairedJ[x.j]) pair(x.p, x.j);
        }
        // The rest pair up as they come, the files of unmatched folders first.
        std::vector<std::size_t> left;
        for (std::size_t a = 0; a < ps.size(); ++a)
            if (!pairedP[a]) left.push_back(ps[a]);
        std::stable_partition(left.begin(), left.end(), [&](std::size_t p) { return folderMap[iso.files1[p].folder] < 0; });
        for (std::size_t k = std::min(freeJ, left.size()); k < left.size(); ++k) lacking.push_back(left[k]);
    }
    std::sort(lacking.begin(), lacking.end());  // in the primary tree's order

    // The nearest matched folder of each folder, itself or above it (parents come first).
    std::vector<std::size_t> nearest(dirs1, 0);
    for (std::size_t d = 1; d < dirs1; ++d) nearest[d] = folderMap[d] >= 0 ? d : nearest[iso.directories1[d].parent - 1];

    std::unordered_set<std::string> taken;
    for (const tficheros& f : iso.files2) taken.insert(f.path);
    for (std::size_t p : lacking) {
        tficheros f = iso.files1[p];
        // Below the nearest matched folder, the primary names.
        const std::size_t a = nearest[f.folder];
        std::string path = f.path;
        if (folderMap[a] > 0) {
            const std::string& from = iso.directories1[a].fullPath;
            const std::string& to = iso.directories2[static_cast<std::size_t>(folderMap[a])].fullPath;
            path = to + "/" + f.path.substr(from.empty() ? 0 : from.size() + 1);
        }
        if (taken.contains(path)) path = f.path;
        taken.insert(path);
        f.path = std::move(path);
        f.folder = static_cast<std::uint32_t>(std::max<std::int64_t>(folderMap[a], 0));
        iso.files2.push_back(std::move(f));
    }
}

}  // namespace

int ISO_LEER_ISO(common::ByteSource& image, TISO_FOR& out) {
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
            d.rootSize = le32(sector + 156 + 10);
            if (type == 1) {
                d.systemId = blankTrimmed(sector + 8, 32);
                d.volumeId = blankTrimmed(sector + 40, 32);
                out.primary = d;
                out.primaryFound = true;
            } else if (isJoliet(sector)) {
                out.supplementary = d;
                out.supplementaryFound = true;
            } else if (sector[6] == 2 && sector[881] == 2) {
                out.level4 = true;  // the enhanced descriptor: version 2 of the descriptor and of the file structure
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

    Walker walker(image, out.level4);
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
    if (!walker.walk(out.directories1, chosen.blockSize, chosenJoliet, chosen.rootSize, out.files1, out.damaged1))
        return ISO_DAMAGED;
    if (out.secondSetInUse && !walker.walk(out.directories2, out.supplementary.blockSize, true,
                                           out.supplementary.rootSize, out.files2, out.damaged2))
        return ISO_DAMAGED;
    if (out.secondSetInUse && out.primaryFound && out.primary.blockSize == out.supplementary.blockSize)
        addPrimaryOnly(out);
    return ISO_OK;
}

namespace {

class IsoReader final : public ForeignReader {
public:
    IsoReader(std::shared_ptr<common::ByteSource> source, TISO_FOR iso)
        : source_(std::move(source)), iso_(std::move(iso)) {}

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

    bool failed() const override { return !iso_.damagedFolders().empty(); }
    std::vector<std::string> damagedPlaces() const override { return iso_.damagedFolders(); }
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

    std::shared_ptr<common::ByteSource> source_;
    TISO_FOR iso_;
    std::size_t at_ = 0;
    const tficheros* current_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

OpenedReader openIsoReader(std::shared_ptr<common::ByteSource> source) {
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
