// qvr-bench list ARCHIVE [--pass1 P] [--pass2 P]
//
// Lists the entries of a QVR archive, of a whole set of volumes named by its first volume, or of
// an old QKD2 archive, or of a ZIP, TAR, gzip, bzip2 or ISO 9660 file (by extension; its regular
// files, with an empty state): one line per entry, "size<TAB>state<TAB>name", the state being the
// archive window's ESTADO text in English (UNKNOWN before a check, ERROR for a damaged entry,
// INCOMPLETE for a file of a set whose pieces are not all there). Protected names are shown when
// --pass1 proves the phrase ("*ENC*" otherwise); --pass2 reveals the invisible files of a single
// archive. A phrase that does not open what it is for is named on standard error (exit 1); one that
// is not UTF-8 is refused (exit 2). An archive whose header or tables are damaged is not listed, as
// in the archive window.
// Exit status: 0 every entry listed intact, 1 an entry damaged or incomplete (a foreign file listed
// only up to damage) or a pass phrase that opened nothing, 2 a usage error or an archive that cannot
// be read (missing, not an archive, its framing damaged, a volume of its set missing).

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/archive/records.h"
#include "archive_session_open.h"
#include "commands.h"
#include "core/common/catalogue.h"
#include "core/extract/safe_path.h"

namespace {

using namespace quindrell;

void say(std::string_view text) {
    std::fprintf(stderr, "qvr-bench list: %s\n", common::escapeForTerminal(text, true).c_str());
}

// One row per entry; standard output is given a large buffer in cmdList, so rows leave in large
// pieces without formatting each one.
void row(const archive::Tfichero& f, std::string_view state) {
    char size[24];
    const auto end = std::to_chars(size, size + sizeof size, static_cast<long long>(f.TAM)).ptr;
    std::fwrite(size, 1, static_cast<std::size_t>(end - size), stdout);
    std::fputc('\t', stdout);
    std::fwrite(state.data(), 1, state.size(), stdout);
    std::fputc('\t', stdout);
    // Names come from the archive: printed escaped, so that they cannot steer the terminal.
    const std::string name = common::escapeForTerminal(f.NOMBRE);
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputc('\n', stdout);
}

std::string_view stateOf(const archive::Tfichero& f, bool setElement) {
    if (setElement && f.PARTIDO) return common::DT(common::msg::DESC_TEXTO8);
    if (f.DANADO) return common::DT(common::msg::DESC_TEXTO9);
    if (!f.COMPROBADO) return common::DT(common::msg::DESC_TEXTO2);
    return common::DT(common::msg::DESC_TEXTO4);
}

int usage() {
    std::fprintf(stderr, "usage: qvr-bench list ARCHIVE [--pass1 P] [--pass2 P]\n");
    return 2;
}

}  // namespace

int cmdList(int argc, char** argv) {
    static char outBuffer[256 * 1024];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    std::string archivePath, pass1, pass2;
    bool havePass2 = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if ((a == "--pass1" || a == "--pass2") && i + 1 < argc) {
            (a == "--pass1" ? pass1 : pass2) = argv[++i];
            havePass2 = havePass2 || a == "--pass2";
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (archivePath.empty()) {
            archivePath = argv[i];
        } else {
            return usage();
        }
    }
    if (archivePath.empty()) return usage();
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    if (!qvr_bench::passPhrasesUsable(pass1, pass2, "list")) return 2;

    archive::ArchiveSession session;
    if (qvr_bench::isForeignArchive(archivePath)) {
        // ZIP, TAR, gzip, bzip2, ISO 9660: regular files only, no state; 1 when listed up to damage.
        bool damaged = false;
        if (qvr_bench::openForeignForBench(session, archivePath, "list", &damaged) != qvr_bench::OpenOutcome::Opened)
            return 2;
        for (const archive::Tfichero& f : session.FICHEROS) row(f, "");
        return damaged ? 1 : 0;
    }
    if (qvr_bench::openForBench(session, archivePath, "list") != qvr_bench::OpenOutcome::Opened) return 2;

    bool damaged = false;
    if (session.FORMATO_ANTIGUO) {
        for (const archive::Tfichero& f : session.FICHEROS) {
            const std::string_view state = !f.COMPROBADO ? common::DT(common::msg::DESC_TEXTO2)
                                           : f.DANADO    ? common::DT(common::msg::DESC_TEXTO3)
                                                         : common::DT(common::msg::DESC_TEXTO4);
            row(f, state);
            damaged = damaged || f.DANADO;
        }
        return damaged ? 1 : 0;
    }

    const archive::TQVR& q = session.QVR;
    if (qvr_bench::framingDamaged(q)) {
        say(common::DT(common::msg::DESC_TEXTO6));
        return 2;
    }
    const bool unlocked = qvr_bench::unlockForBench(session, pass1, havePass2 ? &pass2 : nullptr, "list");

    if (q.TIPO == 2) {
        for (const archive::Tfichero& f : session.FICHEROS_SELECCIONADOS_MULTIPARTES) {
            row(f, stateOf(f, true));
            damaged = damaged || f.PARTIDO || f.DANADO;
        }
    } else {
        for (std::uint32_t i = 0; i < session.NUM_ENTRADAS && i < session.FICHEROS.size(); ++i) {
            const archive::Tfichero& f = session.FICHEROS[i];
            row(f, stateOf(f, false));
            damaged = damaged || f.DANADO;
        }
    }
    return damaged || !unlocked ? 1 : 0;
}
