/*
 * Drives an extraction job from outside and runs its outer frame on one job thread. start()
 * launches run(), which calls the old-format path or the other one, settles the result, logs the
 * closing line and raises ended last. Mutex m covers the pause and stop flags that waits test,
 * while pm covers progress, result and the time sampler; the code here takes them one after the
 * other, never nested. The caller polls progress() and takeLog(), and applies the block flags once
 * ended() is true.
 */
#include "core/extract/extraction_job_impl.h"

#include <limits>

#include "core/common/general.h"

namespace quindrell::extract {

bool extractedWhole(const ExtractionResult& r) {
    return r.state == ExtractionState::Finished && r.filesSkipped == 0 && r.filesFailed == 0 && r.damagedBlocks == 0 &&
           r.undecodableBlocks == 0 && r.damagedRecords == 0 && r.filesIncomplete == 0 && r.filesMissing == 0 &&
           r.damagedVolumes == 0 && r.damagedFiles == 0 && r.damagedStructure == 0;
}

void TimeLeftSampler::update(ExtractionProgress& p, std::chrono::steady_clock::time_point now) {
    if (p.state == ExtractionState::Running && !p.paused && !p.waitingForAnswer) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
        // Shorter gaps leave last_ untouched, so frequent polls add up to a full second instead of
        // resetting the sample; this also keeps ms from being zero in the division.
        if (ms >= 1000) {
            // Sizes of foreign entries may be anything up to INT64_MAX: no overflow on the way.
            const __int128 drop = (static_cast<__int128>(lastRemaining_) - p.bytesRemaining) * 1000 / ms;
            // Scales the drop to one second and adds it back, giving what would have remained a
            // second ago. If 5000 bytes fell to 3000 in 2000 ms, drop is 1000 and previous 4000.
            // The clamp keeps the narrowing cast below in range.
            const __int128 previous = std::clamp<__int128>(drop + p.bytesRemaining, std::numeric_limits<std::int64_t>::min(),
                                                           std::numeric_limits<std::int64_t>::max());
            p.timeLeft = common::timeLeftText(static_cast<std::int64_t>(previous), p.bytesRemaining);
            restart(now, p.bytesRemaining);
        }
    } else {
        // Moving the baseline along keeps a pause or an open question from counting as slow
        // progress afterwards.
        restart(now, p.bytesRemaining);
    }
}

bool entryNameKnown(const Tfichero& e) {
    if (e.OCULTO) return e.DESCIFRADO;
    // Placeholder texts are compared for damaged entries only, so an intact file really called
    // "ERROR" keeps its name.
    if (!e.DANADO) return true;
    // An undecodable name was replaced by the placeholder text of the language of the moment.
    if (e.NOMBRE == "ERROR" || e.NOMBRE == "*ENC*") return false;
    for (std::uint32_t lang = 0; lang < common::LANGUAGE_COUNT; ++lang)
        if (e.NOMBRE == common::messageOf(lang, common::msg::DESC_TEXTO9.number)) return false;
    return true;
}

// Wakes n workers (all of them when n reaches their number).
void ExtractionJob::Impl::wakeWorkers(std::uint64_t n) {
    if (n >= workers) {
        cvWork.notify_all();
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) cvWork.notify_one();
}

bool ExtractionJob::Impl::stopping() { return stopFlag.load(std::memory_order_acquire); }

void ExtractionJob::Impl::setPaused(bool on) {
    {
        // Changed under m so that a waiter cannot test the old value and then miss the
        // notification.
        std::lock_guard l(m);
        paused = on;
    }
    {
        std::lock_guard l(pm);
        prog.paused = on;
    }
    cvWork.notify_all();
    cvDone.notify_all();
    cvFree.notify_all();
}

void ExtractionJob::Impl::requestStop() {
    {
        std::lock_guard l(m);
        // The stop takes three forms: stop for wait conditions under m, stopFlag for checks
        // without the lock, and stopSource for the token given to the old-format worker.
        stop = true;
        stopFlag.store(true, std::memory_order_release);
    }
    stopSource.request_stop();
    cvWork.notify_all();
    cvDone.notify_all();
    cvFree.notify_all();
}

void ExtractionJob::Impl::fail(ExtractionState state, ExtractionError error, const std::string& detail) {
    {
        std::lock_guard l(pm);
        // The first error wins: failures that follow from it, or that come after a cancel, only
        // repeat the stop request.
        if (res.error == ExtractionError::None) {
            res.state = state;
            res.error = error;
            res.detail = detail;
        }
    }
    requestStop();
}

void ExtractionJob::Impl::runOld() {
    Qkd2Hooks h;
    h.dialogs = dialogs;
    h.fileSystem = fs;
    h.log = [this](const std::string& l) { log(l); };
    h.holdWhilePaused = [this] {
        std::unique_lock l(m);
        // A stop ends the wait even while paused; otherwise cancelling a paused job would never
        // let its thread finish.
        cvFree.wait(l, [&] { return stop || !paused; });
        return !stop;
    };
    h.progress = [this](const Qkd2Progress& q) {
        std::lock_guard l(pm);
        // An index past the count gives 0 rather than wrapping round: with 5 files and index 7, 5
        // - 5.
        prog.filesRemaining = q.fileCount - std::min(q.index, q.fileCount);
        prog.bytesTotal = q.archiveSize;
        prog.bytesDone = q.position;
        prog.bytesRemaining = q.archiveSize - q.position;
        prog.currentName = q.currentName;
        prog.currentSize = q.fileSize;
        prog.currentRemaining = q.fileSize - q.written;
        // An empty file counts as complete, which also avoids dividing by zero; 50 of 200 bytes
        // gives 25.
        prog.filePercent = q.fileSize <= 0 ? 100 : static_cast<int>(std::clamp<std::int64_t>(q.written * 100 / q.fileSize, 0, 100));
        prog.totalPercent = q.archiveSize <= 0 ? 100 : static_cast<int>(std::clamp<std::int64_t>(q.position * 100 / q.archiveSize, 0, 100));
    };
    h.asking = [this](bool on) { setAsking(on); };
    h.protectedFiles = archiveIds;
    const Qkd2Summary sum = runQkd2Extraction(qkd2, h, stopSource.get_token());
    // Locked only after the extraction returns, because the progress hook takes pm during it.
    std::lock_guard l(pm);
    res.filesWritten = sum.filesWritten;
    res.filesSkipped = sum.filesSkipped;
    res.damagedRecords = sum.damagedRecords;
    res.filesIncomplete = sum.filesIncomplete;
    res.filesFailed = sum.filesFailed;
    res.incompleteFile = sum.incompleteFile;
    switch (sum.outcome) {
        case Qkd2Outcome::Finished:
            // A cancel that arrived as the last file was ending still stands.
            if (res.state != ExtractionState::Cancelled) res.state = ExtractionState::Finished;
            break;
        case Qkd2Outcome::OpenFailed:
            res.state = ExtractionState::Failed;
            res.error = ExtractionError::CannotOpenArchive;
            res.detail = qkd2.archivePath;
            break;
        case Qkd2Outcome::Cancelled:
        case Qkd2Outcome::Stopped:
            res.state = ExtractionState::Cancelled;
            res.error = ExtractionError::UserCancelled;
            break;
    }
}

void ExtractionJob::Impl::run() {
    const auto member = priority.join();
    if (oldFormat) runOld();
    else runQvr();
    ExtractionState final;
    ExtractionError error;
    {
        std::lock_guard l(pm);
        final = res.state;
        error = res.error;
        if (final == ExtractionState::Finished) {
            prog.totalPercent = prog.filePercent = 100;
            prog.currentRemaining = 0;
            prog.filesRemaining = 0;
        }
    }
    if (final == ExtractionState::Finished) {
        log(str(common::DT(oldFormat ? common::msg::DESC_TOT_TEX10 : common::msg::DESC_TOT_TEX21)));
    } else if (oldFormat && error == ExtractionError::CannotOpenArchive) {
        log(str(common::DT(common::msg::DESC_TOT_TEX6)));
    }
    {
        std::lock_guard l(pm);
        prog.state = final;
        prog.paused = false;
        prog.waitingForAnswer = false;
    }
    // Stored last, with release order: a thread that sees true through ended() also sees the job
    // thread's earlier writes, including the records that applyBlockFlags reads without a lock.
    ended.store(true, std::memory_order_release);
}

ExtractionJob::ExtractionJob(const ArchiveSession& session, ExtractionSettings settings, ExtractionServices services)
    : impl_(std::make_unique<Impl>(session, std::move(settings), services)) {}

ExtractionJob::~ExtractionJob() {
    if (impl_->started.load()) {
        // The job thread works on impl_, so it must be stopped and joined before impl_ is
        // destroyed.
        impl_->requestStop();
        wait();
    }
}

void ExtractionJob::start() {
    if (impl_->started.exchange(true)) return;
    {
        std::lock_guard l(impl_->pm);
        // Set before the thread exists, so a poll after start() never shows Idle and the first
        // time sample counts from here.
        impl_->prog.state = ExtractionState::Running;
        impl_->res.state = ExtractionState::Running;
        impl_->sampler.restart(impl_->clock->now(), impl_->prog.bytesRemaining);
    }
    impl_->thread = std::jthread([this] { impl_->run(); });
}

void ExtractionJob::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool ExtractionJob::ended() const { return impl_->ended.load(std::memory_order_acquire); }

void ExtractionJob::pause() {
    // Ignored after the end, so that the final snapshot does not turn back to paused.
    if (!ended()) impl_->setPaused(true);
}

void ExtractionJob::resume() { impl_->setPaused(false); }

void ExtractionJob::setPriority(common::ThreadPriority p) { impl_->priority.set(p); }

void ExtractionJob::cancel() {
    if (ended() || !impl_->started.load()) return;
    {
        std::lock_guard l(impl_->pm);
        // An outcome already recorded, such as a failure, is kept; only a running job becomes
        // cancelled.
        if (impl_->res.state == ExtractionState::Running) {
            impl_->res.state = ExtractionState::Cancelled;
            impl_->res.error = ExtractionError::UserCancelled;
        }
    }
    impl_->log(str(common::DT(common::msg::DESC_TOT_TEX9)));
    impl_->requestStop();
}

ExtractionProgress ExtractionJob::progress() const {
    std::lock_guard l(impl_->pm);
    // The time left is refreshed by the polling itself, so it advances only as often as someone
    // calls this.
    impl_->sampler.update(impl_->prog, impl_->clock->now());
    return impl_->prog;
}

std::vector<std::string> ExtractionJob::takeLog() {
    std::lock_guard l(impl_->lm);
    std::vector<std::string> out;
    out.swap(impl_->logLines);
    return out;
}

ExtractionResult ExtractionJob::result() const {
    std::lock_guard l(impl_->pm);
    return impl_->res;
}

void ExtractionJob::applyBlockFlags(ArchiveSession& session) const {
    if (!ended()) return;
    for (const auto& [idx, rc] : impl_->records) {
        // Index 0 means the main archive and higher ones a volume: with three elements in
        // MULTI_QVR, 2 is used and 3 is skipped.
        archive::TQVR* q = idx == 0 ? &session.QVR : idx < session.MULTI_QVR.size() ? &session.MULTI_QVR[idx] : nullptr;
        if (q == nullptr) continue;
        // The session may have changed since the job copied its tables, so only blocks present in
        // both are touched.
        const std::size_t n = std::min(rc.flags.size(), q->TABLA_BLOQUES.size());
        for (std::size_t k = 0; k < n; ++k) {
            // 1 clears the mark and 2 sets it; any other value leaves the session's own mark as it
            // was.
            if (rc.flags[k] == 1) q->TABLA_BLOQUES[k].DANADO = false;
            else if (rc.flags[k] == 2) q->TABLA_BLOQUES[k].DANADO = true;
        }
    }
}

}  // namespace quindrell::extract
