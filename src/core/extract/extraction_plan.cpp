#include "core/common/cores.h"
#include "core/extract/extraction_job_impl.h"
#include "core/extract/structure_check.h"

#include <unordered_set>

#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_keys.h"

namespace quindrell::extract {

ExtractionJob::Impl::Impl(const ArchiveSession& s, ExtractionSettings st, ExtractionServices sv)
    : settings(std::move(st)),
      keys(randomVectorOf(s), s.QVR.CONTRASENA, settings.pass2, settings.openBlockKeyText),
      dest(settings.destination, [this](const std::string& l) { log(l); }) {
    dialogs = sv.dialogs;
    fs = sv.fileSystem != nullptr ? sv.fileSystem : &platform::systemFileSystem();
    clock = sv.clock != nullptr ? sv.clock : &platform::systemClock();
    oldFormat = s.FORMATO_ANTIGUO;
    // More decoding threads than processors only wait for each other (on the job's lock and on the
    // writes of one file): at 32 on 8 processors an extraction took a third longer.
    workers = std::clamp(std::min(settings.workers, common::usableCores()), 1u, 256u);
    creators = std::clamp(std::thread::hardware_concurrency(), 1u, workers);
    if (settings.refuseLinkedDestination) dest.refuseLinkedFolder();
    yesToAll = settings.replaceExisting;
    settings.pass2.assign(settings.pass2.size(), '\0');
    settings.pass2.clear();
    log(str(common::DT(common::msg::DESC_TOT_TEX2)));
    if (oldFormat) buildOld(s);
    else buildPlan(s);
}

archive::Vector16 ExtractionJob::Impl::randomVectorOf(const ArchiveSession& s) {
    archive::Vector16 v{};
    std::copy_n(s.QVR.VECTOR1.begin(), std::min<std::size_t>(16, s.QVR.VECTOR1.size()), v.begin());
    return v;
}

void ExtractionJob::Impl::log(const std::string& line) {
    std::string safe = common::escapeForTerminal(line);
    std::lock_guard l(lm);
    logLines.push_back(std::move(safe));
}

void ExtractionJob::Impl::addArchiveId(const std::string& path) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0)
        archiveIds.emplace_back(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

std::uint32_t ExtractionJob::Impl::selectionCount(const ArchiveSession& s) const {
    const std::int64_t n = std::max<std::int64_t>(0, s.FICHEROS_SELECCIONADOS_NUM);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(s.FICHEROS_SELECCIONADOS.size())));
}

void ExtractionJob::Impl::buildOld(const ArchiveSession& s) {
    qkd2.archivePath = s.NOMBRE_ARCHIVO.empty() ? s.QVR.NOMBRE : s.NOMBRE_ARCHIVO;
    qkd2.destination = dest.folder();
    qkd2.refuseLinkedDestination = settings.refuseLinkedDestination;
    qkd2.replaceExisting = settings.replaceExisting;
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

const archive::TQVR* ExtractionJob::Impl::recordAt(const ArchiveSession& s, std::uint32_t idx) const {
    if (idx == 0) return &s.QVR;
    return idx < s.MULTI_QVR.size() ? &s.MULTI_QVR[idx] : nullptr;
}

Piece ExtractionJob::Impl::pieceOf(const ArchiveSession& s, const Tfichero& e) {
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

void ExtractionJob::Impl::buildPlan(const ArchiveSession& s) {
    const bool split = s.QVR.TIPO == archive::kKindVolume;
    // Every file of the archive is protected from being overwritten, whether the job reads it
    // or not: the archive, or every volume of the set that was read.
    addArchiveId(s.QVR.NOMBRE.empty() ? s.NOMBRE_ARCHIVO : s.QVR.NOMBRE);
    if (split)
        for (const archive::TQVR& q : s.MULTI_QVR) addArchiveId(q.NOMBRE);
    const std::uint32_t count = selectionCount(s);
    prog.filesTotal = count;
    prog.bytesTotal = s.FICHEROS_SELECCIONADOS_TAM;
    const auto& list = split ? s.FICHEROS_SELECCIONADOS_MULTIPARTES : s.FICHEROS;
    // The names are checked on every processor first (an archive may hold tens of thousands);
    // refusals are logged in order below.
    std::vector<NameProblem> problems(count, NameProblem::None);
    {
        constexpr std::size_t kNamesPerRun = 512;
        common::ParallelLoop loop(count, kNamesPerRun);
        loop.run(count, [&](std::size_t i) {
            const std::uint32_t v = s.FICHEROS_SELECCIONADOS[i];
            if (v < list.size()) problems[i] = dest.checkName(list[v].NOMBRE);
        });
    }
    plan.reserve(count);
    pieces.reserve(split ? 2 * std::size_t{count} : count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t v = s.FICHEROS_SELECCIONADOS[i];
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
        pe.kind = e.OCULTO      ? archive::FileKind::Protected
                  : e.INVISIBLE ? archive::FileKind::Invisible
                                : archive::FileKind::Normal;
        if (!entryNameKnown(e)) {
            log(ownText(own::REFUSED_ENTRY_NOT_DECIPHERED, {common::INTTOSTRC(v)}));
            pe.skip = true;
        } else if (!dest.acceptName(pe.name, problems[i])) {
            pe.skip = true;
        }
        if (!pe.skip) {
            pe.firstPiece = static_cast<std::uint32_t>(pieces.size());
            pieces.push_back(pieceOf(s, e));
            if (split)
                for (std::uint32_t p : e.PARTES)
                    if (p < s.FICHEROS.size()) pieces.push_back(pieceOf(s, s.FICHEROS[p]));
            pe.pieceCount = static_cast<std::uint32_t>(pieces.size() - pe.firstPiece);
            for (std::uint32_t k = 0; k < pe.pieceCount; ++k) pe.blocks += pieces[pe.firstPiece + k].count;
            // Every entry has a block, an empty file too: a range that the reader cut to
            // nothing (first block past the table) leaves nothing to extract.
            if (pe.blocks == 0) {
                log(ownText(own::REFUSED, {pe.name, ownText(own::REASON_NO_BLOCKS)}));
                pe.skip = true;
                pieces.resize(pe.firstPiece);
                pe.pieceCount = 0;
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
    // The names of the files before (their hashes). An entry whose name, or a folder on whose way,
    // is one of them takes its turn the ordinary way, once that file has its name: so the file of a
    // name stored twice is never taken for one that stood there before, and no folder is made
    // where a file is still to take its name.
    std::unordered_set<std::size_t> names;
    names.reserve(plan.size());
    bool folderMet = false;  // a folder on the way of the current folder has such a name
    for (PlanEntry& pe : plan) {
        if (!pe.skip) {
            pe.firstSeq = totalSeq;
            totalSeq += pe.blocks;
        }
        std::size_t cut = pe.name.size();
        while (cut > 0 && pe.name[cut - 1] != '/' && pe.name[cut - 1] != '\\') --cut;
        const std::string_view here = std::string_view(pe.name).substr(0, cut == 0 ? 0 : cut - 1);
        if (here != previous) {
            ++folder;
            folderMet = false;
            if (!here.empty()) {
                // "a/b/c" passes "a", "a/b" and "a/b/c".
                const std::string way = nameKeyText(here);
                for (std::size_t at = way.find('/'); !folderMet && at != std::string::npos; at = way.find('/', at + 1))
                    folderMet = names.contains(std::hash<std::string_view>{}(std::string_view(way).substr(0, at)));
                folderMet = folderMet || names.contains(std::hash<std::string>{}(way));
            }
        }
        pe.folder = folder;
        previous = here;
        if (!pe.skip) pe.again = !names.insert(nameKey(pe.name)).second || folderMet;
    }
    if (split) noteSetDamage(s, count);
    noteStructure(s.QVR);
    if (split)
        for (std::int64_t k = 2; k <= s.NUM_PARTES && k < static_cast<std::int64_t>(s.MULTI_QVR.size()); ++k)
            noteStructure(s.MULTI_QVR[static_cast<std::size_t>(k)]);
    prog.filesRemaining = count - handled;
    prog.bytesRemaining = prog.bytesTotal - prog.bytesDone;
    for (const PlanEntry& pe : plan)
        if (!pe.skip) {
            prog.currentName = pe.name;
            prog.currentSize = prog.currentRemaining = pe.size;
            break;
        }
}

namespace {

// Whether a name is written as the file system sees it already: "/" alone separating, no "."
// component.
bool plainName(std::string_view name) {
    return name.find('\\') == std::string_view::npos && name.find("./") == std::string_view::npos &&
           name.substr(name.size() < 2 ? 0 : name.size() - 2) != "/." && name != ".";
}

}  // namespace

// A name as the file system sees it: "\\" a separator like "/", "." components left out.
std::string ExtractionJob::Impl::nameKeyText(std::string_view name) {
    if (plainName(name)) return std::string(name);
    std::string joined;
    for (const std::string& c : splitEntryName(name)) joined += (joined.empty() ? "" : "/") + c;
    return joined;
}

// Its hash (a name whose hash was met before is only perhaps the same).
std::size_t ExtractionJob::Impl::nameKey(std::string_view name) {
    return plainName(name) ? std::hash<std::string_view>{}(name) : std::hash<std::string>{}(nameKeyText(name));
}

// An entry whose blocks do not reach from its start to its size: a piece of a set that was
// not found (the file began in a volume not read, or goes on in one), or a table that the
// reader cut short. It is extracted as far as it goes and reported.
void ExtractionJob::Impl::noteShort(const PlanEntry& pe, bool split) {
    const auto size = static_cast<std::uint64_t>(pe.size);
    const std::uint64_t held = bytesHeld(pe.start, pe.blocks, size);
    if (held == size) return;
    const std::string found = common::INTTOSTRC(static_cast<std::int64_t>(held));
    report.push_back(
        ownText(split ? own::INCOMPLETE_IN_SET : own::INCOMPLETE_OLD, {pe.name, found, common::INTTOSTRC(pe.size)}));
    ++res.filesIncomplete;
}

// A file whose parts do not fit together: what the reader found, before the final line.
void ExtractionJob::Impl::noteStructure(const archive::TQVR& q) {
    if (q.structure.empty()) return;
    report.push_back(ownText(own::DAMAGED_STRUCTURE, {q.NOMBRE}));
    for (const archive::StructureFinding& f : q.structure) report.push_back(findingText(f));
    ++res.damagedStructure;
}

// A set: the later volumes whose header or tables are damaged, and, when every file of the set
// is selected, the files the set records that none of the volumes read holds.
void ExtractionJob::Impl::noteSetDamage(const ArchiveSession& s, std::uint32_t count) {
    for (std::int64_t k = 2; k <= s.NUM_PARTES && k < static_cast<std::int64_t>(s.MULTI_QVR.size()); ++k) {
        const archive::TQVR& q = s.MULTI_QVR[static_cast<std::size_t>(k)];
        if (framingDamaged(q)) {
            report.push_back(ownText(own::DAMAGED_VOLUME, {q.NOMBRE}));
            ++res.damagedVolumes;
        }
    }
    const auto files = countSetFiles(s);
    if (!files || count != s.FICHEROS_SELECCIONADOS_MULTIPARTES.size() || files->found >= files->recorded) return;
    report.push_back(
        ownText(own::MISSING_IN_SET, {common::INTTOSTRC(files->recorded), common::INTTOSTRC(files->found)}));
    res.filesMissing = static_cast<std::uint32_t>(std::min<std::int64_t>(files->recorded - files->found, UINT32_MAX));
}

}  // namespace quindrell::extract
