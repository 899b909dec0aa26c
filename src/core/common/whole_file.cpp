/*
 * Carries an output from a temporary file to its final name, and finds or removes the temporary
 * files of other processes. A WholeOutput goes through create(), its writes and commit(); small
 * writes gather in buffer_, while large ones and range copies go straight to fd_ after a flush,
 * which keeps the bytes in call order. A failed write sets failed_, which blocks further writing
 * until the next create(). partNameFor() builds the names that partOwner() takes apart for the
 * folder scans, so the two must change together. The objects hold no lock; g_attempt is what they
 * share across threads.
 */
#include "core/common/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace quindrell::common {
namespace {

constexpr std::size_t kBufferSize = 1u << 20;
constexpr std::uint64_t kKickEvery = 8u << 20;
constexpr std::size_t kCopyChunk = 8u << 20;
constexpr std::size_t kMaxName = 255;  // the bytes a file name may have
std::atomic<unsigned> g_attempt{0};

}  // namespace

bool writeAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool leafFits(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return name.size() - (slash == std::string::npos ? 0 : slash + 1) <= kMaxName;
}

std::string partNameFor(const std::string& finalName, long pid, unsigned attempt) {
    const std::size_t slash = finalName.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : finalName.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
    const std::string tail = "." + std::to_string(pid) + "-" + std::to_string(attempt) + ".part";
    // The 1 is the leading dot. For PID 1234 and attempt 0 the tail ".1234-0.part" has 12 bytes,
    // so 255 - 1 - 12 = 242 bytes of the name are kept. leaf[keep] is the first byte dropped;
    // while it is a UTF-8 continuation byte the cut moves back, dropping the whole character.
    if (1 + leaf.size() + tail.size() > kMaxName) {
        std::size_t keep = kMaxName - 1 - tail.size();
        while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
        leaf.resize(keep);
    }
    return dir + "." + leaf + tail;
}

namespace {

// The PID of a name ".NAME.PID-N.part", or 0 when the name is not of that form; *leaf receives
// NAME when given.
long partOwner(const std::string& name, std::string* leaf = nullptr) {
    constexpr std::string_view kTail = ".part";
    // The shortest match has 11 bytes: dot, one byte of NAME, dot, digit, hyphen, digit and
    // ".part".
    if (name.size() < 1 + 1 + 1 + 1 + 1 + 1 + kTail.size() || name[0] != '.' ||
        name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
        return 0;
    // Parsed from the end, because NAME may itself hold dots, digits and hyphens:
    // ".a.zip.1234-7.part" gives N 7, then PID 1234, and leaves "a.zip" as NAME.
    std::size_t end = name.size() - kTail.size();
    std::size_t i = end;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;  // N
    if (i == end || i == 0 || name[i - 1] != '-') return 0;
    end = --i;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;  // PID
    // At most nine digits keep the PID within the range of stol and pid_t; i < 3 would leave NAME
    // empty.
    if (i == end || end - i > 9 || i < 3 || name[i - 1] != '.') return 0;
    if (leaf != nullptr) *leaf = name.substr(1, i - 2);
    return std::stol(name.substr(i, end - i));
}

// Signal 0 delivers nothing and only tests for existence. Only ESRCH counts as gone: EPERM means a
// process of another user is running under that PID.
bool processGone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Empty, or beginning as our outputs do: the magic of a QVR header, or a ZIP archive's first
// local header.
bool looksLikeOurs(int dirfd, const char* name, const struct stat& st) {
    if (st.st_size == 0) return true;
    // O_NONBLOCK keeps the open from waiting should the name now be a FIFO, and O_NOFOLLOW refuses
    // a symbolic link.
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char head[6] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return (got == 6 && std::memcmp(head, "RARIZO", 6) == 0) || (got >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0);
}

}  // namespace

std::vector<RunningPart> partsOfOtherRuns(const std::string& folder) {
    std::vector<RunningPart> parts;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) return parts;
    const long self = static_cast<long>(::getpid());
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        std::string leaf;
        const long pid = partOwner(name, &leaf);
        if (pid <= 0 || pid == self || processGone(pid)) continue;
        parts.push_back({std::move(leaf), name.size() >= kMaxName});
    }
    ::closedir(d);
    return parts;
}

std::vector<std::string> removeStaleParts(const std::string& folder) {
    std::vector<std::string> removed;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) return removed;
    const int dirfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const long pid = partOwner(name);
        if (pid <= 0 || !processGone(pid)) continue;
        struct stat st {};
        // The entry is looked up relative to the open folder and a link is judged as itself, not
        // by its target. The content test comes last, as it has to open the file.
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || !looksLikeOurs(dirfd, name.c_str(), st))
            continue;
        if (::unlinkat(dirfd, name.c_str(), 0) == 0) removed.push_back(name);
    }
    ::closedir(d);
    return removed;
}

int makeUnderFreeName(const std::function<std::string(unsigned)>& nameFor, unsigned tries,
                      const std::function<int(const std::string&)>& make, std::string* temp) {
    int error = 0;
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        *temp = nameFor(attempt);
        error = make(*temp);
        if (error != EEXIST) break;
    }
    return error;
}

TempRule TempRule::parts() {
    TempRule rule;
    // The attempt number is ignored in favour of the process-wide counter, so two outputs for the
    // same final path get different names, and a retry simply takes the next number.
    rule.name = [](const std::string& finalPath, unsigned) {
        return partNameFor(finalPath, static_cast<long>(::getpid()), g_attempt.fetch_add(1));
    };
    rule.tries = 100;
    rule.mode = 0644;
    rule.removeStale = true;
    rule.leafMustFit = true;
    return rule;
}

WholeOutput::WholeOutput(TempRule rule) : rule_(std::move(rule)) {}

WholeOutput::~WholeOutput() { discard(); }

bool WholeOutput::create(const std::string& finalPath) {
    // Lets one object serve several outputs: an uncommitted earlier one is removed, and fd_
    // becomes -1, which the test after the tries relies on.
    discard();
    final_ = finalPath;
    // Tested up front because the part name is shortened to fit, so an overlong final name would
    // otherwise fail only at the rename.
    if (rule_.leafMustFit && !leafFits(finalPath)) {  // it could never take its name
        failed_ = true;
        return false;
    }
    const std::size_t slash = finalPath.find_last_of('/');
    // What outputs of processes killed outright left in the folder goes first.
    if (rule_.removeStale)
        removeStaleParts(slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1));
    const auto name = [&](unsigned attempt) { return rule_.name(finalPath, attempt); };
    const auto make = [&](const std::string& temp) {
        // O_EXCL turns an existing file into EEXIST, which moves on to the next name instead of
        // overwriting it.
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, rule_.mode);
        return fd_ >= 0 ? 0 : errno;
    };
    makeUnderFreeName(name, rule_.tries, make, &temp_);
    if (fd_ < 0) {
        // After a run of EEXIST, temp_ names a file that something else made; clearing it keeps
        // discard() from deleting that file.
        temp_.clear();
        failed_ = true;
        return false;
    }
    failed_ = false;
    written_ = 0;
    kicked_ = 0;
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    return true;
}

bool WholeOutput::flush() {
    if (failed_ || fd_ < 0) return false;
    if (!buffer_.empty() && !writeAll(fd_, buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
    kickWriteback();
    return !failed_;
}

void WholeOutput::kickWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
    // Start writing what has piled up to the disk while the rest is being made, so that the final
    // sync has little left to wait for.
    const std::uint64_t onDisk = written_ - buffer_.size();
    if (onDisk - kicked_ >= kKickEvery) {
        ::sync_file_range(fd_, static_cast<off_t>(kicked_), static_cast<off_t>(onDisk - kicked_), SYNC_FILE_RANGE_WRITE);
        kicked_ = onDisk;
    }
#endif
}

bool WholeOutput::write(std::span<const std::uint8_t> bytes) {
    if (failed_ || fd_ < 0) return false;
    // Flushing before the buffer would overflow also means it is empty whenever the direct write
    // below runs, so large data cannot overtake earlier small data.
    if (buffer_.size() + bytes.size() > kBufferSize && !flush()) return false;
    if (bytes.size() >= kBufferSize) {
        if (!writeAll(fd_, bytes.data(), bytes.size())) failed_ = true;
        if (!failed_) written_ += bytes.size();
        kickWriteback();
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        if (!failed_) written_ += bytes.size();
    }
    return !failed_;
}

bool WholeOutput::writeZeros(std::uint64_t count) {
    static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    while (count > 0 && !failed_) {
        // Each piece is at most 64 KiB: 100000 zeros go out as 65536 and then 34464.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
        write(std::span(zeros.data(), n));
        count -= n;
    }
    return !failed_;
}

bool WholeOutput::copyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, bool& readFailed) {
    readFailed = false;
    // The copies below write at the file's position, so buffered bytes must go first. A failure
    // here leaves readFailed false, marking it as a write failure.
    if (!flush()) return false;
    bool kernel = true;
    while (length > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunk));
        if (kernel) {
            // Passing the offset by pointer leaves sourceFd's own position alone, as pread does
            // below; the output's position advances with the copy.
            off_t in = static_cast<off_t>(offset);
            const ssize_t n = ::copy_file_range(sourceFd, &in, fd_, nullptr, chunk, 0);
            if (n > 0) {
                offset += static_cast<std::uint64_t>(n);
                length -= static_cast<std::uint64_t>(n);
                written_ += static_cast<std::uint64_t>(n);
                kickWriteback();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {  // the source ends early
                readFailed = true;
                failed_ = true;
                return false;
            }
            // Not between these files (another file system, an old kernel), or a failure: plain
            // reads and writes from here on, which also tell a read failure from a write failure.
            kernel = false;
        }
        // buffer_ is empty after the flush and serves as scratch space, which cuts the chunk to 1
        // MiB. Every path from here clears it again, or the next flush would write these bytes a
        // second time.
        buffer_.resize(std::min(chunk, kBufferSize));
        chunk = buffer_.size();
        const ssize_t r = ::pread(sourceFd, buffer_.data(), chunk, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) {
            buffer_.clear();
            continue;
        }
        if (r <= 0) {
            buffer_.clear();
            readFailed = true;
            failed_ = true;
            return false;
        }
        // A short read is not an error: only the r bytes received are written, and the loop goes
        // on from the new offset.
        const bool ok = writeAll(fd_, buffer_.data(), static_cast<std::size_t>(r));
        buffer_.clear();
        if (!ok) {
            failed_ = true;
            return false;
        }
        offset += static_cast<std::uint64_t>(r);
        length -= static_cast<std::uint64_t>(r);
        written_ += static_cast<std::uint64_t>(r);
        kickWriteback();
    }
    return true;
}

bool WholeOutput::settle() {
    if (!flush()) return false;
#ifdef SYNC_FILE_RANGE_WRITE
    // Starts writeback of the remainder even below the 8 MiB step; length 0 means through to the
    // end of the file. This does not wait for the device as the fsync in close() does.
    if (written_ > kicked_) {
        ::sync_file_range(fd_, static_cast<off_t>(kicked_), 0, SYNC_FILE_RANGE_WRITE);
        kicked_ = written_;
    }
#endif
    return true;
}

bool WholeOutput::close() {
    // Already closed: true while a finished file awaits its rename, so commit() may follow an
    // explicit close(); false after a failure or when there is no file.
    if (fd_ < 0) return !failed_ && !temp_.empty();
    // The temporary file is a regular file made here, so a failed flush to the device is a
    // failed write.
    bool ok = flush() && ::fsync(fd_) == 0;
    // Runs even when the flush or sync failed, so the descriptor is released either way.
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (!ok) failed_ = true;
    return ok;
}

bool WholeOutput::commit() {
    if (temp_.empty()) return false;
    // The data is synced before the rename, so the final name is not given to a file whose
    // contents failed to reach the device.
    bool ok = close();
    if (ok && ::rename(temp_.c_str(), final_.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp_.c_str());
        failed_ = true;
    }
    // Once renamed or unlinked, the temporary name is no longer ours; clearing it leaves the
    // destructor nothing to delete and makes a second commit() return false.
    temp_.clear();
    return ok;
}

// Can be repeated, since fd_ at -1 and an empty temp_ skip the system calls. failed_ and written_
// keep their values until the next successful create().
void WholeOutput::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    buffer_.clear();
}

}  // namespace quindrell::common
