#include "create/compression_job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <unistd.h>
#include <utility>

#include "archive/block_codec.h"
#include "common/catalogue.h"
#include "common/general.h"
#include "common/version.h"
#include "create/job_core.h"

namespace quindrell::create {

FileList FileList::fromBase(const std::string& base, const std::vector<std::string>& paths) {
    FileList list;
    list.files.reserve(paths.size());
    for (const std::string& p : paths)
        list.files.push_back({p, p.size() > base.size() ? p.substr(base.size()) : std::string()});
    return list;
}

void FileList::append(const FileList& other) {
    files.insert(files.end(), other.files.begin(), other.files.end());
}

std::optional<CancelMode> cancelQuestions(platform::Dialogs& dialogs, std::string_view caption,
                                          const std::function<std::string(MessageId)>& text) {
    using platform::Answer;
    using platform::BoxKind;
    using platform::Buttons;
    if (dialogs.message(BoxKind::Confirmation, caption, text(msg::COMPR_TEXTO19), Buttons::YesNo) != Answer::Yes)
        return std::nullopt;
    const bool remove =
        dialogs.message(BoxKind::Confirmation, caption, text(msg::COMPR_TEXTO21), Buttons::YesNo) == Answer::Yes;
    return remove ? CancelMode::DeleteOutputs : CancelMode::KeepPartial;
}

namespace {

using platform::Answer;
using platform::BoxKind;
using platform::Buttons;

void wipeString(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
    s.shrink_to_fit();
}

std::string errnoText(int err) { return std::strerror(err); }

// Size-class part of the volume-close test's file-table estimate (the fixed fields of an entry).
std::uint32_t estimateFieldBytes(std::int64_t size) {
    const auto s = static_cast<std::uint64_t>(size);
    return s < qvr::kSmallLimit ? 15 : s < qvr::kMediumLimit ? 18 : 24;
}

// One file of the job, in job order: normal, protected, invisible.
struct Entry {
    std::string path;
    std::string storedNameText;  // the name with "\" separators
    std::vector<std::uint8_t> storedName;  // as written into the file table
    std::int64_t size = 0;
    qvr::FileKind kind = qvr::FileKind::Normal;
    std::uint32_t blocks = 0;
    std::uint64_t firstBlock = 0;
};

enum class SlotState : std::uint8_t { Free, Filled, Working, Done };

// One chunk in flight. Ownership follows the state: the reader fills a Free slot, one worker turns
// a Filled slot into a Done one, the writer consumes Done slots in block order and frees them.
struct Slot {
    SlotState state = SlotState::Free;
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> stored;
    qvr::BlockDigest digest{};
    std::uint32_t file = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    qvr::FileKind kind = qvr::FileKind::Normal;
    bool ok = false;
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
std::size_t ringSlots(unsigned workers) {
    const std::size_t n = workers;
    return std::max<std::size_t>(std::min<std::size_t>(32 * n + 2, 514), 4 * n + 2);
}
constexpr std::size_t kTableFlush = 256u << 10;

}  // namespace

struct CompressionJob::Impl : JobCore {
    JobSettings settings;

    // --- shared state (the pipeline's lock, flags, progress and log: JobCore) ---
    bool started = false;
    JobResult res;

    std::thread thread;

    // --- job data (job thread, read-only for the other threads once the pipeline runs) ---
    std::vector<Entry> entries;
    std::set<std::pair<std::uint64_t, std::uint64_t>> inputIds;
    std::unique_ptr<qvr::JobKeys> keys;
    std::uint32_t filesListed = 0;       // normal + protected
    std::int64_t bytesListed = 0;        // normal + protected
    std::int64_t bytesAll = 0;           // all three lists
    std::uint64_t totalBlocks = 0;
    std::string baseName;
    std::string folder;

    // --- pipeline ---
    std::vector<Slot> ring;
    std::uint64_t nextClaim = 0;
    std::vector<std::thread> workers;
    std::thread reader;

    // --- writer (job thread) ---
    std::vector<Output> done;  // closed outputs waiting to be renamed
    Output out;
    bool haveOut = false;
    qvr::IdentityBuilder identity;
    std::uint64_t blocksWritten = 0;
    std::int64_t storedTotal = 0;
    std::int64_t readTotal = 0;
    // kind 1
    std::uint32_t fileTableOffset = 0;
    std::uint32_t blockTableOffset = 0;
    std::uint32_t dataStart = 0;
    std::unique_ptr<qvr::BlockTableEncoder> tableEncoder;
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
    qvr::Identity setIdentity{};
    qvr::Identity firstIdentity{};
    std::vector<qvr::BlockTableEntry> volumeBlocks;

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
    void failLogged(JobError e, std::string detail, MessageId line, const std::string& name = {}) {
        addLog(name.empty() ? T(line) : T(line) + "[" + name + "]");
        fail(e, std::move(detail));
    }

    std::string cannotReadText(const std::string& path) const {
        return T(msg::COMPR_TEXTO10) + "[" + path + "]" + T(msg::COMPR_TEXTO11);
    }

    bool isInput(const std::string& name) {
        std::uint64_t dev = 0, ino = 0;
        if (!services.files->identify(name, &dev, &ino)) return false;
        return inputIds.count({dev, ino}) != 0;
    }

    // ---------------------------------------------------------------- outputs

    std::string tempNameFor(const std::string& finalName, unsigned attempt) const {
        return partNameFor(finalName, static_cast<long>(::getpid()), attempt);
    }

    // Creates the output that will be renamed to finalName; asks Abort/Retry on failure.
    bool createOutput(const std::string& finalName) {
        for (;;) {
            if (stopRequested()) return false;
            int err = 0;
            std::unique_ptr<OutputFile> file;
            std::string temp;
            for (unsigned attempt = 0; attempt < 1000; ++attempt) {
                temp = tempNameFor(finalName, attempt);
                file = services.files->createNew(temp, &err);
                if (file || err != EEXIST) break;
            }
            if (file) {
                out = Output{};
                out.file = std::move(file);
                out.temp = temp;
                out.final = finalName;
                out.buffer.reserve(kWriteBuffer);
                haveOut = true;
                return true;
            }
            Answer a = ask(BoxKind::Warning,
                           T(msg::COMPR_TEXTO1) + "[" + finalName + "]" + T(msg::COMPR_TEXTO2),
                           Buttons::AbortRetry);
            if (a == Answer::Retry) continue;
            addLog(T(msg::COMPR_TEXTO3) + "[" + finalName + "].");
            fail(JobError::CannotCreateOutput, finalName + ": " + errnoText(err));
            return false;
        }
    }

    // Writes at an offset of the current output. A full disk (or too little free space for the
    // bytes by which the write extends the file) asks Abort/Retry with the job paused; Retry
    // repeats the write at the same offset. Rewrites within the file (the final header, the block
    // table, its MD5) need no new space, so the free space is not looked at for them.
    // A stop does not cut a write short (a volume being closed when a cancel comes is closed
    // whole); it only ends the retries.
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
        if (data.empty()) return true;
        const std::uint64_t writeEnd = offset + data.size();
        const std::uint64_t extension = writeEnd > out.written ? writeEnd - out.written : 0;
        for (bool first = true;; first = false) {
            if (!first && stopRequested()) return false;
            int err = 0;
            std::optional<std::uint64_t> freeBytes;
            if (extension > 0) freeBytes = services.fileSystem->freeSpace(folder);
            if (freeBytes && *freeBytes <= extension + 20) {
                err = ENOSPC;
            } else {
                err = out.file->writeAt(offset, data);
            }
            if (err == 0) {
                out.written = std::max(out.written, writeEnd);
                return true;
            }
            if (err == ENOSPC || err == EDQUOT) {
                const bool pausedHere = !paused.load(std::memory_order_acquire);
                if (pausedHere) setPaused(true);
                Answer a = ask(BoxKind::Warning,
                               T(msg::COMPR_TEXTO13) + "[\"" + folder + "\"]" + T(msg::COMPR_TEXTO14),
                               Buttons::AbortRetry);
                if (a == Answer::Retry) {
                    if (pausedHere) setPaused(false);
                    continue;
                }
                // Abort runs the Cancel button's handling; No to its question goes back to the
                // disk-full question.
                addLog(T(kDiskFullLog) + "[\"" + folder + "\"]");
                std::optional<CancelMode> mode;
                if (!stopRequested())
                    mode = asking([&] {
                        return cancelQuestions(*services.dialogs, QKD_VERSION_TEXTO,
                                               [this](MessageId id) { return T(id); });
                    });
                if (pausedHere) setPaused(false);
                if (!stopRequested() && !mode) continue;
                if (mode) cancelJob(*mode);
                fail(JobError::DiskFull, folder);
                return false;
            }
            addLog(T(msg::COMPR_TEXTO27));
            fail(JobError::WriteFailed, out.final + ": " + errnoText(err));
            return false;
        }
    }

    bool flush() {
        if (out.buffer.empty()) return true;
        if (!writeAt(out.bufferStart, out.buffer)) return false;
        out.bufferStart += out.buffer.size();
        out.buffer.clear();
        return true;
    }

    // Appends at the end of the current output.
    bool append(std::span<const std::uint8_t> data) {
        if (out.buffer.size() + data.size() > kWriteBuffer && !flush()) return false;
        if (out.buffer.empty()) out.bufferStart = out.end;
        if (data.size() >= kWriteBuffer) {
            if (!writeAt(out.end, data)) return false;
            out.end += data.size();
            out.bufferStart = out.end;
            return true;
        }
        out.buffer.insert(out.buffer.end(), data.begin(), data.end());
        out.end += data.size();
        return true;
    }

    bool closeOutput() {
        if (!flush()) return false;
        int err = out.file->close();
        if (err != 0) {
            if (err == ENOSPC || err == EDQUOT) {
                addLog(T(kDiskFullLog) + "[\"" + folder + "\"]");
                fail(JobError::DiskFull, folder);
            } else {
                addLog(T(msg::COMPR_TEXTO27));
                fail(JobError::WriteFailed, out.final + ": " + errnoText(err));
            }
            return false;
        }
        out.file.reset();
        done.push_back(std::move(out));
        out = Output{};
        haveOut = false;
        return true;
    }

    // ---------------------------------------------------------------- set-up

    bool validate() {
        const std::size_t count = settings.normal.files.size() + settings.protectedFiles.files.size() +
                                  settings.invisible.files.size();
        if (settings.outputName.empty()) {
            failLogged(JobError::InvalidSettings, "no output name", kInvalidJobLog);
            return false;
        }
        if (count == 0) {
            failLogged(JobError::InvalidSettings, "no files to pack", kInvalidJobLog);
            return false;
        }
        if (count > std::numeric_limits<std::uint32_t>::max() - 1) {
            failLogged(JobError::InvalidSettings, "too many files", kInvalidJobLog);
            return false;
        }
        if (settings.kind == OutputKind::Volumes) {
            if (!settings.invisible.files.empty()) {
                failLogged(JobError::InvalidSettings, "invisible files cannot go into a volume set", kInvalidJobLog);
                return false;
            }
            if (settings.volumeLimit < 1) {
                failLogged(JobError::InvalidSettings, "the volume size must be at least 1 byte", kInvalidJobLog);
                return false;
            }
        }
        return true;
    }

    // Opens a file for the table pass; asks Retry/Cancel while it cannot be opened.
    std::unique_ptr<InputFile> openListed(const std::string& path, InputInfo* info, bool tablePass) {
        for (;;) {
            if (stopRequested()) return nullptr;
            int err = 0;
            auto in = services.files->openInput(path, info, &err);
            if (in) return in;
            Answer a = tablePass ? ask(BoxKind::Error, cannotReadText(path), Buttons::RetryCancel)
                                 : ask(BoxKind::Warning, cannotReadText(path), Buttons::AbortRetry);
            if (a == Answer::Retry) continue;
            addLog(T(msg::COMPR_TEXTO12) + "[" + path + "].");
            fail(JobError::CannotReadInput, path + ": " + errnoText(err));
            return nullptr;
        }
    }

    // Opens every listed file once (to learn its size and identity and to see that it can be read)
    // and makes its stored name. The files are spread over several threads; a file that cannot be
    // opened is only marked here and asked about later, in list order.
    struct Probe {
        InputInfo info;
        bool opened = false;
        bool nameOk = true;
        std::vector<std::uint8_t> storedName;
    };
    struct Listed {
        const ListedFile* file;
        qvr::FileKind kind;
    };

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

    void probeFiles(const std::vector<Listed>& all, std::vector<Probe>& probes) {
        constexpr std::size_t kBatch = 32;
        const auto nameKey = keys->protectedNameKey();
        const auto total = static_cast<std::uint32_t>(all.size());
        setStep1(0, total);
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint32_t> probed{0};
        auto probeSome = [&] {
            try {
                for (;;) {
                    const std::size_t begin = next.fetch_add(kBatch, std::memory_order_relaxed);
                    if (begin >= all.size() || stopRequested()) return;
                    const std::size_t end = std::min(all.size(), begin + kBatch);
                    for (std::size_t i = begin; i < end; ++i) {
                        const ListedFile& f = *all[i].file;
                        Probe& p = probes[i];
                        int err = 0;
                        p.opened = services.files->openInput(f.path, &p.info, &err) != nullptr;
                        auto stored = all[i].kind == qvr::FileKind::Protected
                                          ? qvr::makeProtectedName(f.name, nameKey.keyText, nameKey.iv)
                                          : qvr::makeStoredName(f.name);
                        p.nameOk = stored.ok();
                        if (stored) p.storedName = std::move(stored).value();
                        // The step-1 gauge moves every 50 files.
                        if (const std::uint32_t n = probed.fetch_add(1, std::memory_order_relaxed) + 1; n % 50 == 0) {
                            std::lock_guard lock(progressMutex);  // threads may publish out of order
                            prog.step1Done = std::max(prog.step1Done, n);
                        }
                    }
                }
            } catch (const std::exception& ex) {
                fail(JobError::Internal, ex.what());
            } catch (...) {
                fail(JobError::Internal, "the file list could not be built");
            }
        };
        // Opening a file costs a few system calls; a thread per 256 files, at most one per worker.
        const std::size_t threads =
            std::clamp<std::size_t>(all.size() / 256, 1, std::min<std::size_t>(settings.workers, 16));
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(probeSome);
            } catch (...) {
                break;  // fewer threads do the same work
            }
        }
        probeSome();
        for (std::thread& t : pool) t.join();
    }

    // Builds the writer list (and, for a single archive, its file table in memory).
    bool buildList(std::vector<std::uint8_t>* table) {
        std::vector<Listed> all;
        all.reserve(settings.normal.files.size() + settings.protectedFiles.files.size() +
                    settings.invisible.files.size());
        for (const ListedFile& f : settings.normal.files) all.push_back({&f, qvr::FileKind::Normal});
        for (const ListedFile& f : settings.protectedFiles.files) all.push_back({&f, qvr::FileKind::Protected});
        for (const ListedFile& f : settings.invisible.files) all.push_back({&f, qvr::FileKind::Invisible});
        std::vector<Probe> probes(all.size());
        probeFiles(all, probes);

        entries.reserve(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (stopRequested()) return false;
            const ListedFile& f = *all[i].file;
            const qvr::FileKind kind = all[i].kind;
            Probe& p = probes[i];
            if (!p.opened && !openListed(f.path, &p.info, true)) return false;
            if (!p.nameOk) {
                failLogged(JobError::InvalidSettings, "name too long: " + f.name, kNameTooLongLog, f.name);
                return false;
            }
            const InputInfo& info = p.info;
            Entry e;
            e.path = f.path;
            e.storedNameText = f.name;
            std::replace(e.storedNameText.begin(), e.storedNameText.end(), '/', '\\');
            e.storedName = std::move(p.storedName);
            e.size = info.size;
            e.kind = kind;
            // Refused before anything is written: a count that its entry field cannot hold, or a
            // job whose blocks a 32-bit table count cannot number.
            const auto size = static_cast<std::uint64_t>(info.size);
            if (!qvr::blockCountFits(size)) {
                failLogged(JobError::ArchiveTooLarge,
                           f.path + ": " + std::to_string(size) + " bytes are more blocks than an entry can count",
                           kArchiveTooLargeLog, f.path);
                return false;
            }
            const std::uint64_t blocks = qvr::blockCountFor(size);
            if (blocks > std::numeric_limits<std::uint32_t>::max() - totalBlocks) {
                failLogged(JobError::ArchiveTooLarge, "more blocks than a table can count", kArchiveTooLargeLog,
                           baseName);
                return false;
            }
            e.blocks = static_cast<std::uint32_t>(blocks);
            e.firstBlock = totalBlocks;
            totalBlocks += e.blocks;
            bytesAll += info.size;
            if (kind != qvr::FileKind::Invisible) {
                ++filesListed;
                bytesListed += info.size;
            }
            inputIds.insert({info.device, info.inode});
            entries.push_back(std::move(e));
        }
        setStep1(static_cast<std::uint32_t>(entries.size()), static_cast<std::uint32_t>(entries.size()));
        if (table == nullptr) return true;

        qvr::FileTableBuilder builder;
        std::vector<qvr::FileEntry> invisible;
        for (const Entry& e : entries) {
            auto fe = qvr::makeFileEntry(static_cast<std::uint64_t>(e.size), qvr::kSplitWhole, 0,
                                         static_cast<std::uint32_t>(e.firstBlock),
                                         e.kind == qvr::FileKind::Protected, e.storedName);
            if (e.kind == qvr::FileKind::Invisible) {
                invisible.push_back(std::move(fe));
            } else if (!builder.addEntry(fe)) {
                failLogged(JobError::InvalidSettings, "name too long: " + e.storedNameText, kNameTooLongLog,
                           e.storedNameText);
                return false;
            }
        }
        if (!invisible.empty()) {
            const auto key = keys->invisibleSectionKey();
            if (!builder.addInvisibleSection(invisible, key.keyText, key.iv)) {
                failLogged(JobError::InvalidSettings, "an invisible file's name is too long", kNameTooLongLog);
                return false;
            }
        }
        *table = builder.finish();
        return true;
    }

    // The volume-close test's file-table estimate: 25, plus, for every file opened while the first
    // kHandOutWidth chunks are handed out (each file after the first whose predecessor ends among
    // them), its fixed entry fields by size class and the length of its stored name.
    void computeEstimate() {
        estimate = 25;
        unsigned chunks = 0;
        for (std::size_t i = 0; i < entries.size() && chunks < kHandOutWidth; ++i) {
            const std::uint32_t need = entries[i].blocks;
            if (chunks + need > kHandOutWidth) break;  // the file does not end in the hand-out
            chunks += need;
            if (i + 1 < entries.size())
                estimate += estimateFieldBytes(entries[i + 1].size) +
                            static_cast<std::int64_t>(entries[i + 1].storedNameText.size());
        }
    }

    // Whether every volume's file-table and block-table offsets fit their 32-bit fields.
    bool checkVolumeLimit() {
        // A volume's file table starts after its last block. A block goes into a volume only
        // while the close test keeps the volume within the limit, and the first block of a new
        // volume goes in whatever its size: the blocks end at most at the limit, or at a header
        // and one block. Nor can they end past a header and every block of the job at its largest
        // stored size. The block table follows the file table, which holds at most every entry
        // of the job (one with a start field).
        std::uint64_t tables = qvr::kFileTableHeadSize + 8;
        for (const Entry& e : entries) {
            qvr::FileEntry fe = qvr::makeFileEntry(static_cast<std::uint64_t>(e.size), qvr::kSplitWhole,
                                                   0, 0, e.kind == qvr::FileKind::Protected, {});
            tables += qvr::fileEntrySize(fe) + e.storedName.size();
        }
        const std::uint64_t limit = static_cast<std::uint64_t>(settings.volumeLimit);
        const std::uint64_t byLimit =
            std::max<std::uint64_t>(limit, qvr::kHeaderSize2 + qvr::kMaxStoredBlockSize);
        const std::uint64_t byJob = qvr::kHeaderSize2 + totalBlocks * qvr::kMaxStoredBlockSize;
        const std::uint64_t blocksEnd = std::min(byLimit, byJob);
        const std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
        if (blocksEnd + tables > max32) {
            const std::uint64_t allowed = tables < max32 ? max32 - tables : 0;
            addLog(T(kVolumeSizeLimitLog) + INTTOSTRC(static_cast<std::int64_t>(allowed)) + T(kBytesEnd));
            fail(JobError::VolumeTooLarge, "volumes of " + std::to_string(limit) +
                                               " bytes could pass 4 GiB, which their tables cannot "
                                               "address; the largest volume size for these files is " +
                                               std::to_string(allowed) + " bytes");
            return false;
        }
        return true;
    }

    qvr::Header headerNow(bool final) const {
        qvr::Header h;
        const bool single = settings.kind == OutputKind::Single;
        h.kind = single ? qvr::kKindSingle : qvr::kKindVolume;
        h.volume = static_cast<std::uint16_t>(single ? 1 : volume);
        h.filesTotal = filesListed;
        h.uncompressedTotal = static_cast<std::uint64_t>(bytesListed);
        h.randomVector = keys->randomVector();
        h.randomVector2 = keys->randomVector();
        if (single) {
            h.filesHere = filesListed;
            h.blockCount = h.blockCount2 = static_cast<std::uint32_t>(blocksWritten);
            h.fileSize = out.end;
            h.dataStart = dataStart;
            h.fileTableOffset = fileTableOffset;
            h.blockTableOffset = blockTableOffset;
        } else {
            h.anotherVolume = anotherFollows ? qvr::kAnotherVolumeFollows : 0;
            h.setIdentity = setIdentity;
            h.filesHere = final ? static_cast<std::uint32_t>(lastFile - firstFile + 1) : 1;
            h.blockCount = h.blockCount2 = static_cast<std::uint32_t>(volumeBlocks.size());
            h.fileSize = out.end;
            h.closedWord = final ? qvr::kVolumeClosed : 0;
            h.dataStart = static_cast<std::uint32_t>(qvr::kHeaderSize2);
            h.fileTableOffset = fileTableOffset;
            h.blockTableOffset = blockTableOffset;
        }
        return h;
    }

    bool writeHeader(bool final, const qvr::Identity& id) {
        qvr::Header h = headerNow(final);
        h.identity = id;
        std::vector<std::uint8_t> bytes;
        qvr::encodeHeader(h, bytes);
        return writeAt(0, bytes);
    }

    bool writeTrailer(std::uint8_t kind, const qvr::Identity& id, std::uint32_t blocks) {
        if (!flush()) return false;
        qvr::Trailer t;
        t.kind = kind;
        t.volume = static_cast<std::uint16_t>(kind == qvr::kKindSingle ? 1 : volume);
        t.identity = id;
        t.dataStart = kind == qvr::kKindSingle ? dataStart : static_cast<std::uint32_t>(qvr::kHeaderSize2);
        t.fileTableOffset = fileTableOffset;
        t.blockTableOffset = blockTableOffset;
        t.blockCount = blocks;
        t.sizeField = qvr::trailerSizeField(out.end);
        std::vector<std::uint8_t> bytes;
        qvr::encodeTrailer(t, bytes);
        return append(bytes) && flush();
    }

    bool setUp() {
        setState(JobState::SettingUp);
        if (!validate()) return false;

        qvr::Vector16 randomVector{};
        if (!settings.protectedFiles.files.empty()) services.random->fill(randomVector);
        keys = std::make_unique<qvr::JobKeys>(randomVector, settings.pass1, settings.pass2,
                                              settings.openBlockKeyText);
        wipeString(settings.pass1);
        wipeString(settings.pass2);

        baseName = settings.outputName;
        {
            std::filesystem::path p(baseName);
            std::error_code ec;
            auto dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
            auto abs = std::filesystem::absolute(dir, ec);
            folder = ec ? dir.string() : abs.lexically_normal().string();
        }
        const bool single = settings.kind == OutputKind::Single;
        const std::string firstName = single ? baseName : qvr::volumeFileName(baseName, 1);
        // What a job killed outright left behind in the same folder (its process is gone).
        removeStaleParts(folder);

        if (!createOutput(firstName)) return false;
        const std::size_t count = settings.normal.files.size() + settings.protectedFiles.files.size() +
                                  settings.invisible.files.size();
        addLog(T(msg::COMPR_TEXTO4) + std::to_string(count) + T(msg::COMPR_TEXTO5));
        if (stopRequested()) return false;

        addLog(T(msg::COMPR_TEXTO6));
        std::vector<std::uint8_t> table;
        if (!buildList(single ? &table : nullptr)) return false;
        if (isInput(firstName)) {
            failLogged(JobError::OutputIsInput, firstName, kOutputIsInputLog, firstName);
            return false;
        }
        {
            std::lock_guard lock(progressMutex);
            prog.filesTotal = static_cast<std::uint32_t>(entries.size());
            prog.filesRemaining = prog.filesTotal;
            prog.bytesTotal = bytesAll;
            prog.bytesRemaining = bytesAll;
            prog.blocksTotal = static_cast<std::uint32_t>(totalBlocks);
        }

        // Whether the tables can address what the job will write is known before anything is
        // written: the placeholder header follows these checks.
        const std::uint64_t tableAt = qvr::kHeaderSize1 + table.size();
        const std::uint64_t start = tableAt + qvr::blockTableSize(static_cast<std::uint32_t>(totalBlocks));
        if (single) {
            if (start > std::numeric_limits<std::uint32_t>::max()) {
                failLogged(JobError::ArchiveTooLarge, "the file and block tables would pass 4 GiB",
                           kArchiveTooLargeLog, baseName);
                return false;
            }
        } else if (!checkVolumeLimit()) {
            return false;
        }
        if (!writeHeader(false, {})) return false;
        out.end = single ? qvr::kHeaderSize1 : qvr::kHeaderSize2;
        if (stopRequested()) return false;

        if (single) {
            fileTableOffset = static_cast<std::uint32_t>(qvr::kHeaderSize1);
            if (!append(table)) return false;
            std::vector<std::uint8_t>().swap(table);
            blockTableOffset = static_cast<std::uint32_t>(tableAt);
            addLog(T(msg::COMPR_TEXTO7));
            // Placeholder of the block table, written in slices; its entries are filled in as the
            // blocks are written and the whole table is final once its MD5 is patched at the end.
            const std::vector<std::uint8_t> zeros(kWriteBuffer, 0);
            const std::uint64_t tableBytes = start - tableAt;
            const auto entryCount = static_cast<std::uint32_t>(totalBlocks);
            setStep2(0, entryCount);
            std::uint64_t left = tableBytes;
            while (left > 0) {
                if (stopRequested()) return false;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
                if (!append(std::span(zeros).first(n))) return false;
                left -= n;
                // The step-2 gauge moves by whole hundreds of entries.
                const std::uint64_t covered = entryCount * (tableBytes - left) / tableBytes;
                setStep2(left == 0 ? entryCount : static_cast<std::uint32_t>(covered / 100 * 100), entryCount);
            }
            if (!flush()) return false;
            dataStart = static_cast<std::uint32_t>(start);
            tableEncoder = std::make_unique<qvr::BlockTableEncoder>(static_cast<std::uint32_t>(totalBlocks));
            tableEncoder->begin(tableBuf);
            tableBufAt = tableAt;
            addLog(T(msg::COMPR_TEXTO9));
        } else {
            computeEstimate();
            firstFile = 0;
            lastFile = -1;
            addLog(T(msg::COMPR_TEXTO8) + "[" + firstName + "]");
        }
        return !stopRequested();
    }

    // ---------------------------------------------------------------- pipeline

    void startPipeline() {
        const std::size_t slots = ringSlots(settings.workers);
        ring.resize(slots);
        for (Slot& s : ring) {
            s.plain.resize(qvr::kBlockSize);
            s.stored.reserve(qvr::kMaxStoredBlockSize);
        }
        nextClaim = 0;
        for (unsigned i = 0; i < settings.workers; ++i) workers.emplace_back([this] { workerLoop(); });
        reader = std::thread([this] { readerLoop(); });
    }

    // Waits for the reader and the workers: they end by themselves once every block has been
    // claimed, or at once when the job is stopped.
    void stopPipeline() {
        if (reader.joinable()) reader.join();
        for (auto& w : workers)
            if (w.joinable()) w.join();
        workers.clear();
        ring.clear();
    }

    // Reads exactly `size` bytes at `offset` of entry `fi`; asks Abort/Retry while the file is
    // shorter than listed or unreadable.
    bool readChunk(std::uint32_t fi, std::unique_ptr<InputFile>& in, std::uint64_t offset,
                   std::uint32_t size, std::uint8_t* dst) {
        const Entry& e = entries[fi];
        for (;;) {
            if (stopRequested()) return false;
            int err = 0;
            if (!in) {
                InputInfo info;
                in = services.files->openInput(e.path, &info, &err);
            }
            if (in) {
                const std::int64_t r = in->readAt(offset, std::span(dst, size));
                if (r == static_cast<std::int64_t>(size)) return true;
                err = r < 0 ? static_cast<int>(-r) : 0;
            }
            Answer a = ask(BoxKind::Warning, cannotReadText(e.path), Buttons::AbortRetry);
            if (a == Answer::Retry) {
                in.reset();  // open it afresh: it may have been replaced
                continue;
            }
            addLog(T(msg::COMPR_TEXTO12) + "[" + e.path + "].");
            fail(JobError::CannotReadInput,
                 e.path + (err != 0 ? ": " + errnoText(err) : ": shorter than when it was listed"));
            return false;
        }
    }

    // Chunks are handed on in runs: the reader publishes up to kRunChunks chunks or about
    // kRunBytes plain bytes at a time (a run ends with its first full chunk, so a slow read holds
    // back at most a few small chunks already read), a worker claims a run of filled chunks of about kRunBytes, and the
    // writer takes every finished chunk in order before it frees them together. Small files thus
    // cost one lock and at most one wake-up per run, not per chunk.
    static constexpr std::size_t kRunChunks = 64;
    static constexpr std::size_t kRunBytes = 64u << 10;

    void readerLoop() {
        try {
            const std::size_t k = ring.size();
            std::uint64_t seq = 0;
            std::uint32_t fi = 0;
            std::uint32_t j = 0;  // next chunk of entry fi
            std::unique_ptr<InputFile> in;
            std::vector<Slot*> run;
            run.reserve(kRunChunks);
            while (seq < totalBlocks) {
                std::size_t room = 0;
                {
                    std::unique_lock lock(m);
                    cvReader.wait(lock, [&] {
                        return stop.load() || (!paused.load() && ring[seq % k].state == SlotState::Free);
                    });
                    if (stop.load()) return;
                    // Free slots in a row from seq: the writer frees them in order.
                    while (room < std::min(kRunChunks, k) && seq + room < totalBlocks &&
                           ring[(seq + room) % k].state == SlotState::Free)
                        ++room;
                }
                run.clear();
                std::size_t bytes = 0;
                while (run.size() < room && bytes < kRunBytes) {
                    while (j >= entries[fi].blocks) {  // files of no block do not occur; be safe
                        ++fi;
                        j = 0;
                        in.reset();
                    }
                    const Entry& e = entries[fi];
                    Slot* slot = &ring[(seq + run.size()) % k];
                    const std::uint64_t offset = std::uint64_t{j} * qvr::kBlockSize;
                    const std::uint32_t size = qvr::chunkSizeAt(static_cast<std::uint64_t>(e.size), offset);
                    if (j == 0 || size > 0) {
                        if (!readChunk(fi, in, offset, size, slot->plain.data())) return;
                    }
                    slot->file = fi;
                    slot->offset = offset;
                    slot->size = size;
                    slot->kind = e.kind;
                    run.push_back(slot);
                    bytes += size;
                    if (++j >= e.blocks) {
                        ++fi;
                        j = 0;
                        in.reset();  // one open file at a time
                    }
                }
                {
                    std::lock_guard lock(m);
                    for (Slot* slot : run) slot->state = SlotState::Filled;
                }
                seq += run.size();
                if (run.size() > 1) cvWorkers.notify_all();
                else cvWorkers.notify_one();
            }
        } catch (const std::exception& ex) {
            fail(JobError::Internal, ex.what());
        } catch (...) {
            fail(JobError::Internal, "reader failed");
        }
    }

    void workerLoop() {
        std::unique_ptr<qvr::BlockCodec> codec;
        try {
            codec = std::make_unique<qvr::BlockCodec>(*keys);
        } catch (...) {
            fail(JobError::Internal, "the block codec could not be set up");
            return;
        }
        const std::size_t k = ring.size();
        std::vector<Slot*> run;
        run.reserve(kRunChunks);
        for (;;) {
            run.clear();
            {
                std::unique_lock lock(m);
                cvWorkers.wait(lock, [&] {
                    return stop.load() || nextClaim >= totalBlocks ||
                           ring[nextClaim % k].state == SlotState::Filled;
                });
                if (stop.load() || nextClaim >= totalBlocks) return;
                // A run of filled chunks of up to kRunBytes (a single chunk of a large file).
                std::size_t bytes = 0;
                while (run.size() < kRunChunks && nextClaim < totalBlocks && bytes < kRunBytes) {
                    Slot* slot = &ring[nextClaim % k];
                    if (slot->state != SlotState::Filled) break;
                    slot->state = SlotState::Working;
                    bytes += slot->size + 1024;  // a small chunk still costs its set-up
                    run.push_back(slot);
                    ++nextClaim;
                }
                if (nextClaim >= totalBlocks)
                    cvWorkers.notify_all();  // nothing left to claim: let the others end
                else if (ring[nextClaim % k].state == SlotState::Filled)
                    cvWorkers.notify_one();
            }
            for (Slot* slot : run) {
                try {
                    auto r = codec->encode(std::span(slot->plain.data(), slot->size), slot->kind);
                    slot->ok = r.ok;
                    slot->stored.assign(r.stored.begin(), r.stored.end());
                    slot->digest = r.digest;
                } catch (...) {
                    slot->ok = false;
                }
            }
            {
                std::lock_guard lock(m);
                for (Slot* slot : run) slot->state = SlotState::Done;
            }
            cvWriter.notify_one();
        }
    }

    bool writeBlocks() {
        const std::size_t k = ring.size();
        std::uint64_t seq = 0;
        while (seq < totalBlocks) {
            std::size_t ready = 0;
            {
                std::unique_lock lock(m);
                cvWriter.wait(lock, [&] {
                    return stop.load() || (!paused.load() && ring[seq % k].state == SlotState::Done);
                });
                if (stop.load()) return false;
                while (ready < k && seq + ready < totalBlocks && ring[(seq + ready) % k].state == SlotState::Done)
                    ++ready;
            }
            // Frees the slots written so far of this run; the reader refills them in order.
            std::size_t unreleased = 0;
            auto release = [&] {
                if (unreleased == 0) return;
                {
                    std::lock_guard lock(m);
                    for (std::size_t i = 0; i < unreleased; ++i) ring[(seq + i) % k].state = SlotState::Free;
                }
                cvReader.notify_one();
                seq += unreleased;
                unreleased = 0;
            };
            for (std::size_t i = 0; i < ready; ++i) {
                if (i > 0 && (stopRequested() || paused.load(std::memory_order_acquire))) break;
                Slot& slot = ring[(seq + unreleased) % k];
                if (!slot.ok) {
                    fail(JobError::Internal, "a block could not be compressed");
                    return false;
                }
                if (!(settings.kind == OutputKind::Single ? recordSingle(slot) : recordVolume(slot))) return false;
                if (++unreleased == kRunChunks) release();  // a long run does not hold up the reader
            }
            release();
        }
        return true;
    }

    void noteBlock(const Slot& s) {
        ++blocksWritten;
        storedTotal += static_cast<std::int64_t>(s.stored.size());
        readTotal += s.size;
        const Entry& e = entries[s.file];
        std::lock_guard lock(progressMutex);
        prog.blocksDone = static_cast<std::uint32_t>(blocksWritten);
        prog.bytesRead = readTotal;
        prog.bytesStored = storedTotal;
        prog.bytesRemaining -= s.size;
        if (prog.currentFile != static_cast<std::int32_t>(s.file)) {
            prog.currentFile = static_cast<std::int32_t>(s.file);
            prog.currentName = e.storedNameText;
            prog.currentFileSize = e.size;
        }
        prog.currentFilePosition = static_cast<std::int64_t>(s.offset + s.size);
        if (s.size < qvr::kBlockSize) --prog.filesRemaining;  // the file's last chunk
        prog.volume = volume;
    }

    bool recordSingle(const Slot& s) {
        qvr::BlockTableEntry entry;
        entry.storedSize = static_cast<std::uint32_t>(s.stored.size());
        entry.digest = s.digest;
        entry.offset = out.end;
        if (!append(s.stored)) return false;
        tableEncoder->append(entry, tableBuf);
        if (tableBuf.size() >= kTableFlush) {
            if (!writeAt(tableBufAt, tableBuf)) return false;
            tableBufAt += tableBuf.size();
            tableBuf.clear();
        }
        identity.add(s.digest);
        noteBlock(s);
        return true;
    }

    bool recordVolume(const Slot& s) {
        const std::int64_t limit = settings.volumeLimit;
        const std::int64_t need = static_cast<std::int64_t>(out.end) + 92 + estimate +
                                  28 * static_cast<std::int64_t>(volumeBlocks.size()) +
                                  static_cast<std::int64_t>(s.stored.size());
        if (need > limit && !switchVolume(s.file, s.offset)) return false;
        lastFile = s.file;
        qvr::BlockTableEntry entry;
        entry.storedSize = static_cast<std::uint32_t>(s.stored.size());
        entry.digest = s.digest;
        entry.offset = out.end;
        if (!append(s.stored)) return false;
        volumeBlocks.push_back(entry);
        identity.add(s.digest);
        noteBlock(s);
        return true;
    }

    // Closes the volume before the block of file f at offset p and opens the next one.
    bool switchVolume(std::uint32_t f, std::uint64_t p) {
        lastContinues = p != 0;
        continuingFile = f;
        lastFile = p == 0 ? static_cast<std::int64_t>(f) - 1 : f;
        anotherFollows = true;
        if (!closeVolume()) return false;
        anotherFollows = false;
        firstFile = -1;
        continuingFile = -1;
        firstContinues = p != 0;
        firstStart = p;
        firstBlockOfVolume = blocksWritten;
        ++volume;
        const std::string name = qvr::volumeFileName(baseName, volume);
        addLog(T(msg::COMPR_TEXTO8) + "[" + name + "]");
        if (isInput(name)) {
            failLogged(JobError::OutputIsInput, name, kOutputIsInputLog, name);
            return false;
        }
        if (!createOutput(name)) return false;
        firstFile = f;
        volumeBlocks.clear();
        fileTableOffset = blockTableOffset = 0;
        if (!writeHeader(false, {})) return false;
        out.end = qvr::kHeaderSize2;
        return true;
    }

    bool closeVolume() {
        addLog(T(msg::COMPR_TEXTO28));
        const qvr::Identity id = identity.finish();
        addLog(T(msg::COMPR_TEXTO30));
        if (!flush()) return false;

        fileTableOffset = static_cast<std::uint32_t>(out.end);
        qvr::FileTableBuilder builder;
        std::uint32_t running = 0;
        for (std::int64_t i = firstFile; i >= 0 && i <= lastFile; ++i) {
            const Entry& e = entries[static_cast<std::size_t>(i)];
            const bool isFirst = i == firstFile && firstContinues;
            const bool isCont = i == continuingFile && lastContinues;
            std::uint8_t split = qvr::kSplitWhole;
            if (isFirst && isCont) split = qvr::kSplitBoth;
            else if (isCont) split = qvr::kSplitContinues;
            else if (isFirst) split = qvr::kSplitBegan;
            auto fe = qvr::makeFileEntry(static_cast<std::uint64_t>(e.size), split, firstStart, running,
                                         e.kind == qvr::FileKind::Protected, e.storedName);
            running += fe.blockCount;
            if (!builder.addEntry(fe)) {
                failLogged(JobError::InvalidSettings, "name too long: " + e.storedNameText, kNameTooLongLog,
                           e.storedNameText);
                return false;
            }
        }
        std::vector<std::uint8_t> bytes = builder.finish();
        if (out.end + bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
            failLogged(JobError::VolumeTooLarge, out.final, kArchiveTooLargeLog, out.final);
            return false;
        }
        if (!append(bytes)) return false;
        blockTableOffset = static_cast<std::uint32_t>(out.end);
        bytes.clear();
        qvr::encodeBlockTable(volumeBlocks, bytes);
        if (!append(bytes)) return false;
        // The step gauges show the volume's tables: the files up to its last one, its blocks.
        setStep1(static_cast<std::uint32_t>(std::max<std::int64_t>(lastFile + 1, 0)),
                 static_cast<std::uint32_t>(entries.size()));
        setStep2(static_cast<std::uint32_t>(volumeBlocks.size()), static_cast<std::uint32_t>(volumeBlocks.size()));
        if (!writeTrailer(qvr::kKindVolume, id, static_cast<std::uint32_t>(volumeBlocks.size())))
            return false;
        if (!writeHeader(true, id)) return false;
        if (volume == 1) {
            setIdentity = id;
            firstIdentity = id;
        }
        // A closed volume is complete: it takes its name now and stays whatever happens later.
        return closeOutput() && renameOutputs();
    }

    bool finishSingle() {
        addLog(T(msg::COMPR_TEXTO28));
        const qvr::Identity id = identity.finish();
        addLog(T(msg::COMPR_TEXTO29));
        if (!writeTrailer(qvr::kKindSingle, id, static_cast<std::uint32_t>(blocksWritten))) return false;
        if (!writeHeader(true, id)) return false;
        if (!writeAt(tableBufAt, tableBuf)) return false;
        tableBuf.clear();
        const qvr::Md5Digest md5 = tableEncoder->finish();
        if (!writeAt(blockTableOffset + 1, md5)) return false;
        firstIdentity = id;
        return closeOutput();
    }

    // Gives the closed outputs their final names. One that cannot take its name stays in `done`
    // under its temporary name (and goes with the unfinished output).
    bool renameOutputs() {
        while (!done.empty()) {
            Output& o = done.front();
            if (isInput(o.final)) {
                failLogged(JobError::OutputIsInput, o.final, kOutputIsInputLog, o.final);
                return false;
            }
            if (!services.fileSystem->rename(o.temp, o.final)) {
                failLogged(JobError::WriteFailed, "cannot rename " + o.temp + " to " + o.final, kCannotRenameLog,
                           o.final);
                return false;
            }
            res.outputs.push_back(o.final);
            done.erase(done.begin());
        }
        return true;
    }

    void removeUnfinished(bool logIt) {
        if (haveOut) {
            out.file.reset();
            done.push_back(std::move(out));
            haveOut = false;
        }
        for (const Output& o : done) {
            if (o.temp.empty()) continue;
            const bool removed = services.fileSystem->remove(o.temp);
            if (logIt)
                addLog(T(msg::COMPR_TEXTO22) + "[" + o.final + "]" +
                       (removed ? T(msg::COMPR_TEXTO23) : T(msg::COMPR_TEXTO24)));
        }
        done.clear();
    }

    // Whether `name` is one of the files listed for the job. While the list is not complete the
    // listed paths not yet opened are compared too.
    bool namesAnInput(const std::string& name) {
        if (isInput(name)) return true;
        const std::size_t count = settings.normal.files.size() + settings.protectedFiles.files.size() +
                                  settings.invisible.files.size();
        if (entries.size() == count) return false;
        std::uint64_t dev = 0, ino = 0;
        if (!services.files->identify(name, &dev, &ino)) return false;
        for (const FileList* list : {&settings.normal, &settings.protectedFiles, &settings.invisible})
            for (const ListedFile& f : list->files) {
                std::uint64_t d = 0, i = 0;
                if (services.files->identify(f.path, &d, &i) && d == dev && i == ino) return true;
            }
        return false;
    }

    // A cancel that keeps the unfinished output: what was buffered is written out, the output is
    // closed, and every output goes to its final name (the volumes closed before are complete).
    // Nothing more is asked: a write that fails is logged and what is on disk stays as it is.
    void keepUnfinished() {
        if (haveOut) {
            bool writeFailed = false;
            auto put = [&](std::uint64_t at, std::span<const std::uint8_t> bytes) {
                if (!bytes.empty() && out.file->writeAt(at, bytes) != 0) writeFailed = true;
            };
            if (settings.kind == OutputKind::Single && tableEncoder) put(tableBufAt, tableBuf);
            put(out.bufferStart, out.buffer);
            out.buffer.clear();
            if (out.file->close() != 0) writeFailed = true;
            if (writeFailed) addLog(T(msg::COMPR_TEXTO27));
            out.file.reset();
            done.push_back(std::move(out));
            out = Output{};
            haveOut = false;
        }
        for (Output& o : done) {
            if (o.temp.empty()) continue;
            if (namesAnInput(o.final)) {
                res.outputs.push_back(o.temp);
                addLog(T(kOutputIsInputLog) + "[" + o.final + "]");
                setDetail(o.final + " is one of the input files; the unfinished output stays as " + o.temp);
            } else if (services.fileSystem->rename(o.temp, o.final)) {
                res.outputs.push_back(o.final);
            } else {
                res.outputs.push_back(o.temp);
                addLog(T(kCannotRenameLog) + "[" + o.final + "]");
                setDetail("cannot rename " + o.temp + " to " + o.final);
            }
            o.temp.clear();
        }
        done.clear();
    }

    void setDetail(std::string detail) {
        std::lock_guard lock(failureMutex);
        if (errorDetail.empty()) errorDetail = std::move(detail);
    }

    // ---------------------------------------------------------------- the job thread

    bool runJob() {
        if (!setUp()) return false;
        setState(JobState::Running);
        startPipeline();
        const bool ok = writeBlocks();
        stopPipeline();
        if (!ok || cancelled.load()) return false;
        setState(JobState::Finishing);
        if (settings.kind == OutputKind::Single) {
            if (!finishSingle()) return false;
        } else {
            anotherFollows = false;
            continuingFile = -1;
            lastContinues = false;
            if (!closeVolume()) return false;
        }
        if (cancelled.load()) return false;
        if (!renameOutputs()) return false;
        addLog(T(msg::COMPR_TEXTO17));
        return true;
    }

    void run() {
        bool ok = false;
        try {
            ok = runJob();
        } catch (const std::exception& ex) {
            fail(JobError::Internal, ex.what());
        } catch (...) {
            fail(JobError::Internal, "unexpected failure");
        }
        if (!ok) requestStop();
        stopPipeline();
        if (keys) keys->wipe();
        wipeString(settings.pass1);
        wipeString(settings.pass2);

        const bool wasCancelled = cancelled.load(std::memory_order_acquire);
        if (!ok) {
            std::lock_guard lock(failureMutex);
            if (error == JobError::Internal) addLog(T(kInternalLog) + "[" + errorDetail + "]");
        }
        if (!ok) {
            if (wasCancelled && keepPartial.load(std::memory_order_acquire))
                keepUnfinished();
            else
                removeUnfinished(wasCancelled);
        }
        {
            std::lock_guard lock(failureMutex);
            res.error = ok ? JobError::None : error;
            res.detail = ok ? std::string() : errorDetail;
        }
        res.identity = firstIdentity;
        res.blocks = static_cast<std::uint32_t>(blocksWritten);
        res.storedBytes = storedTotal;
        const JobState endState = ok             ? JobState::Finished
                                  : wasCancelled ? JobState::Cancelled
                                                 : JobState::Failed;
        res.state = endState;
        keys.reset();
        setState(endState);
    }
};

// -------------------------------------------------------------------- public interface

CompressionJob::CompressionJob(JobSettings settings, JobServices services)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(services))) {}

CompressionJob::~CompressionJob() {
    if (impl_->thread.joinable()) {
        cancel();
        impl_->thread.join();
    }
}

void CompressionJob::start() {
    if (impl_->started) return;
    impl_->started = true;
    if (impl_->services.dialogs == nullptr) {
        impl_->fail(JobError::InvalidSettings, "no dialogs");
        impl_->res.state = JobState::Failed;
        impl_->res.error = JobError::InvalidSettings;
        impl_->setState(JobState::Failed);
        return;
    }
    impl_->setState(JobState::SettingUp);
    impl_->thread = std::thread([this] { impl_->run(); });
}

void CompressionJob::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool CompressionJob::ended() const {
    const JobState s = impl_->state.load(std::memory_order_acquire);
    return s == JobState::Finished || s == JobState::Cancelled || s == JobState::Failed;
}

void CompressionJob::pause() {
    if (!ended()) impl_->setPaused(true);
}

void CompressionJob::resume() { impl_->setPaused(false); }

void CompressionJob::cancel(CancelMode mode) { impl_->cancelJob(mode); }

JobProgress CompressionJob::progress() const {
    std::lock_guard lock(impl_->progressMutex);
    return impl_->prog;
}

std::vector<std::string> CompressionJob::takeLog() {
    std::lock_guard lock(impl_->logMutex);
    std::vector<std::string> lines;
    lines.swap(impl_->log);
    return lines;
}

JobResult CompressionJob::result() const {
    if (!ended()) return JobResult{impl_->state.load(), JobError::None, {}, {}, {}, 0, 0};
    return impl_->res;
}

}  // namespace quindrell::create
