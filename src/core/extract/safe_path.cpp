#include "core/extract/safe_path.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <utility>
#include <system_error>

#include "core/common/catalogue.h"
#include "core/extract/extract_messages.h"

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
    return ownText(own::REFUSED, {common::escapeForTerminal(name), reasonText(problem)});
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
    if (common::hasControlCharacter(name)) return NameProblem::ControlCharacter;
    if (isSeparator(name.front()) || isDrivePrefix(name)) return NameProblem::Absolute;
    std::size_t start = 0;
    bool named = false;  // a component other than "." was seen
    while (true) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) ++end;
        const std::string_view comp = name.substr(start, end - start);
        if (comp.empty()) return NameProblem::EmptyComponent;
        if (comp == "..") return NameProblem::ParentComponent;
        if (comp.size() > common::kMaxComponentBytes) return NameProblem::TooLong;
        named = named || comp != ".";
        if (end == name.size()) break;
        start = end + 1;
    }
    if (!named) return NameProblem::Empty;
    if (name.size() > common::kMaxPathBytes) return NameProblem::TooLong;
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
        // A folder that could not be made is reported by why it could not (a read-only file system,
        // no permission), not as missing.
        *error = errno == ENOENT && ec ? ec.value() : errno;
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
    if (p == NameProblem::None && folder_.size() + name.size() > common::kMaxPathBytes) return NameProblem::TooLong;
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

// What stands at a target's place, seen without following a link: nothing or a regular file (0), a
// symbolic link (ELOOP, refused), a folder (EISDIR), anything else (EINVAL), or the errno of the look.
struct LeafCheck {
    int error = 0;
    bool refused = false;
};
LeafCheck checkLeaf(int dirfd, const char* leaf) {
    struct stat st {};
    if (::fstatat(dirfd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return {errno == ENOENT ? 0 : errno, false};
    if (S_ISLNK(st.st_mode)) return {ELOOP, true};
    if (S_ISDIR(st.st_mode)) return {EISDIR, false};
    if (!S_ISREG(st.st_mode)) return {EINVAL, false};
    return {};
}

// An unnamed file can be given a name through /proc without any privilege.
bool procFdUsable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// A hidden temporary name beside `leaf`, ".LEAF.XXXXXX.part" (six letters and digits, different at
// each call), LEAF cut at the start of a character where the whole would be longer than a name of
// the file system may be.
std::string tempNameFor(const std::string& leaf) {
    static std::atomic<std::uint64_t> counter{
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32)};
    std::uint64_t v = (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ull;
    v ^= v >> 29;
    static constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char tag[7];
    for (char& c : std::span(tag, 6)) {
        c = kLetters[v % 62];
        v /= 62;
    }
    tag[6] = '\0';
    constexpr std::string_view kTail = ".part";
    std::size_t keep = leaf.size();
    const std::size_t room = common::kMaxComponentBytes - 1 - 7 - kTail.size();
    if (keep > room) {
        keep = room;
        while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string name;
    name.reserve(1 + keep + 7 + kTail.size());
    name.push_back('.');
    name.append(leaf, 0, keep);
    name.push_back('.');
    name.append(tag, 6);
    name.append(kTail);
    return name;
}

}  // namespace

PartFile::~PartFile() { discard(); }

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      dir_(std::move(other.dir_)),
      leaf_(std::move(other.leaf_)),
      temp_(std::exchange(other.temp_, std::string())),
      committed_(std::exchange(other.committed_, false)),
      gone_(std::exchange(other.gone_, false)),
      device_(other.device_),
      inode_(other.inode_) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        dir_ = std::move(other.dir_);
        leaf_ = std::move(other.leaf_);
        temp_ = std::exchange(other.temp_, std::string());
        committed_ = std::exchange(other.committed_, false);
        gone_ = std::exchange(other.gone_, false);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

int PartFile::link(const char* name) const {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_.get());
    if (::linkat(AT_FDCWD, path, dir_->get(), name, AT_SYMLINK_FOLLOW) == 0) return 0;
    const int e = errno;
    if (e == EEXIST || e == ENOSPC || e == EDQUOT || e == EROFS || e == EIO) return e;
    // Without /proc the descriptor itself serves, where the process may do that.
    if (::linkat(fd_.get(), "", dir_->get(), name, AT_EMPTY_PATH) == 0) return 0;
    return e;
}

int PartFile::commit(bool replace) {
    if (committed_) return 0;
    if (gone_ || !fd_.valid() || !dir_) return EBADF;
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return errno;
    const int dir = dir_->get();
    int e = 0;
    if (temp_.empty() && !replace) {
        e = link(leaf_.c_str());  // fails on a name that is taken
    } else if (temp_.empty()) {
        // A name cannot be given over another file at once: a temporary name first.
        std::string temp;
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = tempNameFor(leaf_);
            e = link(temp.c_str());
            if (e != EEXIST) break;
        }
        if (e == 0 && ::renameat(dir, temp.c_str(), dir, leaf_.c_str()) != 0) {
            e = errno;
            ::unlinkat(dir, temp.c_str(), 0);
        }
    } else if (replace) {
        if (::renameat(dir, temp_.c_str(), dir, leaf_.c_str()) != 0) e = errno;
    } else if (::renameat2(dir, temp_.c_str(), dir, leaf_.c_str(), RENAME_NOREPLACE) != 0) {
        e = errno;
        if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
            // A file system that cannot rename without replacing: a hard link fails on a taken name
            // too; where there are no hard links either, a look first.
            if (::linkat(dir, temp_.c_str(), dir, leaf_.c_str(), 0) == 0) {
                ::unlinkat(dir, temp_.c_str(), 0);
                e = 0;
            } else if (errno == EEXIST) {
                e = EEXIST;
            } else {
                struct stat there {};
                if (::fstatat(dir, leaf_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) e = EEXIST;
                else e = ::renameat(dir, temp_.c_str(), dir, leaf_.c_str()) == 0 ? 0 : errno;
            }
        }
    }
    if (e != 0) return e;
    committed_ = true;
    temp_.clear();
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    return 0;
}

void PartFile::discard() {
    if (committed_ || gone_) return;
    gone_ = true;
    if (!temp_.empty() && dir_) ::unlinkat(dir_->get(), temp_.c_str(), 0);
    temp_.clear();
}

void PartFile::remove() {
    if (!committed_) {
        discard();
        return;
    }
    struct stat there {};
    if (!dir_ || ::fstatat(dir_->get(), leaf_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (static_cast<std::uint64_t>(there.st_dev) == device_ && static_cast<std::uint64_t>(there.st_ino) == inode_)
        ::unlinkat(dir_->get(), leaf_.c_str(), 0);
    committed_ = false;
    gone_ = true;
}

PartFile makePartFile(std::shared_ptr<const UniqueFd> dir, std::string leaf, int* error,
                      std::atomic<bool>* unnamedRefused) {
    PartFile p;
    *error = 0;
    if (!dir || !dir->valid()) {
        *error = EBADF;
        return p;
    }
    if (procFdUsable() && !(unnamedRefused != nullptr && unnamedRefused->load(std::memory_order_relaxed))) {
        const int fd = ::openat(dir->get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        if (fd >= 0) {
            p.fd_.reset(fd);
            p.dir_ = std::move(dir);
            p.leaf_ = std::move(leaf);
            return p;
        }
        // Refused by the file system (or the kernel): a temporary name serves.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *error = errno;
            return p;
        }
        if (unnamedRefused != nullptr) unnamedRefused->store(true, std::memory_order_relaxed);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempNameFor(leaf);
        const int fd = ::openat(dir->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            p.fd_.reset(fd);
            p.dir_ = std::move(dir);
            p.leaf_ = std::move(leaf);
            p.temp_ = std::move(temp);
            return p;
        }
        if (errno != EEXIST) break;
    }
    *error = errno;
    return p;
}

SafeDestination::Created SafeDestination::create(const Target& target) {
    Created c;
    if (!target.ok()) {
        c.error = target.error != 0 ? target.error : EINVAL;
        c.refused = target.problem != NameProblem::None;
        return c;
    }
    const LeafCheck there = checkLeaf(target.dir->get(), target.leaf.c_str());
    c.error = there.error;
    c.refused = there.refused;
    if (c.error == 0) c.part = makePartFile(target.dir, target.leaf, &c.error, &unnamedRefused_);
    if (c.error == ENAMETOOLONG) {
        c.refused = true;
        if (log_) log_(refusalLine(target.path, NameProblem::TooLong));
    } else if (c.refused && log_) {
        log_(ownText(own::REFUSED, {common::escapeForTerminal(target.path), ownText(own::REASON_LINK_AT_TARGET)}));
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

SafeDestination::NewFile SafeDestination::createNew(std::string_view name, bool lookFirst) {
    NewFile r;
    if (checkName(name) != NameProblem::None || !root_ || !root_->valid()) return r;
    const std::vector<std::string> comps = components(name);
    std::shared_ptr<const UniqueFd> dir = walkNew(comps, r.made);
    if (!dir) return r;
    struct stat st {};
    if (lookFirst &&
        (::fstatat(dir->get(), comps.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
        return r;
    int error = 0;
    PartFile part = makePartFile(std::move(dir), comps.back(), &error, &unnamedRefused_);
    if (part.valid()) r.part = std::make_shared<PartFile>(std::move(part));
    return r;
}

void SafeDestination::makeFolders(std::string_view name, std::vector<FolderMade>& made) {
    if (checkName(name) != NameProblem::None || !root_ || !root_->valid()) return;
    walkNew(components(name), made);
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
    SafeDestination::Created c;
    const std::size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    const std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (leaf.empty() || dirfd < 0) {
        c.error = leaf.empty() ? EISDIR : errno;
        if (dirfd >= 0) ::close(dirfd);
        return c;
    }
    auto dir = std::make_shared<const UniqueFd>(dirfd);
    const LeafCheck there = checkLeaf(dirfd, leaf.c_str());
    c.error = there.error;
    c.refused = there.refused;
    if (c.error == 0) c.part = makePartFile(std::move(dir), leaf, &c.error);
    return c;
}

}  // namespace quindrell::extract
