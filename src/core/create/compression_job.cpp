/*
 * Runs a compression job from its public calls down to its final state. start() launches run() on
 * the job thread; that calls runJob() for set-up, pipeline, closing and renaming, then clears
 * secrets and keeps or removes what is unfinished. Callers on other threads follow the job through
 * progress(), takeLog() and ended(), and read result() at the end. The result is filled in before
 * the end state is set, because result() reads it without a lock.
 */
#include "core/create/compression_impl.h"

#include <exception>

#include "core/common/version.h"

namespace quindrell::create {

// Only lengths are compared, so each path must really begin with base. With base "/a/b/" (5
// characters), "/a/b/c/d.txt" gets the name "c/d.txt"; a path no longer than base gets an empty
// name.
FileList FileList::fromBase(const std::string& base, const std::vector<std::string>& paths) {
    FileList list;
    list.files.reserve(paths.size());
    for (const std::string& p : paths)
        list.files.push_back({p, p.size() > base.size() ? p.substr(base.size()) : std::string()});
    return list;
}

void FileList::append(const FileList& other) {
    files.insert(files.end(), other.files.begin(), other.files.end());
}

std::optional<CancelMode> cancelQuestions(platform::Dialogs& dialogs, std::string_view caption,
                                          const std::function<std::string(common::MessageId)>& text) {
    using platform::Answer;
    using platform::BoxKind;
    using platform::Buttons;
    // Any answer but Yes counts as No here, so nothing is cancelled by default.
    if (dialogs.message(BoxKind::Confirmation, caption, text(common::msg::COMPR_TEXTO19), Buttons::YesNo) !=
        Answer::Yes)
        return std::nullopt;
    // Likewise, anything but Yes to the second question keeps the partial output.
    const bool remove = dialogs.message(BoxKind::Confirmation, caption, text(common::msg::COMPR_TEXTO21),
                                        Buttons::YesNo) == Answer::Yes;
    return remove ? CancelMode::DeleteOutputs : CancelMode::KeepPartial;
}

std::string unfinishedRemovedLine(const std::string& finalName, const std::string& temp, bool removed,
                                  const std::function<std::string(common::MessageId)>& text) {
    return removed ? text(kUnfinishedDeleted) + bracketed(finalName) + text(kUnfinishedDeleted2)
                   : text(kUnfinishedNotDeleted) + bracketed(temp);
}

// -------------------------------------------------------------------- the job thread

bool CompressionJob::Impl::runJob() {
    if (!setUp()) return false;
    setState(JobState::Running);
    startPipeline();
    const bool ok = writeBlocks();
    stopPipeline();
    if (!ok || cancelled.load()) return false;
    setState(JobState::Finishing);
    if (settings.kind == OutputKind::Single) {
        if (!finishSingle()) return false;
    } else {
        // This is the last volume, and headerNow() reads anotherFollows, so the flag must be
        // cleared before closeVolume().
        anotherFollows = false;
        continuingFile = -1;
        lastContinues = false;
        if (!closeVolume()) return false;
    }
    if (cancelled.load()) return false;
    // A single archive gets its final name only here, so a stop at any earlier step leaves it
    // under its temporary one.
    if (!renameOutputs()) return false;
    addLog(T(common::msg::COMPR_TEXTO17));
    return true;
}

void CompressionJob::Impl::run() {
    const auto member = priority.join();
    const bool ok = runGuarded([this] { return runJob(); });
    if (!ok) requestStop();
    // runJob() may have returned or thrown before its own stopPipeline(), so it is called again
    // before the codec, input and keys are torn down.
    stopPipeline();
    writerCodec.reset();
    rereadIn.reset();
    if (keys) keys->wipe();
    wipeString(settings.pass1);
    wipeString(settings.pass2);

    // Read once, so that the clean-up below and the end state work from the same answer even if a
    // cancel arrives meanwhile.
    const bool wasCancelled = cancelled.load(std::memory_order_acquire);
    if (!ok) {
        std::lock_guard lock(failureMutex);
        if (error == JobError::Internal) addLog(T(kInternalLog) + bracketed(errorDetail));
    }
    if (!ok) {
        // Keeping needs both a cancel and KeepPartial; a plain failure removes the unfinished
        // output.
        if (wasCancelled && keepPartial.load(std::memory_order_acquire))
            keepUnfinished();
        else
            removeUnfinished();
    }
    const JobState endState = settle(ok, wasCancelled, res);
    res.identity = firstIdentity;
    res.blocks = static_cast<std::uint32_t>(blocksWritten);
    res.storedBytes = storedTotal;
    res.state = endState;
    keys.reset();
    // Must stay last: from here ended() is true and result() hands out res.
    setState(endState);
}

// -------------------------------------------------------------------- public interface

CompressionJob::CompressionJob(JobSettings settings, JobServices services)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(services))) {}

CompressionJob::~CompressionJob() {
    if (impl_->thread.joinable()) {
        // Uses the default mode, DeleteOutputs, so destroying a running job discards its
        // unfinished output unless an earlier cancel chose otherwise.
        cancel();
        impl_->thread.join();
    }
}

void CompressionJob::start() {
    if (impl_->started) return;
    impl_->started = true;
    // Fails without creating a thread, so wait() returns at once and the destructor has nothing to
    // join.
    if (impl_->services.dialogs == nullptr) {
        impl_->fail(JobError::InvalidSettings, "no dialogs");
        impl_->res.state = JobState::Failed;
        impl_->res.error = JobError::InvalidSettings;
        impl_->setState(JobState::Failed);
        return;
    }
    impl_->setState(JobState::SettingUp);
    impl_->thread = std::thread([this] { impl_->run(); });
}

void CompressionJob::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool CompressionJob::ended() const {
    const JobState s = impl_->state.load(std::memory_order_acquire);
    return s == JobState::Finished || s == JobState::Cancelled || s == JobState::Failed;
}

void CompressionJob::pause() {
    if (!ended()) impl_->setPaused(true);
}

void CompressionJob::resume() { impl_->setPaused(false); }

void CompressionJob::setPriority(common::ThreadPriority p) { impl_->priority.set(p); }

void CompressionJob::cancel(CancelMode mode) { impl_->cancelJob(mode); }

JobProgress CompressionJob::progress() const {
    std::lock_guard lock(impl_->progressMutex);
    return impl_->prog;
}

std::vector<std::string> CompressionJob::takeLog() {
    std::lock_guard lock(impl_->logMutex);
    std::vector<std::string> lines;
    // The swap empties the log under the lock, so each line is handed out once.
    lines.swap(impl_->log);
    return lines;
}

JobResult CompressionJob::result() const {
    // Until the job has ended only the state is filled in, since the job thread may still be
    // writing res.
    if (!ended()) {
        JobResult running;
        running.state = impl_->state.load();
        return running;
    }
    return impl_->res;
}

}  // namespace quindrell::create
