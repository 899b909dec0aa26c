#pragma once
// The ZIP creation job: one job packs a list of files into a ZIP archive (PKWARE's layout: a local
// header and the data of each entry in list order, then the central directory and the end record).
// The records and the deflate of each piece come from formats/ (zip_records.h, zip_deflate.h).
//
// It is driven like the QVR creation job (create/compression_job.h) and reports through the same
// progress snapshot, log and result, so the progress window serves both:
//
//   ZipJob job(settings, services);
//   job.start();  ... job.progress(), job.takeLog(), job.pause(), job.resume(), job.cancel(mode) ...
//
// Threads: the job thread sets the job up and writes the archive; a reader thread cuts the files
// into pieces of up to 1 MiB and N workers deflate them (raw deflate, libdeflate) and take their
// CRC-32. The pieces of one file are joined into one deflate stream, so the archive's bytes never
// depend on N or on timing.
//
// The rules of every entry:
// - Stored (method 0) when deflating does not make it smaller, and always at level index 4;
//   deflated (method 8) otherwise. Empty files and folders are stored with sizes 0 and CRC 0.
// - Its name is the listed name (relative to the base folder, "/" between folders) without any
//   leading "/", "." or ".." component; a folder's name ends with "/". Names that are UTF-8 with
//   characters beyond ASCII carry the UTF-8 flag. No length limit.
// - Its date and time are the modification time in local time, clamped to 1980 .. 2107; its
//   external attributes hold the Unix mode in the high half. Both come from stat, so a file reached
//   through a symbolic link is stored with its target's content and mode.
// - Zip64 records appear exactly where a size, an offset or the count needs them.
// - Each file is read once. One that has shrunk when it is read is stored with the bytes it still
//   had; one that has grown, with the bytes it had when listed; both are logged. A file that
//   cannot be read asks Abort/Retry. An entry that deflating did not make smaller is stored from
//   its deflated bytes, inflated back in place in the archive, whatever became of its file since.
// - A second entry of a name already in the archive is skipped and logged (extracting both would
//   leave only one).
//
// The archive is written under a temporary name in the target folder and renamed to its name only
// when it is complete; the end of the job ("Compresión Finalizada.") is logged after that. A job
// that fails, or is cancelled with DeleteOutputs, deletes it. A job cancelled with KeepPartial keeps
// a ZIP archive of the entries finished before the cancel (their central directory is written).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/message_ids.h"
#include "core/create/compression_job.h"

namespace quindrell::create {

// Level list of the options window, by index.
enum class ZipLevel : std::int32_t { Maximum = 0, Normal = 1, Fast = 2, Fastest = 3, Store = 4 };
inline constexpr std::int32_t kZipLevelCount = 5;
// The libdeflate level of each list entry (0: no deflate, entries are stored).
int deflateLevelFor(std::int32_t levelIndex);

// Own messages of the ZIP writer (beside the ones it shares with the QVR job: kShrank, kGrew,
// kDuplicate).
namespace zipmsg {
inline constexpr common::MessageId kKept{1304};  // "The unfinished archive keeps the complete files: " N
}  // namespace zipmsg

struct ZipSettings {
    std::string outputName;
    // Files (and folders: a name ending with "/") in archive order.
    FileList files;
    std::int32_t level = 0;   // index of the options window's level list
    unsigned workers = 0;     // deflate threads; 0: one per processor
};

class ZipJob {
public:
    ZipJob(ZipSettings settings, JobServices services);
    ~ZipJob();  // cancels a running job and waits for its threads
    ZipJob(const ZipJob&) = delete;
    ZipJob& operator=(const ZipJob&) = delete;

    void start();
    void wait();
    bool ended() const;
    void pause();
    void resume();
    void cancel(CancelMode mode = CancelMode::DeleteOutputs);
    // The priority of the job's threads (the reader, the workers, the writer), from any thread at
    // any time; a job starts at Normal. A refusal is logged once (common/thread_priority.h).
    void setPriority(common::ThreadPriority p);

    // Files stand for blocks in the snapshot: blocksTotal is the number of entries, blocksDone the
    // entries written.
    JobProgress progress() const;
    std::vector<std::string> takeLog();
    JobResult result() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quindrell::create
