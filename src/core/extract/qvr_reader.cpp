#include "core/extract/qvr_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <vector>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_names.h"
#include "core/common/bytes.h"
#include "core/common/catalogue.h"
#include "core/common/cores.h"
#include "core/common/general.h"
#include "core/common/version.h"
#include "core/crypto/digests.h"
#include "core/extract/qkd2_reader.h"
#include "core/extract/qvr_names.h"
#include "core/extract/structure_check.h"

namespace quindrell::extract {
namespace {

using archive::ArchiveSession;
using archive::Tfichero;
using archive::TQVR;

constexpr std::uint64_t kEntryWindow = 64 * 1024 + 64;  // largest file-table entry
constexpr std::uint32_t kPumpEvery = 100;
// Entries turned into records between two calls of processEvents, and per turn of a thread.
constexpr std::size_t kEntriesPerPass = 16384;
constexpr std::size_t kEntriesPerRun = 64;
// The fewest bytes a file-table entry takes (an unknown class: class, split, name length, checksum).
constexpr std::uint64_t kSmallestEntry = 8;
constexpr std::uint64_t kFoundReserveAtMost = 1u << 20;
// A table's MD5 is worked out on a thread of its own from this size on (below it a thread costs
// more than it saves).
constexpr std::uint64_t kMd5ApartFrom = 256 * 1024;

// Class bytes 0, 100 and 200 are open entries; every other one is protected (an odd one) or unknown.
bool isProtectedClass(std::uint8_t c) { return !(c == 0 || c == 100 || c == 200); }

// MD5 of [offset, offset + length) of the source, read in slices of 131,070 bytes; `gauge`, when
// given, follows the share digested (0 to 100).
bool md5OfSourceRange(common::ByteSource& src, std::uint64_t offset, std::uint64_t length, archive::Md5Digest& out,
                      const std::function<void(int)>* gauge = nullptr) {
    if (!src.contains(offset, length)) return false;
    const std::uint64_t total = length;
    crypto::TDCP_md5 md5;
    md5.Init();
    std::vector<std::uint8_t> slice(static_cast<std::size_t>(std::min<std::uint64_t>(length, archive::kMd5SliceSize)));
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, archive::kMd5SliceSize));
        if (!src.readAt(offset, std::span(slice.data(), n))) {
            md5.Burn();
            return false;
        }
        md5.Update(slice.data(), n);
        offset += n;
        length -= n;
        if (gauge && *gauge) (*gauge)(static_cast<int>(100 * (total - length) / total));
    }
    md5.Final(out.data());
    return true;
}

// Reads file-table entries one after another from a region of the source, a chunk of the region
// at a time: the entries are views into the chunk held, valid until the next refill, or for the
// object's life when it keeps its chunks.
class EntryChunks {
public:
    EntryChunks(common::ByteSource& src, std::uint64_t begin, std::uint64_t end, bool keepChunks)
        : src_(src), pos_(begin), end_(end), keep_(keepChunks) {}
    bool atEnd() const { return pos_ >= end_; }

    enum class Step {
        Entry,   // `out` holds the next entry
        Refill,  // the next entry goes on past the chunk held: refill() first
        Bad,     // the next entry does not fit before the end of the region, or cannot be read
    };
    Step next(archive::FileEntryView& out) {
        if (pos_ >= end_) return Step::Bad;
        if (!loaded_ && !refill()) return Step::Bad;
        const std::size_t skip = static_cast<std::size_t>(pos_ - bufStart_);
        auto view = archive::viewFileEntry(std::span<const std::uint8_t>(buf_).subspan(skip));
        if (!view) return skip > 0 && bufStart_ + buf_.size() < end_ ? Step::Refill : Step::Bad;
        pos_ += view->encoded.size();
        out = *view;
        return Step::Entry;
    }
    // Reads the chunk that starts at the next entry: at least a whole entry's worth of bytes
    // (kEntryWindow) or up to the end of the region.
    bool refill() {
        if (keep_ && loaded_) held_.push_back(std::move(buf_));
        loaded_ = false;
        buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(end_ - pos_, kEntryChunk)));
        if (!src_.readAt(pos_, buf_)) return false;
        bufStart_ = pos_;
        loaded_ = true;
        return true;
    }

private:
    static constexpr std::uint64_t kEntryChunk = 1024 * 1024;
    static_assert(kEntryChunk >= kEntryWindow);
    common::ByteSource& src_;
    std::uint64_t pos_;
    std::uint64_t end_;
    const bool keep_;
    std::vector<std::uint8_t> buf_;
    std::vector<std::vector<std::uint8_t>> held_;  // earlier chunks, when kept
    std::uint64_t bufStart_ = 0;
    bool loaded_ = false;
};

void showError(const ReaderUi& ui, bool show, std::int32_t result) {
    if (!show || ui.dialogs == nullptr) return;
    common::MessageId id{};
    switch (result) {
        case RESULT_NOT_ARCHIVE: id = common::msg::COMP_ERR_0001; break;
        case RESULT_MISSING: id = common::msg::COMP_ERR_0002; break;
        case RESULT_VERSION: id = common::msg::COMP_ERR_0003; break;
        case RESULT_FILE_TABLE: id = common::msg::COMP_ERR_0004; break;
        default: return;
    }
    ui.dialogs->message(platform::BoxKind::Error, common::QKD_VERSION_TEXTO, common::DT(id), platform::Buttons::Ok);
}

void pump(const ReaderUi& ui) {
    if (ui.processEvents) ui.processEvents();
}

void resetRecord(TQVR& q) { q = archive::emptyQVR(); }

bool sectionOk(std::span<const std::uint8_t> header, std::size_t checksumOffset) {
    if (header.size() < checksumOffset + 2) return false;
    return archive::headerSectionChecksum(header, checksumOffset) == common::getLE16(header.data() + checksumOffset);
}

void fillTrailer(TQVR& q, const archive::TrailerRead& t) {
    q.COLA_MD5 = t.storedMd5;
    q.COLA_VERSION = t.trailer.version;
    q.COLA_TIPO = t.trailer.kind;
    q.COLA_VOLUMEN = t.trailer.volume;
    std::copy(t.trailer.identity.begin(), t.trailer.identity.end(), q.COLA_IDENTIDAD.begin());
    q.COLA_INICIO_DATOS = t.trailer.dataStart;
    q.COLA_POS_FICHEROS = t.trailer.fileTableOffset;
    q.COLA_POS_BLOQUES = t.trailer.blockTableOffset;
    q.COLA_N_BLOQUES = t.trailer.blockCount;
    q.COLA_TAM = static_cast<std::int64_t>(t.trailer.sizeField);
    q.MAL_COLA = !t.intact();
}

// Fills the header fields of the record from a header decoded with the layout of `kind`.
void fillHeader(TQVR& q, const archive::Header& h) {
    q.VOLUMEN = h.volume;
    q.FICHEROS_TOTAL = h.filesTotal;
    q.FICHEROS_AQUI = h.filesHere;
    q.N_BLOQUES = h.blockCount;
    q.N_BLOQUES2 = h.blockCount2;
    q.TAM_ARCHIVO = static_cast<std::int64_t>(h.fileSize);
    q.TAM_SIN_COMPRIMIR = static_cast<std::int64_t>(h.uncompressedTotal);
    q.VECTOR1.assign(h.randomVector.begin(), h.randomVector.end());
    q.CAB_RESERVADO = static_cast<std::uint16_t>(h.reserved1 & 0xFFFFu);
    std::copy(h.identity.begin(), h.identity.end(), q.IDENTIDAD.begin());
    q.INICIO_DATOS = h.dataStart;
    q.POS_FICHEROS = h.fileTableOffset;
    q.POS_BLOQUES = h.blockTableOffset;
    q.VECTOR2.assign(h.randomVector2.begin(), h.randomVector2.end());
}

// What the header and trailer steps decide.
enum class HeadOutcome { Go, Stop };

struct VolumeContext {
    ArchiveSession& s;
    TQVR& q;
    common::ByteSource& src;
    const ReaderUi& ui;
    std::uint32_t indiceQvr;  // 0 for QVR, n for MULTI_QVR[n]
    bool multi;
    std::int32_t result = RESULT_OK;
    // The repair check: a file-table head that fails does not keep the block table from being read.
    bool repair = false;
    RepairEntries entries = RepairEntries::Named;
    std::optional<std::uint8_t> anotherVolume{};  // a volume's header byte 11
};

// Steps of the header and the trailer, shared by both readers. Sets ctx.result and returns Stop
// when reading ends here.
HeadOutcome readHeadAndTrailer(VolumeContext& ctx, std::span<const std::uint8_t> head) {
    TQVR& q = ctx.q;
    const std::uint64_t fileSize = ctx.src.size();

    // Trailer, at the file size minus 101 (the file holds at least 149 bytes).
    std::array<std::uint8_t, archive::kTrailerSize> trailerBytes{};
    bool trailerRead = ctx.src.readAt(fileSize - archive::kTrailerSize, trailerBytes);
    if (trailerRead) {
        auto t = archive::decodeTrailer(trailerBytes);
        if (t) fillTrailer(q, *t);
        else q.MAL_COLA = true;
    } else {
        q.MAL_COLA = true;
    }
    const bool trailerGood = !q.MAL_COLA;
    const bool trailerKindValid = q.COLA_TIPO == archive::kKindSingle || q.COLA_TIPO == archive::kKindVolume;

    if (!archive::hasQvrMagic(head)) {
        // Not our magic: the header cannot be trusted in any section.
        q.MAL_SECCION1 = q.MAL_SECCION2 = q.MAL_SECCION3 = true;
        if (trailerGood && trailerKindValid) {
            // The trailer says what kind of file this is; the table checks depend on it.
            q.TIPO = q.COLA_TIPO;
            q.VOLUMEN = q.COLA_VOLUMEN;
            q.VERSION = q.COLA_VERSION;
            if (!ctx.multi && q.TIPO == archive::kKindVolume) ctx.s.NUM_PARTES = 1;
        }
    } else {
        // Layout: volume 1's kind for a further volume (always 2), else the kind byte; when that
        // byte's layout fails section 1 and the intact trailer names another kind, the trailer's.
        std::uint8_t kind = ctx.multi ? archive::kKindVolume : head[8];
        if (!ctx.multi) {
            const bool kindByteValid = kind == archive::kKindSingle || kind == archive::kKindVolume;
            const bool sec1 = kindByteValid && sectionOk(head, archive::headerChecksumOffsets(kind).section1);
            if (!sec1 && trailerGood && trailerKindValid) kind = q.COLA_TIPO;
            if (kind != archive::kKindVolume) kind = archive::kKindSingle;
        }
        const auto offsets = archive::headerChecksumOffsets(kind);

        // Version. A version word other than 256 is a newer format unless the header's own
        // checksum says the word is damaged and an intact trailer carries 256.
        const std::uint16_t version = common::getLE16(head.data() + 6);
        if (version != common::QKD_VERSION) {
            const bool damagedWord = !sectionOk(head, offsets.section1) && trailerGood &&
                                     q.COLA_VERSION == common::QKD_VERSION;
            if (!damagedWord) {
                ctx.result = RESULT_VERSION;
                return HeadOutcome::Stop;
            }
        }
        q.VERSION = common::QKD_VERSION;
        q.TIPO = kind;
        ctx.s.FORMATO_ANTIGUO = false;

        if (kind == archive::kKindVolume && fileSize < archive::kHeaderSize2) {
            ctx.result = RESULT_NOT_ARCHIVE;
            return HeadOutcome::Stop;
        }
        // Decode with the chosen layout (the kind byte patched in a copy); the checks are made on
        // the bytes as they stand.
        std::vector<std::uint8_t> copy(head.begin(),
                                       head.begin() + static_cast<std::ptrdiff_t>(archive::headerSize(kind)));
        copy[8] = kind;
        auto decoded = archive::decodeHeader(copy);
        if (!decoded) {  // cannot happen: the copy has the layout's length
            ctx.result = RESULT_NOT_ARCHIVE;
            return HeadOutcome::Stop;
        }
        const archive::Header& h = decoded->header;
        if (kind == archive::kKindVolume) {
            if (ctx.multi) {
                // The set identity must be volume 1's identity.
                if (!std::equal(h.setIdentity.begin(), h.setIdentity.end(), ctx.s.QVR.ID_SERIE.begin())) {
                    ctx.result = RESULT_OTHER_SET;
                    return HeadOutcome::Stop;
                }
            } else {
                ctx.s.NUM_PARTES = 1;
            }
            q.CONTINUA = h.anotherVolume == archive::kAnotherVolumeFollows;
            ctx.anotherVolume = h.anotherVolume;
            q.ID_SERIE = h.setIdentity;
        }
        fillHeader(q, h);
        q.MAL_SECCION1 = !sectionOk(head, offsets.section1);
        q.MAL_SECCION2 = !sectionOk(head, offsets.section2);
        q.MAL_SECCION3 = !sectionOk(head, offsets.section3);
        if (kind == archive::kKindVolume && q.VOLUMEN == 1 && !ctx.multi) q.ID_SERIE = h.identity;
    }

    // Rebuild from the trailer.
    if (q.MAL_SECCION1 && trailerGood) q.N_BLOQUES = q.COLA_N_BLOQUES;
    if (q.MAL_SECCION3) {
        if (!trailerGood) {
            ctx.result = RESULT_NOT_ARCHIVE;
            return HeadOutcome::Stop;
        }
        q.INICIO_DATOS = q.COLA_INICIO_DATOS;
        q.POS_FICHEROS = q.COLA_POS_FICHEROS;
        q.POS_BLOQUES = q.COLA_POS_BLOQUES;
    }
    return HeadOutcome::Go;
}

// Converts one decoded entry into a Tfichero (called for many entries at once: reads ctx only).
// `nameUnreadable`: a clear name that does not decode (kept undecoded or not, it is looked at).
Tfichero makeEntry(const VolumeContext& ctx, const archive::FileEntryView& read, bool& nameUnreadable) {
    const archive::FileEntry& e = read.fields;
    Tfichero f;
    f.INVISIBLE = false;
    f.VOLUMEN = ctx.q.VOLUMEN;
    f.INDICE_QVR = ctx.indiceQvr;
    f.PARTIDO =
        e.split == archive::kSplitBegan || e.split == archive::kSplitContinues || e.split == archive::kSplitBoth;
    f.TIPO_PARTIDO = f.PARTIDO ? e.split : 0;
    f.OCULTO = isProtectedClass(e.classByte);

    if (e.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        f.TAM = std::numeric_limits<std::int64_t>::max();
        f.DANADO = true;
    } else {
        f.TAM = static_cast<std::int64_t>(e.size);
    }
    f.N_BLOQUES = e.blockCount;
    f.PRIMER_BLOQUE = e.firstBlock;
    f.INICIO = archive::hasStartField(e.split) ? e.start : 0;
    if (f.INICIO > e.size) f.DANADO = true;

    // The block range must stay inside this file's block table.
    const std::uint64_t total = ctx.q.N_BLOQUES;
    if (std::uint64_t{f.PRIMER_BLOQUE} + f.N_BLOQUES > total) {
        f.N_BLOQUES = f.PRIMER_BLOQUE >= total ? 0 : static_cast<std::uint32_t>(total - f.PRIMER_BLOQUE);
    }

    nameUnreadable = false;
    if (!f.OCULTO && ctx.entries != RepairEntries::Named) {
        nameUnreadable = !archive::storedNameDecodes(read.storedName);
        if (ctx.entries == RepairEntries::Stored) f.NOMBRE_CIFRADO.assign(read.storedName.begin(), read.storedName.end());
    } else if (!f.OCULTO) {
        nameUnreadable = !setNameFromStored(f, read.storedName);
    } else {
        f.TAM_NOMBRE_CIFRADO = static_cast<std::uint16_t>(read.storedName.size());
        f.NOMBRE_CIFRADO.assign(read.storedName.begin(), read.storedName.end());
        f.NOMBRE = "*ENC*";
        f.DESCIFRADO = false;
    }
    if (!archive::fileEntryChecksumOk(read)) f.DANADO = true;
    // A class byte that none of the layouts has is damage as well.
    if (!read.knownClass) f.DANADO = true;
    return f;
}

struct EntriesRead {
    std::uint32_t count = 0;          // entries appended to FICHEROS
    std::uint32_t open = 0;           // of them with names in the clear
    std::uint32_t protectedOnes = 0;  // of them protected
    bool truncated = false;           // fewer entries than announced fit before `end`
};

// Appends the file-table entries found in [begin, end) to FICHEROS: as many as the header
// announces when its section 1 is intact, otherwise every entry that fits. Every entry of the
// region is walked for the structure's judgement (`walk`), those past the announced count too.
EntriesRead readEntries(VolumeContext& ctx, std::uint64_t begin, std::uint64_t end, std::uint32_t announced,
                        EntryWalk& walk) {
    ArchiveSession& s = ctx.s;
    EntriesRead r;
    const bool countKnown = !ctx.q.MAL_SECCION1;
    // Only the counts are wanted in the Counted mode.
    const bool convert = ctx.entries != RepairEntries::Counted;
    // The entries are found one after another (their chunks kept), then turned into Tfichero
    // records, names inflated (one zlib stream each), on every processor at once. The helper
    // threads are started first, so that their start-up overlaps the finding.
    const std::uint64_t fit = (end - begin) / kSmallestEntry;
    const std::uint64_t expected = countKnown ? std::min<std::uint64_t>(announced, fit) : fit;
    common::ParallelLoop loop(static_cast<std::size_t>(expected), kEntriesPerRun);
    std::vector<std::span<const std::uint8_t>> found;  // each entry's bytes
    // Room for the count announced, up to a bound: a damaged header may announce any count.
    if (convert && countKnown) found.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, kFoundReserveAtMost)));
    // Counted: the clear names of the chunk held (with their entries' numbers), each looked at on
    // every processor before the chunk goes; the conversion looks at them otherwise.
    std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> names;
    std::vector<std::uint8_t> unreadable;
    const auto lookAtNames = [&] {
        unreadable.assign(names.size(), 0);
        loop.run(names.size(), [&](std::size_t i) { unreadable[i] = !archive::storedNameDecodes(names[i].second); });
        for (std::size_t i = 0; i < names.size(); ++i)
            if (unreadable[i]) walk.badName = std::min(walk.badName, names[i].first);
        names.clear();
    };
    EntryChunks table(ctx.src, begin, end, convert);
    walk.walked = true;
    std::uint64_t walked = 0;
    while (!table.atEnd()) {
        const bool wanted = !countKnown || r.count < announced;
        if (wanted && r.count % kPumpEvery == 0) {
            if (ctx.ui.gauge && announced > 0)
                ctx.ui.gauge(static_cast<int>(std::min<std::uint64_t>(100, 100ull * r.count / announced)));
            pump(ctx.ui);
        } else if (!wanted && walked % kPumpEvery == 0) {
            pump(ctx.ui);
        }
        archive::FileEntryView view;
        auto step = table.next(view);
        if (step == EntryChunks::Step::Refill) {
            lookAtNames();
            step = table.refill() ? table.next(view) : EntryChunks::Step::Bad;
        }
        if (step != EntryChunks::Step::Entry) {
            // Bytes before the size mark that are no whole entry.
            walk.badFields = std::min<std::uint64_t>(walk.badFields, walked);
            break;
        }
        const archive::FileEntry& e = view.fields;
        walk.take(walked++, ctx.q.TIPO, ctx.q.N_BLOQUES, e.classByte, e.split, e.size,
                  archive::hasStartField(e.split) ? e.start : 0, e.blockCount, e.firstBlock,
                  view.knownClass && archive::fileEntryChecksumOk(view));
        if (!wanted) continue;
        if (isProtectedClass(e.classByte)) ++r.protectedOnes;
        else ++r.open;
        if (convert) found.push_back(view.encoded);
        else if (!isProtectedClass(e.classByte)) names.emplace_back(r.count, view.storedName);
        ++r.count;
    }
    lookAtNames();
    walk.held = walked;
    // The table holds fewer entries than announced: it is damaged.
    r.truncated = countKnown && r.count < announced;
    if (!convert) return r;
    const std::size_t base = s.FICHEROS.size();
    s.FICHEROS.resize(base + found.size());
    unreadable.assign(found.size(), 0);
    // In passes, so that a window gets its events between them.
    for (std::size_t done = 0; done < found.size(); done += kEntriesPerPass) {
        if (done > 0) pump(ctx.ui);
        loop.run(std::min(kEntriesPerPass, found.size() - done), [&](std::size_t i) {
            // Each was viewed whole before, so it is viewed again.
            bool bad = false;
            s.FICHEROS[base + done + i] = makeEntry(ctx, *archive::viewFileEntry(found[done + i]), bad);
            unreadable[done + i] = bad;
        });
    }
    const auto bad = std::find(unreadable.begin(), unreadable.end(), 1);
    if (bad != unreadable.end()) walk.badName = std::min<std::uint64_t>(walk.badName, static_cast<std::uint64_t>(bad - unreadable.begin()));
    return r;
}

// A block table as read at posB, its MD5 range ending at md5End.
struct BlockTable {
    std::optional<archive::Md5Digest> storedMd5;  // from its head, when the head was read
    bool intact = false;  // head, MD5, version, count (`expected`) and entries are right
    std::optional<std::uint32_t> otherCount;  // MD5 and version right, but not the count expected
    // MD5 and version right, but more entries than its bytes hold: the count and the bytes.
    std::optional<std::pair<std::uint32_t, std::uint64_t>> tooMany;
    archive::TTABLA_BLOQUES blocks;  // when intact: every entry, DANADO until checked
};
BlockTable readBlockTable(common::ByteSource& src, std::uint64_t posB, std::uint64_t md5End, std::uint32_t expected,
                          const ReaderUi* ui, const std::function<void(int)>& gauge) {
    BlockTable t;
    std::array<std::uint8_t, archive::kBlockTableHeadSize> headBytes{};
    if (!src.readAt(posB, headBytes)) return t;
    auto head = archive::decodeBlockTableHead(headBytes);
    if (!head) return t;
    t.storedMd5 = head->md5;
    archive::Md5Digest md5{};
    if (md5End < posB + 17 || md5End > src.size() ||
        !md5OfSourceRange(src, posB + 17, md5End - (posB + 17), md5, &gauge) || md5 != head->md5)
        return t;
    const std::uint32_t n = head->count;
    if (head->version == common::QKD_BDB_VERSION && n != expected) t.otherCount = n;
    if (head->version == common::QKD_BDB_VERSION && archive::blockTableSize(n) > md5End - posB)
        t.tooMany = {n, md5End - posB};
    if (head->version != common::QKD_BDB_VERSION || n != expected || archive::blockTableSize(n) > md5End - posB)
        return t;
    bool ok = false;
    auto entryBytes = src.readRange(posB + archive::kBlockTableHeadSize,
                                    archive::blockTableSize(n) - archive::kBlockTableHeadSize, ok);
    if (!ok) return t;
    auto entries = archive::decodeBlockTableEntries(entryBytes, n);
    if (!entries) return t;
    t.blocks.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        if (ui != nullptr && k % kPumpEvery == 0) pump(*ui);
        const archive::BlockTableEntry& e = (*entries)[k];
        archive::TBDB& b = t.blocks[k];
        b.MARCA = e.marker;
        b.TAM = e.storedSize;
        std::copy(e.digest.begin(), e.digest.end(), b.DIGESTO.begin());
        b.POSICION = static_cast<std::int64_t>(e.offset);
        b.DANADO = true;
    }
    t.intact = true;
    return t;
}

// File table and the steps after it, shared by both readers.
void readTablesOnly(VolumeContext& ctx, EntryWalk& walk) {
    TQVR& q = ctx.q;
    ArchiveSession& s = ctx.s;
    common::ByteSource& src = ctx.src;
    const std::uint64_t fileSize = src.size();
    const auto posF = static_cast<std::uint64_t>(q.POS_FICHEROS);
    const auto posB = static_cast<std::uint64_t>(q.POS_BLOQUES);
    const auto dataStart = static_cast<std::uint64_t>(q.INICIO_DATOS);

    // Completeness.
    q.MAL_TABLA_FICHEROS = fileSize < posB;
    q.MAL_TABLA_BLOQUES = q.TIPO == archive::kKindSingle ? fileSize < dataStart : fileSize < posB + 21;

    // The block table is read, checked against its MD5 (its head's digest covers from offset 17 to
    // the data, or to the trailer of a volume) and decoded beside the file table, on a thread of
    // its own.
    const std::uint64_t blockMd5End = q.TIPO == archive::kKindSingle ? dataStart : fileSize - archive::kTrailerSize;
    std::future<BlockTable> blockTable;
    if (!q.MAL_TABLA_BLOQUES && blockMd5End >= posB + 17 && blockMd5End <= fileSize &&
        blockMd5End - (posB + 17) >= kMd5ApartFrom && common::usableCores() > 1)
        blockTable = std::async(std::launch::async, [&src, posB, blockMd5End, n = q.N_BLOQUES, g = ctx.ui.tableGauge] {
            return readBlockTable(src, posB, blockMd5End, n, nullptr, g);
        });

    // FICHEROS_AQUI ends as the number of entries actually decoded.
    const std::uint32_t announced = q.FICHEROS_AQUI;
    walk.announced = announced;
    walk.countKnown = !q.MAL_SECCION1;
    q.FICHEROS_AQUI = 0;
    std::uint32_t decoded = 0;
    bool entriesRead = false;
    if (!q.MAL_TABLA_FICHEROS) {
        // Head: tag and version must be right, else the table cannot be trusted at all.
        std::array<std::uint8_t, archive::kFileTableHeadSize> headBytes{};
        if (!src.readAt(posF, headBytes)) {
            q.MAL_TABLA_FICHEROS = true;
            ctx.result = RESULT_FILE_TABLE;
            if (!ctx.repair) return;
        }
        q.BDF_VERSION = headBytes[3];
        q.BDF_BYTE = headBytes[4];
        std::copy(headBytes.begin() + 5, headBytes.begin() + 21, q.BDF_MD5.begin());
        auto head = archive::decodeFileTableHead(headBytes);
        // MD5 over the table from offset 21 to the block table. Only a table that matches it is
        // read; with more than one processor the entries are read meanwhile, and dropped when it
        // does not match.
        const bool md5Range = head && posF + 21 <= posB;
        const auto md5Matches = [&src, posF, posB, want = head ? head->md5 : archive::Md5Digest{}] {
            archive::Md5Digest md5{};
            return md5OfSourceRange(src, posF + 21, posB - (posF + 21), md5) && md5 == want;
        };
        std::future<bool> md5Job;
        bool md5Ok = false;
        if (md5Range && posB - (posF + 21) >= kMd5ApartFrom && common::usableCores() > 1)
            md5Job = std::async(std::launch::async, md5Matches);
        else md5Ok = md5Range && md5Matches();
        if (!head) {
            q.MAL_TABLA_FICHEROS = true;
            ctx.result = RESULT_FILE_TABLE;
            if (!ctx.repair) return;
        } else if (!md5Job.valid() && !md5Ok) {
            q.MAL_TABLA_FICHEROS = true;
        } else {
            // The normal and protected entries end at the size field's mark; a size that does not
            // fit inside the table is damage.
            bool damaged = false;
            std::uint64_t entriesEnd = posF + head->entriesSize;
            if (head->entriesSize < archive::kFileTableHeadSize || entriesEnd > posB) {
                damaged = true;
                entriesEnd = posB;
            }
            const std::size_t before = s.FICHEROS.size();
            const EntriesRead read = readEntries(ctx, posF + archive::kFileTableHeadSize, entriesEnd, announced, walk);
            walk.invisibleSection = !damaged && entriesEnd < posB;
            if (md5Job.valid()) md5Ok = md5Job.get();
            if (!md5Ok) {
                s.FICHEROS.resize(before);
                q.MAL_TABLA_FICHEROS = true;
                walk.walked = false;
            } else {
                q.TAM_ENTRADAS = head->entriesSize;
                q.MAL_TABLA_FICHEROS = damaged || read.truncated;
                s.NUM_FICHEROS += read.open;
                s.NUM_OCULTOS += read.protectedOnes;
                decoded = read.count;
                q.FICHEROS_AQUI = decoded;
                entriesRead = true;
            }
        }
    }

    s.NUM_ENTRADAS += decoded;
    if (q.MAL_TABLA_BLOQUES) return;

    // Extra area: the bytes between the entries and the block table (the invisible section).
    if (entriesRead) {
        const std::uint64_t entriesEnd = posF + static_cast<std::uint64_t>(q.TAM_ENTRADAS);
        if (entriesEnd < posB && q.TAM_ENTRADAS >= static_cast<std::int64_t>(archive::kFileTableHeadSize) &&
            posB - entriesEnd <= std::numeric_limits<std::uint32_t>::max()) {
            bool ok = false;
            auto bytes = src.readRange(entriesEnd, posB - entriesEnd, ok);
            if (ok) {
                q.ZONA_EXTRA = std::move(bytes);
                q.TAM_ZONA_EXTRA = static_cast<std::uint32_t>(q.ZONA_EXTRA.size());
            }
        }
    }

    BlockTable table = blockTable.valid() ? blockTable.get() : readBlockTable(src, posB, blockMd5End, q.N_BLOQUES, &ctx.ui, ctx.ui.tableGauge);
    if (table.storedMd5) q.BDB_MD5 = *table.storedMd5;
    q.MAL_TABLA_BLOQUES = !table.intact;
    if (table.intact) q.TABLA_BLOQUES = std::move(table.blocks);
    walk.otherTableCount = table.otherCount;
    walk.tableTooMany = table.tooMany;
}

// The tables, then the structure's judgement of everything read.
void readTables(VolumeContext& ctx) {
    EntryWalk walk;
    walk.anotherVolume = ctx.anotherVolume;
    readTablesOnly(ctx, walk);
    judgeStructure(ctx.q, ctx.src.size(), walk);
}

std::uint8_t readArchiveImpl(ArchiveSession& s, common::ByteSource& src, const std::string& name, const ReaderUi& ui,
                             bool repair = false, RepairEntries entries = RepairEntries::Named) {
    // Read a header's worth of bytes; the rest is looked at range by range.
    const std::uint64_t fileSize = src.size();
    if (fileSize < archive::kHeaderSize1) return RESULT_NOT_ARCHIVE;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, archive::kHeaderSize2)));
    if (!src.readAt(0, head)) return RESULT_NOT_ARCHIVE;

    s.QVR.NOMBRE = name;
    if (!repair && !archive::hasQvrMagic(head) && archive::hasQkd2Tag(head)) return readQkd2(s, src);

    VolumeContext ctx{s, s.QVR, src, ui, 0, false};
    ctx.repair = repair;
    ctx.entries = entries;
    if (readHeadAndTrailer(ctx, head) == HeadOutcome::Stop) return static_cast<std::uint8_t>(ctx.result);
    s.TAM_DESCOMPRIMIDO = s.QVR.TAM_SIN_COMPRIMIR;
    s.TAM_COMPRIMIDO = s.QVR.TAM_ARCHIVO;
    readTables(ctx);
    if (ui.gauge) ui.gauge(0);
    return static_cast<std::uint8_t>(ctx.result);
}

std::int32_t readVolumeImpl(ArchiveSession& s, common::ByteSource* src, const std::string& name, const ReaderUi& ui) {
    // Volume 1 is QVR, so a further volume is element 2 or later.
    const std::int32_t n = std::max(s.NUM_PARTES, 1) + 1;
    s.NUM_PARTES = n;
    if (n < 0) return RESULT_NOT_ARCHIVE;
    s.MULTI_QVR.resize(static_cast<std::size_t>(n) + 3);
    TQVR& q = s.MULTI_QVR[static_cast<std::size_t>(n)];
    resetRecord(q);
    q.NOMBRE = name;
    if (src == nullptr) return RESULT_MISSING;

    const std::uint64_t fileSize = src->size();
    if (fileSize < archive::kHeaderSize1) return RESULT_NOT_ARCHIVE;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, archive::kHeaderSize2)));
    if (!src->readAt(0, head)) return RESULT_NOT_ARCHIVE;

    VolumeContext ctx{s, q, *src, ui, static_cast<std::uint32_t>(n), true};
    if (readHeadAndTrailer(ctx, head) == HeadOutcome::Stop) return ctx.result;
    readTables(ctx);
    if (ui.gauge) ui.gauge(0);
    // Only an accepted volume counts in the archive's sizes.
    s.TAM_DESCOMPRIMIDO = q.TAM_SIN_COMPRIMIR;
    // Sizes read from damaged volumes can be anything: the sum saturates instead of overflowing.
    s.TAM_COMPRIMIDO = common::addSaturating(s.TAM_COMPRIMIDO, q.TAM_ARCHIVO);
    return ctx.result;
}

void startArchive(ArchiveSession& s, const std::string& name) {
    s.resetArchive();
    s.NOMBRE_ARCHIVO = name;
    s.TIPO_ARCHIVO = archive::ArchiveKind::Own;
}

}  // namespace

std::uint8_t readArchive(ArchiveSession& session, common::ByteSource& source, const std::string& name,
                         const ReaderUi& ui) {
    startArchive(session, name);
    return readArchiveImpl(session, source, name, ui);
}

std::uint8_t readArchiveForRepair(ArchiveSession& session, common::ByteSource& source, const std::string& name,
                                  const ReaderUi& ui, RepairEntries entries) {
    startArchive(session, name);
    return readArchiveImpl(session, source, name, ui, true, entries);
}

std::int32_t readVolume(ArchiveSession& session, common::ByteSource& source, const std::string& name,
                        const ReaderUi& ui) {
    return readVolumeImpl(session, &source, name, ui);
}

std::uint8_t FUN_DESCOMPRIMIR_COMPROBARF(ArchiveSession& session, const std::string& FileName, bool ShowErrors,
                                         const ReaderUi& ui) {
    startArchive(session, FileName);
    auto file = common::FileSource::open(FileName);
    std::uint8_t result = RESULT_MISSING;
    if (file) result = readArchiveImpl(session, *file, FileName, ui);
    file.reset();  // closed on every path
    showError(ui, ShowErrors, result);
    return result;
}

std::int32_t FUN_DESCOMPRIMIR_COMPROBARF_MULTI(ArchiveSession& session, const std::string& FileName, bool ShowErrors,
                                               const ReaderUi& ui) {
    auto file = common::FileSource::open(FileName);
    const std::int32_t result = readVolumeImpl(session, file.get(), FileName, ui);
    file.reset();
    showError(ui, ShowErrors, result);
    return result;
}

// ---- File list of a set -------------------------------------------------------------------------

namespace {

// Offset in the file of the first byte after the piece's blocks in its volume.
std::uint64_t pieceEnd(const Tfichero& piece) {
    const std::uint64_t start = piece.TIPO_PARTIDO == archive::kSplitBoth ? piece.INICIO : 0;
    return start + std::uint64_t{piece.N_BLOQUES} * archive::kBlockSize;
}

}  // namespace

bool piecesJoin(const Tfichero& prev, const Tfichero& next) {
    const bool prevGoesOn = prev.TIPO_PARTIDO == archive::kSplitContinues || prev.TIPO_PARTIDO == archive::kSplitBoth;
    const bool nextBegan = next.TIPO_PARTIDO == archive::kSplitBegan || next.TIPO_PARTIDO == archive::kSplitBoth;
    return prevGoesOn && nextBegan && next.TAM == prev.TAM && next.OCULTO == prev.OCULTO &&
           std::uint64_t{next.VOLUMEN} == std::uint64_t{prev.VOLUMEN} + 1 && next.INICIO == pieceEnd(prev);
}

SetFile followPieces(const archive::TLISTA_FICHEROS& all, std::size_t i) {
    SetFile f;
    f.first = i;
    f.next = i + 1;
    const Tfichero& e = all[i];
    if (!e.PARTIDO || (e.TIPO_PARTIDO != archive::kSplitContinues && e.TIPO_PARTIDO != archive::kSplitBegan)) return f;
    const Tfichero* prev = &e;
    std::size_t j = i + 1;
    for (; j < all.size(); ++j) {
        const Tfichero& p = all[j];
        if (!piecesJoin(*prev, p)) break;
        f.parts.push_back(static_cast<std::uint32_t>(j));
        if (p.TIPO_PARTIDO == archive::kSplitBegan) {
            f.next = j + 1;
            return f;
        }
        prev = &p;
    }
    // Broken chain, or the entries ran out: entry j (if any) is taken up next.
    f.broken = true;
    f.next = j;
    return f;
}

std::uint64_t bytesHeld(std::uint64_t start, std::uint64_t blocks, std::uint64_t size) {
    const std::uint64_t cover =
        blocks > (UINT64_MAX - start) / archive::kBlockSize ? UINT64_MAX : start + blocks * archive::kBlockSize;
    const std::uint64_t end = std::min(cover, size);
    return end > start ? end - start : 0;
}

void buildSetFileList(ArchiveSession& s) {
    auto& out = s.FICHEROS_SELECCIONADOS_MULTIPARTES;
    out.clear();
    const auto& all = s.FICHEROS;
    for (std::size_t i = 0; i < all.size();) {
        const Tfichero& e = all[i];
        SetFile f = followPieces(all, i);
        Tfichero el = e;
        el.PARTES = std::move(f.parts);
        el.N_PARTES = static_cast<std::uint32_t>(el.PARTES.size());
        el.INCOMPLETO = f.broken;
        el.ULTIMO_VOLUMEN = el.PARTES.empty() ? e.VOLUMEN : all[el.PARTES.back()].VOLUMEN;
        // Whole, closed by its last piece; else the piece with split 220 stays PARTIDO.
        el.PARTIDO = e.PARTIDO && (f.broken || e.TIPO_PARTIDO == archive::kSplitBoth);
        for (std::uint32_t p : el.PARTES) el.DANADO = el.DANADO || all[p].DANADO;
        out.push_back(std::move(el));
        i = f.next;
    }
    s.FICHEROS_SELECCIONADOS_MULTIPARTES_NUM = static_cast<std::int32_t>(out.size());
    s.NUM_ENTRADAS = static_cast<std::uint32_t>(out.size());
}

bool framingDamaged(const archive::TQVR& q) {
    return q.MAL_SECCION1 || q.MAL_SECCION2 || q.MAL_SECCION3 || q.MAL_TABLA_FICHEROS || q.MAL_TABLA_BLOQUES;
}

std::optional<SetFileCount> countSetFiles(const ArchiveSession& s) {
    if (s.QVR.TIPO != archive::kKindVolume) return std::nullopt;
    std::optional<std::int64_t> recorded;
    if (!s.QVR.MAL_SECCION1) recorded = s.QVR.FICHEROS_TOTAL;
    for (std::int64_t k = 2; !recorded && k <= s.NUM_PARTES && k < static_cast<std::int64_t>(s.MULTI_QVR.size()); ++k)
        if (!s.MULTI_QVR[static_cast<std::size_t>(k)].MAL_SECCION1)
            recorded = s.MULTI_QVR[static_cast<std::size_t>(k)].FICHEROS_TOTAL;
    if (!recorded) return std::nullopt;
    const auto& list = s.FICHEROS_SELECCIONADOS_MULTIPARTES;
    const auto found = std::count_if(list.begin(), list.end(), [](const Tfichero& e) {
        return e.TIPO_PARTIDO != archive::kSplitBegan && e.TIPO_PARTIDO != archive::kSplitBoth;
    });
    return SetFileCount{*recorded, static_cast<std::int64_t>(found)};
}

}  // namespace quindrell::extract
