#pragma once
// Expands the paths picked in the file selection into the list of files to pack.
//
// A picked folder is walked depth first: the regular files of a folder come before the contents of
// its subfolders; within a folder, entries are taken in byte order of their names so that the same
// tree always gives the same list (and so the same archive). Names beginning with "." are skipped
// (and counted), symbolic links are followed, and only regular files are listed (sockets, devices
// and pipes are not). A folder reached through a link is walked under that name too, like any other
// folder, unless it is one of the folders being walked above it (a link loop), which is skipped.
//
// The walk runs on the caller's thread (the search window runs it on its own thread), which takes
// the files in the order above while a pool of threads of its own reads the folders and looks at
// their entries ahead of it; the counters and the error lines can be read from another thread
// while it runs, and a stop request is honoured between entries.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quindrell::create {

// Counters that the walking thread raises and a window reads at any time.
struct SearchCounters {
    std::atomic<std::int32_t> files{0};    // files found so far
    std::atomic<std::int32_t> folders{0};  // folders walked so far
    std::atomic<std::int64_t> bytes{0};    // total size of the files found so far
    std::atomic<std::int32_t> errors{0};   // number of error lines
    std::atomic<std::int32_t> hidden{0};   // entries left out of picked folders: names beginning with "."
    std::atomic<std::int32_t> nextPath{0}; // index of the picked path being processed
    std::atomic<bool> finished{false};     // every picked path has been processed

    // Error lines, appended by the walk under the lock; copy them with errorLinesCopy().
    std::vector<std::string> errorLinesCopy() const;
    void addError(std::string line);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> errorLines_;
};

struct SearchResult {
    std::vector<std::string> files;  // full paths, in walk order
    std::int64_t bytes = 0;          // sum of their sizes
    std::int32_t hidden = 0;         // entries of picked folders left out for a name beginning with "."
    bool stopped = false;            // the stop request ended the walk early
};

// Texts of the error lines (the catalogue's BUSQUEDA_TEX1 and BUSQUEDA_TEX2); the defaults are the
// English texts.
struct SearchTexts {
    std::string cannotOpen = "The file cannot be opened: ";       // before "[" + path + "]"
    std::string notFileOrFolder = " is not a file or a directory.";  // after "[" + path + "]"
};

// Walks every picked path in order. A picked folder contributes its files (a trailing "/" is
// optional); a picked regular file that can be opened for reading is listed as it is; a picked file
// that cannot be opened gets the line cannotOpen + "[" + path + "]"; anything else (a missing path,
// a device) gets "[" + path + "]" + notFileOrFolder. A subfolder that cannot be read gets the
// cannotOpen line for that folder. `stop` is looked at before each entry.
//
// With `Links::Keep` (the files to wipe) no symbolic link is followed: a link, picked or met in a
// folder, is listed itself with size 0 and a linked folder is never entered. Each name is then
// listed once, however many picked paths reach it (a folder and a file inside it, a folder picked
// twice), under the first path that reached it, and a folder is walked once.
//
// Paths in the error lines are escaped (control characters as \xHH), so that each line is one line.
enum class Links { Follow, Keep };
SearchResult searchFiles(const std::vector<std::string>& pickedPaths, SearchCounters& counters,
                         const std::atomic<bool>& stop, const SearchTexts& texts = {}, Links links = Links::Follow);

}  // namespace quindrell::create
