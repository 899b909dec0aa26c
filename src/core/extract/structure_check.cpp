/*
 * Judges whether the parts of a QVR archive agree with one another and records each disagreement
 * as a finding: a message id, its values and the parts concerned. EntryWalk::take is fed the
 * entries of the file table in order and gathers what is wrong with them; judgeStructure then
 * weighs that walk, the header, the trailer and the block table, leaving out what was read as
 * damaged. setFindingsAt works later, across the volumes of a set already read, and returns its
 * findings without storing them. findingText turns a finding of either kind into text.
 */
#include "core/extract/structure_check.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_identity.h"
#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/extract/extract_messages.h"
#include "core/extract/qvr_reader.h"

namespace quindrell::extract {

using archive::StructurePart;
using archive::TQVR;

namespace {

// Being the largest value, it also lets std::min keep the lowest entry index found so far.
constexpr std::uint64_t kNone = UINT64_MAX;

// The formatter takes a signed number, so a value above INT64_MAX is shown as INT64_MAX rather
// than as a negative one.
std::string number(std::uint64_t n) {
    return common::INTTOSTRC(static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX)));
}

class Findings {
public:
    // Clearing first means that judging the same record twice doesn't list its findings twice.
    explicit Findings(TQVR& q) : q_(q) { q_.structure.clear(); }
    void add(unsigned parts, common::MessageId text, std::initializer_list<std::uint64_t> values = {}) {
        archive::StructureFinding f;
        f.parts = static_cast<std::uint8_t>(parts);
        f.text = text;
        for (std::uint64_t v : values) f.values.push_back(number(v));
        q_.structure.push_back(std::move(f));
    }

private:
    TQVR& q_;
};

// A single archive has no neighbour to share a file with, so only a whole entry is right there; a
// volume may hold any of the four forms.
bool splitValid(std::uint8_t kind, std::uint8_t split) {
    if (kind == archive::kKindSingle) return split == archive::kSplitWhole;
    return split == archive::kSplitWhole || split == archive::kSplitContinues || split == archive::kSplitBegan ||
           split == archive::kSplitBoth;
}

// True for an entry whose file goes on in the next volume, whether it began in this one or before.
bool continues(std::uint8_t kind, std::uint8_t split) {
    return kind == archive::kKindVolume && (split == archive::kSplitContinues || split == archive::kSplitBoth);
}

// Header against trailer, section by section as far as each is intact.
bool headerMatchesTrailer(const TQVR& q) {
    if (!q.MAL_SECCION1 && (q.COLA_VERSION != q.VERSION || q.COLA_TIPO != q.TIPO || q.COLA_VOLUMEN != q.VOLUMEN ||
                            q.COLA_N_BLOQUES != q.N_BLOQUES))
        return false;
    if (!q.MAL_SECCION2 && !std::equal(q.IDENTIDAD.begin(), q.IDENTIDAD.begin() + 48, q.COLA_IDENTIDAD.begin()))
        return false;
    if (!q.MAL_SECCION3 && (q.COLA_INICIO_DATOS != q.INICIO_DATOS || q.COLA_POS_FICHEROS != q.POS_FICHEROS ||
                            q.COLA_POS_BLOQUES != q.POS_BLOQUES))
        return false;
    return true;
}

// The block table: where it and the data lie, each block where the one before it ends, and the
// identity of its digests.
void judgeBlocks(TQVR& q, std::uint64_t fileSize, const EntryWalk& w, Findings& out) {
    // The count comes from the table actually read, not from the header's N_BLOQUES.
    const std::uint32_t n = static_cast<std::uint32_t>(q.TABLA_BLOQUES.size());
    const auto posF = static_cast<std::uint64_t>(q.POS_FICHEROS);
    const auto posB = static_cast<std::uint64_t>(q.POS_BLOQUES);
    const auto dataStart = static_cast<std::uint64_t>(q.INICIO_DATOS);
    const bool single = q.TIPO == archive::kKindSingle;
    const std::uint64_t tableEnd = posB + archive::blockTableSize(n);
    // A single archive is laid out as header, file table, block table, data, trailer; a volume as
    // header, data, file table, block table, trailer. That is why the block table must end at the
    // data in the first and at the trailer in the second.
    const bool placed =
        single ? posF == archive::kHeaderSize1 && posF + archive::kFileTableHeadSize <= posB && tableEnd == dataStart
               : dataStart == archive::kHeaderSize2 && posF + archive::kFileTableHeadSize <= posB &&
                     tableEnd + archive::kTrailerSize == fileSize;
    if (!placed) out.add(archive::PART_HEADER, own::CHECK_TABLE_PLACES, {posF, posB, dataStart});

    // Where the next block must start. With data from 100 and a first block of 50 bytes, the
    // second must stand at 150. Each kind of fault is reported once, for the first block that
    // shows it, so that one shift doesn't flood the list.
    std::uint64_t at = dataStart;
    bool placeFound = false, sizeFound = false, chunkFound = false;
    // The blocks of the entries (when the entries are right in themselves and hold their blocks in
    // order): exactly the empty chunk that ends a file is stored as 0 bytes.
    const bool entriesRight = w.walked && w.badFields == kNone && w.badFirst == kNone && w.badCount == kNone &&
                              w.beyond == kNone;
    // Zero when the entries can't be relied on, which turns off the empty chunk check below;
    // blocks past the entries' own are never put to it either.
    const std::uint64_t owned = entriesRight ? std::min<std::uint64_t>(w.nextBlock, n) : 0;
    std::size_t nextEmpty = 0;
    archive::IdentityBuilder identity;
    for (std::uint32_t k = 0; k < n; ++k) {
        const archive::TBDB& b = q.TABLA_BLOQUES[k];
        const auto pos = static_cast<std::uint64_t>(std::max<std::int64_t>(b.POSICION, 0));
        if (!sizeFound && b.TAM > archive::kMaxStoredBlockSize) {
            out.add(archive::PART_BLOCK_TABLE, own::CHECK_BLOCK_SIZE, {k, b.TAM});
            sizeFound = true;
        }
        // Both the block numbers and emptyEnds ascend, so one index moving forward finds the match
        // without searching again for each block.
        if (!chunkFound && k < owned) {
            while (nextEmpty < w.emptyEnds.size() && w.emptyEnds[nextEmpty] < k) ++nextEmpty;
            const bool empty = nextEmpty < w.emptyEnds.size() && w.emptyEnds[nextEmpty] == k;
            // Wrong both ways: a final empty chunk stored with bytes, or a block of 0 bytes where
            // the file still has data.
            if (empty != (b.TAM == 0)) {
                if (empty) out.add(archive::PART_FILE_TABLE | archive::PART_BLOCK_TABLE, own::CHECK_CHUNK_NOT_EMPTY, {k, b.TAM});
                else out.add(archive::PART_FILE_TABLE | archive::PART_BLOCK_TABLE, own::CHECK_CHUNK_EMPTY, {k});
                chunkFound = true;
            }
        }
        // The sign is tested apart because pos has been raised to 0 for a negative position and
        // could then equal the expected place.
        if (!placeFound && (b.POSICION < 0 || pos != at)) {
            out.add(archive::PART_BLOCK_TABLE, own::CHECK_BLOCK_PLACE, {k, pos, at});
            placeFound = true;
        }
        // Goes on from where this block says it lies, not from where it should, so the blocks
        // after it are measured against their real neighbour.
        at = pos + b.TAM;
        archive::BlockDigest d{};
        std::copy(b.DIGESTO.begin(), b.DIGESTO.begin() + 32, d.begin());
        identity.add(d);
    }
    // In a single archive the data runs up to the trailer, in a volume up to the file table. With
    // no blocks at all, the data start itself must be that place.
    const std::uint64_t next = single ? fileSize - archive::kTrailerSize : posF;
    if (at != next)
        out.add(archive::PART_HEADER | archive::PART_TRAILER | archive::PART_BLOCK_TABLE, own::CHECK_BLOCKS_END,
                {at, next});

    const archive::Identity id = identity.finish();
    // The header's copy is preferred, the trailer's serves when that section is damaged, and with
    // both damaged the identity isn't judged.
    const auto* recorded = !q.MAL_SECCION2 ? q.IDENTIDAD.data() : !q.MAL_COLA ? q.COLA_IDENTIDAD.data() : nullptr;
    if (recorded && !std::equal(id.begin(), id.end(), recorded))
        out.add(archive::PART_HEADER | archive::PART_TRAILER | archive::PART_BLOCK_TABLE, own::CHECK_IDENTITY);
}

void judgeEntries(const TQVR& q, const EntryWalk& w, Findings& out) {
    if (w.countKnown && w.held != w.announced)
        out.add(archive::PART_HEADER | archive::PART_FILE_TABLE, own::CHECK_FILES_HERE, {w.announced, w.held});
    if (w.badFields != kNone) out.add(archive::PART_FILE_TABLE, own::CHECK_ENTRY_FIELDS, {w.badFields});
    if (w.badFirst != kNone)
        out.add(archive::PART_FILE_TABLE, own::CHECK_ENTRY_FIRST, {w.badFirst, w.badFirstAt, w.badFirstWanted});
    if (w.badCount != kNone)
        out.add(archive::PART_FILE_TABLE, own::CHECK_ENTRY_COUNT, {w.badCount, w.badCountHas, w.badCountWanted});
    if (w.badName != kNone) out.add(archive::PART_FILE_TABLE, own::CHECK_ENTRY_NAME, {w.badName});
    if (q.MAL_TABLA_BLOQUES) return;  // the block count is not known
    const std::uint64_t n = q.N_BLOQUES;
    // Entries reaching past the table already explain a wrong total, so the ownership check is
    // left out.
    if (w.beyond != kNone) {
        out.add(archive::PART_FILE_TABLE, own::CHECK_ENTRY_BEYOND, {w.beyond, n});
        return;
    }
    // The blocks after the entries' belong to the invisible files; a volume's last entry may go on.
    const bool owned = q.TIPO == archive::kKindSingle ? (w.invisibleSection ? w.nextBlock < n : w.nextBlock == n)
                                                  : (w.lastContinues ? w.nextBlock >= n : w.nextBlock == n);
    // The number is capped at the table's size because a volume's last entry may count blocks that
    // lie in later volumes.
    if (!owned) out.add(archive::PART_FILE_TABLE, own::CHECK_BLOCKS_OWNED, {std::min(w.nextBlock, n), n});
}

}  // namespace

// Call it once per entry, in table order: nextBlock and lastContinues carry over from the entry
// before. An entry that continues past the table can't be judged in its own call, since only the
// arrival of another entry shows it wasn't the last; the fault is then charged to i - 1.
void EntryWalk::take(std::uint64_t i, std::uint8_t kind, std::uint32_t blocks, std::uint8_t classByte,
                     std::uint8_t split, std::uint64_t size, std::uint64_t start, std::uint32_t blockCount,
                     std::uint32_t firstBlock, bool fieldsIntact) {
    // An entry that went past the table is wrong unless it is the volume's last.
    if (lastContinues && nextBlock > blocks) beyond = std::min(beyond, i - 1);
    const bool known = archive::sizeFieldWidth(classByte) != 0;
    // The test start <= size also protects the subtraction size - start further down. The lowest
    // bit of the class byte is left out of the comparison.
    const bool fields = fieldsIntact && known && splitValid(kind, split) && start <= size &&
                        (classByte & 0xFEu) == archive::entryClassFor(size, false);
    // Added in 64 bits: a first block of 4294967295 with 2 blocks ends at 4294967297 instead of
    // wrapping round to 1 and seeming to fit.
    const std::uint64_t end = std::uint64_t{firstBlock} + blockCount;
    // With wrong fields the size and start prove nothing, so the checks built on them are skipped
    // and one bad entry gives one finding.
    if (!fields) {
        badFields = std::min(badFields, i);
    } else {
        // Only the first mismatch is kept, together with the two numbers its message shows.
        if (firstBlock != nextBlock && badFirst == UINT64_MAX) {
            badFirst = i;
            badFirstAt = firstBlock;
            badFirstWanted = nextBlock;
        }
        const std::uint64_t wanted = archive::blockCountFor(size, start);
        if (wanted != blockCount && badCount == UINT64_MAX) {
            badCount = i;
            badCountHas = blockCount;
            badCountWanted = wanted;
        }
        if (end > blocks && !continues(kind, split)) beyond = std::min(beyond, i);
        // Its last chunk lies here: empty when what is here of the file is a multiple of a block.
        if (!continues(kind, split) && blockCount > 0 && (size - start) % archive::kBlockSize == 0)
            emptyEnds.push_back(static_cast<std::uint32_t>(end - 1));
    }
    // Advances even after a bad entry, by that entry's own claim: first block 5 with 3 blocks
    // makes the next one start at 8.
    nextBlock = end;
    lastContinues = continues(kind, split);
}

// Each check is guarded by the damage flags of the sections it reads, so a section known to be
// damaged doesn't produce further findings through its meaningless values.
void judgeStructure(TQVR& q, std::uint64_t fileSize, const EntryWalk& entries) {
    Findings out(q);
    const bool headerKnown = !q.MAL_SECCION1;
    if (headerKnown && q.TAM_ARCHIVO != static_cast<std::int64_t>(fileSize))
        out.add(archive::PART_HEADER, own::CHECK_HEADER_SIZE, {fileSize, static_cast<std::uint64_t>(q.TAM_ARCHIVO)});
    // The trailer's field counts 16 more than the file's length: a file of 1000 bytes must record
    // 1016.
    if (!q.MAL_COLA && q.COLA_TAM - 16 != static_cast<std::int64_t>(fileSize))
        out.add(archive::PART_TRAILER, own::CHECK_TRAILER_SIZE, {fileSize, static_cast<std::uint64_t>(q.COLA_TAM - 16)});
    if (headerKnown && q.N_BLOQUES2 != q.N_BLOQUES)
        out.add(archive::PART_HEADER, own::CHECK_BLOCK_COUNTS, {q.N_BLOQUES, q.N_BLOQUES2});
    if (headerKnown && q.TIPO == archive::kKindSingle && q.FICHEROS_TOTAL != entries.announced)
        out.add(archive::PART_HEADER, own::CHECK_FILE_COUNTS, {q.FICHEROS_TOTAL, entries.announced});
    if (!q.MAL_COLA && !headerMatchesTrailer(q))
        out.add(archive::PART_HEADER | archive::PART_TRAILER, own::CHECK_HEADER_TRAILER);
    if (!q.MAL_TABLA_FICHEROS && q.BDF_BYTE != 0) out.add(archive::PART_FILE_TABLE, own::CHECK_TABLE_BYTE, {q.BDF_BYTE});
    if (headerKnown && q.TIPO == archive::kKindVolume && entries.anotherVolume) {
        const std::uint8_t b = *entries.anotherVolume;
        if (b != archive::kAnotherVolumeFollows && b != 0)
            out.add(archive::PART_HEADER, own::CHECK_ANOTHER_VOLUME, {b});
        // A file that goes on needs a volume after this one. The reverse is no fault: another
        // volume may follow although the last entry ends here.
        if (b != archive::kAnotherVolumeFollows && entries.walked && entries.lastContinues)
            out.add(archive::PART_HEADER | archive::PART_FILE_TABLE, own::CHECK_LAST_GOES_ON);
    }
    if (entries.otherTableCount)
        out.add(archive::PART_HEADER | archive::PART_TRAILER | archive::PART_BLOCK_TABLE, own::CHECK_TABLE_COUNT,
                {*entries.otherTableCount, q.N_BLOQUES});
    if (entries.tableTooMany)
        out.add(archive::PART_HEADER | archive::PART_TRAILER | archive::PART_BLOCK_TABLE, own::CHECK_TABLE_ROOM,
                {entries.tableTooMany->first, entries.tableTooMany->second});
    // Blocks are judged even when the entries weren't walked; judgeBlocks then drops only the
    // check that depends on them.
    if (entries.walked) judgeEntries(q, entries, out);
    if (!q.MAL_TABLA_BLOQUES) judgeBlocks(q, fileSize, entries, out);
}

// Here `record` is 0 for QVR or an index into MULTI_QVR from 2 on: NUM_PARTES 3 gives the reading
// order 0, 2, 3. Any other number, or an archive that isn't a volume, gives no findings.
std::vector<archive::StructureFinding> setFindingsAt(const archive::ArchiveSession& s, std::uint32_t record) {
    std::vector<archive::StructureFinding> out;
    if (s.QVR.TIPO != archive::kKindVolume) return out;
    // The files in the order they were read.
    std::vector<std::uint32_t> read{0};
    for (std::int64_t k = 2; k <= s.NUM_PARTES && k < static_cast<std::int64_t>(s.MULTI_QVR.size()); ++k)
        read.push_back(static_cast<std::uint32_t>(k));
    const auto place = std::find(read.begin(), read.end(), record);
    if (place == read.end()) return out;
    const std::size_t at = static_cast<std::size_t>(place - read.begin());
    const auto recordOf = [&](std::uint32_t r) -> const TQVR& { return r == 0 ? s.QVR : s.MULTI_QVR[r]; };
    const auto add = [&out](common::MessageId text, std::initializer_list<std::string> values) {
        archive::StructureFinding f;
        f.text = text;
        f.values.assign(values.begin(), values.end());
        out.push_back(std::move(f));
    };

    // Volume numbers one after another.
    const auto follows = [&](std::uint32_t before, std::uint32_t after) {
        // Both neighbours are compared, so a gap shows on either side of it: volumes 1 and 3 read
        // in a row give 1, 3 and the expected 2 for both records.
        const std::uint64_t b = recordOf(before).VOLUMEN, a = recordOf(after).VOLUMEN;
        if (a != b + 1) add(own::SET_ORDER, {number(b), number(a), number(b + 1)});
    };
    if (at > 0) follows(read[at - 1], record);
    if (at + 1 < read.size()) follows(record, read[at + 1]);

    // The files whose pieces lie in this file, from the first one that reaches into it. The entries
    // of the files read follow one another in the order read.
    const auto& all = s.FICHEROS;
    // The binary search compares places in the reading order and relies on the entries being
    // grouped in that order; an entry of a record not read counts as after all of them.
    const auto lo = std::partition_point(all.begin(), all.end(), [&](const archive::Tfichero& f) {
        return std::find(read.begin(), read.end(), f.INDICE_QVR) - read.begin() < static_cast<std::ptrdiff_t>(at);
    });
    const auto hi = std::partition_point(lo, all.end(), [&](const archive::Tfichero& f) { return f.INDICE_QVR == record; });
    if (lo == hi) return out;
    // Starts at this record's first entry and steps back over joined pieces, so that a file begun
    // in an earlier volume is followed from its first piece.
    std::size_t i = static_cast<std::size_t>(lo - all.begin());
    while (i > 0 && piecesJoin(all[i - 1], all[i])) --i;
    const std::size_t end = static_cast<std::size_t>(hi - all.begin());
    // These two tell a real break from a set read in part. If reading began at volume 3, a file
    // begun in volume 2 is no fault; nor is one going on after the last volume read while that
    // volume announces another.
    const bool firstIsVolume1 = recordOf(read.front()).VOLUMEN == 1;
    const bool moreToCome = recordOf(read.back()).CONTINUA;
    while (i < end) {
        const SetFile f = followPieces(all, i);
        i = f.next;
        const archive::Tfichero& first = all[f.first];
        const archive::Tfichero& last = f.parts.empty() ? first : all[f.parts.back()];
        std::uint64_t blocks = first.N_BLOQUES;
        for (std::uint32_t p : f.parts) blocks += all[p].N_BLOQUES;
        // A negative size counts as 0 and the start is held within the size, so bytesHeld gets a
        // consistent range.
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(first.TAM, 0));
        const std::uint64_t start = std::min<std::uint64_t>(first.INICIO, size);
        const std::uint64_t held = bytesHeld(start, blocks, size);
        if (held == size) continue;
        // Where it breaks, and whether that is judged.
        const bool began = start != 0;
        const bool goesOn = last.TIPO_PARTIDO == archive::kSplitContinues || last.TIPO_PARTIDO == archive::kSplitBoth;
        // A missing beginning is charged to the volume of the first piece, a missing end to that
        // of the last, and any other shortage to the last as well. The volumes between stay
        // silent, though a file lacking both ends can be reported in two places.
        const bool breaksHere =
            (began && first.INDICE_QVR == record && (first.INDICE_QVR != read.front() || firstIsVolume1)) ||
            (goesOn && last.INDICE_QVR == record && (last.INDICE_QVR != read.back() || !moreToCome)) ||
            (!began && !goesOn && last.INDICE_QVR == record);
        if (breaksHere) add(own::INCOMPLETE_IN_SET, {first.NOMBRE, number(held), number(size)});
    }
    return out;
}

std::string findingText(const archive::StructureFinding& f) {
    // The views borrow the strings of `f`, which outlives the call.
    std::vector<std::string_view> values(f.values.begin(), f.values.end());
    return fill(common::DT(f.text), values);
}

}  // namespace quindrell::extract
