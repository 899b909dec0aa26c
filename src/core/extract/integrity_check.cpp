#include "core/extract/integrity_check.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/archive/qvr_basics.h"
#include "core/common/byte_source.h"
#include "core/common/bytes.h"
#include "core/common/catalogue.h"
#include "core/common/cores.h"
#include "core/common/general.h"
#include "core/crypto/digests.h"
#include "core/extract/extract_messages.h"
#include "core/extract/qkd2_records.h"
#include "core/extract/structure_check.h"

namespace quindrell::extract {

using archive::ArchiveSession;

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Consecutive blocks are read in windows of up to this size (one read for many blocks, small
// enough to stay in a processor's own cache between the read and the digest); a hasher digests the
// blocks of one window's worth of stored bytes (at most kBatchBlocks of them) at a time. There is
// one hasher per usable processor, up to kMaxHashers.
constexpr std::size_t kWindow = 1u << 19;
constexpr std::uint32_t kBatchBlocks = 4096;
constexpr std::size_t kMaxHashers = 64;

const archive::TQVR* recordAt(const ArchiveSession& s, std::uint32_t v) {
    if (v == 0) return &s.QVR;
    return v < s.MULTI_QVR.size() ? &s.MULTI_QVR[v] : nullptr;
}

// The entries' names, copied into one buffer (one allocation for thousands of names).
class NameTable {
public:
    void reserve(std::size_t n) { ends_.reserve(n); }
    void push_back(std::string_view name) {
        text_.append(name);
        ends_.push_back(text_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

}  // namespace

CheckRequest archiveCheckRequest(const ArchiveSession& s) {
    CheckRequest r;
    r.mode = 1;
    r.oldFormat = s.FORMATO_ANTIGUO;
    if (r.oldFormat) {
        r.fileCount = s.NUM_FICHEROS;
        r.blockCount = s.NUM_BLOQUES;
        r.start = s.INICIO_DATOS_ANTIGUO;
        r.fileName = s.NOMBRE_ARCHIVO;
    } else {
        // What the listing puts into NUM_FICHEROS and NUM_BLOQUES for a QVR archive.
        r.fileCount = s.QVR.FICHEROS_AQUI;
        r.blockCount = s.QVR.N_BLOQUES;
        r.fileName = s.QVR.NOMBRE.empty() ? s.NOMBRE_ARCHIVO : s.QVR.NOMBRE;
    }
    return r;
}

CheckRequest volumeCheckRequest(const ArchiveSession& s, std::uint32_t volume) {
    CheckRequest r;
    r.mode = 2;
    r.volume = volume;
    if (const archive::TQVR* q = recordAt(s, volume)) {
        r.fileCount = q->FICHEROS_AQUI;
        r.blockCount = q->N_BLOQUES;
        r.fileName = q->NOMBRE;
    }
    return r;
}

struct IntegrityCheck::Impl {
    CheckRequest req;
    archive::TTABLA_BLOQUES table;
    std::vector<std::uint8_t> flags;           // per table entry: 0 not read, 1 matched, 2 damaged
    std::vector<std::uint32_t> owner;          // per block: FICHEROS index of its entry, or kNone
    NameTable names;                           // by FICHEROS index
    std::vector<std::uint32_t> fileEntries;    // FICHEROS indexes of the checked file's entries
    bool shortForm = false;
    std::uint32_t unchecked = 0;               // blocks asked for that the table does not have
    std::vector<std::string> findings;         // the structure's findings (QVR), as log lines
    std::vector<std::int64_t> entrySizes;      // by FICHEROS index: TAM (QKD2)
    std::shared_ptr<common::ByteSource> file;

    std::atomic<std::uint32_t> current{0};
    std::atomic<bool> done{false};
    std::atomic<std::uint16_t> code{CHECK_OK};
    std::atomic<bool> stopRequested{false};
    std::atomic<std::uint32_t> damagedCount{0};
    std::atomic<std::uint64_t> damagedBytes{0};
    mutable std::mutex lm;
    std::vector<std::string> lines;
    std::vector<std::uint8_t> damaged;         // by FICHEROS index (written by the thread)
    std::vector<std::uint32_t> damagedBlockList;
    std::jthread thread;

    Impl(const ArchiveSession& s, CheckRequest r) : req(std::move(r)) {
        const std::size_t entries = s.FICHEROS.size();
        names.reserve(entries);
        if (req.oldFormat) entrySizes.reserve(entries);
        for (const auto& f : s.FICHEROS) {
            names.push_back(f.NOMBRE);
            if (req.oldFormat) entrySizes.push_back(f.TAM);
        }
        damaged.assign(entries, 0);
        for (std::uint32_t i = 0; i < entries; ++i)
            if (req.oldFormat || s.FICHEROS[i].INDICE_QVR == req.volume) fileEntries.push_back(i);
        if (!req.oldFormat) {
            if (const archive::TQVR* q = recordAt(s, req.volume)) {
                table = q->TABLA_BLOQUES;
                for (const archive::StructureFinding& f : q->structure) findings.push_back(findingText(f));
                // One file of a set: how it fits between the files read around it.
                if (req.mode == 2)
                    for (const archive::StructureFinding& f : setFindingsAt(s, req.volume)) findings.push_back(findingText(f));
            }
            // Protected names that the pass phrase proven on the archive does not decipher.
            if (s.QVR.CONTRASENA_OK)
                for (std::size_t n = 0; n < fileEntries.size(); ++n) {
                    const archive::Tfichero& f = s.FICHEROS[fileEntries[n]];
                    if (!f.OCULTO || f.DESCIFRADO) continue;
                    findings.push_back(
                        ownText(own::CHECK_ENTRY_NAME, {common::INTTOSTRC(static_cast<std::int64_t>(n))}));
                    damaged[fileEntries[n]] = 1;
                }
            // Only blocks of the table can be checked, whatever count was asked for.
            if (req.blockCount > table.size()) {
                unchecked = req.blockCount - static_cast<std::uint32_t>(table.size());
                req.blockCount = static_cast<std::uint32_t>(table.size());
            }
            flags.assign(table.size(), 0);
            shortForm = (req.mode == 2 && req.volume != 0) || s.QVR.FICHEROS_AQUI == 0 || fileEntries.empty();
            buildOwners(s);
        }
        if (req.source) file = std::move(req.source);
        else file = common::FileSource::open(req.fileName);
        if (!file) code.store(CHECK_CANNOT_OPEN);
        // The records of an old archive each take at least 9 bytes.
        if (file && req.oldFormat) {
            const std::uint64_t start = static_cast<std::uint64_t>(std::max<std::int64_t>(req.start, 0));
            req.blockCount = std::min(req.blockCount, Qkd2Records::mostBlocks(file->size() - std::min(start, file->size())));
        }
    }

    // owner[b] := the first entry, in FICHEROS order, whose block range holds b (a skip list makes
    // this linear however the ranges overlap). Only blocks of the table can have an owner: the
    // count of the header may claim more than the table holds.
    void buildOwners(const ArchiveSession& s) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(req.blockCount, table.size()));
        owner.assign(n, kNone);
        std::vector<std::uint32_t> nextFree(static_cast<std::size_t>(n) + 1);
        for (std::uint32_t i = 0; i <= n; ++i) nextFree[i] = i;
        auto find = [&](std::uint32_t b) {
            std::uint32_t root = b;
            while (nextFree[root] != root) root = nextFree[root];
            while (nextFree[b] != root) {
                const std::uint32_t up = nextFree[b];
                nextFree[b] = root;
                b = up;
            }
            return root;
        };
        for (std::uint32_t idx : fileEntries) {
            const auto& f = s.FICHEROS[idx];
            if (f.PRIMER_BLOQUE >= n) continue;
            const std::uint32_t hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{f.PRIMER_BLOQUE} + f.N_BLOQUES, n));
            for (std::uint32_t b = find(f.PRIMER_BLOQUE); b < hi; b = find(b + 1)) {
                owner[b] = idx;
                nextFree[b] = b + 1;
            }
        }
    }

    void addLine(std::string line) {
        std::lock_guard l(lm);
        lines.push_back(std::move(line));
    }

    void blockLine(std::uint32_t n, std::uint32_t entry, common::MessageId text, bool named) {
        std::string line("      -BL(");
        line.append(common::INTTOSTRC(n)).push_back(')');
        if (named && entry != kNone && entry < names.size()) line.append("[").append(names[entry]).append("]");
        line.append(":").append(common::DT(text)).push_back('"');
        addLine(std::move(line));
    }

    void mark(std::uint32_t entry) {
        if (entry != kNone && entry < damaged.size()) damaged[entry] = 1;
    }

    // What a hasher found for one block; whoever applies the verdicts turns it into lines and marks.
    enum : std::uint8_t { kBlockOk = 0, kBlockMismatch = 1, kBlockMissing = 2 };

    void requestStop() { stopRequested.store(true); }

    // Blocks [0, blockCount) cut into batches of at most one read window of stored bytes.
    std::vector<std::uint32_t> batchStarts() const {
        std::vector<std::uint32_t> starts;
        std::uint64_t bytes = 0;
        std::uint32_t count = 0;
        for (std::uint32_t k = 0; k < req.blockCount; ++k) {
            std::uint64_t len = 0;
            if (k < table.size() && table[k].TAM <= archive::kMaxStoredBlockSize) len = table[k].TAM;
            if (count > 0 && (bytes + len > kWindow || count >= kBatchBlocks)) count = 0;
            if (count == 0) {
                starts.push_back(k);
                bytes = 0;
            }
            bytes += len;
            ++count;
        }
        starts.push_back(req.blockCount);
        return starts;
    }

    // One hasher: reads (a window at a time) and digests the blocks of the batches it takes.
    struct Hasher {
        // Filled by reads before any byte of it is looked at: left uninitialised.
        std::unique_ptr<std::uint8_t[]> window = std::make_unique_for_overwrite<std::uint8_t[]>(kWindow);
        std::uint64_t winStart = 0, winEnd = 0;  // file range held in `window`
        // Blocks waiting to be digested: their numbers and their bytes in the window.
        std::vector<std::uint32_t> run;
        std::vector<std::span<const std::uint8_t>> bytes;
        std::vector<std::array<std::uint8_t, 32>> digests;
    };

    // Where block k's stored bytes lie, when the table gives a range a block can have.
    std::optional<std::uint64_t> readablePos(std::uint32_t k) const {
        if (k >= table.size()) return std::nullopt;
        const archive::TBDB& e = table[k];
        if (e.POSICION < 0 || e.TAM > archive::kMaxStoredBlockSize) return std::nullopt;
        const auto pos = static_cast<std::uint64_t>(e.POSICION);
        if (!file->contains(pos, e.TAM)) return std::nullopt;
        return pos;
    }

    // The stored bytes of block k in the hasher's window (read there when they are not), or the
    // verdict that no digest is needed for. A read takes block k and the blocks of the batch that
    // follow it in the file without a gap, up to a window's worth: the bytes the batch needs and
    // no more.
    struct Stored {
        std::span<const std::uint8_t> bytes;
        std::optional<std::uint8_t> verdict;
    };
    Stored stored(Hasher& h, std::uint32_t k, std::uint32_t batchEnd) {
        if (k >= table.size()) return {{}, kBlockMissing};
        const archive::TBDB& e = table[k];
        if (e.POSICION < 0 || e.TAM > archive::kMaxStoredBlockSize)
            return {{}, kBlockMismatch};  // no block of the writer is that large
        const auto pos = static_cast<std::uint64_t>(e.POSICION);
        if (!file->contains(pos, e.TAM)) return {{}, kBlockMissing};
        if (pos < h.winStart || pos + e.TAM > h.winEnd) {
            std::uint64_t end = pos + e.TAM;
            for (std::uint32_t j = k + 1; j < batchEnd; ++j) {
                const std::optional<std::uint64_t> p = readablePos(j);
                if (!p || *p != end || end + table[j].TAM - pos > kWindow) break;
                end += table[j].TAM;
            }
            if (!file->readAt(pos, std::span(h.window.get(), end - pos))) {
                h.winStart = h.winEnd = 0;
            } else {
                h.winStart = pos;
                h.winEnd = end;
            }
        }
        if (pos < h.winStart || pos + e.TAM > h.winEnd) return {{}, kBlockMissing};
        return {std::span<const std::uint8_t>(h.window.get() + (pos - h.winStart), e.TAM), std::nullopt};
    }

    std::uint8_t compare(const std::array<std::uint8_t, 32>& digest, std::uint32_t k) const {
        return std::equal(digest.begin(), digest.end(), table[k].DIGESTO.begin()) ? kBlockOk : kBlockMismatch;
    }

    // True when block k's stored bytes lie in the hasher's window.
    bool inWindow(const Hasher& h, std::uint32_t k) const {
        if (k >= table.size() || table[k].POSICION < 0) return false;
        const auto pos = static_cast<std::uint64_t>(table[k].POSICION);
        return pos >= h.winStart && pos + table[k].TAM <= h.winEnd;
    }

    // The verdicts of blocks [first, end) into verdicts[first, end). The blocks whose bytes lie in
    // one window are digested together (two at a time, see sha256Each) before the window moves.
    void judge(Hasher& h, std::uint32_t first, std::uint32_t end) {
        h.run.clear();
        h.bytes.clear();
        const auto digestRun = [&] {
            h.digests.resize(h.run.size());
            crypto::sha256Each(h.bytes, h.digests);
            for (std::size_t i = 0; i < h.run.size(); ++i) verdicts[h.run[i]] = compare(h.digests[i], h.run[i]);
            h.run.clear();
            h.bytes.clear();
        };
        for (std::uint32_t k = first; k < end; ++k) {
            if (stopRequested.load(std::memory_order_relaxed)) return;
            if (!h.run.empty() && !inWindow(h, k)) digestRun();  // the window may move for block k
            const Stored s = stored(h, k, end);
            if (s.verdict) {
                verdicts[k] = *s.verdict;
                continue;
            }
            h.run.push_back(k);
            h.bytes.push_back(s.bytes);
        }
        digestRun();
    }

    // The batches of one check. Hashers take them in order from one counter and judge them side by
    // side; a batch is applied (its lines, marks and flags, in block order) once it and every batch
    // before it are judged, by whichever hasher finds it so. Nobody waits for anybody: a hasher that
    // finds another applying goes on judging, and the one applying looks again before it leaves.
    struct Batches {
        std::vector<std::uint32_t> starts;                 // batch b: blocks [starts[b], starts[b + 1])
        std::unique_ptr<std::atomic<bool>[]> judged;       // per batch, set once its verdicts are in
        std::atomic<std::size_t> next{0};                  // the next batch to take
        std::atomic<bool> applying{false};                 // a hasher is applying verdicts
        std::size_t applied = 0;                           // batches applied (by the one applying)
        std::size_t count() const { return starts.size() - 1; }
    };
    std::vector<std::uint8_t> verdicts;                    // per block: written by its hasher

    void applyJudged(Batches& b, std::uint32_t& entry) {
        while (!b.applying.exchange(true)) {
            while (b.applied < b.count() && b.judged[b.applied].load(std::memory_order_acquire) &&
                   !stopRequested.load(std::memory_order_relaxed)) {
                for (std::uint32_t k = b.starts[b.applied]; k < b.starts[b.applied + 1]; ++k)
                    applyVerdict(k, verdicts[k], entry);
                ++b.applied;
            }
            const std::size_t applied = b.applied;
            b.applying.store(false);
            // A batch judged while this hasher was applying, by a hasher that found it applying.
            if (applied >= b.count() || !b.judged[applied].load() || stopRequested.load()) return;
        }
    }

    void hasherMain(Batches& b, std::uint32_t& entry) {
        Hasher h;
        while (!stopRequested.load(std::memory_order_relaxed)) {
            const std::size_t n = b.next.fetch_add(1, std::memory_order_relaxed);
            if (n >= b.count()) return;
            judge(h, b.starts[n], b.starts[n + 1]);
            if (stopRequested.load(std::memory_order_relaxed)) return;
            b.judged[n].store(true);
            applyJudged(b, entry);
        }
    }

    void applyVerdict(std::uint32_t k, std::uint8_t v, std::uint32_t& entry) {
        if (k < owner.size() && owner[k] != kNone) entry = owner[k];
        if (k < table.size()) flags[k] = v == kBlockOk ? 1 : 2;
        if (v != kBlockOk) {
            const std::uint16_t why = v == kBlockMismatch ? CHECK_MISMATCH : CHECK_DATA_MISSING;
            code.store(why);
            if (!shortForm || req.volume != 0) mark(entry);
            damagedBlockList.push_back(k);
            damagedCount.fetch_add(1, std::memory_order_relaxed);
            if (k < table.size()) damagedBytes.fetch_add(table[k].TAM, std::memory_order_relaxed);
            if (req.repairLines) {
                std::string line("  -BL(");
                line.append(common::INTTOSTRC(k))
                    .append("): ")
                    .append(common::messageOf(common::LANG_ESP, common::msg::YORCH_TEXTO45.number));
                addLine(std::move(line));
            } else {
                blockLine(k, entry,
                          why == CHECK_MISMATCH ? common::msg::DESC_CHECK_TEXTO6 : common::msg::DESC_CHECK_TEXTO5,
                          !shortForm);
            }
        }
        current.store(k + 1, std::memory_order_relaxed);
    }

    // One hasher per usable processor (the check thread is one of them), as many as there are
    // batches to share.
    void runQvr() {
        Batches b;
        b.starts = batchStarts();
        if (b.count() == 0) return;
        b.judged = std::make_unique<std::atomic<bool>[]>(b.count());
        verdicts.resize(req.blockCount);
        std::uint32_t entry = fileEntries.empty() ? kNone : fileEntries.front();
        const std::size_t threads =
            std::clamp<std::size_t>(std::min<std::size_t>(common::usableCores(), kMaxHashers), 1, b.count());
        {
            std::vector<std::jthread> helpers;
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back([&] { hasherMain(b, entry); });
            hasherMain(b, entry);
        }
        // Every hasher has ended: what is judged and not yet applied is applied here.
        applyJudged(b, entry);
    }

    // The records are read as the extraction reads them (Qkd2Records); an entry is damaged when a
    // record of its data is, when its data fall short of its size or run past it, and when they are
    // never reached.
    void runQkd2() {
        const std::uint32_t entries = static_cast<std::uint32_t>(std::min<std::size_t>(names.size(), req.fileCount));
        Qkd2Records records(*file, static_cast<std::uint64_t>(std::max<std::int64_t>(req.start, 0)), entries,
                            req.blockCount);
        std::uint32_t entry = 0;
        std::uint32_t named = 0;  // the entry a block's line names: the one before the ends read with it
        bool open = entries > 0;  // the data of `entry` are being read
        std::int64_t read = 0;    // bytes of them read so far
        const auto name = [&](std::uint32_t i) { return std::string(i < names.size() ? names[i] : ""); };
        const auto fail = [&](std::uint16_t why, std::uint32_t n, common::MessageId text) {
            code.store(why);
            blockLine(n, kNone, text, false);
            if (open) mark(entry);
        };
        // Data short of the entry's size, or past it (its end mark is missing, so the data of the
        // entries after it were read into it), as the extraction finds them.
        const auto endOfData = [&] {
            if (!open || read == entrySizes[entry]) return;
            const bool shortOfIt = read < entrySizes[entry];
            code.store(shortOfIt ? CHECK_DATA_MISSING : CHECK_MISMATCH);
            addLine(ownText(shortOfIt ? own::INCOMPLETE_OLD : own::LONGER_OLD,
                            {name(entry), common::INTTOSTRC(read), common::INTTOSTRC(entrySizes[entry])}));
            mark(entry);
        };
        for (std::uint32_t k = 0;;) {
            if (stopRequested.load(std::memory_order_relaxed)) return;
            const Qkd2Records::Record r = records.next();
            if (r.kind == Qkd2Records::Kind::End) break;
            if (r.kind == Qkd2Records::Kind::FileEnd) {
                endOfData();
                open = records.file() != entry;
                entry = static_cast<std::uint32_t>(records.file());
                read = 0;
                continue;
            }
            addLine(std::string(common::DT(common::msg::DESC_CHECK_TEXTO3)) + "\"" + name(named) + "\"");
            named = entry;
            if (r.badTag) fail(CHECK_BAD_TAG, k, common::msg::DESC_CHECK_TEXTO4);
            if (r.missing) fail(CHECK_DATA_MISSING, k, common::msg::DESC_CHECK_TEXTO5);
            else if (r.badSum) fail(CHECK_MISMATCH, k, common::msg::DESC_CHECK_TEXTO6);
            read += static_cast<std::int64_t>(r.data.size());
            current.store(++k, std::memory_order_relaxed);
        }
        // The data ended: the current file short of its size, the files after it never reached.
        endOfData();
        for (std::uint32_t i = open ? entry + 1 : entries; i < entries; ++i) {
            code.store(CHECK_DATA_MISSING);
            addLine(ownText(own::NOT_REACHED, {name(i)}));
            mark(i);
        }
        current.store(req.blockCount, std::memory_order_relaxed);
    }

    // What the reader found wrong with how the file's parts fit together, and the blocks that
    // could not be checked for want of a table entry.
    void logFindings() {
        if (unchecked > 0) {
            // One line for all of them, named after the entry of the table's last block.
            const std::uint32_t entry = owner.empty() ? kNone : owner.back();
            code.store(CHECK_DATA_MISSING);
            if (!shortForm || req.volume != 0) mark(entry);
            blockLine(static_cast<std::uint32_t>(table.size()), entry, common::msg::DESC_CHECK_TEXTO5, !shortForm);
        }
        for (std::string& line : findings) {
            code.store(CHECK_MISMATCH);
            addLine(std::move(line));
        }
    }

    void run() {
        if (file) {
            if (req.oldFormat) runQkd2();
            else runQvr();
            if (!req.oldFormat && !stopRequested.load()) logFindings();
        }
        if (!stopRequested.load()) done.store(true, std::memory_order_release);
    }
};

IntegrityCheck::IntegrityCheck(const ArchiveSession& session, CheckRequest request)
    : impl_(std::make_unique<Impl>(session, std::move(request))) {
    impl_->thread = std::jthread([this] { impl_->run(); });
}

IntegrityCheck::~IntegrityCheck() { stop(); }

void IntegrityCheck::stop() {
    impl_->requestStop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void IntegrityCheck::requestStop() { impl_->requestStop(); }

void IntegrityCheck::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool IntegrityCheck::finished() const { return impl_->done.load(std::memory_order_acquire); }
std::uint32_t IntegrityCheck::blocksChecked() const { return impl_->current.load(std::memory_order_relaxed); }
std::uint32_t IntegrityCheck::blockCount() const { return impl_->req.blockCount; }

int IntegrityCheck::gauge() const {
    const std::uint32_t n = impl_->req.blockCount;
    if (n == 0) return 100;
    return static_cast<int>(std::uint64_t{100} * blocksChecked() / n);
}

std::uint16_t IntegrityCheck::errorCode() const { return impl_->code.load(); }
std::uint32_t IntegrityCheck::damagedCount() const { return impl_->damagedCount.load(std::memory_order_relaxed); }
std::uint64_t IntegrityCheck::damagedBytes() const { return impl_->damagedBytes.load(std::memory_order_relaxed); }

std::size_t IntegrityCheck::logSize() const {
    std::lock_guard l(impl_->lm);
    return impl_->lines.size();
}

std::vector<std::string> IntegrityCheck::log() const {
    std::lock_guard l(impl_->lm);
    return impl_->lines;
}

std::vector<std::uint32_t> IntegrityCheck::damagedBlocks() const {
    if (!finished()) return {};
    return impl_->damagedBlockList;
}

std::vector<std::uint32_t> IntegrityCheck::damagedEntries() const {
    std::vector<std::uint32_t> out;
    if (!finished()) return out;
    for (std::uint32_t i = 0; i < impl_->damaged.size(); ++i)
        if (impl_->damaged[i]) out.push_back(i);
    return out;
}

void IntegrityCheck::apply(ArchiveSession& session) const {
    const bool running = impl_->thread.joinable() && !finished();
    if (running) return;  // the thread still writes its results
    if (!impl_->req.oldFormat) {
        archive::TQVR* q = impl_->req.volume == 0 ? &session.QVR
                           : impl_->req.volume < session.MULTI_QVR.size() ? &session.MULTI_QVR[impl_->req.volume]
                                                                          : nullptr;
        if (q != nullptr) {
            const std::size_t n = std::min(impl_->flags.size(), q->TABLA_BLOQUES.size());
            for (std::size_t k = 0; k < n; ++k) {
                if (impl_->flags[k] == 1) q->TABLA_BLOQUES[k].DANADO = false;
                else if (impl_->flags[k] == 2) q->TABLA_BLOQUES[k].DANADO = true;
            }
        }
    }
    if (!finished() || !impl_->file) return;
    for (std::uint32_t i : impl_->fileEntries) {
        if (i >= session.FICHEROS.size()) continue;
        session.FICHEROS[i].COMPROBADO = true;
        if (impl_->damaged[i]) session.FICHEROS[i].DANADO = true;
    }
}

}  // namespace quindrell::extract
