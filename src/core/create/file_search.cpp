#include "create/file_search.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <optional>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "common/path_text.h"

namespace quindrell::create {

std::vector<std::string> SearchCounters::errorLinesCopy() const {
    std::lock_guard lock(mutex_);
    return errorLines_;
}

void SearchCounters::addError(std::string line) {
    std::lock_guard lock(mutex_);
    errorLines_.push_back(std::move(line));
    errors.fetch_add(1, std::memory_order_release);
}

namespace {

using FolderId = std::pair<dev_t, ino_t>;
// A name as the file system knows it: the folder holding it and the name in that folder.
using NameId = std::pair<FolderId, std::string>;

// The error lines name paths escaped, so that each stays one line.
std::string bracketed(const std::string& path) { return "[" + extract::escapeForTerminal(path) + "]"; }

// The processors this process may run on (fewer than the machine's under taskset or a cgroup set).
std::size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

struct Walker {
    SearchCounters& counters;
    const std::atomic<bool>& stop;
    const SearchTexts& texts;
    SearchResult& result;
    Links links;
    // Keep: every folder walked so far (each is walked once). Follow: the folders on the way down
    // to the one being walked, so that only a link back to one of them (a loop) is left out.
    std::set<FolderId>& visited;
    std::set<NameId>* listed;  // names listed so far, when each is listed once
    std::size_t cores = usableCores();

    bool stopped() {
        if (stop.load(std::memory_order_acquire)) {
            result.stopped = true;
            return true;
        }
        return false;
    }

    void addFile(const std::string& path, std::int64_t size, const FolderId& folder, const std::string& name) {
        if (listed && !listed->emplace(folder, name).second) return;
        result.files.push_back(path);
        result.bytes += size;
        counters.bytes.fetch_add(size, std::memory_order_relaxed);
        counters.files.fetch_add(1, std::memory_order_relaxed);
    }

    static constexpr std::size_t kStatWindow = 4096;
    static constexpr std::size_t kStatsPerThread = 256;

    // Looks at names[first .. first + kStatWindow) into stats and statted (indexed from first).
    void statWindow(int at, int flags, const std::vector<std::string>& names, std::size_t first,
                    std::vector<struct stat>& stats, std::vector<char>& statted) {
        const std::size_t count = std::min(kStatWindow, names.size() - first);
        stats.assign(count, {});
        statted.assign(count, 0);
        auto range = [&](std::size_t b, std::size_t e) {
            for (std::size_t j = b; j < e; ++j)
                statted[j] = ::fstatat(at, names[first + j].c_str(), &stats[j], flags) == 0;
        };
        const std::size_t threads = std::min<std::size_t>(cores, count / kStatsPerThread);
        std::vector<std::thread> pool;
        const std::size_t step = threads > 1 ? (count + threads - 1) / threads : count;
        std::size_t b = step;
        for (; threads > 1 && b < count; b += step) {
            try {
                pool.emplace_back(range, b, std::min(count, b + step));
            } catch (...) {
                break;  // this thread does the rest
            }
        }
        range(0, std::min(count, step));
        if (b < count) range(b, count);
        for (std::thread& t : pool) t.join();
    }

    // `folder` ends with "/"; `id` identifies it.
    void walk(const std::string& folder, FolderId id) {
        if (!visited.insert(id).second) return;  // Keep: walked before; Follow: a link loop
        struct Leave {
            Walker& w;
            FolderId id;
            ~Leave() {
                if (w.links == Links::Follow) w.visited.erase(id);
            }
        } leave{*this, id};
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            counters.addError(texts.cannotOpen + bracketed(folder));
            return;
        }
        counters.folders.fetch_add(1, std::memory_order_relaxed);
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') {  // ".", ".." and hidden names
                const bool self = e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0');
                if (!self) {
                    ++result.hidden;
                    counters.hidden.fetch_add(1, std::memory_order_relaxed);
                }
                continue;
            }
            names.emplace_back(e->d_name);
        }
        std::sort(names.begin(), names.end());

        // The entries are looked at relative to the open folder (a shorter path to resolve each),
        // those of a large folder by several threads a window at a time; they are taken in name
        // order all the same.
        const int at = ::dirfd(dir);
        const int flags = links == Links::Keep ? AT_SYMLINK_NOFOLLOW : 0;
        std::vector<std::pair<std::string, FolderId>> subfolders;
        std::vector<struct stat> stats;
        std::vector<char> statted;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (stopped()) {
                ::closedir(dir);
                return;
            }
            const std::size_t w = i % kStatWindow;
            if (w == 0) statWindow(at, flags, names, i, stats, statted);
            if (!statted[w]) continue;  // dangling link or vanished entry
            const struct stat& st = stats[w];
            std::string path = folder + names[i];
            if (S_ISLNK(st.st_mode)) {
                addFile(path, 0, id, names[i]);
            } else if (S_ISDIR(st.st_mode)) {
                subfolders.emplace_back(path + "/", FolderId{st.st_dev, st.st_ino});
            } else if (S_ISREG(st.st_mode)) {
                addFile(path, static_cast<std::int64_t>(st.st_size), id, names[i]);
            }
        }
        ::closedir(dir);
        for (const auto& [path, subId] : subfolders) {
            if (stopped()) return;
            walk(path, subId);
        }
    }
};

// The name `path` has in its folder, when that folder can be looked at.
std::optional<NameId> nameIdOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return NameId{FolderId{st.st_dev, st.st_ino}, slash == std::string::npos ? path : path.substr(slash + 1)};
}

}  // namespace

SearchResult searchFiles(const std::vector<std::string>& pickedPaths, SearchCounters& counters,
                         const std::atomic<bool>& stop, const SearchTexts& texts, Links links) {
    SearchResult result;
    // Files to wipe are listed once each, however many picked paths reach them (a folder and a file
    // in it, the same folder twice); a folder met again is not walked again.
    const bool once = links == Links::Keep;
    std::set<NameId> listed;
    std::set<FolderId> walked;
    auto firstTime = [&](const std::string& path) {
        if (!once) return true;
        const std::optional<NameId> id = nameIdOf(path);
        return !id || listed.insert(*id).second;
    };
    for (std::size_t i = 0; i < pickedPaths.size(); ++i) {
        counters.nextPath.store(static_cast<std::int32_t>(i), std::memory_order_relaxed);
        if (stop.load(std::memory_order_acquire)) {
            result.stopped = true;
            return result;
        }
        const std::string& path = pickedPaths[i];
        struct stat st {};
        if (links == Links::Keep && !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (!firstTime(path)) continue;
            result.files.push_back(path);
            counters.files.fetch_add(1, std::memory_order_relaxed);
        } else if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::set<FolderId> ownWalk;
            Walker walker{counters, stop, texts, result, links, once ? walked : ownWalk, once ? &listed : nullptr};
            std::string folder = path.back() == '/' ? path : path + "/";
            walker.walk(folder, FolderId{st.st_dev, st.st_ino});
            if (result.stopped) return result;
        } else if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) {
                counters.addError(texts.cannotOpen + bracketed(path));
                continue;
            }
            struct stat fst {};
            std::int64_t size = ::fstat(fd, &fst) == 0 ? static_cast<std::int64_t>(fst.st_size)
                                                       : static_cast<std::int64_t>(st.st_size);
            ::close(fd);
            if (!firstTime(path)) continue;
            result.files.push_back(path);
            result.bytes += size;
            counters.bytes.fetch_add(size, std::memory_order_relaxed);
            counters.files.fetch_add(1, std::memory_order_relaxed);
        } else {
            counters.addError(bracketed(path) + texts.notFileOrFolder);
        }
    }
    counters.nextPath.store(static_cast<std::int32_t>(pickedPaths.size()), std::memory_order_relaxed);
    counters.finished.store(true, std::memory_order_release);
    return result;
}

}  // namespace quindrell::create
