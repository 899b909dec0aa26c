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

void ExtractionJob::Impl::readerMain() {
    std::unique_ptr<FileSource> src;
    std::uint32_t srcRecord = kNone;
    std::uint64_t seq = 0;
    const std::size_t n = slots.size();
    for (std::uint32_t ei = 0; ei < plan.size(); ++ei) {
        const PlanEntry& pe = plan[ei];
        if (pe.skip) continue;
        std::uint64_t fileBlock = 0;
        for (const Piece& piece : pe.pieces) {
            RecordCopy& rc = records.at(piece.record);
            for (std::uint32_t k = 0; k < piece.count; ++k, ++fileBlock) {
                {
                    std::unique_lock l(m);
                    readerWaitsFor = seq % n;
                    cvFree.wait(l, [&] { return stop || (!paused && slots[seq % n].state == SlotState::Free); });
                    readerWaitsFor = SIZE_MAX;
                    if (stop) return;
                }
                Slot& s = slots[seq % n];
                s.seq = seq;
                s.entry = ei;
                s.record = piece.record;
                s.block = piece.first + k;
                s.kind = pe.kind;
                // A piece that continues a file (its earlier volumes were not read) starts at
                // its offset in the file, and its blocks have the sizes they have there.
                const std::uint64_t offset = pe.start + fileBlock * qvr::kBlockSize;
                s.expected = offset >= static_cast<std::uint64_t>(pe.size)
                                 ? 0
                                 : qvr::chunkSizeAt(static_cast<std::uint64_t>(pe.size), offset);
                s.readable = false;
                s.inTable = s.block < rc.table.size();
                s.storedLen = 0;
                if (s.inTable) {
                    const archive::TBDB& d = rc.table[s.block];
                    std::copy_n(d.DIGESTO.begin(), s.digest.size(), s.digest.begin());
                    if (d.TAM <= qvr::kMaxStoredBlockSize && d.POSICION >= 0) {
                        if (srcRecord != piece.record) {
                            src.reset();
                            src = openVolume(rc.path);
                            if (!src) return;
                            srcRecord = piece.record;
                        }
                        s.readable = src->readAt(static_cast<std::uint64_t>(d.POSICION),
                                                 std::span(s.stored.data(), d.TAM));
                        if (s.readable) s.storedLen = d.TAM;
                    }
                }
                {
                    std::lock_guard l(m);
                    s.state = SlotState::Queued;
                    queue.push_back(seq);
                }
                cvWork.notify_one();
                ++seq;
            }
        }
    }
    {
        std::lock_guard l(m);
        readerDone = true;
        totalSeq = seq;
    }
    cvDone.notify_all();
}

}  // namespace quindrell::extract
