#pragma once
// Archive creation: one job packs the normal, protected and invisible file lists into a single QVR
// archive (kind 1) or into a set of volumes (kind 2).
//
// How a window drives a job:
//
//   CompressionJob job(settings, services);   // settings copied; pass phrases wiped at the end
//   job.start();                               // returns at once; the job runs on its own thread
//   ... every 100 ms: JobProgress p = job.progress(); for (auto& l : job.takeLog()) show(l);
//   job.pause(); job.resume();                 // the pipeline drains and waits / goes on
//   job.cancel(CancelMode::DeleteOutputs);     // ends the job and deletes what it wrote
//   job.cancel(CancelMode::KeepPartial);       // ends the job and keeps what it wrote
//   when p.state is Finished, Cancelled or Failed: job.result() tells what happened
//
// Questions (output cannot be created, a file cannot be read, disk full) are put through the
// Dialogs of the services from the job's threads; the job waits for the answer. A question is never
// asked while another one is open.
//
// Threads: the job thread sets the job up and is the writer; N worker threads claim the chunks of
// 65,535 bytes of the files in block order, read and compress them; the writer takes the results
// back in block order. The archive's bytes do not depend on N or on timing. Memory stays bounded:
// at most 32N + 2 chunks are in flight (514 from 16 to 128 workers, 4N + 2 above) and the block
// table of a single archive is written as it grows. Of each listed file the job keeps about 24
// bytes and the last component of its path (the settings' lists are dropped at set-up), and for a
// volume set its stored name. The table pass that looks at every listed file (its status and read
// right: the workers alone open it, once) runs on several threads too.
//
// Outputs are written under a temporary name in the target folder (".NAME.PID-N.part"). A single
// archive is renamed to its chosen name when the whole job has finished; a volume of a set is
// renamed to its volume name as soon as it is closed and complete. A job that fails, or is
// cancelled with DeleteOutputs, deletes only the output it was still writing: a single archive is
// never left incomplete under its name, and the complete volumes of a set stay (they are listed in
// JobResult::outputs). A job cancelled with KeepPartial writes out what it had buffered and leaves
// the unfinished output under its final name as well.
//
// A full disk is asked about (Abort / Retry) with the job paused. Abort logs why and puts the
// Cancel button's questions (cancelQuestions below): No goes back to the disk-full question, Yes
// cancels the job with the answer to "delete the incomplete archive?".

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/archive/format_constants.h"
#include "core/archive/qvr_basics.h"
#include "core/common/message_ids.h"
#include "core/common/thread_priority.h"
#include "core/create/job_io.h"
#include "core/platform/dialogs.h"
#include "core/platform/system.h"

namespace quindrell::create {

enum class OutputKind : std::uint8_t { Single = 1, Volumes = 2 };

// One file of a list: its path and its name in the archive relative to the list's base folder
// ("/" between folders; the job stores it with "\").
struct ListedFile {
    std::string path;
    std::string name;
};

struct FileList {
    std::vector<ListedFile> files;
    // Entries of the picked folders that the search left out for a name beginning with "." (the
    // job says how many).
    std::int32_t hidden = 0;

    // Files under one base folder (ending with "/"); each name is the path with the first
    // base.size() characters cut off, as the selection lists store them.
    static FileList fromBase(const std::string& base, const std::vector<std::string>& paths);
    void append(const FileList& other);
};

// What the options window hands to the job.
struct JobSettings {
    std::string outputName;                  // chosen name (kind 2: volumes are derived from it)
    OutputKind kind = OutputKind::Single;
    std::int64_t volumeLimit = 0;            // kind 2: bytes per volume
    // As typed (UTF-8). The job refuses, before it writes anything, a phrase that is not UTF-8 and,
    // where files need it, one that the options window would refuse as weak (and a second phrase
    // of one character, which no reader takes).
    std::string pass1;                       // for protected files
    std::string pass2;                       // for invisible files
    FileList normal;
    FileList protectedFiles;
    FileList invisible;                      // kind 1 only
    unsigned workers = 32;                   // compression threads (the bytes do not depend on it)
    std::string openBlockKeyText{archive::kDefaultOpenBlockKeyText};
};

// The outside world of a job. Any pointer left null takes the real service of this machine; a null
// `text` takes the message catalogue's current language.
struct JobServices {
    platform::Dialogs* dialogs = nullptr;    // required
    platform::FileSystem* fileSystem = nullptr;
    platform::RandomSource* random = nullptr;
    JobFiles* files = nullptr;
    std::function<std::string(common::MessageId)> text;
};

enum class JobState : std::uint8_t {
    Idle,        // not started
    SettingUp,   // output created, tables being written
    Running,     // blocks being made and written
    Finishing,   // identity, tables, trailer, final header, renaming
    Finished,    // every output is complete under its final name
    Cancelled,   // cancel() ended it; outputs deleted or kept as its CancelMode says
    Failed,      // an error or an Abort answer ended it; outputs deleted
};

enum class JobError : std::uint8_t {
    None,
    InvalidSettings,     // no file, invisible files in a volume set, a volume limit below 1, a
                         // pass phrase refused, a name too long, ...
    CannotCreateOutput,  // the user chose Abort after the output could not be created
    CannotReadInput,     // the user chose Abort/Cancel after a file could not be opened or read
    DiskFull,            // the user chose Abort in the disk-full question
    WriteFailed,         // a write failed for another reason than a full disk
    OutputIsInput,       // an output name is one of the input files (same device and inode)
    OutputBusy,          // another creation is writing the same volume set
    VolumeTooLarge,      // volumes of that size could pass 4 GiB, which their offsets cannot reach
    ArchiveTooLarge,     // a file or the job has more blocks than their counts hold, or the tables
                         // of a single archive would pass what their fields can address
    Internal,            // compression or encipherment failed
};

struct JobProgress {
    JobState state = JobState::Idle;
    bool paused = false;
    bool waitingForAnswer = false;     // a question is open
    std::uint32_t filesTotal = 0;      // all three lists
    std::uint32_t filesRemaining = 0;
    std::int64_t bytesTotal = 0;       // listed sizes of all three lists
    std::int64_t bytesRemaining = 0;
    std::uint32_t blocksTotal = 0;
    std::uint32_t blocksDone = 0;      // blocks written
    std::int64_t bytesRead = 0;        // plain bytes of the blocks written
    std::int64_t bytesStored = 0;      // stored bytes of the blocks written
    std::int32_t currentFile = -1;     // index in the job's file order of the file being written
    std::string currentName;           // its stored name ("\" separators)
    std::int64_t currentFileSize = 0;
    std::int64_t currentFilePosition = 0;  // plain bytes of it written so far
    std::uint32_t volume = 1;          // volume being written (kind 2)
    // The two table passes, for the window's step gauges. Step 1: the listed files opened and
    // entered (set-up), for a set then each volume's file table up to its last file. Step 2: the
    // block table of a single archive (written at set-up, its entries filled in as the blocks
    // go), of a set each volume's block table when the volume is closed. The set-up passes move
    // in steps of 50 files and 100 entries.
    std::uint32_t step1Done = 0, step1Total = 0;
    std::uint32_t step2Done = 0, step2Total = 0;
};

struct JobResult {
    JobState state = JobState::Idle;
    JobError error = JobError::None;
    std::string detail;                // the path or name concerned, or a description
    // Final names of the files written (Finished), or of the files kept on disk otherwise: the
    // complete volumes of a set, and the unfinished output after a KeepPartial cancel.
    std::vector<std::string> outputs;
    archive::Identity identity{};          // kind 1: the archive's; kind 2: volume 1's
    std::uint32_t blocks = 0;
    std::int64_t storedBytes = 0;
    // Files of the lists that the archive does not give back as they are, each named in the log:
    // left out (a name that extraction could not give back as it is, a second file of one stored
    // name), or changed while they were read (stored as far as they were listed or read).
    std::uint32_t filesLeftOut = 0;
    std::uint32_t filesChanged = 0;
    // Those log lines, and the count of names left out for beginning with ".".
    std::vector<std::string> notes;
};

// Nominal number of chunks of the first hand-out. The volume-close test's file-table estimate is
// taken over this many chunks whatever the number of threads, so that volume boundaries, and with
// them the bytes of a set, do not depend on the number of threads.
inline constexpr unsigned kHandOutWidth = 32;

// What a cancelled job does with the files it has written.
enum class CancelMode : std::uint8_t {
    DeleteOutputs,  // delete them all (logged per file: deleted / could not be deleted)
    KeepPartial,    // keep them under their final names, the unfinished one as far as it got
};

// The Cancel button's questions: "cancel the compression?" and, after Yes, "delete the
// incomplete archive?". Nothing when the first is answered No; else the mode for cancel().
std::optional<CancelMode> cancelQuestions(platform::Dialogs& dialogs, std::string_view caption,
                                          const std::function<std::string(common::MessageId)>& text);

// The log line of an unfinished output that a failed or cancelled job deleted (or could not): it
// never had its final name, so a file of that name is as it was.
std::string unfinishedRemovedLine(const std::string& finalName, const std::string& temp, bool removed,
                                  const std::function<std::string(common::MessageId)>& text);

// The job's own log lines (the catalogue has no text for them). A bracketed name or path follows
// each; kVolumeSizeLimitLog is followed by a number and kBytesEnd.
inline constexpr common::MessageId kDiskFullLog{1001};        // "ERROR: Not enough free space on the disk "
inline constexpr common::MessageId kNameTooLongLog{1002};     // a stored name passes its 16-bit length
inline constexpr common::MessageId kOutputIsInputLog{1003};   // an output would replace a file being packed
inline constexpr common::MessageId kVolumeSizeLimitLog{1004}; // volumes could pass what their tables address
inline constexpr common::MessageId kBytesEnd{1005};           // " bytes."
inline constexpr common::MessageId kArchiveTooLargeLog{1006}; // more blocks or table bytes than fields hold
inline constexpr common::MessageId kCannotRenameLog{1007};    // a complete output kept its temporary name
inline constexpr common::MessageId kInvalidJobLog{1008};      // nothing to pack, or options that clash
inline constexpr common::MessageId kInternalLog{1009};        // a block could not be compressed
// Followed by a number: entries left out for a name beginning with ".".
inline constexpr common::MessageId kHiddenLeftOutLog{1040};
// Followed by the bracketed path of a file left out for its name: not UTF-8, a control
// character, a "\" (a folder separator in archives).
inline constexpr common::MessageId kNameNotUtf8Log{1041};
inline constexpr common::MessageId kNameControlLog{1042};
inline constexpr common::MessageId kNameBackslashLog{1043};
// A pass phrase refused before anything is written (the catalogue's COMPR2_TEXTO10 and 12 say
// "weak").
inline constexpr common::MessageId kPassNotUtf8Log{1044};
inline constexpr common::MessageId kPass2OneCharacterLog{1045};
// The unfinished output deleted: kUnfinishedDeleted + bracketed final name + kUnfinishedDeleted2;
// or not deleted: kUnfinishedNotDeleted + the bracketed temporary name.
inline constexpr common::MessageId kUnfinishedDeleted{1046};
inline constexpr common::MessageId kUnfinishedDeleted2{1047};
inline constexpr common::MessageId kUnfinishedNotDeleted{1048};
// Followed by the bracketed name of the first volume.
inline constexpr common::MessageId kSetBusyLog{1049};
// A file that changed while it was read, and a second file of one stored name (the ZIP writer's
// texts): kGrew + bracketed path + kGrew2 + bytes stored; kShrank likewise; kDuplicate +
// bracketed name + kDuplicate2 + bracketed path.
inline constexpr common::MessageId kShrank{1300};
inline constexpr common::MessageId kShrank2{1301};
inline constexpr common::MessageId kGrew{1302};
inline constexpr common::MessageId kGrew2{1303};
inline constexpr common::MessageId kDuplicate{1305};
inline constexpr common::MessageId kDuplicate2{1306};

class CompressionJob {
public:
    CompressionJob(JobSettings settings, JobServices services);
    ~CompressionJob();  // cancels a running job and waits for its threads
    CompressionJob(const CompressionJob&) = delete;
    CompressionJob& operator=(const CompressionJob&) = delete;

    // Starts the job on its own thread. Call once.
    void start();
    // Blocks until the job has ended (Finished, Cancelled or Failed).
    void wait();
    bool ended() const;

    // Pause: no further chunk is read and no block written until resume(); blocks in flight are
    // finished by the workers. Both may be called from any thread at any time.
    void pause();
    void resume();
    // Ends the job as soon as its threads notice (within one block); `mode` says what becomes of
    // the outputs it has written. Has no effect once the job has ended. A question already open is
    // answered first. The first call decides the mode.
    void cancel(CancelMode mode = CancelMode::DeleteOutputs);
    // The priority of the job's threads (the workers and the job thread, which writes), from any
    // thread at any time; a job starts at Normal. When the system refuses it (raising a priority
    // needs the right to do so), the threads run at Normal, or stay lower, and the log says so
    // once (common/thread_priority.h).
    void setPriority(common::ThreadPriority p);

    JobProgress progress() const;
    // Log lines added since the last call, in order.
    std::vector<std::string> takeLog();
    // Valid once ended().
    JobResult result() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quindrell::create
