#include "core/extract/extraction_job_impl.h"
#include "core/common/prefault.h"

namespace quindrell::extract {

// Hands the results gathered for the current file to the workers.
void ExtractionJob::Impl::flushGroup() {
    if (group.count == 0) return;
    {
        std::lock_guard l(m);
        for (std::uint32_t i = 0; i < group.count; ++i) slots[(group.first + i) % slots.size()].state = SlotState::Writing;
        writeQueue.push_back(group);
        ++outstandingWrites;
        weightWriting += group.weight;
    }
    group = WriteTask{};
}

void ExtractionJob::Impl::showFile(const PlanEntry& pe) {
    std::lock_guard l(pm);
    ++handled;
    prog.filesRemaining = prog.filesTotal - std::min(handled, prog.filesTotal);
    prog.currentName = pe.name;
    prog.currentSize = pe.size;
    prog.currentRemaining = pe.size;
    prog.filePercent = pe.size == 0 ? 100 : 0;
}

// The current target is done with: a file written whole ahead of its turn stands under its name
// already; a complete one takes its name once its last writes are done (commitClosed); one cut
// short by the end of the job is taken away and named in the log.
void ExtractionJob::Impl::closeCurrent() {
    if (currentEntry == kNone) return;
    const PlanEntry& pe = plan[currentEntry];
    // A file written ahead is whole on disk even when the job stops before its last blocks came
    // in order: they are accounted for (flags, damage lines, progress) as they would have been.
    if (currentAhead)
        while (fileBlocksDone < pe.blocks) writeBlock(slots[(pe.firstSeq + fileBlocksDone) % slots.size()]);
    else if (out && fileBlocksDone < pe.blocks)
        accountWrittenAhead();
    const bool complete = fileBlocksDone >= pe.blocks;
    if (currentAhead) {
        noteExtracted(*currentPart);
        std::lock_guard l(pm);
        ++res.filesWritten;
    } else if (out && complete) {
        closing.push_back(Closing{std::move(currentPart), currentEntry, outPath, currentReplace});
    } else if (out) {
        unfinished(outPath, *currentPart, stopReason());
    }
    out.reset();  // closed by the last write of the file
    currentPart.reset();
    currentAhead = false;
    currentEntry = kNone;
}

std::uint64_t ExtractionJob::Impl::idKey(std::uint64_t device, std::uint64_t inode) {
    return inode * 0x9E3779B97F4A7C15ull ^ (device + (device << 29));
}

void ExtractionJob::Impl::noteExtracted(const PartFile& part) { extractedIds.insert(idKey(part.device(), part.inode())); }

// Whether the file at a target's place is one this job gave its name.
bool ExtractionJob::Impl::extractedBefore(const SafeDestination::LeafState& leaf) const {
    return leaf.exists && extractedIds.contains(idKey(leaf.device, leaf.inode));
}

// Why the job ended before its files did, for the log line of each file it leaves unfinished.
std::string ExtractionJob::Impl::stopReason() const {
    std::lock_guard l(pm);
    if (res.error == ExtractionError::UserCancelled || res.state == ExtractionState::Cancelled)
        return ownText(own::WHY_CANCELLED);
    if (res.error == ExtractionError::DiskFull) return systemReason(ENOSPC);
    if (res.error == ExtractionError::WriteFailed && stopError != 0) return systemReason(stopError);
    return ownText(own::WHY_STOPPED);
}

// A target that will not be completed: its part file goes, and the log says so.
void ExtractionJob::Impl::unfinished(const std::string& path, PartFile& part, const std::string& why) {
    part.discard();
    log(ownText(own::UNFINISHED, {path, why}));
    std::lock_guard l(pm);
    ++res.filesFailed;
    res.incompleteFile = path;
}

// Gives a complete target its name. A name taken meanwhile (by what was made ahead of its turn
// under another spelling of the same name, on a file system that does not tell case) is freed by
// taking back what was made ahead; one taken by anything else is left as it is.
void ExtractionJob::Impl::nameFile(Closing& c) {
    int e = c.part->commit(c.replace);
    if (e == EEXIST || e == EISDIR || e == ENOTEMPTY) {
        bool wasOn = false;
        {
            std::lock_guard l(m);
            wasOn = specOn;
        }
        rollbackSpeculation();
        e = c.part->commit(c.replace);
        if (wasOn && currentEntry != kNone && !stopping()) resumeSpeculation(currentEntry, false);
    }
    if (e == 0) {
        noteExtracted(*c.part);
        std::lock_guard l(pm);
        ++res.filesWritten;
        return;
    }
    if (e == EEXIST) {
        c.part->discard();
        log(ownText(own::NOT_REPLACED, {c.path}));
        std::lock_guard l(pm);
        ++res.filesSkipped;
        return;
    }
    unfinished(c.path, *c.part, ownText(own::CANNOT_NAME, {systemReason(e)}));
}

// Names the complete targets whose writes are all done. At the end of the job (its threads gone),
// every one of them, but those with a write that failed, which are taken away.
void ExtractionJob::Impl::commitClosed(bool atEnd) {
    std::vector<Closing> pending;
    pending.swap(closing);
    for (Closing& c : pending) {
        bool failed = false;
        if (atEnd) {
            failed = std::any_of(slots.begin(), slots.end(), [&](const Slot& s) {
                return s.state == SlotState::WriteFailed && s.fd.get() == &c.part->descriptor();
            });
        } else if (c.part.use_count() > 1) {
            closing.push_back(std::move(c));  // a write is still under way
            continue;
        }
        if (failed) unfinished(c.path, *c.part, stopReason());
        else nameFile(c);
    }
}

// The path shown for a plan entry's target: the name chosen for it when it got another one.
std::string ExtractionJob::Impl::pathOf(std::uint32_t entry) const {
    if (entry == currentEntry) return outPath;
    for (const Closing& c : closing)
        if (c.entry == entry) return c.path;
    return dest.displayPath(plan[entry].name);
}

// Caller holds pm.
void ExtractionJob::Impl::addDone(std::int64_t n) {
    prog.bytesDone += n;
    prog.bytesRemaining = prog.bytesTotal - prog.bytesDone;
    prog.totalPercent = prog.bytesTotal <= 0
                            ? 100
                            : static_cast<int>(std::clamp<std::int64_t>(prog.bytesDone * 100 / prog.bytesTotal, 0, 100));
}

Step ExtractionJob::Impl::writeBlock(Slot& s) {
    const PlanEntry& pe = plan[s.entry];
    RecordCopy& rc = records.at(s.record);
    if (s.inTable && s.status != BlockStatus::Missing)
        rc.flags[s.block] = s.status == BlockStatus::Damaged ? 2 : 1;
    ++fileBlocksDone;
    if (currentAhead || s.written) {
        // Written ahead of its turn (the whole file, or this block by its lane): what is left is what
        // the write in order would show.
        if (s.status != BlockStatus::Ok) damageLine(s, pe);
        fileWritten += s.expected;
        {
            std::lock_guard l(pm);
            prog.currentRemaining = pe.size - fileWritten;
            prog.filePercent = pe.size == 0 ? 100 : static_cast<int>(fileWritten * 100 / pe.size);
            addDone(s.expected);
        }
        return freeSlot(s);
    }
    if (skipCurrent || !out || s.expected == 0) {
        if (!skipCurrent && out && s.status != BlockStatus::Ok) damageLine(s, pe);
        if (skipCurrent || !out) {
            std::lock_guard l(pm);
            addDone(s.expected);
        }
        return freeSlot(s);
    }
    if (s.status != BlockStatus::Ok) damageLine(s, pe);
    s.fd = out;
    s.data = s.status == BlockStatus::Ok ? s.plain.data() : kZeros.data();
    s.offset = static_cast<std::uint64_t>(fileWritten);
    fileWritten += s.expected;
    {
        std::lock_guard l(pm);
        prog.currentRemaining = pe.size - fileWritten;
        prog.filePercent = pe.size == 0 ? 100 : static_cast<int>(fileWritten * 100 / pe.size);
    }
    // Consecutive blocks of the file go out together (one write call, once per round); they are
    // Writing from then on.
    if (group.count > 0 && group.count < kMaxWriteGroup && s.seq == group.first + group.count) {
        ++group.count;
        group.weight += weightOf(s);
    } else {
        flushGroup();
        group = WriteTask{s.seq, 1, weightOf(s)};
    }
    return Step::Go;  // the workers are woken once per round
}

Step ExtractionJob::Impl::freeSlot(Slot& s) {
    toFree.push_back(&s);
    return Step::Go;  // freed at the end of the round (freeDealtWith)
}

// Frees the results dealt with this round and wakes the reader when it waits for one of them.
// Before the writer waits for the next round, so that the reader never waits for a slot the
// writer holds.
void ExtractionJob::Impl::freeDealtWith() {
    if (!toFree.empty()) {
        std::lock_guard l(m);
        for (Slot* s : toFree)
            if (releaseSlot(*s)) readerWake = true;
    }
    toFree.clear();
    if (readerWake) cvFree.notify_all();
    readerWake = false;
}

void ExtractionJob::Impl::damageLine(const Slot& s, const PlanEntry& pe) {
    log(str(common::DT(common::msg::DESC_TOT_TEX18)) + common::INTTOSTRC(s.block) +
        str(common::DT(common::msg::DESC_TOT_TEX19)) + "[" + pe.name + "]" +
        str(common::DT(common::msg::DESC_TOT_TEX20)));
    std::lock_guard l(pm);
    if (s.status == BlockStatus::Undecodable) {
        ++res.undecodableBlocks;
    } else {
        ++res.damagedBlocks;
        prog.damagedBlocks = true;
    }
}

// Writes that failed: a full disk is put to the user (Retry writes again), anything else ends
// the job. Call without holding m.
Step ExtractionJob::Impl::settleWriteFailures() {
    while (true) {
        std::vector<Slot*> failed;
        {
            std::lock_guard l(m);
            if (!writeFailed) return Step::Go;
            writeFailed = false;
            for (Slot& s : slots)
                if (s.state == SlotState::WriteFailed) failed.push_back(&s);
        }
        std::sort(failed.begin(), failed.end(), [](const Slot* a, const Slot* b) { return a->seq < b->seq; });
        for (Slot* s : failed) {
            if (s->writeError == ENOSPC || s->writeError == EDQUOT) {
                if (askForSpace(s->expected) == Step::Stop) return Step::Stop;
            } else {
                // The file of the block that failed, which need not be the one the job stands at.
                const std::string path = pathOf(s->entry);
                log(ownText(own::WRITE_ERROR, {path, systemReason(s->writeError)}));
                stopError = s->writeError;
                fail(ExtractionState::Failed, ExtractionError::WriteFailed, path);
                return Step::Stop;
            }
            {
                std::lock_guard l(m);
                s->state = SlotState::Writing;
                writeQueue.push_back(WriteTask{s->seq, 1, weightOf(*s)});
                ++outstandingWrites;
                weightWriting += weightOf(*s);
            }
            cvWork.notify_one();
        }
    }
}

// Waits until every result handed for writing is written.
Step ExtractionJob::Impl::drainWrites() {
    cvWork.notify_all();  // writes handed during the round wait for a worker
    while (true) {
        {
            std::unique_lock l(m);
            drainWaits = true;
            cvDone.wait(l, [&] { return outstandingWrites == 0 || writeFailed || stop; });
            drainWaits = false;
            if (stop) return Step::Stop;
            if (!writeFailed) return Step::Go;
        }
        if (settleWriteFailures() == Step::Stop) return Step::Stop;
    }
}

// Rounds of up to `workers` results: wait for all of them, check the free space for their
// bytes, write them in block order.
void ExtractionJob::Impl::writerLoop() {
    const std::size_t n = slots.size();
    std::uint64_t next = 0;
    // When the destination cannot be made, the first target's question tells the user.
    int error = 0;
    if (dest.ensureFolder(&error)) {
        std::lock_guard l(m);
        specOn = !stop;
        topUpSpeculation(0);
    }
    cvWork.notify_all();
    while (true) {
        std::uint64_t roundEnd = next;
        {
            std::unique_lock l(m);
            bool failedWrite = false;
            writerWaitsFrom = next;
            cvDone.wait(l, [&] {
                if (stop) return true;
                if (writeFailed) return failedWrite = true;
                if (paused) return false;
                return roundGo(next, roundEnd);
            });
            writerWaitsFrom = UINT64_MAX;
            if (stop) return;
            if (failedWrite) roundEnd = next;
            writerHandledTo = roundEnd;  // the blocks of the round are written in order
        }
        if (settleWriteFailures() == Step::Stop) return;
        if (roundEnd == next) {
            std::lock_guard l(m);
            if (!readerDone || next != totalSeq) continue;  // woken by a write failure
        }
        if (roundEnd == next) {
            (void)drainWrites();  // every block handed out; wait for the last writes
            return;
        }
        std::uint64_t pending = 0;
        for (std::uint64_t q = next; q < roundEnd; ++q)
            if (!slots[q % n].written) pending += slots[q % n].expected;
        if (checkSpace(pending) == Step::Stop) return;
        Step step = Step::Go;
        for (; next < roundEnd && step == Step::Go; ++next) {
            if (stopping()) {
                step = Step::Stop;
                break;
            }
            Slot& s = slots[next % n];
            if (s.entry != currentEntry && openTarget(s.entry) == Step::Stop) {
                step = Step::Stop;
                break;
            }
            step = writeBlock(s);
        }
        flushGroup();
        if (step == Step::Go) armCurrent();
        std::size_t tasks = 0;
        {
            std::lock_guard l(m);
            tasks = writeQueue.size() + createRuns.size() + (foldersReady() ? 1 : 0);
        }
        wakeWorkers(tasks);
        freeDealtWith();
        if (step == Step::Stop) return;
        commitClosed(false);
    }
}

void ExtractionJob::Impl::runQvr() {
    // The rings are no larger than the plan needs: this thread sets up all their slots before any
    // worker starts.
    const std::size_t ring = std::clamp<std::uint64_t>(totalSeq, 1, kRingSlots);
    slots.reserve(ring);
    common::prefault(slots.data(), ring * sizeof(Slot));
    slots.resize(ring);
    // Allocated as one, left as it comes: only the pages of the slots used are ever touched.
    slotBytes.reset(new std::uint8_t[ring * 2 * kKeepBytes]);
    for (std::size_t i = 0; i < ring; ++i) {
        slots[i].stored = BlockBuffer{nullptr, slotBytes.get() + 2 * i * kKeepBytes, kKeepBytes};
        slots[i].plain = BlockBuffer{nullptr, slotBytes.get() + (2 * i + 1) * kKeepBytes, kKeepBytes};
    }
    specs.resize(std::clamp<std::size_t>(plan.size(), 1, kAheadWindow));
    budget = std::max<std::uint64_t>(2 * workers + 2, kMinBudgetBlocks) * 2 * kBigBytes;
    laneBudget = budget - (2 * std::uint64_t{workers} + 2) * 2 * kBigBytes;
    queueLimit = std::uint64_t{4} * workers * kBigBytes;
    lanes.resize(std::clamp<std::size_t>(workers / 2, 1, kMaxLanes));
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([n = kDescriptorsAtOnce + 4 * workers] { reserveDescriptors(n); });
        threads.emplace_back([this] {
            const auto member = priority.join();
            readerMain();
        });
        for (unsigned i = 0; i < workers; ++i)
            threads.emplace_back([this] {
                const auto member = priority.join();
                workerMain();
            });
        writerLoop();
        flushGroup();
        closeCurrent();
        requestStop();
    }  // joined
    rollbackSpeculation();  // targets of entries never reached
    lanes.clear();
    commitClosed(true);
    keys.wipe();
    for (const std::string& line : report) log(line);
    std::uint32_t notReached = 0;
    {
        std::lock_guard l(pm);
        if (res.error == ExtractionError::None && res.state != ExtractionState::Cancelled) {
            res.state = ExtractionState::Finished;
        } else {
            notReached = prog.filesRemaining;
        }
    }
    if (notReached > 0) log(ownText(own::NOT_STARTED, {common::INTTOSTRC(notReached)}));
}

}  // namespace quindrell::extract
