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
class ExtractionJob::Impl::Reader {
public:
    explicit Reader(Impl& job) : job_(job), n_(job.slots.size()) { batch_.reserve(kBatchBlocks); }
    void run();

private:
    // Blocks read and not yet handed to the workers go in batches, with one wake-up, once there
    // are enough of them or before the reader waits.
    static constexpr std::size_t kBatchBlocks = 32;
    static constexpr std::uint64_t kBatchBytes = 256 * 1024;
    // Small blocks lie one after the other in the archive: those of the main cursor are read a
    // window at a time.
    static constexpr std::uint32_t kSmallBlock = 16 * 1024;
    static constexpr std::uint64_t kWindow = 256 * 1024;

    std::uint64_t publish();
    bool readBlock(std::uint64_t at, std::span<std::uint8_t> out, bool viaWindow);
    BlockAt blockAt(const Cursor& c) const;
    bool settle();
    bool room(const BlockAt& b, bool lane) const;
    bool laneCursor(std::size_t i, Cursor& c) const;
    // A block claimed for reading: where it is, whether a lane reads it, and the spare buffers
    // taken for it (those it does not use are freed when it is read).
    struct Claimed {
        Cursor c;
        BlockAt b;
        bool viaLane = false;
        BlockBuffer spareStored, sparePlain;
    };
    bool claim(const BlockAt& mainBlock, Claimed& k);
    bool fill(Claimed& k);
    void advance(const Claimed& k);

    Impl& job_;
    const std::size_t n_;  // slots
    std::unique_ptr<common::FileSource> src_;
    std::uint32_t srcRecord_ = kNone;
    std::vector<std::uint64_t> batch_;
    std::uint64_t batchBytes_ = 0;
    std::vector<std::uint8_t> window_;
    std::uint64_t windowAt_ = 0;
    std::vector<BlockBuffer> drop_;  // spare buffers given up to stay within the budget
    Cursor main_;
    bool fresh_ = true;       // the main cursor has read nothing of its entry yet
    std::size_t turn_ = 0;    // 0: the main cursor; i + 1: lane i
    std::uint32_t run_ = 0;   // blocks read on this turn
};

void ExtractionJob::Impl::readerMain() { Reader(*this).run(); }

void ExtractionJob::Impl::Reader::run() {
    while (settle()) {
        const BlockAt mainBlock = blockAt(main_);
        Claimed k{main_, mainBlock, false, {}, {}};
        if (!claim(mainBlock, k)) return;
        drop_.clear();
        if (!fill(k)) return;
        advance(k);
    }
    {
        std::lock_guard l(job_.m);
        publish();
        job_.readerDone = true;
    }
    job_.cvWork.notify_all();
    job_.cvDone.notify_all();
}

// Hands the batch to the workers; the number of them to wake. Caller holds m.
std::uint64_t ExtractionJob::Impl::Reader::publish() {
    job_.queuedBytes += batchBytes_;
    for (const std::uint64_t q : batch_) {
        job_.slots[q % n_].state = SlotState::Queued;
        job_.queue.push_back(q);
    }
    // One worker for a few small blocks, one for every 32 KiB stored.
    const std::uint64_t count = batch_.size();
    const std::uint64_t wakes = std::min(count, std::max<std::uint64_t>((count + 7) / 8, batchBytes_ / (32 * 1024)));
    batch_.clear();
    batchBytes_ = 0;
    return wakes;
}

bool ExtractionJob::Impl::Reader::readBlock(std::uint64_t at, std::span<std::uint8_t> out, bool viaWindow) {
    if (!viaWindow || out.size() > kSmallBlock) return src_->readAt(at, out);
    if (at < windowAt_ || at - windowAt_ > window_.size() || out.size() > window_.size() - (at - windowAt_)) {
        if (!src_->contains(at, out.size())) return false;
        window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, src_->size() - at)));
        if (!src_->readAt(at, window_)) {
            window_.clear();
            return false;
        }
        windowAt_ = at;
    }
    if (!out.empty()) std::memcpy(out.data(), window_.data() + (at - windowAt_), out.size());
    return true;
}

BlockAt ExtractionJob::Impl::Reader::blockAt(const Cursor& c) const {
    const PlanEntry& pe = job_.plan[c.entry];
    const Piece& piece = job_.pieces[pe.firstPiece + c.piece];
    const RecordCopy& rc = job_.records.at(piece.record);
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
}

// Moves the main cursor past finished pieces and entries, taking over what lanes read of the
// entry it comes to; false at the end of the plan.
bool ExtractionJob::Impl::Reader::settle() {
    while (main_.entry < job_.plan.size()) {
        const PlanEntry& pe = job_.plan[main_.entry];
        if (!pe.skip) {
            if (fresh_ && pe.readAhead > 0) main_.k = static_cast<std::uint32_t>(main_.fileBlock = pe.readAhead);
            fresh_ = false;
            while (main_.piece < pe.pieceCount && main_.k >= job_.pieces[pe.firstPiece + main_.piece].count) {
                ++main_.piece;
                main_.k = 0;
            }
            if (main_.piece < pe.pieceCount) return true;
        }
        main_ = Cursor{main_.entry + 1, 0, 0, 0};
        fresh_ = true;
    }
    return false;
}

// Caller holds m. Whether the block can be read now: its slot is free and the budget (and,
// for a lane, the lanes' share) has room.
bool ExtractionJob::Impl::Reader::room(const BlockAt& b, bool lane) const {
    if (job_.slots[b.seq % n_].state != SlotState::Free) return false;
    const std::uint64_t queued = job_.queuedBytes + batchBytes_;
    if (queued > 0 && queued + b.storedNeed > job_.queueLimit) return false;
    if (b.extra > 0 && job_.budgetUsed > 0 && job_.budgetUsed + b.extra > job_.budget) return false;
    return !lane || b.extra == 0 || job_.laneBudgetUsed + b.extra <= job_.laneBudget;
}

// Caller holds m. The cursor of lane i, when it may read a block of its file ahead now: a file
// after the main cursor's, of one piece in the archive file open, with fewer blocks read and
// not written than its share.
bool ExtractionJob::Impl::Reader::laneCursor(std::size_t i, Cursor& c) const {
    const Lane& lane = job_.lanes[i];
    if (lane.entry == kNone || lane.stopped || lane.entry <= main_.entry || !src_) return false;
    const PlanEntry& pe = job_.plan[lane.entry];
    if (pe.pieceCount != 1 || job_.pieces[pe.firstPiece].record != srcRecord_ || pe.readAhead >= pe.blocks) return false;
    const std::uint64_t share = std::max<std::uint64_t>(
        kLaneChunk, job_.laneBudget / (2 * std::uint64_t{kBigBytes}) / std::max<std::size_t>(1, job_.lanesActive));
    if (pe.readAhead - std::min(pe.readAhead, lane.next) >= share) return false;
    c = Cursor{lane.entry, 0, static_cast<std::uint32_t>(pe.readAhead), pe.readAhead};
    return true;
}

// Waits until the main cursor or a lane, taking turns, may read a block, then claims its slot and
// budget and takes spare buffers for it. False when the job stops.
bool ExtractionJob::Impl::Reader::claim(const BlockAt& mainBlock, Claimed& k) {
    Cursor& c = k.c;
    BlockAt& b = k.b;
    std::unique_lock l(job_.m);
    std::uint64_t wakes = 0;
    if (batch_.size() >= kBatchBlocks || batchBytes_ >= kBatchBytes) wakes = publish();
    if (wakes > 0) {
        l.unlock();
        job_.wakeWorkers(wakes);
        l.lock();
    }
    while (true) {
        if (job_.stop) return false;
        bool found = false;
        if (!job_.paused) {
            for (std::size_t a = 0; a <= job_.lanes.size() && !found; ++a) {
                const std::size_t t = (turn_ + a) % (job_.lanes.size() + 1);
                if (t == 0) {
                    found = room(mainBlock, false);
                    c = main_;
                    b = mainBlock;
                } else if (laneCursor(t - 1, c)) {
                    b = blockAt(c);
                    found = room(b, true);
                }
                if (found && t != turn_) {
                    turn_ = t;
                    run_ = 0;
                }
            }
        }
        if (found) break;
        // Nothing can be read: what was read goes to the workers, and the reader waits.
        if (!batch_.empty()) {
            wakes = publish();
            l.unlock();
            job_.wakeWorkers(wakes);
            l.lock();
            continue;
        }
        job_.readerWaits = true;
        job_.readerWaitsFor = job_.slots[mainBlock.seq % n_].state != SlotState::Free ? mainBlock.seq % n_ : SIZE_MAX;
        job_.readerWaitsBudget = job_.readerWaitsFor == SIZE_MAX || job_.lanesActive > 0;
        job_.readerWaitsQueue = job_.queuedBytes > 0;
        job_.cvFree.wait(l);
        job_.readerWaits = false;
        job_.readerWaitsFor = SIZE_MAX;
        job_.readerWaitsBudget = false;
        job_.readerWaitsQueue = false;
    }
    k.viaLane = turn_ != 0;
    job_.budgetUsed += b.extra;
    if (k.viaLane) job_.laneBudgetUsed += b.extra;
    Slot& s = job_.slots[b.seq % n_];
    s.state = SlotState::Reading;
    s.seq = b.seq;
    if (b.storedNeed > kKeepBytes) k.spareStored = job_.takeSpare(b.storedNeed, drop_);
    if (b.expected > kKeepBytes) k.sparePlain = job_.takeSpare(b.expected, drop_);
    return true;
}

// Fills the claimed slot: its buffers, what it holds, and the stored bytes of the block, opening
// the block's archive file when it is another one. False when that file cannot be opened.
bool ExtractionJob::Impl::Reader::fill(Claimed& k) {
    const Cursor& c = k.c;
    const BlockAt& b = k.b;
    const PlanEntry& pe = job_.plan[c.entry];
    Slot& s = job_.slots[b.seq % n_];
    s.held = b.extra;
    s.pooled = k.viaLane;
    s.written = false;
    reserve(s.stored, b.storedNeed, k.spareStored);
    reserve(s.plain, b.expected, k.sparePlain);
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
            if (srcRecord_ != b.record) {  // only the main cursor changes volumes
                {  // what was read so far goes to the workers before a question
                    std::lock_guard l(job_.m);
                    publish();
                }
                job_.cvWork.notify_all();
                src_.reset();
                window_.clear();
                src_ = job_.openVolume(job_.records.at(b.record).path);
                if (!src_) return false;
                srcRecord_ = b.record;
            }
            s.readable = readBlock(static_cast<std::uint64_t>(b.d->POSICION), std::span(s.stored.data(), b.storedNeed), !k.viaLane);
            if (s.readable) s.storedLen = b.storedNeed;
        }
    }
    batch_.push_back(b.seq);
    batchBytes_ += s.storedLen;
    return true;
}

// Moves the cursor that read the block on, and passes the turn after a chunk of blocks.
void ExtractionJob::Impl::Reader::advance(const Claimed& k) {
    if (k.viaLane) {
        ++job_.plan[k.c.entry].readAhead;
    } else {
        ++main_.k;
        ++main_.fileBlock;
    }
    if (++run_ >= kLaneChunk) {
        turn_ = (turn_ + 1) % (job_.lanes.size() + 1);
        run_ = 0;
    }
}

}  // namespace quindrell::extract
