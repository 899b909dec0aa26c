#include "core/archive/qvr_basics.h"
#include "core/common/prefault.h"
#include "core/extract/extraction_job_impl.h"

namespace quindrell::extract {

std::unique_ptr<common::FileSource> ExtractionJob::Impl::openVolume(const std::string& path) {
    while (true) {
        if (auto src = common::FileSource::open(path)) return src;
        if (stopping()) return nullptr;
        const Answer a = ask(BoxKind::Warning,
                             str(common::DT(common::msg::DESC_TOT_TEX3)) + "[" + path + "]" +
                                 str(common::DT(common::msg::DESC_TOT_TEX4)),
                             Buttons::AbortRetry);
        if (a != Answer::Retry) {
            log(str(common::DT(common::msg::DESC_TOT_TEX5)) + "[" + path + "].");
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
    common::prefault(b.large.get(), size);  // the pages this block uses: a larger one may use the rest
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

// Bytes of a slot's buffers the budget no longer holds for it. Caller holds m.
void ExtractionJob::Impl::unhold(Slot& s, std::uint64_t bytes) {
    budgetUsed -= bytes;
    if (s.pooled) laneBudgetUsed -= bytes;
    s.held -= bytes;
}

// The slot is free again; a buffer larger than the slot keeps goes back to the budget. Caller
// holds m. True when the reader waits for it.
bool ExtractionJob::Impl::releaseSlot(Slot& s) {
    s.state = SlotState::Free;
    const bool wake = readerWaits && ((readerWaitsBudget && s.held > 0) ||
                                      (readerWaitsFor != SIZE_MAX && &slots[readerWaitsFor] == &s));
    unhold(s, s.held);
    giveBack(s.stored);
    giveBack(s.plain);
    return wake;
}

namespace {

// A place in the plan: entry, piece of the entry, block of the piece, block of the entry.
struct Cursor {
    std::uint32_t entry = 0;
    std::uint32_t piece = 0;
    std::uint32_t k = 0;
    std::uint64_t fileBlock = 0;
};

// The block at a cursor and what reading it takes.
struct BlockAt {
    std::uint64_t seq = 0;
    std::uint32_t record = 0;
    std::uint32_t block = 0;
    const archive::TBDB* d = nullptr;  // its table entry, when the table holds it
    bool fetch = false;                // its stored bytes are to be read
    std::uint32_t expected = 0;
    std::uint32_t storedNeed = 0;
    std::uint64_t extra = 0;           // bytes of the budget it takes
};

}  // namespace

// Reads the stored blocks of the selected entries. In plan order (the main cursor), and, for the
// files with a lane further on, ahead of that order (a chunk of blocks of each in turn), so that
// several lanes have blocks to write at once. Every block has its fixed place in the stream
// (firstSeq of its entry + its number), whatever order it is read in.
void ExtractionJob::Impl::readerMain() {
    std::unique_ptr<common::FileSource> src;
    std::uint32_t srcRecord = kNone;
    const std::size_t n = slots.size();
    // Blocks read and not yet handed to the workers: they go in batches, with one wake-up, once
    // there are enough of them or before the reader waits.
    std::vector<std::uint64_t> batch;
    std::uint64_t batchBytes = 0;
    constexpr std::size_t kBatchBlocks = 32;
    constexpr std::uint64_t kBatchBytes = 256 * 1024;
    batch.reserve(kBatchBlocks);
    auto publish = [&]() {  // caller holds m
        queuedBytes += batchBytes;
        for (const std::uint64_t q : batch) {
            slots[q % n].state = SlotState::Queued;
            queue.push_back(q);
        }
        // One worker for a few small blocks, one for every 32 KiB stored.
        const std::uint64_t count = batch.size();
        const std::uint64_t wakes = std::min(count, std::max<std::uint64_t>((count + 7) / 8, batchBytes / (32 * 1024)));
        batch.clear();
        batchBytes = 0;
        return wakes;
    };
    // Small blocks lie one after the other in the archive: those of the main cursor are read a
    // window at a time.
    constexpr std::uint32_t kSmallBlock = 16 * 1024;
    constexpr std::uint64_t kWindow = 256 * 1024;
    std::vector<std::uint8_t> window;
    std::uint64_t windowAt = 0;
    std::vector<BlockBuffer> drop;  // spare buffers given up to stay within the budget
    auto readBlock = [&](std::uint64_t at, std::span<std::uint8_t> out, bool viaWindow) {
        if (!viaWindow || out.size() > kSmallBlock) return src->readAt(at, out);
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
    auto blockAt = [&](const Cursor& c) {
        const PlanEntry& pe = plan[c.entry];
        const Piece& piece = pieces[pe.firstPiece + c.piece];
        const RecordCopy& rc = records.at(piece.record);
        BlockAt b;
        b.seq = pe.firstSeq + c.fileBlock;
        b.record = piece.record;
        b.block = piece.first + c.k;
        if (b.block < rc.table.size()) b.d = &rc.table[b.block];
        b.fetch = b.d != nullptr && b.d->TAM <= archive::kMaxStoredBlockSize && b.d->POSICION >= 0;
        // A piece that continues a file (its earlier volumes were not read) starts at its offset
        // in the file, and its blocks have the sizes they have there.
        const std::uint64_t offset = pe.start + c.fileBlock * archive::kBlockSize;
        b.expected = offset >= static_cast<std::uint64_t>(pe.size)
                         ? 0
                         : archive::chunkSizeAt(static_cast<std::uint64_t>(pe.size), offset);
        b.storedNeed = b.fetch ? static_cast<std::uint32_t>(b.d->TAM) : 0;
        b.extra = std::uint64_t{budgetBytesOf(b.storedNeed)} + budgetBytesOf(b.expected);
        return b;
    };
    // Moves the main cursor past finished pieces and entries, taking over what lanes read of the
    // entry it comes to; false at the end of the plan.
    Cursor main;
    bool fresh = true;  // the main cursor has read nothing of its entry yet
    auto settle = [&]() {
        while (main.entry < plan.size()) {
            const PlanEntry& pe = plan[main.entry];
            if (!pe.skip) {
                if (fresh && pe.readAhead > 0) main.k = static_cast<std::uint32_t>(main.fileBlock = pe.readAhead);
                fresh = false;
                while (main.piece < pe.pieceCount && main.k >= pieces[pe.firstPiece + main.piece].count) {
                    ++main.piece;
                    main.k = 0;
                }
                if (main.piece < pe.pieceCount) return true;
            }
            main = Cursor{main.entry + 1, 0, 0, 0};
            fresh = true;
        }
        return false;
    };
    // Caller holds m. Whether the block can be read now: its slot is free and the budget (and,
    // for a lane, the lanes' share) has room.
    auto room = [&](const BlockAt& b, bool lane) {
        if (slots[b.seq % n].state != SlotState::Free) return false;
        const std::uint64_t queued = queuedBytes + batchBytes;
        if (queued > 0 && queued + b.storedNeed > queueLimit) return false;
        if (b.extra > 0 && budgetUsed > 0 && budgetUsed + b.extra > budget) return false;
        return !lane || b.extra == 0 || laneBudgetUsed + b.extra <= laneBudget;
    };
    // Caller holds m. The cursor of lane i, when it may read a block of its file ahead now: a file
    // after the main cursor's, of one piece in the archive file open, with fewer blocks read and
    // not written than its share.
    auto laneCursor = [&](std::size_t i, Cursor& c) {
        const Lane& lane = lanes[i];
        if (lane.entry == kNone || lane.stopped || lane.entry <= main.entry || !src) return false;
        const PlanEntry& pe = plan[lane.entry];
        if (pe.pieceCount != 1 || pieces[pe.firstPiece].record != srcRecord || pe.readAhead >= pe.blocks) return false;
        const std::uint64_t share =
            std::max<std::uint64_t>(kLaneChunk, laneBudget / (2 * std::uint64_t{kBigBytes}) / std::max<std::size_t>(1, lanesActive));
        if (pe.readAhead - std::min(pe.readAhead, lane.next) >= share) return false;
        c = Cursor{lane.entry, 0, static_cast<std::uint32_t>(pe.readAhead), pe.readAhead};
        return true;
    };
    std::size_t turn = 0;  // 0: the main cursor; i + 1: lane i
    std::uint32_t run = 0;  // blocks read on this turn
    while (settle()) {
        const BlockAt mainBlock = blockAt(main);
        Cursor c = main;
        BlockAt b = mainBlock;
        bool viaLane = false;
        BlockBuffer spareStored, sparePlain;
        {
            std::unique_lock l(m);
            std::uint64_t wakes = 0;
            if (batch.size() >= kBatchBlocks || batchBytes >= kBatchBytes) wakes = publish();
            if (wakes > 0) {
                l.unlock();
                wakeWorkers(wakes);
                l.lock();
            }
            while (true) {
                if (stop) return;
                bool found = false;
                if (!paused) {
                    for (std::size_t a = 0; a <= lanes.size() && !found; ++a) {
                        const std::size_t t = (turn + a) % (lanes.size() + 1);
                        if (t == 0) {
                            found = room(mainBlock, false);
                            c = main;
                            b = mainBlock;
                        } else if (laneCursor(t - 1, c)) {
                            b = blockAt(c);
                            found = room(b, true);
                        }
                        if (found && t != turn) {
                            turn = t;
                            run = 0;
                        }
                    }
                }
                if (found) break;
                // Nothing can be read: what was read goes to the workers, and the reader waits.
                if (!batch.empty()) {
                    wakes = publish();
                    l.unlock();
                    wakeWorkers(wakes);
                    l.lock();
                    continue;
                }
                readerWaits = true;
                readerWaitsFor = slots[mainBlock.seq % n].state != SlotState::Free ? mainBlock.seq % n : SIZE_MAX;
                readerWaitsBudget = readerWaitsFor == SIZE_MAX || lanesActive > 0;
                readerWaitsQueue = queuedBytes > 0;
                cvFree.wait(l);
                readerWaits = false;
                readerWaitsFor = SIZE_MAX;
                readerWaitsBudget = false;
                readerWaitsQueue = false;
            }
            viaLane = turn != 0;
            budgetUsed += b.extra;
            if (viaLane) laneBudgetUsed += b.extra;
            Slot& s = slots[b.seq % n];
            s.state = SlotState::Reading;
            s.seq = b.seq;
            if (b.storedNeed > kKeepBytes) spareStored = takeSpare(b.storedNeed, drop);
            if (b.expected > kKeepBytes) sparePlain = takeSpare(b.expected, drop);
        }
        drop.clear();
        const PlanEntry& pe = plan[c.entry];
        Slot& s = slots[b.seq % n];
        s.held = b.extra;
        s.pooled = viaLane;
        s.written = false;
        reserve(s.stored, b.storedNeed, spareStored);
        reserve(s.plain, b.expected, sparePlain);
        s.entry = c.entry;
        s.record = b.record;
        s.block = b.block;
        s.kind = pe.kind;
        s.expected = b.expected;
        s.readable = false;
        s.inTable = b.d != nullptr;
        s.storedLen = 0;
        if (s.inTable) {
            std::copy_n(b.d->DIGESTO.begin(), s.digest.size(), s.digest.begin());
            if (b.fetch) {
                if (srcRecord != b.record) {  // only the main cursor changes volumes
                    {  // what was read so far goes to the workers before a question
                        std::lock_guard l(m);
                        publish();
                    }
                    cvWork.notify_all();
                    src.reset();
                    window.clear();
                    src = openVolume(records.at(b.record).path);
                    if (!src) return;
                    srcRecord = b.record;
                }
                s.readable = readBlock(static_cast<std::uint64_t>(b.d->POSICION), std::span(s.stored.data(), b.storedNeed), !viaLane);
                if (s.readable) s.storedLen = b.storedNeed;
            }
        }
        batch.push_back(b.seq);
        batchBytes += s.storedLen;
        if (viaLane) {
            ++plan[c.entry].readAhead;
        } else {
            ++main.k;
            ++main.fileBlock;
        }
        if (++run >= kLaneChunk) {
            turn = (turn + 1) % (lanes.size() + 1);
            run = 0;
        }
    }
    {
        std::lock_guard l(m);
        publish();
        readerDone = true;
    }
    cvWork.notify_all();
    cvDone.notify_all();
}

}  // namespace quindrell::extract
