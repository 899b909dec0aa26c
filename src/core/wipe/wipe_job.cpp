/*
 * Overwrites the listed files in place on a worker thread, then optionally renames each one
 * several times and deletes it. run() takes the files in order and calls pass() as often as the
 * level asks; each pass opens the file, writes every pattern of the level over its data and syncs
 * after each pattern. renameAndDelete() follows only when the last pass ended as Done. The worker
 * reaches the disk through the WipeFiles and WipeTarget interfaces, whose POSIX versions are here.
 * Level, rename choice, cancel request and progress are shared with other threads as atomics, and
 * the log is guarded by a mutex.
 */
#include "core/wipe/wipe_job.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "core/common/message_ids.h"
#include "core/common/path_text.h"

namespace quindrell::wipe {

// Each pass runs all patterns of the level, so the writes per byte are passes times patterns:
// level 3 gives 5 * 3 = 15 and level 4 gives 10 * 4 = 40. A level outside 1 to 4 is clamped, so 0
// counts as 1.
int passesOfLevel(int level) {
    static constexpr int kPasses[] = {1, 2, 5, 10};
    return kPasses[std::clamp(level, 1, 4) - 1];
}

// The order is the order of writing. After the clamp the default branch can only mean level 4,
// which leaves random data as the last content.
std::vector<Pattern> patternsOfLevel(int level) {
    switch (std::clamp(level, 1, 4)) {
        case 1: return {Pattern::ZerosOrOnes};
        case 2: return {Pattern::Zeros, Pattern::Ones};
        case 3: return {Pattern::Zeros, Pattern::Ones, Pattern::Random};
        default: return {Pattern::Random, Pattern::Zeros, Pattern::Ones, Pattern::Random};
    }
}

std::string SECTOTIME(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const std::int64_t hours = seconds / 3600;
    // Whole minutes less those already shown as hours: 3725 seconds give 1 hour, 62 - 60 = 2
    // minutes and 5 seconds, "01:02:05". Hours are not wrapped at 24.
    const std::int64_t minutes = seconds / 60 - 60 * hours;
    const std::int64_t rest = seconds % 60;
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(rest));
    return text;
}

// The slash stays on the result so that folder + name is a usable path: "/a/b.txt" gives "/a/",
// while "b.txt" gives an empty folder, meaning the current one.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

WipeTexts WipeTexts::fromCatalogue() {
    WipeTexts t;
    t.problem = std::string(common::DT(quindrell::common::msg::DES_TEXT6));
    t.file = std::string(common::DT(quindrell::common::msg::DES_TEXT7));
    t.destroyed = std::string(common::DT(quindrell::common::msg::DES_TEXT8));
    t.renameFailed = std::string(common::DT(msg::WIPE_RENAME_FAILED));
    t.deleteFailed = std::string(common::DT(msg::WIPE_DELETE_FAILED));
    t.copyOnWrite = std::string(common::DT(msg::WIPE_COPY_ON_WRITE));
    t.cancelledPart = std::string(common::DT(msg::WIPE_CANCELLED_PART));
    t.hardLinks = std::string(common::DT(msg::WIPE_HARD_LINKS));
    t.keptGrowing = std::string(common::DT(msg::WIPE_KEPT_GROWING));
    return t;
}

// --- the machine's files ---

namespace {

// Owns the descriptor and closes it. size_ is a remembered value: nextData() reports nothing
// beyond it, so bytes appended later stay out of view until refreshSize() is called.
class PosixTarget final : public WipeTarget {
public:
    PosixTarget(int fd, std::int64_t size, std::uint64_t links) : fd_(fd), size_(size), links_(links) {}
    ~PosixTarget() override { ::close(fd_); }
    std::int64_t size() override { return size_; }
    std::int64_t refreshSize() override {
        struct stat st {};
        // If fstat fails the old size stands, which the caller sees as a file that has not grown.
        if (::fstat(fd_, &st) == 0) size_ = static_cast<std::int64_t>(st.st_size);
        return size_;
    }
    std::uint64_t links() override { return links_; }
    std::optional<Range> nextData(std::int64_t from) override {
        if (from >= size_) return std::nullopt;
        const off_t data = ::lseek(fd_, static_cast<off_t>(from), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return std::nullopt;  // only a hole up to the end
            return Range{from, size_ - from};         // no hole information: all of it
        }
        // The file may have grown since size_ was taken, so data found past that size is left for
        // a later refreshSize().
        if (data >= size_) return std::nullopt;
        off_t hole = ::lseek(fd_, data, SEEK_HOLE);
        // The end of the range is clipped to size_ for the same reason; when the hole cannot be
        // found, the rest of the file counts as data.
        if (hole < 0 || hole > size_) hole = static_cast<off_t>(size_);
        return Range{data, hole - data};
    }
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        std::size_t written = 0;
        while (written < bytes.size()) {
            // pwrite may take only part of the bytes, so the loop goes on from what was written.
            // An interrupted call is repeated; a return of 0 counts as failure, since retrying it
            // could loop for ever.
            const ssize_t n = ::pwrite(fd_, bytes.data() + written, bytes.size() - written,
                                       static_cast<off_t>(offset + written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            written += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool sync() override {
        // fdatasync is enough here: it flushes the contents and the size needed to read them back,
        // and leaves out metadata such as timestamps.
        while (::fdatasync(fd_) != 0)
            if (errno != EINTR) return false;
        return true;
    }

private:
    int fd_;
    std::int64_t size_;
    std::uint64_t links_;
};

struct CowType {
    unsigned long magic;
    const char* name;
};
// statfs types of file systems that never overwrite a block in place.
constexpr CowType kCopyOnWrite[] = {
    {0x9123683EUL, "btrfs"}, {0x2FC12FC1UL, "zfs"},  {0xF2F52010UL, "f2fs"},
    {0x3434UL, "nilfs2"},    {0xCA451A4EUL, "bcachefs"},
};

class PosixWipeFiles final : public WipeFiles {
public:
    Entry look(const std::string& path) override {
        struct stat st {};
        // lstat, not stat, so that a symbolic link is reported as a link and its target is never
        // looked at.
        if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
        if (S_ISLNK(st.st_mode)) return {Kind::Link, 0};
        if (S_ISREG(st.st_mode)) return {Kind::Regular, static_cast<std::int64_t>(st.st_size)};
        return {Kind::Other, 0};
    }
    std::unique_ptr<WipeTarget> open(const std::string& path) override {
        // O_NOFOLLOW makes the open fail if the last path component is a link, even one put there
        // after look(). O_NONBLOCK keeps a FIFO without a reader from blocking the worker. There
        // is no O_TRUNC, because truncating would free the old blocks before they are overwritten.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return nullptr;
        struct stat st {};
        // Checked on the open descriptor, so the answer concerns the very file that will be
        // written, whatever the path names by now.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixTarget>(fd, static_cast<std::int64_t>(st.st_size),
                                             static_cast<std::uint64_t>(st.st_nlink));
    }
    bool renameNoReplace(const std::string& from, const std::string& to, bool* exists) override {
        *exists = false;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) {
            *exists = true;
            return false;
        }
        // EINVAL comes from a file system that lacks the flag and ENOSYS from a kernel that lacks
        // the call; only these two lead to the fallback. Any other error is final, and *exists
        // stays false so that the caller does not try another name.
        if (errno != EINVAL && errno != ENOSYS) return false;
        // File systems without the flag: a new link never replaces a name, then the old name goes.
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
            *exists = errno == EEXIST;
            return false;
        }
        // If the old name cannot be removed, the new link is taken back, so the file does not end
        // up with two names.
        if (::unlink(from.c_str()) != 0) {
            ::unlink(to.c_str());
            return false;
        }
        return true;
    }
    bool unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
    std::string copyOnWriteType(const std::string& path) override {
        const std::string folder = folderOf(path);
        struct statfs st {};
        // Asks about the folder, not the file, so for a symbolic link the answer concerns the
        // place of the link and not that of its target.
        if (::statfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return {};
        for (const CowType& t : kCopyOnWrite)
            if (static_cast<unsigned long>(st.f_type) == t.magic) return t.name;
        return {};
    }
    void pause(std::chrono::milliseconds ms) override { std::this_thread::sleep_for(ms); }
};

}  // namespace

WipeFiles& systemWipeFiles() {
    static PosixWipeFiles files;
    return files;
}

// --- the job ---

WipeJob::WipeJob(std::vector<std::string> files, std::int64_t totalBytes, WipeSettings settings, WipeTexts texts,
                 WipeFiles& fs, platform::RandomSource& random)
    : files_(std::move(files)),
      totalBytes_(totalBytes),
      texts_(std::move(texts)),
      fs_(fs),
      random_(random),
      level_(std::clamp(settings.level, 1, 4)),
      rename_(settings.rename) {}

// The worker uses this object's members, so it must have ended before they are destroyed. cancel()
// comes first, otherwise wait() would last until the whole list is done.
WipeJob::~WipeJob() {
    cancel();
    wait();
}

void WipeJob::start() {
    thread_ = std::jthread([this] { run(); });
}

void WipeJob::wait() {
    if (thread_.joinable()) thread_.join();
}

void WipeJob::setLevel(int level) { level_.store(std::clamp(level, 1, 4), std::memory_order_relaxed); }
void WipeJob::setRename(bool rename) { rename_.store(rename, std::memory_order_relaxed); }
void WipeJob::cancel() { cancel_.store(true, std::memory_order_release); }

WipeJob::Progress WipeJob::progress() const {
    Progress p;
    p.done = done_.load(std::memory_order_relaxed);
    // The total follows the current level, so a setLevel() call during the job changes it at once:
    // 1000 bytes are 2000 at level 2 and 5000 at level 3. The fields are loaded one by one and may
    // stem from slightly different moments.
    p.total = totalBytes_ * passesOfLevel(level_.load(std::memory_order_relaxed));
    p.fileSize = fileSize_.load(std::memory_order_relaxed);
    p.fileLeft = fileLeft_.load(std::memory_order_relaxed);
    p.passesLeft = passesLeft_.load(std::memory_order_relaxed);
    p.fileIndex = fileIndex_.load(std::memory_order_relaxed);
    return p;
}

std::vector<std::string> WipeJob::takeLog() {
    std::lock_guard lock(logMutex_);
    std::vector<std::string> lines;
    // The swap empties the log under the lock, so each line is handed out once.
    lines.swap(log_);
    return lines;
}

void WipeJob::log(std::string line) {
    std::lock_guard lock(logMutex_);
    log_.push_back(std::move(line));
}

void WipeJob::logPath(const std::string& text, const std::string& path) {
    log(text + " \"" + common::escapeForTerminal(path) + "\"");
}

// xoshiro256**: fast enough to fill a chunk per write; reseeded from the system's random source at
// every refill.
std::uint64_t WipeJob::next() {
    auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
}

void WipeJob::refill() {
    random_.fill(std::span(reinterpret_cast<std::uint8_t*>(state_), sizeof state_));
    // An all-zero state would make next() return 0 for ever, so one word is forced to be nonzero.
    if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;
    for (std::size_t i = 0; i < random_bytes_.size(); i += 8) {
        const std::uint64_t v = next();
        // The last copy is cut to the bytes that remain, since the buffer length need not be a
        // multiple of 8.
        std::memcpy(random_bytes_.data() + i, &v, std::min<std::size_t>(8, random_bytes_.size() - i));
    }
}

void WipeJob::run() {
    zeros_.assign(WIPE_CHUNK + 1, 0x00);
    ones_.assign(WIPE_CHUNK + 1, 0xFF);
    random_bytes_.resize(WIPE_CHUNK + 1);
    // Seeds the generator before the first file. ZerosOrOnes and the random names call next()
    // without a refill of their own.
    refill();

    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (cancel_.load(std::memory_order_acquire)) break;
        const std::string& path = files_[i];
        fileIndex_.store(static_cast<std::int32_t>(i), std::memory_order_relaxed);
        const WipeFiles::Entry entry = fs_.look(path);
        fileSize_.store(entry.size, std::memory_order_relaxed);
        fileLeft_.store(entry.size, std::memory_order_relaxed);

        if (entry.kind != WipeFiles::Kind::Missing) {
            const std::string type = fs_.copyOnWriteType(path);
            const std::string folder = folderOf(path);
            // Each folder is warned about once per job, however many of its files are listed. The
            // warning does not stop the wipe.
            if (!type.empty() && std::find(warnedFolders_.begin(), warnedFolders_.end(), folder) == warnedFolders_.end()) {
                warnedFolders_.push_back(folder);
                log(texts_.copyOnWrite + " \"" + common::escapeForTerminal(folder) + "\" (" + type + ")");
            }
        }

        // A symbolic link is removed itself, and an empty file has nothing to overwrite.
        PassEnd last = PassEnd::Done;
        const bool overwrite = entry.kind != WipeFiles::Kind::Link &&
                               !(entry.kind == WipeFiles::Kind::Regular && entry.size == 0);
        if (overwrite) {
            int passesDone = 0;
            passesLeft_.store(passesOfLevel(level_.load()), std::memory_order_relaxed);
            for (;;) {
                last = pass(path, patternsOfLevel(level_.load(std::memory_order_relaxed)));
                if (last == PassEnd::HardLinked || last == PassEnd::Cancelled) break;
                ++passesDone;
                // The level is read again after each pass, so a change takes effect between
                // passes. Going from level 4 to level 2 after three passes gives 2 - 3 = -1, shown
                // as 0, and the loop ends because 3 >= 2.
                const int passes = passesOfLevel(level_.load(std::memory_order_relaxed));
                passesLeft_.store(std::max(0, passes - passesDone), std::memory_order_relaxed);
                if (passesDone >= passes) break;
                // Comes after the test for the last pass, so a cancel that arrives when all passes
                // are done no longer marks the file as cancelled.
                if (cancel_.load(std::memory_order_acquire)) {
                    last = PassEnd::Cancelled;
                    break;
                }
            }
        }
        if (last == PassEnd::HardLinked) logPath(texts_.hardLinks, path);
        if (last == PassEnd::Cancelled) logPath(texts_.cancelledPart, path);
        // A cancelled or hard-linked file keeps its name and counts as failed.
        if (last == PassEnd::Done && renameAndDelete(path))
            destroyed_.fetch_add(1);
        else
            failed_.fetch_add(1);
    }
    passesLeft_.store(0, std::memory_order_relaxed);
    fileLeft_.store(0, std::memory_order_relaxed);
    // Stored last and with release order, so a thread that reads true with acquire order also sees
    // the final counters.
    finished_.store(true, std::memory_order_release);
}

WipeJob::PassEnd WipeJob::pass(const std::string& path, const std::vector<Pattern>& patterns) {
    std::unique_ptr<WipeTarget> target = fs_.open(path);
    const std::int64_t size = target ? target->size() : -1;
    if (size < 0) {
        logPath(texts_.problem, path);
        return PassEnd::Failed;
    }
    // Other names still lead to the same data, and overwriting would destroy it under those names
    // too. The file is left before a single byte is written.
    if (target->links() > 1) return PassEnd::HardLinked;
    fileSize_.store(size, std::memory_order_relaxed);
    // Progress is stored as base plus the share of this pass, not added up write by write, so a
    // repeated account() call cannot count bytes twice.
    const std::int64_t base = done_.load(std::memory_order_relaxed);
    const auto sweeps = static_cast<std::int64_t>(patterns.size());
    // Bytes of this pass counted once whatever the number of sweeps; holes count as done.
    auto account = [&](std::int64_t sweep, std::int64_t pos) {
        // With size 1000 and 2 sweeps, position 500 of the second sweep gives (1 * 1000 + 500) / 2
        // = 750 bytes done and 250 left. The size 0 case covers a file that became empty after
        // look().
        const std::int64_t passDone = size == 0 ? 0 : (sweep * size + pos) / sweeps;
        done_.store(base + passDone, std::memory_order_relaxed);
        fileLeft_.store(size - passDone, std::memory_order_relaxed);
    };
    auto cancelled = [&] { return cancel_.load(std::memory_order_acquire); };
    // After sweep k has written up to `pos`: whether the pass still has bytes to write.
    auto unfinished = [&](std::int64_t k, std::int64_t pos) { return k + 1 < sweeps || target->nextData(pos); };

    bool ok = true;
    bool cut = false;
    // The sweeps over the bytes from `from` on; `counted` moves the progress (the first round).
    auto sweepFrom = [&](std::int64_t from, bool counted) {
        for (std::int64_t k = 0; k < sweeps && ok && !cut; ++k) {
            const Pattern pattern = patterns[static_cast<std::size_t>(k)];
            std::int64_t pos = from;
            while (ok && !cut) {
                // Goes from one data range to the next and skips holes, because writing into a
                // hole would only allocate new blocks.
                const std::optional<WipeTarget::Range> range = target->nextData(pos);
                if (!range) break;
                pos = range->offset;
                const std::int64_t end = range->offset + range->length;
                while (pos < end) {
                    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(end - pos, WIPE_CHUNK));
                    const std::uint8_t* bytes = nullptr;
                    switch (pattern) {
                        case Pattern::Zeros: bytes = zeros_.data(); break;
                        case Pattern::Ones: bytes = ones_.data(); break;
                        case Pattern::Random:
                            // Fresh random bytes for every chunk, so the written data does not
                            // repeat with the chunk length.
                            refill();
                            bytes = random_bytes_.data();
                            break;
                        // The choice is made anew for each chunk, so one sweep can leave both
                        // zeros and ones in a file.
                        case Pattern::ZerosOrOnes: bytes = (next() & 1) != 0 ? zeros_.data() : ones_.data(); break;
                    }
                    if (!target->writeAt(static_cast<std::uint64_t>(pos), std::span(bytes, chunk))) {
                        ok = false;
                        break;
                    }
                    pos += static_cast<std::int64_t>(chunk);
                    // Capped at the size the pass began with, which is the size that account()
                    // divides by.
                    if (counted) account(k, std::min(pos, size));
                    // A cancel seen after the last data of the last sweep is ignored: the pass is
                    // complete, and run() may treat it as such.
                    if (cancelled() && unfinished(k, pos)) {
                        cut = true;
                        break;
                    }
                }
                if (range->length <= 0) break;  // a target that keeps giving an empty range
            }
            // Each pattern reaches the disk before the next one, and before any rename or unlink.
            if (ok && !target->sync()) ok = false;
            // Moves the progress to the full end of sweep k, which also covers a hole at the end
            // of the file.
            if (ok && !cut && counted) account(k + 1, 0);
            if (ok && !cut && k + 1 < sweeps && cancelled()) cut = true;
        }
    };
    sweepFrom(0, true);
    // Bytes appended while the sweeps ran get them too, as long as the file stops growing.
    constexpr int kGrowthRounds = 3;
    bool growing = false;
    for (std::int64_t covered = size, round = 0; ok && !cut; ++round) {
        const std::int64_t now = target->refreshSize();
        // A file that grew from 1000 to 1500 bytes gets all patterns from offset 1000 on, then is
        // measured again. After three such rounds, further growth ends the pass as Failed, so the
        // file is not deleted on the strength of that pass. These rounds do not move the progress.
        if (now <= covered) break;
        if (round == kGrowthRounds) {
            growing = true;
            break;
        }
        sweepFrom(covered, false);
        covered = now;
    }
    if (!ok) {
        logPath(texts_.problem, path);
        return PassEnd::Failed;
    }
    if (growing) {
        logPath(texts_.keptGrowing, path);
        return PassEnd::Failed;
    }
    // Reached only without a write or sync error, so a failure takes precedence over a cancel.
    return cut ? PassEnd::Cancelled : PassEnd::Done;
}

bool WipeJob::renameAndDelete(const std::string& path) {
    const std::string folder = folderOf(path);
    std::string current = path;
    bool renamedAll = true;
    if (rename_.load(std::memory_order_relaxed)) {
        // One rename more than there are passes: level 2 gives 3 and level 4 gives 11, which with
        // the 50 ms pauses takes at least 550 ms per file.
        const int times = passesOfLevel(level_.load(std::memory_order_relaxed)) + 1;
        for (int t = 0; t < times && renamedAll; ++t) {
            bool renamed = false;
            // A random name that is already taken is drawn again; anything else is a failure.
            for (int attempt = 0; attempt < 8 && !renamed; ++attempt) {
                std::string name(RANDOM_NAME_LENGTH, '0');
                for (char& c : name) c = NOMBRE_TABLA[next() % 66];
                bool exists = false;
                if (fs_.renameNoReplace(current, folder + name, &exists)) {
                    // From here on the file exists only under the new name, so the next rename,
                    // the unlink and any error message must use `current`, not `path`.
                    current = folder + name;
                    renamed = true;
                    fs_.pause(std::chrono::milliseconds(50));
                } else if (!exists) {
                    break;
                }
            }
            if (!renamed) {
                renamedAll = false;
                logPath(texts_.renameFailed, current);
            }
        }
    }
    // Tried even when a rename failed, so the overwritten file still goes away; the result is then
    // false and run() counts the file as failed.
    if (!fs_.unlink(current)) {
        logPath(texts_.deleteFailed, current);
        return false;
    }
    if (!renamedAll) return false;
    // Names the file as the user listed it, not by its last random name.
    log(texts_.file + " \"" + common::escapeForTerminal(nameOf(path)) + "\" " + texts_.destroyed);
    return true;
}

}  // namespace quindrell::wipe
