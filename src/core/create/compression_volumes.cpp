#include "core/create/compression_impl.h"

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_names.h"
#include "core/common/general.h"

namespace quindrell::create {

// The volume-close test's file-table estimate: 25, plus, for every file opened while the first
// kHandOutWidth chunks are handed out (each file after the first whose predecessor ends among
// them), its fixed entry fields by size class and the length of its stored name.
void CompressionJob::Impl::computeEstimate() {
    estimate = 25;
    unsigned chunks = 0;
    for (std::size_t i = 0; i < sizes.size() && chunks < kHandOutWidth; ++i) {
        const std::uint32_t need = entry(i).blocks;
        if (chunks + need > kHandOutWidth) break;  // the file does not end in the hand-out
        chunks += need;
        if (i + 1 < sizes.size())
            estimate += estimateFieldBytes(sizes[i + 1]) + static_cast<std::int64_t>(listed.nameSize(i + 1));
    }
}

// Whether every volume's file-table and block-table offsets fit their 32-bit fields.
bool CompressionJob::Impl::checkVolumeLimit() {
    // A volume's file table starts after its last block. A block goes into a volume only
    // while the close test keeps the volume within the limit, and the first block of a new
    // volume goes in whatever its size: the blocks end at most at the limit, or at a header
    // and one block. Nor can they end past a header and every block of the job at its largest
    // stored size. The block table follows the file table, which holds at most every entry
    // of the job (one with a start field).
    std::uint64_t tables = archive::kFileTableHeadSize + 8;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Entry e = entry(i);
        archive::FileEntry fe = archive::makeFileEntry(static_cast<std::uint64_t>(e.size), archive::kSplitWhole,
                                               0, 0, e.kind == archive::FileKind::Protected, {});
        tables += archive::fileEntrySize(fe) + storedName(i).size();
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(settings.volumeLimit);
    const std::uint64_t byLimit =
        std::max<std::uint64_t>(limit, archive::kHeaderSize2 + archive::kMaxStoredBlockSize);
    const std::uint64_t byJob = archive::kHeaderSize2 + totalBlocks * archive::kMaxStoredBlockSize;
    const std::uint64_t blocksEnd = std::min(byLimit, byJob);
    const std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    if (blocksEnd + tables > max32) {
        const std::uint64_t allowed = tables < max32 ? max32 - tables : 0;
        addLog(T(kVolumeSizeLimitLog) + common::INTTOSTRC(static_cast<std::int64_t>(allowed)) + T(kBytesEnd));
        fail(JobError::VolumeTooLarge, "volumes of " + std::to_string(limit) +
                                           " bytes could pass 4 GiB, which their tables cannot "
                                           "address; the largest volume size for these files is " +
                                           std::to_string(allowed) + " bytes");
        return false;
    }
    return true;
}

bool CompressionJob::Impl::recordVolume(const Slot& s) {
    const std::int64_t limit = settings.volumeLimit;
    const std::int64_t need = static_cast<std::int64_t>(out.end) + 92 + estimate +
                              28 * static_cast<std::int64_t>(volumeBlocks.size()) +
                              static_cast<std::int64_t>(s.storedSize);
    if (need > limit && !switchVolume(s.file, s.offset)) return false;
    lastFile = s.file;
    archive::BlockTableEntry entry;
    entry.storedSize = static_cast<std::uint32_t>(s.storedSize);
    entry.digest = s.digest;
    entry.offset = out.end;
    if (!append(s.stored())) return false;
    volumeBlocks.push_back(entry);
    identity.add(s.digest);
    noteBlock(s);
    return true;
}

// Closes the volume before the block of file f at offset p and opens the next one.
bool CompressionJob::Impl::switchVolume(std::uint32_t f, std::uint64_t p) {
    lastContinues = p != 0;
    continuingFile = f;
    lastFile = p == 0 ? static_cast<std::int64_t>(f) - 1 : f;
    anotherFollows = true;
    // The next volume's temporary output is made before the closed one takes its name, so that
    // the job always holds one in the folder (anotherRunWritesSet).
    if (!closeVolume(false)) return false;
    anotherFollows = false;
    firstFile = -1;
    continuingFile = -1;
    firstContinues = p != 0;
    firstStart = p;
    firstBlockOfVolume = blocksWritten;
    ++volume;
    const std::string name = archive::volumeFileName(baseName, volume);
    bool opened = false;
    if (isInput(name))
        failLogged(JobError::OutputIsInput, name, kOutputIsInputLog, name);
    else
        opened = createOutput(name);
    // The closed volume is complete: it takes its name whatever became of the next one.
    if (!renameOutputs() || !opened) return false;
    // Named in the log once it exists (a cancel may come before it is made).
    addLog(T(common::msg::COMPR_TEXTO8) + bracketed(name));
    firstFile = f;
    volumeBlocks.clear();
    fileTableOffset = blockTableOffset = 0;
    if (!writeHeader(false, {})) return false;
    out.end = archive::kHeaderSize2;
    return true;
}

// Closes the volume being written; with `nameIt` it takes its name at once, else it waits in
// `done` for renameOutputs().
bool CompressionJob::Impl::closeVolume(bool nameIt) {
    addLog(T(common::msg::COMPR_TEXTO28));
    const archive::Identity id = identity.finish();
    addLog(T(common::msg::COMPR_TEXTO30));
    if (!flush()) return false;

    fileTableOffset = static_cast<std::uint32_t>(out.end);
    archive::FileTableBuilder builder;
    std::uint32_t running = 0;
    for (std::int64_t i = firstFile; i >= 0 && i <= lastFile; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const Entry e = entry(at);
        const auto name = storedName(at);
        const bool isFirst = i == firstFile && firstContinues;
        const bool isCont = i == continuingFile && lastContinues;
        std::uint8_t split = archive::kSplitWhole;
        if (isFirst && isCont) split = archive::kSplitBoth;
        else if (isCont) split = archive::kSplitContinues;
        else if (isFirst) split = archive::kSplitBegan;
        auto fe = archive::makeFileEntry(static_cast<std::uint64_t>(e.size), split, firstStart, running,
                                     e.kind == archive::FileKind::Protected, {name.begin(), name.end()});
        running += fe.blockCount;
        if (!builder.addEntry(fe)) {
            failLogged(JobError::InvalidSettings, "name too long: " + storedNameText(at), kNameTooLongLog,
                       storedNameText(at));
            return false;
        }
    }
    std::vector<std::uint8_t> bytes = builder.finish();
    if (out.end + bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        failLogged(JobError::VolumeTooLarge, out.final, kArchiveTooLargeLog, out.final);
        return false;
    }
    if (!append(bytes)) return false;
    blockTableOffset = static_cast<std::uint32_t>(out.end);
    bytes.clear();
    archive::encodeBlockTable(volumeBlocks, bytes);
    if (!append(bytes)) return false;
    // The step gauges show the volume's tables: the files up to its last one, its blocks.
    setStep1(static_cast<std::uint32_t>(std::max<std::int64_t>(lastFile + 1, 0)),
             static_cast<std::uint32_t>(sizes.size()));
    setStep2(static_cast<std::uint32_t>(volumeBlocks.size()), static_cast<std::uint32_t>(volumeBlocks.size()));
    if (!writeTrailer(archive::kKindVolume, id, static_cast<std::uint32_t>(volumeBlocks.size())))
        return false;
    if (!writeHeader(true, id)) return false;
    if (volume == 1) {
        setIdentity = id;
        firstIdentity = id;
    }
    // A closed volume is complete: it takes its name and stays whatever happens later.
    return closeOutput() && (!nameIt || renameOutputs());
}

}  // namespace quindrell::create
