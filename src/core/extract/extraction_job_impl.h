#pragma once
// The inside of ExtractionJob (extraction_job.h), shared by the files of the QVR pipeline:
// extraction_plan.cpp (the plan), extraction_reader.cpp (reading), extraction_workers.cpp (decoding and
// writing at their place), extraction_writer.cpp (results in order), extraction_targets.cpp (targets
// and questions), extraction_ahead.cpp (targets created ahead), extraction_lanes.cpp (large files
// written as their blocks are decoded, several at once) and extraction_job.cpp (control).

#include <sys/stat.h>
#include <sys/uio.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <unordered_set>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_keys.h"
#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/common/spinning_mutex.h"
#include "core/common/version.h"
#include "core/extract/extract_messages.h"
#include "core/extract/extraction_job.h"
#include "core/extract/qkd2_extract.h"
#include "core/extract/qvr_reader.h"
#include "core/extract/safe_path.h"

namespace quindrell::extract {

using archive::ArchiveSession;
using archive::Tfichero;
using platform::Answer;
using platform::BoxKind;
using platform::Buttons;

namespace extraction_parts {

inline constexpr std::uint32_t kNone = UINT32_MAX;
inline constexpr std::array<std::uint8_t, archive::kBlockSize> kZeros{};

struct Piece {
    std::uint32_t record = 0;  // 0: QVR, else MULTI_QVR index
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct PlanEntry {
    std::uint32_t value = 0;  // the selection value
    std::string name;
    std::int64_t size = 0;
    std::uint64_t start = 0;   // offset in the file of the first piece's first byte (a continuation)
    archive::FileKind kind = archive::FileKind::Normal;
    std::uint32_t firstPiece = 0;  // its pieces: Impl::pieces[firstPiece .. firstPiece + pieceCount)
    std::uint32_t pieceCount = 0;
    std::uint64_t blocks = 0;  // blocks of all pieces
    bool skip = false;         // refused before the start (logged)
    bool again = false;        // its name, or a folder's on its way, is an earlier file's: never made ahead
    std::uint32_t folder = 0;  // same number as the entry before when in the same folder
    std::uint64_t firstSeq = 0;  // the first block's place in the stream of blocks
    // Guarded by the pipeline's mutex: blocks decoded; the lane writing the file (kNone: none);
    // whether it was given a lane (a file has one lane at most).
    std::uint64_t decoded = 0;
    std::uint32_t lane = UINT32_MAX;
    bool laned = false;
    // Reader thread only: blocks read ahead of the reader's turn in plan order (lanes).
    std::uint64_t readAhead = 0;
};

struct RecordCopy {
    std::string path;
    archive::TTABLA_BLOQUES table;
    std::vector<std::uint8_t> flags;  // per block: 0 not read, 1 digest matched, 2 damaged
};

// Free -> Reading (taken by the reader) -> Queued (stored bytes read) -> Done (decoded) -> Writing (handed to a worker for its
// positional write) -> Free, or WriteFailed until the job thread has dealt with the error. A block
// of a file with a lane goes Queued -> Ahead (decoded) -> Writing -> Done (written, `written` set),
// and the job thread only accounts for it; back to Done unwritten when the lane stops.
enum class SlotState : std::uint8_t { Free, Reading, Queued, Done, Ahead, Writing, WriteFailed };
enum class BlockStatus : std::uint8_t { Ok, Damaged, Undecodable, Missing };

// The bytes of a block. A slot has kKeepBytes of its own (in one store for all slots, made with the
// ring); a larger buffer counts against the job's budget while a slot holds it and goes back to the
// spare ones of its size when the slot is free again. Larger buffers come in a few sizes (powers of
// two from 2 KiB, then kBigBytes, the largest a block needs), so that the budget holds as many small
// files' blocks as their bytes allow, not one full block each.
struct BlockBuffer {
    std::unique_ptr<std::uint8_t[]> large;
    std::uint8_t* own = nullptr;  // the slot's own bytes (none for a spare buffer)
    std::uint32_t capacity = 0;   // of large, or kKeepBytes with the slot's own bytes alone
    std::uint8_t* data() { return large ? large.get() : own; }
    const std::uint8_t* data() const { return large ? large.get() : own; }
};
inline constexpr std::uint32_t kKeepBytes = 1024;
inline constexpr std::uint32_t kBigBytes = static_cast<std::uint32_t>(archive::kMaxStoredBlockSize);
inline constexpr std::size_t kBufferSizes = 6;  // 2, 4, 8, 16, 32 KiB and kBigBytes
// The size index of a buffer for `size` bytes (over kKeepBytes), and the capacity of that size.
inline constexpr std::size_t sizeIndexOf(std::uint32_t size) {
    std::size_t i = 0;
    while (i + 1 < kBufferSizes && size > (2048u << i)) ++i;
    return i;
}
inline constexpr std::uint32_t capacityOfSize(std::size_t i) { return i + 1 < kBufferSizes ? 2048u << i : kBigBytes; }
// The bytes a buffer for `size` bytes counts against the budget (0: the slot's own).
inline constexpr std::uint32_t budgetBytesOf(std::uint32_t size) {
    return size > kKeepBytes ? capacityOfSize(sizeIndexOf(size)) : 0;
}

struct Slot {
    SlotState state = SlotState::Free;
    std::uint64_t seq = 0;
    std::uint32_t entry = 0;
    std::uint32_t record = 0;
    std::uint32_t block = 0;
    std::uint32_t expected = 0;  // plain bytes the block must give
    archive::FileKind kind = archive::FileKind::Normal;
    archive::BlockDigest digest{};
    bool readable = false;  // stored bytes read; false: not in the table, too large or unreadable
    bool inTable = false;
    std::uint32_t storedLen = 0;
    BlockBuffer stored;
    BlockBuffer plain;
    std::uint64_t held = 0;  // bytes of stored and plain counted against the budget
    bool pooled = false;     // read ahead for a lane: `held` counts against the lanes' share too
    bool written = false;    // written at its place by a lane (guarded by m once published)
    BlockStatus status = BlockStatus::Ok;
    // The write of the result, set by the job thread.
    std::shared_ptr<const UniqueFd> fd;
    const std::uint8_t* data = nullptr;
    std::uint64_t offset = 0;
    int writeError = 0;
};

enum class Step : std::uint8_t { Go, Stop };

// Results of consecutive blocks of one file, written with one call: slots first .. first + count - 1.
struct WriteTask {
    std::uint64_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t weight = 0;  // of its results (weightOf)
};
inline constexpr std::uint32_t kMaxWriteGroup = 64;

// The writer takes results in rounds worth `workers` full blocks, in which a small result (at most
// kLightResult bytes) weighs a sixteenth of a block: small files' results come many to a round,
// with one wake-up of the writer, and a round never holds more bytes than `workers` full blocks.
inline constexpr std::uint32_t kBlockWeight = 16;
inline constexpr std::uint32_t kLightResult = 4096;

// A target created ahead of its turn by a worker (SafeDestination::createNew). A file of at most
// kFinishBlocks blocks is created once its blocks are decoded, written whole, named and closed (Written),
// up to kAheadWindow entries after the one being written; a larger one is created empty and kept
// open (Created), at most kSpecWindow entries ahead, and written in order.
// None -> Waiting (small, its blocks not all decoded) -> Queued -> Working -> Created / Written /
// Failed, or back to Waiting when a worker may not write it ahead.
enum class SpecState : std::uint8_t { None, Waiting, Queued, Working, Created, Written, Failed };
struct Spec {
    SpecState state = SpecState::None;
    std::uint32_t entry = UINT32_MAX;  // plan index
    SafeDestination::NewFile file;
    std::shared_ptr<const UniqueFd> shared;  // the file's descriptor once it has a lane (shares the part)
};
// An entry made ahead whose state is to be published.
struct Settled {
    std::uint32_t entry = 0;
    SpecState state = SpecState::Failed;
    SafeDestination::NewFile file;
};
inline constexpr std::uint32_t kSpecWindow = 64;
inline constexpr std::uint32_t kAheadWindow = 8192;
inline constexpr std::uint32_t kFinishBlocks = 16;
inline constexpr std::uint32_t kAheadFolders = 256;  // folders the window reaches at most
inline constexpr std::uint32_t kFolderBatch = 16;    // folders made ahead per task
// Descriptors the job may hold at once: the folders and large files of the window made ahead, the
// folders SafeDestination remembers, and a few per worker (the table is reserved for them at start).
inline constexpr unsigned kDescriptorsAtOnce = kAheadFolders + kSpecWindow + 128;

// Blocks in flight at most: as many as the window of files written ahead may need. Their bytes
// beyond what the slots keep are bounded by the budget: max(2N + 2, kMinBudgetBlocks) full blocks
// for N workers, so that a round of N results always fits and memory stays the same whatever the
// archive's size. The floor lets the workers decode a few MiB of large files ahead while the job
// thread waits for targets being created; a block gives its stored bytes back once decoded, so up to
// twice as many results wait. Buffers count by their own size, so small files' blocks take little
// of it: 160 blocks keep the workers as busy as 256 did, with a quarter less memory at the peak.
inline constexpr std::size_t kRingSlots = kAheadWindow;
inline constexpr std::size_t kMinBudgetBlocks = 160;

// A large file (more than kFinishBlocks blocks) whose target is open and whose turn will come
// without a question before it: its blocks are written at their place, in order, by one worker at a
// time, as soon as they are decoded, while the job thread only accounts for them in order. Several
// files have lanes at once, so that their writes, which the kernel takes one at a time for one
// file, go on side by side; the reader reads their blocks ahead of its turn. Guarded by m.
struct Lane {
    std::uint32_t entry = UINT32_MAX;  // plan index; UINT32_MAX: the lane is free
    std::shared_ptr<const UniqueFd> fd;
    std::uint64_t fromSeq = 0;   // its first block; those before are written in order
    std::uint64_t next = 0;      // the entry's next block to write (index in the file)
    std::uint64_t offset = 0;    // where that block goes in the file
    std::uint64_t waitSeq = UINT64_MAX;  // the last block written in order: the lane waits for it
    bool busy = false;           // a worker writes to it
    bool stopped = false;        // the rest is written in order
};
// Blocks a worker writes with one call for a lane.
struct LaneRun {
    std::size_t lane = 0;
    std::uint64_t first = 0;  // seq
    std::uint32_t count = 0;
    std::uint64_t offset = 0;
    int fd = -1;
};
// Files with a lane at once, at most (one for two workers); blocks the reader reads of one before
// it turns to the next.
inline constexpr std::size_t kMaxLanes = 4;
inline constexpr std::uint32_t kLaneChunk = 8;
// Blocks of a lane written with one call, at most: in writes of 4 MiB a file of 1 GiB took twice as
// long as in writes of 512 KiB whenever another large file's pages had just been freed.
inline constexpr std::uint32_t kLaneWriteBlocks = 8;
// The bytes written before block k of a file stored from `start` of its `size` bytes.
inline std::uint64_t offsetOfBlock(const PlanEntry& pe, std::uint64_t k) {
    const std::uint64_t data = static_cast<std::uint64_t>(pe.size) - pe.start;
    return k >= data / archive::kBlockSize + 1 ? data : std::min(data, k * archive::kBlockSize);
}

// Entries of one folder to create ahead, taken by one worker at a time: creations in one folder
// wait for each other in the kernel anyway, so the other workers decode meanwhile.
struct CreateRun {
    std::uint32_t folder = 0;
    std::vector<std::uint32_t> entries;
};

inline std::string str(std::string_view v) { return std::string(v); }

}  // namespace extraction_parts

using namespace extraction_parts;

struct ExtractionJob::Impl {
    ExtractionSettings settings;
    platform::Dialogs* dialogs = nullptr;
    platform::FileSystem* fs = nullptr;
    platform::Clock* clock = nullptr;
    bool oldFormat = false;
    unsigned workers = 1;
    // Workers creating files at once, at most: more than the processors only spin on the file
    // system's locks.
    unsigned creators = 1;

    // QVR
    std::vector<PlanEntry> plan;
    std::vector<Piece> pieces;  // of every entry, in plan order
    std::map<std::uint32_t, RecordCopy> records;
    archive::JobKeys keys;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> archiveIds;
    SafeDestination dest;
    // QKD2
    Qkd2Request qkd2;

    // Pipeline, guarded by m.
    common::SpinningMutex m;
    common::SpinningCondition cvWork, cvDone, cvFree;
    std::vector<Slot> slots;
    std::unique_ptr<std::uint8_t[]> slotBytes;  // the slots' own bytes, kKeepBytes for each buffer
    std::deque<std::uint64_t> queue;       // blocks to decode
    std::deque<WriteTask> writeQueue;      // results to write (served first)
    std::vector<int> writingFiles;         // descriptors a worker is writing to
    std::uint64_t outstandingWrites = 0;   // write tasks queued or running
    std::uint64_t weightWriting = 0;       // weight of the results in those tasks
    // Targets created ahead of their turn (guarded by m as well). Whatever the in-order extraction
    // would not have made yet is taken away again before the job asks a question about a target,
    // takes a target the ordinary way, or ends; so the destination only ever differs from the
    // in-order result by new files (and their new folders) of entries still to come.
    std::vector<Spec> specs;                 // ring: entry e at e % kSpecWindow
    std::deque<CreateRun> createRuns;        // entries for the workers to create, by folder
    std::vector<std::uint32_t> busyFolders;  // folders a worker is creating in
    std::map<std::string, SafeDestination::FolderMade> specFolders;  // made ahead, not yet reached
    // The folders of the window are made ahead of its files by one worker at a time (makings in one
    // folder wait for each other in the kernel; a worker creating files finds its folder made):
    // the plan entry from which folders are still to be made.
    std::uint32_t folderNext = 0;
    std::uint32_t folderTaken = 0;  // the plan's number of the last folder taken (0: none)
    bool folderBusy = false;
    bool specOn = false;
    std::uint32_t specNext = 0;     // next plan entry to queue
    std::uint32_t specReached = 0;  // the entry the writer has reached
    unsigned specWorking = 0;       // creations running
    common::SpinningCondition cvSpec;
    std::uint32_t specWaitsFor = kNone;  // the writer waits for the creation of this entry
    bool specWaitsAll = false;           // ... or for every creation under way
    bool writeFailed = false;
    bool stop = false;
    std::atomic<bool> stopFlag{false};  // stop, for a look without the lock
    bool paused = false;
    bool readerDone = false;
    std::uint64_t totalSeq = 0;
    // Who waits for what, so that a thread is woken only when what it waits for has come.
    std::uint64_t writerWaitsFrom = UINT64_MAX;  // the writer waits for the round that starts here
    bool drainWaits = false;                     // the writer waits for the last writes
    // What the reader waits for: the main cursor's slot to be free, or bytes of the budget (also
    // when lanes may read once their writes have made room).
    bool readerWaits = false;
    std::size_t readerWaitsFor = SIZE_MAX;
    bool readerWaitsBudget = false;
    // Stored bytes read and not yet taken by a worker, at most queueLimit (a few blocks per
    // worker): the reader reads no further ahead of the workers than keeps them busy, so that few
    // buffers are ever touched (a fresh page costs far more than reading into a used one).
    std::uint64_t queuedBytes = 0;
    std::uint64_t queueLimit = 0;
    bool readerWaitsQueue = false;
    std::uint64_t budget = 0;                    // bytes of block buffers beyond the kept ones
    std::uint64_t budgetUsed = 0;
    // Lanes (extraction_lanes.cpp). The blocks read ahead for them hold at most laneBudget of the
    // budget, so that a round of the writer always finds room whatever the lanes hold.
    std::vector<Lane> lanes;
    std::size_t lanesActive = 0;
    std::size_t lanesBusy = 0;
    std::uint64_t laneBudget = 0;
    std::uint64_t laneBudgetUsed = 0;
    std::uint32_t armFrom = 0;                 // entries before it (from specReached) are settled
    std::uint64_t writerHandledTo = 0;         // blocks before it are the job thread's to write
    bool closeWaitsLane = false;               // the job thread waits for a lane's write
    std::array<std::vector<BlockBuffer>, kBufferSizes> spare;  // large buffers of slots freed, by size
    std::uint64_t spareBytes = 0;                                // bytes of those
    // Whether the workers may write files ahead of their turn: the last measure of the free space
    // found ample room, or none could be taken (the writer sets it at each measure).
    bool aheadRoom = false;
    std::stop_source stopSource;  // old-format worker

    std::mutex questionMutex;  // one question at a time

    mutable std::mutex pm;  // progress, result
    ExtractionProgress prog;
    ExtractionResult res;
    std::uint32_t handled = 0;  // entries started or skipped
    mutable TimeLeftSampler sampler;

    std::mutex lm;
    std::vector<std::string> logLines;
    std::vector<std::string> report;  // what the archive cannot give, logged at the end
    common::ThreadPriorityGroup priority{[this] { log(std::string(common::DT(common::kPriorityRefusedLog))); }};

    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::jthread thread;

    // Writer state (job thread only).
    std::uint32_t currentEntry = kNone;
    std::shared_ptr<const UniqueFd> out;     // the descriptor of currentPart, shared with its writes
    std::shared_ptr<PartFile> currentPart;   // the target being written, not yet under its name
    bool currentReplace = false;             // it may replace what stands at its name
    std::string outPath;
    // Targets whose blocks have all been handed for writing: each takes its name once the last of
    // its writes is done (nothing but this list holds its part any more).
    struct Closing {
        std::shared_ptr<PartFile> part;
        std::uint32_t entry = kNone;
        std::string path;
        bool replace = false;
    };
    std::vector<Closing> closing;
    // The identities of the files this job gave their names, so that a name stored twice never
    // replaces the file its first entry gave.
    std::unordered_set<std::uint64_t> extractedIds;
    int stopError = 0;  // the errno of the write failure that stopped the job
    bool skipCurrent = false;
    bool yesToAll = false;
    std::int64_t fileWritten = 0;
    std::uint64_t fileBlocksDone = 0;
    WriteTask group;                // results of the current file not yet handed to the workers
    bool currentAhead = false;      // the current file was written whole ahead of its turn
    std::vector<Slot*> toFree;      // results dealt with this round, freed together at its end
    bool readerWake = false;        // a slot the reader waits for was freed this round
    // The last measure of the free space, and the bytes handed for writing since.
    std::optional<std::uint64_t> lastFree;
    std::chrono::steady_clock::time_point lastFreeAt{};
    std::uint64_t spentSinceFree = 0;
    std::uint32_t specBackoff = 0;  // entries to leave to the ordinary way after a surprise

    // What the job does: the plan of the selected entries (extraction_plan.cpp)
    Impl(const ArchiveSession& s, ExtractionSettings st, ExtractionServices sv);
    static archive::Vector16 randomVectorOf(const ArchiveSession& s);
    void log(const std::string& line);
    void addArchiveId(const std::string& path);
    std::uint32_t selectionCount(const ArchiveSession& s) const;
    void buildOld(const ArchiveSession& s);
    const archive::TQVR* recordAt(const ArchiveSession& s, std::uint32_t idx) const;
    Piece pieceOf(const ArchiveSession& s, const Tfichero& e);
    void buildPlan(const ArchiveSession& s);
    void noteShort(const PlanEntry& pe, bool split);
    static std::string nameKeyText(std::string_view name);
    static std::size_t nameKey(std::string_view name);
    void noteSetDamage(const ArchiveSession& s, std::uint32_t count);
    void noteStructure(const archive::TQVR& q);

    // Pause, cancel, failure and the run of the job (extraction_job.cpp)
    bool stopping();
    void wakeWorkers(std::uint64_t n);
    void setPaused(bool on);
    void requestStop();
    void fail(ExtractionState state, ExtractionError error, const std::string& detail);
    void runOld();
    void run();

    // Reader thread: stored blocks in selection order (extraction_reader.cpp)
    std::unique_ptr<common::FileSource> openVolume(const std::string& path);
    void readerMain();
    class Reader;  // the reader thread's own state and steps
    bool releaseSlot(Slot& s);
    void unhold(Slot& s, std::uint64_t bytes);
    void giveBack(BlockBuffer& b);
    BlockBuffer takeSpare(std::uint32_t size, std::vector<BlockBuffer>& drop);

    // Workers: checking, deciphering and inflating blocks, positional writes (extraction_workers.cpp)
    void workerMain();
    void decode(archive::BlockCodec& codec, Slot& s);
    std::uint64_t roundWeight() const { return std::uint64_t{workers} * kBlockWeight; }
    static std::uint32_t weightOf(const Slot& s) { return s.expected <= kLightResult ? 1 : kBlockWeight; }
    bool roundReady(std::uint64_t next, std::uint64_t& end) const;
    bool roundGo(std::uint64_t next, std::uint64_t& end) const;
    std::ptrdiff_t takeableWrite() const;
    void writeResults(WriteTask t);

    // Targets created ahead of their turn (extraction_ahead.cpp)
    Spec& specAt(std::uint32_t entry);
    std::ptrdiff_t takeableRun() const;
    bool createReady() const;
    std::vector<std::uint32_t> takeCreateRun();
    void createRun(const std::vector<std::uint32_t>& run);
    bool foldersReady() const;
    std::vector<std::uint32_t> takeFolders();
    void makeFolders(const std::vector<std::uint32_t>& entries);
    void speculate(std::uint32_t entry, bool finish);
    Settled finishMade(std::uint32_t entry, bool finish, SafeDestination::NewFile file);
    void publish(std::span<Settled> entries);
    bool writeAhead(std::uint32_t entry, PartFile& part);
    bool entryDecoded(std::uint32_t entry);
    std::size_t requeueWaiting();
    void topUpSpeculation(std::uint32_t reached);
    void commitFolders(std::string_view name);
    bool takeSpeculated(std::uint32_t ei);
    void rollbackSpeculation();
    void resumeSpeculation(std::uint32_t ei, bool clean);

    // Lanes: large files written as their blocks are decoded (extraction_lanes.cpp)
    bool laneOf(const Slot& s) const;
    bool armLanes();
    bool armEntry(std::uint32_t entry, std::shared_ptr<const UniqueFd> fd);
    void armCurrent();
    std::ptrdiff_t laneWritable();
    LaneRun takeLaneRun(std::size_t lane);
    void writeLane(const LaneRun& run);
    void stopLane(std::size_t lane);
    void stopLanes();
    void retireLane(std::size_t lane);
    void accountWrittenAhead();

    // Targets taken in order and the questions about them (extraction_targets.cpp)
    void setAsking(bool on);
    Answer ask(BoxKind kind, const std::string& text, Buttons buttons);
    std::optional<std::string> askFile(const platform::FileDialogRequest& r);
    bool isArchive(std::uint64_t dev, std::uint64_t ino) const;
    static std::string parentOf(const std::string& path);
    static std::string leafOf(const std::string& path);
    void skipTarget();
    Step openTarget(std::uint32_t ei);
    Step openTargetInOrder(std::uint32_t ei, bool& clean);
    Step askForSpace(std::uint64_t pending);
    Step checkSpace(std::uint64_t pending);

    // Ordering and writing, on the job thread (extraction_writer.cpp)
    void flushGroup();
    void showFile(const PlanEntry& pe);
    void closeCurrent();
    static std::uint64_t idKey(std::uint64_t device, std::uint64_t inode);
    void noteExtracted(const PartFile& part);
    bool extractedBefore(const SafeDestination::LeafState& leaf) const;
    std::string stopReason() const;
    void unfinished(const std::string& path, PartFile& part, const std::string& why);
    void nameFile(Closing& c);
    void commitClosed(bool atEnd);
    std::string pathOf(std::uint32_t entry) const;
    void addDone(std::int64_t n);
    Step writeBlock(Slot& s);
    Step freeSlot(Slot& s);
    void freeDealtWith();
    void damageLine(const Slot& s, const PlanEntry& pe);
    Step settleWriteFailures();
    Step drainWrites();
    void writerLoop();
    void runQvr();
};

}  // namespace quindrell::extract
