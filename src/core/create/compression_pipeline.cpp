#include "core/create/compression_impl.h"

#include "core/archive/qvr_basics.h"

namespace quindrell::create {

void CompressionJob::Impl::startPipeline() {
    const std::size_t slots = ringSlots(settings.workers);
    ring.resize(slots);
    // One store for the slots' bytes, left as it comes: its pages are touched first by the workers
    // that read chunks into them and keep their stored forms, all at once, and only as far as the
    // job needs them; clearing or allocating them one by one here before any worker starts took
    // this thread some 100 ms of page faults on large inputs.
    constexpr std::size_t kSlotBytes = archive::kBlockSize + archive::kMaxStoredBlockSize;
    ringBytes.reset(new std::uint8_t[slots * kSlotBytes]);
    for (std::size_t i = 0; i < slots; ++i) {
        ring[i].plain = ringBytes.get() + i * kSlotBytes;
        ring[i].storedBytes = ring[i].plain + archive::kBlockSize;
    }
    // Half the ring in runs of two per worker: while one worker is held up, the others still
    // find chunks to take.
    runChunks = std::clamp<std::size_t>(slots / (2 * std::size_t{settings.workers}), 4, kRunChunks);
    nextClaim = 0;
    writerAwaits = 0;
    claimFile = 0;
    claimChunk = 0;
    for (unsigned i = 0; i < settings.workers; ++i)
        workers.emplace_back([this] {
            const auto member = priority.join();
            workerLoop();
        });
}

// Waits for the workers: they end by themselves once every block has been claimed, or at once
// when the job is stopped.
void CompressionJob::Impl::stopPipeline() {
    for (auto& w : workers)
        if (w.joinable()) w.join();
    workers.clear();
    ring.clear();
    ringBytes.reset();
    shared.clear();
}

// Reads exactly `size` bytes at `offset` of entry `fi` for the writer, after a worker could not
// read them: asks Abort/Retry at once for the first chunk of a file that failed (the worker's
// attempt was the first), tries again before asking for its further chunks.
bool CompressionJob::Impl::rereadChunk(const Slot& s, std::uint8_t* dst) {
    const Entry e = entry(s.file);
    const std::string path = listed.path(s.file);
    bool askFirst = false;
    if (rereadFile != static_cast<std::int64_t>(s.file)) {
        rereadFile = s.file;
        rereadIn.reset();
        askFirst = true;
    }
    int err = s.readError;
    for (;;) {
        if (stopRequested()) return false;
        if (!askFirst) {
            err = 0;
            if (!rereadIn) rereadIn = services.files->openProbed(path, e.size, &err);
            if (rereadIn) {
                const std::int64_t r = rereadIn->readAt(s.offset, std::span(dst, s.size));
                if (r == static_cast<std::int64_t>(s.size)) return true;
                err = r < 0 ? static_cast<int>(-r) : 0;
            }
        }
        askFirst = false;
        Answer a = ask(BoxKind::Warning, cannotReadText(path), Buttons::AbortRetry);
        if (a == Answer::Retry) {
            rereadIn.reset();  // open it afresh: it may have been replaced
            continue;
        }
        addLog(T(common::msg::COMPR_TEXTO12) + bracketed(path) + ".");
        fail(JobError::CannotReadInput,
             path + (err != 0 ? ": " + errnoText(err) : ": shorter than when it was listed"));
        return false;
    }
}

// Reads a claimed chunk. A file of one chunk is opened, read and closed here; the chunks of a
// larger file, which several workers read at once, share one opening that the last of them
// closes. A file is thus opened once. A failure is only noted: the writer asks about it when the
// block's turn comes, so that questions come in file order. `path` is the worker's buffer.
void CompressionJob::Impl::readClaimed(Slot& s, std::string& path) {
    s.readFailed = false;
    s.readError = 0;
    s.grew = false;
    const Entry e = entry(s.file);
    const bool last = s.size < archive::kBlockSize;  // a file's last chunk (empty after a whole number)
    int err = 0;
    std::int64_t got = -1;
    // The chunk; the last one with the byte past the listed size, asked for in the same read (the
    // chunk's buffer holds a full chunk): when it comes, the file has grown since it was listed
    // (the archive holds the bytes it had then).
    const auto readChunk = [&](InputFile& in) {
        const std::int64_t n = in.readAtLeast(s.offset, std::span(s.plain, last ? s.size + 1 : s.size), s.size);
        s.grew = last && n == static_cast<std::int64_t>(s.size) + 1;
        return s.grew ? n - 1 : n;
    };
    if (e.blocks == 1) {
        listed.pathInto(s.file, path);
        if (auto in = services.files->openProbed(path, e.size, &err)) got = readChunk(*in);
    } else {
        std::shared_ptr<InputFile> in;
        {
            std::lock_guard lock(sharedMutex);
            SharedInput& si = shared[s.file];
            if (!si.tried) {
                si.tried = true;
                si.left = e.blocks;
                listed.pathInto(s.file, path);
                si.in = services.files->openProbed(path, e.size, &si.error);
            }
            in = si.in;
            err = si.error;
        }
        if (in) got = readChunk(*in);
        std::lock_guard lock(sharedMutex);
        auto it = shared.find(s.file);
        if (it != shared.end() && --it->second.left == 0) shared.erase(it);
    }
    if (got == static_cast<std::int64_t>(s.size)) return;
    s.readFailed = true;
    s.readError = got < 0 && err == 0 ? static_cast<int>(-got) : err;
}

// A worker claims runs of chunks in block order, reads them and compresses them. A run holds up
// to runChunks chunks or about kRunBytes plain bytes (a full chunk goes alone), so that small
// files cost one lock and at most one wake-up per run, not per chunk.
void CompressionJob::Impl::workerLoop() {
    std::unique_ptr<archive::BlockCodec> codec;
    try {
        codec = std::make_unique<archive::BlockCodec>(*keys);
    } catch (...) {
        fail(JobError::Internal, "the block codec could not be set up");
        return;
    }
    const std::size_t k = ring.size();
    std::vector<Slot*> run;
    run.reserve(kRunChunks);
    std::string path;
    try {
        for (;;) {
            run.clear();
            {
                std::unique_lock lock(m);
                cvWorkers.wait(lock, [&] {
                    return stop.load() || nextClaim >= totalBlocks ||
                           (!paused.load() && ring[nextClaim % k].state == SlotState::Free);
                });
                if (stop.load() || nextClaim >= totalBlocks) return;
                std::size_t bytes = 0;
                while (run.size() < runChunks && nextClaim < totalBlocks && bytes < kRunBytes) {
                    Slot* slot = &ring[nextClaim % k];
                    if (slot->state != SlotState::Free) break;
                    while (claimChunk >= entry(claimFile).blocks) {  // files of no block do not occur; be safe
                        ++claimFile;
                        claimChunk = 0;
                    }
                    const Entry e = entry(claimFile);
                    const std::uint64_t offset = std::uint64_t{claimChunk} * archive::kBlockSize;
                    slot->file = claimFile;
                    slot->offset = offset;
                    slot->size = archive::chunkSizeAt(static_cast<std::uint64_t>(e.size), offset);
                    slot->kind = e.kind;
                    slot->seq = nextClaim;
                    slot->state = SlotState::Working;
                    bytes += slot->size + 1024;  // a small chunk still costs its opening and set-up
                    run.push_back(slot);
                    ++nextClaim;
                    if (++claimChunk >= e.blocks) {
                        ++claimFile;
                        claimChunk = 0;
                    }
                }
                if (nextClaim >= totalBlocks)
                    cvWorkers.notify_all();  // nothing left to claim: let the others end
                else if (ring[nextClaim % k].state == SlotState::Free)
                    cvWorkers.notify_one();
            }
            for (std::size_t i = 0; i < run.size(); ++i) {
                Slot* slot = run[i];
                if (i > 0 && paused.load(std::memory_order_acquire)) {
                    // No further chunk is read while the job is paused.
                    std::unique_lock lock(m);
                    cvWorkers.wait(lock, [&] { return stop.load() || !paused.load(); });
                }
                if (stopRequested()) return;
                readClaimed(*slot, path);
                slot->ok = true;
                if (slot->readFailed) continue;  // read again by the writer
                try {
                    auto r = codec->encode(std::span(slot->plain, slot->size), slot->kind);
                    slot->ok = r.ok;
                    slot->keepStored(r.stored);
                    slot->digest = r.digest;
                } catch (...) {
                    slot->ok = false;
                }
            }
            bool wanted = false;  // the writer waits for one of these blocks
            {
                std::lock_guard lock(m);
                for (Slot* slot : run) slot->state = SlotState::Done;
                wanted = run.front()->seq <= writerAwaits && writerAwaits <= run.back()->seq;
            }
            if (wanted) cvWriter.notify_one();
        }
    } catch (const std::exception& ex) {
        fail(JobError::Internal, ex.what());
    } catch (...) {
        fail(JobError::Internal, "a worker failed");
    }
}

}  // namespace quindrell::create
