#include "repair/rebuild.h"

#include <algorithm>
#include <future>
#include <thread>
#include <unordered_map>

#include "archive/qvr_layout.h"
#include "crypto/digests.h"
#include "extract/byte_source.h"
#include "extract/qvr_reader.h"
#include "repair/exchange_file.h"

namespace quindrell::repair {
namespace {

constexpr std::uint64_t kWindowBytes = 16u << 20;
constexpr std::size_t kCopyChunk = 1u << 20;

bool headerBad(const archive::TQVR& q) { return q.MAL_SECCION1 || q.MAL_SECCION2 || q.MAL_SECCION3; }

struct Block {
    std::uint32_t size = 0;
    qvr::BlockDigest digest{};
    std::uint64_t offset = 0;
};

struct Layout {
    std::uint8_t kind = qvr::kKindSingle;
    std::uint32_t blockCount = 0;
    std::uint64_t posF = 0, posB = 0, dataStart = 0;
    std::uint64_t headerLen = qvr::kHeaderSize1;
    std::uint64_t tableLen = 0, dataEnd = 0, trailerPos = 0, total = 0;
};

enum class Fail { None, Essential, Read, Write, Cancelled };

class Rebuilder {
public:
    Rebuilder(const RebuildRequest& r, const std::atomic<bool>* stop, std::atomic<int>* gauge)
        : req_(r), q_(r.damaged), stop_(stop), gauge_(gauge) {}

    RebuildOutcome run() {
        if (isOneOfInputs(req_.outPath, {req_.damagedPath, req_.answerPath})) return result(REBUILD_OUTPUT_IS_INPUT);
        damaged_ = extract::FileSource::open(req_.damagedPath);
        answerFile_ = extract::FileSource::open(req_.answerPath);
        if (!damaged_ || !answerFile_) return result(REBUILD_CANNOT_OPEN);
        // The answer is read again here: what is used is what was proven.
        const std::int32_t a = readTvq(*answerFile_, q_, req_.blocks, answer_);
        if (a != TVQ_USABLE) return result(a == TVQ_NOTHING_NEEDED ? REBUILD_ESSENTIAL : REBUILD_READ_ERROR);
        if (!plan()) return result(REBUILD_ESSENTIAL);

        platform::FileSystem& fs = req_.fileSystem ? *req_.fileSystem : platform::systemFileSystem();
        const std::size_t slash = req_.outPath.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : req_.outPath.substr(0, slash + 1);
        if (auto free = fs.freeSpace(folder); free && *free < layout_.total) {
            out_.neededBytes = layout_.total;
            out_.noSpace = true;
            return result(REBUILD_ESSENTIAL);
        }
        if (!file_.create(req_.outPath)) return result(REBUILD_CANNOT_OPEN);

        Fail f = write();
        if (f == Fail::None && file_.written() != layout_.total) f = Fail::Write;
        if (f == Fail::None && !file_.close()) f = Fail::Write;
        if (f != Fail::None) {
            file_.discard();
            switch (f) {
                case Fail::Read: return result(REBUILD_READ_ERROR);
                case Fail::Cancelled: return result(REBUILD_CANCELLED);
                default: return result(REBUILD_WRITE_ERROR);
            }
        }
        out_.verified = verify(file_.tempPath());
        if (!file_.commit()) return result(REBUILD_WRITE_ERROR);
        return result(partial_ || !out_.verified ? REBUILD_PARTIAL : REBUILD_WHOLE);
    }

private:
    RebuildOutcome result(std::int32_t r) {
        out_.result = r;
        return out_;
    }

    // Where every part goes and where it comes from; false when an essential part is missing or
    // the parts do not fit together.
    bool plan() {
        Layout& L = layout_;
        const bool hdrBad = headerBad(q_);
        if (hdrBad && answer_.header) {
            const qvr::Header& h = *answer_.headerA;
            L.kind = h.kind;
            L.blockCount = h.blockCount;
            L.posF = h.fileTableOffset;
            L.posB = h.blockTableOffset;
            L.dataStart = h.dataStart;
        } else {
            if (hdrBad) {
                if (q_.MAL_COLA) return false;
                partial_ = true;
                L.kind = q_.COLA_TIPO;
            } else {
                L.kind = q_.TIPO;
            }
            L.blockCount = knownBlockCount(q_);
            L.posF = static_cast<std::uint64_t>(q_.POS_FICHEROS);
            L.posB = static_cast<std::uint64_t>(q_.POS_BLOQUES);
            L.dataStart = static_cast<std::uint64_t>(q_.INICIO_DATOS);
        }
        if (L.kind != qvr::kKindSingle && L.kind != qvr::kKindVolume) return false;
        L.headerLen = qvr::headerSize(L.kind);

        // The block table.
        if (q_.MAL_TABLA_BLOQUES) {
            if (!answer_.blockTable) return false;
            for (const auto& e : answer_.tableD) blocks_.push_back({e.storedSize, e.digest, e.offset});
            fromAnswerTable_ = true;
        } else {
            for (const auto& e : q_.TABLA_BLOQUES) {
                Block b;
                b.size = e.TAM;
                std::copy(e.DIGESTO.begin(), e.DIGESTO.begin() + 32, b.digest.begin());
                b.offset = e.POSICION < 0 ? UINT64_MAX : static_cast<std::uint64_t>(e.POSICION);
                blocks_.push_back(b);
            }
        }
        if (blocks_.size() != L.blockCount) return false;
        L.tableLen = qvr::blockTableSize(L.blockCount);

        // Blocks back to back from the data start; the parts in the layout's order.
        std::uint64_t at = L.dataStart;
        for (const Block& b : blocks_) {
            if (b.size > qvr::kMaxStoredBlockSize || b.offset != at) return false;
            at += b.size;
        }
        L.dataEnd = at;
        if (L.kind == qvr::kKindSingle) {
            if (L.posF < L.headerLen || L.posF + qvr::kFileTableHeadSize > L.posB || L.posB + L.tableLen != L.dataStart)
                return false;
            L.trailerPos = L.dataEnd;
        } else {
            if (L.dataStart != L.headerLen || L.dataEnd != L.posF || L.posF + qvr::kFileTableHeadSize > L.posB)
                return false;
            L.trailerPos = L.posB + L.tableLen;
        }
        L.total = L.trailerPos + qvr::kTrailerSize;
        if (answer_.fileTable && answer_.sections[kSectionC].length != L.posB - L.posF) return false;
        if (answer_.blockTable && answer_.sections[kSectionD].length != L.tableLen) return false;
        for (std::uint32_t i = 0; i < answer_.N; ++i) {
            const std::uint32_t k = answer_.indexes[i];
            if (k < blocks_.size() && !replacement_.contains(k)) replacement_.emplace(k, i);
        }
        return true;
    }

    bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    // Copies [from, from + length) of the damaged file as it stands; bytes past its end are zeros.
    Fail copyAsItStands(std::uint64_t from, std::uint64_t length) {
        const std::uint64_t size = damaged_->size();
        const std::uint64_t readable = from >= size ? 0 : std::min(length, size - from);
        if (Fail f = copyFrom(*damaged_, from, readable); f != Fail::None) return f;
        if (readable < length) {
            out_.zeroBytes += length - readable;
            file_.writeZeros(length - readable);
        }
        return file_.failed() ? Fail::Write : Fail::None;
    }

    Fail copyFrom(extract::ByteSource& src, std::uint64_t from, std::uint64_t length) {
        while (length > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunk));
            buf_.resize(n);
            if (!src.readAt(from, buf_)) return Fail::Read;
            if (!file_.write(buf_)) return Fail::Write;
            from += n;
            length -= n;
        }
        return Fail::None;
    }

    Fail copySection(std::size_t s) {
        const TvqSection& sec = answer_.sections[s];
        return copyFrom(*answerFile_, static_cast<std::uint64_t>(sec.position), sec.length);
    }

    Fail writeHeader() {
        if (headerBad(q_) && answer_.header) return copySection(kSectionA);
        return copyAsItStands(0, layout_.headerLen);
    }

    Fail writeFileTable() {
        if (q_.MAL_TABLA_FICHEROS && answer_.fileTable) return copySection(kSectionC);
        if (q_.MAL_TABLA_FICHEROS) partial_ = true;
        return copyAsItStands(layout_.posF, layout_.posB - layout_.posF);
    }

    Fail writeBlockTable() {
        if (q_.MAL_TABLA_BLOQUES) return copySection(kSectionD);
        return copyAsItStands(layout_.posB, layout_.tableLen);
    }

    Fail writeTrailer() {
        if (q_.MAL_COLA && answer_.trailer) return copySection(kSectionB);
        if (q_.MAL_COLA) {
            partial_ = true;
            return copyAsItStands(layout_.trailerPos, qvr::kTrailerSize);
        }
        return copyAsItStands(damaged_->size() - qvr::kTrailerSize, qvr::kTrailerSize);
    }

    BlockState stateOf(std::uint32_t k) const {
        if (fromAnswerTable_ || k >= req_.blocks.size()) return BlockState::Unchecked;
        return req_.blocks[k];
    }

    // A window of consecutive blocks: their bytes as the damaged file holds them, and for each
    // block whether those bytes are good (proven by the check, or their digest matches).
    struct Window {
        std::uint32_t first = 0, end = 0;
        std::uint64_t from = 0, readable = 0;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> good;
        bool readFailed = false;
    };

    // Reads and judges the window that starts at block k (safe on a helper thread: it reads the
    // damaged file and the block list only).
    Window prepare(std::uint32_t k) const {
        Window w;
        const std::uint32_t n = static_cast<std::uint32_t>(blocks_.size());
        const std::uint64_t size = damaged_->size();
        std::uint64_t bytes = 0;
        w.first = w.end = k;
        while (w.end < n && (w.end == k || bytes + blocks_[w.end].size <= kWindowBytes)) bytes += blocks_[w.end++].size;
        w.from = blocks_[k].offset;
        w.readable = w.from >= size ? 0 : std::min(bytes, size - w.from);
        w.bytes.resize(static_cast<std::size_t>(w.readable));
        if (w.readable > 0 && !damaged_->readAt(w.from, w.bytes)) {
            w.readFailed = true;
            return w;
        }
        w.good.assign(w.end - w.first, 0);
        auto judge = [&](std::uint32_t j) {
            const Block& b = blocks_[j];
            const std::uint64_t rel = b.offset - w.from;
            const BlockState st = stateOf(j);
            if (rel + b.size > w.readable) return;  // not whole in the damaged file
            if (st == BlockState::Intact) {
                w.good[j - w.first] = 1;
            } else if (st == BlockState::Unchecked || !replacement_.contains(j)) {
                w.good[j - w.first] = crypto::sha256(std::span(w.bytes.data() + rel, b.size)) == b.digest ? 1 : 0;
            }
        };
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        if (threads > 1 && w.end - w.first > 8) {
            std::vector<std::jthread> pool;
            for (unsigned t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    for (std::uint32_t j = w.first + t; j < w.end; j += threads) judge(j);
                });
        } else {
            for (std::uint32_t j = w.first; j < w.end; ++j) judge(j);
        }
        return w;
    }

    // Writes a judged window: runs of good blocks in one write, the others from the answer or as
    // they stand.
    Fail emit(const Window& w) {
        std::uint32_t j = w.first;
        while (j < w.end) {
            const Block& b = blocks_[j];
            const std::uint64_t rel = b.offset - w.from;
            if (w.good[j - w.first]) {
                std::uint32_t e = j;
                std::uint64_t len = 0;
                while (e < w.end && w.good[e - w.first]) len += blocks_[e++].size;
                if (!file_.write(std::span(w.bytes.data() + rel, static_cast<std::size_t>(len)))) return Fail::Write;
                j = e;
                continue;
            }
            if (auto it = replacement_.find(j); it != replacement_.end()) {
                const std::uint32_t i = it->second;
                block_.resize(answer_.sizes[i]);
                if (!answerFile_->readAt(answer_.positions[i], block_)) return Fail::Read;
                if (block_.size() != b.size || crypto::sha256(block_) != b.digest) return Fail::Read;
                if (!file_.write(block_)) return Fail::Write;
                ++out_.blocksReplaced;
            } else {
                // No replacement: the block as it stands, zeros only past the end of the file.
                partial_ = true;
                ++out_.blocksLeft;
                const std::uint64_t have = rel >= w.readable ? 0 : std::min<std::uint64_t>(b.size, w.readable - rel);
                if (have > 0 && !file_.write(std::span(w.bytes.data() + rel, static_cast<std::size_t>(have))))
                    return Fail::Write;
                if (have < b.size) {
                    out_.zeroBytes += b.size - have;
                    if (!file_.writeZeros(b.size - have)) return Fail::Write;
                }
            }
            ++j;
        }
        return Fail::None;
    }

    // The blocks, window by window: the next window is read and judged while this one is written.
    Fail writeBlocks() {
        const std::uint32_t n = static_cast<std::uint32_t>(blocks_.size());
        if (n == 0) return Fail::None;
        Window current = prepare(0);
        while (true) {
            if (stopped()) return Fail::Cancelled;
            if (current.readFailed) return Fail::Read;
            std::future<Window> next;
            if (current.end < n) next = std::async(std::launch::async, [this, k = current.end] { return prepare(k); });
            const Fail f = emit(current);
            if (gauge_) gauge_->store(static_cast<int>(std::uint64_t{100} * current.end / n));
            if (f != Fail::None || !next.valid()) {
                if (next.valid()) next.wait();
                return f;
            }
            current = next.get();
        }
    }

    Fail write() {
        Fail f = writeHeader();
        if (f != Fail::None) return f;
        if (layout_.kind == qvr::kKindSingle) {
            if ((f = writeFileTable()) != Fail::None || (f = writeBlockTable()) != Fail::None ||
                (f = writeBlocks()) != Fail::None)
                return f;
        } else {
            if ((f = writeBlocks()) != Fail::None || (f = writeFileTable()) != Fail::None ||
                (f = writeBlockTable()) != Fail::None)
                return f;
        }
        f = writeTrailer();
        if (gauge_) gauge_->store(100);
        return f;
    }

    // The new archive read back: no damage anywhere in its framing, and its identity recomputed
    // from its block table. Its blocks were proven while they were written.
    bool verify(const std::string& path) {
        auto src = extract::FileSource::open(path);
        if (!src) return false;
        archive::ArchiveSession s;
        const std::uint8_t r = extract::readArchiveForRepair(s, *src, path);
        const archive::TQVR& q = s.QVR;
        if (r != extract::RESULT_OK || headerBad(q) || q.MAL_COLA || q.MAL_TABLA_FICHEROS || q.MAL_TABLA_BLOQUES)
            return false;
        if (q.TABLA_BLOQUES.size() != blocks_.size()) return false;
        qvr::IdentityBuilder ib;
        for (std::size_t k = 0; k < q.TABLA_BLOQUES.size(); ++k) {
            qvr::BlockDigest d{};
            std::copy(q.TABLA_BLOQUES[k].DIGESTO.begin(), q.TABLA_BLOQUES[k].DIGESTO.begin() + 32, d.begin());
            if (d != blocks_[k].digest) return false;
            ib.add(d);
        }
        const qvr::Identity id = ib.finish();
        return std::equal(id.begin(), id.end(), q.IDENTIDAD.begin()) &&
               std::equal(id.begin(), id.end(), q.COLA_IDENTIDAD.begin());
    }

    const RebuildRequest& req_;
    const archive::TQVR& q_;
    const std::atomic<bool>* stop_;
    std::atomic<int>* gauge_;
    std::unique_ptr<extract::FileSource> damaged_, answerFile_;
    TTVQ answer_;
    Layout layout_;
    std::vector<Block> blocks_;
    bool fromAnswerTable_ = false;
    std::unordered_map<std::uint32_t, std::uint32_t> replacement_;  // block index -> first answer entry
    bool partial_ = false;
    WholeOutput file_;
    std::vector<std::uint8_t> buf_, block_;
    RebuildOutcome out_;
};

}  // namespace

RebuildOutcome SALVAR_NUEVO_QVR(const RebuildRequest& request, const std::atomic<bool>* stop, std::atomic<int>* gauge) {
    try {
        Rebuilder r(request, stop, gauge);
        return r.run();
    } catch (...) {
        RebuildOutcome o;
        o.result = REBUILD_WRITE_ERROR;
        return o;
    }
}

struct RebuildJob::Impl {
    RebuildRequest request;
    RebuildOutcome outcome;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<int> gauge{0};
    std::jthread thread;
};

RebuildJob::RebuildJob(RebuildRequest request) : impl_(std::make_unique<Impl>()) {
    impl_->request = std::move(request);
    impl_->thread = std::jthread([this] {
        impl_->outcome = SALVAR_NUEVO_QVR(impl_->request, &impl_->stop, &impl_->gauge);
        impl_->done.store(true, std::memory_order_release);
    });
}

RebuildJob::~RebuildJob() {
    impl_->stop.store(true);
    wait();
}

bool RebuildJob::finished() const { return impl_->done.load(std::memory_order_acquire); }
int RebuildJob::gauge() const { return impl_->gauge.load(std::memory_order_relaxed); }

void RebuildJob::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

const RebuildOutcome& RebuildJob::outcome() const { return impl_->outcome; }

std::string withExtension(const std::string& path, const std::string& extension) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return path + extension;
    return path.substr(0, dot) + extension;
}

std::string proposedRebuildName(const std::string& damagedPath) { return withExtension(damagedPath, ".FIX.qvr"); }

}  // namespace quindrell::repair
