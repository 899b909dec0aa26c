/*
 * Packs a list of files and folders into one ZIP archive on a background thread. The job thread
 * plans the entries, then a reader thread cuts the files into pieces, worker threads checksum and
 * deflate them, and the job thread writes the results in piece order. The three sides share a ring
 * of slots whose states change under the mutex `m`. The archive grows in a temporary part file,
 * which takes the output name once the central directory is written and the file closed. A caller
 * starts the job, may pause, cancel or poll it, and gets the full result once it has ended.
 */
#include "core/create/zip_job.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <zlib.h>

#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/common/version.h"
#include "core/common/whole_file.h"
#include "core/create/job_core.h"
#include "core/formats/zip_deflate.h"
#include "core/formats/zip_records.h"

namespace quindrell::create {

// An index outside 0 to 3, negative ones included, gives 0. With level 0, plan() marks the entries
// as stored and the workers create no deflater.
int deflateLevelFor(std::int32_t levelIndex) {
    // "Máxima" is libdeflate's level 6: on the benchmark corpus its archives are as small as those
    // of the usual maximum zlib level (zip -9), at several times its speed per core. "Super
    // Rápida" is the fastest deflate level; "Sin Compresión" stores.
    switch (levelIndex) {
        case 0: return 6;
        case 1: return 4;
        case 2: return 2;
        case 3: return 1;
        default: return 0;
    }
}

namespace {

using platform::Answer;
using platform::BoxKind;
using platform::Buttons;

// A file of 2.5 MiB makes three pieces, of 1 MiB, 1 MiB and 0.5 MiB. An empty file and a folder
// still make one piece, of size 0.
constexpr std::size_t kPieceSize = 1u << 20;
constexpr std::size_t kWriteBuffer = 1u << 20;

std::string errnoText(int err) { return std::strerror(err); }

// One entry of the archive as planned at set-up.
struct Planned {
    std::string path;
    formats::zip::EntryRecord record;   // name, date, mode, Zip64 choice; the rest is filled when written
    bool folder = false;
    std::uint64_t size = 0;    // as listed
};

// A slot goes Free, Filled (reader), Working and Done (worker), then Free again (writer). Each
// change is made under `m`; between changes the other fields belong to the one thread whose turn
// it is, so they are used without the lock.
enum class SlotState : std::uint8_t { Free, Filled, Working, Done };

// One piece in flight: the reader fills it, one worker deflates it, the writer takes it in order.
struct Slot {
    SlotState state = SlotState::Free;
    // Valid up to `size`, not up to its own length: a short read leaves a stale tail, and a
    // folder's piece leaves the bytes of the slot's previous piece.
    std::vector<std::uint8_t> plain;
    // Filled when the entry is deflated; for a stored entry it may still hold an earlier piece's
    // output, so the writer picks the buffer by the entry's method.
    std::vector<std::uint8_t> packed;
    std::uint32_t entry = 0;
    std::uint32_t size = 0;
    bool first = false;
    bool last = false;
    bool shrank = false;
    bool grew = false;
    bool ok = true;
    // Checksum of this piece's plain bytes alone; the writer joins it with those of the pieces
    // before it.
    std::uint32_t crc = 0;
};

}  // namespace

struct ZipJob::Impl : JobCore {
    ZipSettings settings;
    int level = 0;
    bool started = false;
    // Filled by the job thread before the end state is set, and read by result() after that state
    // is seen.
    JobResult res;
    std::thread thread;

    // Complete before the pipeline starts and unchanged afterwards, which lets the reader, the
    // workers and the writer read it without a lock.
    std::vector<Planned> entries;
    // Device and inode pairs of the planned inputs, so that an output name reaching an input by
    // another path or a hard link is still recognised.
    std::set<std::pair<std::uint64_t, std::uint64_t>> inputIds;
    std::string folder;

    // pipeline
    std::vector<Slot> ring;
    // Guarded by `m`, as are `readerDone` and `nextClaim`. Pieces are numbered through the whole
    // archive, not per entry, and piece n lives in ring[n % ring.size()].
    std::uint64_t produced = 0;    // pieces handed out by the reader
    bool readerDone = false;
    std::uint64_t nextClaim = 0;
    std::vector<std::thread> workers;
    std::thread reader;

    // output
    std::unique_ptr<OutputFile> file;
    std::string temp;
    std::uint64_t end = 0;          // logical size, buffered bytes included
    // Can lie beyond `end` after a rewind. It tells writeAt() how much a write really extends the
    // file, and finishArchive() whether there is a tail to cut off.
    std::uint64_t written = 0;      // furthest byte written to the file
    std::vector<std::uint8_t> buffer;
    // File offset of the first buffered byte. While the buffer holds anything, bufferStart +
    // buffer.size() equals `end`; append(), flush() and rewind() all keep this.
    std::uint64_t bufferStart = 0;
    std::vector<formats::zip::EntryRecord> finished;  // entries complete in the archive
    // Set before the entry's header is appended and cleared once the entry is in `finished`, so a
    // cancel in between knows where to cut the archive.
    std::optional<std::uint64_t> openEntryAt;  // local header of the entry being written
    std::uint64_t storedTotal = 0;

    Impl(ZipSettings s, JobServices sv) : JobCore(std::move(sv)), settings(std::move(s)) {
        // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of one
        // worker.
        if (settings.workers == 0) settings.workers = std::max(1u, std::thread::hardware_concurrency());
        settings.workers = std::clamp(settings.workers, 1u, 256u);
        level = deflateLevelFor(settings.level);
    }

    // Asks Abort/Retry about a file that cannot be read; true for Retry. Abort ends the job.
    bool retryUnreadable(const std::string& path, int err) {
        if (stopRequested()) return false;
        const Answer a =
            ask(BoxKind::Warning, T(common::msg::COMPR_TEXTO10) + bracketed(path) + T(common::msg::COMPR_TEXTO11),
                Buttons::AbortRetry);
        // The stop flag is looked at again after the answer: a job stopped while the box was open
        // must not be reported as a read error too.
        if (a == Answer::Retry && !stopRequested()) return true;
        if (!stopRequested()) {
            addLog(T(common::msg::COMPR_TEXTO12) + bracketed(path) + ".");
            fail(JobError::CannotReadInput, path + (err != 0 ? ": " + errnoText(err) : std::string()));
        }
        return false;
    }

    // ---------------------------------------------------------------- output

    bool createOutput() {
        for (;;) {
            if (stopRequested()) return false;
            int err = 0;
            // `temp` is the name the archive is written under until renameOutput() or
            // keepUnfinished() gives it the output name.
            file = createPart(*services.files, settings.outputName, &temp, &err);
            if (file) return true;
            const Answer a =
                ask(BoxKind::Warning,
                    T(common::msg::COMPR_TEXTO1) + bracketed(settings.outputName) + T(common::msg::COMPR_TEXTO2),
                    Buttons::AbortRetry);
            if (a == Answer::Retry) continue;
            addLog(T(common::msg::COMPR_TEXTO3) + bracketed(settings.outputName) + ".");
            fail(JobError::CannotCreateOutput, settings.outputName + ": " + errnoText(err));
            return false;
        }
    }

    // A write at an offset of the file. A full disk asks Abort/Retry with the job paused.
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
        if (data.empty()) return true;
        const std::uint64_t writeEnd = offset + data.size();
        // Only bytes past the furthest one written need new disk space. With written = 5000, a
        // write of 3000 bytes at 4000 ends at 7000 and extends the file by 2000; rewriting a
        // header inside the file extends it by 0 and skips the free space query.
        const std::uint64_t extension = writeEnd > written ? writeEnd - written : 0;
        for (bool first = true;; first = false) {
            // The first attempt goes ahead even when a stop was requested, because
            // keepUnfinished() writes the central directory after the cancel. A stop ends only the
            // retries.
            if (!first && stopRequested()) return false;
            std::optional<std::uint64_t> freeBytes;
            if (extension > 0) freeBytes = services.fileSystem->freeSpace(folder);
            // The write is not tried when it would leave 20 bytes or fewer free; an extension of
            // 2000 needs more than 2020. If the free space is unknown, the write itself has to
            // show whether it fits.
            const int err = freeBytes && *freeBytes <= extension + 20 ? ENOSPC : file->writeAt(offset, data);
            if (err == 0) {
                written = std::max(written, writeEnd);
                return true;
            }
            if (err == ENOSPC || err == EDQUOT) {
                // A job the user had already paused stays paused after the answer; only a pause
                // made here is lifted.
                const bool pausedHere = !paused.load(std::memory_order_acquire);
                if (pausedHere) setPaused(true);
                const Answer a =
                    ask(BoxKind::Warning,
                        T(common::msg::COMPR_TEXTO13) + bracketedFolder(folder) + T(common::msg::COMPR_TEXTO14),
                        Buttons::AbortRetry);
                if (pausedHere) setPaused(false);
                if (a == Answer::Retry) continue;
                addLog(T(kDiskFullLog) + bracketedFolder(folder));
                fail(JobError::DiskFull, folder);
                return false;
            }
            addLog(T(common::msg::COMPR_TEXTO27));
            fail(JobError::WriteFailed, settings.outputName + ": " + errnoText(err));
            return false;
        }
    }

    // If the write fails, the buffer and its offset stay as they were. Code that reads the file
    // back or writes past the buffer must call this first.
    bool flush() {
        if (buffer.empty()) return true;
        if (!writeAt(bufferStart, buffer)) return false;
        bufferStart += buffer.size();
        buffer.clear();
        return true;
    }

    bool append(std::span<const std::uint8_t> data) {
        // Flushes when the new bytes would not fit. Data of a full buffer's size or more therefore
        // always finds the buffer empty below and goes straight to the file: with 300,000 bytes
        // buffered and a piece of 1,048,576, the 300,000 are written first and the piece follows
        // directly.
        if (buffer.size() + data.size() > kWriteBuffer && !flush()) return false;
        if (buffer.empty()) bufferStart = end;
        if (data.size() >= kWriteBuffer) {
            if (!writeAt(end, data)) return false;
            end += data.size();
            bufferStart = end;
            return true;
        }
        buffer.insert(buffer.end(), data.begin(), data.end());
        end += data.size();
        return true;
    }

    // Rewrites bytes already appended (a local header once its entry is complete).
    bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> data) {
        // Here the old bytes are still in memory and are patched there. The new bytes must cover
        // no more than what was appended, as the copy does not grow the buffer.
        if (!buffer.empty() && offset >= bufferStart) {
            std::memcpy(buffer.data() + (offset - bufferStart), data.data(), data.size());
            return true;
        }
        // The range straddles the start of the buffer. With bufferStart = 1000, a 40-byte header
        // at 980 reaches 1020; without the flush, a later one would put the old bytes 1000 to 1019
        // back over the new header.
        if (!buffer.empty() && offset + data.size() > bufferStart && !flush()) return false;
        return writeAt(offset, data);
    }

    // Drops everything after `offset` (later appends overwrite it; the file is cut at the end).
    void rewind(std::uint64_t offset) {
        // `offset` must not lie past `end`, or the resize would add zero bytes instead of dropping
        // some.
        if (!buffer.empty() && offset >= bufferStart) {
            buffer.resize(offset - bufferStart);
        } else {
            // The cut lies at or before the buffered bytes, so all of them go. Bytes already in
            // the file stay there until they are overwritten or truncated, and `written` keeps
            // counting them.
            buffer.clear();
            bufferStart = offset;
        }
        end = offset;
    }

    // Writes the central directory of the finished entries and the end record, and closes the file.
    bool finishArchive() {
        const std::uint64_t directoryAt = end;
        std::vector<std::uint8_t> bytes;
        for (const formats::zip::EntryRecord& e : finished) {
            formats::zip::encodeCentralHeader(e, bytes);
            // Hands the directory over in parts of about 1 MiB, so an archive of many entries does
            // not build it whole in memory.
            if (bytes.size() >= kWriteBuffer) {
                if (!append(bytes)) return false;
                bytes.clear();
            }
        }
        if (!append(bytes)) return false;
        bytes.clear();
        formats::zip::encodeEnd(finished.size(), directoryAt, end - directoryAt, bytes);
        if (!append(bytes) || !flush()) return false;
        // A rewind near the end can leave old bytes behind the end record, for example when a last
        // entry of 5,000,000 deflated bytes is stored as 4,990,000 plain ones. They must go, as
        // the end record belongs at the end of the file.
        if (written > end) {
            const int err = file->truncate(end);
            if (err != 0) {
                addLog(T(common::msg::COMPR_TEXTO27));
                fail(JobError::WriteFailed, settings.outputName + ": " + errnoText(err));
                return false;
            }
        }
        // A write error may show up only at the close, so its result decides whether the archive
        // counts as complete. The handle is dropped either way, which tells keepUnfinished() that
        // the file is already closed.
        const int err = file->close();
        file.reset();
        if (err != 0) {
            if (err == ENOSPC || err == EDQUOT) {
                addLog(T(kDiskFullLog) + bracketedFolder(folder));
                fail(JobError::DiskFull, folder);
            } else {
                addLog(T(common::msg::COMPR_TEXTO27));
                fail(JobError::WriteFailed, settings.outputName + ": " + errnoText(err));
            }
            return false;
        }
        return true;
    }

    bool namesAnInput(const std::string& name) {
        std::uint64_t dev = 0, ino = 0;
        // A name that cannot be identified, such as one that does not exist yet, counts as no
        // input.
        return services.files->identify(name, &dev, &ino) && inputIds.count({dev, ino}) != 0;
    }

    bool renameOutput() {
        // setUp() made the same check, but the name may have come to stand for an input while the
        // job ran, and the rename would then replace that input.
        if (namesAnInput(settings.outputName)) {
            fail(JobError::OutputIsInput, settings.outputName);
            return false;
        }
        if (!services.fileSystem->rename(temp, settings.outputName)) {
            fail(JobError::WriteFailed, "cannot rename " + temp + " to " + settings.outputName);
            return false;
        }
        // An empty `temp` means there is no part file left to remove or keep.
        temp.clear();
        res.outputs = {settings.outputName};
        return true;
    }

    // ---------------------------------------------------------------- set-up

    bool plan() {
        entries.reserve(settings.files.files.size());
        std::set<std::string> names;
        for (const ListedFile& f : settings.files.files) {
            struct stat st {};
            for (;;) {
                if (stopRequested()) return false;
                // stat follows symbolic links, so a link is planned with the type, size and
                // identity of its target.
                const bool found = ::stat(f.path.c_str(), &st) == 0;
                if (found && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) break;
                // Something that exists but is neither a regular file nor a folder, such as a
                // pipe, leaves no errno of its own and is reported as EINVAL.
                const int err = found ? EINVAL : errno;
                const Answer a = ask(BoxKind::Error,
                                     T(common::msg::COMPR_TEXTO10) + bracketed(f.path) + T(common::msg::COMPR_TEXTO11),
                                     Buttons::RetryCancel);
                if (a == Answer::Retry) continue;
                addLog(T(common::msg::COMPR_TEXTO12) + bracketed(f.path) + ".");
                fail(JobError::CannotReadInput, f.path + ": " + errnoText(err));
                return false;
            }
            Planned p;
            p.path = f.path;
            p.folder = S_ISDIR(st.st_mode);
            p.size = p.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
            std::string name = formats::zip::cleanEntryName(f.name, p.folder);
            if (name.empty())
                name = formats::zip::cleanEntryName(std::filesystem::path(f.path).filename().string(), p.folder);
            // Both the listed name and the last part of the path came out empty after cleaning.
            // This ends the job, whereas a refused or repeated name below only leaves its file
            // out.
            if (name.empty()) {
                fail(JobError::InvalidSettings, "no name to store for " + f.path);
                return false;
            }
            if (const NameRefusal r = nameRefusal(name); r != NameRefusal::None) {
                // Extraction would refuse it, or give it back under another name.
                note(T(nameRefusalLog(r)) + bracketed(f.path), Note::LeftOut);
                continue;
            }
            if (!names.insert(name).second) {
                // Extracting both would leave one of them: the first stays, the second is skipped.
                note(T(kDuplicate) + bracketed(name) + T(kDuplicate2) +
                         bracketed(f.path),
                     Note::LeftOut);
                continue;
            }
            p.record.name = std::move(name);
            p.record.modified = formats::zip::dosDateTime(st.st_mtime);
            p.record.mode = static_cast<std::uint32_t>(st.st_mode);
            // The choice can rest on the listed size: the reader takes no more than that many
            // bytes, and data that deflating does not shrink is stored plain, so neither final
            // size exceeds it. The header is written before the data and later rewritten in place,
            // so its layout has to be settled here.
            p.record.zip64Sizes = formats::zip::sizeNeedsZip64(p.size);
            // Folders carry no data and are stored at any level.
            p.record.method = level > 0 && !p.folder ? formats::zip::kMethodDeflated : formats::zip::kMethodStored;
            inputIds.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
            entries.push_back(std::move(p));
        }
        return true;
    }

    bool setUp() {
        // The part file is created as the last step of the set-up, so a failure before that leaves
        // nothing to clean up.
        if (services.dialogs == nullptr || settings.outputName.empty() || settings.files.files.empty()) {
            fail(JobError::InvalidSettings, settings.files.files.empty() ? "no files to pack" : "no output name");
            return false;
        }
        folder = outputFolderOf(settings.outputName);
        // What a job killed outright left behind in the same folder (its process is gone).
        common::removeStaleParts(folder);
        addLog(T(common::msg::COMPR_TEXTO9));
        noteHidden(settings.files.hidden);
        if (!plan()) return false;
        if (entries.empty()) {
            addLog(T(kInvalidJobLog));
            fail(JobError::InvalidSettings, "no file can be stored");
            return false;
        }
        if (namesAnInput(settings.outputName)) {
            fail(JobError::OutputIsInput, settings.outputName);
            return false;
        }
        std::int64_t bytes = 0;
        for (const Planned& p : entries) bytes += static_cast<std::int64_t>(p.size);
        {
            std::lock_guard lock(progressMutex);
            prog.filesTotal = static_cast<std::uint32_t>(entries.size());
            prog.filesRemaining = prog.filesTotal;
            prog.bytesTotal = bytes;
            prog.bytesRemaining = bytes;
            // The total gauge counts entries here: one block is one file or folder, however many
            // pieces it has.
            prog.blocksTotal = prog.filesTotal;
        }
        buffer.reserve(kWriteBuffer);
        return createOutput();
    }

    // ---------------------------------------------------------------- pipeline

    void startPipeline() {
        // Three slots per worker, within 8 to 64: one worker gets 8, four get 12, thirty-two get
        // 64 instead of 96. This also bounds memory, with at most 64 pieces of up to 1 MiB of
        // plain bytes in flight. The size must be fixed before the threads start, as they index
        // the ring by it.
        ring.resize(std::clamp<std::size_t>(3 * settings.workers, 8, 64));
        for (unsigned i = 0; i < settings.workers; ++i)
            workers.emplace_back([this] {
                const auto member = priority.join();
                workerLoop();
            });
        reader = std::thread([this] {
            const auto member = priority.join();
            readerLoop();
        });
    }

    void stopPipeline() {
        // The joins block until the threads leave by themselves. When the writer quits early, the
        // stop flag has to be set, or a reader waiting for a free slot would never return. A
        // second call finds nothing to join, so run() can repeat it for an exception that skipped
        // the call in runJob().
        if (reader.joinable()) reader.join();
        for (auto& w : workers)
            if (w.joinable()) w.join();
        workers.clear();
        ring.clear();
    }

    // Waits for the slot of piece `seq` to be free; nothing when the job stops.
    Slot* freeSlot(std::uint64_t seq) {
        std::unique_lock lock(m);
        // With 8 slots, piece 9 shares slot 1 with piece 1 and waits until that one is written, so
        // the reader never gets more than a ring ahead of the writer. A pause holds the reader
        // here, while workers still finish the pieces already handed over.
        cvReader.wait(lock, [&] {
            return stop.load() || (!paused.load() && ring[seq % ring.size()].state == SlotState::Free);
        });
        return stop.load() ? nullptr : &ring[seq % ring.size()];
    }

    void hand(Slot& slot) {
        {
            // The state and the count change under one lock, so a worker that sees the new count
            // also finds the slot filled.
            std::lock_guard lock(m);
            slot.state = SlotState::Filled;
            ++produced;
        }
        cvWorkers.notify_one();
    }

    // Reads piece bytes at `offset`: the number read (fewer at the end of a shrunk file), or nothing
    // when the job stops. An unreadable file asks Abort/Retry and is opened afresh for a retry.
    std::optional<std::size_t> readPiece(const Planned& p, std::unique_ptr<InputFile>& in,
                                         std::uint64_t offset, std::span<std::uint8_t> dst) {
        for (;;) {
            if (stopRequested()) return std::nullopt;
            int err = 0;
            // `in` stays open from piece to piece of an entry. An empty file is opened as well, so
            // one that cannot be read is noticed even though it has no bytes to give.
            if (!in) {
                InputInfo info;
                in = services.files->openInput(p.path, &info, &err);
            }
            if (in) {
                const std::int64_t r = in->readAt(offset, dst);
                if (r >= 0) return static_cast<std::size_t>(r);
                // readAt() returns a byte count or a negated error number: -5 becomes error 5.
                err = static_cast<int>(-r);
            }
            in.reset();
            if (!retryUnreadable(p.path, err)) return std::nullopt;
        }
    }

    void readerLoop() {
        try {
            std::uint64_t seq = 0;
            for (std::uint32_t ei = 0; ei < entries.size(); ++ei) {
                const Planned& p = entries[ei];
                std::unique_ptr<InputFile> in;
                std::uint64_t offset = 0;
                // The body runs at least once per entry, so a folder or an empty file also gets a
                // piece marked both first and last, which the writer needs to complete the entry.
                for (bool first = true;; first = false, ++seq) {
                    Slot* slot = freeSlot(seq);
                    if (slot == nullptr) return;
                    const std::size_t want =
                        static_cast<std::size_t>(std::min<std::uint64_t>(p.size - offset, kPieceSize));
                    slot->entry = ei;
                    slot->first = first;
                    slot->shrank = slot->grew = false;
                    slot->size = 0;
                    if (!p.folder) {
                        slot->plain.resize(want);
                        const auto got = readPiece(p, in, offset, slot->plain);
                        if (!got) return;
                        slot->size = static_cast<std::uint32_t>(*got);
                        // Fewer bytes than planned means the file became shorter. The piece is
                        // then the entry's last, and what was read so far is what gets stored.
                        slot->shrank = *got < want;
                    }
                    offset += slot->size;
                    slot->last = p.folder || slot->shrank || offset >= p.size;
                    if (slot->last && !p.folder && !slot->shrank && in) {
                        // A byte past the listed size: the file has grown since it was listed.
                        std::uint8_t probe = 0;
                        // The extra byte is only a sign for the log; the entry keeps to the listed
                        // size.
                        slot->grew = in->readAt(p.size, std::span(&probe, 1)) > 0;
                    }
                    // Copied before the hand-over, since afterwards the slot belongs to the
                    // workers and may even be on its way back to the ring.
                    const bool last = slot->last;
                    hand(*slot);
                    if (last) {
                        // The break skips the loop's own increment, and the next entry must not
                        // reuse this piece's number.
                        ++seq;
                        break;
                    }
                }
            }
        } catch (const std::exception& ex) {
            fail(JobError::Internal, ex.what());
        } catch (...) {
            fail(JobError::Internal, "the reader failed");
        }
        {
            // Also reached after an exception. The returns above skip it, as they are taken when
            // the job stops, and the stop flag then gets the workers out.
            std::lock_guard lock(m);
            readerDone = true;
        }
        cvWorkers.notify_all();
    }

    void workerLoop() {
        std::unique_ptr<formats::zip::PieceDeflater> deflater;
        try {
            // Each worker keeps one deflater for all its pieces, so no deflater is shared between
            // threads.
            if (level > 0) deflater = std::make_unique<formats::zip::PieceDeflater>(level);
        } catch (...) {
            fail(JobError::Internal, "the deflater could not be set up");
            return;
        }
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(m);
                // Pieces are claimed strictly in order, so looking at the slot of `nextClaim` is
                // enough. Without a stop, a worker leaves only when the reader is done and each
                // piece has been claimed.
                cvWorkers.wait(lock, [&] {
                    return stop.load() || (readerDone && nextClaim >= produced) ||
                           (nextClaim < produced && ring[nextClaim % ring.size()].state == SlotState::Filled);
                });
                if (stop.load() || nextClaim >= produced) return;
                slot = &ring[nextClaim % ring.size()];
                slot->state = SlotState::Working;
                ++nextClaim;
                // Passes the wake-up on: if more pieces have been handed out, another idle worker
                // starts on them.
                if (nextClaim < produced) cvWorkers.notify_one();
            }
            try {
                const std::span<const std::uint8_t> plain(slot->plain.data(), slot->size);
                slot->crc = formats::zip::crc32Of(0, plain);
                slot->ok = true;
                // Pieces are deflated independently, but the writer puts their outputs end to end
                // as one raw deflate stream. `last` therefore has to be right: it marks the piece
                // that ends the stream.
                if (deflater && !entries[slot->entry].folder) slot->ok = deflater->deflate(plain, slot->last, slot->packed);
            } catch (...) {
                // The slot is still marked Done below, so the writer meets the failure and reports
                // it instead of waiting for this piece for ever.
                slot->ok = false;
            }
            {
                std::lock_guard lock(m);
                slot->state = SlotState::Done;
            }
            cvWriter.notify_one();
        }
    }

    Slot* donePiece(std::uint64_t seq) {
        std::unique_lock lock(m);
        // Workers may finish out of order; the writer waits for exactly this piece, which keeps
        // the data in archive order. A pause holds the writer here too.
        cvWriter.wait(lock, [&] {
            return stop.load() || (!paused.load() && ring[seq % ring.size()].state == SlotState::Done);
        });
        return stop.load() ? nullptr : &ring[seq % ring.size()];
    }

    void release(Slot& slot) {
        {
            // From here on the reader may refill the slot, so the writer must have copied whatever
            // it still needs.
            std::lock_guard lock(m);
            slot.state = SlotState::Free;
        }
        cvReader.notify_one();
    }

    // Turns the deflated bytes of the entry being written, at [at, at + packed) of the archive,
    // into the `plain` bytes they hold, in place, with their CRC checked against `crc`: an entry
    // that deflating did not make smaller is stored with exactly the bytes read once, whatever
    // became of its file since. The plain bytes are no more than the deflated ones but may run
    // ahead of them for a while, so the deflated bytes a write covers are read before it.
    bool inflateInPlace(const Planned& p, std::uint64_t at, std::uint64_t packed, std::uint64_t plain,
                        std::uint32_t crc) {
        // The deflated bytes are read back from the file, so none of them may still sit in the
        // buffer.
        if (!flush()) return false;
        z_stream z{};
        // Negative window bits select raw deflate, without zlib header or checksum, as ZIP entries
        // hold it.
        if (inflateInit2(&z, -15) != Z_OK) {
            fail(JobError::Internal, "the inflater could not be set up");
            return false;
        }
        // Frees the inflater's state on each way out of the function.
        struct End {
            z_stream& z;
            ~End() { inflateEnd(&z); }
        } endStream{z};
        const auto broken = [&](const std::string& why) {
            fail(JobError::Internal, "the deflated bytes of " + p.path + " could not be stored as they are: " + why);
            return false;
        };
        std::vector<std::uint8_t> in;  // deflated bytes read and not yet consumed
        std::uint64_t readTo = 0;      // deflated bytes read so far
        const auto readUpTo = [&](std::uint64_t upTo) {
            upTo = std::min(upTo, packed);
            if (upTo <= readTo) return true;
            // Drops the consumed bytes and keeps the unread rest at the front, where the next
            // bytes are joined to it.
            in.erase(in.begin(), in.begin() + (z.next_in - in.data()));
            const std::size_t had = in.size();
            const std::size_t more = static_cast<std::size_t>(upTo - readTo);
            in.resize(had + more);
            const std::int64_t r = file->readAt(at + readTo, std::span(in.data() + had, more));
            // These bytes were written earlier, so a short read is an I/O error as well.
            if (r != static_cast<std::int64_t>(more)) {
                const int err = r < 0 ? static_cast<int>(-r) : EIO;
                addLog(T(common::msg::COMPR_TEXTO27));
                fail(JobError::WriteFailed, settings.outputName + ": " + errnoText(err));
                return false;
            }
            readTo = upTo;
            // The resize may have moved the vector, so the stream has to be pointed at the data
            // again.
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(in.size());
            return true;
        };
        std::vector<std::uint8_t> out(kPieceSize);
        std::uint64_t outAt = 0;
        std::uint32_t check = 0;
        for (int r = Z_OK; r != Z_STREAM_END;) {
            // A stop leaves the entry half converted. `openEntryAt` is still set at that point, so
            // keepUnfinished() cuts the entry off.
            if (stopRequested()) return false;
            if (z.avail_in == 0 && !readUpTo(readTo + kPieceSize)) return false;
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            r = inflate(&z, Z_NO_FLUSH);
            // If the deflated bytes run out before the stream ends, inflate makes no progress,
            // returns Z_BUF_ERROR and ends up here.
            if (r != Z_OK && r != Z_STREAM_END) return broken("inflate gave " + std::to_string(r));
            const std::size_t n = out.size() - z.avail_out;
            if (outAt + n > plain) return broken("more bytes than were read");
            // With readTo = 1,048,576, outAt = 1,000,000 and n = 100,000, the write would reach
            // 1,100,000 and destroy deflated bytes not yet read. So reading first goes on to
            // 2,148,576, or to the end of the deflated data if that comes earlier.
            if (outAt + n > readTo && !readUpTo(outAt + n + kPieceSize)) return false;
            check = formats::zip::crc32Of(check, std::span(out.data(), n));
            if (!writeAt(at + outAt, std::span(out.data(), n))) return false;
            outAt += n;
        }
        if (outAt != plain || check != crc) return broken("the bytes differ from those read");
        // writeAt() does not move `end`, which still lies after the deflated data. This sets it
        // right behind the plain bytes, where the next entry starts.
        rewind(at + plain);
        return true;
    }

    bool writeEntries() {
        std::uint64_t seq = 0;
        for (std::uint32_t ei = 0; ei < entries.size(); ++ei) {
            Planned& p = entries[ei];
            // Works on a copy, which gets the final method, sizes and checksum and moves to
            // `finished` once the entry is complete.
            formats::zip::EntryRecord rec = p.record;
            rec.localHeaderOffset = end;
            {
                std::vector<std::uint8_t> header;
                // A provisional header that holds the place: checksum and sizes are not known
                // before the data has passed, and the finished header is written over it at the
                // end of the entry.
                formats::zip::encodeLocalHeader(rec, header);
                openEntryAt = end;
                if (!append(header)) return false;
            }
            const std::uint64_t dataAt = end;
            std::uint64_t plainBytes = 0, packedBytes = 0;
            std::uint32_t crc = 0;
            bool shrank = false, grew = false;
            std::vector<std::uint8_t> onlyPiece;  // the plain bytes of a one-piece entry
            for (;; ++seq) {
                Slot* slot = donePiece(seq);
                if (slot == nullptr) return false;
                if (!slot->ok) {
                    fail(JobError::Internal, "a piece of " + p.path + " could not be deflated");
                    return false;
                }
                const std::span<const std::uint8_t> plain(slot->plain.data(), slot->size);
                const std::span<const std::uint8_t> data = rec.method == formats::zip::kMethodDeflated
                                                               ? std::span<const std::uint8_t>(slot->packed)
                                                               : plain;
                if (!append(data)) return false;
                // Joins the checksums by the piece's length, so the entry's checksum comes without
                // running over the bytes a second time.
                crc = formats::zip::crc32Join(crc, slot->crc, slot->size);
                plainBytes += slot->size;
                packedBytes += data.size();
                shrank = slot->shrank;
                grew = slot->grew;
                const bool last = slot->last;
                // When a one-piece entry did not shrink, its plain bytes are copied before the
                // slot is released, which saves reading them back from the archive. Longer entries
                // have already lost their earlier pieces and go through inflateInPlace().
                if (last && slot->first && rec.method == formats::zip::kMethodDeflated && packedBytes >= plainBytes)
                    onlyPiece.assign(plain.begin(), plain.end());
                {
                    std::lock_guard lock(progressMutex);
                    prog.bytesRead += slot->size;
                    prog.bytesStored += static_cast<std::int64_t>(data.size());
                    prog.bytesRemaining -= slot->size;
                    prog.currentFile = static_cast<std::int32_t>(ei);
                    if (slot->first) {
                        prog.currentName = rec.name;
                        prog.currentFileSize = static_cast<std::int64_t>(p.size);
                    }
                    prog.currentFilePosition = static_cast<std::int64_t>(plainBytes);
                }
                release(*slot);
                if (last) {
                    ++seq;
                    break;
                }
            }
            // Equal counts as not smaller: 100 bytes deflated to 100 or 105 are stored. An empty
            // file lands here too, as its deflate stream is no shorter than 0 bytes, and ends up
            // with no data at all.
            if (rec.method == formats::zip::kMethodDeflated && packedBytes >= plainBytes) {
                // Deflating did not make it smaller: the bytes are stored as they are.
                rec.method = formats::zip::kMethodStored;
                if (!onlyPiece.empty() || plainBytes == 0) {
                    rewind(dataAt);
                    if (!append(onlyPiece)) return false;
                } else if (!inflateInPlace(p, dataAt, packedBytes, plainBytes, crc)) {
                    return false;
                }
                packedBytes = plainBytes;
            }
            rec.crc32 = crc;
            rec.compressedSize = packedBytes;
            rec.uncompressedSize = plainBytes;
            {
                std::vector<std::uint8_t> header;
                formats::zip::encodeLocalHeader(rec, header);
                // The method may have changed from deflated to stored since the first header, so
                // this one replaces it whole, at the same offset.
                if (!rewrite(rec.localHeaderOffset, header)) return false;
            }
            if (shrank)
                note(T(kShrank) + bracketed(p.path) + T(kShrank2) +
                         common::INTTOSTRC(static_cast<std::int64_t>(plainBytes)),
                     Note::Changed);
            if (grew)
                note(T(kGrew) + bracketed(p.path) + T(kGrew2) +
                         common::INTTOSTRC(static_cast<std::int64_t>(plainBytes)),
                     Note::Changed);
            storedTotal += packedBytes;
            // Entering `finished` and clearing `openEntryAt` belong together and come after the
            // final header: a cancel before this point drops the entry, one after it keeps the
            // entry.
            finished.push_back(std::move(rec));
            openEntryAt.reset();
            {
                std::lock_guard lock(progressMutex);
                --prog.filesRemaining;
                ++prog.blocksDone;
                // Takes off the bytes that never came. For a file listed with 1000 bytes and read
                // to 800, the pieces took off 800 and this removes the other 200; normally the
                // difference is 0.
                prog.bytesRemaining -= static_cast<std::int64_t>(p.size) - static_cast<std::int64_t>(plainBytes);
            }
        }
        return true;
    }

    // ---------------------------------------------------------------- the job thread

    bool runJob() {
        if (!setUp()) return false;
        setState(JobState::Running);
        startPipeline();
        const bool ok = writeEntries();
        stopPipeline();
        // A cancel can arrive after the last entry was written, so success of the step alone is
        // not enough; the same holds after finishArchive().
        if (!ok || cancelled.load()) return false;
        setState(JobState::Finishing);
        if (!finishArchive() || cancelled.load()) return false;
        if (!renameOutput()) return false;
        addLog(T(common::msg::COMPR_TEXTO17));
        return true;
    }

    void removeUnfinished() {
        // The file is closed before it is removed. An empty `temp` means it was never created or
        // already has its final name.
        file.reset();
        if (temp.empty()) return;
        const bool removed = services.fileSystem->remove(temp);
        addLog(unfinishedRemovedLine(settings.outputName, temp, removed, services.text));
        temp.clear();
    }

    // A cancel that keeps the archive: the entry being written is dropped and the finished ones get
    // their central directory, so what stays is a ZIP archive of the files complete before the cancel.
    void keepUnfinished() {
        if (temp.empty()) return;
        if (file) {  // else the cancel came once the archive was complete and closed
            // Nothing is cut when the cancel fell between two entries. With no entry finished,
            // what remains is an archive with an empty directory.
            if (openEntryAt) rewind(*openEntryAt);
            if (!finishArchive()) {
                removeUnfinished();
                return;
            }
        }
        // If the output name belongs to an input or the rename fails, the archive stays under its
        // temporary name, and the result lists that name so the user can find it.
        if (namesAnInput(settings.outputName) || !services.fileSystem->rename(temp, settings.outputName)) {
            res.outputs = {temp};
            std::lock_guard lock(failureMutex);
            // A detail recorded earlier is kept.
            if (errorDetail.empty()) errorDetail = "the unfinished archive stays as " + temp;
        } else {
            res.outputs = {settings.outputName};
        }
        temp.clear();
        addLog(T(zipmsg::kKept) + common::INTTOSTRC(static_cast<std::int64_t>(finished.size())));
    }

    void run() {
        const auto member = priority.join();
        const bool ok = runGuarded([this] { return runJob(); });
        // The flag has to be set before the joins in stopPipeline(), so that threads waiting for a
        // slot wake up and leave.
        if (!ok) requestStop();
        stopPipeline();
        const bool wasCancelled = cancelled.load(std::memory_order_acquire);
        if (!ok) {
            // The part is kept only for a cancel that asked for it and met no error; any other
            // unsuccessful end removes it.
            if (wasCancelled && keepPartial.load(std::memory_order_acquire) && error == JobError::None)
                keepUnfinished();
            else
                removeUnfinished();
        }
        const JobState endState = settle(ok, wasCancelled, res);
        // The result must be complete before the state changes: once ended() is true, result()
        // reads it without a lock.
        res.blocks = static_cast<std::uint32_t>(finished.size());
        res.storedBytes = static_cast<std::int64_t>(storedTotal);
        res.state = endState;
        setState(endState);
    }
};

ZipJob::ZipJob(ZipSettings settings, JobServices services)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(services))) {}

ZipJob::~ZipJob() {
    // A job still running is cancelled and waited for, because its thread uses `impl_`. After
    // wait() there is nothing left to do.
    if (impl_->thread.joinable()) {
        cancel();
        impl_->thread.join();
    }
}

void ZipJob::start() {
    // A job object runs once; further calls do nothing, even after the job has ended.
    if (impl_->started) return;
    impl_->started = true;
    impl_->setState(JobState::SettingUp);
    impl_->thread = std::thread([this] { impl_->run(); });
}

void ZipJob::wait() {
    // Returns at once when the job was never started or has already been waited for.
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool ZipJob::ended() const {
    const JobState s = impl_->state.load(std::memory_order_acquire);
    return s == JobState::Finished || s == JobState::Cancelled || s == JobState::Failed;
}

void ZipJob::pause() {
    if (!ended()) impl_->setPaused(true);
}

void ZipJob::resume() { impl_->setPaused(false); }

void ZipJob::setPriority(common::ThreadPriority p) { impl_->priority.set(p); }

void ZipJob::cancel(CancelMode mode) {
    // A cancel that comes after the end changes nothing about the result.
    if (ended()) return;
    impl_->cancelJob(mode);
}

JobProgress ZipJob::progress() const {
    // The writer updates the figures of a piece under this lock, so the copy never shows half of
    // such an update.
    std::lock_guard lock(impl_->progressMutex);
    return impl_->prog;
}

std::vector<std::string> ZipJob::takeLog() {
    std::lock_guard lock(impl_->logMutex);
    std::vector<std::string> lines;
    // The swap empties the shared log, so each line is handed out once and the lock is held only
    // briefly.
    lines.swap(impl_->log);
    return lines;
}

JobResult ZipJob::result() const {
    // Before the end only the state is filled in, as the job thread may still be writing `res`.
    if (!ended()) {
        JobResult running;
        running.state = impl_->state.load();
        return running;
    }
    return impl_->res;
}

}  // namespace quindrell::create
