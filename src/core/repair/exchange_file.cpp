#include "core/repair/exchange_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/create/job_io.h"

namespace quindrell::repair {
namespace {

constexpr std::size_t kBufferSize = 1u << 20;
constexpr std::uint64_t kKickEvery = 8u << 20;
constexpr std::size_t kCopyChunk = 8u << 20;
std::atomic<unsigned> g_attempt{0};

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

}  // namespace

bool fileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool isOneOfInputs(const std::string& output, const std::vector<std::string>& inputs) {
    std::uint64_t dev = 0, ino = 0;
    if (!fileIdentity(output, dev, ino)) return false;
    for (const std::string& in : inputs) {
        std::uint64_t d = 0, i = 0;
        if (fileIdentity(in, d, i) && d == dev && i == ino) return true;
    }
    return false;
}

WholeOutput::~WholeOutput() { discard(); }

bool WholeOutput::create(const std::string& finalPath) {
    discard();
    final_ = finalPath;
    if (!create::leafFits(finalPath)) {  // it could never take its name
        failed_ = true;
        return false;
    }
    const std::size_t slash = finalPath.find_last_of('/');
    // What outputs of processes killed outright left in the folder goes first, on the creation
    // job's rule (create/job_io.h).
    create::removeStaleParts(slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1));
    for (int tries = 0; tries < 100; ++tries) {
        temp_ = create::partNameFor(finalPath, static_cast<long>(::getpid()), g_attempt.fetch_add(1));
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) break;
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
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
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
        write(std::span(zeros.data(), n));
        count -= n;
    }
    return !failed_;
}

bool WholeOutput::copyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, bool& readFailed) {
    readFailed = false;
    if (!flush()) return false;
    bool kernel = true;
    while (length > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunk));
        if (kernel) {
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
    if (written_ > kicked_) {
        ::sync_file_range(fd_, static_cast<off_t>(kicked_), 0, SYNC_FILE_RANGE_WRITE);
        kicked_ = written_;
    }
#endif
    return true;
}

bool WholeOutput::close() {
    if (fd_ < 0) return !failed_ && !temp_.empty();
    bool ok = flush();
    if (ok && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) ok = false;
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (!ok) failed_ = true;
    return ok;
}

bool WholeOutput::commit() {
    if (temp_.empty()) return false;
    bool ok = close();
    if (ok && ::rename(temp_.c_str(), final_.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp_.c_str());
        failed_ = true;
    }
    temp_.clear();
    return ok;
}

void WholeOutput::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    buffer_.clear();
}

}  // namespace quindrell::repair
