/*
 * Reads an archive file or a volume set back into memory and compares what its structures say with
 * what its bytes hold. checkFrame decodes and checks one file's header, trailer and tables; the
 * two public functions then walk the entries, decode their names with keys made from the stored
 * random vector and the pass phrases, and let appendBlocks add the plain bytes to the result. A
 * running block number shows that the entries cover the block table without gap or overlap.
 * Mismatches are reported without stopping, so a caller may get a partly filled result and still
 * has to compare the contents.
 */
#include "archive_check.h"

#include <gtest/gtest.h>

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_identity.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_names.h"
#include "core/common/version.h"
#include "core/crypto/digests.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes load(const std::filesystem::path& p) {
    std::string s = readFile(p);
    return Bytes(s.begin(), s.end());
}

// Bytes from..to, with the end excluded. Offsets come from the file being checked, so bad ones are
// reported and give an empty span instead of an invalid subspan. The first test also catches a
// wrapped subtraction: in a file shorter than the trailer, size minus trailer size becomes a huge
// start. The span points into b, which must outlive it.
std::span<const std::uint8_t> range(const Bytes& b, std::uint64_t from, std::uint64_t to) {
    if (from > to || to > b.size()) {
        ADD_FAILURE() << "range " << from << ".." << to << " outside " << b.size() << " bytes";
        return {};
    }
    return std::span(b).subspan(from, to - from);
}

// What checkFrame could decode. After an early return the remaining members keep their defaults,
// so loops over the tables simply find nothing. The digests are in block-table order, as the
// identity calculation takes them.
struct FileStructures {
    archive::Header header;
    archive::Trailer trailer;
    archive::FileTableRead table;
    std::vector<archive::BlockTableEntry> blocks;
    std::vector<archive::BlockDigest> digests;
};

// Header, trailer, both tables and every block digest of one file.
FileStructures checkFrame(const Bytes& b, std::uint8_t kind) {
    FileStructures f;
    auto hr = archive::decodeHeader(b);
    EXPECT_TRUE(hr.ok());
    // Without a header there are no offsets to follow, so nothing further can be checked.
    if (!hr) return f;
    EXPECT_TRUE(hr->intact()) << "header checksums";
    f.header = hr->header;
    EXPECT_EQ(f.header.kind, kind);
    EXPECT_EQ(f.header.version, common::QKD_VERSION);
    EXPECT_EQ(f.header.fileSize, b.size());
    // The header holds the block count and the random vector twice, and both copies have to agree.
    EXPECT_EQ(f.header.blockCount, f.header.blockCount2);
    EXPECT_EQ(f.header.randomVector, f.header.randomVector2);

    EXPECT_GE(b.size(), archive::kTrailerSize);
    auto tr = archive::decodeTrailer(range(b, b.size() - archive::kTrailerSize, b.size()));
    EXPECT_TRUE(tr.ok());
    if (!tr) return f;
    EXPECT_TRUE(tr->intact()) << "trailer";
    f.trailer = tr->trailer;
    EXPECT_EQ(f.trailer.kind, kind);
    EXPECT_EQ(f.trailer.volume, f.header.volume);
    EXPECT_EQ(f.trailer.identity, f.header.identity);
    EXPECT_EQ(f.trailer.dataStart, f.header.dataStart);
    EXPECT_EQ(f.trailer.fileTableOffset, f.header.fileTableOffset);
    EXPECT_EQ(f.trailer.blockTableOffset, f.header.blockTableOffset);
    EXPECT_EQ(f.trailer.blockCount, f.header.blockCount);
    // The trailer's size field is 16 more than the real length: a file of 1000 bytes stores 1016.
    EXPECT_EQ(f.trailer.sizeField, b.size() + 16);

    const std::uint64_t ft = f.header.fileTableOffset, bt = f.header.blockTableOffset;
    // In both kinds the file table ends exactly where the block table begins.
    auto table = archive::decodeFileTable(range(b, ft, bt), f.header.filesHere);
    EXPECT_TRUE(table.ok());
    if (!table) return f;
    f.table = *table;
    EXPECT_TRUE(f.table.md5Ok) << "file-table MD5";
    EXPECT_FALSE(f.table.truncated);
    EXPECT_EQ(f.table.entries.size(), f.header.filesHere);
    for (const auto& e : f.table.entries) EXPECT_TRUE(e.checksumOk && e.knownClass);

    // A single archive is laid out as header, file table, block table, data, trailer; a volume as
    // header, data, file table, block table, trailer. So the block table is followed by the data
    // in the first and by the trailer in the second, and dataEnd below mirrors this.
    const std::uint64_t btEnd = kind == archive::kKindSingle ? f.header.dataStart : b.size() - archive::kTrailerSize;
    auto blocks = archive::decodeBlockTable(range(b, bt, btEnd));
    EXPECT_TRUE(blocks.ok());
    if (!blocks) return f;
    EXPECT_TRUE(blocks->md5Ok) << "block-table MD5";
    EXPECT_TRUE(blocks->versionOk);
    EXPECT_EQ(btEnd - bt, archive::blockTableSize(blocks->head.count));
    f.blocks = blocks->entries;
    EXPECT_EQ(f.blocks.size(), f.header.blockCount);
    const std::uint64_t dataEnd = kind == archive::kKindSingle ? b.size() - archive::kTrailerSize : ft;
    // Blocks must lie back to back in table order. With data starting at 1000 and stored sizes of
    // 300 and 200, the offsets must be 1000 and 1300, and pos ends at 1500, which has to be the
    // end of the data area.
    std::uint64_t pos = f.header.dataStart;
    for (const auto& e : f.blocks) {
        EXPECT_EQ(e.marker, archive::kBlockMarker);
        EXPECT_EQ(e.offset, pos);
        auto stored = range(b, e.offset, e.offset + e.storedSize);
        EXPECT_TRUE(archive::BlockCodec::digestMatches(stored, e.digest));
        // Hashing the stored bytes here as well keeps the check independent of the codec's own
        // comparison.
        EXPECT_EQ(crypto::sha256(stored), e.digest);
        f.digests.push_back(e.digest);
        pos += e.storedSize;
    }
    EXPECT_EQ(pos, dataEnd) << "blocks fill the data area";
    EXPECT_EQ(archive::computeIdentity(f.digests), f.header.identity) << "identity";
    return f;
}

// Decodes blocksHere blocks of one entry, starting at its first block in this file's table, and
// appends them to out. For an entry that goes on in the next volume, blocksHere is smaller than
// the entry's own block count.
void appendBlocks(const Bytes& b, const FileStructures& f, archive::BlockCodec& codec, const archive::FileEntry& e,
                  archive::FileKind kind, std::uint32_t blocksHere, DecodedFile& out) {
    // The offset counts from the start of the whole file, not of the piece, because the plain size
    // of a chunk depends on its place: a file of 131070 bytes has chunks of 65535, 65535 and 0
    // bytes.
    std::uint64_t offset = archive::hasStartField(e.split) ? e.start : 0;
    EXPECT_EQ(out.content.size(), offset) << "a piece starts where the previous one ended";
    for (std::uint32_t j = 0; j < blocksHere; ++j) {
        const std::uint32_t k = e.firstBlock + j;
        EXPECT_LT(k, f.blocks.size());
        // The expectation above reports the bad index but does not stop, so this return keeps it
        // from being used.
        if (k >= f.blocks.size()) return;
        const auto& be = f.blocks[k];
        const std::uint32_t expected = archive::chunkSizeAt(e.size, offset);
        auto plain = codec.decodeVerified(range(b, be.offset, be.offset + be.storedSize), be.digest, kind,
                                          expected);
        EXPECT_EQ(plain.status, archive::BlockCodec::Status::Ok) << "block " << k;
        out.content.append(plain.plain.begin(), plain.plain.end());
        // Advances by the expected size, not the decoded one, so one bad block does not change the
        // sizes asked for the next.
        offset += expected;
    }
}

}  // namespace

// Works in two passes: first the entries and names are gathered, listed files before invisible
// ones, then the blocks are decoded in that same order, since block numbers run on from one group
// to the other.
DecodedArchive checkSingleArchive(const std::filesystem::path& path, const std::string& pass1,
                                  const std::string& pass2) {
    DecodedArchive a;
    const Bytes b = load(path);
    FileStructures f = checkFrame(b, archive::kKindSingle);
    a.volumes = 1;
    a.volumeSizes.push_back(b.size());
    a.identity = f.header.identity;
    a.randomVector = f.header.randomVector;
    EXPECT_EQ(f.header.volume, 1);
    EXPECT_EQ(f.header.fileTableOffset, archive::kHeaderSize1);
    EXPECT_EQ(f.header.filesTotal, f.header.filesHere);
    EXPECT_EQ(f.header.dataStart, f.header.blockTableOffset + archive::blockTableSize(f.header.blockCount));

    archive::JobKeys keys(a.randomVector, pass1, pass2);
    archive::BlockCodec codec(keys);
    std::uint64_t listedTotal = 0;
    // Runs parallel to a.order: both get an element together, and the second pass uses one index
    // for the two.
    std::vector<std::pair<archive::FileEntry, archive::FileKind>> all;
    for (const auto& r : f.table.entries) {
        const archive::FileEntry& e = r.entry;
        EXPECT_EQ(e.split, archive::kSplitWhole);
        const bool prot = archive::isProtectedClass(e.classByte);
        auto name = prot ? archive::decodeProtectedName(e.storedName, keys.protectedNameKey().keyText,
                                                     keys.protectedNameKey().iv)
                         : archive::decodeStoredName(e.storedName);
        EXPECT_TRUE(name.ok());
        // A skipped entry leaves a gap in the block numbers, so the entries after it will report
        // wrong first blocks as well.
        if (!name) continue;
        listedTotal += e.size;
        all.push_back({e, prot ? archive::FileKind::Protected : archive::FileKind::Normal});
        a.order.push_back(*name);
    }
    // Compared before the invisible section is decoded, because the header's total leaves the
    // invisible files out.
    EXPECT_EQ(f.header.uncompressedTotal, listedTotal);
    // Invisible files are not in the file table; their entries are in an encoded section kept in
    // its extra area, with a key of its own.
    if (!f.table.extraArea.empty()) {
        auto key = keys.invisibleSectionKey();
        auto section = archive::decodeInvisibleSection(f.table.extraArea, key.keyText, key.iv);
        EXPECT_TRUE(section.ok()) << "invisible section";
        if (section) {
            EXPECT_FALSE(section->truncated);
            for (const auto& r : section->entries) {
                EXPECT_TRUE(r.checksumOk);
                EXPECT_FALSE(archive::isProtectedClass(r.entry.classByte));
                auto name = archive::decodeStoredName(r.entry.storedName);
                EXPECT_TRUE(name.ok());
                if (!name) continue;
                all.push_back({r.entry, archive::FileKind::Invisible});
                a.order.push_back(*name);
            }
        }
    }
    // The first block expected for the next entry. An empty file still takes one block and 65535
    // bytes take two, so after an empty file and one of 65535 bytes the third entry must start at
    // block 3.
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& [e, kind] = all[i];
        EXPECT_EQ(e.firstBlock, next) << "first block of entry " << i;
        EXPECT_EQ(e.blockCount, archive::blockCountFor(e.size));
        next += e.blockCount;
        // Creates the file's record on first use. If a name came twice, its contents would run
        // together, and appendBlocks would report it once the first copy had any bytes.
        DecodedFile& df = a.files[a.order[i]];
        df.kind = kind;
        df.splits.push_back(e.split);
        appendBlocks(b, f, codec, e, kind, e.blockCount, df);
        EXPECT_EQ(df.content.size(), e.size);
    }
    EXPECT_EQ(next, f.header.blockCount) << "entries cover every block";
    return a;
}

// Pieces of a file are joined across volumes because a.files lives through the whole loop, while
// the block numbers start again in each volume. Sets take one pass phrase, so the second is left
// empty for the keys.
DecodedArchive checkVolumeSet(const std::string& chosenName, const std::string& pass1) {
    DecodedArchive a;
    archive::Identity setId{};
    std::uint32_t filesSeen = 0;
    std::uint32_t filesTotal = 0;
    // There is no end condition here: the loop stops at a volume whose header announces no other,
    // at a missing file, or at the bound near its end.
    for (std::uint32_t n = 1;; ++n) {
        const std::string name = archive::volumeFileName(chosenName, n);
        if (!std::filesystem::exists(name)) {
            ADD_FAILURE() << "missing volume " << name;
            break;
        }
        const Bytes b = load(name);
        FileStructures f = checkFrame(b, archive::kKindVolume);
        a.volumes = n;
        a.volumeSizes.push_back(b.size());
        a.volumeEntries.push_back(static_cast<std::uint32_t>(f.table.entries.size()));
        // The header holds the low 16 bits of the number, so volume 65537 would read as 1.
        EXPECT_EQ(f.header.volume, n & 0xFFFF);
        EXPECT_EQ(f.header.closedWord, archive::kVolumeClosed);
        EXPECT_EQ(f.header.dataStart, archive::kHeaderSize2);
        if (n == 1) {
            a.identity = f.header.identity;
            a.randomVector = f.header.randomVector;
            EXPECT_EQ(f.header.setIdentity, archive::Identity{}) << "volume 1 has a zero set identity";
            // Volume 1's own identity stands for the set, and the later volumes must repeat it in
            // their headers.
            setId = f.header.identity;
            filesTotal = f.header.filesTotal;
        } else {
            EXPECT_EQ(f.header.setIdentity, setId) << "volume " << n;
            EXPECT_EQ(f.header.randomVector, a.randomVector);
            EXPECT_EQ(f.header.filesTotal, filesTotal);
        }
        archive::JobKeys keys(a.randomVector, pass1, "");
        archive::BlockCodec codec(keys);
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < f.table.entries.size(); ++i) {
            const archive::FileEntry& e = f.table.entries[i].entry;
            const bool prot = archive::isProtectedClass(e.classByte);
            auto nm = prot ? archive::decodeProtectedName(e.storedName, keys.protectedNameKey().keyText,
                                                      keys.protectedNameKey().iv)
                           : archive::decodeStoredName(e.storedName);
            EXPECT_TRUE(nm.ok());
            if (!nm) continue;
            EXPECT_EQ(e.firstBlock, next);
            const std::uint64_t start = archive::hasStartField(e.split) ? e.start : 0;
            // Counts from this piece's start to the end of the whole file, even if later volumes
            // hold part of that: for 196605 bytes starting at 65535 it is 3, whatever fits here.
            EXPECT_EQ(e.blockCount, archive::blockCountFor(e.size, start));
            const bool continues = e.split == archive::kSplitContinues || e.split == archive::kSplitBoth;
            if (continues) {
                EXPECT_EQ(i + 1, f.table.entries.size()) << "only the last entry continues";
            }
            if (e.split == archive::kSplitBegan || e.split == archive::kSplitBoth) {
                EXPECT_EQ(i, 0u);
            }
            // A piece that continues is the last entry, so it owns the rest of this volume's
            // blocks: with 5 blocks and a first block of 3, it has 2 here. Otherwise the entry's
            // count is exact.
            const std::uint32_t here = continues ? f.header.blockCount - e.firstBlock : e.blockCount;
            DecodedFile& df = a.files[*nm];
            // No split byte yet means this is the file's first piece, so a file spread over three
            // volumes is counted and ordered once. This must come before the push_back below.
            if (df.splits.empty()) {
                a.order.push_back(*nm);
                ++filesSeen;
            }
            df.kind = prot ? archive::FileKind::Protected : archive::FileKind::Normal;
            df.splits.push_back(e.split);
            appendBlocks(b, f, codec, e, df.kind, here, df);
            // The full size can be compared only when the last piece has been added.
            if (!continues) {
                EXPECT_EQ(df.content.size(), e.size) << *nm;
            }
            next += here;
        }
        EXPECT_EQ(next, f.header.blockCount) << "entries cover the blocks of volume " << n;
        if (f.header.anotherVolume == 0) break;
        EXPECT_EQ(f.header.anotherVolume, archive::kAnotherVolumeFollows);
        if (n > 100000) break;
    }
    // Volume 1's header gives the number of files in the whole set, so a set cut short by a
    // missing volume may fail here too.
    EXPECT_EQ(filesSeen, filesTotal);
    return a;
}

}  // namespace quindrell::testing
