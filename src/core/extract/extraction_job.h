#pragma once
// Extraction of the selected entries of a QVR archive (single file or set of volumes) or of an old
// QKD2 archive into a destination folder.
//
// How the extraction window drives a job (after the archive window's hand-over has filled
// FICHEROS_SELECCIONADOS, _NUM and _TAM of the session, and, for a set, the set file list):
//
//   ExtractionSettings st;
//   st.destination = folder of the save dialog's file name;          // CARPETA
//   st.pass2 = pass phrase 2 as typed when the invisible files were revealed (else empty);
//   ExtractionJob job(session, st, {&dialogs});  // copies what it needs from the session
//   job.start();                                  // returns at once; the job has its own threads
//   ... every 10 ms: ExtractionProgress p = job.progress(); for (auto& l : job.takeLog()) show(l);
//   job.pause(); job.resume();                    // Pausa / Continuar
//   job.cancel();                                 // after the user confirmed; logs DESC_TOT_TEX9
//   when job.ended(): r = job.result(); job.applyBlockFlags(session);  // on the window's thread
//
// Pass phrase 1 is the one typed for the archive (CONTRASENA of QVR). The log begins with
// DESC_TOT_TEX2 and, for a completed job, ends with DESC_TOT_TEX21 (QKD2: DESC_TOT_TEX10).
//
// QVR: a reader thread reads the stored blocks of the selected files in selection order (pieces of
// a file cut between volumes in volume order) and hands them to N workers in batches; the workers
// check each block's SHA-256 against the block table, decipher and inflate it, and the job thread
// takes the results back in block order, opens the targets through SafeDestination and hands the
// results to the workers, which write them at their place (consecutive blocks of a file with one
// call). Files are made ahead of their turn by the workers, one worker per folder at a time and
// several folders at once: a file of up to 16 blocks once its blocks are decoded, created, written
// whole and closed, up to 8192 entries (and 256 folders) ahead; a larger one created empty up to
// 64 entries ahead. A larger file whose turn will come without a question before it is written by
// the workers as its blocks are decoded (in order, one worker at a time), a few such files at once
// so that their writes go on side by side (the reader reads their blocks ahead of their turn); the
// job thread then only accounts for its blocks in order. Files are written ahead only while the
// disk has plenty of room (1 GiB beyond the next results). Before any question about a target, before a target is
// taken the ordinary way (it existed, its name was refused, ...) and when the job ends, whatever
// was made ahead is removed again, so that questions, answers and the files left behind are those
// of an extraction in order; damage lines, progress and the count of files follow the order too.
// Memory stays bounded whatever the archive's size: at most 8192 blocks in flight, those of more
// than 1 KiB within max(2N + 2, 256) full blocks. A damaged block (digest mismatch, unreadable,
// missing from the table) and a block that matches its digest but does not decipher or inflate
// to its size are written as zeros, never more than the file's recorded size, with the log line
// DESC_TOT_TEX18 + number + DESC_TOT_TEX19 + "[name]" + DESC_TOT_TEX20.
// What the archive cannot give is reported before the final line: a selected file whose blocks do
// not cover its size (pieces of a set not found, a table cut short), files that a set records but
// none of its volumes read holds (when every file is selected), later volumes whose header or
// tables are damaged, and the findings of the structure's judgement of each file read. Every log line is escaped for a terminal (escapeForTerminal).
//
// Every target is written as a part file (safe_path.h) and takes its name only once all its blocks
// are written (a damaged block counts, as its zeros): a target that an Abort, a write error, a
// cancel or the end of the process cuts short never stands under its name, an existing file stays
// as it was until its replacement is whole, and the log names each file left unfinished with the
// reason, then how many were not reached.
//
// Questions go through the Dialogs interface from the job's threads, one at a time:
// - archive or volume cannot be opened: DESC_TOT_TEX3 "[path]" DESC_TOT_TEX4, Abort / Retry;
// - target exists: DESC_TOT_TEX13 "path" DESC_TOT_TEX14, Yes / No / Cancel / Yes to all (No: save
//   dialog for another name, the question again when it is cancelled; unattended, No skips the
//   entry with a log line instead; Cancel logs DESC_TOT_TEX16 and ends the job); the archive and
//   the volumes of its set are refused whatever was answered; a file this job extracted under a
//   name that the archive holds twice is kept, without a question, after Yes to all and when
//   unattended (the later entry is logged and skipped);
// - target cannot be created: DESC_TOT_TEX13 "path" DESC_TOT_TEX15, Abort / Retry;
// - free space below the next results + 20 bytes: DESC_TOT_TEX11 ["folder"] DESC_TOT_TEX12, Abort /
//   Retry; the job is paused before the question and stays paused after Retry until resume().
// QKD2: the old-format worker and its questions (qkd2_extract.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/format_constants.h"
#include "core/archive/records.h"
#include "core/extract/listing_model.h"
#include "core/extract/safe_path.h"
#include "core/platform/dialogs.h"
#include "core/platform/system.h"
#include "core/common/thread_priority.h"

namespace quindrell::extract {

struct ExtractionSettings {
    std::string destination;  // destination folder (CARPETA)
    std::string pass2;        // pass phrase 2 as typed (CONTRA_INVISIBLES); may be empty
    // Block workers asked for; the job runs no more than the processors it may use (usableCores),
    // since more only wait for each other. The output does not depend on it.
    unsigned workers = 32;
    // The destination is a folder the program named itself ("-X"): never one reached through a
    // symbolic link at its own name (SafeDestination::refuseLinkedFolder).
    bool refuseLinkedDestination = false;
    // Nobody is there to name another file ("-X"): No to the overwrite question leaves the target
    // as it is and skips the entry (logged) instead of opening the save dialog.
    bool unattended = false;
    // No overwrite question: a file that stood at a target's name before the job is replaced, as
    // after Yes to all (qvr-bench).
    bool replaceExisting = false;
    // Foreign archives: every file the walk meets, without a listing and a selection beforehand
    // (one pass over a compressed TAR).
    bool wholeArchive = false;
    std::string openBlockKeyText{archive::kDefaultOpenBlockKeyText};
};

// The outside world of a job; null pointers take the machine's services (dialogs are required).
struct ExtractionServices {
    platform::Dialogs* dialogs = nullptr;
    platform::FileSystem* fileSystem = nullptr;
    platform::Clock* clock = nullptr;
};

enum class ExtractionState : std::uint8_t {
    Idle,       // not started
    Running,
    Finished,   // every selected file was handled
    Cancelled,  // cancel(), or Cancel / Yes-to-cancel answered to a question
    Failed,     // Abort answered to a question, or a write error
};

enum class ExtractionError : std::uint8_t {
    None,
    CannotOpenArchive,   // Abort after the archive or a volume could not be opened
    CannotCreateTarget,  // Abort after a target could not be created
    DiskFull,            // Abort in the free-space question
    WriteFailed,         // a write failed for another reason than a full disk
    UserCancelled,
};

// One consistent snapshot of the job, for the window's display.
struct ExtractionProgress {
    ExtractionState state = ExtractionState::Idle;
    bool oldFormat = false;
    bool paused = false;
    bool waitingForAnswer = false;    // a question is open
    std::uint32_t filesTotal = 0;     // selected entries (QKD2: files of the archive)
    std::uint32_t filesRemaining = 0; // entries not yet started (Label4)
    std::int64_t bytesTotal = 0;      // FICHEROS_SELECCIONADOS_TAM (QKD2: the archive's size)
    std::int64_t bytesDone = 0;       // bytes written or skipped (QKD2: archive position)
    std::int64_t bytesRemaining = 0;  // bytesTotal - bytesDone (Label6)
    std::string currentName;          // name as listed of the file shown (Edit1: its last part)
    std::int64_t currentSize = 0;
    std::int64_t currentRemaining = 0;  // bytes of it still to write (Label12)
    int totalPercent = 0;             // Gauge1 (100 when the total is 0)
    int filePercent = 0;              // Gauge2 (100 when the file is empty)
    std::string timeLeft = "00:00:00:00";  // Label21, refreshed once a second while running
    bool damagedBlocks = false;       // HAY_DANADOS
};

struct ExtractionResult {
    ExtractionState state = ExtractionState::Idle;
    ExtractionError error = ExtractionError::None;
    std::string detail;               // the path concerned
    std::uint32_t filesWritten = 0;
    std::uint32_t filesSkipped = 0;   // refused names, names never deciphered, QKD2: not selected / No
    std::uint32_t damagedBlocks = 0;  // QVR: stored bytes differing from their digest or unreadable
    std::uint32_t undecodableBlocks = 0;  // QVR: digest matched but decipher/inflate failed
    std::uint32_t damagedRecords = 0;     // QKD2: records with errors 2, 3, 4
    std::uint32_t damagedFiles = 0;       // foreign archives: files whose data were damaged or cut short
    // Files not completed because of the destination or the end of the job (a write or naming
    // failure, a full disk, a cancel): each is logged, and nothing is left under its name.
    std::uint32_t filesFailed = 0;
    std::string incompleteFile;       // the last of them
    // Selected files that the archive does not hold whole: a set whose pieces were not all found,
    // an entry cut short by its table, an old archive that ends before a file's end (logged).
    std::uint32_t filesIncomplete = 0;
    std::uint32_t filesMissing = 0;    // files a set records that none of the volumes read holds
    std::uint32_t damagedVolumes = 0;  // later volumes of a set with a damaged header or table
    std::uint32_t damagedStructure = 0;  // files whose parts do not fit together (structure_check.h)
};

// True when the job finished and every selected file was written whole: nothing skipped, refused,
// damaged, short or missing.
bool extractedWhole(const ExtractionResult& result);

// Keeps ExtractionProgress::timeLeft: about once a second, from how far the remaining bytes fell
// since the last sample; the clock does not run while the job is paused or waits for an answer.
class TimeLeftSampler {
public:
    void restart(std::chrono::steady_clock::time_point now, std::int64_t remaining) {
        last_ = now;
        lastRemaining_ = remaining;
    }
    void update(ExtractionProgress& p, std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::time_point last_{};
    std::int64_t lastRemaining_ = 0;
};

// True when an entry's name as listed is its real name: a protected entry deciphered with a
// proven pass phrase, or an unprotected entry whose name could be decoded (not a placeholder).
bool entryNameKnown(const archive::Tfichero& entry);

// The question asked before the file standing at a target's name is replaced:
// DESC_TOT_TEX13 "path" DESC_TOT_TEX14.
std::string replaceQuestion(const std::string& path);

// The "never replace" rule of an unattended run (ExtractionSettings::unattended, "-X"): a file that
// stands at a target's name stays as it is. The job keeps to it for every file it meets; before the
// job starts, this takes out of `selection` (of `session`, a QVR or QKD2 archive) the entries with a
// known name whose target in `destination` exists already, and calls `leftOut` with the question
// the job would have asked of each. Returns how many it took out.
std::uint32_t leaveOutExistingTargets(const archive::ArchiveSession& session, Selection& selection,
                                      SafeDestination& destination,
                                      const std::function<void(const std::string& question)>& leftOut);

// What the extraction window drives: the QVR / QKD2 job below, or the foreign-archive job
// (extract/foreign_extraction.h). makeExtraction picks one by the session's TIPO_ARCHIVO.
class ExtractionRun {
public:
    virtual ~ExtractionRun() = default;
    virtual void start() = 0;
    virtual void wait() = 0;
    virtual bool ended() const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    // The priority of the job's threads, from any thread at any time; a job starts at Normal. A
    // refusal is logged once (common/thread_priority.h).
    virtual void setPriority(common::ThreadPriority p) = 0;
    virtual ExtractionProgress progress() const = 0;
    virtual std::vector<std::string> takeLog() = 0;
    virtual ExtractionResult result() const = 0;
    virtual void applyBlockFlags(archive::ArchiveSession& session) const = 0;
};

class ExtractionJob final : public ExtractionRun {
public:
    // Copies the selection, the entries it names, the block tables and paths of the volumes
    // concerned and the pass phrase of QVR. The session may change after this returns.
    ExtractionJob(const archive::ArchiveSession& session, ExtractionSettings settings,
                  ExtractionServices services);
    ~ExtractionJob();  // cancels a running job and waits for its threads
    ExtractionJob(const ExtractionJob&) = delete;
    ExtractionJob& operator=(const ExtractionJob&) = delete;

    void start() override;        // once
    void wait() override;         // until ended()
    bool ended() const override;

    // No block is read or written while paused; blocks in flight are finished by the workers.
    void pause() override;
    void resume() override;
    // Ends the job as soon as its threads notice (within one block); logs DESC_TOT_TEX9. The file
    // being written is taken away and logged (ExtractionResult::incompleteFile).
    void cancel() override;
    // The reader, the block workers and the job thread (which takes the results in order and
    // runs an old-format extraction) follow it.
    void setPriority(common::ThreadPriority p) override;

    ExtractionProgress progress() const override;
    std::vector<std::string> takeLog() override;  // lines added since the last call
    ExtractionResult result() const override;     // valid once ended()

    // Writes the damaged flag of every block the job checked into the session's block tables
    // (QVR and MULTI_QVR): cleared for a block that matched its digest, set for one that did not.
    // Call on the session's thread once ended().
    void applyBlockFlags(archive::ArchiveSession& session) const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quindrell::extract
