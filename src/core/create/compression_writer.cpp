/*
 * Takes compressed blocks out of the ring in sequence order and writes them to the output, then
 * completes a single-archive job. The worker threads mark slots Done; writeBlocks() waits for the
 * next one, passes it to recordSingle() or recordVolume(), and sets it Free again for reuse. Both
 * record paths end in noteBlock(), which moves the totals and the progress display forward. Slot
 * states change hands under the mutex `m`, while the progress fields have a lock of their own.
 */
#include "core/create/compression_impl.h"

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_header_trailer.h"

namespace quindrell::create {

bool CompressionJob::Impl::writeBlocks() {
    const std::size_t k = ring.size();
    std::uint64_t seq = 0;
    while (seq < totalBlocks) {
        std::size_t ready = 0;
        {
            std::unique_lock lock(m);
            writerAwaits = seq;
            // A stop ends the wait even while paused; a pause holds the writer although its next
            // slot is Done.
            cvWriter.wait(lock, [&] {
                return stop.load() || (!paused.load() && ring[seq % k].state == SlotState::Done);
            });
            if (stop.load()) return false;
            // The bound k keeps a full ring from being counted twice, since seq + k falls on the
            // same slot as seq.
            while (ready < k && seq + ready < totalBlocks && ring[(seq + ready) % k].state == SlotState::Done)
                ++ready;
        }
        // Frees the slots written so far of this run; the workers claim them again in order.
        std::size_t unreleased = 0;
        auto release = [&] {
            if (unreleased == 0) return;
            {
                std::lock_guard lock(m);
                for (std::size_t i = 0; i < unreleased; ++i) ring[(seq + i) % k].state = SlotState::Free;
            }
            cvWorkers.notify_one();  // a worker that claims wakes the next if more are free
            seq += unreleased;
            unreleased = 0;
        };
        for (std::size_t i = 0; i < ready; ++i) {
            // The first slot of a run is written without this test. After a break, the slots not
            // yet written stay Done and the next wait finds them.
            if (i > 0 && (stopRequested() || paused.load(std::memory_order_acquire))) break;
            // release() moves seq, so the position is counted from there and not from i: with
            // runChunks 4, the slot for i = 4 is seq + 0 after seq has grown by 4.
            Slot& slot = ring[(seq + unreleased) % k];
            if (slot.readFailed && !recoverChunk(slot)) return false;
            if (!slot.ok) {
                fail(JobError::Internal, "a block could not be compressed");
                return false;
            }
            if (!(settings.kind == OutputKind::Single ? recordSingle(slot) : recordVolume(slot))) return false;
            if (slot.grew)
                note(
                    T(kGrew) + bracketed(listed.path(slot.file)) + T(kGrew2) + common::INTTOSTRC(entry(slot.file).size),
                    Note::Changed);
            if (++unreleased == runChunks) release();  // a long run does not hold up the workers
        }
        release();
    }
    return true;
}

// A chunk that its worker could not read: read again (asking Abort/Retry) and compressed here.
bool CompressionJob::Impl::recoverChunk(Slot& s) {
    if (!rereadChunk(s, s.plain)) return false;
    s.readFailed = false;
    try {
        if (!writerCodec) writerCodec = std::make_unique<archive::BlockCodec>(*keys);
        auto r = writerCodec->encode(std::span(s.plain, s.size), s.kind);
        s.ok = r.ok;
        s.keepStored(r.stored);
        s.digest = r.digest;
    } catch (...) {
        // An exception is turned into a failed slot, which writeBlocks() reports as an internal
        // error.
        s.ok = false;
    }
    return true;
}

void CompressionJob::Impl::noteBlock(const Slot& s) {
    ++blocksWritten;
    storedTotal += static_cast<std::int64_t>(s.storedSize);
    readTotal += s.size;
    const Entry e = entry(s.file);
    std::lock_guard lock(progressMutex);
    prog.blocksDone = static_cast<std::uint32_t>(blocksWritten);
    prog.bytesRead = readTotal;
    prog.bytesStored = storedTotal;
    prog.bytesRemaining -= s.size;
    if (prog.currentFile != static_cast<std::int32_t>(s.file)) {
        prog.currentFile = static_cast<std::int32_t>(s.file);
        prog.currentName = storedNameText(s.file);
        prog.currentFileSize = e.size;
    }
    prog.currentFilePosition = static_cast<std::int64_t>(s.offset + s.size);
    if (s.size < archive::kBlockSize) --prog.filesRemaining;  // the file's last chunk
    prog.volume = volume;
}

bool CompressionJob::Impl::recordSingle(const Slot& s) {
    archive::BlockTableEntry entry;
    entry.storedSize = static_cast<std::uint32_t>(s.storedSize);
    entry.digest = s.digest;
    // Taken before append(), which moves out.end past the block.
    entry.offset = out.end;
    if (!append(s.stored())) return false;
    tableEncoder->append(entry, tableBuf);
    if (tableBuf.size() >= kTableFlush) {
        if (!writeAt(tableBufAt, tableBuf)) return false;
        // The next piece of the table continues where this one ended, independently of out.end,
        // where the blocks go.
        tableBufAt += tableBuf.size();
        tableBuf.clear();
    }
    identity.add(s.digest);
    noteBlock(s);
    return true;
}

bool CompressionJob::Impl::finishSingle() {
    addLog(T(common::msg::COMPR_TEXTO28));
    const archive::Identity id = identity.finish();
    addLog(T(common::msg::COMPR_TEXTO29));
    if (!writeTrailer(archive::kKindSingle, id, static_cast<std::uint32_t>(blocksWritten))) return false;
    if (!writeHeader(true, id)) return false;
    if (!writeAt(tableBufAt, tableBuf)) return false;
    tableBuf.clear();
    // The digest can be finished only after the last entry was appended, so it is written back
    // near the start of the table, behind its first byte.
    const archive::Md5Digest md5 = tableEncoder->finish();
    if (!writeAt(blockTableOffset + 1, md5)) return false;
    firstIdentity = id;
    return closeOutput();
}

}  // namespace quindrell::create
