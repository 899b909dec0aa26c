#include "create/compression_impl.h"

namespace quindrell::create {

void CompressionJob::Impl::startPipeline() {
    const std::size_t slots = ringSlots(settings.workers);
    ring.resize(slots);
    for (Slot& s : ring) {
        s.plain.resize(qvr::kBlockSize);
        s.stored.reserve(qvr::kMaxStoredBlockSize);
    }
    nextClaim = 0;
    for (unsigned i = 0; i < settings.workers; ++i) workers.emplace_back([this] { workerLoop(); });
    reader = std::thread([this] { readerLoop(); });
}

// Waits for the reader and the workers: they end by themselves once every block has been
// claimed, or at once when the job is stopped.
void CompressionJob::Impl::stopPipeline() {
    if (reader.joinable()) reader.join();
    for (auto& w : workers)
        if (w.joinable()) w.join();
    workers.clear();
    ring.clear();
}

// Reads exactly `size` bytes at `offset` of entry `fi`; asks Abort/Retry while the file is
// shorter than listed or unreadable.
bool CompressionJob::Impl::readChunk(std::uint32_t fi, std::unique_ptr<InputFile>& in, std::uint64_t offset,
                                     std::uint32_t size, std::uint8_t* dst) {
    const Entry& e = entries[fi];
    for (;;) {
        if (stopRequested()) return false;
        int err = 0;
        if (!in) {
            InputInfo info;
            in = services.files->openInput(e.path, &info, &err);
        }
        if (in) {
            const std::int64_t r = in->readAt(offset, std::span(dst, size));
            if (r == static_cast<std::int64_t>(size)) return true;
            err = r < 0 ? static_cast<int>(-r) : 0;
        }
        Answer a = ask(BoxKind::Warning, cannotReadText(e.path), Buttons::AbortRetry);
        if (a == Answer::Retry) {
            in.reset();  // open it afresh: it may have been replaced
            continue;
        }
        addLog(T(msg::COMPR_TEXTO12) + "[" + e.path + "].");
        fail(JobError::CannotReadInput,
             e.path + (err != 0 ? ": " + errnoText(err) : ": shorter than when it was listed"));
        return false;
    }
}

void CompressionJob::Impl::readerLoop() {
    try {
        const std::size_t k = ring.size();
        std::uint64_t seq = 0;
        std::uint32_t fi = 0;
        std::uint32_t j = 0;  // next chunk of entry fi
        std::unique_ptr<InputFile> in;
        std::vector<Slot*> run;
        run.reserve(kRunChunks);
        while (seq < totalBlocks) {
            std::size_t room = 0;
            {
                std::unique_lock lock(m);
                cvReader.wait(lock, [&] {
                    return stop.load() || (!paused.load() && ring[seq % k].state == SlotState::Free);
                });
                if (stop.load()) return;
                // Free slots in a row from seq: the writer frees them in order.
                while (room < std::min(kRunChunks, k) && seq + room < totalBlocks &&
                       ring[(seq + room) % k].state == SlotState::Free)
                    ++room;
            }
            run.clear();
            std::size_t bytes = 0;
            while (run.size() < room && bytes < kRunBytes) {
                while (j >= entries[fi].blocks) {  // files of no block do not occur; be safe
                    ++fi;
                    j = 0;
                    in.reset();
                }
                const Entry& e = entries[fi];
                Slot* slot = &ring[(seq + run.size()) % k];
                const std::uint64_t offset = std::uint64_t{j} * qvr::kBlockSize;
                const std::uint32_t size = qvr::chunkSizeAt(static_cast<std::uint64_t>(e.size), offset);
                if (j == 0 || size > 0) {
                    if (!readChunk(fi, in, offset, size, slot->plain.data())) return;
                }
                slot->file = fi;
                slot->offset = offset;
                slot->size = size;
                slot->kind = e.kind;
                run.push_back(slot);
                bytes += size;
                if (++j >= e.blocks) {
                    ++fi;
                    j = 0;
                    in.reset();  // one open file at a time
                }
            }
            {
                std::lock_guard lock(m);
                for (Slot* slot : run) slot->state = SlotState::Filled;
            }
            seq += run.size();
            if (run.size() > 1) cvWorkers.notify_all();
            else cvWorkers.notify_one();
        }
    } catch (const std::exception& ex) {
        fail(JobError::Internal, ex.what());
    } catch (...) {
        fail(JobError::Internal, "reader failed");
    }
}

void CompressionJob::Impl::workerLoop() {
    std::unique_ptr<qvr::BlockCodec> codec;
    try {
        codec = std::make_unique<qvr::BlockCodec>(*keys);
    } catch (...) {
        fail(JobError::Internal, "the block codec could not be set up");
        return;
    }
    const std::size_t k = ring.size();
    std::vector<Slot*> run;
    run.reserve(kRunChunks);
    for (;;) {
        run.clear();
        {
            std::unique_lock lock(m);
            cvWorkers.wait(lock, [&] {
                return stop.load() || nextClaim >= totalBlocks ||
                       ring[nextClaim % k].state == SlotState::Filled;
            });
            if (stop.load() || nextClaim >= totalBlocks) return;
            // A run of filled chunks of up to kRunBytes (a single chunk of a large file).
            std::size_t bytes = 0;
            while (run.size() < kRunChunks && nextClaim < totalBlocks && bytes < kRunBytes) {
                Slot* slot = &ring[nextClaim % k];
                if (slot->state != SlotState::Filled) break;
                slot->state = SlotState::Working;
                bytes += slot->size + 1024;  // a small chunk still costs its set-up
                run.push_back(slot);
                ++nextClaim;
            }
            if (nextClaim >= totalBlocks)
                cvWorkers.notify_all();  // nothing left to claim: let the others end
            else if (ring[nextClaim % k].state == SlotState::Filled)
                cvWorkers.notify_one();
        }
        for (Slot* slot : run) {
            try {
                auto r = codec->encode(std::span(slot->plain.data(), slot->size), slot->kind);
                slot->ok = r.ok;
                slot->stored.assign(r.stored.begin(), r.stored.end());
                slot->digest = r.digest;
            } catch (...) {
                slot->ok = false;
            }
        }
        {
            std::lock_guard lock(m);
            for (Slot* slot : run) slot->state = SlotState::Done;
        }
        cvWriter.notify_one();
    }
}

}  // namespace quindrell::create
