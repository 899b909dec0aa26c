#pragma once
// What every packing job (the QVR job, the ZIP job) shares: its services, the pipeline's lock and
// wake-ups, the stop, pause and cancel flags, the progress snapshot, the log, the questions put to
// the user, the first failure and the priority of its threads. A job's own state derives from it.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/common/path_text.h"
#include "core/common/version.h"
#include "core/create/compression_job.h"
#include "core/platform/system.h"
#include "core/common/thread_priority.h"

namespace quindrell::create {

// A name or path in a log line or a question: bracketed, with control characters and bytes that
// are not UTF-8 escaped, so that it cannot steer a terminal and a line stays one line.
inline std::string bracketed(std::string_view name) { return "[" + common::escapeForTerminal(name) + "]"; }
// A folder in the disk-full texts: ["folder"].
inline std::string bracketedFolder(std::string_view folder) {
    return "[\"" + common::escapeForTerminal(folder) + "\"]";
}

// Why a listed name could not come back out of an archive as it is: extraction refuses control
// characters, takes "\" for a folder separator, and a name that is not UTF-8 cannot be stored
// as it is (QVR names are UTF-16; ZIP readers take such names for code page 437).
enum class NameRefusal : std::uint8_t { None, NotUtf8, ControlCharacter, Backslash };
inline NameRefusal nameRefusal(std::string_view name) {
    if (!common::isUtf8(name)) return NameRefusal::NotUtf8;
    if (common::hasControlCharacter(name)) return NameRefusal::ControlCharacter;
    if (name.find('\\') != std::string_view::npos) return NameRefusal::Backslash;
    return NameRefusal::None;
}
// The log text that goes before the bracketed path of a file left out for its name.
inline common::MessageId nameRefusalLog(NameRefusal r) {
    return r == NameRefusal::NotUtf8 ? kNameNotUtf8Log
           : r == NameRefusal::ControlCharacter ? kNameControlLog
                                                : kNameBackslashLog;
}

struct JobCore {
    JobServices services;

    mutable std::mutex m;  // guards the ring, the pipeline counters and the stop flag changes
    std::condition_variable cvReader, cvWorkers, cvWriter;
    std::atomic<bool> stop{false};           // the pipeline must end (cancel or failure)
    std::atomic<bool> cancelClaimed{false};  // the first cancel decides the mode
    std::atomic<bool> keepPartial{false};    // written before `cancelled`
    std::atomic<bool> cancelled{false};
    std::atomic<bool> paused{false};
    std::atomic<JobState> state{JobState::Idle};

    mutable std::mutex progressMutex;
    JobProgress prog;
    std::mutex logMutex;
    std::vector<std::string> log;
    // Under logMutex: the lines that say what the archive does not give back as listed.
    std::vector<std::string> notes;
    std::uint32_t filesLeftOut = 0;
    std::uint32_t filesChanged = 0;
    std::mutex questionMutex;
    std::mutex failureMutex;
    JobError error = JobError::None;
    std::string errorDetail;
    // The threads that do the job's work, at the priority of the window's list.
    common::ThreadPriorityGroup priority{[this] { addLog(T(common::kPriorityRefusedLog)); }};

    // Missing services take the system's.
    explicit JobCore(JobServices sv) : services(std::move(sv)) {
        if (services.fileSystem == nullptr) services.fileSystem = &platform::systemFileSystem();
        if (services.random == nullptr) services.random = &platform::systemRandom();
        if (services.files == nullptr) services.files = &systemJobFiles();
        if (!services.text) services.text = [](common::MessageId id) { return std::string(common::DT(id)); };
    }

    std::string T(common::MessageId id) const { return services.text(id); }

    void addLog(std::string line) {
        std::lock_guard lock(logMutex);
        log.push_back(std::move(line));
    }

    enum class Note : std::uint8_t { LeftOut, Changed, Info };
    // A log line about a file the archive does not give back as listed (or the hidden count).
    void note(std::string line, Note kind) {
        std::lock_guard lock(logMutex);
        log.push_back(line);
        notes.push_back(std::move(line));
        if (kind == Note::LeftOut) ++filesLeftOut;
        if (kind == Note::Changed) ++filesChanged;
    }

    // The count of names left out of the picked folders for beginning with ".", when there are.
    void noteHidden(std::int64_t count) {
        if (count > 0) note(T(kHiddenLeftOutLog) + common::INTTOSTRC(count), Note::Info);
    }

    void setState(JobState s) {
        {
            std::lock_guard lock(progressMutex);
            prog.state = s;
        }
        state.store(s, std::memory_order_release);
    }

    bool stopRequested() const { return stop.load(std::memory_order_acquire); }

    void requestStop() {
        {
            std::lock_guard lock(m);
            stop.store(true, std::memory_order_release);
        }
        cvReader.notify_all();
        cvWorkers.notify_all();
        cvWriter.notify_all();
    }

    // Records the first failure and stops the pipeline.
    void fail(JobError e, std::string detail) {
        {
            std::lock_guard lock(failureMutex);
            if (error == JobError::None) {
                error = e;
                errorDetail = std::move(detail);
            }
        }
        requestStop();
    }

    // Runs the job's body on its thread; an exception that escapes it is an internal failure.
    // True when the body says the job finished.
    template <typename Body>
    bool runGuarded(Body&& body) {
        try {
            return body();
        } catch (const std::exception& ex) {
            fail(JobError::Internal, ex.what());
        } catch (...) {
            fail(JobError::Internal, "unexpected failure");
        }
        return false;
    }

    // Once the job has ended: its first failure goes into `result` (none when it finished), and the
    // state it ended in is returned.
    template <typename Result>
    JobState settle(bool ok, bool wasCancelled, Result& result) {
        {
            std::lock_guard lock(failureMutex);
            result.error = ok ? JobError::None : error;
            result.detail = ok ? std::string() : errorDetail;
        }
        {
            std::lock_guard lock(logMutex);
            result.notes = notes;
            result.filesLeftOut = filesLeftOut;
            result.filesChanged = filesChanged;
        }
        return ok ? JobState::Finished : wasCancelled ? JobState::Cancelled : JobState::Failed;
    }

    // What cancel() does; the first call decides the mode. False once the job has ended or
    // another cancel came first. `byUser` logs "cancelled by the user"; a job that ends itself
    // this way (a full disk) has said why already.
    bool cancelJob(CancelMode mode, bool byUser = true) {
        const JobState s = state.load(std::memory_order_acquire);
        if (s == JobState::Finished || s == JobState::Cancelled || s == JobState::Failed) return false;
        if (cancelClaimed.exchange(true, std::memory_order_acq_rel)) return false;
        if (byUser) addLog(T(common::msg::COMPR_TEXTO20));
        keepPartial.store(mode == CancelMode::KeepPartial, std::memory_order_release);
        cancelled.store(true, std::memory_order_release);
        requestStop();
        return true;
    }

    void setPaused(bool value) {
        {
            std::lock_guard lock(m);
            paused.store(value, std::memory_order_release);
        }
        {
            std::lock_guard lock(progressMutex);
            prog.paused = value;
        }
        if (!value) {
            cvReader.notify_all();
            cvWorkers.notify_all();
            cvWriter.notify_all();
        }
    }

    // Runs `questions` as the only questions open, with the progress saying that one is.
    template <typename F>
    auto asking(F&& questions) {
        std::lock_guard q(questionMutex);
        {
            std::lock_guard lock(progressMutex);
            prog.waitingForAnswer = true;
        }
        struct Done {
            JobCore& self;
            ~Done() {
                std::lock_guard lock(self.progressMutex);
                self.prog.waitingForAnswer = false;
            }
        } done{*this};
        return questions();
    }

    platform::Answer ask(platform::BoxKind kind, const std::string& text, platform::Buttons buttons) {
        return asking([&] { return services.dialogs->message(kind, common::QKD_VERSION_TEXTO, text, buttons); });
    }
};

}  // namespace quindrell::create
