#include "core/create/job_io.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

namespace quindrell::create {
namespace {

// Reads up to out.size() bytes at `offset`, and stops once `least` have come: the number read
// (less than `least` only at the end) or -errno.
std::int64_t readAllAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out, std::size_t least) {
    std::size_t done = 0;
    while (done < out.size() && (done < least || done == 0)) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

class PosixOutput final : public OutputFile {
public:
    explicit PosixOutput(int fd) : fd_(fd) {}
    ~PosixOutput() override {
        waitForFlush();
        if (fd_ >= 0) ::close(fd_);
    }
    int writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                                 static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return ENOSPC;
            done += static_cast<std::size_t>(n);
        }
        // Start writing back what has piled up, so that the flush at close finds little left.
        unsynced_ += data.size();
        if (unsynced_ >= kWritebackStep) {
            unsynced_ = 0;
#ifdef SYNC_FILE_RANGE_WRITE
            ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
            if (++steps_ % kFlushSteps == 0) startFlush();
        }
        return 0;
    }
    int truncate(std::uint64_t size) override {
        if (fd_ < 0) return EBADF;
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
    }
    std::int64_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (fd_ < 0) return -EBADF;
        return readAllAt(fd_, offset, out, out.size());
    }
    int close() override {
        if (fd_ < 0) return EBADF;
        waitForFlush();
        // A write-back error is reported to the first flush that looks: the earlier one's counts.
        int err = flushError_.load();
        if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && err == 0) err = errno;
        if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
        fd_ = -1;
        return err;
    }

private:
    // What is written is flushed to the device now and then on a thread of its own, so that the
    // flush at close waits for the last part only: flushing a whole archive of 90 MB at its end
    // kept every core idle for some 50 ms. One flush at a time; its failure is kept for close().
    void startFlush() {
        if (flushing_.load()) return;
        waitForFlush();
        flushing_ = true;
        try {
            flusher_ = std::thread([this] {
                if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
                    int none = 0;
                    flushError_.compare_exchange_strong(none, errno);
                }
                flushing_ = false;
            });
        } catch (const std::system_error&) {
            flushing_ = false;  // no thread to spare: the flush at close does it all
        }
    }
    void waitForFlush() {
        if (flusher_.joinable()) flusher_.join();
    }

    static constexpr std::uint64_t kWritebackStep = 8u << 20;
    static constexpr unsigned kFlushSteps = 4;  // a flush for every 32 MiB written
    int fd_;
    std::uint64_t unsynced_ = 0;
    unsigned steps_ = 0;
    std::thread flusher_;
    std::atomic<bool> flushing_{false};
    std::atomic<int> flushError_{0};
};

class PosixInput final : public InputFile {
public:
    explicit PosixInput(int fd) : fd_(fd) {}
    ~PosixInput() override { ::close(fd_); }
    std::int64_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return readAllAt(fd_, offset, out, out.size());
    }
    std::int64_t readAtLeast(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t least) override {
        return readAllAt(fd_, offset, out, least);
    }

private:
    int fd_;
};

class PosixJobFiles final : public JobFiles {
    static constexpr std::int64_t kOneChunk = 65535;

public:
    std::unique_ptr<OutputFile> createNew(const std::string& path, int* error) override {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        *error = 0;
        return std::make_unique<PosixOutput>(fd);
    }
    std::unique_ptr<InputFile> openInput(const std::string& path, InputInfo* info,
                                         int* error) override {
        // O_NONBLOCK keeps a named pipe from blocking the open; it is refused below.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = EINVAL;
            ::close(fd);
            return nullptr;
        }
        // O_NONBLOCK has no effect on a regular file, so it stays set. Read-ahead advice pays only
        // for files of several chunks (and costs a system call for every small one).
#ifdef POSIX_FADV_SEQUENTIAL
        if (st.st_size > 4 * 65535) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        info->size = static_cast<std::int64_t>(st.st_size);
        info->device = static_cast<std::uint64_t>(st.st_dev);
        info->inode = static_cast<std::uint64_t>(st.st_ino);
        *error = 0;
        return std::make_unique<PosixInput>(fd);
    }
    bool probeInput(const std::string& path, InputInfo* info, int* error) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            *error = errno;
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = EINVAL;
            return false;
        }
        // The rights of the effective user, as open() checks them.
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
            *error = errno;
            return false;
        }
        info->size = static_cast<std::int64_t>(st.st_size);
        info->device = static_cast<std::uint64_t>(st.st_dev);
        info->inode = static_cast<std::uint64_t>(st.st_ino);
        *error = 0;
        return true;
    }
    std::unique_ptr<InputFile> openProbed(const std::string& path, std::int64_t listedSize,
                                          int* error) override {
        if (listedSize > kOneChunk) {
            InputInfo info;
            return openInput(path, &info, error);
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        *error = 0;
        return std::make_unique<PosixInput>(fd);
    }
    bool identify(const std::string& path, std::uint64_t* device, std::uint64_t* inode) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        *device = static_cast<std::uint64_t>(st.st_dev);
        *inode = static_cast<std::uint64_t>(st.st_ino);
        return true;
    }
};

}  // namespace

JobFiles& systemJobFiles() {
    static PosixJobFiles files;
    return files;
}

std::string outputFolderOf(const std::string& outputName) {
    const std::filesystem::path p(outputName);
    std::error_code ec;
    const auto dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    const auto abs = std::filesystem::absolute(dir, ec);
    return ec ? dir.string() : abs.lexically_normal().string();
}

namespace {
constexpr std::size_t kMaxName = 255;
}  // namespace

bool leafFits(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return name.size() - (slash == std::string::npos ? 0 : slash + 1) <= kMaxName;
}

std::string partNameFor(const std::string& finalName, long pid, unsigned attempt) {
    const std::size_t slash = finalName.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : finalName.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
    const std::string tail = "." + std::to_string(pid) + "-" + std::to_string(attempt) + ".part";
    if (1 + leaf.size() + tail.size() > kMaxName) {
        std::size_t keep = kMaxName - 1 - tail.size();
        while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
        leaf.resize(keep);
    }
    return dir + "." + leaf + tail;
}

std::unique_ptr<OutputFile> createPart(JobFiles& files, const std::string& finalName, std::string* temp,
                                       int* error) {
    std::unique_ptr<OutputFile> file;
    if (!leafFits(finalName)) {
        temp->clear();
        *error = ENAMETOOLONG;
        return file;
    }
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        *temp = partNameFor(finalName, static_cast<long>(::getpid()), attempt);
        file = files.createNew(*temp, error);
        if (file || *error != EEXIST) break;
    }
    return file;
}

namespace {

// The PID of a name ".NAME.PID-N.part", or 0 when the name is not of that form; *leaf receives
// NAME when given.
long partOwner(const std::string& name, std::string* leaf = nullptr) {
    constexpr std::string_view kTail = ".part";
    if (name.size() < 1 + 1 + 1 + 1 + 1 + 1 + kTail.size() || name[0] != '.' ||
        name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
        return 0;
    std::size_t end = name.size() - kTail.size();
    std::size_t i = end;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;  // N
    if (i == end || i == 0 || name[i - 1] != '-') return 0;
    end = --i;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;  // PID
    if (i == end || end - i > 9 || i < 3 || name[i - 1] != '.') return 0;
    if (leaf != nullptr) *leaf = name.substr(1, i - 2);
    return std::stol(name.substr(i, end - i));
}

bool processGone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Empty, or beginning as our outputs do: the magic of a QVR header, or a ZIP archive's first
// local header.
bool looksLikeOurs(int dirfd, const char* name, const struct stat& st) {
    if (st.st_size == 0) return true;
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
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || !looksLikeOurs(dirfd, name.c_str(), st))
            continue;
        if (::unlinkat(dirfd, name.c_str(), 0) == 0) removed.push_back(name);
    }
    ::closedir(d);
    return removed;
}

}  // namespace quindrell::create
