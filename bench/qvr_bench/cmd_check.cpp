// qvr-bench check ARCHIVE
//
// Checks every stored block of a QVR archive (every volume of a set named by its first volume)
// against its digest, or the records of an old QKD2 archive, with the integrity-check engine.
// Standard output: the framing parts that the reader found damaged, the check's log lines (one per
// damaged block, then what the structure's judgement found; for a set, also how each volume fits
// between the volumes read before and after it), one "damaged entry" line per damaged entry and a
// last line "intact" or "damaged". Exit status: 0 intact, 1 damaged, 2 unreadable (the archive, or one of its files,
// could not be opened or read).

#include <cstdio>
#include <string>
#include <vector>

#include "core/archive/records.h"
#include "archive_session_open.h"
#include "commands.h"
#include "core/common/catalogue.h"
#include "core/extract/integrity_check.h"
#include "core/extract/qvr_reader.h"
#include "core/extract/safe_path.h"
#include "core/extract/structure_check.h"

namespace {

using namespace quindrell;

void framing(const archive::TQVR& q, const char* what, bool bad, bool& damaged) {
    if (!bad) return;
    std::printf("%s: %s damaged\n", common::escapeForTerminal(q.NOMBRE).c_str(), what);
    damaged = true;
}

}  // namespace

int cmdCheck(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: qvr-bench check ARCHIVE\n");
        return 2;
    }
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    archive::ArchiveSession session;
    if (qvr_bench::openForBench(session, argv[1], "check") != qvr_bench::OpenOutcome::Opened) return 2;

    bool damaged = false;
    std::vector<extract::CheckRequest> requests;
    if (session.FORMATO_ANTIGUO) {
        requests.push_back(extract::archiveCheckRequest(session));
    } else {
        std::vector<std::uint32_t> volumes{0};
        for (std::uint32_t v = 2; v < session.MULTI_QVR.size() && static_cast<std::int32_t>(v) <= session.NUM_PARTES; ++v)
            volumes.push_back(v);
        for (std::uint32_t v : volumes) {
            const archive::TQVR& q = v == 0 ? session.QVR : session.MULTI_QVR[v];
            framing(q, "header", q.MAL_SECCION1 || q.MAL_SECCION2 || q.MAL_SECCION3, damaged);
            framing(q, "trailer", q.MAL_COLA, damaged);
            framing(q, "file table", q.MAL_TABLA_FICHEROS, damaged);
            framing(q, "block table", q.MAL_TABLA_BLOQUES, damaged);
            // Without a block table the blocks cannot be checked; the structure's findings are
            // then told here (the block check tells them otherwise).
            if (!q.MAL_TABLA_BLOQUES) {
                requests.push_back(extract::volumeCheckRequest(session, v));
            } else {
                for (const archive::StructureFinding& f : q.structure)
                    std::printf("%s\n", common::escapeForTerminal(extract::findingText(f)).c_str());
            }
        }
    }
    // A set cut short (a volume missing, or a flag that ends it early) has intact volumes only.
    if (const auto files = extract::countSetFiles(session); files && files->found < files->recorded) {
        std::printf("set: %lld files recorded, %lld found\n", static_cast<long long>(files->recorded),
                    static_cast<long long>(files->found));
        damaged = true;
    }
    bool unreadable = false;
    for (const extract::CheckRequest& r : requests) {
        extract::IntegrityCheck check(session, r);
        check.wait();
        if (requests.size() > 1) std::printf("%s:\n", common::escapeForTerminal(r.fileName).c_str());
        for (const std::string& line : check.log()) std::printf("%s\n", common::escapeForTerminal(line).c_str());
        if (check.errorCode() == extract::CHECK_CANNOT_OPEN) {
            std::fprintf(stderr, "qvr-bench check: cannot open %s\n", common::escapeForTerminal(r.fileName).c_str());
            unreadable = true;
        } else if (check.errorCode() != extract::CHECK_OK) {
            damaged = true;
        }
        check.apply(session);
    }
    for (const archive::Tfichero& f : session.FICHEROS)
        if (f.DANADO) {
            std::printf("damaged entry: %s\n", common::escapeForTerminal(f.NOMBRE).c_str());
            damaged = true;
        }
    if (unreadable) return 2;
    std::printf("%s\n", damaged ? "damaged" : "intact");
    return damaged ? 1 : 0;
}
