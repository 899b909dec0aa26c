/*
 * Saves an archive's identity, size and block table in a recovery file, and verifies such a file
 * when reading it. recoveryDataOf extracts the data from an archive record, encodeN4M lays it out
 * in memory and writeN4MFile stores it. The layout is a fixed head, the compressed name, a SHA-256
 * of both, a SHA-256 of the records, the records, and a trailer that repeats the head's fields.
 * readN4M checks these parts from front to back.
 */
#include "core/identity/n4m_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_identity.h"
#include "core/common/byte_source.h"
#include "core/common/bytes.h"
#include "core/crypto/digests.h"
#include "core/identity/picture_file.h"

namespace quindrell::identity {

namespace {

constexpr char kMagic[5] = {'N', '4', 'M', 'F', 'S'};
constexpr char kEnd[5] = {'F', 'D', 'N', '4', 'M'};
constexpr std::size_t kHeadFixed = 69;    // bytes before the name
constexpr std::size_t kTrailer = 67;      // version, identity, size, count, end mark
// Only a first cut, enough to read the 69-byte head; a complete file has 69 + 64 + 67 = 200 bytes
// besides its name and records.
constexpr std::size_t kMinimumFile = 102;

std::string baseName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Used for the head and again for the trailer, where readN4M compares the 62 bytes. In the head
// they follow the 5-byte magic, so the identity at b + 2 is read from head + 7.
void putFields(std::vector<std::uint8_t>& out, const N4MData& d) {
    std::uint8_t b[62];
    common::putLE16(b, N4M_VERSION);
    std::copy(d.identity.begin(), d.identity.end(), b + 2);
    common::putLE64(b + 50, static_cast<std::uint64_t>(d.size));
    common::putLE32(b + 58, static_cast<std::uint32_t>(d.blocks.size()));
    out.insert(out.end(), b, b + sizeof b);
}

// readN4M takes the digest from bytes 12 to 43 of a record, so the two must change together.
void putRecord(std::uint8_t* p, const N4MBlock& r) {
    common::putLE32(p, r.size);
    common::putLE64(p + 4, static_cast<std::uint64_t>(r.position));
    std::copy(r.digest.begin(), r.digest.end(), p + 12);
}

}  // namespace

N4MData recoveryDataOf(const archive::TQVR& record) {
    N4MData d;
    std::copy(record.IDENTIDAD.begin(), record.IDENTIDAD.begin() + 48, d.identity.begin());
    d.size = record.TAM_ARCHIVO;
    // Taking the smaller count keeps the loop inside the table when the record announces more
    // blocks than it holds.
    const std::size_t n = std::min<std::size_t>(record.N_BLOQUES, record.TABLA_BLOQUES.size());
    d.blocks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const archive::TBDB& e = record.TABLA_BLOQUES[i];
        N4MBlock b;
        b.size = e.TAM;
        b.position = e.POSICION;
        std::copy(e.DIGESTO.begin(), e.DIGESTO.begin() + 32, b.digest.begin());
        d.blocks.push_back(b);
    }
    return d;
}

bool fitForRecovery(const archive::TQVR& r) {
    // The structure's judgement covers the block table's size and the identity of its digests.
    return !archive::anyPartDamaged(r) && !r.BLOQUES_DANADOS && r.TABLA_BLOQUES.size() == r.N_BLOQUES;
}

std::optional<std::vector<std::uint8_t>> encodeN4M(const N4MData& data, std::string_view fileName) {
    const std::string name = baseName(fileName);
    uLongf zlen = compressBound(static_cast<uLong>(name.size()));
    std::vector<std::uint8_t> z(zlen);
    if (compress2(z.data(), &zlen, reinterpret_cast<const Bytef*>(name.data()), static_cast<uLong>(name.size()), 9) != Z_OK)
        return std::nullopt;
    z.resize(zlen);
    if (z.size() > 0xFFFF) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(200 + z.size() + N4M_RECORD_SIZE * data.blocks.size());
    out.insert(out.end(), kMagic, kMagic + 5);
    putFields(out, data);
    std::uint8_t len[2];
    common::putLE16(len, static_cast<std::uint16_t>(z.size()));
    out.insert(out.end(), len, len + 2);
    out.insert(out.end(), z.begin(), z.end());
    const auto head = crypto::sha256(out);
    out.insert(out.end(), head.begin(), head.end());
    // The digest stands before the records, so 32 bytes are held open and filled later. It hashes
    // from recordsAt to the end of out, so it must be computed before the trailer is appended.
    const std::size_t recordDigestAt = out.size();
    out.resize(out.size() + 32);
    const std::size_t recordsAt = out.size();
    out.resize(recordsAt + N4M_RECORD_SIZE * data.blocks.size());
    for (std::size_t i = 0; i < data.blocks.size(); ++i) putRecord(&out[recordsAt + N4M_RECORD_SIZE * i], data.blocks[i]);
    const auto records = crypto::sha256(std::span<const std::uint8_t>(out).subspan(recordsAt));
    std::copy(records.begin(), records.end(), out.begin() + static_cast<std::ptrdiff_t>(recordDigestAt));
    putFields(out, data);
    out.insert(out.end(), kEnd, kEnd + 5);
    return out;
}

// The stored name comes from the path itself. Encoding runs first, so a name that does not fit
// leaves the path untouched.
N4MWrite writeN4MFile(const std::string& path, const N4MData& data) {
    const auto bytes = encodeN4M(data, path);
    if (!bytes) return N4MWrite::NameTooLong;
    switch (writeFileWhole(path, *bytes)) {
        case WholeWrite::Written: return N4MWrite::Written;
        case WholeWrite::CannotCreate: return N4MWrite::CannotCreate;
        case WholeWrite::WriteFailed: break;
    }
    return N4MWrite::WriteFailed;
}

N4MWrite writeRecoveryFile(const std::string& path, const archive::TQVR& record) {
    std::error_code ec;
    // equivalent compares the files themselves, so another spelling of the archive's path or a
    // link to it is caught too. A target that does not exist yet is no match, and writing goes on.
    if (std::filesystem::equivalent(path, record.NOMBRE, ec) && !ec) return N4MWrite::WouldReplaceArchive;
    return writeN4MFile(path, recoveryDataOf(record));
}

// Fields of the result can be filled in although the status is not Ok, so a caller must look at
// the status first.
N4MHead readN4M(common::ByteSource& src) {
    N4MHead h;
    h.status = N4MRead::Unrecognized;
    const std::uint64_t total = src.size();
    if (total < kMinimumFile) return h;
    std::uint8_t head[kHeadFixed];
    if (!src.readAt(0, head)) return h;
    if (std::memcmp(head, kMagic, 5) != 0 || common::getLE16(head + 5) != N4M_VERSION) return h;
    const std::size_t L = common::getLE16(head + 67);
    if (!src.contains(0, kHeadFixed + L + 32)) return h;

    // There is room for both digests. A file that ends inside the second is read without it, so
    // its head can still be proven and reported.
    std::vector<std::uint8_t> front(kHeadFixed + L + 64);
    const bool haveRecordDigest = src.contains(0, front.size());
    if (!src.readAt(0, std::span<std::uint8_t>(front).first(haveRecordDigest ? front.size() : front.size() - 32)))
        return h;
    // The head digest is proven before anything of the head is used.
    const auto digest = crypto::sha256(std::span<const std::uint8_t>(front).first(kHeadFixed + L));
    if (!std::equal(digest.begin(), digest.end(), front.begin() + static_cast<std::ptrdiff_t>(kHeadFixed + L))) {
        h.status = N4MRead::Damaged;
        return h;
    }
    std::copy(head + 7, head + 55, h.identity.begin());
    h.size = static_cast<std::int64_t>(common::getLE64(head + 55));
    h.blockCount = common::getLE32(head + 63);

    std::vector<std::uint8_t> name(N4M_MAX_NAME_BYTES);
    uLongf nameLen = static_cast<uLongf>(name.size());
    uLong used = static_cast<uLong>(L);
    // uncompress2 stores the number of input bytes it consumed in used, so extra bytes behind the
    // stream are refused. A name above N4M_MAX_NAME_BYTES fails as well.
    if (uncompress2(name.data(), &nameLen, front.data() + kHeadFixed, &used) != Z_OK || used != L) return h;
    h.name.assign(reinterpret_cast<const char*>(name.data()), nameLen);

    // The rest of the file must be exactly the records and the trailer the head announces.
    h.status = N4MRead::Damaged;
    const std::uint64_t recordsAt = kHeadFixed + L + 64;
    // Widening before the multiplication keeps a 32-bit count from wrapping. The exact length
    // match then bounds the loop below by the real file size.
    const std::uint64_t recordBytes = static_cast<std::uint64_t>(h.blockCount) * N4M_RECORD_SIZE;
    if (!haveRecordDigest || total != recordsAt + recordBytes + kTrailer) return h;

    crypto::TDCP_sha256 records;
    records.Init();
    archive::IdentityBuilder identity;
    // A chunk holds whole records, so the inner loop never meets a split one: 1500 records are
    // read as 1024 and then 476.
    std::vector<std::uint8_t> chunk(N4M_RECORD_SIZE * 1024);
    for (std::uint64_t at = 0; at < recordBytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), recordBytes - at));
        if (!src.readAt(recordsAt + at, std::span<std::uint8_t>(chunk).first(n))) return h;
        records.Update(chunk.data(), n);
        for (std::size_t r = 0; r < n; r += N4M_RECORD_SIZE) {
            archive::BlockDigest d{};
            std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(r + 12), chunk.begin() + static_cast<std::ptrdiff_t>(r + 44), d.begin());
            identity.add(d);
        }
        at += n;
    }
    std::uint8_t recordDigest[32];
    records.Final(recordDigest);
    if (!std::equal(recordDigest, recordDigest + 32, front.begin() + static_cast<std::ptrdiff_t>(kHeadFixed + L + 32)))
        return h;
    // Besides matching its own digests, the file must carry an identity that follows from its
    // block digests.
    const archive::Identity computed = identity.finish();
    if (computed != h.identity) return h;

    std::uint8_t trailer[kTrailer];
    if (!src.readAt(recordsAt + recordBytes, trailer)) return h;
    if (std::memcmp(trailer, head + 5, 62) != 0 || std::memcmp(trailer + 62, kEnd, 5) != 0) return h;
    h.status = N4MRead::Ok;
    return h;
}

N4MHead readN4MFile(const std::string& path) {
    auto src = common::FileSource::open(path);
    if (!src) return N4MHead{};
    return readN4M(*src);
}

}  // namespace quindrell::identity
