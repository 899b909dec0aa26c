#pragma once
// Extraction of an old QKD2 archive: one worker reads the data area from beginning to end ("BLD"
// records of each file's data, "FDA" at the end of a file, "EOF" at the end), skips the files that
// were not selected and writes the selected ones into the destination through SafeDestination.
// The extraction job (extraction_job.h) runs it on its own thread; it can also be run directly.
//
// Questions go through the Dialogs interface from the worker's thread, in the user's language
// (the worker's own messages, extract_messages.h):
// - an existing target: "El fichero "PATH" ya existe. " with Yes, No and Yes to all. Yes replaces
//   it, Yes to all replaces it and every later one without asking (but a file this run extracted:
//   a name stored twice keeps its first file, the later one is logged and skipped), No skips the
//   file (logged; its records are read and not written);
// - a failure (the target cannot be created, the disk is full): the message with Abort and Retry;
//   Retry repeats the failed step; Abort brings "¿Desea Cancelar el proceso de Descompresión?"
//   (Yes and No): Yes logs "Info: Proceso cancelado por usuario." and ends the extraction, No shows
//   the failure again.
// A target is written as a part file and takes its name when its data end (an existing file is
// replaced only then); when the extraction is ended inside it, it is taken away and logged.
// Damaged records (error 2: data missing, 3: wrong sum, 4: unexpected tag) are logged, their bytes
// written all the same, and reading goes on. A selected file whose data end short of its size or
// run past it (its end mark is missing) is logged and counted when its data end; so, when reading
// ends (at "EOF", the end of the file or the directory's block total), are those never reached
// (Qkd2Summary::filesIncomplete).

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/platform/dialogs.h"
#include "core/platform/system.h"

namespace quindrell::extract {

// The worker's display fields (what the progress window shows of an old-format extraction).
struct Qkd2Progress {
    std::uint32_t index = 0;         // directory index of the file being read
    std::uint32_t fileCount = 0;     // files of the archive
    std::int64_t position = 0;       // archive position after the last record read
    std::int64_t archiveSize = 0;
    std::int64_t written = 0;        // data bytes of the current file read so far
    std::int64_t fileSize = 0;       // size of the current file (directory)
    std::string currentName;         // its name as listed
};

struct Qkd2File {
    std::string name;  // as listed (one character per stored byte)
    std::int64_t size = 0;
};

struct Qkd2Request {
    std::string archivePath;
    std::string destination;           // destination folder
    bool refuseLinkedDestination = false;  // never through a symbolic link at its name
    bool replaceExisting = false;      // no overwrite question: as after Yes to all
    std::int64_t start = 0;            // position just after "SDT"
    std::vector<Qkd2File> files;       // the directory, in order
    std::vector<std::uint32_t> selection;  // directory indexes to extract, ascending
    std::uint32_t blocksTotal = 0;     // total of the directory's block counts
};

struct Qkd2Hooks {
    platform::Dialogs* dialogs = nullptr;          // required
    platform::FileSystem* fileSystem = nullptr;    // null: the machine's
    std::function<void(const std::string&)> log;   // log lines, in order
    // Called before each record: waits while the job is paused; false when it must stop.
    std::function<bool()> holdWhilePaused;
    std::function<void(const Qkd2Progress&)> progress;
    // Called around each question (true before, false after), so that the job can show it.
    std::function<void(bool)> asking;
    // Identities (device, inode) of files that must never be overwritten (the archive itself).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> protectedFiles;
};

enum class Qkd2Outcome : std::uint8_t {
    Finished,    // the end of the selection, "EOF", the end of the file or the block total reached
    OpenFailed,  // the archive could not be opened
    Cancelled,   // the user chose to cancel after a failure
    Stopped,     // the stop token was triggered
};

struct Qkd2Summary {
    Qkd2Outcome outcome = Qkd2Outcome::Finished;
    std::uint32_t filesWritten = 0;
    std::uint32_t filesSkipped = 0;    // not selected, refused names, No to an overwrite question
    std::uint32_t damagedRecords = 0;  // records with error 2, 3 or 4
    // Selected files that did not come whole: their data ended before their size or ran past it,
    // or the archive (or its block total) ended before them (each one logged).
    std::uint32_t filesIncomplete = 0;
    // Files taken away unfinished: the extraction ended inside them, or one could not be named.
    std::uint32_t filesFailed = 0;
    std::string incompleteFile;        // the last of them
};

// Runs the whole extraction on the calling thread.
Qkd2Summary runQkd2Extraction(const Qkd2Request& request, const Qkd2Hooks& hooks, std::stop_token stop);

}  // namespace quindrell::extract
