/*
 * Opens archives for the command-line tool without a user present, by driving the program's own
 * readers with a dialog object that prints each message and declines each request. An archive of
 * the program's own format is first read into the caller's session by openForBench; unlockForBench
 * then works on that same session, using the counts and type that the reading left there. Other
 * formats go through openForeignForBench. For a set of volumes the file list is built after
 * opening and again after unlocking. Failures are told on standard error and returned as a result.
 */
#include "archive_session_open.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "core/common/catalogue.h"
#include "core/common/path_text.h"
#include "core/common/version.h"
#include "core/create/compression_job.h"
#include "core/extract/foreign_listing.h"
#include "core/extract/open_route.h"
#include "core/formats/foreign_reader.h"
#include "core/extract/qvr_names.h"
#include "core/extract/qvr_reader.h"
#include "core/extract/safe_path.h"
#include "core/extract/session_opening.h"
#include "core/platform/dialogs.h"

namespace qvr_bench {
namespace {

using namespace quindrell;

// "The first pass phrase does not open the protected names; ..." (the catalogue's own texts).
constexpr common::MessageId kPass1DoesNotOpen{1050};

// Shows every box on standard error and answers it negatively: a missing volume is not looked
// for, a refused one ends the walk.
class StderrDialogs final : public platform::Dialogs {
public:
    // Only the pointer is kept, so the command text must outlive the object.
    explicit StderrDialogs(const char* command) : command_(command) {}
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view text,
                             platform::Buttons buttons) override {
        std::fprintf(stderr, "qvr-bench %s: %s\n", command_, common::escapeForTerminal(text, true).c_str());
        return buttons == platform::Buttons::Ok ? platform::Answer::Ok : platform::Answer::Cancel;
    }
    // Declining ends the search for the volume, and the flag remembers that one was asked for,
    // which openForBench reads after the walk.
    std::optional<std::string> openFile(const platform::FileDialogRequest& request) override {
        std::fprintf(stderr, "qvr-bench %s: volume missing: %s\n", command_, request.presetName.c_str());
        missingVolume = true;
        return std::nullopt;
    }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return std::nullopt; }
    bool missingVolume = false;

private:
    const char* command_;
};

}  // namespace

OpenOutcome openForBench(archive::ArchiveSession& session, const std::string& path, const char* command) {
    // The reader gets a pointer to this object through ui, so it is declared before the opening
    // and outlives it.
    StderrDialogs dialogs(command);
    extract::ReaderUi ui;
    ui.dialogs = &dialogs;
    extract::SessionOpening opening(session, ui);
    extract::VolumeWalkTexts texts;
    texts.caption = common::QKD_VERSION_TEXTO;
    texts.text1 = common::DT(common::msg::QKD_TEXT1);
    texts.text2 = common::DT(common::msg::QKD_TEXT2);
    texts.text3 = common::DT(common::msg::QKD_TEXT3);
    texts.text4 = common::DT(common::msg::QKD_TEXT4);
    // The flag is tested as well as the return value, so a set with a volume missing counts as
    // unreadable even if the reader accepts the volumes it did find.
    if (!extract::openOwnFormat(opening, dialogs, extract::OpenSource::ExtractButton, path, texts) ||
        dialogs.missingVolume)
        return OpenOutcome::Unreadable;
    if (session.QVR.TIPO == 2) extract::buildSetFileList(session);
    return OpenOutcome::Opened;
}

bool isForeignArchive(const std::string& path) { return formats::foreignKindOf(path).has_value(); }

OpenOutcome openForeignForBench(archive::ArchiveSession& session, const std::string& path, const char* command,
                                bool* damaged) {
    StderrDialogs dialogs(command);
    extract::ForeignListingUi ui;
    ui.dialogs = &dialogs;
    // The caller's flag is handed straight to the listing. A damaged archive can still come back
    // as Opened, so the caller has to look at both.
    ui.damaged = damaged;
    return extract::FUN_DESCOMPRIMIR_ZIP_RAR(session, path, ui) ? OpenOutcome::Opened : OpenOutcome::Unreadable;
}

bool passPhrasesUsable(const std::string& pass1, const std::string& pass2, const char* command) {
    if (common::isUtf8(pass1) && common::isUtf8(pass2)) return true;
    std::fprintf(stderr, "qvr-bench %s: %s\n", command, std::string(common::DT(create::kPassNotUtf8Log)).c_str());
    return false;
}

bool unlockForBench(archive::ArchiveSession& session, const std::string& pass1, const std::string* pass2,
                    const char* command) {
    // For the old format neither pass phrase is tried here, so true does not mean that a phrase
    // was right.
    if (session.FORMATO_ANTIGUO) return true;
    bool opened = true;
    // Phrase 1 is tried only when it is not empty and the session counts protected names. With
    // none to open, a wrong phrase goes unreported.
    if (!pass1.empty() && session.NUM_OCULTOS > 0 && !extract::decipherProtectedNames(session, pass1)) {
        std::fprintf(stderr, "qvr-bench %s: %s\n", command, std::string(common::DT(kPass1DoesNotOpen)).c_str());
        opened = false;
    }
    // A null pointer means that no second phrase was given, while an empty one is still tried.
    // This runs even after phrase 1 has failed, so one call can report both. For a set the second
    // phrase is ignored.
    if (pass2 && session.QVR.TIPO == 1 &&
        extract::revealInvisibleFiles(session, *pass2).result != extract::RevealResult::Revealed) {
        std::fprintf(stderr, "qvr-bench %s: %s\n", command, std::string(common::DT(common::msg::DESC_TEXTO15)).c_str());
        opened = false;
    }
    if (session.QVR.TIPO == 2) extract::buildSetFileList(session);
    return opened;
}

// The extract:: prefix is needed: without it the name would find this function itself, which would
// call itself without end.
bool framingDamaged(const archive::TQVR& q) { return extract::framingDamaged(q); }

}  // namespace qvr_bench
