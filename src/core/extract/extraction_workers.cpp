#include "extract/extraction_job_impl.h"

namespace quindrell::extract {

void ExtractionJob::Impl::workerMain() {
    std::unique_ptr<qvr::BlockCodec> codec;
    try {
        codec = std::make_unique<qvr::BlockCodec>(keys);
    } catch (...) {
        fail(ExtractionState::Failed, ExtractionError::WriteFailed, "out of memory");
        return;
    }
    const std::size_t n = slots.size();
    while (true) {
        std::uint64_t seq = 0;
        WriteTask write;
        std::vector<std::uint32_t> create;
        {
            std::unique_lock l(m);
            cvWork.wait(l, [&] { return stop || !queue.empty() || !writeQueue.empty() || createReady(); });
            if (!writeQueue.empty()) {
                write = writeQueue.front();
                writeQueue.pop_front();
            } else if (stop) {
                return;  // results handed for writing are written even after a stop
            } else if (createReady()) {
                create = takeCreateRun();
                if (create.empty()) continue;  // every entry of the run was taken already
            } else {
                seq = queue.front();
                queue.pop_front();
            }
        }
        if (write.count > 0) {
            writeResults(write);
            continue;
        }
        if (!create.empty()) {
            createRun(create);
            continue;
        }
        Slot& s = slots[seq % n];
        if (!s.inTable) {
            s.status = BlockStatus::Missing;
        } else if (!s.readable) {
            s.status = BlockStatus::Damaged;
        } else {
            const auto r = codec->decodeVerified(std::span(s.stored.data(), s.storedLen), s.digest, s.kind, s.expected);
            switch (r.status) {
                case qvr::BlockCodec::Status::Ok:
                    std::copy(r.plain.begin(), r.plain.end(), s.plain.data());
                    s.status = BlockStatus::Ok;
                    break;
                case qvr::BlockCodec::Status::DigestMismatch:
                case qvr::BlockCodec::Status::TooLarge:
                    s.status = BlockStatus::Damaged;
                    break;
                case qvr::BlockCodec::Status::BadStream:
                case qvr::BlockCodec::Status::WrongSize:
                    s.status = BlockStatus::Undecodable;
                    break;
            }
        }
        bool wake = false, ahead = false;
        {
            std::lock_guard l(m);
            s.state = SlotState::Done;
            std::uint64_t end = 0;
            wake = writerWaitsFrom != UINT64_MAX && roundGo(writerWaitsFrom, end);
            PlanEntry& pe = plan[s.entry];
            if (++pe.decoded == pe.blocks) ahead = entryDecoded(s.entry);
        }
        if (wake) cvDone.notify_all();
        if (ahead) cvWork.notify_one();
    }
}

// Whether the round of results from `next` is complete: `workers` results, or the last ones;
// `end` is just past the results done in order. Caller holds m.
bool ExtractionJob::Impl::roundReady(std::uint64_t next, std::uint64_t& end) const {
    const std::size_t n = slots.size();
    std::uint64_t a = next;
    while (a < next + workers && (!readerDone || a < totalSeq) && slots[a % n].state == SlotState::Done) ++a;
    end = a;
    return a == next + workers || (readerDone && a == totalSeq);
}

// The writer may take the round from `next`: it is complete, and the writes of at most one
// round before are still under way (so that a pause stops the writes within two rounds).
// Caller holds m.
bool ExtractionJob::Impl::roundGo(std::uint64_t next, std::uint64_t& end) const {
    return roundReady(next, end) && blocksWriting <= workers;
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
    const int e = writeAllAtV(head.fd->get(), parts.data(), static_cast<int>(t.count), head.offset);
    if (e == 0) {
        for (std::uint32_t i = 0; i < t.count; ++i) slots[(t.first + i) % n].fd.reset();
        std::lock_guard l(pm);
        addDone(bytes);
    }
    bool wakeReader = false, wakeWriter = false;
    {
        std::lock_guard l(m);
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
        blocksWriting -= t.count;
        if (e != 0) writeFailed = true;
        std::uint64_t end = 0;
        wakeWriter = e != 0 || (drainWaits && outstandingWrites == 0) ||
                     (writerWaitsFrom != UINT64_MAX && roundGo(writerWaitsFrom, end));
    }
    if (wakeReader) cvFree.notify_all();
    if (wakeWriter) cvDone.notify_all();
}

}  // namespace quindrell::extract
