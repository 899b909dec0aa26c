#pragma once
// The QVR creation job's inside, shared by its files:
//   compression_job.cpp       the job thread (set-up, pipeline, finishing) and the public interface
//   compression_table.cpp     the table pass: checks, opening the listed files, the file table, set-up
//   compression_pipeline.cpp  the workers: they claim chunks in order, read and compress them
//   compression_writer.cpp    taking the blocks back in order and writing them (single archive)
//   compression_volumes.cpp   volume sets: the close test, closing one volume and opening the next
//   compression_output.cpp    output files: positional writes, header, trailer, renaming, clean-up

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_identity.h"
#include "core/archive/qvr_keys.h"
#include "core/common/catalogue.h"
#include "core/create/compression_job.h"
#include "core/create/job_core.h"
#include "core/create/listed_files.h"

namespace quindrell::create {
namespace detail {

using platform::Answer;
using platform::BoxKind;
using platform::Buttons;

inline void wipeString(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
    s.shrink_to_fit();
}

inline std::string errnoText(int err) { return std::strerror(err); }

// Size-class part of the volume-close test's file-table estimate (the fixed fields of an entry).
inline std::uint32_t estimateFieldBytes(std::int64_t size) {
    const auto s = static_cast<std::uint64_t>(size);
    return s < archive::kSmallLimit ? 15 : s < archive::kMediumLimit ? 18 : 24;
}

// One file of the job, as the job's lists give it (CompressionJob::Impl::entry).
struct Entry {
    std::int64_t size = 0;
    std::uint32_t blocks = 0;  // once the table pass has checked that the count fits
    archive::FileKind kind = archive::FileKind::Normal;
};

// The stored names of a batch of consecutive files, as the table pass makes them, back to back in
// the job's name arena. A single archive drops them once its file table is made; a volume set
// keeps them for the file tables of its volumes.
struct NameBatch {
    static constexpr std::size_t kFiles = 32;
    const std::uint8_t* bytes = nullptr;
    std::array<std::uint32_t, kFiles> ends{};  // the end of each file's stored name in `bytes`
    std::uint32_t tooLong = 0;                 // bit i: file i's name cannot be stored
    std::uint32_t unread = 0;                  // bit i: file i could not be looked at

    std::span<const std::uint8_t> name(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
        return {bytes + begin, ends[i] - begin};
    }
};

// Hands the pages of freed heap blocks back to the system, so that what the set-up dropped (the
// listing as the caller gave it, the stored names of a single archive) does not stay resident
// under the pipeline's buffers. The freed blocks lie between live ones in several arenas, where
// free() alone keeps them.
inline void returnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

enum class SlotState : std::uint8_t { Free, Filled, Working, Done };

// One chunk in flight. Ownership follows the state: a worker claims a Free slot (Working), reads
// and compresses its chunk (Done); the writer consumes Done slots in block order and frees them.
struct Slot {
    SlotState state = SlotState::Free;
    // The slot's bytes, in one store for the whole ring (CompressionJob::Impl::ringBytes): the
    // chunk (qvr::kBlockSize) and its stored form (qvr::kMaxStoredBlockSize).
    std::uint8_t* plain = nullptr;
    std::uint8_t* storedBytes = nullptr;
    std::uint32_t storedSize = 0;
    archive::BlockDigest digest{};
    std::span<const std::uint8_t> stored() const { return {storedBytes, storedSize}; }
    void keepStored(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty()) std::memcpy(storedBytes, bytes.data(), bytes.size());
        storedSize = static_cast<std::uint32_t>(bytes.size());
    }
    std::uint32_t file = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    archive::FileKind kind = archive::FileKind::Normal;
    bool ok = false;
    std::uint64_t seq = 0;    // the block's number in the job
    bool readFailed = false;  // the worker could not read the chunk: the writer asks about it
    int readError = 0;
    bool grew = false;        // the file's last chunk, and the file had grown past its listed size
};

// The opening of a file of several chunks, shared by the workers that read them.
struct SharedInput {
    std::shared_ptr<InputFile> in;
    int error = 0;
    bool tried = false;
    std::uint32_t left = 0;  // chunks not read yet; the last one closes the file
};

// An output file being written: positional writes, with sequential data gathered in a buffer.
struct Output {
    std::unique_ptr<OutputFile> file;
    std::string temp;
    std::string final;
    std::uint64_t end = 0;         // logical size, buffered bytes included
    std::uint64_t written = 0;     // size on disk: the end of the furthest write
    std::vector<std::uint8_t> buffer;
    std::uint64_t bufferStart = 0;
};

constexpr std::size_t kWriteBuffer = 1u << 20;

// Chunks in flight. The writer takes the blocks in order, so while one block is late (a slow chunk,
// a worker the system put aside for a while) the other workers can only go on with the chunks
// already read; a chunk takes a worker from 0.1 ms (a small file) to 3 ms at level 9. 32 chunks per
// worker keep every worker busy through such delays on a loaded machine, up to 514 slots; past 128
// workers four per worker. Each slot holds up to 128 KiB (about 34 MB for 8 workers).
inline std::size_t ringSlots(unsigned workers) {
    const std::size_t n = workers;
    return std::max<std::size_t>(std::min<std::size_t>(32 * n + 2, 514), 4 * n + 2);
}
constexpr std::size_t kTableFlush = 256u << 10;

}  // namespace detail

using namespace detail;

struct CompressionJob::Impl : JobCore {
    JobSettings settings;

    // --- shared state (the pipeline's lock, flags, progress and log: JobCore) ---
    bool started = false;
    JobResult res;

    std::thread thread;

    // --- job data (job thread, read-only for the other threads once the pipeline runs) ---
    // The job's files in job order (normal, protected, invisible): their paths and names, their
    // sizes as the table pass found them, and where the protected and the invisible ones begin.
    ListedPaths listed;
    std::vector<std::int64_t> sizes;
    std::size_t protectedFrom = 0;
    std::size_t invisibleFrom = 0;
    std::vector<NameBatch> names;
    PageArena nameArena;          // the bytes of `names`
    FileIdSet inputIds;
    bool listComplete = false;    // every listed file was looked at and is in inputIds
    std::unique_ptr<archive::JobKeys> keys;
    std::uint32_t filesListed = 0;       // normal + protected
    std::int64_t bytesListed = 0;        // normal + protected
    std::int64_t bytesAll = 0;           // all three lists
    std::uint64_t totalBlocks = 0;
    std::string baseName;
    std::string folder;

    // --- pipeline ---
    std::vector<Slot> ring;
    std::unique_ptr<std::uint8_t[]> ringBytes;  // the slots' bytes
    std::uint64_t nextClaim = 0;      // next block to claim, with its file and chunk
    std::uint32_t claimFile = 0;
    std::uint32_t claimChunk = 0;
    std::size_t runChunks = 0;
    std::uint64_t writerAwaits = 0;   // the block the writer waits for (under m)
    std::vector<std::thread> workers;
    std::mutex sharedMutex;
    std::unordered_map<std::uint32_t, SharedInput> shared;

    // --- writer (job thread) ---
    std::vector<Output> done;  // closed outputs waiting to be renamed
    std::unique_ptr<archive::BlockCodec> writerCodec;  // for the chunks the writer reads again
    std::int64_t rereadFile = -1;
    std::unique_ptr<InputFile> rereadIn;
    Output out;
    bool haveOut = false;
    archive::IdentityBuilder identity;
    std::uint64_t blocksWritten = 0;
    std::int64_t storedTotal = 0;
    std::int64_t readTotal = 0;
    // kind 1
    std::uint32_t fileTableOffset = 0;
    std::uint32_t blockTableOffset = 0;
    std::uint32_t dataStart = 0;
    std::unique_ptr<archive::BlockTableEncoder> tableEncoder;
    std::vector<std::uint8_t> tableBuf;
    std::uint64_t tableBufAt = 0;
    // kind 2
    std::uint32_t volume = 1;
    std::int64_t estimate = 25;
    std::int64_t firstFile = 0;
    std::int64_t lastFile = -1;
    std::uint64_t firstBlockOfVolume = 0;
    bool firstContinues = false;
    std::uint64_t firstStart = 0;
    bool lastContinues = false;
    std::int64_t continuingFile = -1;
    bool anotherFollows = false;
    archive::Identity setIdentity{};
    archive::Identity firstIdentity{};
    std::vector<archive::BlockTableEntry> volumeBlocks;

    Impl(JobSettings s, JobServices sv) : JobCore(std::move(sv)), settings(std::move(s)) {
        settings.workers = std::clamp(settings.workers, 1u, 256u);
        prog.volume = 1;
    }

    ~Impl() {
        wipeString(settings.pass1);
        wipeString(settings.pass2);
    }

    // ---------------------------------------------------------------- small services

    // Records the first failure with its log line (followed by the bracketed name, if any).
    void failLogged(JobError e, std::string detail, common::MessageId line, const std::string& name = {}) {
        addLog(name.empty() ? T(line) : T(line) + bracketed(name));
        fail(e, std::move(detail));
    }

    std::string cannotReadText(const std::string& path) const {
        return T(common::msg::COMPR_TEXTO10) + bracketed(path) + T(common::msg::COMPR_TEXTO11);
    }

    bool isInput(const std::string& name) {
        std::uint64_t dev = 0, ino = 0;
        return services.files->identify(name, &dev, &ino) && inputIds.contains(dev, ino);
    }

    archive::FileKind kindOf(std::size_t i) const {
        return i < protectedFrom   ? archive::FileKind::Normal
               : i < invisibleFrom ? archive::FileKind::Protected
                                   : archive::FileKind::Invisible;
    }

    Entry entry(std::size_t i) const {
        const std::int64_t size = sizes[i];
        return {size, static_cast<std::uint32_t>(archive::blockCountFor(static_cast<std::uint64_t>(size))), kindOf(i)};
    }

    std::span<const std::uint8_t> storedName(std::size_t i) const {
        return names[i / NameBatch::kFiles].name(i % NameBatch::kFiles);
    }

    // The name with "\" separators.
    std::string storedNameText(std::size_t i) const {
        std::string t = listed.name(i);
        std::replace(t.begin(), t.end(), '/', '\\');
        return t;
    }

    void setStep1(std::uint32_t done, std::uint32_t total) {
        std::lock_guard lock(progressMutex);
        prog.step1Done = done;
        prog.step1Total = total;
    }

    void setStep2(std::uint32_t done, std::uint32_t total) {
        std::lock_guard lock(progressMutex);
        prog.step2Done = done;
        prog.step2Total = total;
    }

    void setDetail(std::string detail) {
        std::lock_guard lock(failureMutex);
        if (errorDetail.empty()) errorDetail = std::move(detail);
    }

    // --- outputs (compression_output.cpp)
    bool createOutput(const std::string& finalName);
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> data);
    bool flush();
    bool append(std::span<const std::uint8_t> data);
    bool closeOutput();
    archive::Header headerNow(bool final) const;
    bool writeHeader(bool final, const archive::Identity& id);
    bool writeTrailer(std::uint8_t kind, const archive::Identity& id, std::uint32_t blocks);
    bool renameOutputs();
    // Deletes the outputs not complete under their names, and says so in the log.
    void removeUnfinished();
    bool namesAnInput(const std::string& name);
    void keepUnfinished();

    // --- the table pass and set-up (compression_table.cpp)
    bool passPhrasesFit();
    void screenNames();
    bool anotherRunWritesSet() const;
    bool validate();
    bool probeListed(const std::string& path, InputInfo* info);
    void takeListedFiles();
    void probeFiles(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ids);
    bool buildList(std::vector<std::uint8_t>* table);
    bool setUp();

    // --- workers (compression_pipeline.cpp)
    static constexpr std::size_t kRunChunks = 64;
    static constexpr std::size_t kRunBytes = 64u << 10;
    void startPipeline();
    void stopPipeline();
    bool rereadChunk(const Slot& s, std::uint8_t* dst);
    void readClaimed(Slot& s, std::string& path);
    void workerLoop();

    // --- blocks in order (compression_writer.cpp)
    bool writeBlocks();
    bool recoverChunk(Slot& s);
    void noteBlock(const Slot& s);
    bool recordSingle(const Slot& s);
    bool finishSingle();

    // --- volume sets (compression_volumes.cpp)
    void computeEstimate();
    bool checkVolumeLimit();
    bool recordVolume(const Slot& s);
    bool switchVolume(std::uint32_t f, std::uint64_t p);
    bool closeVolume(bool nameIt = true);

    // --- the job thread (compression_job.cpp)
    bool runJob();
    void run();
};

}  // namespace quindrell::create
