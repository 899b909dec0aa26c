#include "core/extract/extraction_job_impl.h"

namespace quindrell::extract {

void ExtractionJob::Impl::workerMain() {
    std::unique_ptr<archive::BlockCodec> codec;
    try {
        codec = std::make_unique<archive::BlockCodec>(keys);
    } catch (...) {
        fail(ExtractionState::Failed, ExtractionError::WriteFailed, "out of memory");
        return;
    }
    const std::size_t n = slots.size();
    // Blocks taken at once: a few small ones share the wake-ups and the locking.
    constexpr std::size_t kTake = 16;
    constexpr std::uint64_t kTakeBytes = 32 * 1024;
    std::array<std::uint64_t, kTake> taken{};
    while (true) {
        std::size_t count = 0;
        bool wakeReaderNow = false;
        WriteTask write;
        LaneRun laneRun;
        std::vector<std::uint32_t> create, folders;
        {
            std::unique_lock l(m);
            cvWork.wait(l, [&] {
                return stop || !queue.empty() || takeableWrite() >= 0 || laneWritable() >= 0 || foldersReady() ||
                       createReady();
            });
            if (const std::ptrdiff_t w = takeableWrite(); w >= 0) {
                write = writeQueue[static_cast<std::size_t>(w)];
                writeQueue.erase(writeQueue.begin() + w);
                writingFiles.push_back(slots[write.first % n].fd->get());
            } else if (stop) {
                return;  // results handed for writing are written even after a stop
            } else if (const std::ptrdiff_t li = laneWritable(); li >= 0) {
                laneRun = takeLaneRun(static_cast<std::size_t>(li));
            } else if (foldersReady()) {
                folders = takeFolders();
            } else if (createReady()) {
                create = takeCreateRun();
                if (create.empty()) continue;  // every entry of the run was taken already
            } else {
                // A share of what waits (the reader wakes a worker for every few small blocks), up
                // to kTake blocks or kTakeBytes stored.
                const std::size_t share = std::clamp<std::size_t>(queue.size() / 4, 1, kTake);
                std::uint64_t bytes = 0;
                while (count < share && !queue.empty() && (count == 0 || bytes < kTakeBytes)) {
                    taken[count] = queue.front();
                    bytes += slots[taken[count] % n].storedLen;
                    queue.pop_front();
                    ++count;
                }
                queuedBytes -= bytes;
                // The reader waiting for room in the queue goes on once half of it is free.
                if (readerWaitsQueue && queuedBytes <= queueLimit / 2) {
                    readerWaitsQueue = false;
                    wakeReaderNow = true;
                }
            }
        }
        if (wakeReaderNow) cvFree.notify_all();
        if (write.count > 0) {
            writeResults(write);
            continue;
        }
        if (laneRun.count > 0) {
            writeLane(laneRun);
            continue;
        }
        if (!folders.empty()) {
            makeFolders(folders);
            continue;
        }
        if (!create.empty()) {
            createRun(create);
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) decode(*codec, slots[taken[i] % n]);
        bool wake = false, wakeReader = false;
        unsigned ahead = 0;
        {
            std::lock_guard l(m);
            for (std::size_t i = 0; i < count; ++i) {
                Slot& s = slots[taken[i] % n];
                s.state = laneOf(s) ? SlotState::Ahead : SlotState::Done;
                // The stored bytes are not needed any more: a large buffer goes back to the budget.
                if (s.stored.capacity > kKeepBytes) {
                    unhold(s, s.stored.capacity);
                    giveBack(s.stored);
                    wakeReader = wakeReader || (readerWaits && readerWaitsBudget);
                }
                PlanEntry& pe = plan[s.entry];
                if (++pe.decoded == pe.blocks && entryDecoded(s.entry)) ++ahead;
            }
            std::uint64_t end = 0;
            wake = writerWaitsFrom != UINT64_MAX && roundGo(writerWaitsFrom, end);
        }
        if (wake) cvDone.notify_all();
        if (wakeReader) cvFree.notify_all();
        wakeWorkers(ahead);
    }
}

// Checks a block against its digest, deciphers and inflates it into the slot.
void ExtractionJob::Impl::decode(archive::BlockCodec& codec, Slot& s) {
    if (!s.inTable) {
        s.status = BlockStatus::Missing;
        return;
    }
    if (!s.readable) {
        s.status = BlockStatus::Damaged;
        return;
    }
    const auto r =
        codec.decodeVerifiedInto(std::span(s.stored.data(), s.storedLen), s.digest, s.kind, s.expected, s.plain.data());
    switch (r.status) {
        case archive::BlockCodec::Status::Ok:
            s.status = BlockStatus::Ok;
            break;
        case archive::BlockCodec::Status::DigestMismatch:
        case archive::BlockCodec::Status::TooLarge:
            s.status = BlockStatus::Damaged;
            break;
        case archive::BlockCodec::Status::BadStream:
        case archive::BlockCodec::Status::WrongSize:
            s.status = BlockStatus::Undecodable;
            break;
    }
}

// The first write task to a file no other worker is writing to, or -1: writes to one file wait for
// each other in the kernel, so the other workers decode meanwhile; the worker writing to the file
// takes its next task once done. Caller holds m.
std::ptrdiff_t ExtractionJob::Impl::takeableWrite() const {
    const std::size_t n = slots.size();
    for (std::size_t i = 0; i < writeQueue.size(); ++i)
        if (std::find(writingFiles.begin(), writingFiles.end(), slots[writeQueue[i].first % n].fd->get()) ==
            writingFiles.end())
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Whether the round of results from `next` is complete: results of roundWeight(), or the last
// ones; `end` is just past the results done in order. Caller holds m.
bool ExtractionJob::Impl::roundReady(std::uint64_t next, std::uint64_t& end) const {
    const std::size_t n = slots.size();
    const std::uint64_t full = roundWeight();
    std::uint64_t a = next, weight = 0;
    while (weight < full && (!readerDone || a < totalSeq) && slots[a % n].state == SlotState::Done) {
        weight += weightOf(slots[a % n]);
        ++a;
    }
    end = a;
    return weight >= full || (readerDone && a == totalSeq);
}

// The writer may take the round from `next`: it is complete, and the writes of at most one
// round before are still under way (so that a pause stops the writes within two rounds).
// Caller holds m.
bool ExtractionJob::Impl::roundGo(std::uint64_t next, std::uint64_t& end) const {
    return roundReady(next, end) && weightWriting <= roundWeight();
}

// A worker writes the results of a task at their place in their file with one call; the slots
// are free again afterwards.
void ExtractionJob::Impl::writeResults(WriteTask t) {
    const std::size_t n = slots.size();
    std::array<iovec, kMaxWriteGroup> parts{};
    std::int64_t bytes = 0;
    for (std::uint32_t i = 0; i < t.count; ++i) {
        const Slot& s = slots[(t.first + i) % n];
        parts[i].iov_base = const_cast<std::uint8_t*>(s.data);
        parts[i].iov_len = s.expected;
        bytes += s.expected;
    }
    Slot& head = slots[t.first % n];
    const int file = head.fd->get();
    const int e = writeAllAtV(file, parts.data(), static_cast<int>(t.count), head.offset);
    if (e == 0) {
        for (std::uint32_t i = 0; i < t.count; ++i) slots[(t.first + i) % n].fd.reset();
        std::lock_guard l(pm);
        addDone(bytes);
    }
    bool wakeReader = false, wakeWriter = false;
    {
        std::lock_guard l(m);
        writingFiles.erase(std::find(writingFiles.begin(), writingFiles.end(), file));
        --outstandingWrites;
        for (std::uint32_t i = 0; i < t.count; ++i) {
            const std::size_t at = (t.first + i) % n;
            Slot& s = slots[at];
            if (e == 0) {
                wakeReader = releaseSlot(s) || wakeReader;
            } else {
                s.writeError = e;
                s.state = SlotState::WriteFailed;
            }
        }
        weightWriting -= t.weight;
        if (e != 0) writeFailed = true;
        std::uint64_t end = 0;
        wakeWriter = e != 0 || (drainWaits && outstandingWrites == 0) ||
                     (writerWaitsFrom != UINT64_MAX && roundGo(writerWaitsFrom, end));
    }
    if (wakeReader) cvFree.notify_all();
    if (wakeWriter) cvDone.notify_all();
}

}  // namespace quindrell::extract
