#include "core/repair/rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/common/whole_file.h"
#include "core/crypto/digests.h"
#include "core/extract/extract_messages.h"
#include "core/extract/qvr_reader.h"
#include "core/repair/exchange_file.h"

namespace quindrell::repair {
namespace {

constexpr std::size_t kCopyChunk = 1u << 20;
constexpr std::uint64_t kRunBytes = 16u << 20;   // blocks copied between two looks at cancel
constexpr std::uint64_t kHashPiece = 256u << 10;  // bytes of blocks a checking thread reads at once

// A file descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool preadAll(int fd, std::uint64_t at, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t r = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// A part is taken from the answer when it is damaged by its own checks or by the structure's
// findings (archive::partDamaged), as the request asked for it.
bool bad(const archive::TQVR& q, archive::StructurePart part) { return archive::partDamaged(q, part); }

struct Block {
    std::uint32_t size = 0;
    archive::BlockDigest digest{};
    std::uint64_t offset = 0;
};

struct Layout {
    std::uint8_t kind = archive::kKindSingle;
    std::uint32_t blockCount = 0;
    std::uint64_t posF = 0, posB = 0, dataStart = 0;
    std::uint64_t headerLen = archive::kHeaderSize1;
    std::uint64_t tableLen = 0, dataEnd = 0, trailerPos = 0, total = 0;
};

enum class Fail { None, Essential, Read, Write, Cancelled };

class Rebuilder {
public:
    Rebuilder(RebuildRequest r, const std::atomic<bool>* stop, std::atomic<int>* gauge)
        : req_(std::move(r)), q_(req_.damaged), stop_(stop), gauge_(gauge) {}

    RebuildOutcome run() {
        if (isOneOfInputs(req_.outPath, {req_.damagedPath, req_.answerPath})) return result(REBUILD_OUTPUT_IS_INPUT);
        struct stat st {};
        if (::stat(req_.outPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return result(REBUILD_OUTPUT_NOT_FILE);
        damaged_ = common::FileSource::open(req_.damagedPath);
        answerFile_ = common::FileSource::open(req_.answerPath);
        if (!damaged_ || !answerFile_) return result(REBUILD_CANNOT_OPEN);
        damagedFd_ = Fd(::open(req_.damagedPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (damagedFd_.get() < 0) return result(REBUILD_CANNOT_OPEN);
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
            out_.spaceOn = platform::mountPointOf(folder);
            return result(REBUILD_ESSENTIAL);
        }
        if (!file_.create(req_.outPath)) return result(REBUILD_CANNOT_OPEN);
        prover_ = std::make_unique<Prover>(blocks_, file_.tempPath(), stop_);

        Fail f = write();
        if (f == Fail::None && (file_.written() != layout_.total || !file_.settle())) f = Fail::Write;
        // Checked while the disk takes the bytes, then made durable.
        if (f == Fail::None) {
            out_.verified = verify(file_.tempPath());
            if (stopped()) f = Fail::Cancelled;
        }
        if (f == Fail::None && !file_.close()) f = Fail::Write;
        if (f != Fail::None) {
            prover_->finish(true);
            file_.discard();
            switch (f) {
                case Fail::Read: return result(REBUILD_READ_ERROR);
                case Fail::Cancelled: return result(REBUILD_CANCELLED);
                default: return result(REBUILD_WRITE_ERROR);
            }
        }
        if (!file_.commit()) return result(REBUILD_WRITE_ERROR);
        return result(partial_ || out_.blocksLeft > 0 || !out_.verified ? REBUILD_PARTIAL : REBUILD_WHOLE);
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
        const bool hdrBad = bad(q_, archive::PART_HEADER);
        if (hdrBad && answer_.header) {
            const archive::Header& h = *answer_.headerA;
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
        if (L.kind != archive::kKindSingle && L.kind != archive::kKindVolume) return false;
        L.headerLen = archive::headerSize(L.kind);

        // The block table: the answer's when this one is in doubt, none when it could not be read.
        if (bad(q_, archive::PART_BLOCK_TABLE) && answer_.blockTable) {
            blocks_.reserve(answer_.tableD.size());
            for (const auto& e : answer_.tableD) blocks_.push_back({e.storedSize, e.digest, e.offset});
            fromAnswerTable_ = true;
        } else if (q_.MAL_TABLA_BLOQUES) {
            return false;
        } else {
            if (bad(q_, archive::PART_BLOCK_TABLE)) partial_ = true;
            blocks_.reserve(q_.TABLA_BLOQUES.size());
            for (const auto& e : q_.TABLA_BLOQUES) {
                Block b;
                b.size = e.TAM;
                std::copy(e.DIGESTO.begin(), e.DIGESTO.begin() + 32, b.digest.begin());
                b.offset = e.POSICION < 0 ? UINT64_MAX : static_cast<std::uint64_t>(e.POSICION);
                blocks_.push_back(b);
            }
        }
        // From here on the blocks are known by blocks_ alone.
        archive::TTABLA_BLOQUES().swap(req_.damaged.TABLA_BLOQUES);
        std::vector<archive::BlockTableEntry>().swap(answer_.tableD);
        if (blocks_.size() != L.blockCount) return false;
        L.tableLen = archive::blockTableSize(L.blockCount);

        // Blocks back to back from the data start; the parts in the layout's order.
        std::uint64_t at = L.dataStart;
        for (const Block& b : blocks_) {
            if (b.size > archive::kMaxStoredBlockSize || b.offset != at) return false;
            at += b.size;
        }
        L.dataEnd = at;
        if (L.kind == archive::kKindSingle) {
            if (L.posF < L.headerLen || L.posF + archive::kFileTableHeadSize > L.posB ||
                L.posB + L.tableLen != L.dataStart)
                return false;
            L.trailerPos = L.dataEnd;
        } else {
            if (L.dataStart != L.headerLen || L.dataEnd != L.posF || L.posF + archive::kFileTableHeadSize > L.posB)
                return false;
            L.trailerPos = L.posB + L.tableLen;
        }
        L.total = L.trailerPos + archive::kTrailerSize;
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
        if (Fail f = copyRaw(from, readable); f != Fail::None) return f;
        if (readable < length) {
            out_.zeroBytes += length - readable;
            file_.writeZeros(length - readable);
        }
        return file_.failed() ? Fail::Write : Fail::None;
    }

    Fail copyFrom(common::ByteSource& src, std::uint64_t from, std::uint64_t length) {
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
        if (bad(q_, archive::PART_HEADER) && answer_.header) return copySection(kSectionA);
        return copyAsItStands(0, layout_.headerLen);
    }

    Fail writeFileTable() {
        if (bad(q_, archive::PART_FILE_TABLE) && answer_.fileTable) return copySection(kSectionC);
        if (bad(q_, archive::PART_FILE_TABLE)) partial_ = true;
        return copyAsItStands(layout_.posF, layout_.posB - layout_.posF);
    }

    Fail writeBlockTable() {
        if (fromAnswerTable_) return copySection(kSectionD);
        return copyAsItStands(layout_.posB, layout_.tableLen);
    }

    Fail writeTrailer() {
        if (bad(q_, archive::PART_TRAILER) && answer_.trailer) return copySection(kSectionB);
        if (bad(q_, archive::PART_TRAILER)) partial_ = true;
        // A trailer that failed its own checks is copied from where it belongs, any other from
        // where it stands.
        if (q_.MAL_COLA) return copyAsItStands(layout_.trailerPos, archive::kTrailerSize);
        return copyAsItStands(damaged_->size() - archive::kTrailerSize, archive::kTrailerSize);
    }

    BlockState stateOf(std::uint32_t k) const {
        if (fromAnswerTable_ || k >= req_.blocks.size()) return BlockState::Unchecked;
        return req_.blocks[k];
    }

    // A block is taken from the answer when the answer carries it and the check did not prove the
    // damaged file's own copy; a proven replacement holds the same bytes as an intact block, so no
    // block needs to be read twice to choose. Every other block is copied as it stands and proven
    // by the check of the new archive.
    bool replaced(std::uint32_t k) const { return stateOf(k) != BlockState::Intact && replacement_.contains(k); }

    Fail copyRaw(std::uint64_t from, std::uint64_t length) {
        bool readFailed = false;
        if (file_.copyRange(damagedFd_.get(), from, length, readFailed)) return Fail::None;
        return readFailed ? Fail::Read : Fail::Write;
    }

    Fail writeReplacement(std::uint32_t k) {
        const std::uint32_t i = replacement_.at(k);
        block_.resize(answer_.sizes[i]);
        if (!answerFile_->readAt(answer_.positions[i], block_)) return Fail::Read;
        if (block_.size() != blocks_[k].size || crypto::sha256(block_) != blocks_[k].digest) return Fail::Read;
        if (!file_.write(block_)) return Fail::Write;
        ++out_.blocksReplaced;
        return Fail::None;
    }

    // The blocks in order: each run of blocks that the damaged file holds whole and that no answer
    // replaces is copied in one piece inside the kernel.
    Fail writeBlocks() {
        const std::uint32_t n = static_cast<std::uint32_t>(blocks_.size());
        const std::uint64_t size = damaged_->size();
        std::uint32_t j = 0;
        while (j < n) {
            if (stopped()) return Fail::Cancelled;
            std::uint32_t e = j;
            std::uint64_t len = 0;
            while (e < n && !replaced(e) && blocks_[e].offset + blocks_[e].size <= size &&
                   len < kRunBytes)
                len += blocks_[e++].size;
            Fail f = Fail::None;
            if (e > j) {
                f = copyRaw(blocks_[j].offset, len);
                j = e;
                // Everything before this run was flushed ahead of it.
                if (f == Fail::None) prover_->publish(j);
            } else {
                // Replaced, or not whole in the damaged file: what it holds, zeros past its end.
                f = replaced(j) ? writeReplacement(j) : copyAsItStands(blocks_[j].offset, blocks_[j].size);
                ++j;
            }
            if (f != Fail::None) return f;
            if (gauge_) gauge_->store(static_cast<int>(std::uint64_t{90} * j / n));
        }
        return Fail::None;
    }

    Fail write() {
        Fail f = writeHeader();
        if (f != Fail::None) return f;
        if (layout_.kind == archive::kKindSingle) {
            if ((f = writeFileTable()) != Fail::None || (f = writeBlockTable()) != Fail::None) return f;
            if ((f = writeBlocks()) != Fail::None) return f;
        } else {
            if ((f = writeBlocks()) != Fail::None || (f = writeFileTable()) != Fail::None ||
                (f = writeBlockTable()) != Fail::None)
                return f;
        }
        f = writeTrailer();
        if (gauge_) gauge_->store(100);
        return f;
    }

    // The new archive checked again from its own bytes, with the check that every reader makes:
    // the archive reader reads it whole (header, trailer, both tables and how they fit together,
    // the identity of its block table included) and must find nothing damaged; its block table
    // must be the one whose blocks were written and proven, and its identity the one the answer
    // names. The SHA-256 of every block is proven on several threads (Prover). Blocks that do not
    // match are counted as left; false when anything else is wrong.
    bool verify(const std::string& path) {
        out_.blocksLeft = prover_->finish();
        auto file = common::FileSource::open(path);
        if (!file) return false;
        archive::ArchiveSession s;
        const std::uint8_t r = extract::readArchiveForRepair(s, *file, path, {}, extract::RepairEntries::Counted);
        const archive::TQVR& q = s.QVR;
        if (r != extract::RESULT_OK || archive::anyPartDamaged(q) || q.TIPO != layout_.kind ||
            q.TABLA_BLOQUES.size() != blocks_.size() || exchangeIdentity(q) != answer_.identity)
            return false;
        for (std::size_t k = 0; k < blocks_.size(); ++k) {
            const archive::TBDB& e = q.TABLA_BLOQUES[k];
            const Block& b = blocks_[k];
            if (e.TAM != b.size || e.POSICION < 0 || static_cast<std::uint64_t>(e.POSICION) != b.offset ||
                !std::equal(b.digest.begin(), b.digest.end(), e.DIGESTO.begin()))
                return false;
        }
        return true;
    }

    // Proves the blocks of the new archive against their digests on several threads, each piece
    // of blocks once the writer has put it in the file (publish()), while the writer goes on.
    class Prover {
    public:
        Prover(const std::vector<Block>& blocks, const std::string& path, const std::atomic<bool>* stop)
            : blocks_(blocks), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), stop_(stop) {
            const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
            try {
                for (unsigned t = 0; t < threads && !blocks_.empty(); ++t) pool_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads; with none, finish() proves the blocks itself.
            }
        }
        ~Prover() { finish(true); }
        Prover(const Prover&) = delete;
        Prover& operator=(const Prover&) = delete;

        // Blocks [0, count) are whole in the file.
        void publish(std::uint32_t count) {
            published_.store(count, std::memory_order_release);
            published_.notify_all();
        }
        // Waits for the threads (after publishing every block) and gives the number of blocks
        // that did not match or could not be read back.
        std::uint32_t finish(bool abandon = false) {
            if (abandon) abandon_.store(true);
            publish(static_cast<std::uint32_t>(blocks_.size()));
            for (auto& t : pool_)
                if (t.joinable()) t.join();
            if (pool_.empty()) work();
            return bad_.load();
        }

    private:
        bool quit() const { return abandon_.load(std::memory_order_relaxed) || (stop_ && stop_->load(std::memory_order_relaxed)); }

        void work() {
            const std::uint32_t n = static_cast<std::uint32_t>(blocks_.size());
            std::vector<std::uint8_t> buffer;
            while (!quit()) {
                std::uint32_t first = next_.load(std::memory_order_relaxed);
                if (first >= n) return;
                std::uint32_t end = first;
                std::uint64_t bytes = 0;
                while (end < n && (end == first || bytes + blocks_[end].size <= kHashPiece)) bytes += blocks_[end++].size;
                std::uint32_t seen = published_.load(std::memory_order_acquire);
                if (seen < end) {
                    published_.wait(seen, std::memory_order_acquire);
                    continue;
                }
                if (!next_.compare_exchange_weak(first, end, std::memory_order_relaxed)) continue;
                const std::uint64_t from = blocks_[first].offset;
                buffer.resize(static_cast<std::size_t>(bytes));
                if (fd_.get() < 0 || !preadAll(fd_.get(), from, buffer)) {
                    bad_.fetch_add(end - first);
                    continue;
                }
                for (std::uint32_t k = first; k < end; ++k) {
                    const Block& b = blocks_[k];
                    if (crypto::sha256(std::span(buffer.data() + (b.offset - from), b.size)) != b.digest) bad_.fetch_add(1);
                }
            }
        }

        const std::vector<Block>& blocks_;
        Fd fd_;
        const std::atomic<bool>* stop_;
        std::atomic<std::uint32_t> published_{0}, next_{0}, bad_{0};
        std::atomic<bool> abandon_{false};
        std::vector<std::jthread> pool_;
    };

    RebuildRequest req_;
    const archive::TQVR& q_;
    const std::atomic<bool>* stop_;
    std::atomic<int>* gauge_;
    std::unique_ptr<common::FileSource> damaged_, answerFile_;
    Fd damagedFd_;
    TTVQ answer_;
    Layout layout_;
    std::vector<Block> blocks_;
    bool fromAnswerTable_ = false;
    std::unordered_map<std::uint32_t, std::uint32_t> replacement_;  // block index -> first answer entry
    bool partial_ = false;
    common::WholeOutput file_;
    std::vector<std::uint8_t> buf_, block_;
    RebuildOutcome out_;
    std::unique_ptr<Prover> prover_;  // last: its threads end before the rest goes
};

}  // namespace

RebuildOutcome SALVAR_NUEVO_QVR(RebuildRequest request, const std::atomic<bool>* stop, std::atomic<int>* gauge) {
    try {
        Rebuilder r(std::move(request), stop, gauge);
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
        impl_->outcome = SALVAR_NUEVO_QVR(std::move(impl_->request), &impl_->stop, &impl_->gauge);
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

std::vector<RebuildText> rebuildTexts(const RebuildOutcome& o) {
    const auto text = [](common::MessageId id) { return std::string(common::DT(id)); };
    switch (o.result) {
        case REBUILD_WHOLE: return {{false, text(common::msg::YORCH_TEXTO23)}};
        case REBUILD_PARTIAL: return {{false, text(common::msg::YORCH_TEXTO24)}};
        case REBUILD_CANNOT_OPEN: return {{true, text(common::msg::YORCH_TEXTO20)}};
        case REBUILD_WRITE_ERROR: return {{true, text(common::msg::YORCH_TEXTO21)}};
        case REBUILD_READ_ERROR: return {{true, text(REBUILD_READ_FAILED)}};
        case REBUILD_OUTPUT_IS_INPUT: return {{true, text(REBUILD_SAME_FILE)}};
        case REBUILD_OUTPUT_NOT_FILE: return {{true, text(REBUILD_NOT_FILE)}};
        case REBUILD_ESSENTIAL: {
            if (o.noSpace)
                return {
                    {true,
                     text(common::msg::YORCH_TEXTO1) + common::INTTOSTRC(static_cast<std::int64_t>(o.neededBytes)) +
                         text(common::msg::YORCH_TEXTO2) + "\"" + o.spaceOn + "\"" + text(common::msg::YORCH_TEXTO3)},
                    {true, extract::fill(text(REBUILD_NO_SPACE), {o.spaceOn})}};
            return {{true, text(common::msg::YORCH_TEXTO22)}};
        }
        default: return {};
    }
}

std::string withExtension(const std::string& path, const std::string& extension) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return path + extension;
    return path.substr(0, dot) + extension;
}

std::string proposedRebuildName(const std::string& damagedPath) { return withExtension(damagedPath, ".FIX.qvr"); }

}  // namespace quindrell::repair
