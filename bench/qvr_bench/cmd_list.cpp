// qvr-bench list ARCHIVE [--pass1 P] [--pass2 P]
//
// Lists the entries of a QVR archive, of a whole set of volumes named by its first volume, or of
// an old QKD2 archive: one line per entry, "size<TAB>state<TAB>name", the state being the archive
// window's ESTADO text in English (UNKNOWN before a check, ERROR for a damaged entry, INCOMPLETE for
// a file of a set whose pieces are not all there). Protected names are shown when --pass1 proves
// the phrase ("*ENC*" otherwise); --pass2 reveals the invisible files of a single archive. An
// archive whose header or tables are damaged is not listed, as in the archive window.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "archive/records.h"
#include "commands.h"
#include "common/catalogue.h"
#include "extract/open_route.h"
#include "extract/qvr_names.h"
#include "extract/qvr_reader.h"
#include "extract/session_opening.h"

namespace {

using namespace quindrell;

void say(std::string_view text) {
    std::fprintf(stderr, "qvr-bench list: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Shows the reader's and the volume walk's boxes on standard error and answers them negatively:
// a missing volume is not looked for, a refused one ends the walk.
class NoUserDialogs final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view text,
                             platform::Buttons buttons) override {
        say(text);
        return buttons == platform::Buttons::Ok ? platform::Answer::Ok : platform::Answer::Cancel;
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest& request) override {
        say("volume missing: " + request.presetName);
        missingVolume = true;
        return {};
    }
    bool missingVolume = false;
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return {}; }
};

void row(const archive::Tfichero& f, std::string_view state) {
    std::printf("%lld\t%.*s\t%s\n", static_cast<long long>(f.TAM), static_cast<int>(state.size()), state.data(),
                f.NOMBRE.c_str());
}

std::string_view stateOf(const archive::Tfichero& f, bool setElement) {
    if (setElement && f.PARTIDO) return DT(msg::DESC_TEXTO8);
    if (f.DANADO) return DT(msg::DESC_TEXTO9);
    if (!f.COMPROBADO) return DT(msg::DESC_TEXTO2);
    return DT(msg::DESC_TEXTO4);
}

int usage() {
    std::fprintf(stderr, "usage: qvr-bench list ARCHIVE [--pass1 P] [--pass2 P]\n");
    return 2;
}

}  // namespace

int cmdList(int argc, char** argv) {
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
    IDI_CARGAR();
    IDI_CAMBIA(LANG_ENG);

    archive::ArchiveSession session;
    NoUserDialogs dialogs;
    extract::ReaderUi ui;
    ui.dialogs = &dialogs;
    extract::SessionOpening opening(session, ui);
    VolumeWalkTexts texts;
    texts.caption = QKD_VERSION_TEXTO;
    texts.text1 = DT(msg::QKD_TEXT1);
    texts.text2 = DT(msg::QKD_TEXT2);
    texts.text3 = DT(msg::QKD_TEXT3);
    texts.text4 = DT(msg::QKD_TEXT4);
    // Opened as through the Extract button, so that a missing volume is named.
    if (!openOwnFormat(opening, dialogs, OpenSource::ExtractButton, archivePath, texts) || dialogs.missingVolume)
        return 1;

    if (session.FORMATO_ANTIGUO) {
        for (const archive::Tfichero& f : session.FICHEROS) {
            const std::string_view state = !f.COMPROBADO ? DT(msg::DESC_TEXTO2)
                                           : f.DANADO    ? DT(msg::DESC_TEXTO3)
                                                         : DT(msg::DESC_TEXTO4);
            row(f, state);
        }
        return 0;
    }

    const archive::TQVR& q = session.QVR;
    if (q.MAL_SECCION1 || q.MAL_SECCION2 || q.MAL_SECCION3 || q.MAL_TABLA_FICHEROS || q.MAL_TABLA_BLOQUES) {
        say(DT(msg::DESC_TEXTO6));
        return 1;
    }
    if (session.NUM_OCULTOS > 0 && !pass1.empty()) extract::decipherProtectedNames(session, pass1);
    if (havePass2 && q.TIPO == 1) {
        const extract::Reveal r = extract::revealInvisibleFiles(session, pass2);
        if (r.result != extract::RevealResult::Revealed) say(DT(msg::DESC_TEXTO15));
    }

    if (q.TIPO == 2) {
        extract::buildSetFileList(session);
        for (const archive::Tfichero& f : session.FICHEROS_SELECCIONADOS_MULTIPARTES) row(f, stateOf(f, true));
    } else {
        for (std::uint32_t i = 0; i < session.NUM_ENTRADAS && i < session.FICHEROS.size(); ++i)
            row(session.FICHEROS[i], stateOf(session.FICHEROS[i], false));
    }
    return 0;
}
