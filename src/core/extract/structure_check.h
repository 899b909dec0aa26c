#pragma once
// The structure of one QVR file: whether its parts, each of which passed its own checksums, fit
// together the way extraction relies on. The reader makes this judgement once, at the end of
// every read, and keeps its findings in the record (TQVR::structure); the integrity check, the
// extraction, the repair check, the recovery file and the rebuild's final check all judge a file
// by these findings, so none of them can call intact what another finds damaged.
//
// What is judged (only where the parts concerned were read intact):
// - the sizes the header and the trailer record against the file's size, and header against
//   trailer (kind, version, volume, block count, identity, offsets); the header's two block
//   counts, and (single archive) its two file counts; the header's block count against the count
//   of a block table that is right in itself;
// - the file table's reserved byte, each entry's fields (checksum, class for its size, split byte
//   for the kind, start) and block count for its size, the entries' first blocks following one
//   another from block 0, the block table holding every entry's blocks and the entries holding
//   every block (those after the entries belong to the invisible files, when there are any), the
//   entries the header records against those the table holds;
// - each clear entry's stored name inflating, and a volume's last entry going on only when its
//   header says that another volume follows (whose byte is 100 or 0);
// - where the tables and the data lie, every block recorded where the one before it ends and no
//   larger than a block can be, exactly the empty chunk that ends a file (its size a multiple of the
//   block size) stored as 0 bytes, the blocks ending where the next part begins, and the identity
//   being the SHA-384 of the block table's digests.
// Every finding names the parts it puts in doubt (archive::StructurePart), which a repair request
// then asks for.
//
// A set of volumes is judged at each of its volumes as well (setFindingsAt): how the volume fits
// between the volumes read before and after it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/records.h"

namespace quindrell::extract {

// What the reader saw while it walked the file-table entries.
struct EntryWalk {
    bool walked = false;           // the entries were walked (the table passed its MD5)
    bool countKnown = false;       // the header's files here can be trusted (section 1 intact)
    std::uint32_t announced = 0;   // the header's files here
    std::uint64_t held = 0;        // entries found before the table's size mark
    bool invisibleSection = false; // bytes between the entries and the block table
    // The first entry found wrong in each way (UINT64_MAX: none) and what was found.
    std::uint64_t badFields = UINT64_MAX;
    std::uint64_t badFirst = UINT64_MAX, badFirstAt = 0, badFirstWanted = 0;
    std::uint64_t badCount = UINT64_MAX, badCountHas = 0, badCountWanted = 0;
    std::uint64_t beyond = UINT64_MAX;
    std::uint64_t badName = UINT64_MAX;  // the first clear entry whose stored name does not inflate
    std::uint64_t nextBlock = 0;   // the block after the last entry's blocks
    bool lastContinues = false;    // the last entry goes on in the next volume
    // The last block of every entry whose last chunk lies in this file and is empty, in table order.
    std::vector<std::uint32_t> emptyEnds;
    // A volume's byte that tells whether another volume follows, when its header section is intact.
    std::optional<std::uint8_t> anotherVolume;
    // The block table's own count, when the table passed its MD5 and version but holds another
    // count than the header's (the table is then not kept).
    std::optional<std::uint32_t> otherTableCount;
    // The same for a block table whose count needs more bytes than it has: the count and the bytes.
    std::optional<std::pair<std::uint32_t, std::uint64_t>> tableTooMany;

    // Takes one entry in table order (index i), with its fields as stored.
    void take(std::uint64_t i, std::uint8_t kind, std::uint32_t blocks, std::uint8_t classByte, std::uint8_t split,
              std::uint64_t size, std::uint64_t start, std::uint32_t blockCount, std::uint32_t firstBlock,
              bool fieldsIntact);
};

// Judges the record as read from a file of `fileSize` bytes and sets its findings
// (record.structure). `entries` is what the entry walk saw (nothing: no entries were walked).
void judgeStructure(archive::TQVR& record, std::uint64_t fileSize, const EntryWalk& entries);

// A finding as a log line, in the language of the moment.
std::string findingText(const archive::StructureFinding& finding);

// A set of volumes as read into the session, judged at one of its files (`record`: 0 for QVR, else
// the MULTI_QVR index), against the files read just before and after it (QVR, then MULTI_QVR 2 to
// NUM_PARTES): the volume numbers following one another, and every file whose pieces, joined by the
// set file list's rule (followPieces), do not hold it from its start to its end, where it breaks at
// this file: a first piece that began in an earlier volume, a last piece that goes on, or else its
// last piece. A break at the edge of what was read is not judged where the set goes on beyond it
// (the first file read is not volume 1, or the last one read says that another volume follows).
// Nothing for a single archive.
std::vector<archive::StructureFinding> setFindingsAt(const archive::ArchiveSession& session, std::uint32_t record);

}  // namespace quindrell::extract
