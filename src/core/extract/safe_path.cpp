#include "extract/safe_path.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "common/catalogue.h"
#include "extract/extract_messages.h"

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
        case NameProblem::ParentComponent: return "\"..\" path component";
        case NameProblem::SymbolicLink: return "symbolic link or non-folder on the way";
        case NameProblem::ControlCharacter: return "control character in the name";
        case NameProblem::TooLong: return "name too long for the file system";
    }
    return "refused";
}

std::string reasonText(NameProblem problem) {
    switch (problem) {
        case NameProblem::None: break;
        case NameProblem::Empty: return ownText(own::REASON_EMPTY);
        case NameProblem::Absolute: return ownText(own::REASON_ABSOLUTE);
        case NameProblem::NulByte: return ownText(own::REASON_NUL);
        case NameProblem::EmptyComponent: return ownText(own::REASON_EMPTY_COMPONENT);
        case NameProblem::ParentComponent: return ownText(own::REASON_PARENT);
        case NameProblem::SymbolicLink: return ownText(own::REASON_LINK_ON_THE_WAY);
        case NameProblem::ControlCharacter: return ownText(own::REASON_CONTROL);
        case NameProblem::TooLong: return ownText(own::REASON_TOO_LONG);
    }
    return describe(problem);
}

std::string refusalLine(std::string_view name, NameProblem problem) {
    return ownText(own::REFUSED, {escapeForTerminal(name), reasonText(problem)});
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
    if (hasControlCharacter(name)) return NameProblem::ControlCharacter;
    if (isSeparator(name.front()) || isDrivePrefix(name)) return NameProblem::Absolute;
    std::size_t start = 0;
    bool named = false;  // a component other than "." was seen
    while (true) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) ++end;
        const std::string_view comp = name.substr(start, end - start);
        if (comp.empty()) return NameProblem::EmptyComponent;
        if (comp == "..") return NameProblem::ParentComponent;
        if (comp.size() > kMaxComponentBytes) return NameProblem::TooLong;
        named = named || comp != ".";
        if (end == name.size()) break;
        start = end + 1;
    }
    if (!named) return NameProblem::Empty;
    if (name.size() > kMaxPathBytes) return NameProblem::TooLong;
    return NameProblem::None;
}

std::vector<std::string> splitEntryName(std::string_view name, bool backslashSeparates) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || (backslashSeparates && name[i] == '\\')) {
            const std::string_view comp = name.substr(start, i - start);
            if (comp != ".") out.emplace_back(comp);
            start = i + 1;
        }
    }
    return out;
}

std::string withoutDotComponents(std::string_view name) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isSeparator(name[i])) continue;
        const std::string_view comp = name.substr(start, i - start);
        if (comp != ".") {
            out.append(comp);
            if (i < name.size()) out.push_back(name[i]);
        } else if (i == name.size() && !out.empty() && isSeparator(out.back())) {
            out.pop_back();  // "a/." names "a"
        }
        start = i + 1;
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
    std::string path = folder_;
    if (noLinkedFolder_ && path.size() > 1) path.pop_back();  // O_NOFOLLOW looks at the last component
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noLinkedFolder_ ? O_NOFOLLOW : 0));
    if (fd < 0) {
        *error = errno;
        return false;
    }
    root_ = std::make_shared<UniqueFd>(fd);
    return true;
}

void SafeDestination::refuse(std::string_view name, NameProblem problem) {
    if (log_) log_(refusalLine(name, problem));
}

NameProblem SafeDestination::checkName(std::string_view name) const {
    const NameProblem p = checkEntryName(name);
    if (p == NameProblem::None && folder_.size() + name.size() > kMaxPathBytes) return NameProblem::TooLong;
    return p;
}

bool SafeDestination::acceptName(std::string_view name) { return acceptName(name, checkName(name)); }

bool SafeDestination::acceptName(std::string_view name, NameProblem problem) {
    if (problem != NameProblem::None) refuse(name, problem);
    return problem == NameProblem::None;
}

SafeDestination::Target SafeDestination::prepare(std::string_view name, bool createFolders) {
    Target t;
    t.path = displayPath(name);
    t.problem = checkName(name);
    if (t.problem != NameProblem::None) {
        refuse(name, t.problem);
        return t;
    }
    if (!ensureFolder(&t.error)) return t;
    std::vector<std::string> comps = components(name);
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
            if (t.error == ENAMETOOLONG) {
                t.error = 0;
                t.problem = NameProblem::TooLong;
                refuse(name, t.problem);
            }
            return t;
        }
        const int next = ::openat(cur, c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int e = errno;
            if (e == ELOOP || e == ENOTDIR || e == ENAMETOOLONG) {
                t.problem = e == ENAMETOOLONG ? NameProblem::TooLong : NameProblem::SymbolicLink;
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
    if (c.error == ENAMETOOLONG) {
        c.refused = true;
        if (log_) log_(refusalLine(target.path, NameProblem::TooLong));
    } else if (c.refused && log_) {
        log_(ownText(own::REFUSED, {escapeForTerminal(target.path), ownText(own::REASON_LINK_AT_TARGET)}));
    }
    return c;
}

void reserveDescriptors(unsigned count) {
    if (count == 0) return;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    const rlim_t top = std::min<rlim_t>(lim.rlim_cur, count);
    if (top == 0 || top > static_cast<rlim_t>(INT_MAX)) return;
    // The lowest free descriptor at or above top - 1 lies in the last slot the table must have.
    const int probe = ::open("/", O_PATH | O_CLOEXEC);
    if (probe < 0) return;
    const int far = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(top - 1));
    if (far >= 0) ::close(far);
    ::close(probe);
}

namespace {

// Folders remembered by createNew; past this many the memory is emptied (each holds a descriptor).
constexpr std::size_t kNewFolderCache = 128;

}  // namespace

std::shared_ptr<const UniqueFd> SafeDestination::walkNew(const std::vector<std::string>& comps,
                                                         std::vector<FolderMade>& made) {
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
            if (errno != ENOENT) return nullptr;
            const bool madeHere = ::mkdirat(dir->get(), c, 0777) == 0;
            if (!madeHere && errno != EEXIST) return nullptr;
            if (madeHere) made.push_back({keys[i], dir, comps[i]});
            next = ::openat(dir->get(), c, kFolderFlags);
            if (next < 0) return nullptr;
        }
        auto fd = std::make_shared<const UniqueFd>(next);
        std::unordered_map<std::string, std::shared_ptr<const UniqueFd>> forgotten;  // closed without the lock
        {
            std::lock_guard l(newMutex_);
            if (newFolders_.size() >= kNewFolderCache) forgotten.swap(newFolders_);
            newFolders_.emplace(keys[i], fd);
        }
        dir = std::move(fd);
    }
    return dir;
}

SafeDestination::NewFile SafeDestination::createNew(std::string_view name) {
    NewFile r;
    if (checkName(name) != NameProblem::None || !root_ || !root_->valid()) return r;
    const std::vector<std::string> comps = components(name);
    std::shared_ptr<const UniqueFd> dir = walkNew(comps, r.made);
    if (!dir) return r;
    const int fd = ::openat(dir->get(), comps.back().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return r;
    r.fd.reset(fd);
    r.dir = std::move(dir);
    r.leaf = comps.back();
    return r;
}

void SafeDestination::makeFolders(std::string_view name, std::vector<FolderMade>& made) {
    if (checkName(name) != NameProblem::None || !root_ || !root_->valid()) return;
    walkNew(components(name), made);
}

bool SafeDestination::closeNew(NewFile& file) {
    struct stat mine {};
    if (!file.fd.valid() || ::fstat(file.fd.get(), &mine) != 0) return false;
    file.device = static_cast<std::uint64_t>(mine.st_dev);
    file.inode = static_cast<std::uint64_t>(mine.st_ino);
    file.fd.reset();
    return true;
}

void SafeDestination::removeNew(const NewFile& file) {
    if (!file.dir) return;
    struct stat mine {}, there {};
    if (file.fd.valid()) {
        if (::fstat(file.fd.get(), &mine) != 0) return;
    } else if (file.inode != 0) {
        mine.st_dev = static_cast<dev_t>(file.device);
        mine.st_ino = static_cast<ino_t>(file.inode);
    } else {
        return;
    }
    if (::fstatat(file.dir->get(), file.leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) ::unlinkat(file.dir->get(), file.leaf.c_str(), 0);
}

void SafeDestination::removeFolder(const FolderMade& folder) {
    if (folder.parent) ::unlinkat(folder.parent->get(), folder.name.c_str(), AT_REMOVEDIR);
}

void SafeDestination::forgetFolders() {
    std::unordered_map<std::string, std::shared_ptr<const UniqueFd>> forgotten;  // closed without the lock
    std::lock_guard l(newMutex_);
    forgotten.swap(newFolders_);
}

int makeNamedFolder(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

SafeDestination::Created createChosenFile(const std::string& path) {
    return openRegular(AT_FDCWD, path.c_str());
}

}  // namespace quindrell::extract
