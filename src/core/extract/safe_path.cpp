#include "extract/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

namespace quindrell::extract {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

const char* describe(NameProblem problem) {
    switch (problem) {
        case NameProblem::None: return "no problem";
        case NameProblem::Empty: return "empty name";
        case NameProblem::Absolute: return "absolute name";
        case NameProblem::NulByte: return "NUL byte in the name";
        case NameProblem::EmptyComponent: return "empty path component";
        case NameProblem::DotComponent: return "\".\" path component";
        case NameProblem::ParentComponent: return "\"..\" path component";
        case NameProblem::SymbolicLink: return "symbolic link or non-folder on the way";
    }
    return "refused";
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isDrivePrefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

NameProblem checkEntryName(std::string_view name) {
    if (name.empty()) return NameProblem::Empty;
    if (name.find('\0') != std::string_view::npos) return NameProblem::NulByte;
    if (isSeparator(name.front()) || isDrivePrefix(name)) return NameProblem::Absolute;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) ++end;
        const std::string_view comp = name.substr(start, end - start);
        if (comp.empty()) return NameProblem::EmptyComponent;
        if (comp == ".") return NameProblem::DotComponent;
        if (comp == "..") return NameProblem::ParentComponent;
        if (end == name.size()) break;
        start = end + 1;
    }
    return NameProblem::None;
}

std::vector<std::string> splitEntryName(std::string_view name) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name[i])) {
            out.emplace_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

int writeAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int writeAllAtV(int fd, iovec* parts, int count, std::uint64_t offset) {
    while (count > 0 && parts[0].iov_len == 0) ++parts, --count;
    while (count > 0) {
        const ssize_t n = ::pwritev(fd, parts, std::min(count, IOV_MAX), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        offset += static_cast<std::uint64_t>(n);
        std::size_t left = static_cast<std::size_t>(n);
        while (count > 0 && left >= parts[0].iov_len) {
            left -= parts[0].iov_len;
            ++parts, --count;
        }
        if (count > 0) {
            parts[0].iov_base = static_cast<std::uint8_t*>(parts[0].iov_base) + left;
            parts[0].iov_len -= left;
        }
        while (count > 0 && parts[0].iov_len == 0) ++parts, --count;
    }
    return 0;
}

SafeDestination::SafeDestination(std::string folder, LogSink log) : folder_(std::move(folder)), log_(std::move(log)) {
    if (folder_.empty()) folder_ = "./";
    if (folder_.back() != '/') folder_.push_back('/');
}

bool SafeDestination::ensureFolder(int* error) {
    if (root_ && root_->valid()) return true;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);  // the destination itself may be a link
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    root_ = std::make_shared<UniqueFd>(fd);
    return true;
}

void SafeDestination::refuse(std::string_view name, NameProblem problem) {
    if (log_) log_("Refused: \"" + std::string(name) + "\" (" + describe(problem) + ")");
}

bool SafeDestination::acceptName(std::string_view name) {
    const NameProblem p = checkEntryName(name);
    if (p != NameProblem::None) refuse(name, p);
    return p == NameProblem::None;
}

SafeDestination::Target SafeDestination::prepare(std::string_view name, bool createFolders) {
    Target t;
    t.path = displayPath(name);
    t.problem = checkEntryName(name);
    if (t.problem != NameProblem::None) {
        refuse(name, t.problem);
        return t;
    }
    if (!ensureFolder(&t.error)) return t;
    std::vector<std::string> comps = splitEntryName(name);
    const std::size_t depth = comps.size() - 1;
    std::size_t common = 0;
    while (common < depth && common < levelNames_.size() && levelNames_[common] == comps[common]) ++common;
    levelNames_.resize(common);
    levelFds_.resize(common);
    for (std::size_t i = common; i < depth; ++i) {
        const int cur = i == 0 ? root_->get() : levelFds_[i - 1]->get();
        const char* c = comps[i].c_str();
        if (createFolders && ::mkdirat(cur, c, 0777) != 0 && errno != EEXIST) {
            t.error = errno;
            return t;
        }
        const int next = ::openat(cur, c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int e = errno;
            if (e == ELOOP || e == ENOTDIR) {
                t.problem = NameProblem::SymbolicLink;
                refuse(name, t.problem);
            } else {
                t.error = e;
            }
            return t;
        }
        levelNames_.push_back(comps[i]);
        levelFds_.push_back(std::make_shared<const UniqueFd>(next));
    }
    t.leaf = comps.back();
    t.dir = depth == 0 ? std::shared_ptr<const UniqueFd>(root_) : levelFds_.back();
    return t;
}

SafeDestination::LeafState SafeDestination::leafState(const Target& target) {
    LeafState s;
    if (!target.ok()) return s;
    struct stat st {};
    if (::fstatat(target.dir->get(), target.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return s;
    s.exists = true;
    s.regular = S_ISREG(st.st_mode);
    s.device = st.st_dev;
    s.inode = st.st_ino;
    return s;
}

namespace {

// Opens for writing without following a link at the last component (ELOOP) and without blocking
// on a pipe; anything but a regular file is closed again. O_NONBLOCK stays set: it has no effect on
// regular files.
SafeDestination::Created openRegular(int dirfd, const char* leaf) {
    SafeDestination::Created c;
    const int fd = ::openat(dirfd, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        c.error = errno;
        c.refused = c.error == ELOOP;
        return c;
    }
    UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        c.error = errno;
        return c;
    }
    if (!S_ISREG(st.st_mode)) {
        c.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return c;
    }
    c.fd = std::move(owned);
    return c;
}

}  // namespace

SafeDestination::Created SafeDestination::create(const Target& target) {
    Created c;
    if (!target.ok()) {
        c.error = target.error != 0 ? target.error : EINVAL;
        c.refused = target.problem != NameProblem::None;
        return c;
    }
    c = openRegular(target.dir->get(), target.leaf.c_str());
    if (c.refused && log_) log_("Refused: \"" + target.path + "\" (symbolic link at the target)");
    return c;
}

namespace {

// Folders remembered by createNew; past this many the memory is emptied (each holds a descriptor).
constexpr std::size_t kNewFolderCache = 128;

}  // namespace

SafeDestination::NewFile SafeDestination::createNew(std::string_view name) {
    NewFile r;
    if (checkEntryName(name) != NameProblem::None || !root_ || !root_->valid()) return r;
    const std::vector<std::string> comps = splitEntryName(name);
    const std::size_t depth = comps.size() - 1;
    std::vector<std::string> keys(depth);
    for (std::size_t i = 0; i < depth; ++i) keys[i] = i == 0 ? comps[0] : keys[i - 1] + "/" + comps[i];
    std::shared_ptr<const UniqueFd> dir = root_;
    std::size_t known = 0;
    {
        std::lock_guard l(newMutex_);
        for (std::size_t i = depth; i > 0; --i)
            if (auto it = newFolders_.find(keys[i - 1]); it != newFolders_.end()) {
                dir = it->second;
                known = i;
                break;
            }
    }
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (std::size_t i = known; i < depth; ++i) {
        const char* c = comps[i].c_str();
        // Opening an existing folder takes no lock on its parent; making one does.
        int next = ::openat(dir->get(), c, kFolderFlags);
        if (next < 0) {
            if (errno != ENOENT) return r;
            const bool made = ::mkdirat(dir->get(), c, 0777) == 0;
            if (!made && errno != EEXIST) return r;
            if (made) r.made.push_back({keys[i], dir, comps[i]});
            next = ::openat(dir->get(), c, kFolderFlags);
            if (next < 0) return r;
        }
        auto fd = std::make_shared<const UniqueFd>(next);
        {
            std::lock_guard l(newMutex_);
            if (newFolders_.size() >= kNewFolderCache) newFolders_.clear();
            newFolders_.emplace(keys[i], fd);
        }
        dir = std::move(fd);
    }
    const int fd = ::openat(dir->get(), comps.back().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return r;
    r.fd.reset(fd);
    r.dir = std::move(dir);
    r.leaf = comps.back();
    return r;
}

void SafeDestination::removeNew(const NewFile& file) {
    if (!file.fd.valid() || !file.dir) return;
    struct stat mine {}, there {};
    if (::fstat(file.fd.get(), &mine) != 0) return;
    if (::fstatat(file.dir->get(), file.leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) ::unlinkat(file.dir->get(), file.leaf.c_str(), 0);
}

void SafeDestination::removeFolder(const FolderMade& folder) {
    if (folder.parent) ::unlinkat(folder.parent->get(), folder.name.c_str(), AT_REMOVEDIR);
}

void SafeDestination::forgetFolders() {
    std::lock_guard l(newMutex_);
    newFolders_.clear();
}

SafeDestination::Created createChosenFile(const std::string& path) {
    return openRegular(AT_FDCWD, path.c_str());
}

}  // namespace quindrell::extract
