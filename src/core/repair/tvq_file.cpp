/*
 * Reads and writes the answer file that carries replacement parts and blocks for a damaged
 * archive. Reading fills one shared TTVQ step by step: head, block entries, section table, each
 * section's own checks, then agreement with the damaged archive. Each step uses fields the earlier
 * ones filled, so their order matters. Writing fixes every position first, then streams head,
 * entries, section table, sections and blocks from a copy of the archive, and closes with an MD5
 * of the data. Both directions compute the same layout separately, so a change to one needs the
 * same change in the other.
 */
#include "core/repair/tvq_file.h"

#include <algorithm>
#include <numeric>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_identity.h"
#include "core/common/bytes.h"
#include "core/common/catalogue.h"
#include "core/common/version.h"
#include "core/common/whole_file.h"
#include "core/crypto/digests.h"
#include "core/repair/exchange_file.h"
#include "core/repair/exchange_head.h"

namespace quindrell::repair {
namespace {

constexpr std::size_t kCopyChunk = 1u << 20;

// MD5 of a range of the source, read in chunks.
bool md5Range(common::ByteSource& src, std::uint64_t offset, std::uint64_t length, archive::Md5Digest& out) {
    if (!src.contains(offset, length)) return false;
    crypto::TDCP_md5 md5;
    md5.Init();
    // The buffer is no larger than the range itself. A length of zero gives an empty buffer, skips
    // the loop and yields the MD5 of no bytes.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunk)));
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
        if (!src.readAt(offset, std::span(buf.data(), n))) {
            // The digest is abandoned half-way and `out` keeps what the caller put there, so `out`
            // means something only after a true return.
            md5.Burn();
            return false;
        }
        md5.Update(buf.data(), n);
        offset += n;
        length -= n;
    }
    md5.Final(out.data());
    return true;
}

// Loads a section whole. The cast from the signed position holds because readSectionTable has
// already matched it to its running cursor.
bool readSection(common::ByteSource& src, const TvqSection& s, std::vector<std::uint8_t>& out) {
    bool ok = false;
    out = src.readRange(static_cast<std::uint64_t>(s.position), s.length, ok);
    return ok;
}

// Section A: a whole header of a known kind, with all three section checksums right.
bool validHeaderSection(std::span<const std::uint8_t> a, const archive::THASH& identity, archive::Header& out) {
    // Two lengths are possible here; once the header is decoded, its own kind must call for the
    // length the section really has, so a header of one kind cannot pass with the size of the
    // other.
    if (a.size() != archive::kHeaderSize1 && a.size() != archive::kHeaderSize2) return false;
    auto h = archive::decodeHeader(a);
    if (!h || !h->intact() || h->header.version != common::QKD_VERSION) return false;
    if (archive::headerSize(h->header.kind) != a.size()) return false;
    if (h->header.kind != archive::kKindSingle && h->header.kind != archive::kKindVolume) return false;
    // `identity` is the one in the answer's head, so an intact header of some other archive is
    // refused.
    if (!std::equal(identity.begin(), identity.end(), h->header.identity.begin())) return false;
    out = h->header;
    return true;
}

// Like the header test, but for one fixed size. `t` is tested first so that the later terms do not
// read an empty result.
bool validTrailerSection(std::span<const std::uint8_t> b, const archive::THASH& identity) {
    if (b.size() != archive::kTrailerSize) return false;
    auto t = archive::decodeTrailer(b);
    return t && t->intact() && t->trailer.version == common::QKD_VERSION &&
           std::equal(identity.begin(), identity.end(), t->trailer.identity.begin());
}

bool validFileTableSection(common::ByteSource& src, const TvqSection& c) {
    // Also guards the subtraction of 21 below: a length of 5 would wrap round to a huge unsigned
    // number.
    if (c.length < archive::kFileTableHeadSize) return false;
    std::array<std::uint8_t, archive::kFileTableHeadSize> head{};
    if (!src.readAt(static_cast<std::uint64_t>(c.position), head)) return false;
    auto decoded = archive::decodeFileTableHead(head);
    if (!decoded) return false;
    archive::Md5Digest md5{};
    // Only the fixed head is decoded; everything from byte 21 of the section to its end is
    // digested in chunks, so a large file table is not loaded into memory.
    return md5Range(src, static_cast<std::uint64_t>(c.position) + 21, c.length - 21, md5) && md5 == decoded->md5;
}

bool validBlockTableSection(std::span<const std::uint8_t> d, const archive::THASH& identity,
                            std::vector<archive::BlockTableEntry>& out) {
    auto t = archive::decodeBlockTable(d);
    if (!t || !t->md5Ok || !t->versionOk || !t->entriesRead) return false;
    // Two statements of the length must both fit the section: the one derived from the entry count
    // and the one stored in the head, which leaves out 17 bytes. A stored length of 1000 goes with
    // a section of 1017 bytes. The sum is made in 64 bits so it cannot wrap.
    if (archive::blockTableSize(t->head.count) != d.size() || std::uint64_t{t->head.length} + 17 != d.size())
        return false;
    // The identity is rebuilt from the block digests in table order, which ties every digest to
    // the identity in the answer's head. Sizes and offsets do not enter it; placesAgree looks at
    // the offsets later.
    archive::IdentityBuilder ib;
    for (const auto& e : t->entries) {
        if (e.storedSize > archive::kMaxStoredBlockSize) return false;
        ib.add(e.digest);
    }
    const archive::Identity id = ib.finish();
    if (!std::equal(id.begin(), id.end(), identity.begin())) return false;
    out = std::move(t->entries);
    return true;
}

// The block entries after the head (N of them, with their digest), loaded into r.
bool readBlockEntries(common::ByteSource& src, TTVQ& r) {
    // Without blocks the file has neither entries nor their digest, and the section table follows
    // the head directly.
    if (r.N == 0) return true;
    const std::uint64_t entryBytes = std::uint64_t{kTvqEntrySize} * r.N;
    bool ok = false;
    auto entries = src.readRange(kTvzHeadSize, entryBytes + 16, ok);
    if (!ok) return false;
    // The digest is compared before any field of an entry is used.
    const auto d = crypto::md5(std::span<const std::uint8_t>(entries).first(static_cast<std::size_t>(entryBytes)));
    if (!std::equal(d.begin(), d.end(), entries.begin() + static_cast<std::ptrdiff_t>(entryBytes))) return false;
    r.indexes.resize(r.N);
    r.positions.resize(r.N);
    r.sizes.resize(r.N);
    for (std::uint32_t i = 0; i < r.N; ++i) {
        // Bytes 0 to 3 hold the block index, 4 to 6 the stored size and 7 to 10 the position, all
        // little-endian. Size bytes 00 10 00 (hex) give 4096.
        const std::uint8_t* e = &entries[kTvqEntrySize * i];
        r.indexes[i] = common::getLE32(e);
        r.sizes[i] = std::uint32_t{e[4]} | std::uint32_t{e[5]} << 8 | std::uint32_t{e[6]} << 16;
        r.positions[i] = common::getLE32(e + 7);
        if (r.sizes[i] > archive::kMaxStoredBlockSize) return false;
    }
    return true;
}

// The section table at P and its digest: the present sections follow each other without a gap,
// in the order A to E, up to the digest of all their bytes at the end of the file.
bool readSectionTable(common::ByteSource& src, std::uint64_t P, TTVQ& r) {
    const std::uint64_t size = src.size();
    std::array<std::uint8_t, kTvqSectionTableSize + 16> table{};
    if (!src.readAt(P, table)) return false;
    const auto td = crypto::md5(std::span<const std::uint8_t>(table).first(kTvqSectionTableSize));
    if (!std::equal(td.begin(), td.end(), table.begin() + kTvqSectionTableSize)) return false;
    const bool present[5] = {r.header, r.trailer, r.fileTable, r.blockTable, r.N > 0};
    // Where the first present section must start. If only A (100 bytes) and E (500 bytes) are
    // present, A must lie at this cursor, E at cursor + 100, and the closing digest at cursor +
    // 600.
    std::uint64_t cursor = P + kTvqSectionTableSize + 16;
    for (std::size_t i = 0; i < 5; ++i) {
        TvqSection& s = r.sections[i];
        s.position = static_cast<std::int64_t>(common::getLE64(&table[12 * i]));
        s.length = common::getLE32(&table[12 * i + 8]);
        if (!present[i]) {
            // An absent section must have an all-zero slot, so the flags in the head and this
            // table cannot contradict each other.
            if (s.position != 0 || s.length != 0) return false;
            continue;
        }
        // The comparison is unsigned: a negative stored position becomes a huge number and cannot
        // equal the cursor.
        if (s.length == 0 || static_cast<std::uint64_t>(s.position) != cursor) return false;
        cursor += s.length;
    }
    // Only the 16 bytes of the data digest may follow the last section. This also keeps the
    // subtraction below from wrapping, as the cursor never lies before dataStart.
    if (cursor + 16 != size) return false;
    archive::Md5Digest all{};
    const std::uint64_t dataStart = P + kTvqSectionTableSize + 16;
    std::array<std::uint8_t, 16> stored{};
    return md5Range(src, dataStart, size - 16 - dataStart, all) && src.readAt(size - 16, stored) && all == stored;
}

// Block entries: back to back inside section E, in entry order.
bool entriesFillSectionE(const TTVQ& r) {
    if (r.N == 0) return true;
    const TvqSection& e = r.sections[kSectionE];
    // With section E at 5000 and sizes 300 and 200, the entries must say 5000 and 5300 and the
    // section must be 500 bytes long. Every replacement block therefore lies inside E and shares
    // no bytes with another.
    std::uint64_t at = static_cast<std::uint64_t>(e.position);
    for (std::uint32_t i = 0; i < r.N; ++i) {
        if (r.positions[i] != at) return false;
        at += r.sizes[i];
    }
    return at == static_cast<std::uint64_t>(e.position) + e.length;
}

// Each section's own checks; the header of section A and the block table of section D are kept.
bool sectionsValid(common::ByteSource& src, TTVQ& r) {
    std::vector<std::uint8_t> bytes;
    if (r.header) {
        // Decoded into a local first, so that headerA holds a value only when the section passed;
        // placesAgree takes its presence as the sign that it can be used.
        archive::Header h;
        if (!readSection(src, r.sections[kSectionA], bytes) || !validHeaderSection(bytes, r.identity, h)) return false;
        r.headerA = h;
    }
    if (r.trailer && (!readSection(src, r.sections[kSectionB], bytes) || !validTrailerSection(bytes, r.identity)))
        return false;
    if (r.fileTable && !validFileTableSection(src, r.sections[kSectionC])) return false;
    if (r.blockTable) {
        if (!readSection(src, r.sections[kSectionD], bytes) || !validBlockTableSection(bytes, r.identity, r.tableD))
            return false;
    }
    return true;
}

// The block count and the places the parts must agree on.
bool placesAgree(const TTVQ& r, const archive::TQVR& damaged) {
    // A header in the answer outranks what is known of the damaged archive, here and for the
    // values below.
    const std::uint32_t count = r.headerA ? r.headerA->blockCount : knownBlockCount(damaged);
    if (!r.blockTable) return true;
    if (r.tableD.size() != count) return false;
    // Blocks lie back to back from the data start: every stored offset continues the chain,
    // and the last block ends where the file table (volume) or the trailer (single) begins.
    const std::uint8_t kind = r.headerA ? r.headerA->kind : damaged.TIPO;
    // A negative offset in the damaged archive's record counts as 0 instead of turning into a huge
    // unsigned number.
    const std::uint64_t dataStart =
        r.headerA ? r.headerA->dataStart : static_cast<std::uint64_t>(std::max<std::int64_t>(damaged.INICIO_DATOS, 0));
    const std::uint64_t posF = r.headerA ? r.headerA->fileTableOffset
                                         : static_cast<std::uint64_t>(std::max<std::int64_t>(damaged.POS_FICHEROS, 0));
    const std::uint64_t archiveSize = r.headerA ? r.headerA->fileSize : static_cast<std::uint64_t>(r.size);
    std::uint64_t at = dataStart;
    for (const auto& e : r.tableD) {
        if (e.offset != at) return false;
        at += e.storedSize;
    }
    // With data starting at 100 and blocks of 50 and 70 bytes the chain ends at 220: a volume
    // needs its file table at 220, a single archive a total size of 220 plus the trailer. A size
    // of 0 counts as unknown and skips the test for a single archive.
    return kind == archive::kKindVolume ? at == posF : (archiveSize == 0 || at + archive::kTrailerSize == archiveSize);
}

// Replacement blocks: below the count, and equal in size and digest to their table entry (the
// answer's block table, else the damaged archive's when that one was read).
bool replacementsMatch(common::ByteSource& src, const TTVQ& r, const archive::TQVR& damaged) {
    // The answer's table is preferred when both exist, since its digests were tied to the identity
    // by validBlockTableSection. With neither table there is nothing to compare against.
    const bool haveTable = r.blockTable || !damaged.MAL_TABLA_BLOQUES;
    if (r.N == 0 || !haveTable) return true;
    std::vector<std::uint8_t> block;
    for (std::uint32_t i = 0; i < r.N; ++i) {
        const std::uint32_t k = r.indexes[i];
        std::uint32_t wantSize = 0;
        const std::uint8_t* wantDigest = nullptr;
        if (r.blockTable) {
            if (k >= r.tableD.size()) return false;
            wantSize = r.tableD[k].storedSize;
            wantDigest = r.tableD[k].digest.data();
        } else {
            if (k >= damaged.TABLA_BLOQUES.size()) return false;
            wantSize = damaged.TABLA_BLOQUES[k].TAM;
            wantDigest = damaged.TABLA_BLOQUES[k].DIGESTO.data();
        }
        // The size is compared first because it costs nothing; the read and the SHA-256 follow
        // only for a block of the right length.
        if (r.sizes[i] != wantSize) return false;
        block.resize(r.sizes[i]);
        if (!src.readAt(r.positions[i], block)) return false;
        const auto d = crypto::sha256(block);
        if (!std::equal(d.begin(), d.end(), wantDigest)) return false;
    }
    return true;
}

// Whether the answer holds something the damaged archive needs: a part it lacks, or a block
// that is not intact (any block when its block table is unknown).
bool answerNeeded(const TTVQ& r, const archive::TQVR& damaged, std::span<const BlockState> blocks) {
    const bool blockTableUnknown = damaged.MAL_TABLA_BLOQUES;
    // A part counts only when it is both damaged and carried. If only the trailer is damaged and
    // the answer brings only a header, the result is "nothing needed".
    bool needed = (archive::partDamaged(damaged, archive::PART_HEADER) && r.header) ||
                  (archive::partDamaged(damaged, archive::PART_TRAILER) && r.trailer) ||
                  (archive::partDamaged(damaged, archive::PART_FILE_TABLE) && r.fileTable) ||
                  (archive::partDamaged(damaged, archive::PART_BLOCK_TABLE) && r.blockTable);
    // Stops at the first block that is needed. When the block table is known, an index beyond
    // `blocks` does not count, so an empty span leaves the decision to the parts above.
    for (std::uint32_t i = 0; !needed && i < r.N; ++i) {
        const std::uint32_t k = r.indexes[i];
        if (blockTableUnknown) needed = true;
        else if (k < blocks.size() && blocks[k] != BlockState::Intact) needed = true;
    }
    return needed;
}

}  // namespace

// Prefers the header's count, then the trailer's. With both bad it still returns the header's
// field, so callers must not take the result as proven.
std::uint32_t knownBlockCount(const archive::TQVR& q) {
    if (!q.MAL_SECCION1) return q.N_BLOQUES;
    if (!q.MAL_COLA) return q.COLA_N_BLOQUES;
    return q.N_BLOQUES;
}

// Only TVQ_USABLE and TVQ_NOTHING_NEEDED mean that every check passed; after any other result `r`
// may be partly filled and must not be used.
std::int32_t readTvq(common::ByteSource& src, const archive::TQVR& damaged, std::span<const BlockState> blocks,
                     TTVQ& r) {
    r = TTVQ{};
    const std::uint64_t size = src.size();
    if (size < kTvzHeadSize || size >= kTvqSizeLimit) return TVQ_INVALID;
    if (!decodeExchangeHead(src, kTvqMagic, static_cast<std::uint16_t>(QKD_TVQ_VERSION), r)) return TVQ_INVALID;
    if (!r.header && !r.trailer && !r.fileTable && !r.blockTable && !r.blocks) return TVQ_INVALID;
    // Flag and count must agree both ways: no blocks flag with a count of zero, and no count
    // without the flag.
    if (r.blocks != (r.N > 0)) return TVQ_INVALID;

    // Everything the count announces must fit before anything is sized from it.
    const std::uint64_t entryBytes = std::uint64_t{kTvqEntrySize} * r.N;
    // P is the place of the section table. SALVAR_TVZ computes it by the same formula, and the two
    // must stay equal.
    const std::uint64_t P = r.N > 0 ? kTvzHeadSize + entryBytes + 16 : kTvzHeadSize;
    // The two 16s are the digest of the section table and the digest of the data at the end of the
    // file.
    if (P + kTvqSectionTableSize + 16 + 16 > size) return TVQ_INVALID;
    // The order is needed: entriesFillSectionE compares the entries with section E, and
    // sectionsValid reads at positions that readSectionTable has confirmed.
    if (!readBlockEntries(src, r) || !readSectionTable(src, P, r) || !entriesFillSectionE(r) || !sectionsValid(src, r))
        return TVQ_INVALID;

    // Another archive.
    const archive::THASH mine = exchangeIdentity(damaged);
    // Tested before the comparisons with the damaged archive, whose offsets and digests would
    // otherwise make a sound answer for another archive look invalid.
    if (r.identity != mine) return TVQ_OTHER_ARCHIVE;

    if (!placesAgree(r, damaged) || !replacementsMatch(src, r, damaged)) return TVQ_INVALID;
    return answerNeeded(r, damaged, blocks) ? TVQ_USABLE : TVQ_NOTHING_NEEDED;
}

std::int32_t CHEQUEAR_FICHERO_TVQ(const std::string& FileName, const archive::TQVR& damaged,
                                  std::span<const BlockState> blocks, TTVQ& out) {
    auto file = common::FileSource::open(FileName);
    if (!file) {
        // Emptied so that nothing from an earlier call stays in `out`.
        out = TTVQ{};
        return TVQ_CANNOT_OPEN;
    }
    return readTvq(*file, damaged, blocks, out);
}

// ---- Writer -------------------------------------------------------------------------------------

namespace {

// Copies [offset, offset + length) of the copy to the answer, adding it to the data digest.
bool copyRange(common::ByteSource& src, std::uint64_t offset, std::uint64_t length, common::WholeOutput& out,
               crypto::TDCP_md5& md5, std::vector<std::uint8_t>& buf) {
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunk));
        // Sized to exactly this chunk, because the whole buffer is what gets read and written.
        buf.resize(n);
        if (!src.readAt(offset, buf)) return false;
        md5.Update(buf.data(), n);
        // A write error is not looked at here; SALVAR_TVZ asks `out` once at the end. A false
        // return therefore means a failed read.
        out.write(buf);
        offset += n;
        length -= n;
    }
    return true;
}

}  // namespace

// Expects request.N to equal the number of request.indexes. Refusals for a clash with an input, a
// bad index, inconsistent offsets or excess size come before the output is created. Later failures
// return without committing it.
TvqWriteResult SALVAR_TVZ(const std::string& FileName, TTVZ& request, const std::string& copyPath,
                          const archive::TQVR& copy, const std::vector<std::string>& inputs) {
    if (isOneOfInputs(FileName, inputs)) return TvqWriteResult::OutputIsInput;
    auto src = common::FileSource::open(copyPath);
    if (!src) return TvqWriteResult::CannotOpenCopy;
    const std::uint64_t fileSize = src->size();
    const auto& table = copy.TABLA_BLOQUES;
    // Every later table[k] relies on this test.
    for (std::uint32_t k : request.indexes)
        if (k >= table.size()) return TvqWriteResult::BadRequest;

    // Every section's place and length, known before anything is written.
    const std::uint64_t posF = static_cast<std::uint64_t>(copy.POS_FICHEROS);
    const std::uint64_t posB = static_cast<std::uint64_t>(copy.POS_BLOQUES);
    const std::uint64_t dataStart = static_cast<std::uint64_t>(copy.INICIO_DATOS);
    // In a single archive the block table ends where the data starts; in a volume it runs up to
    // the trailer.
    const std::uint64_t blockTableEnd =
        copy.TIPO == archive::kKindSingle ? dataStart : fileSize - archive::kTrailerSize;
    // Negative offsets became huge numbers in the casts above and break this ascending chain. The
    // last term catches a file shorter than a trailer, for which the subtraction above wraps.
    if (posF > posB || posB > blockTableEnd || blockTableEnd > fileSize || fileSize < archive::kTrailerSize)
        return TvqWriteResult::ReadFailed;
    struct Part {
        bool present;
        std::uint64_t from;
        std::uint64_t length;
    };
    const std::uint64_t headerLen = archive::headerSize(copy.TIPO);
    // Sections A to D in file order. With posF 500, posB 800 and the block table ending at 1200, C
    // is 300 bytes and D is 400.
    Part parts[4] = {{request.header, 0, headerLen},
                     {request.trailer, fileSize - archive::kTrailerSize, archive::kTrailerSize},
                     {request.fileTable, posF, posB - posF},
                     {request.blockTable, posB, blockTableEnd - posB}};
    std::uint64_t blockBytes = 0;
    for (std::uint32_t k : request.indexes) blockBytes += table[k].TAM;
    const std::uint32_t N = request.N;
    const std::uint64_t P = N > 0 ? kTvzHeadSize + kTvqEntrySize * std::uint64_t{N} + 16 : kTvzHeadSize;
    std::uint64_t total = P + kTvqSectionTableSize + 16 + 16;
    for (const Part& p : parts)
        if (p.present) total += p.length;
    total += blockBytes;
    // The exact final size is known here, and the limit is the one at which readTvq refuses a
    // file.
    if (total >= kTvqSizeLimit) return TvqWriteResult::TooLarge;
    // A present part of length zero is refused because readSectionTable would reject it.
    for (const Part& p : parts)
        if (p.present && (p.length == 0 || !src->contains(p.from, p.length))) return TvqWriteResult::ReadFailed;

    // Head: the request's, with its own magic and the blocks flag of what this answer carries.
    TTVQ headOf;
    headOf.header = request.header;
    headOf.trailer = request.trailer;
    headOf.fileTable = request.fileTable;
    headOf.blockTable = request.blockTable;
    headOf.blocks = N > 0;
    headOf.N = N;
    headOf.identity = request.identity;
    headOf.size = request.size;
    const std::vector<std::uint8_t> head = encodeExchangeHead(kTvqMagic, headOf);

    // Section table.
    std::array<std::uint8_t, kTvqSectionTableSize> sectionTable{};
    // One running position serves the sections, then section E, then each block, so the table and
    // the entries cannot drift apart.
    std::uint64_t at = P + kTvqSectionTableSize + 16;
    for (std::size_t i = 0; i < 4; ++i) {
        // The slot stays zero, as readSectionTable demands of an absent section.
        if (!parts[i].present) continue;
        common::putLE64(&sectionTable[12 * i], at);
        common::putLE32(&sectionTable[12 * i + 8], static_cast<std::uint32_t>(parts[i].length));
        at += parts[i].length;
    }
    const std::uint64_t sectionE = at;
    if (N > 0) {
        // The fifth slot: 12 * 4 = 48, with its length 8 bytes further on.
        common::putLE64(&sectionTable[48], sectionE);
        common::putLE32(&sectionTable[56], static_cast<std::uint32_t>(blockBytes));
    }

    // Entries, with the positions their bytes will have.
    std::vector<std::uint8_t> entries(kTvqEntrySize * std::size_t{N});
    // Parallel to request.indexes. Filled before the file exists, so the positions count only when
    // the result is Written.
    request.answerPositions.assign(N, 0);
    for (std::uint32_t i = 0; i < N; ++i) {
        const std::uint32_t k = request.indexes[i];
        std::uint8_t* e = &entries[kTvqEntrySize * i];
        common::putLE32(e, k);
        const std::uint32_t sz = table[k].TAM;
        // Three bytes, lowest first: a size of 70000 (hex 011170) is stored as 70 11 01.
        e[4] = static_cast<std::uint8_t>(sz);
        e[5] = static_cast<std::uint8_t>(sz >> 8);
        e[6] = static_cast<std::uint8_t>(sz >> 16);
        // The cast to 32 bits loses nothing only as long as kTvqSizeLimit is at most 4 GiB.
        common::putLE32(e + 7, static_cast<std::uint32_t>(at));
        request.answerPositions[i] = static_cast<std::uint32_t>(at);
        at += sz;
    }

    common::WholeOutput out;
    if (!out.create(FileName)) return TvqWriteResult::WriteFailed;
    out.write(head);
    if (N > 0) {
        out.write(entries);
        const auto ed = crypto::md5(entries);
        out.write(ed);
    }
    out.write(sectionTable);
    out.write(crypto::md5(sectionTable));
    // Starts after the section table: this digest covers only the bytes of sections A to E, as the
    // reader recomputes it.
    crypto::TDCP_md5 md5;
    md5.Init();
    std::vector<std::uint8_t> buf;
    // Parts, then blocks, must be copied in the order in which their positions were assigned
    // above.
    for (const Part& p : parts)
        if (p.present && !copyRange(*src, p.from, p.length, out, md5, buf)) return TvqWriteResult::ReadFailed;
    for (std::uint32_t k : request.indexes) {
        const archive::TBDB& b = table[k];
        // A negative position is refused before the cast could turn it into a huge offset.
        if (b.POSICION < 0 || !copyRange(*src, static_cast<std::uint64_t>(b.POSICION), b.TAM, out, md5, buf))
            return TvqWriteResult::ReadFailed;
    }
    std::array<std::uint8_t, 16> dataDigest{};
    md5.Final(dataDigest.data());
    out.write(dataDigest);
    // Gathers the errors of all the writes above, whose results were not looked at one by one; the
    // commit comes only after that.
    if (out.failed() || !out.commit()) return TvqWriteResult::WriteFailed;
    return TvqWriteResult::Written;
}

// Gives the user's message for a write result, empty for Written. File names are quoted between
// two catalogue texts.
std::string tvqWriteText(TvqWriteResult result, const std::string& name, const std::string& copyPath) {
    const auto text = [](common::MessageId id) { return std::string(common::DT(id)); };
    switch (result) {
        case TvqWriteResult::Written: return {};
        case TvqWriteResult::CannotOpenCopy:
            return text(common::msg::YORVREC_TEXTO4) + "\"" + copyPath + "\"" + text(common::msg::YORVREC_TEXTO5);
        case TvqWriteResult::BadRequest: return text(TVQ_BAD_REQUEST);
        case TvqWriteResult::TooLarge: return text(TVQ_TOO_LARGE);
        case TvqWriteResult::ReadFailed: return text(TVQ_COPY_UNREADABLE);
        case TvqWriteResult::OutputIsInput: return text(REPAIR_SAME_FILE);
        // Leaves the switch for the text below, which also serves any value without a case of its
        // own.
        case TvqWriteResult::WriteFailed: break;
    }
    return text(common::msg::YORVREC_TEXTO12) + "\"" + name + "\"" + text(common::msg::YORVREC_TEXTO13);
}

}  // namespace quindrell::repair
