#pragma once
// Secure deletion: overwrites chosen files in place with fixed and pseudo-random patterns in 1, 2,
// 5 or 10 passes, optionally renames each file several times to random names, and deletes it.
//
// Every pattern is one sweep over the file's allocated ranges (holes of a sparse file are never
// written, so a sweep allocates nothing) in chunks of 65,535 bytes, followed by fdatasync before the
// next pattern starts and before the file is renamed or deleted, so that each pattern reaches the
// disk instead of being thrown away with the page cache. After the sweeps of a pass the size is
// looked at again: what another program appended meanwhile gets the pass's sweeps too, and a file
// that still grows after a few such rounds fails the pass (logged; it is not destroyed unless a
// later pass covers it whole). Only regular files opened without following
// a symbolic link are overwritten; a symbolic link in the list is renamed and removed itself, its
// target untouched. A regular file with other hard links is left as it is: its data belong to names
// that were not chosen. Renames never replace an existing file.
//
// The run goes on a thread of its own; the level, the rename choice and a cancel request can be
// changed at any time from another thread and take effect at the next pass, the end of the file's
// passes and the end of the current chunk. A file whose passes a cancel cuts short keeps its name
// and is logged as partly overwritten. Progress counters and log lines can be read meanwhile; every
// name in a log line is escaped (control characters as \xHH), so that one line is one line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/common/catalogue.h"
#include "core/platform/system.h"

namespace quindrell::wipe {

// The program's own messages of this area.
namespace msg {
inline constexpr common::MessageId WIPE_RENAME_FAILED{1601};   // + " \"path\""
inline constexpr common::MessageId WIPE_DELETE_FAILED{1602};   // + " \"path\""
inline constexpr common::MessageId WIPE_COPY_ON_WRITE{1603};   // + " \"folder\" (type)"
inline constexpr common::MessageId WIPE_WINDOW_WARNING{1604};  // the window's warning for such file systems
inline constexpr common::MessageId WIPE_DESCRIPTION_END{1605}; // second half of the window's description
inline constexpr common::MessageId WIPE_CANCELLED_PART{1606};   // + " \"path\""
inline constexpr common::MessageId WIPE_HARD_LINKS{1607};       // + " \"path\""
inline constexpr common::MessageId WIPE_KEPT_GROWING{1650};     // + " \"path\""
}  // namespace msg

// Bytes overwritten per write: 65,535, not 65,536.
inline constexpr std::size_t WIPE_CHUNK = 65535;
// Characters of the random names, indexed 0..65.
inline constexpr char NOMBRE_TABLA[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ()[]";
inline constexpr std::size_t RANDOM_NAME_LENGTH = 17;

// The four levels of the window: passes and pattern level (DES_VECES, DES_COMPLEJIDAD).
int passesOfLevel(int level);  // 1, 2, 5, 10; levels outside 1..4 are taken as 1 or 4

enum class Pattern : std::uint8_t {
    Zeros,        // every byte 0x00
    Ones,         // every byte 0xFF
    Random,       // fresh pseudo-random bytes for every chunk
    ZerosOrOnes,  // each chunk all 0x00 or all 0xFF, drawn anew for every chunk
};
// The sweeps of one pass at a pattern level, in order.
std::vector<Pattern> patternsOfLevel(int level);

// One file opened for overwriting.
class WipeTarget {
public:
    struct Range {
        std::int64_t offset = 0;
        std::int64_t length = 0;
    };
    virtual ~WipeTarget() = default;
    virtual std::int64_t size() = 0;
    // The size looked at again (another program may be writing the file); size() and nextData()
    // go by it from then on.
    virtual std::int64_t refreshSize() { return size(); }
    // The first range of allocated bytes at or after `from`, cut at the size; none when only holes
    // follow. A target that cannot tell holes from data gives everything from `from` on.
    virtual std::optional<Range> nextData(std::int64_t from) {
        const std::int64_t end = size();
        if (from >= end) return std::nullopt;
        return Range{from, end - from};
    }
    // The number of names the file has.
    virtual std::uint64_t links() { return 1; }
    virtual bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual bool sync() = 0;  // fdatasync
};

// The file-system operations of the wiper; tests inject failures through it.
class WipeFiles {
public:
    enum class Kind { Missing, Regular, Link, Other };
    struct Entry {
        Kind kind = Kind::Missing;
        std::int64_t size = 0;
    };
    virtual ~WipeFiles() = default;
    // What `path` itself is (a symbolic link is not followed).
    virtual Entry look(const std::string& path) = 0;
    // A regular file opened for writing without truncation and without following a symbolic link;
    // null when it cannot be opened or is not a regular file.
    virtual std::unique_ptr<WipeTarget> open(const std::string& path) = 0;
    // Renames without ever replacing an existing file; `exists` is set when the new name was taken.
    virtual bool renameNoReplace(const std::string& from, const std::string& to, bool* exists) = 0;
    virtual bool unlink(const std::string& path) = 0;
    // The name of the file system holding `path` when it writes changes to new places
    // (copy-on-write or log-structured), else empty.
    virtual std::string copyOnWriteType(const std::string& path) = 0;
    virtual void pause(std::chrono::milliseconds ms) = 0;
};

WipeFiles& systemWipeFiles();

// Log texts (the catalogue's DES_TEXT6..8 and the area's own messages); the defaults are English.
struct WipeTexts {
    std::string problem = "There is a problem accessing the file:";
    std::string file = "File";
    std::string destroyed = "Destroyed";
    std::string renameFailed = "The file could not be renamed:";
    std::string deleteFailed = "The file could not be deleted:";
    std::string copyOnWrite = "Warning: this file system writes changes to new places, so overwriting in place cannot "
                              "be guaranteed:";
    std::string cancelledPart = "Cancelled while being overwritten; the file keeps its name, partly overwritten:";
    std::string hardLinks = "Left as it is: the file has other names (hard links) that share its data:";
    std::string keptGrowing =
        "Not wholly overwritten: the file kept growing while it was overwritten; it keeps its name:";
    // The texts of the current language.
    static WipeTexts fromCatalogue();
};

// Seconds as hours:minutes:seconds, each at least two digits ("100:00:00" for 360,000). Negative
// numbers count as 0.
std::string SECTOTIME(std::int64_t seconds);

// The folder part of a path with its trailing "/" ("" when there is none).
std::string folderOf(const std::string& path);
// The file name without its folder.
std::string nameOf(const std::string& path);

struct WipeSettings {
    int level = 2;        // 1..4
    bool rename = true;   // chk1
};

class WipeJob {
public:
    // `files` in list order and `totalBytes` their total (COMP_TAM_TOTAL), both copied.
    WipeJob(std::vector<std::string> files, std::int64_t totalBytes, WipeSettings settings, WipeTexts texts = {},
            WipeFiles& fs = systemWipeFiles(), platform::RandomSource& random = platform::systemRandom());
    ~WipeJob();
    WipeJob(const WipeJob&) = delete;
    WipeJob& operator=(const WipeJob&) = delete;

    void start();  // on a thread of its own
    void run();    // on the caller's thread
    void wait();

    // Live changes: the pattern level and passes from the next pass, the rename choice when the
    // current file's passes end.
    void setLevel(int level);
    void setRename(bool rename);
    // Stops after the current chunk. A file whose passes were all done is still renamed and deleted;
    // one whose passes were cut short keeps its name (logged as partly overwritten); the following
    // files are left alone.
    void cancel();

    bool finished() const { return finished_.load(std::memory_order_acquire); }
    bool cancelled() const { return cancel_.load(std::memory_order_acquire); }
    int level() const { return level_.load(std::memory_order_relaxed); }

    // Progress, readable at any time.
    struct Progress {
        std::int64_t done = 0;        // bytes overwritten (each chunk once per pass)
        std::int64_t total = 0;       // total bytes times the current passes
        std::int64_t fileSize = 0;    // the current file
        std::int64_t fileLeft = 0;    // bytes of the current pass still to write
        std::int32_t passesLeft = 0;  // passes of the current file still to do
        std::int32_t fileIndex = 0;   // index of the current file
    };
    Progress progress() const;

    // Log lines written since the last call.
    std::vector<std::string> takeLog();

    // After the run. Every file of the list that was not destroyed (failed, left for its hard
    // links, or cut short by a cancel) counts as failed; files after a cancel count as neither.
    std::int32_t destroyedCount() const { return destroyed_.load(); }
    std::int32_t failedCount() const { return failed_.load(); }

private:
    enum class PassEnd { Done, Failed, Cancelled, HardLinked };
    PassEnd pass(const std::string& path, const std::vector<Pattern>& patterns);
    // `text` + " \"path\"" with the path escaped.
    void logPath(const std::string& text, const std::string& path);
    bool renameAndDelete(const std::string& path);
    void log(std::string line);
    void refill();
    std::uint64_t next();

    std::vector<std::string> files_;
    std::int64_t totalBytes_;
    WipeTexts texts_;
    WipeFiles& fs_;
    platform::RandomSource& random_;

    std::atomic<int> level_;
    std::atomic<bool> rename_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> fileSize_{0};
    std::atomic<std::int64_t> fileLeft_{0};
    std::atomic<std::int32_t> passesLeft_{0};
    std::atomic<std::int32_t> fileIndex_{0};
    std::atomic<std::int32_t> destroyed_{0};
    std::atomic<std::int32_t> failed_{0};

    mutable std::mutex logMutex_;
    std::vector<std::string> log_;

    // The pattern buffers, filled once (zeros, ones) and refilled per chunk (random).
    std::vector<std::uint8_t> zeros_, ones_, random_bytes_;
    std::uint64_t state_[4]{};
    std::vector<std::string> warnedFolders_;  // folders whose file system was warned about
    std::jthread thread_;
};

}  // namespace quindrell::wipe
