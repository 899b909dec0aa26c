/*
 * Reads a ZIP archive from its end backwards and checks it strictly against one expected layout:
 * entries packed from offset 0 without gaps, then the central directory, then the end records. The
 * end records give the place of the directory, each central header leads to its local header and
 * data, and the running offsets must meet exactly. Mismatches are collected as text beside the
 * decoded entries rather than thrown, so a caller can report several at once. Valid ZIP features
 * outside that layout, such as comments or foreign extra fields, count as problems too.
 */
#include "zip_check.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace quindrell::testing {
namespace {

// Owns the descriptor for the length of one check. A failed open leaves it negative; size() then
// gives 0, which readZip reports as too short.
class File {
public:
    explicit File(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint64_t size() const { return fd_ < 0 ? 0 : static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_END)); }
    // Repeats pread because one call may return fewer bytes than asked. At end of file or on an
    // error the string is cut to what was read, so a result shorter than n is how a caller notices
    // truncation. pread takes its own offset, so the seek in size() does not disturb it.
    std::string read(std::uint64_t at, std::size_t n) const {
        std::string s(n, '\0');
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, s.data() + done, n - done, static_cast<off_t>(at + done));
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
        }
        s.resize(done);
        return s;
    }

private:
    int fd_;
};

// Starts at the highest byte, as ZIP numbers are little-endian: the bytes 50 4B 05 06 give
// 0x06054B50. The at() call throws std::out_of_range when the field runs past the string.
std::uint64_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

}  // namespace

// Returns early only where a missing record leaves nothing to follow; other mismatches are noted
// and the walk goes on. After an early return, entries holds just those completed before it.
ZipInfo readZip(const std::filesystem::path& archive) {
    ZipInfo info;
    auto problem = [&](std::string what) { info.problems.push_back(std::move(what)); };
    File f(archive);
    const std::uint64_t size = f.size();
    if (size < 22) {
        problem("shorter than an end record");
        return info;
    }
    // The end record is 22 bytes when it has no comment, so it is looked for at this one place and
    // not searched for backwards.
    const std::string end = f.read(size - 22, 22);
    if (le(end, 0, 4) != 0x06054B50) {
        problem("no end record at the end (comment or trailing bytes)");
        return info;
    }
    std::uint64_t count = le(end, 10, 2), dirSize = le(end, 12, 4), dirAt = le(end, 16, 4);
    if (le(end, 8, 2) != count || le(end, 4, 2) != 0 || le(end, 6, 2) != 0 || le(end, 20, 2) != 0)
        problem("end record: disk fields or counts disagree");
    std::uint64_t end64At = 0;
    // The 20-byte Zip64 locator sits directly before the 22-byte end record, hence size - 42.
    if (size >= 22 + 20 && le(f.read(size - 42, 4), 0, 4) == 0x07064B50) {
        const std::string loc = f.read(size - 42, 20);
        end64At = le(loc, 8, 8);
        const std::string e64 = f.read(end64At, 56);
        // The record's own size field leaves out its first 12 bytes, so a 56-byte record states
        // 44.
        if (le(e64, 0, 4) != 0x06064B50 || le(e64, 4, 8) != 44) problem("bad Zip64 end record");
        info.zip64End = true;
        const std::uint64_t c64 = le(e64, 32, 8), s64 = le(e64, 40, 8), o64 = le(e64, 48, 8);
        if (le(e64, 24, 8) != c64) problem("Zip64 end record: counts disagree");
        // A classic field must either hold its all-ones marker or repeat the Zip64 value.
        if ((count != 0xFFFF && count != c64) || (dirSize != 0xFFFFFFFF && dirSize != s64) ||
            (dirAt != 0xFFFFFFFF && dirAt != o64))
            problem("classic end record disagrees with the Zip64 one");
        if (!(c64 >= 0xFFFF || s64 >= 0xFFFFFFFF || o64 >= 0xFFFFFFFF)) problem("Zip64 end record not needed");
        if (end64At != o64 + s64) problem("Zip64 end record does not follow the directory");
        count = c64;
        dirSize = s64;
        dirAt = o64;
    } else if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirAt == 0xFFFFFFFF) {
        problem("end record says Zip64 but there is no locator");
    }
    const std::uint64_t dirEnd = info.zip64End ? end64At : size - 22;
    if (dirAt + dirSize != dirEnd) problem("directory does not end where the end records start");

    const std::string dir = f.read(dirAt, static_cast<std::size_t>(dirSize));
    std::size_t o = 0;
    // Where the next local header has to start. With a first entry at 0, a 5-byte name, no extra
    // field and 100 data bytes, the next must be at 30 + 5 + 100 = 135.
    std::uint64_t expectedLocal = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        ZipEntryInfo e;
        if (o + 46 > dir.size() || le(dir, o, 4) != 0x02014B50) {
            problem("central header " + std::to_string(i) + " missing");
            return info;
        }
        e.madeBy = static_cast<std::uint16_t>(le(dir, o + 4, 2));
        e.versionNeeded = static_cast<std::uint16_t>(le(dir, o + 6, 2));
        e.flags = static_cast<std::uint16_t>(le(dir, o + 8, 2));
        e.method = static_cast<std::uint16_t>(le(dir, o + 10, 2));
        e.time = static_cast<std::uint16_t>(le(dir, o + 12, 2));
        e.date = static_cast<std::uint16_t>(le(dir, o + 14, 2));
        e.crc = static_cast<std::uint32_t>(le(dir, o + 16, 4));
        e.compressedSize = le(dir, o + 20, 4);
        e.uncompressedSize = le(dir, o + 24, 4);
        const std::size_t n = le(dir, o + 28, 2), x = le(dir, o + 30, 2), c = le(dir, o + 32, 2);
        if (le(dir, o + 34, 2) != 0 || le(dir, o + 36, 2) != 0) problem("disk or internal attributes set");
        e.externalAttributes = static_cast<std::uint32_t>(le(dir, o + 38, 4));
        e.localHeaderOffset = le(dir, o + 42, 4);
        e.name = dir.substr(o + 46, n);
        const std::string extra = dir.substr(o + 46 + n, x);
        std::size_t q = 0;
        while (q + 4 <= extra.size()) {
            const std::uint64_t id = le(extra, q, 2), len = le(extra, q + 2, 2);
            if (id == 1) {
                e.zip64Extra = true;
                std::size_t v = q + 4;
                // Only fields holding the marker have an 8-byte value in the extra field, in the
                // fixed order of the calls below. If just the offset is marked, v moves by 8 and
                // len has to be 8.
                auto take = [&](std::uint64_t& field) {
                    if (field == 0xFFFFFFFF) {
                        field = le(extra, v, 8);
                        v += 8;
                    }
                };
                take(e.uncompressedSize);
                take(e.compressedSize);
                take(e.localHeaderOffset);
                if (v != q + 4 + len) problem(e.name + ": Zip64 extra holds other fields than needed");
            } else {
                problem(e.name + ": unexpected extra field");
            }
            q += 4 + len;
        }
        if (c != 0) problem(e.name + ": comment");
        o += 46 + n + x + c;
        if ((e.madeBy & 0xFF) != e.versionNeeded || (e.madeBy >> 8) != 3) problem(e.name + ": version made by");
        if (e.localHeaderOffset != expectedLocal) problem(e.name + ": not right after the previous entry");

        const std::string lh = f.read(e.localHeaderOffset, 30);
        if (lh.size() < 30 || le(lh, 0, 4) != 0x04034B50) {
            problem(e.name + ": no local header");
            return info;
        }
        const std::size_t ln = le(lh, 26, 2), lx = le(lh, 28, 2);
        const std::string lname = f.read(e.localHeaderOffset + 30, ln);
        const std::string lextra = f.read(e.localHeaderOffset + 30 + ln, lx);
        std::uint64_t lcomp = le(lh, 18, 4), lunc = le(lh, 22, 4);
        if (lx != 0) {
            // The local Zip64 field must carry both sizes, uncompressed first: 4 bytes of header
            // plus 16 of values make 20.
            if (lx != 20 || le(lextra, 0, 2) != 1 || le(lextra, 2, 2) != 16 || lcomp != 0xFFFFFFFF ||
                lunc != 0xFFFFFFFF)
                problem(e.name + ": local extra field");
            else
                lunc = le(lextra, 4, 8), lcomp = le(lextra, 12, 8);
        }
        if (lname != e.name) problem(e.name + ": local name differs");
        if (le(lh, 6, 2) != e.flags || le(lh, 8, 2) != e.method || le(lh, 10, 2) != e.time ||
            le(lh, 12, 2) != e.date || le(lh, 14, 4) != e.crc || lcomp != e.compressedSize ||
            lunc != e.uncompressedSize)
            problem(e.name + ": local header disagrees with the central one");
        const bool bigOffset = e.localHeaderOffset >= 0xFFFFFFFF;
        const bool bigSizes = lx != 0;
        // Versions are written times ten: 45 for Zip64, 20 for deflate, 10 for stored. A large
        // offset raises only the central value, since the local header holds no offset.
        const std::uint64_t needed = (bigSizes || bigOffset) ? 45 : e.method == 8 ? 20 : 10;
        if (e.versionNeeded != needed) problem(e.name + ": version needed " + std::to_string(e.versionNeeded));
        if (le(lh, 4, 2) != ((bigSizes) ? 45 : e.method == 8 ? 20 : 10)) problem(e.name + ": local version needed");
        if (bigOffset && !e.zip64Extra) problem(e.name + ": large offset without Zip64");
        if (!bigSizes && !bigOffset && e.zip64Extra) problem(e.name + ": Zip64 extra not needed");
        if (e.method != 0 && e.method != 8) problem(e.name + ": method " + std::to_string(e.method));
        if (e.method == 8 && e.compressedSize >= e.uncompressedSize) problem(e.name + ": deflated but not smaller");
        if (e.method == 0 && e.compressedSize != e.uncompressedSize) problem(e.name + ": stored sizes differ");

        const std::uint64_t dataAt = e.localHeaderOffset + 30 + ln + lx;
        expectedLocal = dataAt + e.compressedSize;
        // Larger entries are not loaded: their headers and offsets are checked, but content stays
        // unfilled and the CRC is not compared.
        if (e.uncompressedSize <= (64u << 20)) {
            const std::string data = f.read(dataAt, static_cast<std::size_t>(e.compressedSize));
            if (e.method == 0) {
                e.content = data;
            } else {
                // The spare byte reveals a stream that yields more than declared: with 10
                // declared, an 11-byte result fails the size comparison below instead of being cut
                // to fit.
                e.content.assign(static_cast<std::size_t>(e.uncompressedSize) + 1, '\0');
                z_stream z{};
                // Negative window bits select raw deflate, as ZIP data has no zlib header or
                // checksum.
                inflateInit2(&z, -15);
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
                z.avail_in = static_cast<uInt>(data.size());
                z.next_out = reinterpret_cast<Bytef*>(e.content.data());
                z.avail_out = static_cast<uInt>(e.content.size());
                const int r = inflate(&z, Z_FINISH);
                // Input left over means the compressed size covers more than the stream.
                if (r != Z_STREAM_END || z.avail_in != 0) problem(e.name + ": deflate stream does not end with the data");
                e.content.resize(z.total_out);
                inflateEnd(&z);
            }
            if (e.content.size() != e.uncompressedSize) problem(e.name + ": size differs from the data");
            const auto crc = crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size()));
            if (crc != e.crc) problem(e.name + ": CRC-32 differs from the data");
        }
        info.entries.push_back(std::move(e));
    }
    if (o != dir.size()) problem("bytes after the last central header");
    if (expectedLocal != dirAt) problem("directory does not follow the last entry");
    // Works in both directions: a Zip64 end record that is missing when needed is reported, and so
    // is one that is present without need.
    const bool needs64 = count >= 0xFFFF || dirAt >= 0xFFFFFFFF || dirSize >= 0xFFFFFFFF;
    if (needs64 != info.zip64End) problem("Zip64 end record present: " + std::to_string(info.zip64End));
    return info;
}

}  // namespace quindrell::testing
