#include "core/repair/block_check.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "core/archive/qvr_header_trailer.h"
#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/extract/integrity_check.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"
#include "core/extract/structure_check.h"

namespace quindrell::repair {
namespace {

struct Cancelled {};

bool headerBad(const archive::TQVR& q) { return q.MAL_SECCION1 || q.MAL_SECCION2 || q.MAL_SECCION3; }

}  // namespace

struct RepairCheck::Impl {
    std::string path;
    CheckMode mode;
    TTVZ request;
    bool checkBlocks = true;
    CheckEntries entries = CheckEntries::Named;

    archive::ArchiveSession session;
    std::vector<BlockState> states;
    CheckOutcome result;
    FramingInfo framing;
    std::uint64_t base = 1;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> done{false};
    std::atomic<bool> framed{false};
    std::atomic<int> gFiles{0}, gTable{0};
    std::atomic<std::uint32_t> count{0};
    mutable std::mutex m;  // guards lines and check
    std::vector<std::string> lines;
    std::unique_ptr<extract::IntegrityCheck> check;
    bool merged = false;  // the block check's lines are in `lines`
    std::size_t named = 0;  // entries of session.FICHEROS whose names are decoded
    std::jthread thread;

    void add(std::string line) {
        std::lock_guard l(m);
        lines.push_back(std::move(line));
    }
    void add(common::MessageId id) { add(std::string(common::DT(id))); }
    // What the reader found wrong with how the file's parts fit together: each finding is damage.
    void addFindings(const archive::TQVR& q) {
        for (const archive::StructureFinding& f : q.structure) add(extract::findingText(f));
    }

    void run() {
        try {
            body();
            decodeNames();
        } catch (const Cancelled&) {
            result.cancelled = true;
        } catch (...) {
            add(REPAIR_CHECK_FAILED);
            result.verdict = Verdict::NoStatus;
        }
        done.store(true, std::memory_order_release);
    }

    void endVerdict(Verdict v) { result.verdict = v; }

    // The names of the clear entries, left as stored by the read, decoded as the archive reader
    // does (the block check works on its own copies of the records meanwhile).
    void decodeNames() {
        for (; named < session.FICHEROS.size(); ++named) {
            if (named % 256 == 0 && stopRequested.load(std::memory_order_relaxed)) throw Cancelled{};
            archive::Tfichero& f = session.FICHEROS[named];
            if (f.OCULTO) continue;
            archive::TNOMBRE_CIFRADO stored;
            stored.swap(f.NOMBRE_CIFRADO);
            extract::setNameFromStored(f, stored);
        }
    }

    // The file as the archive reader frames it: its size, the reader's result, and the magic and
    // version word as they stand.
    struct Framed {
        std::uint64_t size = 0;
        std::uint8_t result = 0;
        bool ownMagic = false;
        std::uint16_t versionWord = 0;
    };

    void body() {
        const std::optional<Framed> f = readFraming();
        if (!f) return;
        if (!(mode == CheckMode::Copy ? copyFramingServes(*f) : framingServes(*f))) return;
        gTable.store(100, std::memory_order_relaxed);
        gFiles.store(100, std::memory_order_relaxed);
        framed.store(true, std::memory_order_release);
        if (!checkBlocks) {
            states.assign(session.QVR.TABLA_BLOQUES.size(), BlockState::Unchecked);
            endVerdict(Verdict::NoStatus);
            return;
        }
        checkTheBlocks(f->size);
        if (mode == CheckMode::Copy)
            copyBlocksVerdict();
        else
            blocksVerdict();
    }

    // Opens the file and reads it into the session; none (with the line and verdict said) when
    // the file cannot be opened.
    std::optional<Framed> readFraming() {
        auto file = common::FileSource::open(path);
        if (!file) {
            if (mode == CheckMode::Copy) {
                add(std::string(common::DT(common::msg::YORVREC_TEXTO4)) + "\"" + path + "\"" +
                    std::string(common::DT(common::msg::YORVREC_TEXTO5)));
                endVerdict(Verdict::None);
            } else {
                add(std::string(common::DT(common::msg::YORCH_TEXTO39)) + "\"" + path + "\"" +
                    std::string(common::DT(common::msg::YORCH_TEXTO40)));
                endVerdict(Verdict::NoStatus);
            }
            return std::nullopt;
        }
        Framed f;
        f.size = file->size();
        framing.actualSize = f.size;
        // The magic and the version word as they stand: the version is shown whenever the magic
        // is right, whether the reader accepted the version or not.
        std::array<std::uint8_t, 8> start{};
        f.ownMagic = file->readAt(0, start) && archive::hasQvrMagic(start);
        f.versionWord = static_cast<std::uint16_t>(start[6] | start[7] << 8);
        extract::ReaderUi ui;
        ui.gauge = [this](int g) { gFiles.store(g, std::memory_order_relaxed); };
        ui.tableGauge = [this](int g) { gTable.store(g, std::memory_order_relaxed); };
        ui.processEvents = [this] {
            if (stopRequested.load(std::memory_order_relaxed)) throw Cancelled{};
        };
        // The names are decoded while the blocks are being checked (decodeNames); a framing-only
        // read keeps no entries at all.
        const bool keepNames = checkBlocks && entries == CheckEntries::Named;
        f.result = extract::readArchiveForRepair(
            session, *file, path, ui, keepNames ? extract::RepairEntries::Stored : extract::RepairEntries::Counted);
        file.reset();
        if (stopRequested.load()) throw Cancelled{};
        return f;
    }

    // Copy mode: whether the framing lets the blocks be checked (a readable archive, the one the
    // request is about, undamaged); else the line and verdict are said.
    bool copyFramingServes(const Framed& f) {
        const archive::TQVR& q = session.QVR;
        if (f.result == extract::RESULT_VERSION) add(common::msg::YORVREC_TEXTO1);
        if (f.result == extract::RESULT_VERSION || f.result == extract::RESULT_NOT_ARCHIVE) {
            endVerdict(Verdict::Error);
            add(common::msg::YORVREC_TEXTO7);
            return false;
        }
        if (exchangeIdentity(q) != request.identity) {
            result.otherArchive = true;
            endVerdict(Verdict::Error);
            add(common::msg::YORVREC_TEXTO8);
            return false;
        }
        if (archive::anyPartDamaged(q)) {
            addFindings(q);
            endVerdict(Verdict::Error);
            add(common::msg::YORVREC_TEXTO9);
            return false;
        }
        result.framed = true;
        add(common::msg::YORVREC_TEXTO10);
        return true;
    }

    // Damaged mode: whether the framing lets the blocks be checked; what it tells goes to the
    // archive data, and where it ends the check the line and verdict are said.
    bool framingServes(const Framed& f) {
        const archive::TQVR& q = session.QVR;
        const bool tooShort = f.size < archive::kHeaderSize1 ||
                              (f.result == extract::RESULT_NOT_ARCHIVE && !headerBad(q) && !q.MAL_COLA &&
                               !q.MAL_TABLA_FICHEROS && !q.MAL_TABLA_BLOQUES);
        if (tooShort) {
            add(common::msg::YORCH_TEXTO4);
            endVerdict(Verdict::Unrecoverable);
            return false;
        }
        if (f.result == extract::RESULT_VERSION) {
            add(common::msg::YORCH_TEXTO6);
            framing.versionOnly = true;
            framing.version = f.versionWord;
            endVerdict(Verdict::NoStatus);
            return false;
        }
        if (f.result == extract::RESULT_NOT_ARCHIVE) {
            add(common::msg::YORCH_TEXTO8);
            endVerdict(Verdict::Unrecoverable);
            return false;
        }
        add(common::msg::YORCH_TEXTO41);
        // A header that fails its checksums, of the right magic and version: type and
        // version are shown all the same.
        if (headerBad(q) && f.ownMagic && f.versionWord == common::QKD_VERSION) {
            framing.versionOnly = true;
            framing.version = f.versionWord;
        }
        if (headerBad(q) && q.MAL_COLA) {
            add(common::msg::YORCH_TEXTO43);
            endVerdict(Verdict::Unrecoverable);
            return false;
        }
        if (!headerBad(q)) {
            framing.known = true;
            framing.kind = q.TIPO;
            framing.volume = q.VOLUMEN;
            framing.files = q.FICHEROS_AQUI;
            framing.version = q.VERSION;
            framing.headerSize = q.TAM_ARCHIVO;
        }
        result.framed = true;
        if (q.MAL_TABLA_BLOQUES) {
            addFindings(q);
            add(common::msg::YORCH_TEXTO45);
            endVerdict(Verdict::Unknown);
            return false;
        }
        return true;
    }

    // The blocks, against the table just read (the names are decoded meanwhile); the damaged
    // ones are marked and counted.
    void checkTheBlocks(std::uint64_t size) {
        const archive::TQVR& q = session.QVR;
        base = (!q.MAL_SECCION1 && q.TAM_ARCHIVO > 0) ? static_cast<std::uint64_t>(q.TAM_ARCHIVO) : std::max<std::uint64_t>(size, 1);
        count.store(static_cast<std::uint32_t>(q.TABLA_BLOQUES.size()));
        extract::CheckRequest req = extract::volumeCheckRequest(session, 0);
        req.blockCount = static_cast<std::uint32_t>(q.TABLA_BLOQUES.size());
        req.repairLines = true;
        {
            std::lock_guard l(m);
            if (stopRequested.load()) throw Cancelled{};
            check = std::make_unique<extract::IntegrityCheck>(session, req);
        }
        try {
            decodeNames();
        } catch (const Cancelled&) {
            check->stop();
            throw;
        }
        while (!check->finished()) {
            if (stopRequested.load()) {
                check->stop();
                throw Cancelled{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        {
            auto more = check->log();
            std::lock_guard l(m);
            lines.insert(lines.end(), more.begin(), more.end());
            merged = true;
        }
        states.assign(q.TABLA_BLOQUES.size(), BlockState::Intact);
        for (std::uint32_t k : check->damagedBlocks())
            if (k < states.size()) states[k] = BlockState::Damaged;
        result.blocksChecked = true;
        result.damagedCount = check->damagedCount();
        result.damagedBytes = check->damagedBytes();
    }

    // Copy mode: an intact copy or a damaged one.
    void copyBlocksVerdict() {
        add(common::msg::YORVREC_TEXTO17);
        if (result.damagedCount == 0) {
            add(common::msg::YORVREC_TEXTO18);
            endVerdict(Verdict::Correct);
        } else {
            add(common::msg::YORVREC_TEXTO20);
            endVerdict(Verdict::Damaged);
        }
    }

    // Damaged mode: correct, recoverable, or costly when damaged blocks hold more than 35 % of
    // the file.
    void blocksVerdict() {
        add(common::msg::YORCH_TEXTO25);
        if (result.damagedCount == 0) {
            add(common::msg::YORCH_TEXTO27);
            // The structure's findings were logged by the block check: they are damage too.
            if (!archive::anyPartDamaged(session.QVR)) {
                add(common::msg::YORCH_TEXTO28);
                endVerdict(Verdict::Correct);
            } else {
                add(common::msg::YORCH_TEXTO30);
                endVerdict(Verdict::Recoverable);
            }
            return;
        }
        add(common::msg::YORCH_TEXTO32);
        endVerdict(Verdict::Recoverable);
        if (100 * result.damagedBytes / base > 35) {
            add(common::msg::YORCH_TEXTO35);
            endVerdict(Verdict::Costly);
        }
    }
};

RepairCheck::RepairCheck(std::string path, CheckMode mode, const TTVZ* request, bool checkBlocks, CheckEntries entries)
    : impl_(std::make_unique<Impl>()) {
    impl_->entries = entries;
    impl_->path = std::move(path);
    impl_->mode = mode;
    impl_->checkBlocks = checkBlocks;
    if (request) impl_->request = *request;
    impl_->thread = std::jthread([this] { impl_->run(); });
}

RepairCheck::~RepairCheck() { stop(); }

void RepairCheck::stop() {
    impl_->stopRequested.store(true);
    if (impl_->thread.joinable()) impl_->thread.join();
}

void RepairCheck::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool RepairCheck::finished() const { return impl_->done.load(std::memory_order_acquire); }
bool RepairCheck::framingDone() const { return impl_->framed.load(std::memory_order_acquire); }
int RepairCheck::gaugeFiles() const { return impl_->gFiles.load(std::memory_order_relaxed); }
int RepairCheck::gaugeTable() const { return impl_->gTable.load(std::memory_order_relaxed); }

int RepairCheck::gaugeBlocks() const {
    const std::uint32_t n = blockCount();
    if (n == 0) return finished() && impl_->result.blocksChecked ? 100 : 0;
    return static_cast<int>(std::uint64_t{100} * blocksChecked() / n);
}

std::uint32_t RepairCheck::blocksChecked() const {
    std::lock_guard l(impl_->m);
    return impl_->check ? impl_->check->blocksChecked() : 0;
}

std::uint32_t RepairCheck::blockCount() const { return impl_->count.load(); }

std::uint32_t RepairCheck::damagedCount() const {
    std::lock_guard l(impl_->m);
    return impl_->check ? impl_->check->damagedCount() : 0;
}

std::uint64_t RepairCheck::damagedBytes() const {
    std::lock_guard l(impl_->m);
    return impl_->check ? impl_->check->damagedBytes() : 0;
}

std::uint64_t RepairCheck::shareBase() const { return finished() ? impl_->base : 1; }

std::size_t RepairCheck::logSize() const {
    std::lock_guard l(impl_->m);
    std::size_t n = impl_->lines.size();
    // Lines of the running block check come after the framing's.
    if (impl_->check && !impl_->merged) n += impl_->check->logSize();
    return n;
}

std::vector<std::string> RepairCheck::log() const {
    std::lock_guard l(impl_->m);
    std::vector<std::string> out = impl_->lines;
    if (impl_->check && !impl_->merged) {
        auto more = impl_->check->log();
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

const CheckOutcome& RepairCheck::outcome() const { return impl_->result; }
const FramingInfo& RepairCheck::info() const { return impl_->framing; }
const archive::ArchiveSession& RepairCheck::session() const { return impl_->session; }
const std::vector<BlockState>& RepairCheck::blocks() const { return impl_->states; }

archive::ArchiveSession RepairCheck::takeSession() {
    archive::ArchiveSession out;
    if (finished()) std::swap(out, impl_->session);
    return out;
}

void RepairCheck::apply(archive::ArchiveSession& s) const {
    if (!finished()) return;
    s.resetArchive();
    s.QVR = impl_->session.QVR;
    s.FICHEROS = impl_->session.FICHEROS;
    s.NOMBRE_ARCHIVO = impl_->session.NOMBRE_ARCHIVO;
    s.NUM_FICHEROS = impl_->session.NUM_FICHEROS;
    s.NUM_OCULTOS = impl_->session.NUM_OCULTOS;
    s.NUM_ENTRADAS = impl_->session.NUM_ENTRADAS;
    s.TIPO_ARCHIVO = impl_->session.TIPO_ARCHIVO;
    auto& table = s.QVR.TABLA_BLOQUES;
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k].DANADO = k >= impl_->states.size() || impl_->states[k] != BlockState::Intact;
}

}  // namespace quindrell::repair
