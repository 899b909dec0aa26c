#pragma once
// Outputs that appear whole or not at all: written under a temporary name in the folder of their
// final name and renamed to it once complete, the temporary file removed when a step fails. Also
// the temporary names of the archivers' outputs (".NAME.PID-N.part") and the clean-up of those
// that killed processes left behind.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quindrell::common {

// Writes all `n` bytes at the file position of `fd`, repeating short and interrupted writes; false
// on a failure (errno tells which).
bool writeAll(int fd, const std::uint8_t* data, std::size_t n);

// The temporary name under which an output is written: ".NAME.PID-N.part" in its folder. Where
// that would pass the 255 bytes a file name may have, NAME is cut short (never inside a UTF-8
// character) so that it fits: the name stays of the same form, and PID-N keeps it unique.
std::string partNameFor(const std::string& finalName, long pid, unsigned attempt);
// True when the last component of `name` fits the 255 bytes a file name may have (else no part
// could ever take that name).
bool leafFits(const std::string& name);

// Makes a file under the first free name of `nameFor(0)`, `nameFor(1)`, ... (at most `tries` of
// them): `make` creates one name exclusively and gives 0 or an errno. Stops at the first failure
// other than a name already taken (EEXIST). Gives 0 or the errno of the last try; *temp holds the
// name made (or tried last).
int makeUnderFreeName(const std::function<std::string(unsigned)>& nameFor, unsigned tries,
                      const std::function<int(const std::string&)>& make, std::string* temp);

// A temporary output of another process that is still running: the final name it is written
// for, or its beginning when that name was cut short to make the part name fit.
struct RunningPart {
    std::string leaf;
    bool cut = false;
};
// The temporary outputs in `folder` (".NAME.PID-N.part") of processes other than this one that are
// still running.
std::vector<RunningPart> partsOfOtherRuns(const std::string& folder);

// Removes from `folder` the temporary outputs left behind by jobs whose process no longer exists
// (a job killed outright cannot remove its own): regular files named ".NAME.PID-N.part" (NAME cut
// short or not), owned by this user, empty or beginning as one of our outputs does (a QVR archive
// or volume, a ZIP archive), whose PID names no running process. Files of running jobs, links and
// anything else are left alone. Returns the names removed.
std::vector<std::string> removeStaleParts(const std::string& folder);

// How a WholeOutput names and creates its temporary file.
struct TempRule {
    // The name of the try'th attempt for a final path.
    std::function<std::string(const std::string& finalPath, unsigned attempt)> name;
    unsigned tries = 0;
    mode_t mode = 0644;         // less the umask
    bool removeStale = false;   // first remove the parts that killed processes left in the folder
    bool leafMustFit = false;   // refuse a final name whose last component could never exist
    // ".NAME.PID-N.part" (N counted over the process, 100 tries), 0644, a final name that fits,
    // stale parts removed first.
    static TempRule parts();
};

// An output written under a temporary name in its own folder and renamed to its name by commit();
// destroyed (or committed never) it removes the temporary file. Writes are buffered; the first
// failure is kept and every later call does nothing.
class WholeOutput {
public:
    explicit WholeOutput(TempRule rule = TempRule::parts());
    ~WholeOutput();
    WholeOutput(const WholeOutput&) = delete;
    WholeOutput& operator=(const WholeOutput&) = delete;

    // Creates the temporary file; false when it cannot be created.
    bool create(const std::string& finalPath);
    bool write(std::span<const std::uint8_t> bytes);
    bool writeZeros(std::uint64_t count);
    // Appends `length` bytes of the open file `sourceFd` from `offset` (after whatever was written
    // before it), copied inside the kernel where it can (read and write otherwise). False on a read
    // or a write failure, a source that ends early being a read failure; `readFailed` tells which.
    bool copyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, bool& readFailed);
    // Hands everything written so far to the file (and its writeback), so that it can be read
    // under tempPath() while still open. False on any failure.
    bool settle();
    std::uint64_t written() const { return written_; }
    bool failed() const { return failed_; }
    // Flushes to the device and closes the temporary file (it can then be read back under
    // tempPath()). False on any failure.
    bool close();
    const std::string& tempPath() const { return temp_; }
    // Closes (when still open) and renames over finalPath (replacing a file of that name). False on
    // any failure, the temporary file then being removed.
    bool commit();
    // Removes the temporary file (nothing when committed).
    void discard();

private:
    bool flush();
    void kickWriteback();

    TempRule rule_;
    int fd_ = -1;
    std::string temp_;
    std::string final_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
    std::uint64_t kicked_ = 0;  // bytes handed to the disk's writeback so far
    bool failed_ = false;
};

}  // namespace quindrell::common
