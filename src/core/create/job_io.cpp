#include "core/create/job_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/common/whole_file.h"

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

std::unique_ptr<OutputFile> createPart(JobFiles& files, const std::string& finalName, std::string* temp,
                                       int* error) {
    std::unique_ptr<OutputFile> file;
    if (!common::leafFits(finalName)) {
        temp->clear();
        *error = ENAMETOOLONG;
        return file;
    }
    const auto name = [&](unsigned attempt) {
        return common::partNameFor(finalName, static_cast<long>(::getpid()), attempt);
    };
    const auto make = [&](const std::string& path) {
        int err = 0;
        file = files.createNew(path, &err);
        return file ? 0 : err;
    };
    *error = common::makeUnderFreeName(name, 1000, make, temp);
    return file;
}

}  // namespace quindrell::create
