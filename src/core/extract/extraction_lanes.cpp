#include "core/extract/extraction_job_impl.h"

// Lanes: the writes of one file go one after the other in the kernel, so while the job thread
// wrote the blocks of a large file in order, every worker decoded for that one file and the file
// system's pace for one file bounded the job. A large file whose target is open, and whose turn is
// sure to come without a question before it, gets a lane: the workers write its blocks at their
// place as they are decoded (one worker at a time, in order), and the reader reads the blocks of a
// few such files side by side, so that their writes go on at once. The job thread still takes every
// block in order, for the damage lines, the block flags and the progress; it only does not write
// the blocks a lane wrote.
//
// Which files: the entries made ahead from the one the job thread reaches next on are "settled"
// while each is a file created ahead (Created, Written) or has nothing to open; the job thread
// takes each of them as it is, so nothing it asks or removes can touch them (rollbackSpeculation
// runs only for an entry that was not made ahead, and at the end). A large Created entry among
// them gets a lane, and so does the file the job thread writes. Lanes are armed only while the
// disk has ample room; when the room runs short, or a write fails, the lanes stop and the rest of
// their blocks is written in order, where the questions of the job are asked as ever.

namespace quindrell::extract {

// Caller holds m. Whether the decoded block goes to its file's lane.
bool ExtractionJob::Impl::laneOf(const Slot& s) const {
    const std::uint32_t li = plan[s.entry].lane;
    return li != kNone && !lanes[li].stopped && s.seq >= lanes[li].fromSeq;
}

// Caller holds m. Gives lanes to the large files made ahead in the settled entries from the one
// the job thread reaches next. True when blocks now wait for a lane's write.
bool ExtractionJob::Impl::armLanes() {
    bool any = false;
    if (!specOn || stop || !aheadRoom) return any;
    armFrom = std::max(armFrom, specReached);
    for (; armFrom < specNext && lanesActive < lanes.size(); ++armFrom) {
        const PlanEntry& pe = plan[armFrom];
        if (pe.skip || pe.blocks == 0) continue;  // never opened
        Spec& sp = specAt(armFrom);
        if (sp.entry != armFrom) break;
        if (sp.state == SpecState::Written) continue;
        if (sp.state != SpecState::Created) break;  // its turn may still ask or remove
        if (pe.blocks <= kFinishBlocks || pe.lane != kNone || pe.laned) continue;
        sp.shared = std::shared_ptr<const UniqueFd>(sp.file.part, &sp.file.part->descriptor());
        any = armEntry(armFrom, sp.shared) || any;
    }
    return any;
}

// Caller holds m; a lane is free. The entry's blocks from the first one the job thread has not
// taken on go to the lane. True when decoded blocks now wait for it.
bool ExtractionJob::Impl::armEntry(std::uint32_t entry, std::shared_ptr<const UniqueFd> fd) {
    const std::size_t li = static_cast<std::size_t>(
        std::find_if(lanes.begin(), lanes.end(), [](const Lane& l) { return l.entry == kNone; }) - lanes.begin());
    PlanEntry& pe = plan[entry];
    const std::uint64_t end = pe.firstSeq + pe.blocks;
    Lane& lane = lanes[li];
    lane = Lane{};
    lane.entry = entry;
    lane.fd = std::move(fd);
    lane.fromSeq = std::min(end, std::max(pe.firstSeq, writerHandledTo));
    lane.next = lane.fromSeq - pe.firstSeq;
    lane.offset = offsetOfBlock(pe, lane.next);
    if (lane.fromSeq > pe.firstSeq) lane.waitSeq = lane.fromSeq - 1;
    pe.lane = static_cast<std::uint32_t>(li);
    pe.laned = true;
    ++lanesActive;
    bool any = false;
    const std::size_t n = slots.size();
    for (std::uint64_t q = lane.fromSeq; q < end && q < lane.fromSeq + n; ++q) {
        Slot& s = slots[q % n];
        if (s.state == SlotState::Done && s.seq == q && !s.written) {
            s.state = SlotState::Ahead;
            any = true;
        }
    }
    return any;
}

// Job thread, between two rounds: the file it writes gets a lane for the blocks it has not taken
// on yet (opened the ordinary way, or reached while every lane was taken).
void ExtractionJob::Impl::armCurrent() {
    if (currentEntry == kNone || !out || skipCurrent || currentAhead) return;
    bool any = false;
    {
        std::lock_guard l(m);
        const PlanEntry& pe = plan[currentEntry];
        if (stop || !aheadRoom || pe.laned || lanesActive >= lanes.size() ||
            pe.blocks <= kFinishBlocks || pe.firstSeq + pe.blocks <= writerHandledTo + kFinishBlocks)
            return;
        any = armEntry(currentEntry, out);
    }
    if (any) cvWork.notify_one();
}

// Caller holds m. A lane whose next block is decoded and that no worker writes, or -1.
std::ptrdiff_t ExtractionJob::Impl::laneWritable() {
    if (paused || stop || lanesActive == 0) return -1;
    const std::size_t n = slots.size();
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        Lane& lane = lanes[i];
        if (lane.entry == kNone || lane.busy || lane.stopped) continue;
        if (lane.waitSeq != UINT64_MAX) {
            // The blocks before the lane's first are the job thread's: written (and free) first.
            const Slot& w = slots[lane.waitSeq % n];
            if (w.state != SlotState::Free && w.seq == lane.waitSeq) continue;
            lane.waitSeq = UINT64_MAX;
        }
        const std::uint64_t q = plan[lane.entry].firstSeq + lane.next;
        const Slot& s = slots[q % n];
        if (s.state != SlotState::Ahead || s.seq != q) continue;
        if (std::find(writingFiles.begin(), writingFiles.end(), lane.fd->get()) != writingFiles.end()) continue;
        return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// Caller holds m; laneWritable() gave `li`. Takes the decoded blocks from the lane's next one on.
LaneRun ExtractionJob::Impl::takeLaneRun(std::size_t li) {
    Lane& lane = lanes[li];
    const PlanEntry& pe = plan[lane.entry];
    const std::size_t n = slots.size();
    const std::uint64_t end = pe.firstSeq + pe.blocks;
    LaneRun run{li, pe.firstSeq + lane.next, 0, lane.offset, lane.fd->get()};
    for (std::uint64_t q = run.first; q < end && run.count < kLaneWriteBlocks; ++q) {
        Slot& s = slots[q % n];
        if (s.state != SlotState::Ahead || s.seq != q) break;
        s.state = SlotState::Writing;
        ++run.count;
    }
    lane.busy = true;
    ++lanesBusy;
    writingFiles.push_back(run.fd);
    return run;
}

// A worker writes a lane's blocks (damaged ones as zeros, as in order) with one call; their buffers
// go back at once, and the job thread finds them Done and written.
void ExtractionJob::Impl::writeLane(const LaneRun& run) {
    const std::size_t n = slots.size();
    std::array<iovec, kMaxWriteGroup> parts{};
    int count = 0;
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < run.count; ++i) {
        const Slot& s = slots[(run.first + i) % n];
        if (s.expected == 0) continue;
        parts[count].iov_base = const_cast<std::uint8_t*>(s.status == BlockStatus::Ok ? s.plain.data() : kZeros.data());
        parts[count].iov_len = s.expected;
        bytes += s.expected;
        ++count;
    }
    const int e = count > 0 ? writeAllAtV(run.fd, parts.data(), count, run.offset) : 0;
    bool wakeWriter = false, wakeReader = false, wakeWorkers = false;
    {
        std::lock_guard l(m);
        Lane& lane = lanes[run.lane];
        const PlanEntry& pe = plan[lane.entry];
        writingFiles.erase(std::find(writingFiles.begin(), writingFiles.end(), run.fd));
        lane.busy = false;
        --lanesBusy;
        for (std::uint32_t i = 0; i < run.count; ++i) {
            Slot& s = slots[(run.first + i) % n];
            s.state = SlotState::Done;
            if (e != 0) continue;  // written in order by the job thread, which deals with the error
            s.written = true;
            unhold(s, s.held);
            giveBack(s.stored);
            giveBack(s.plain);
        }
        if (e != 0) {
            // Whatever stops one lane (a full disk, most likely) would stop the others: all of
            // them stop, and the next measure of the free space decides whether lanes go on.
            aheadRoom = false;
            stopLanes();
        } else {
            lane.next += run.count;
            lane.offset += bytes;
            if (lane.stopped || lane.next >= pe.blocks) {
                retireLane(run.lane);
                wakeWorkers = armLanes();
            }
        }
        wakeReader = readerWaits && readerWaitsBudget;
        std::uint64_t end = 0;
        wakeWriter = (writerWaitsFrom != UINT64_MAX && roundGo(writerWaitsFrom, end)) || closeWaitsLane ||
                     (specWaitsAll && lanesBusy == 0);
    }
    if (wakeWriter) {
        cvDone.notify_all();
        cvSpec.notify_all();
    }
    if (wakeReader) cvFree.notify_all();
    if (wakeWorkers) cvWork.notify_one();
}

// Caller holds m. The lane's blocks not written yet go to the job thread, to be written in order;
// a worker writing to the lane finishes its blocks first.
void ExtractionJob::Impl::stopLane(std::size_t li) {
    Lane& lane = lanes[li];
    if (lane.entry == kNone) return;
    lane.stopped = true;
    PlanEntry& pe = plan[lane.entry];
    const std::size_t n = slots.size();
    const std::uint64_t end = pe.firstSeq + pe.blocks;
    for (std::uint64_t q = pe.firstSeq + lane.next; q < end && q < pe.firstSeq + lane.next + n; ++q) {
        Slot& s = slots[q % n];
        if (s.state == SlotState::Ahead && s.seq == q) s.state = SlotState::Done;
    }
    if (!lane.busy) retireLane(li);
}

// Caller holds m.
void ExtractionJob::Impl::stopLanes() {
    for (std::size_t i = 0; i < lanes.size(); ++i) stopLane(i);
}

// Caller holds m. The lane is free again (its file stays open for the job thread).
void ExtractionJob::Impl::retireLane(std::size_t li) {
    Lane& lane = lanes[li];
    plan[lane.entry].lane = kNone;
    lane = Lane{};
    --lanesActive;
}

// Job thread, when the file it writes is closed before its end (the job stops): the blocks its
// lane wrote in order after the last one taken are accounted for as they would have been in order,
// so that a file whole on disk is counted as written.
void ExtractionJob::Impl::accountWrittenAhead() {
    const PlanEntry& pe = plan[currentEntry];
    const std::size_t n = slots.size();
    std::vector<Slot*> written;
    {
        std::unique_lock l(m);
        closeWaitsLane = true;
        cvDone.wait(l, [&] { return pe.lane == kNone || !lanes[pe.lane].busy; });
        closeWaitsLane = false;
        for (std::uint64_t k = fileBlocksDone; k < pe.blocks; ++k) {
            const std::uint64_t q = pe.firstSeq + k;
            Slot& s = slots[q % n];
            if (s.state != SlotState::Done || s.seq != q || !s.written) break;
            written.push_back(&s);
        }
    }
    for (Slot* s : written) writeBlock(*s);
}

}  // namespace quindrell::extract
