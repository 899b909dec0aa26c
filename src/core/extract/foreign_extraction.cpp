#include "core/extract/foreign_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/common/version.h"
#include "core/extract/extract_messages.h"
#include "core/extract/foreign_listing.h"
#include "core/extract/safe_path.h"
#include "core/formats/foreign_reader.h"

namespace quindrell::extract {

using archive::ArchiveSession;
using formats::EntryKind;
using formats::ReadStatus;
using platform::Answer;
using platform::BoxKind;
using platform::Buttons;

namespace {

std::string str(std::string_view v) { return std::string(v); }

// One selected entry.
struct Planned {
    std::string name;
    std::int64_t size = 0;
    std::string link;  // hard link: the name it shares its content with
    bool met = false;  // the walk reached it
};

// The process's umask, without changing it (umask() can only be read by setting it, which would
// race with the threads that create files): the kernel shows it in /proc/self/status.
mode_t currentUmask() {
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    return 022;
}

// Gives a finished file what its entry stores of its permission bits (without set-user-ID,
// set-group-ID and sticky bits, and less the umask) and its modification time; what is not stored
// stays as the file was made. Done on the open file, after its last byte.
void applyStoredAttributes(int fd, const formats::ForeignEntry& e, mode_t umask) {
    if (e.mode) (void)::fchmod(fd, static_cast<mode_t>(*e.mode & 0777) & ~umask);
    if (e.modified) {
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(e.modified->seconds), static_cast<long>(e.modified->nanoseconds)}};
        (void)::futimens(fd, times);
    }
}


}  // namespace

struct ForeignExtractionJob::Impl {
    ExtractionSettings settings;
    platform::Dialogs* dialogs = nullptr;
    platform::Clock* clock = nullptr;
    formats::ForeignKind kind = formats::ForeignKind::Zip;
    std::string archivePath;
    std::map<std::uint64_t, Planned> plan;  // by the entry's number in the walk
    SafeDestination dest;
    struct stat archiveStat {};
    bool haveArchiveStat = false;
    mode_t umask = currentUmask();
    bool muteRefusals = false;  // a name tried while another may still serve (job thread only)

    std::mutex m;
    std::condition_variable cv;
    bool paused = false;
    bool stop = false;

    mutable std::mutex pm;
    ExtractionProgress prog;
    ExtractionResult res;
    mutable TimeLeftSampler sampler;

    std::mutex lm;
    std::vector<std::string> logLines;
    // The job thread, the copiers and the decompressing read-ahead of a packed TAR.
    common::ThreadPriorityGroup priority{[this] { log(str(common::DT(common::kPriorityRefusedLog))); }};

    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::jthread thread;

    // The names this job wrote (as hashes: a few bytes per file), for the TAR hard links that name
    // them later. Job thread only.
    std::unordered_set<std::size_t> written;
    std::deque<Planned> links;  // wholeArchive: the hard links met so far (pending ones point here)
    Planned current;            // wholeArchive: the file the walk stands on
    std::uint32_t handled = 0;

    Impl(const ArchiveSession& s, ExtractionSettings st, ExtractionServices sv)
        : settings(std::move(st)), dest(settings.destination, [this](const std::string& l) {
              if (!muteRefusals) log(l);
          }) {
        dialogs = sv.dialogs;
        clock = sv.clock != nullptr ? sv.clock : &platform::systemClock();
        kind = foreignKindOf(s.TIPO_ARCHIVO).value_or(formats::ForeignKind::Zip);
        archivePath = s.NOMBRE_ARCHIVO;
        if (settings.refuseLinkedDestination) dest.refuseLinkedFolder();
        // Names of TAR archives and disc images are made on Unix, where "\" is no separator.
        if (kind != formats::ForeignKind::Zip) dest.keepBackslashes();
        settings.pass2.assign(settings.pass2.size(), '\0');
        settings.pass2.clear();
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, s.FICHEROS_SELECCIONADOS_NUM)),
                                                    s.FICHEROS_SELECCIONADOS.size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = s.FICHEROS_SELECCIONADOS[i];
            if (v >= s.FICHEROS.size()) continue;
            const archive::Tfichero& f = s.FICHEROS[v];
            Planned p;
            p.name = f.NOMBRE;
            p.size = f.TAM;
            p.link = f.ENLACE_DURO;
            plan[f.ORDEN_EXTERNO] = std::move(p);
        }
        prog.filesTotal = prog.filesRemaining = static_cast<std::uint32_t>(plan.size());
        prog.bytesTotal = prog.bytesRemaining = s.FICHEROS_SELECCIONADOS_TAM;
        prog.totalPercent = prog.filePercent = 100;
        if (!plan.empty()) {
            prog.currentName = plan.begin()->second.name;
            prog.currentSize = prog.currentRemaining = plan.begin()->second.size;
        }
        log(str(common::DT(common::msg::DESC_TOT_TEX2)));
    }

    void log(const std::string& line) {
        std::lock_guard l(lm);
        logLines.push_back(line);
    }

    // Waits while paused; false once the job is to stop.
    bool proceed() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return !paused || stop; });
        return !stop;
    }
    bool stopping() {
        std::lock_guard l(m);
        return stop;
    }
    void requestStop() {
        {
            std::lock_guard l(m);
            stop = true;
        }
        cv.notify_all();
    }
    void setPaused(bool on) {
        {
            std::lock_guard l(m);
            paused = on;
        }
        {
            std::lock_guard l(pm);
            prog.paused = on;
        }
        cv.notify_all();
    }

    void fail(ExtractionError error, const std::string& detail) {
        std::lock_guard l(pm);
        if (res.error == ExtractionError::None) {
            res.state = ExtractionState::Failed;
            res.error = error;
            res.detail = detail;
        }
    }

    // ---- progress ----

    void showEntry(const Planned& p) {
        std::lock_guard l(pm);
        prog.currentName = p.name;
        prog.currentSize = prog.currentRemaining = p.size;
        prog.filePercent = p.size == 0 ? 100 : 0;
    }
    void addDone(std::int64_t n) {
        std::lock_guard l(pm);
        prog.bytesDone = common::addSaturating(prog.bytesDone, n);
        prog.bytesRemaining = prog.bytesTotal - prog.bytesDone;
        prog.currentRemaining = std::max<std::int64_t>(0, prog.currentRemaining - n);
        if (prog.bytesTotal > 0) prog.totalPercent = common::percentOf(prog.bytesDone, prog.bytesTotal);
        if (prog.currentSize > 0)
            prog.filePercent = common::percentOf(prog.currentSize - prog.currentRemaining, prog.currentSize);
    }
    // The entry on show is done (written, damaged or skipped): the rest of its size counts as handled.
    void entryDone(bool countRest = true) {
        std::int64_t left = 0;
        {
            std::lock_guard l(pm);
            left = prog.currentRemaining;
        }
        if (countRest && left > 0) addDone(left);
        std::lock_guard l(pm);
        ++handled;
        prog.filesRemaining = prog.filesTotal - std::min(handled, prog.filesTotal);
    }
    void count(std::uint32_t ExtractionResult::*field) {
        std::lock_guard l(pm);
        ++(res.*field);
    }

    // ---- writing ----

    // Writes what a reader delivers into one or more files.
    struct FileSink final : formats::DataSink {
        Impl& job;
        std::string path;  // the first target, for the log
        std::vector<int> fds;
        std::uint64_t offset = 0;
        int error = 0;
        std::int64_t done = 0;
        explicit FileSink(Impl& j) : job(j) {}
        void localNameDiffers(std::string_view localName) override {
            job.log(ownText(foreign_msg::LocalNameDiffers, {path, common::escapeForTerminal(localName)}));
        }
        bool write(const std::uint8_t* data, std::size_t size) override {
            if (!job.proceed()) return false;
            for (int fd : fds) {
                error = writeAllAt(fd, data, size, offset);
                if (error != 0) return false;
            }
            offset += size;
            done += static_cast<std::int64_t>(size);
            job.addDone(static_cast<std::int64_t>(size));
            return true;
        }
        // The files were created empty: growing them leaves the hole unwritten.
        bool hole(std::uint64_t n) override {
            if (!job.proceed()) return false;
            if (n > static_cast<std::uint64_t>(INT64_MAX) - offset) {
                error = EFBIG;
                return false;
            }
            offset += n;
            for (int fd : fds) {
                if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
                    error = errno;
                    return false;
                }
            }
            done = common::addSaturating(done, static_cast<std::int64_t>(n));
            job.addDone(static_cast<std::int64_t>(n));
            return true;
        }
    };

    bool isTheArchive(const SafeDestination::Target& t) {
        const SafeDestination::LeafState ls = SafeDestination::leafState(t);
        return haveArchiveStat && ls.exists && ls.device == static_cast<std::uint64_t>(archiveStat.st_dev) &&
               ls.inode == static_cast<std::uint64_t>(archiveStat.st_ino);
    }

    // Opens the part file of a name's target (it takes the name, replacing what stands there, once
    // it is finished); nothing after a logged refusal.
    struct Opened {
        PartFile part;
        SafeDestination::Target target;
    };
    std::optional<Opened> openTarget(const std::string& name) {
        Opened o;
        o.target = kind == formats::ForeignKind::Iso ? prepareWithDirFallback(name) : dest.prepare(name);
        if (!o.target.ok()) {
            if (o.target.problem == NameProblem::None)
                log(str(common::DT(foreign_msg::CannotCreate)) + dest.displayPath(name));
            return std::nullopt;
        }
        if (isTheArchive(o.target)) {
            log(str(common::DT(foreign_msg::WouldReplaceArchive)) + o.target.path);
            return std::nullopt;
        }
        SafeDestination::Created c = dest.create(o.target);
        if (!c.part.valid()) {
            if (!c.refused) log(str(common::DT(foreign_msg::CannotCreate)) + o.target.path);
            return std::nullopt;
        }
        o.part = std::move(c.part);
        return o;
    }

    // The one place where a target whose data are all written is finished: it takes its name,
    // replacing what stood there. False, with the file taken away and logged, when it cannot.
    bool finishTarget(Opened& o) {
        const int e = o.part.commit(true);
        if (e == 0) return true;
        unfinished(o, ownText(own::CANNOT_NAME, {systemReason(e)}));
        return false;
    }

    // A target that will not be finished: its part file goes, and the log says why.
    void unfinished(Opened& o, const std::string& why) {
        o.part.discard();
        log(ownText(own::UNFINISHED, {o.target.path, why}));
        std::lock_guard l(pm);
        ++res.filesFailed;
        res.incompleteFile = o.target.path;
    }

    // A disc image's folder that cannot be made (a file of the same name stands there, as when an
    // image holds a file "ABC" and a folder "ABC") is made with its extension replaced by ".dir"
    // (".dir" added when it has none): the file's own folder first, then each one above it. The
    // name is refused (and logged) only when none of these can be made either.
    SafeDestination::Target prepareWithDirFallback(const std::string& name) {
        muteRefusals = true;
        SafeDestination::Target t = dest.prepare(name);
        muteRefusals = false;
        if (t.ok() || (t.problem != NameProblem::SymbolicLink && t.error == 0)) return t;
        const std::vector<std::string> comps = dest.components(name);
        for (std::size_t level = comps.size() - 1; level-- > 0;) {
            std::string alt;
            for (std::size_t i = 0; i < comps.size(); ++i) {
                std::string c = comps[i];
                if (i == level) {
                    const std::size_t dot = c.rfind('.');
                    c = (dot == std::string::npos || dot == 0 ? c : c.substr(0, dot)) + ".dir";
                }
                alt += (i == 0 ? "" : "/") + c;
            }
            muteRefusals = true;
            SafeDestination::Target a = dest.prepare(alt);
            muteRefusals = false;
            if (a.ok()) return a;
        }
        if (t.problem != NameProblem::None) log(refusalLine(name, t.problem));
        return t;
    }

    // Reads the entry the reader stands on into the targets; logs and counts the outcome.
    // False when the job is to stop.
    bool readInto(formats::ForeignReader& r, std::vector<Opened>& targets, const formats::ForeignEntry& e,
                  const std::string& name, std::int64_t size) {
        FileSink sink(*this);
        sink.path = targets.front().target.path;
        for (const Opened& o : targets) sink.fds.push_back(o.part.fd());
        const ReadStatus st = r.read(sink);
        // Where each file went, for the hard links that may name it later (only TAR has them).
        if (st == ReadStatus::Ok && hasHardLinks()) written.insert(std::hash<std::string>{}(name));
        return settle(st, sink, targets, e, name, size);
    }

    // Logs and counts how reading an entry into its targets ended, and finishes them: a target whose
    // data came to their end takes its name (damage of the archive is logged, and the file stays as
    // the archive gave it; a file read whole first gets the mode and time its entry stores); one cut
    // short by a write error or the end of the job is taken away. False when the job is to stop.
    // Safe from the copy workers.
    bool settle(ReadStatus st, const FileSink& sink, std::vector<Opened>& targets,
                const formats::ForeignEntry& e, const std::string& name, std::int64_t size) {
        const std::string path = targets.front().target.path;
        if (st != ReadStatus::Unsupported && st != ReadStatus::Stopped)
            for (Opened& o : targets) {
                if (st == ReadStatus::Ok) applyStoredAttributes(o.part.fd(), e, umask);
                if (finishTarget(o) && st == ReadStatus::Ok) count(&ExtractionResult::filesWritten);
            }
        switch (st) {
            case ReadStatus::Ok:
                break;
            case ReadStatus::Damaged:
                log(str(common::DT(foreign_msg::DamagedFile)) + path);
                count(&ExtractionResult::damagedFiles);
                break;
            case ReadStatus::Truncated:
                log(str(common::DT(foreign_msg::CutShortInFile)) + path);
                count(&ExtractionResult::damagedFiles);
                break;
            case ReadStatus::Short:
                log(ownText(own::INCOMPLETE_OLD, {path, common::INTTOSTRC(sink.done), common::INTTOSTRC(size)}));
                count(&ExtractionResult::damagedFiles);
                break;
            case ReadStatus::Unsupported:
                log(str(common::DT(foreign_msg::UnknownMethod)) + name);
                for (Opened& o : targets) o.part.discard();
                count(&ExtractionResult::filesSkipped);
                break;
            case ReadStatus::Stopped:
                if (sink.error != 0) {
                    log(path + str(common::DT(common::msg::ZIP_TEXTO5)));
                    for (Opened& o : targets) unfinished(o, systemReason(sink.error));
                    break;
                }
                for (Opened& o : targets) unfinished(o, ownText(own::WHY_CANCELLED));
                return false;
        }
        return true;
    }

    // Copies the file this job wrote under `name` into a new target, its holes left as holes; 0, or
    // the errno of what failed (reading it or writing the copy).
    int copyWritten(const std::string& name, int to) {
        const SafeDestination::Target from = dest.prepare(name, false);
        if (!from.ok()) return from.error != 0 ? from.error : ENOENT;
        UniqueFd in(::openat(from.dir->get(), from.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!in.valid() || ::fstat(in.get(), &st) != 0) return errno;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        std::vector<std::uint8_t> buf(1 << 20);
        std::uint64_t off = 0;
        while (off < size) {
            // Where the next data lie (only a hole is left: ENXIO); the gap before them stays a hole.
            off_t data = ::lseek(in.get(), static_cast<off_t>(off), SEEK_DATA);
            if (data < 0) data = errno == ENXIO ? static_cast<off_t>(size) : static_cast<off_t>(off);
            if (static_cast<std::uint64_t>(data) > off) {
                if (::ftruncate(to, data) != 0) return errno;
                addDone(static_cast<std::int64_t>(static_cast<std::uint64_t>(data) - off));
                off = static_cast<std::uint64_t>(data);
                continue;
            }
            off_t end = ::lseek(in.get(), static_cast<off_t>(off), SEEK_HOLE);
            if (end <= static_cast<off_t>(off)) end = static_cast<off_t>(size);
            while (off < static_cast<std::uint64_t>(end)) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), static_cast<std::uint64_t>(end) - off));
                const ssize_t got = ::pread(in.get(), buf.data(), want, static_cast<off_t>(off));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return errno;
                if (got == 0) return 0;
                if (const int e = writeAllAt(to, buf.data(), static_cast<std::size_t>(got), off); e != 0) return e;
                off += static_cast<std::uint64_t>(got);
                addDone(got);
            }
        }
        return 0;
    }

    bool hasHardLinks() const {
        return kind == formats::ForeignKind::Tar || kind == formats::ForeignKind::Gzip || kind == formats::ForeignKind::Bzip2;
    }

    // ---- several entries at once (readers that reach any entry directly) ----

    struct Task {
        formats::ForeignEntry entry;
        std::vector<Opened> targets;
        std::string name;
        std::int64_t size = 0;
    };
    std::mutex qm;
    std::condition_variable qcv;      // a task or the end for the copiers
    std::condition_variable qspace;   // room in the queue for the walk
    std::deque<Task> tasks;
    unsigned copying = 0;  // tasks taken and not yet finished
    bool tasksClosed = false;
    std::unordered_set<std::string> handed;  // names given to the copiers (job thread only)
    std::vector<std::jthread> copiers;

    void startCopiers(formats::ForeignReader& reader) {
        const unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        for (unsigned i = 0; i < n; ++i) {
            std::shared_ptr<formats::ForeignReader> own = reader.copy();
            if (!own) break;
            copiers.emplace_back([this, own] {
                const auto member = priority.join();
                copierLoop(*own);
            });
        }
    }

    void copierLoop(formats::ForeignReader& r) {
        for (;;) {
            Task t;
            {
                std::unique_lock l(qm);
                qcv.wait(l, [&] { return !tasks.empty() || tasksClosed; });
                if (tasks.empty()) return;
                t = std::move(tasks.front());
                tasks.pop_front();
                ++copying;
            }
            qspace.notify_one();
            FileSink sink(*this);
            sink.path = t.targets.front().target.path;
            sink.fds.push_back(t.targets.front().part.fd());
            const ReadStatus st = stopping() ? ReadStatus::Stopped : r.readEntry(t.entry, sink);
            if (!settle(st, sink, t.targets, t.entry, t.name, t.size)) requestStop();
            t.targets.clear();  // closed before the entry counts as done
            finishEntry(t.size, sink.done);
            {
                std::lock_guard l(qm);
                --copying;
            }
            qspace.notify_one();
        }
    }

    // Whether a folder on the way to `name` has the name of a file handed to the copiers.
    bool inHandedFile(const std::string& name) const {
        for (std::size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
            if (handed.contains(name.substr(0, cut))) return true;
        return false;
    }

    // Waits until the copiers have finished everything handed to them.
    void waitForCopiers() {
        std::unique_lock l(qm);
        qspace.wait(l, [&] { return tasks.empty() && copying == 0; });
    }

    void hand(Task t) {
        std::unique_lock l(qm);
        qspace.wait(l, [&] { return tasks.size() < 2 * copiers.size(); });
        tasks.push_back(std::move(t));
        l.unlock();
        qcv.notify_one();
    }

    void closeCopiers() {
        {
            std::lock_guard l(qm);
            tasksClosed = true;
        }
        qcv.notify_all();
        for (auto& c : copiers) c.join();
        copiers.clear();
    }

    // An entry finished by a copier: the rest of its size counts as handled.
    void finishEntry(std::int64_t size, std::int64_t done) {
        if (size > done) addDone(size - done);
        std::lock_guard l(pm);
        ++handled;
        prog.filesRemaining = prog.filesTotal - std::min(handled, prog.filesTotal);
    }

    // ---- the walk ----

    std::shared_ptr<common::ByteSource> openArchive() {
        for (;;) {
            if (auto src = common::FileSource::open(archivePath)) return src;
            if (stopping()) return nullptr;
            const Answer a = dialogs->message(BoxKind::Warning, common::QKD_VERSION_TEXTO,
                                              str(common::DT(common::msg::DESC_TOT_TEX3)) + "[" + archivePath + "]" +
                                                  str(common::DT(common::msg::DESC_TOT_TEX4)),
                                              Buttons::AbortRetry);
            if (a != Answer::Retry) {
                log(str(common::DT(common::msg::DESC_TOT_TEX5)) + "[" + archivePath + "].");
                fail(ExtractionError::CannotOpenArchive, archivePath);
                return nullptr;
            }
        }
    }

    std::unique_ptr<formats::ForeignReader> openReader() {
        std::shared_ptr<common::ByteSource> src = openArchive();
        if (!src) return nullptr;
        formats::OpenedReader o = formats::openForeignReader(kind, std::move(src), true);
        if (!o.reader) {
            log(str(common::DT(foreignOpenMessage(kind, o.error, nullptr))));
            fail(ExtractionError::CannotOpenArchive, archivePath);
        }
        return std::move(o.reader);
    }

    // Hard links whose content has to be read from the archive, by the name they share.
    struct PendingLink {
        std::uint64_t ordinal;
        Planned* entry;
    };

    void run() {
        if (::stat(archivePath.c_str(), &archiveStat) == 0) haveArchiveStat = true;
        int error = 0;
        if (!dest.ensureFolder(&error)) {
            log(str(common::DT(foreign_msg::CannotCreate)) + dest.folder());
            fail(ExtractionError::CannotCreateTarget, dest.folder());
            return;
        }
        auto reader = openReader();
        if (!reader) return;

        std::unordered_map<std::string, std::vector<PendingLink>> pending;
        startCopiers(*reader);
        formats::ForeignEntry e;
        bool go = true;
        std::uint64_t walked = 0, listable = 0;  // entries met, and those a listing shows
        while (go && !stopping() && nextEntry(*reader, e)) {
            ++walked;
            Planned* planned = nullptr;
            if (settings.wholeArchive) {
                if (!isListed(e.kind)) continue;
                ++listable;
                // Only hard links are kept (a pending one is resolved after the walk).
                const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(e.size, INT64_MAX));
                if (e.kind == EntryKind::HardLink) {
                    links.push_back({e.name, size, e.linkName, true});
                    planned = &links.back();
                } else {
                    current = {e.name, size, {}, true};
                    planned = &current;
                }
                std::lock_guard l(pm);
                ++prog.filesTotal;
                ++prog.filesRemaining;
                prog.bytesTotal = common::addSaturating(prog.bytesTotal, size);
                prog.bytesRemaining = prog.bytesTotal - prog.bytesDone;
            } else {
                const auto it = plan.find(e.ordinal);
                if (it == plan.end()) continue;
                planned = &it->second;
                if (planned->name != e.name || !isListed(e.kind)) continue;
            }
            Planned& p = *planned;
            p.met = true;
            if (!proceed()) break;
            showEntry(p);
            if (e.kind == EntryKind::Continued) {
                log(str(common::DT(foreign_msg::ContinuedFromVolume)) +
                    common::escapeForTerminal(p.name));  // never checked as a name
                count(&ExtractionResult::filesSkipped);
                entryDone();
                continue;
            }
            if (e.kind == EntryKind::HardLink) {
                if (!written.contains(std::hash<std::string>{}(e.linkName))) {
                    pending[e.linkName].push_back({e.ordinal, &p});
                    continue;
                }
                if (auto o = openTarget(p.name)) {
                    if (const int err = copyWritten(e.linkName, o->part.fd()); err == 0) {
                        applyStoredAttributes(o->part.fd(), e, umask);
                        if (finishTarget(*o)) {
                            written.insert(std::hash<std::string>{}(p.name));
                            count(&ExtractionResult::filesWritten);
                        }
                    } else {
                        log(o->target.path + str(common::DT(common::msg::ZIP_TEXTO5)));
                        unfinished(*o, systemReason(err));
                    }
                } else {
                    count(&ExtractionResult::filesSkipped);
                }
                entryDone();
                continue;
            }
            if (e.encrypted) {
                log(str(common::DT(foreign_msg::Enciphered)) + p.name);
                count(&ExtractionResult::filesSkipped);
                entryDone();
                continue;
            }
            // A second entry of the same name replaces the first only once that one is written, and
            // an entry in a folder of the name of a file being written comes after that file has
            // its name, as in the archive's order.
            if (!copiers.empty() && (!handed.insert(p.name).second || inHandedFile(p.name))) waitForCopiers();
            std::vector<Opened> targets;
            if (auto o = openTarget(p.name)) targets.push_back(std::move(*o));
            if (targets.empty()) {
                count(&ExtractionResult::filesSkipped);
                entryDone();
                continue;
            }
            if (kind == formats::ForeignKind::Zip)
                log(str(common::DT(common::msg::ZIP_TEXTO6)) + " " + targets.front().target.path);
            if (!copiers.empty()) {
                hand({e, std::move(targets), p.name, p.size});
                continue;
            }
            go = readInto(*reader, targets, e, p.name, p.size);
            entryDone();
        }
        closeCopiers();
        const bool damaged = reader->failed();
        const std::vector<std::string> places = reader->damagedPlaces();
        reader.reset();
        // An archive whose walk met nothing to extract is one the listing does not open: nothing
        // is done, and the job ends as for an archive that cannot be read.
        if (settings.wholeArchive && go && !stopping() && listable == 0) {
            if (const auto why = nothingListedMessage(kind, walked, damaged)) {
                log(str(common::DT(*why)));
                fail(ExtractionError::CannotOpenArchive, archivePath);
                return;
            }
        }
        if (go && !stopping() && !pending.empty()) go = resolveLinks(pending);
        if (damaged && places.empty()) log(str(common::DT(foreign_msg::DamagedAfter)));
        for (const std::string& place : places)
            log(ownText(foreign_msg::DamagedPlace, {common::escapeForTerminal(place.empty() ? "/" : place)}));
        std::uint32_t notReached = 0;
        for (auto& [ordinal, p] : plan) {
            if (p.met) continue;
            if (stopping()) {
                ++notReached;
                continue;
            }
            log(str(common::DT(common::msg::ZIP_TEXTO7)) + " " + p.name);
            count(&ExtractionResult::filesSkipped);
            showEntry(p);
            entryDone();
        }
        if (notReached > 0) log(ownText(own::NOT_STARTED, {common::INTTOSTRC(notReached)}));
        if (damaged) {
            std::lock_guard l(pm);
            ++res.damagedFiles;
        }
    }

    // The second walk: the content of hard links whose file this job did not write.
    bool resolveLinks(std::unordered_map<std::string, std::vector<PendingLink>>& pending) {
        auto reader = openReader();
        if (!reader) return false;
        formats::ForeignEntry e;
        std::vector<std::pair<PendingLink, std::optional<Opened>>> opened;
        bool go = true;
        while (go && nextEntry(*reader, e)) {
            if (e.kind != EntryKind::File) continue;
            const auto it = pending.find(e.name);
            if (it == pending.end()) continue;
            // The links that come after this entry take its content (a later entry of the same name
            // replaces it, as it would in the archive's own order).
            std::vector<Opened> targets;
            for (const PendingLink& l : it->second) {
                if (l.ordinal <= e.ordinal) continue;
                if (!proceed()) return false;
                showEntry(*l.entry);
                if (auto o = openTarget(l.entry->name)) targets.push_back(std::move(*o));
                l.entry->link.clear();  // met: its target exists
            }
            if (targets.empty()) continue;
            go = readInto(*reader, targets, e, e.name, static_cast<std::int64_t>(e.size));
        }
        for (auto& [name, links] : pending)
            for (const PendingLink& l : links) {
                const bool missing = !l.entry->link.empty();
                if (missing) {
                    log(str(common::DT(foreign_msg::LinkTargetMissing)) + l.entry->name);
                    count(&ExtractionResult::filesSkipped);
                    showEntry(*l.entry);
                }
                entryDone(missing);
            }
        return go;
    }

    void runAll() {
        const auto member = priority.join();
        run();
        {
            std::lock_guard l(pm);
            if (res.state == ExtractionState::Running) {
                if (stop) {
                    res.state = ExtractionState::Cancelled;
                    res.error = ExtractionError::UserCancelled;
                } else {
                    res.state = ExtractionState::Finished;
                }
            }
            if (res.state == ExtractionState::Finished) {
                prog.bytesDone = prog.bytesTotal;
                prog.bytesRemaining = 0;
                prog.totalPercent = prog.filePercent = 100;
                prog.currentRemaining = 0;
                prog.filesRemaining = 0;
            }
        }
        if (result().state == ExtractionState::Finished) log(str(common::DT(common::msg::DESC_TOT_TEX21)));
        {
            std::lock_guard l(pm);
            prog.state = res.state;
            prog.paused = false;
            prog.waitingForAnswer = false;
        }
        ended.store(true, std::memory_order_release);
    }

    ExtractionResult result() const {
        std::lock_guard l(pm);
        return res;
    }
};

ForeignExtractionJob::ForeignExtractionJob(const ArchiveSession& session, ExtractionSettings settings,
                                           ExtractionServices services)
    : impl_(std::make_unique<Impl>(session, std::move(settings), services)) {}

ForeignExtractionJob::~ForeignExtractionJob() {
    if (impl_->started.load()) {
        impl_->requestStop();
        wait();
    }
}

void ForeignExtractionJob::start() {
    if (impl_->started.exchange(true)) return;
    {
        std::lock_guard l(impl_->pm);
        impl_->prog.state = ExtractionState::Running;
        impl_->res.state = ExtractionState::Running;
        impl_->sampler.restart(impl_->clock->now(), impl_->prog.bytesRemaining);
    }
    impl_->thread = std::jthread([this] { impl_->runAll(); });
}

void ForeignExtractionJob::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool ForeignExtractionJob::ended() const { return impl_->ended.load(std::memory_order_acquire); }

void ForeignExtractionJob::pause() {
    if (!ended()) impl_->setPaused(true);
}

void ForeignExtractionJob::resume() { impl_->setPaused(false); }

void ForeignExtractionJob::setPriority(common::ThreadPriority p) { impl_->priority.set(p); }

void ForeignExtractionJob::cancel() {
    if (ended() || !impl_->started.load()) return;
    {
        std::lock_guard l(impl_->pm);
        if (impl_->res.state == ExtractionState::Running) {
            impl_->res.state = ExtractionState::Cancelled;
            impl_->res.error = ExtractionError::UserCancelled;
        }
    }
    impl_->log(std::string(common::DT(common::msg::DESC_TOT_TEX9)));
    impl_->requestStop();
}

ExtractionProgress ForeignExtractionJob::progress() const {
    std::lock_guard l(impl_->pm);
    impl_->sampler.update(impl_->prog, impl_->clock->now());
    return impl_->prog;
}

std::vector<std::string> ForeignExtractionJob::takeLog() {
    std::lock_guard l(impl_->lm);
    std::vector<std::string> out;
    out.swap(impl_->logLines);
    return out;
}

ExtractionResult ForeignExtractionJob::result() const { return impl_->result(); }

std::unique_ptr<ExtractionRun> makeExtraction(const ArchiveSession& session, ExtractionSettings settings,
                                              ExtractionServices services) {
    if (isForeignKind(session.TIPO_ARCHIVO))
        return std::make_unique<ForeignExtractionJob>(session, std::move(settings), services);
    return std::make_unique<ExtractionJob>(session, std::move(settings), services);
}

}  // namespace quindrell::extract
