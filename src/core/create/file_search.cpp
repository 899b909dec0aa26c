#include "core/create/file_search.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <dirent.h>
#include <optional>
#include <fcntl.h>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/common/cores.h"
#include "core/common/path_text.h"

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
std::string bracketed(const std::string& path) { return "[" + common::escapeForTerminal(path) + "]"; }

// The walk that lists links themselves (the files to wipe), on the caller's thread.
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
    std::size_t cores = common::usableCores();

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

// A walk that follows links, with the folders looked at by a pool of threads while the caller
// takes their results in the walk's order: a folder's files, then each of its subfolders' walks
// in name order. The files, the error lines and the counters thus come exactly as a walk of one
// thread would give them; only the looking is spread (over folders, and over the entries of a
// large folder).
class ParallelWalk {
public:
    ParallelWalk(SearchCounters& counters, const std::atomic<bool>& stop, const SearchTexts& texts,
                 SearchResult& result)
        : counters_(counters), stop_(stop), texts_(texts), result_(result) {}

    ~ParallelWalk() { end(); }

    // Walks `folder` (ending with "/"), identified by `id`.
    void walk(const std::string& folder, FolderId id) {
        // Every folder, taken or still to take, stays until the pool has ended: a folder being
        // looked at reads the identities of the folders above it, and a stop leaves folders that
        // threads still look at.
        std::vector<std::unique_ptr<Node>> taken;
        // The folders still to take, the next on top; each is taken once the pool has looked at it.
        std::vector<std::unique_ptr<Node>> pending;
        struct End {
            ParallelWalk& w;
            ~End() { w.end(); }
        } end{*this};
        auto root = std::make_unique<Node>(folder, id, nullptr);
        queue(root.get());
        pending.push_back(std::move(root));
        while (!pending.empty()) {
            Node& node = *taken.emplace_back(std::move(pending.back()));
            pending.pop_back();
            if (!waitFor(node)) {
                result_.stopped = true;
                return;
            }
            if (!node.opened) {
                counters_.addError(texts_.cannotOpen + bracketed(node.folder));
                continue;
            }
            counters_.folders.fetch_add(1, std::memory_order_relaxed);
            result_.hidden += node.hidden;
            counters_.hidden.fetch_add(node.hidden, std::memory_order_relaxed);
            for (auto& [path, size] : node.files) {
                result_.bytes += size;
                counters_.bytes.fetch_add(size, std::memory_order_relaxed);
                counters_.files.fetch_add(1, std::memory_order_relaxed);
                result_.files.push_back(std::move(path));
            }
            std::vector<std::pair<std::string, std::int64_t>>().swap(node.files);
            for (auto it = node.subfolders.rbegin(); it != node.subfolders.rend(); ++it)
                pending.push_back(std::move(*it));
        }
    }

private:
    struct Node {
        Node(std::string f, FolderId i, const Node* p) : folder(std::move(f)), id(i), parent(p) {}
        const std::string folder;  // ends with "/"
        const FolderId id;
        const Node* const parent;  // the folder it was found in; it outlives this node's looking
        // Written by the thread that looks at the folder, read by the caller once `looked` is set.
        bool opened = false;
        std::int32_t hidden = 0;
        std::vector<std::pair<std::string, std::int64_t>> files;
        std::vector<std::unique_ptr<Node>> subfolders;
        bool looked = false;  // under the walk's mutex
    };

    // The entries of a large folder are looked at in slices by whichever threads are free.
    static constexpr std::size_t kSlice = 256;
    struct Entries {
        int at = -1;
        const std::vector<std::string>* names = nullptr;
        std::vector<struct stat> stats;
        std::vector<char> statted;
        std::atomic<std::size_t> next{0};  // the next slice to take
        std::size_t slices = 0;
        // Under the walk's mutex: slices looked at, and helpers that have taken their task and
        // not yet finished it.
        std::size_t done = 0;
        std::size_t helpers = 0;
    };
    struct Task {
        Node* node = nullptr;      // a folder to look at, or
        Entries* entries = nullptr;  // slices of a large folder to help with
    };

    bool stopped() const { return stop_.load(std::memory_order_acquire); }

    // Lets the threads go once their tasks are done.
    void end() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    void queue(Node* node) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back({node, nullptr});
            startThread();
        }
        work_.notify_one();
    }

    // A thread more while more tasks wait than idle threads can take (under the mutex).
    void startThread() {
        // Once the pool is ending, a folder that a stop left half looked at starts no thread.
        if (ending_ || tasks_.size() <= idle_ || threads_.size() >= maxThreads_) return;
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (...) {
            maxThreads_ = threads_.size();  // the threads there are do the work
        }
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return ending_ || !tasks_.empty(); });
            --idle_;
            if (ending_) return;
            const Task task = tasks_.front();
            tasks_.pop_front();
            if (task.entries) ++task.entries->helpers;
            lock.unlock();
            if (task.node) look(*task.node);
            else statSlices(*task.entries, true);
            lock.lock();
        }
    }

    // The caller's wait for a folder; with no thread to look at folders, the caller looks at
    // them itself.
    bool waitFor(Node& node) {
        std::unique_lock lock(mutex_);
        while (threads_.empty() && !tasks_.empty()) {
            const Task t = tasks_.front();
            tasks_.pop_front();
            lock.unlock();
            if (t.node) look(*t.node);  // a large folder's slices are not queued without threads
            lock.lock();
        }
        looked_.wait(lock, [&] { return node.looked || stopped(); });
        return node.looked && !stopped();
    }

    // Takes slices of a large folder's entries until none is left.
    void statSlices(Entries& e, bool helper) {
        const int flags = 0;  // links are followed
        std::size_t mine = 0;
        for (std::size_t s; (s = e.next.fetch_add(1, std::memory_order_relaxed)) < e.slices; ++mine) {
            const std::size_t end = std::min(e.names->size(), (s + 1) * kSlice);
            for (std::size_t j = s * kSlice; j < end && !stopped(); ++j)
                e.statted[j] = ::fstatat(e.at, (*e.names)[j].c_str(), &e.stats[j], flags) == 0;
        }
        {
            std::lock_guard lock(mutex_);
            e.done += mine;
            if (helper) --e.helpers;
        }
        if (helper) looked_.notify_all();
    }

    // Reads the folder, looks at its entries (a large folder's with the help of idle threads) and
    // sorts them into files and subfolders.
    void look(Node& node) {
        lookInside(node);
        {
            std::lock_guard lock(mutex_);
            node.looked = true;
        }
        looked_.notify_all();
    }

    void lookInside(Node& node) {
        if (stopped()) return;
        DIR* dir = ::opendir(node.folder.c_str());
        if (dir == nullptr) return;
        node.opened = true;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') {  // ".", ".." and hidden names
                const bool self = e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0');
                if (!self) ++node.hidden;
                continue;
            }
            names.emplace_back(e->d_name);
        }
        std::sort(names.begin(), names.end());
        Entries entries;
        entries.at = ::dirfd(dir);
        entries.names = &names;
        entries.stats.resize(names.size());
        entries.statted.assign(names.size(), 0);
        entries.slices = (names.size() + kSlice - 1) / kSlice;
        if (entries.slices > 1) {
            {
                std::lock_guard lock(mutex_);
                for (std::size_t h = 1; h < entries.slices && h < maxThreads_; ++h) {
                    tasks_.push_back({nullptr, &entries});
                    startThread();
                }
            }
            work_.notify_all();
        }
        statSlices(entries, false);
        {
            // The slices other threads took are finished, and no helper holds `entries` any more,
            // before the entries are read; helpers not yet started are taken off the queue.
            std::unique_lock lock(mutex_);
            looked_.wait(lock, [&] { return entries.done == entries.slices && entries.helpers == 0; });
            std::erase_if(tasks_, [&](const Task& t) { return t.entries == &entries; });
        }
        for (std::size_t i = 0; i < names.size() && !stopped(); ++i) {
            if (!entries.statted[i]) continue;  // dangling link or vanished entry
            const struct stat& st = entries.stats[i];
            std::string path = node.folder + names[i];
            if (S_ISDIR(st.st_mode)) {
                const FolderId id{st.st_dev, st.st_ino};
                bool loop = false;  // a link back to a folder on the way down to this one
                for (const Node* up = &node; up != nullptr && !loop; up = up->parent) loop = up->id == id;
                if (!loop) node.subfolders.push_back(std::make_unique<Node>(path + "/", id, &node));
            } else if (S_ISREG(st.st_mode)) {
                node.files.emplace_back(std::move(path), static_cast<std::int64_t>(st.st_size));
            }
        }
        ::closedir(dir);
        for (const auto& sub : node.subfolders) queue(sub.get());
    }

    SearchCounters& counters_;
    const std::atomic<bool>& stop_;
    const SearchTexts& texts_;
    SearchResult& result_;
    std::mutex mutex_;
    std::condition_variable work_;    // a task for the pool, or its end
    std::condition_variable looked_;  // a folder or a slice was looked at
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;
    std::size_t maxThreads_ = std::min<std::size_t>(common::usableCores(), 16);
    std::size_t idle_ = 0;
    bool ending_ = false;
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
            std::string folder = path.back() == '/' ? path : path + "/";
            if (links == Links::Follow) {
                ParallelWalk(counters, stop, texts, result).walk(folder, FolderId{st.st_dev, st.st_ino});
            } else {
                Walker walker{counters, stop, texts, result, links, walked, &listed};
                walker.walk(folder, FolderId{st.st_dev, st.st_ino});
            }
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
