/*
 * Serves bounds-checked reads from a span in memory or from a file descriptor. readRange builds on
 * the virtual readAt and yields a vector that is either complete or empty. A FileSource takes its
 * size once, in open(), and later reads are held to that figure even if the file grows.
 */
#include "core/common/byte_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quindrell::common {

std::vector<std::uint8_t> ByteSource::readRange(std::uint64_t offset, std::uint64_t length, bool& ok) {
    ok = false;
    if (!contains(offset, length)) return {};
    // Allocated only after the range check, so a wild length read from a damaged header can't ask
    // for more than size() bytes.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    ok = readAt(offset, out);
    if (!ok) out.clear();
    return out;
}

bool MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (!contains(offset, out.size())) return false;
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

std::unique_ptr<FileSource> FileSource::open(const std::string& path) {
    // Anything but a regular file (a named pipe, a device) is refused before it is opened, and the
    // open itself does not wait (should the name be replaced meanwhile, fstat refuses it below).
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

bool FileSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (!contains(offset, out.size())) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // pread may return fewer bytes than asked, so the loop goes on from done. Zero means the
        // file has shrunk since open().
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace quindrell::common
