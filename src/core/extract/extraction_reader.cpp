#include "extract/extraction_job_impl.h"

namespace quindrell::extract {

std::unique_ptr<FileSource> ExtractionJob::Impl::openVolume(const std::string& path) {
    while (true) {
        if (auto src = FileSource::open(path)) return src;
        if (stopping()) return nullptr;
        const Answer a = ask(BoxKind::Warning,
                             str(DT(msg::DESC_TOT_TEX3)) + "[" + path + "]" + str(DT(msg::DESC_TOT_TEX4)),
                             Buttons::AbortRetry);
        if (a != Answer::Retry) {
            log(str(DT(msg::DESC_TOT_TEX5)) + "[" + path + "].");
            fail(ExtractionState::Failed, ExtractionError::CannotOpenArchive, path);
            return nullptr;
        }
    }
}

namespace {

// Room for `size` bytes: the slot's own, or a larger buffer (a spare one when there is).
void reserve(BlockBuffer& b, std::uint32_t size, BlockBuffer& spare) {
    if (size <= b.capacity) return;
    if (spare.capacity > 0) {
        b.large = std::move(spare.large);
        b.capacity = std::exchange(spare.capacity, 0);
        return;
    }
    b.capacity = budgetBytesOf(size);
    b.large.reset(new std::uint8_t[b.capacity]);
}

}  // namespace

// A buffer larger than a slot keeps goes to the spare ones of its size, as long as those and the
// buffers in use stay within the budget; else it is freed. Caller holds m.
void ExtractionJob::Impl::giveBack(BlockBuffer& b) {
    if (b.capacity <= kKeepBytes) return;
    const std::uint32_t capacity = std::exchange(b.capacity, kKeepBytes);
    if (budgetUsed + spareBytes + capacity > budget) {
        b.large.reset();
        return;
    }
    spareBytes += capacity;
    spare[sizeIndexOf(capacity)].push_back(BlockBuffer{std::move(b.large), nullptr, capacity});
}

// A spare buffer for `size` bytes (over kKeepBytes), or none. When one has to be made and the
// buffers would go over the budget, spare ones of other sizes go to `drop`, to be freed without
// the lock. Caller holds m.
BlockBuffer ExtractionJob::Impl::takeSpare(std::uint32_t size, std::vector<BlockBuffer>& drop) {
    const std::size_t i = sizeIndexOf(size);
    if (!spare[i].empty()) {
        BlockBuffer b = std::move(spare[i].back());
        spare[i].pop_back();
        spareBytes -= b.capacity;
        return b;
    }
    for (std::size_t k = kBufferSizes; k-- > 0 && budgetUsed + spareBytes > budget;)
        while (!spare[k].empty() && budgetUsed + spareBytes > budget) {
            spareBytes -= spare[k].back().capacity;
            drop.push_back(std::move(spare[k].back()));
            spare[k].pop_back();
        }
    return {};
}

// The slot is free again; a buffer larger than the slot keeps goes back to the budget. Caller
// holds m. True when the reader waits for it.
bool ExtractionJob::Impl::releaseSlot(Slot& s) {
    s.state = SlotState::Free;
    budgetUsed -= s.held;
    giveBack(s.stored);
    giveBack(s.plain);
    const bool wake = (readerWaitsBudget && s.held > 0) ||
                      (readerWaitsFor != SIZE_MAX && &slots[readerWaitsFor] == &s);
    s.held = 0;
    return wake;
}

void ExtractionJob::Impl::readerMain() {
    std::unique_ptr<FileSource> src;
    std::uint32_t srcRecord = kNone;
    std::uint64_t seq = 0;
    const std::size_t n = slots.size();
    // Blocks read and not yet handed to the workers: they go in batches, with one wake-up, once
    // there are enough of them or before the reader waits.
    std::uint64_t batchFrom = 0, batchBytes = 0;
    constexpr std::uint64_t kBatchBlocks = 32, kBatchBytes = 256 * 1024;
    auto publish = [&]() {  // caller holds m
        for (std::uint64_t q = batchFrom; q < seq; ++q) {
            slots[q % n].state = SlotState::Queued;
            queue.push_back(q);
        }
        // One worker for a few small blocks, one for every 32 KiB stored.
        const std::uint64_t count = seq - batchFrom;
        const std::uint64_t wakes = std::min(count, std::max<std::uint64_t>((count + 7) / 8, batchBytes / (32 * 1024)));
        batchFrom = seq;
        batchBytes = 0;
        return wakes;
    };
    // Small blocks lie one after the other in the archive: they are read a window at a time.
    constexpr std::uint32_t kSmallBlock = 16 * 1024;
    constexpr std::uint64_t kWindow = 256 * 1024;
    std::vector<std::uint8_t> window;
    std::uint64_t windowAt = 0;
    std::vector<BlockBuffer> drop;  // spare buffers given up to stay within the budget
    auto readBlock = [&](std::uint64_t at, std::span<std::uint8_t> out) {
        if (out.size() > kSmallBlock) return src->readAt(at, out);
        if (at < windowAt || at - windowAt > window.size() || out.size() > window.size() - (at - windowAt)) {
            if (!src->contains(at, out.size())) return false;
            window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, src->size() - at)));
            if (!src->readAt(at, window)) {
                window.clear();
                return false;
            }
            windowAt = at;
        }
        if (!out.empty()) std::memcpy(out.data(), window.data() + (at - windowAt), out.size());
        return true;
    };
    for (std::uint32_t ei = 0; ei < plan.size(); ++ei) {
        const PlanEntry& pe = plan[ei];
        if (pe.skip) continue;
        std::uint64_t fileBlock = 0;
        for (std::uint32_t pi = 0; pi < pe.pieceCount; ++pi) {
            const Piece& piece = pieces[pe.firstPiece + pi];
            RecordCopy& rc = records.at(piece.record);
            for (std::uint32_t k = 0; k < piece.count; ++k, ++fileBlock) {
                const std::uint32_t block = piece.first + k;
                const bool inTable = block < rc.table.size();
                const archive::TBDB* d = inTable ? &rc.table[block] : nullptr;
                const bool fetch = d != nullptr && d->TAM <= qvr::kMaxStoredBlockSize && d->POSICION >= 0;
                // A piece that continues a file (its earlier volumes were not read) starts at
                // its offset in the file, and its blocks have the sizes they have there.
                const std::uint64_t offset = pe.start + fileBlock * qvr::kBlockSize;
                const std::uint32_t expected =
                    offset >= static_cast<std::uint64_t>(pe.size) ? 0 : qvr::chunkSizeAt(static_cast<std::uint64_t>(pe.size), offset);
                const std::uint32_t storedNeed = fetch ? static_cast<std::uint32_t>(d->TAM) : 0;
                const std::uint64_t extra = std::uint64_t{budgetBytesOf(storedNeed)} + budgetBytesOf(expected);
                BlockBuffer spareStored, sparePlain;
                {
                    std::unique_lock l(m);
                    auto free = [&] {
                        return stop || (!paused && slots[seq % n].state == SlotState::Free &&
                                        (extra == 0 || budgetUsed == 0 || budgetUsed + extra <= budget));
                    };
                    std::uint64_t wakes = 0;
                    if (seq - batchFrom >= kBatchBlocks || batchBytes >= kBatchBytes || !free()) wakes = publish();
                    if (wakes > 0) {
                        l.unlock();
                        wakeWorkers(wakes);
                        l.lock();
                    }
                    readerWaitsFor = seq % n;
                    readerWaitsBudget = extra > 0;
                    cvFree.wait(l, free);
                    readerWaitsFor = SIZE_MAX;
                    readerWaitsBudget = false;
                    if (stop) return;
                    budgetUsed += extra;
                    if (k == 0 && fileBlock == 0) plan[ei].firstSeq = seq;
                    if (storedNeed > kKeepBytes) spareStored = takeSpare(storedNeed, drop);
                    if (expected > kKeepBytes) sparePlain = takeSpare(expected, drop);
                }
                drop.clear();
                Slot& s = slots[seq % n];
                s.held = extra;
                reserve(s.stored, storedNeed, spareStored);
                reserve(s.plain, expected, sparePlain);
                s.seq = seq;
                s.entry = ei;
                s.record = piece.record;
                s.block = block;
                s.kind = pe.kind;
                s.expected = expected;
                s.readable = false;
                s.inTable = inTable;
                s.storedLen = 0;
                if (s.inTable) {
                    std::copy_n(d->DIGESTO.begin(), s.digest.size(), s.digest.begin());
                    if (fetch) {
                        if (srcRecord != piece.record) {
                            {  // what was read so far goes to the workers before a question
                                std::lock_guard l(m);
                                publish();
                            }
                            cvWork.notify_all();
                            src.reset();
                            window.clear();
                            src = openVolume(rc.path);
                            if (!src) return;
                            srcRecord = piece.record;
                        }
                        s.readable = readBlock(static_cast<std::uint64_t>(d->POSICION), std::span(s.stored.data(), storedNeed));
                        if (s.readable) s.storedLen = storedNeed;
                    }
                }
                batchBytes += storedNeed;
                ++seq;
            }
        }
    }
    {
        std::lock_guard l(m);
        publish();
        readerDone = true;
        totalSeq = seq;
    }
    cvWork.notify_all();
    cvDone.notify_all();
}

}  // namespace quindrell::extract
