#include "extract/extraction_job.h"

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
#include <mutex>
#include <stop_token>
#include <thread>

#include "archive/block_codec.h"
#include "archive/qvr_layout.h"
#include "common/catalogue.h"
#include "common/general.h"
#include "common/version.h"
#include "extract/byte_source.h"
#include "extract/extract_messages.h"
#include "extract/qkd2_extract.h"
#include "extract/qvr_reader.h"
#include "extract/safe_path.h"

namespace quindrell::extract {

using archive::ArchiveSession;
using archive::Tfichero;
using platform::Answer;
using platform::BoxKind;
using platform::Buttons;

std::string formatTimeLeft(std::int64_t previousRemaining, std::int64_t remaining) {
    const std::uint32_t rate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(previousRemaining - remaining));
    if (rate == 0) return "00:00:00:00";
    const std::int64_t s = remaining / static_cast<std::int64_t>(rate);
    auto two = [](std::int64_t v) {
        std::string t = std::to_string(v);
        return v < 10 && v >= 0 ? "0" + t : t;
    };
    return two((s / 3600) % 24) + ":" + two((s / 60) % 60) + ":" + two(s % 60) + ":00";
}

bool extractedWhole(const ExtractionResult& r) {
    return r.state == ExtractionState::Finished && r.filesSkipped == 0 && r.damagedBlocks == 0 &&
           r.undecodableBlocks == 0 && r.damagedRecords == 0 && r.filesIncomplete == 0 && r.filesMissing == 0 &&
           r.damagedVolumes == 0 && r.damagedFiles == 0;
}

void TimeLeftSampler::update(ExtractionProgress& p, std::chrono::steady_clock::time_point now) {
    if (p.state == ExtractionState::Running && !p.paused && !p.waitingForAnswer) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
        if (ms >= 1000) {
            const std::int64_t drop = (lastRemaining_ - p.bytesRemaining) * 1000 / ms;
            p.timeLeft = formatTimeLeft(p.bytesRemaining + drop, p.bytesRemaining);
            restart(now, p.bytesRemaining);
        }
    } else {
        restart(now, p.bytesRemaining);
    }
}

bool entryNameKnown(const Tfichero& e) {
    if (e.OCULTO) return e.DESCIFRADO;
    if (!e.DANADO) return true;
    // An undecodable name was replaced by the placeholder text of the language of the moment.
    if (e.NOMBRE == "ERROR" || e.NOMBRE == "*ENC*") return false;
    for (std::uint32_t lang = 0; lang < LANGUAGE_COUNT; ++lang)
        if (e.NOMBRE == messageOf(lang, msg::DESC_TEXTO9.number)) return false;
    return true;
}

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
const std::array<std::uint8_t, qvr::kBlockSize> kZeros{};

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
    qvr::FileKind kind = qvr::FileKind::Normal;
    std::vector<Piece> pieces;
    std::uint64_t blocks = 0;  // blocks of all pieces
    bool skip = false;         // refused before the start (logged)
    std::uint32_t folder = 0;  // same number as the entry before when in the same folder
};

struct RecordCopy {
    std::string path;
    archive::TTABLA_BLOQUES table;
    std::vector<std::uint8_t> flags;  // per block: 0 not read, 1 digest matched, 2 damaged
};

// Free -> Queued (stored bytes read) -> Done (decoded) -> Writing (handed to a worker for its
// positional write) -> Free, or WriteFailed until the job thread has dealt with the error.
enum class SlotState : std::uint8_t { Free, Queued, Done, Writing, WriteFailed };
enum class BlockStatus : std::uint8_t { Ok, Damaged, Undecodable, Missing };

struct Slot {
    SlotState state = SlotState::Free;
    std::uint64_t seq = 0;
    std::uint32_t entry = 0;
    std::uint32_t record = 0;
    std::uint32_t block = 0;
    std::uint32_t expected = 0;  // plain bytes the block must give
    qvr::FileKind kind = qvr::FileKind::Normal;
    qvr::BlockDigest digest{};
    bool readable = false;  // stored bytes read; false: not in the table, too large or unreadable
    bool inTable = false;
    std::uint32_t storedLen = 0;
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> plain;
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
};
constexpr std::uint32_t kMaxWriteGroup = 64;

// A target created ahead of its turn by a worker (SafeDestination::createNew), at most
// kSpecWindow entries after the one being written.
enum class SpecState : std::uint8_t { None, Queued, Working, Created, Failed };
struct Spec {
    SpecState state = SpecState::None;
    std::uint32_t entry = UINT32_MAX;  // plan index
    SafeDestination::NewFile file;
};
constexpr std::uint32_t kSpecWindow = 64;

// Blocks in flight at least (with 2N + 2 for N workers, the reader and the decoders run far enough
// ahead of the writer only with many workers).
constexpr std::size_t kMinSlots = 64;

// Entries of one folder to create ahead, taken by one worker at a time: creations in one folder
// wait for each other in the kernel anyway, so the other workers decode meanwhile.
struct CreateRun {
    std::uint32_t folder = 0;
    std::vector<std::uint32_t> entries;
};

std::string str(std::string_view v) { return std::string(v); }

}  // namespace

struct ExtractionJob::Impl {
    ExtractionSettings settings;
    platform::Dialogs* dialogs = nullptr;
    platform::FileSystem* fs = nullptr;
    platform::Clock* clock = nullptr;
    bool oldFormat = false;
    unsigned workers = 1;

    // QVR
    std::vector<PlanEntry> plan;
    std::map<std::uint32_t, RecordCopy> records;
    qvr::JobKeys keys;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> archiveIds;
    SafeDestination dest;
    // QKD2
    Qkd2Request qkd2;

    // Pipeline, guarded by m.
    std::mutex m;
    std::condition_variable cvWork, cvDone, cvFree;
    std::vector<Slot> slots;
    std::deque<std::uint64_t> queue;       // blocks to decode
    std::deque<WriteTask> writeQueue;      // results to write (served first)
    std::uint64_t outstandingWrites = 0;   // write tasks queued or running
    std::uint64_t blocksWriting = 0;       // results in those tasks
    // Targets created ahead of their turn (guarded by m as well). Whatever the in-order extraction
    // would not have made yet is taken away again before the job asks a question about a target,
    // takes a target the ordinary way, or ends; so the destination only ever differs from the
    // in-order result by new files (and their new folders) of entries still to come.
    std::vector<Spec> specs;                 // ring: entry e at e % kSpecWindow
    std::deque<CreateRun> createRuns;        // entries for the workers to create, by folder
    std::vector<std::uint32_t> busyFolders;  // folders a worker is creating in
    std::map<std::string, SafeDestination::FolderMade> specFolders;  // made ahead, not yet reached
    bool specOn = false;
    std::uint32_t specNext = 0;     // next plan entry to queue
    unsigned specWorking = 0;       // creations running
    std::condition_variable cvSpec;
    bool writeFailed = false;
    bool stop = false;
    bool paused = false;
    bool readerDone = false;
    std::uint64_t totalSeq = 0;
    // Who waits for what, so that a thread is woken only when what it waits for has come.
    std::uint64_t writerWaitsFrom = UINT64_MAX;  // the writer waits for the round that starts here
    bool drainWaits = false;                     // the writer waits for the last writes
    std::size_t readerWaitsFor = SIZE_MAX;       // the reader waits for this slot to be free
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

    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::jthread thread;

    // Writer state (job thread only).
    std::uint32_t currentEntry = kNone;
    std::shared_ptr<const UniqueFd> out;
    std::string outPath;
    bool skipCurrent = false;
    bool yesToAll = false;
    std::int64_t fileWritten = 0;
    std::uint64_t fileBlocksDone = 0;
    WriteTask group;                // results of the current file not yet handed to the workers
    std::uint32_t specBackoff = 0;  // entries to leave to the ordinary way after a surprise

    Impl(const ArchiveSession& s, ExtractionSettings st, ExtractionServices sv)
        : settings(std::move(st)),
          keys(randomVectorOf(s), s.QVR.CONTRASENA, settings.pass2, settings.openBlockKeyText),
          dest(settings.destination, [this](const std::string& l) { log(l); }) {
        dialogs = sv.dialogs;
        fs = sv.fileSystem != nullptr ? sv.fileSystem : &platform::systemFileSystem();
        clock = sv.clock != nullptr ? sv.clock : &platform::systemClock();
        oldFormat = s.FORMATO_ANTIGUO;
        workers = std::clamp(settings.workers, 1u, 256u);
        if (settings.refuseLinkedDestination) dest.refuseLinkedFolder();
        settings.pass2.assign(settings.pass2.size(), '\0');
        settings.pass2.clear();
        log(str(DT(msg::DESC_TOT_TEX2)));
        if (oldFormat) buildOld(s);
        else buildPlan(s);
    }

    static qvr::Vector16 randomVectorOf(const ArchiveSession& s) {
        qvr::Vector16 v{};
        std::copy_n(s.QVR.VECTOR1.begin(), std::min<std::size_t>(16, s.QVR.VECTOR1.size()), v.begin());
        return v;
    }

    void log(const std::string& line) {
        std::string safe = escapeForTerminal(line);
        std::lock_guard l(lm);
        logLines.push_back(std::move(safe));
    }

    void addArchiveId(const std::string& path) {
        struct stat st {};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0)
            archiveIds.emplace_back(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    }

    std::uint32_t selectionCount(const ArchiveSession& s) const {
        const std::int64_t n = std::max<std::int64_t>(0, s.FICHEROS_SELECCIONADOS_NUM);
        return static_cast<std::uint32_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(s.FICHEROS_SELECCIONADOS.size())));
    }

    void buildOld(const ArchiveSession& s) {
        qkd2.archivePath = s.NOMBRE_ARCHIVO.empty() ? s.QVR.NOMBRE : s.NOMBRE_ARCHIVO;
        qkd2.destination = dest.folder();
        qkd2.refuseLinkedDestination = settings.refuseLinkedDestination;
        qkd2.start = s.INICIO_DATOS_ANTIGUO;
        qkd2.blocksTotal = s.NUM_BLOQUES;
        const std::size_t n = std::min<std::size_t>(s.FICHEROS.size(), s.NUM_FICHEROS);
        for (std::size_t i = 0; i < n; ++i) qkd2.files.push_back({s.FICHEROS[i].NOMBRE, s.FICHEROS[i].TAM});
        const std::uint32_t count = selectionCount(s);
        for (std::uint32_t i = 0; i < count; ++i) qkd2.selection.push_back(s.FICHEROS_SELECCIONADOS[i]);
        addArchiveId(qkd2.archivePath);
        prog.oldFormat = true;
        prog.filesTotal = static_cast<std::uint32_t>(qkd2.files.size());
        prog.filesRemaining = prog.filesTotal;
        prog.bytesTotal = s.TAM_COMPRIMIDO;
        prog.bytesRemaining = prog.bytesTotal;
        if (!qkd2.files.empty()) {
            prog.currentName = qkd2.files[0].name;
            prog.currentSize = prog.currentRemaining = qkd2.files[0].size;
        }
    }

    const archive::TQVR* recordAt(const ArchiveSession& s, std::uint32_t idx) const {
        if (idx == 0) return &s.QVR;
        return idx < s.MULTI_QVR.size() ? &s.MULTI_QVR[idx] : nullptr;
    }

    Piece pieceOf(const ArchiveSession& s, const Tfichero& e) {
        if (!records.contains(e.INDICE_QVR)) {
            RecordCopy rc;
            if (const archive::TQVR* q = recordAt(s, e.INDICE_QVR)) {
                rc.path = q->NOMBRE;
                rc.table = q->TABLA_BLOQUES;
            }
            rc.flags.assign(rc.table.size(), 0);
            addArchiveId(rc.path);
            records.emplace(e.INDICE_QVR, std::move(rc));
        }
        return Piece{e.INDICE_QVR, e.PRIMER_BLOQUE, e.N_BLOQUES};
    }

    void buildPlan(const ArchiveSession& s) {
        const bool split = s.QVR.TIPO == qvr::kKindVolume;
        // Every file of the archive is protected from being overwritten, whether the job reads it
        // or not: the archive, or every volume of the set that was read.
        addArchiveId(s.QVR.NOMBRE.empty() ? s.NOMBRE_ARCHIVO : s.QVR.NOMBRE);
        if (split)
            for (const archive::TQVR& q : s.MULTI_QVR) addArchiveId(q.NOMBRE);
        const std::uint32_t count = selectionCount(s);
        prog.filesTotal = count;
        prog.bytesTotal = s.FICHEROS_SELECCIONADOS_TAM;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t v = s.FICHEROS_SELECCIONADOS[i];
            const auto& list = split ? s.FICHEROS_SELECCIONADOS_MULTIPARTES : s.FICHEROS;
            if (v >= list.size()) {
                ++handled;
                ++res.filesSkipped;
                continue;
            }
            const Tfichero& e = list[v];
            PlanEntry pe;
            pe.value = v;
            pe.name = e.NOMBRE;
            pe.size = std::max<std::int64_t>(0, e.TAM);
            pe.start = std::min<std::uint64_t>(e.INICIO, static_cast<std::uint64_t>(pe.size));
            pe.kind = e.OCULTO ? qvr::FileKind::Protected : e.INVISIBLE ? qvr::FileKind::Invisible : qvr::FileKind::Normal;
            if (!entryNameKnown(e)) {
                log(ownText(own::REFUSED_ENTRY_NOT_DECIPHERED, {INTTOSTRC(v)}));
                pe.skip = true;
            } else if (!dest.acceptName(pe.name)) {
                pe.skip = true;
            }
            if (!pe.skip) {
                pe.pieces.push_back(pieceOf(s, e));
                if (split)
                    for (std::uint32_t p : e.PARTES)
                        if (p < s.FICHEROS.size()) pe.pieces.push_back(pieceOf(s, s.FICHEROS[p]));
                for (const Piece& p : pe.pieces) pe.blocks += p.count;
                // Every entry has a block, an empty file too: a range that the reader cut to
                // nothing (first block past the table) leaves nothing to extract.
                if (pe.blocks == 0) {
                    log(ownText(own::REFUSED, {pe.name, ownText(own::REASON_NO_BLOCKS)}));
                    pe.skip = true;
                    pe.pieces.clear();
                } else {
                    noteShort(pe, split);
                }
            }
            if (pe.skip) {
                ++handled;
                ++res.filesSkipped;
                prog.bytesDone += pe.size;
            }
            plan.push_back(std::move(pe));
        }
        std::string_view previous;
        std::uint32_t folder = 0;
        for (PlanEntry& pe : plan) {
            const std::size_t cut = pe.name.find_last_of("/\\");
            const std::string_view here = std::string_view(pe.name).substr(0, cut == std::string::npos ? 0 : cut);
            if (here != previous) ++folder;
            pe.folder = folder;
            previous = here;
        }
        if (split) noteSetDamage(s, count);
        prog.filesRemaining = count - handled;
        prog.bytesRemaining = prog.bytesTotal - prog.bytesDone;
        for (const PlanEntry& pe : plan)
            if (!pe.skip) {
                prog.currentName = pe.name;
                prog.currentSize = prog.currentRemaining = pe.size;
                break;
            }
    }

    // An entry whose blocks do not reach from its start to its size: a piece of a set that was
    // not found (the file began in a volume not read, or goes on in one), or a table that the
    // reader cut short. It is extracted as far as it goes and reported.
    void noteShort(const PlanEntry& pe, bool split) {
        const auto size = static_cast<std::uint64_t>(pe.size);
        const std::uint64_t cover =
            pe.blocks > (UINT64_MAX - pe.start) / qvr::kBlockSize ? UINT64_MAX : pe.start + pe.blocks * qvr::kBlockSize;
        const std::uint64_t end = std::min(cover, size);
        if (pe.start == 0 && end == size) return;
        const std::string found = INTTOSTRC(static_cast<std::int64_t>(end - pe.start));
        report.push_back(ownText(split ? own::INCOMPLETE_IN_SET : own::INCOMPLETE_OLD, {pe.name, found, INTTOSTRC(pe.size)}));
        ++res.filesIncomplete;
    }

    // A set: the later volumes whose header or tables are damaged, and, when every file of the set
    // is selected, the files the set records that none of the volumes read holds.
    void noteSetDamage(const ArchiveSession& s, std::uint32_t count) {
        for (std::int64_t k = 2; k <= s.NUM_PARTES && k < static_cast<std::int64_t>(s.MULTI_QVR.size()); ++k) {
            const archive::TQVR& q = s.MULTI_QVR[static_cast<std::size_t>(k)];
            if (framingDamaged(q)) {
                report.push_back(ownText(own::DAMAGED_VOLUME, {q.NOMBRE}));
                ++res.damagedVolumes;
            }
        }
        const auto files = countSetFiles(s);
        if (!files || count != s.FICHEROS_SELECCIONADOS_MULTIPARTES.size() || files->found >= files->recorded) return;
        report.push_back(ownText(own::MISSING_IN_SET, {INTTOSTRC(files->recorded), INTTOSTRC(files->found)}));
        res.filesMissing = static_cast<std::uint32_t>(std::min<std::int64_t>(files->recorded - files->found, UINT32_MAX));
    }

    // ---- questions ------------------------------------------------------------------------------

    void setAsking(bool on) {
        std::lock_guard l(pm);
        prog.waitingForAnswer = on;
    }
    Answer ask(BoxKind kind, const std::string& text, Buttons buttons) {
        std::lock_guard q(questionMutex);
        setAsking(true);
        const Answer a = dialogs->message(kind, QKD_VERSION_TEXTO, text, buttons);
        setAsking(false);
        return a;
    }
    std::optional<std::string> askFile(const platform::FileDialogRequest& r) {
        std::lock_guard q(questionMutex);
        setAsking(true);
        auto a = dialogs->saveFile(r);
        setAsking(false);
        return a;
    }

    bool stopping() {
        std::lock_guard l(m);
        return stop;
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
        cvWork.notify_all();
        cvDone.notify_all();
        cvFree.notify_all();
    }

    void requestStop() {
        {
            std::lock_guard l(m);
            stop = true;
        }
        stopSource.request_stop();
        cvWork.notify_all();
        cvDone.notify_all();
        cvFree.notify_all();
    }

    void fail(ExtractionState state, ExtractionError error, const std::string& detail) {
        {
            std::lock_guard l(pm);
            if (res.error == ExtractionError::None) {
                res.state = state;
                res.error = error;
                res.detail = detail;
            }
        }
        requestStop();
    }

    // ---- reader thread --------------------------------------------------------------------------

    std::unique_ptr<FileSource> openVolume(const std::string& path) {
        while (true) {
            if (auto src = FileSource::open(path)) return src;
            if (stopping()) return nullptr;
            const Answer a = ask(BoxKind::Warning,
                                 str(DT(msg::DESC_TOT_TEX3)) + "[" + path + "]" + str(DT(msg::DESC_TOT_TEX4)),
                                 Buttons::AbortRetry);
            if (a != Answer::Retry) {
                log(str(DT(msg::DESC_TOT_TEX5)) + "[" + path + "].");
                fail(ExtractionState::Failed, ExtractionError::CannotOpenArchive, path);
                return nullptr;
            }
        }
    }

    void readerMain() {
        std::unique_ptr<FileSource> src;
        std::uint32_t srcRecord = kNone;
        std::uint64_t seq = 0;
        const std::size_t n = slots.size();
        for (std::uint32_t ei = 0; ei < plan.size(); ++ei) {
            const PlanEntry& pe = plan[ei];
            if (pe.skip) continue;
            std::uint64_t fileBlock = 0;
            for (const Piece& piece : pe.pieces) {
                RecordCopy& rc = records.at(piece.record);
                for (std::uint32_t k = 0; k < piece.count; ++k, ++fileBlock) {
                    {
                        std::unique_lock l(m);
                        readerWaitsFor = seq % n;
                        cvFree.wait(l, [&] { return stop || (!paused && slots[seq % n].state == SlotState::Free); });
                        readerWaitsFor = SIZE_MAX;
                        if (stop) return;
                    }
                    Slot& s = slots[seq % n];
                    s.seq = seq;
                    s.entry = ei;
                    s.record = piece.record;
                    s.block = piece.first + k;
                    s.kind = pe.kind;
                    // A piece that continues a file (its earlier volumes were not read) starts at
                    // its offset in the file, and its blocks have the sizes they have there.
                    const std::uint64_t offset = pe.start + fileBlock * qvr::kBlockSize;
                    s.expected = offset >= static_cast<std::uint64_t>(pe.size)
                                     ? 0
                                     : qvr::chunkSizeAt(static_cast<std::uint64_t>(pe.size), offset);
                    s.readable = false;
                    s.inTable = s.block < rc.table.size();
                    s.storedLen = 0;
                    if (s.inTable) {
                        const archive::TBDB& d = rc.table[s.block];
                        std::copy_n(d.DIGESTO.begin(), s.digest.size(), s.digest.begin());
                        if (d.TAM <= qvr::kMaxStoredBlockSize && d.POSICION >= 0) {
                            if (srcRecord != piece.record) {
                                src.reset();
                                src = openVolume(rc.path);
                                if (!src) return;
                                srcRecord = piece.record;
                            }
                            s.readable = src->readAt(static_cast<std::uint64_t>(d.POSICION),
                                                     std::span(s.stored.data(), d.TAM));
                            if (s.readable) s.storedLen = d.TAM;
                        }
                    }
                    {
                        std::lock_guard l(m);
                        s.state = SlotState::Queued;
                        queue.push_back(seq);
                    }
                    cvWork.notify_one();
                    ++seq;
                }
            }
        }
        {
            std::lock_guard l(m);
            readerDone = true;
            totalSeq = seq;
        }
        cvDone.notify_all();
    }

    // ---- workers --------------------------------------------------------------------------------

    void workerMain() {
        std::unique_ptr<qvr::BlockCodec> codec;
        try {
            codec = std::make_unique<qvr::BlockCodec>(keys);
        } catch (...) {
            fail(ExtractionState::Failed, ExtractionError::WriteFailed, "out of memory");
            return;
        }
        const std::size_t n = slots.size();
        while (true) {
            std::uint64_t seq = 0;
            WriteTask write;
            std::vector<std::uint32_t> create;
            {
                std::unique_lock l(m);
                cvWork.wait(l, [&] { return stop || !queue.empty() || !writeQueue.empty() || createReady(); });
                if (!writeQueue.empty()) {
                    write = writeQueue.front();
                    writeQueue.pop_front();
                } else if (stop) {
                    return;  // results handed for writing are written even after a stop
                } else if (createReady()) {
                    create = takeCreateRun();
                    if (create.empty()) continue;  // every entry of the run was taken already
                } else {
                    seq = queue.front();
                    queue.pop_front();
                }
            }
            if (write.count > 0) {
                writeResults(write);
                continue;
            }
            if (!create.empty()) {
                createRun(create);
                continue;
            }
            Slot& s = slots[seq % n];
            if (!s.inTable) {
                s.status = BlockStatus::Missing;
            } else if (!s.readable) {
                s.status = BlockStatus::Damaged;
            } else {
                const auto r = codec->decodeVerified(std::span(s.stored.data(), s.storedLen), s.digest, s.kind, s.expected);
                switch (r.status) {
                    case qvr::BlockCodec::Status::Ok:
                        std::copy(r.plain.begin(), r.plain.end(), s.plain.begin());
                        s.status = BlockStatus::Ok;
                        break;
                    case qvr::BlockCodec::Status::DigestMismatch:
                    case qvr::BlockCodec::Status::TooLarge:
                        s.status = BlockStatus::Damaged;
                        break;
                    case qvr::BlockCodec::Status::BadStream:
                    case qvr::BlockCodec::Status::WrongSize:
                        s.status = BlockStatus::Undecodable;
                        break;
                }
            }
            bool wake = false;
            {
                std::lock_guard l(m);
                s.state = SlotState::Done;
                std::uint64_t end = 0;
                wake = writerWaitsFrom != UINT64_MAX && roundGo(writerWaitsFrom, end);
            }
            if (wake) cvDone.notify_all();
        }
    }

    // Whether the round of results from `next` is complete: `workers` results, or the last ones;
    // `end` is just past the results done in order. Caller holds m.
    bool roundReady(std::uint64_t next, std::uint64_t& end) const {
        const std::size_t n = slots.size();
        std::uint64_t a = next;
        while (a < next + workers && (!readerDone || a < totalSeq) && slots[a % n].state == SlotState::Done) ++a;
        end = a;
        return a == next + workers || (readerDone && a == totalSeq);
    }

    // The writer may take the round from `next`: it is complete, and the writes of at most one
    // round before are still under way (so that a pause stops the writes within two rounds).
    // Caller holds m.
    bool roundGo(std::uint64_t next, std::uint64_t& end) const {
        return roundReady(next, end) && blocksWriting <= workers;
    }

    // A worker writes the results of a task at their place in their file with one call; the slots
    // are free again afterwards.
    void writeResults(WriteTask t) {
        const std::size_t n = slots.size();
        std::array<iovec, kMaxWriteGroup> parts{};
        std::int64_t bytes = 0;
        for (std::uint32_t i = 0; i < t.count; ++i) {
            const Slot& s = slots[(t.first + i) % n];
            parts[i].iov_base = const_cast<std::uint8_t*>(s.data);
            parts[i].iov_len = s.expected;
            bytes += s.expected;
        }
        Slot& head = slots[t.first % n];
        const int e = writeAllAtV(head.fd->get(), parts.data(), static_cast<int>(t.count), head.offset);
        if (e == 0) {
            for (std::uint32_t i = 0; i < t.count; ++i) slots[(t.first + i) % n].fd.reset();
            std::lock_guard l(pm);
            addDone(bytes);
        }
        bool wakeReader = false, wakeWriter = false;
        {
            std::lock_guard l(m);
            --outstandingWrites;
            for (std::uint32_t i = 0; i < t.count; ++i) {
                const std::size_t at = (t.first + i) % n;
                Slot& s = slots[at];
                if (e == 0) {
                    s.state = SlotState::Free;
                    wakeReader = wakeReader || at == readerWaitsFor;
                } else {
                    s.writeError = e;
                    s.state = SlotState::WriteFailed;
                }
            }
            blocksWriting -= t.count;
            if (e != 0) writeFailed = true;
            std::uint64_t end = 0;
            wakeWriter = e != 0 || (drainWaits && outstandingWrites == 0) ||
                         (writerWaitsFrom != UINT64_MAX && roundGo(writerWaitsFrom, end));
        }
        if (wakeReader) cvFree.notify_all();
        if (wakeWriter) cvDone.notify_all();
    }

    // ---- targets created ahead of their turn -----------------------------------------------------

    Spec& specAt(std::uint32_t entry) { return specs[entry % specs.size()]; }

    // The first run of entries whose folder no worker is creating in, or -1. Runs waiting have
    // folders in plan order, one run per folder, so only the first few need looking at. Caller
    // holds m.
    std::ptrdiff_t takeableRun() const {
        for (std::size_t i = 0; i < createRuns.size() && i <= busyFolders.size(); ++i)
            if (std::find(busyFolders.begin(), busyFolders.end(), createRuns[i].folder) == busyFolders.end())
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    // Caller holds m.
    bool createReady() const { return specOn && !paused && takeableRun() >= 0; }

    // Takes a run of entries to create (createReady() was true); each is Working. Caller holds m.
    std::vector<std::uint32_t> takeCreateRun() {
        const auto at = createRuns.begin() + takeableRun();
        CreateRun run = std::move(*at);
        createRuns.erase(at);
        std::vector<std::uint32_t> mine;
        for (std::uint32_t e : run.entries) {
            Spec& sp = specAt(e);
            if (sp.entry != e || sp.state != SpecState::Queued) continue;  // taken by the job thread
            sp.state = SpecState::Working;
            ++specWorking;
            mine.push_back(e);
        }
        if (!mine.empty()) busyFolders.push_back(run.folder);
        return mine;
    }

    // A worker creates the entries of one run in order; once speculation is off, the rest are
    // given up.
    void createRun(const std::vector<std::uint32_t>& run) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            bool on = true;
            {
                std::lock_guard l(m);
                on = specOn;
                if (!on)
                    for (std::size_t j = i; j < run.size(); ++j) {
                        specAt(run[j]).state = SpecState::Failed;
                        --specWorking;
                    }
            }
            if (!on) {
                cvSpec.notify_all();
                break;
            }
            speculate(run[i]);
        }
        bool more = false;
        {
            std::lock_guard l(m);
            busyFolders.erase(std::find(busyFolders.begin(), busyFolders.end(), plan[run.front()].folder));
            more = !createRuns.empty();
        }
        if (more) cvWork.notify_one();  // a run of this folder may wait
    }

    // Runs on a worker (or the job thread) for an entry whose plan it set Working.
    void speculate(std::uint32_t entry) {
        SafeDestination::NewFile file = dest.createNew(plan[entry].name);
        {
            std::lock_guard l(m);
            for (const SafeDestination::FolderMade& f : file.made) specFolders.emplace(f.key, f);
            file.made.clear();
            Spec& sp = specAt(entry);
            sp.state = file.fd.valid() ? SpecState::Created : SpecState::Failed;
            sp.file = std::move(file);
            --specWorking;
        }
        cvSpec.notify_all();
    }

    // Caller holds m. Queues the entries of the window after the entry `reached` - 1.
    void topUpSpeculation(std::uint32_t reached) {
        if (!specOn) return;
        const std::uint64_t limit = std::min<std::uint64_t>(plan.size(), std::uint64_t{reached} + specs.size());
        for (; specNext < limit; ++specNext) {
            const PlanEntry& pe = plan[specNext];
            if (pe.skip || pe.blocks == 0) continue;  // never opened
            Spec& sp = specAt(specNext);
            if (sp.state != SpecState::None) break;  // not taken yet (cannot happen: entries come in order)
            sp.entry = specNext;
            sp.state = SpecState::Queued;
            if (createRuns.empty() || createRuns.back().folder != pe.folder) createRuns.push_back(CreateRun{pe.folder, {}});
            createRuns.back().entries.push_back(specNext);
        }
    }

    // Caller holds m. The folders on the way to an entry that has been reached stay.
    void commitFolders(std::string_view name) {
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
    bool takeSpeculated(std::uint32_t ei) {
        SafeDestination::NewFile file;
        {
            std::unique_lock l(m);
            Spec& sp = specAt(ei);
            if (sp.entry != ei) return false;
            if (sp.state == SpecState::Queued) {
                sp.state = SpecState::Working;
                ++specWorking;
                l.unlock();
                speculate(ei);
                l.lock();
            }
            cvSpec.wait(l, [&] { return sp.state != SpecState::Working; });
            if (sp.state != SpecState::Created) return false;
            file = std::move(sp.file);
            sp = Spec{};
            commitFolders(plan[ei].name);
            topUpSpeculation(ei + 1);  // the workers are woken once per round
        }
        out = std::make_shared<const UniqueFd>(std::move(file.fd));
        outPath = dest.displayPath(plan[ei].name);
        return true;
    }

    // Takes every file and folder made ahead of its turn away again (files first, then folders,
    // innermost first, each only when empty), so that the destination is what the in-order
    // extraction has made so far. Speculation stays off until resumeSpeculation.
    void rollbackSpeculation() {
        std::vector<SafeDestination::NewFile> files;
        std::vector<SafeDestination::FolderMade> folders;
        {
            std::unique_lock l(m);
            specOn = false;
            createRuns.clear();
            cvSpec.wait(l, [&] { return specWorking == 0; });
            for (Spec& sp : specs) {
                if (sp.state == SpecState::Created) files.push_back(std::move(sp.file));
                sp = Spec{};
            }
            for (auto it = specFolders.rbegin(); it != specFolders.rend(); ++it) folders.push_back(it->second);
            specFolders.clear();
        }
        for (const SafeDestination::NewFile& f : files) SafeDestination::removeNew(f);
        for (const SafeDestination::FolderMade& f : folders) SafeDestination::removeFolder(f);
        if (!folders.empty()) dest.forgetFolders();
    }

    // After entry ei took the ordinary way: speculation goes on after it, or, when the ordinary
    // way met an existing target or a question, only after a growing number of entries.
    void resumeSpeculation(std::uint32_t ei, bool clean) {
        specBackoff = clean ? 0 : std::min<std::uint32_t>(2 * specBackoff + 1, 4096);
        {
            std::lock_guard l(m);
            if (stop || !dest.ready()) return;
            specOn = true;
            specNext = static_cast<std::uint32_t>(std::min<std::uint64_t>(plan.size(), std::uint64_t{ei} + 1 + specBackoff));
            topUpSpeculation(ei + 1);
        }
        cvWork.notify_all();
    }

    // Hands the results gathered for the current file to the workers.
    void flushGroup() {
        if (group.count == 0) return;
        {
            std::lock_guard l(m);
            writeQueue.push_back(group);
            ++outstandingWrites;
            blocksWriting += group.count;
        }
        group = WriteTask{};
    }

    // ---- writer (job thread) --------------------------------------------------------------------

    bool isArchive(std::uint64_t dev, std::uint64_t ino) const {
        return std::any_of(archiveIds.begin(), archiveIds.end(),
                           [&](const auto& id) { return id.first == dev && id.second == ino; });
    }

    void showFile(const PlanEntry& pe) {
        std::lock_guard l(pm);
        ++handled;
        prog.filesRemaining = prog.filesTotal - std::min(handled, prog.filesTotal);
        prog.currentName = pe.name;
        prog.currentSize = pe.size;
        prog.currentRemaining = pe.size;
        prog.filePercent = pe.size == 0 ? 100 : 0;
    }

    void closeCurrent() {
        if (currentEntry == kNone) return;
        const PlanEntry& pe = plan[currentEntry];
        const bool complete = fileBlocksDone >= pe.blocks;
        if (out) {
            out.reset();  // closed by the last write of the file
            std::lock_guard l(pm);
            if (complete) ++res.filesWritten;
            else res.incompleteFile = outPath;
        }
        currentEntry = kNone;
    }

    static std::string parentOf(const std::string& path) {
        const std::size_t cut = path.find_last_of("/\\");
        return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    }
    static std::string leafOf(const std::string& path) {
        const std::size_t cut = path.find_last_of("/\\");
        return cut == std::string::npos ? path : path.substr(cut + 1);
    }

    void skipTarget() {
        skipCurrent = true;
        std::lock_guard l(pm);
        ++res.filesSkipped;
    }

    // Opens the target of plan entry ei: created ahead of its turn, or the ordinary way.
    Step openTarget(std::uint32_t ei) {
        flushGroup();
        closeCurrent();
        const PlanEntry& pe = plan[ei];
        currentEntry = ei;
        skipCurrent = false;
        fileWritten = 0;
        fileBlocksDone = 0;
        showFile(pe);
        if (takeSpeculated(ei)) return Step::Go;
        rollbackSpeculation();
        // The files before this one are complete on disk before it is looked at, as in order.
        if (drainWrites() == Step::Stop) return Step::Stop;
        bool clean = true;
        const Step step = openTargetInOrder(ei, clean);
        if (step == Step::Go) resumeSpeculation(ei, clean);
        return step;
    }

    // The ordinary way: overwrite question, save-as, cannot-create question. `clean` is cleared
    // when the target existed or a question was asked.
    Step openTargetInOrder(std::uint32_t ei, bool& clean) {
        const PlanEntry& pe = plan[ei];
        const std::string path = dest.displayPath(pe.name);
        std::string chosen;  // another name from the save dialog
        SafeDestination::Target t;
        while (true) {
            t = dest.prepare(pe.name);
            if (t.problem != NameProblem::None) {
                clean = false;
                skipTarget();
                return Step::Go;
            }
            const SafeDestination::LeafState leaf = SafeDestination::leafState(t);
            if (leaf.exists) clean = false;
            if (!leaf.exists || !leaf.regular) break;
            // Whatever was answered before, the archive and its volumes are never replaced.
            if (isArchive(leaf.device, leaf.inode)) {
                log(ownText(own::REFUSED, {path, ownText(own::REASON_ARCHIVE_ITSELF)}));
                skipTarget();
                return Step::Go;
            }
            if (yesToAll) break;
            const Answer a = ask(BoxKind::Warning,
                                 str(DT(msg::DESC_TOT_TEX13)) + "\"" + path + "\"" + str(DT(msg::DESC_TOT_TEX14)),
                                 Buttons::YesNoCancelYesToAll);
            if (a == Answer::YesToAll) {
                yesToAll = true;
                break;
            }
            if (a == Answer::Yes) break;
            if (a == Answer::Cancel) {
                log(str(DT(msg::DESC_TOT_TEX16)));
                fail(ExtractionState::Cancelled, ExtractionError::UserCancelled, path);
                return Step::Stop;
            }
            platform::FileDialogRequest req;
            req.folder = parentOf(path);
            req.presetName = leafOf(path);
            if (auto c = askFile(req)) {
                chosen = *c;
                break;
            }
            if (stopping()) return Step::Stop;
        }
        while (true) {
            SafeDestination::Created c;
            const std::string& p = chosen.empty() ? path : chosen;
            struct stat st {};
            if (!chosen.empty() && ::stat(chosen.c_str(), &st) == 0 &&
                isArchive(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino))) {
                c.error = EPERM;  // never truncate the archive being read
            } else {
                c = chosen.empty() ? dest.create(t) : createChosenFile(chosen);
            }
            if (c.fd.valid()) {
                out = std::make_shared<const UniqueFd>(std::move(c.fd));
                outPath = p;
                return Step::Go;
            }
            if (c.refused) {
                skipTarget();
                return Step::Go;
            }
            clean = false;
            // "May be in use" only when that is what the system says; otherwise its own reason.
            const std::string why = c.error == 0 || inUseError(c.error)
                                        ? str(DT(msg::DESC_TOT_TEX15))
                                        : ownText(own::CANNOT_CREATE_BECAUSE, {systemReason(c.error)});
            const Answer a = ask(BoxKind::Warning, str(DT(msg::DESC_TOT_TEX13)) + "\"" + p + "\"" + why,
                                 Buttons::AbortRetry);
            if (a != Answer::Retry) {
                log(str(DT(msg::DESC_TOT_TEX17)) + "[" + p + "].");
                fail(ExtractionState::Failed, ExtractionError::CannotCreateTarget, p);
                return Step::Stop;
            }
            if (chosen.empty()) {
                t = dest.prepare(pe.name);
                if (t.problem != NameProblem::None) {
                    skipTarget();
                    return Step::Go;
                }
            }
        }
    }

    // The free-space question; Go once there is room (the job then stays paused), Stop on Abort.
    Step askForSpace(std::uint64_t pending) {
        setPaused(true);
        while (true) {
            const Answer a = ask(BoxKind::Warning,
                                 str(DT(msg::DESC_TOT_TEX11)) + "[\"" + dest.folder() + "\"]" + str(DT(msg::DESC_TOT_TEX12)),
                                 Buttons::AbortRetry);
            if (a != Answer::Retry) {
                fail(ExtractionState::Failed, ExtractionError::DiskFull, dest.folder());
                return Step::Stop;
            }
            const auto free = fs->freeSpace(dest.folder());
            if (!free || pending + 20 <= *free) return Step::Go;
        }
    }

    // Caller holds pm.
    void addDone(std::int64_t n) {
        prog.bytesDone += n;
        prog.bytesRemaining = prog.bytesTotal - prog.bytesDone;
        prog.totalPercent = prog.bytesTotal <= 0
                                ? 100
                                : static_cast<int>(std::clamp<std::int64_t>(prog.bytesDone * 100 / prog.bytesTotal, 0, 100));
    }

    Step writeBlock(Slot& s) {
        const PlanEntry& pe = plan[s.entry];
        RecordCopy& rc = records.at(s.record);
        if (s.inTable && s.status != BlockStatus::Missing)
            rc.flags[s.block] = s.status == BlockStatus::Damaged ? 2 : 1;
        ++fileBlocksDone;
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
        {
            std::lock_guard l(m);
            s.state = SlotState::Writing;
        }
        // Consecutive blocks of the file go out together (one write call, once per round).
        if (group.count > 0 && group.count < kMaxWriteGroup && s.seq == group.first + group.count) {
            ++group.count;
        } else {
            flushGroup();
            group = WriteTask{s.seq, 1};
        }
        return Step::Go;  // the workers are woken once per round
    }

    Step freeSlot(Slot& s) {
        std::lock_guard l(m);
        s.state = SlotState::Free;
        return Step::Go;  // the reader is woken once per round
    }

    void damageLine(const Slot& s, const PlanEntry& pe) {
        log(str(DT(msg::DESC_TOT_TEX18)) + INTTOSTRC(s.block) + str(DT(msg::DESC_TOT_TEX19)) + "[" + pe.name + "]" +
            str(DT(msg::DESC_TOT_TEX20)));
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
    Step settleWriteFailures() {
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
                if (s->writeError == ENOSPC) {
                    if (askForSpace(s->expected) == Step::Stop) return Step::Stop;
                } else {
                    log(ownText(own::WRITE_ERROR, {outPath, systemReason(s->writeError)}));
                    fail(ExtractionState::Failed, ExtractionError::WriteFailed, outPath);
                    return Step::Stop;
                }
                {
                    std::lock_guard l(m);
                    s->state = SlotState::Writing;
                    writeQueue.push_back(WriteTask{s->seq, 1});
                    ++outstandingWrites;
                    ++blocksWriting;
                }
                cvWork.notify_one();
            }
        }
    }

    // Waits until every result handed for writing is written.
    Step drainWrites() {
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
    void writerLoop() {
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
            for (std::uint64_t q = next; q < roundEnd; ++q) pending += slots[q % n].expected;
            const auto free = fs->freeSpace(dest.folder());
            if (free && pending + 20 >= *free && askForSpace(pending) == Step::Stop) return;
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
            cvWork.notify_all();
            bool wakeReader = false;
            {
                std::lock_guard l(m);
                wakeReader = readerWaitsFor != SIZE_MAX && slots[readerWaitsFor].state == SlotState::Free;
            }
            if (wakeReader) cvFree.notify_all();
            if (step == Step::Stop) return;
        }
    }

    void runQvr() {
        slots.resize(std::max<std::size_t>(2 * workers + 2, kMinSlots));
        specs.resize(kSpecWindow);
        for (Slot& s : slots) {
            s.stored.resize(qvr::kMaxStoredBlockSize);
            s.plain.resize(qvr::kBlockSize);
        }
        {
            std::vector<std::jthread> threads;
            threads.emplace_back([this] { readerMain(); });
            for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this] { workerMain(); });
            writerLoop();
            flushGroup();
            closeCurrent();
            requestStop();
        }  // joined
        rollbackSpeculation();  // targets of entries never reached
        keys.wipe();
        for (const std::string& line : report) log(line);
        std::lock_guard l(pm);
        if (res.error == ExtractionError::None && res.state != ExtractionState::Cancelled) {
            res.state = ExtractionState::Finished;
        }
    }

    void runOld() {
        Qkd2Hooks h;
        h.dialogs = dialogs;
        h.fileSystem = fs;
        h.log = [this](const std::string& l) { log(l); };
        h.holdWhilePaused = [this] {
            std::unique_lock l(m);
            cvFree.wait(l, [&] { return stop || !paused; });
            return !stop;
        };
        h.progress = [this](const Qkd2Progress& q) {
            std::lock_guard l(pm);
            prog.filesRemaining = q.fileCount - std::min(q.index, q.fileCount);
            prog.bytesTotal = q.archiveSize;
            prog.bytesDone = q.position;
            prog.bytesRemaining = q.archiveSize - q.position;
            prog.currentName = q.currentName;
            prog.currentSize = q.fileSize;
            prog.currentRemaining = q.fileSize - q.written;
            prog.filePercent = q.fileSize <= 0 ? 100 : static_cast<int>(std::clamp<std::int64_t>(q.written * 100 / q.fileSize, 0, 100));
            prog.totalPercent = q.archiveSize <= 0 ? 100 : static_cast<int>(std::clamp<std::int64_t>(q.position * 100 / q.archiveSize, 0, 100));
        };
        h.asking = [this](bool on) { setAsking(on); };
        h.protectedFiles = archiveIds;
        const Qkd2Summary sum = runQkd2Extraction(qkd2, h, stopSource.get_token());
        std::lock_guard l(pm);
        res.filesWritten = sum.filesWritten;
        res.filesSkipped = sum.filesSkipped;
        res.damagedRecords = sum.damagedRecords;
        res.filesIncomplete = sum.filesIncomplete;
        res.incompleteFile = sum.incompleteFile;
        switch (sum.outcome) {
            case Qkd2Outcome::Finished:
                if (res.state != ExtractionState::Cancelled) res.state = ExtractionState::Finished;
                break;
            case Qkd2Outcome::OpenFailed:
                res.state = ExtractionState::Failed;
                res.error = ExtractionError::CannotOpenArchive;
                res.detail = qkd2.archivePath;
                break;
            case Qkd2Outcome::Cancelled:
            case Qkd2Outcome::Stopped:
                res.state = ExtractionState::Cancelled;
                res.error = ExtractionError::UserCancelled;
                break;
        }
    }

    void run() {
        if (oldFormat) runOld();
        else runQvr();
        ExtractionState final;
        ExtractionError error;
        {
            std::lock_guard l(pm);
            final = res.state;
            error = res.error;
            if (final == ExtractionState::Finished) {
                prog.totalPercent = prog.filePercent = 100;
                prog.currentRemaining = 0;
                prog.filesRemaining = 0;
            }
        }
        if (final == ExtractionState::Finished) {
            log(str(DT(oldFormat ? msg::DESC_TOT_TEX10 : msg::DESC_TOT_TEX21)));
        } else if (oldFormat && error == ExtractionError::CannotOpenArchive) {
            log(str(DT(msg::DESC_TOT_TEX6)));
        }
        {
            std::lock_guard l(pm);
            prog.state = final;
            prog.paused = false;
            prog.waitingForAnswer = false;
        }
        ended.store(true, std::memory_order_release);
    }
};

ExtractionJob::ExtractionJob(const ArchiveSession& session, ExtractionSettings settings, ExtractionServices services)
    : impl_(std::make_unique<Impl>(session, std::move(settings), services)) {}

ExtractionJob::~ExtractionJob() {
    if (impl_->started.load()) {
        impl_->requestStop();
        wait();
    }
}

void ExtractionJob::start() {
    if (impl_->started.exchange(true)) return;
    {
        std::lock_guard l(impl_->pm);
        impl_->prog.state = ExtractionState::Running;
        impl_->res.state = ExtractionState::Running;
        impl_->sampler.restart(impl_->clock->now(), impl_->prog.bytesRemaining);
    }
    impl_->thread = std::jthread([this] { impl_->run(); });
}

void ExtractionJob::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool ExtractionJob::ended() const { return impl_->ended.load(std::memory_order_acquire); }

void ExtractionJob::pause() {
    if (!ended()) impl_->setPaused(true);
}

void ExtractionJob::resume() { impl_->setPaused(false); }

void ExtractionJob::cancel() {
    if (ended() || !impl_->started.load()) return;
    {
        std::lock_guard l(impl_->pm);
        if (impl_->res.state == ExtractionState::Running) {
            impl_->res.state = ExtractionState::Cancelled;
            impl_->res.error = ExtractionError::UserCancelled;
        }
    }
    impl_->log(str(DT(msg::DESC_TOT_TEX9)));
    impl_->requestStop();
}

ExtractionProgress ExtractionJob::progress() const {
    std::lock_guard l(impl_->pm);
    impl_->sampler.update(impl_->prog, impl_->clock->now());
    return impl_->prog;
}

std::vector<std::string> ExtractionJob::takeLog() {
    std::lock_guard l(impl_->lm);
    std::vector<std::string> out;
    out.swap(impl_->logLines);
    return out;
}

ExtractionResult ExtractionJob::result() const {
    std::lock_guard l(impl_->pm);
    return impl_->res;
}

void ExtractionJob::applyBlockFlags(ArchiveSession& session) const {
    if (!ended()) return;
    for (const auto& [idx, rc] : impl_->records) {
        archive::TQVR* q = idx == 0 ? &session.QVR : idx < session.MULTI_QVR.size() ? &session.MULTI_QVR[idx] : nullptr;
        if (q == nullptr) continue;
        const std::size_t n = std::min(rc.flags.size(), q->TABLA_BLOQUES.size());
        for (std::size_t k = 0; k < n; ++k) {
            if (rc.flags[k] == 1) q->TABLA_BLOQUES[k].DANADO = false;
            else if (rc.flags[k] == 2) q->TABLA_BLOQUES[k].DANADO = true;
        }
    }
}

}  // namespace quindrell::extract
