#include "core/extract/extraction_job_impl.h"

namespace quindrell::extract {

Spec& ExtractionJob::Impl::specAt(std::uint32_t entry) { return specs[entry % specs.size()]; }

// The first run of entries whose folder no worker is creating in, or -1. Runs waiting have
// folders in plan order, one run per folder, so only the first few need looking at. Caller
// holds m.
std::ptrdiff_t ExtractionJob::Impl::takeableRun() const {
    for (std::size_t i = 0; i < createRuns.size() && i <= busyFolders.size(); ++i)
        if (std::find(busyFolders.begin(), busyFolders.end(), createRuns[i].folder) == busyFolders.end())
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Caller holds m.
bool ExtractionJob::Impl::createReady() const {
    return specOn && !paused && busyFolders.size() < creators && takeableRun() >= 0;
}

// Takes the first entries of a run to create (createReady() was true): up to 64 of them, or
// fewer holding 1 MiB; each is Working, the rest wait for the next worker. Caller holds m.
std::vector<std::uint32_t> ExtractionJob::Impl::takeCreateRun() {
    constexpr std::size_t kChunkEntries = 64;
    constexpr std::int64_t kChunkBytes = 1 << 20;
    const auto at = createRuns.begin() + takeableRun();
    const std::uint32_t folder = at->folder;
    std::vector<std::uint32_t> mine;
    std::int64_t bytes = 0;
    std::size_t k = 0;
    for (; k < at->entries.size() && mine.size() < kChunkEntries && bytes < kChunkBytes; ++k) {
        const std::uint32_t e = at->entries[k];
        Spec& sp = specAt(e);
        if (sp.entry != e || sp.state != SpecState::Queued) continue;  // taken by the job thread
        sp.state = SpecState::Working;
        ++specWorking;
        mine.push_back(e);
        bytes += plan[e].size;
    }
    if (k < at->entries.size()) at->entries.erase(at->entries.begin(), at->entries.begin() + static_cast<std::ptrdiff_t>(k));
    else createRuns.erase(at);
    if (!mine.empty()) busyFolders.push_back(folder);
    return mine;
}

// A worker creates the entries of one run in order; once speculation is off, the rest are
// given up; when the job is paused, they wait for the next worker after the resume. The folder is
// left to the next worker before the files are written: only creations wait for each other there.
// An entry the writer has reached is settled as soon as it is made, so that the writer does not
// wait for the rest of the run.
void ExtractionJob::Impl::createRun(const std::vector<std::uint32_t>& run) {
    struct Made {
        std::uint32_t entry = 0;
        bool finish = false;
        bool settled = false;
        SafeDestination::NewFile file;
    };
    std::vector<Made> made;
    made.reserve(run.size());
    std::vector<Settled> done;
    done.reserve(run.size());
    // The entries made up to entry `upTo`, published a few at a time: the writer may wait for one.
    constexpr std::size_t kPublishAtOnce = 8;
    const auto settleMade = [&](std::uint32_t upTo) {
        for (Made& x : made)
            if (!x.settled && x.entry <= upTo) {
                x.settled = true;
                done.push_back(finishMade(x.entry, x.finish, std::move(x.file)));
                if (done.size() == kPublishAtOnce) {
                    publish(done);
                    done.clear();
                }
            }
        if (!done.empty()) publish(done);
        done.clear();
    };
    for (std::size_t i = 0; i < run.size(); ++i) {
        bool on = true, hold = false, gaveBack = false;
        bool finish = plan[run[i]].blocks <= kFinishBlocks;
        std::uint32_t reached = 0;
        {
            std::lock_guard l(m);
            reached = specReached;
            on = specOn && !stop;
            hold = on && paused;
            if (on && !hold && finish && !aheadRoom) {
                // A small entry is written ahead only while the disk has ample room; without it,
                // it is created ahead as a large one is, or waits for its turn.
                finish = false;
                if (run[i] >= std::uint64_t{specReached} + kSpecWindow) {
                    specAt(run[i]).state = SpecState::Waiting;
                    --specWorking;
                    gaveBack = true;
                }
            } else if (!on) {
                for (std::size_t j = i; j < run.size(); ++j) {
                    specAt(run[j]).state = SpecState::Failed;
                    --specWorking;
                }
            } else if (hold) {
                CreateRun rest{plan[run[i]].folder, {}};
                for (std::size_t j = i; j < run.size(); ++j) {
                    specAt(run[j]).state = SpecState::Queued;
                    --specWorking;
                    rest.entries.push_back(run[j]);
                }
                createRuns.push_front(std::move(rest));
            }
        }
        if (gaveBack) {
            cvSpec.notify_all();
            continue;
        }
        if (!on || hold) {
            cvSpec.notify_all();
            break;
        }
        // Entries come in the order their blocks were decoded, not always in plan order.
        made.push_back(Made{run[i], finish, false, dest.createNew(plan[run[i]].name, !finish)});
        settleMade(reached);
    }
    bool more = false;
    {
        std::lock_guard l(m);
        busyFolders.erase(std::find(busyFolders.begin(), busyFolders.end(), plan[run.front()].folder));
        more = !createRuns.empty();
    }
    if (more) cvWork.notify_one();  // a run of this folder may wait
    settleMade(UINT32_MAX);
}

// Whether the window has folders still to make and no worker is making folders. Caller holds m.
bool ExtractionJob::Impl::foldersReady() const {
    if (!specOn || paused || stop || folderBusy || specReached >= plan.size()) return false;
    const std::uint32_t from = std::max(folderNext, specReached);
    return from < specNext && plan[from].folder <= plan[specReached].folder + kAheadFolders;
}

// Takes the entries of the next folders to make ahead (foldersReady() was true): the first entry of
// each folder, up to kFolderBatch of them, within the window. Caller holds m.
std::vector<std::uint32_t> ExtractionJob::Impl::takeFolders() {
    std::vector<std::uint32_t> mine;
    const std::uint32_t lastFolder = plan[specReached].folder + kAheadFolders;
    std::uint32_t e = std::max(folderNext, specReached);
    for (; e < specNext && plan[e].folder <= lastFolder && mine.size() < kFolderBatch; ++e) {
        const PlanEntry& pe = plan[e];
        if (pe.skip || pe.again || pe.folder == folderTaken) continue;
        folderTaken = pe.folder;
        mine.push_back(e);
    }
    folderNext = e;
    if (!mine.empty()) {
        folderBusy = true;
        ++specWorking;
    }
    return mine;
}

// Makes the folders of the entries taken by takeFolders; the folders made are taken away again
// as those made by createNew are, unless their entries are reached.
void ExtractionJob::Impl::makeFolders(const std::vector<std::uint32_t>& entries) {
    std::vector<SafeDestination::FolderMade> made;
    for (const std::uint32_t e : entries) {
        if (stopping()) break;
        dest.makeFolders(plan[e].name, made);
    }
    bool wakeSpec = false, more = false;
    {
        std::lock_guard l(m);
        for (SafeDestination::FolderMade& f : made) specFolders.emplace(f.key, std::move(f));
        folderBusy = false;
        --specWorking;
        wakeSpec = specWaitsAll;
        more = foldersReady();
    }
    if (wakeSpec) cvSpec.notify_all();
    if (more) cvWork.notify_one();
}

// Runs on a worker (or the job thread) for an entry whose plan it set Working. `finish`: the
// entry's blocks are all decoded, and the file is written whole and closed as well.
void ExtractionJob::Impl::speculate(std::uint32_t entry, bool finish) {
    Settled one[] = {finishMade(entry, finish, dest.createNew(plan[entry].name, !finish))};
    publish(one);
}

// The end of an entry made ahead, before its state is published: written, named and closed
// (`finish`).
Settled ExtractionJob::Impl::finishMade(std::uint32_t entry, bool finish, SafeDestination::NewFile file) {
    SpecState state = file.part ? SpecState::Created : SpecState::Failed;
    if (finish && state == SpecState::Created) {
        if (writeAhead(entry, *file.part)) {
            state = SpecState::Written;
        } else {
            file.part->discard();  // the ordinary way writes it and reports what fails
            file.part.reset();
            state = SpecState::Failed;
        }
    }
    return Settled{entry, state, std::move(file)};
}

// Publishes the states of entries made ahead, with one taking of the lock.
void ExtractionJob::Impl::publish(std::span<Settled> entries) {
    bool wake = false, wakeLanes = false, wakeReader = false;
    {
        std::lock_guard l(m);
        for (Settled& x : entries) {
            for (const SafeDestination::FolderMade& f : x.file.made) specFolders.emplace(f.key, f);
            x.file.made.clear();
            Spec& sp = specAt(x.entry);
            sp.state = x.state;
            sp.file = std::move(x.file);
            --specWorking;
            wake = wake || specWaitsAll || specWaitsFor == x.entry;
        }
        wakeLanes = armLanes();
        wakeReader = readerWaits;
    }
    if (wake) cvSpec.notify_all();
    if (wakeLanes) cvWork.notify_one();
    if (wakeReader) cvFree.notify_all();
}

// Writes the decoded blocks of a small entry into its part file from its start, damaged ones as
// zeros as in order, names it (where nothing has its name) and closes it; false when a write or
// the naming fails.
bool ExtractionJob::Impl::writeAhead(std::uint32_t entry, PartFile& part) {
    const PlanEntry& pe = plan[entry];
    const std::size_t n = slots.size();
    std::array<iovec, kFinishBlocks> parts{};
    int count = 0;
    for (std::uint64_t k = 0; k < pe.blocks; ++k) {
        const Slot& s = slots[(pe.firstSeq + k) % n];
        if (s.expected == 0) continue;
        parts[count].iov_base = const_cast<std::uint8_t*>(s.status == BlockStatus::Ok ? s.plain.data() : kZeros.data());
        parts[count].iov_len = s.expected;
        ++count;
    }
    if (count > 0 && writeAllAtV(part.fd(), parts.data(), count, 0) != 0) return false;
    if (part.commit(false) != 0) return false;
    part.close();
    return true;
}

namespace {

// Adds an entry to the run of its folder that waits for a worker, or to a new run (true). Caller
// holds m.
bool addToRun(std::deque<CreateRun>& runs, std::uint32_t folder, std::uint32_t entry) {
    constexpr std::size_t kLook = 8;  // runs come by folder in plan order: the last ones do
    for (std::size_t i = 0; i < runs.size() && i < kLook; ++i) {
        CreateRun& r = runs[runs.size() - 1 - i];
        if (r.folder == folder) {
            r.entries.push_back(entry);
            return false;
        }
    }
    runs.push_back(CreateRun{folder, {entry}});
    return true;
}

}  // namespace

// A worker decoded the last block of an entry: when the entry waits for that in the window, it is
// queued to be written ahead. Caller holds m; true when a worker should be woken (a new run).
bool ExtractionJob::Impl::entryDecoded(std::uint32_t entry) {
    Spec& sp = specAt(entry);
    if (!specOn || sp.entry != entry || sp.state != SpecState::Waiting) return false;
    sp.state = SpecState::Queued;
    return addToRun(createRuns, plan[entry].folder, entry);
}

// Caller holds m. Once there is room to write ahead again: the small entries of the window that
// were left to their turn while their blocks are decoded are queued again. Returns the new runs.
std::size_t ExtractionJob::Impl::requeueWaiting() {
    std::size_t runs = 0;
    if (!specOn) return runs;
    for (std::uint32_t e = specReached; e < specNext; ++e) {
        Spec& sp = specAt(e);
        const PlanEntry& pe = plan[e];
        if (sp.entry != e || sp.state != SpecState::Waiting || pe.decoded < pe.blocks) continue;
        sp.state = SpecState::Queued;
        if (addToRun(createRuns, pe.folder, e)) ++runs;
    }
    return runs;
}

// Caller holds m. Takes the entries from the entry `reached` on into the window: a small one is
// queued once its blocks are decoded, a large one (created empty, kept open) only within
// kSpecWindow entries.
void ExtractionJob::Impl::topUpSpeculation(std::uint32_t reached) {
    if (!specOn) return;
    specReached = reached;
    const std::uint64_t limit = std::min<std::uint64_t>(plan.size(), std::uint64_t{reached} + specs.size());
    // The folders of the files made ahead stay open until their turn: a bounded number of them.
    const std::uint64_t lastFolder = reached < plan.size() ? std::uint64_t{plan[reached].folder} + kAheadFolders : 0;
    for (; specNext < limit; ++specNext) {
        const PlanEntry& pe = plan[specNext];
        if (pe.folder > lastFolder) break;
        if (pe.skip || pe.blocks == 0 || pe.again) continue;  // never opened, or the ordinary way
        Spec& sp = specAt(specNext);
        if (sp.state != SpecState::None) break;  // not taken yet (cannot happen: entries come in order)
        const bool small = pe.blocks <= kFinishBlocks;
        if (!small && specNext >= std::uint64_t{reached} + kSpecWindow) break;
        sp.entry = specNext;
        if (small && pe.decoded < pe.blocks) {
            sp.state = SpecState::Waiting;
            continue;
        }
        sp.state = SpecState::Queued;
        addToRun(createRuns, pe.folder, specNext);
    }
}

// Caller holds m. The folders on the way to an entry that has been reached stay.
void ExtractionJob::Impl::commitFolders(std::string_view name) {
    if (specFolders.empty()) return;
    const std::vector<std::string> comps = splitEntryName(name);
    std::string key;
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
        if (i > 0) key.push_back('/');
        key += comps[i];
        specFolders.erase(key);
    }
}

// The target of entry ei when it was created ahead of its turn (the window moves on); else
// false, and the ordinary way follows.
bool ExtractionJob::Impl::takeSpeculated(std::uint32_t ei) {
    std::shared_ptr<PartFile> part;
    std::shared_ptr<const UniqueFd> shared;
    bool written = false, wakeReader = false, wakeLanes = false;
    {
        std::unique_lock l(m);
        Spec& sp = specAt(ei);
        if (sp.entry != ei) return false;
        // A worker may give the entry back (no room to write it ahead): then it is created here, and
        // when its blocks are all decoded and there is ample room, written whole and closed at once.
        while (true) {
            if (sp.state == SpecState::Queued || sp.state == SpecState::Waiting) {
                const PlanEntry& pe = plan[ei];
                const bool finish = aheadRoom && pe.blocks <= kFinishBlocks && pe.decoded == pe.blocks;
                sp.state = SpecState::Working;
                ++specWorking;
                l.unlock();
                speculate(ei, finish);
                l.lock();
            }
            specWaitsFor = ei;
            cvSpec.wait(l, [&] { return sp.state != SpecState::Working; });
            specWaitsFor = kNone;
            if (sp.state != SpecState::Queued && sp.state != SpecState::Waiting) break;
        }
        if (sp.state != SpecState::Created && sp.state != SpecState::Written) return false;
        written = sp.state == SpecState::Written;
        part = std::move(sp.file.part);
        shared = std::move(sp.shared);
        sp = Spec{};
        commitFolders(plan[ei].name);
        topUpSpeculation(ei + 1);  // the workers are woken once per round
        wakeLanes = armLanes();
        wakeReader = readerWaits;
    }
    if (wakeReader) cvFree.notify_all();
    if (wakeLanes) cvWork.notify_one();
    currentAhead = written;
    currentPart = std::move(part);
    currentReplace = false;  // made where nothing had its name
    if (!written) out = shared ? std::move(shared) : std::shared_ptr<const UniqueFd>(currentPart, &currentPart->descriptor());
    outPath = dest.displayPath(plan[ei].name);
    return true;
}

// Takes every file and folder made ahead of its turn away again (files first, then folders,
// innermost first, each only when empty), so that the destination is what the in-order
// extraction has made so far. Speculation stays off until resumeSpeculation.
void ExtractionJob::Impl::rollbackSpeculation() {
    std::vector<std::shared_ptr<PartFile>> files;
    std::vector<SafeDestination::FolderMade> folders;
    {
        std::unique_lock l(m);
        specOn = false;
        createRuns.clear();
        stopLanes();
        armFrom = 0;
        specWaitsAll = true;
        cvSpec.wait(l, [&] { return specWorking == 0 && lanesBusy == 0; });
        specWaitsAll = false;
        // The folders of the targets reached that have no name yet stay: a file without a name does
        // not keep its folder from being removed.
        if (currentEntry != kNone && currentPart && !currentAhead) commitFolders(plan[currentEntry].name);
        for (const Closing& c : closing) commitFolders(plan[c.entry].name);
        for (Spec& sp : specs) {
            if (sp.state == SpecState::Created || sp.state == SpecState::Written) files.push_back(std::move(sp.file.part));
            sp = Spec{};
        }
        for (auto it = specFolders.rbegin(); it != specFolders.rend(); ++it) folders.push_back(it->second);
        specFolders.clear();
    }
    for (const std::shared_ptr<PartFile>& f : files) f->remove();
    for (const SafeDestination::FolderMade& f : folders) SafeDestination::removeFolder(f);
    if (!folders.empty()) dest.forgetFolders();
}

// After entry ei took the ordinary way: speculation goes on after it, or, when the ordinary
// way met an existing target or a question, only after a growing number of entries.
void ExtractionJob::Impl::resumeSpeculation(std::uint32_t ei, bool clean) {
    specBackoff = clean ? 0 : std::min<std::uint32_t>(2 * specBackoff + 1, 4096);
    {
        std::lock_guard l(m);
        if (stop || !dest.ready()) return;
        specOn = true;
        specNext = static_cast<std::uint32_t>(std::min<std::uint64_t>(plan.size(), std::uint64_t{ei} + 1 + specBackoff));
        folderNext = specNext;  // the folders made ahead before were taken away
        folderTaken = 0;
        topUpSpeculation(ei + 1);
        armLanes();
    }
    cvWork.notify_all();
}

}  // namespace quindrell::extract
