/*
 * Builds the extraction windows around one shared context, wires them together and decides how a
 * command-line extraction ends if it never began. The command line is copied into the context
 * first, then the windows are created in order of dependence, and the main window's opening is
 * wrapped in a guard that asks the archive window whether it is busy. After the start-up timer
 * fires, commandLineStarted turns a run that was not handed over into a message and an exit
 * status.
 */
#include "gui/extract/extract_windows.h"

#include <QCoreApplication>
#include <QTimer>

#include "core/common/catalogue.h"
#include "gui/extract/archive_window.h"
#include "gui/extract/check_window.h"
#include "core/extract/listing_model.h"
#include "gui/extract/password_prompt.h"
#include "gui/extract/progress_window.h"
#include "core/extract/qvr_reader.h"

namespace quindrell::gui {

GuardedOpening::GuardedOpening(extract::ArchiveOpening& inner, ExtractContext& context, std::function<bool()> busy)
    : inner_(inner), ctx_(context), busy_(std::move(busy)) {}

bool GuardedOpening::refuse(const std::string& name) {
    // An empty busy_ function counts as idle, so nothing is refused.
    if (!busy_ || !busy_()) return false;
    const std::string text = std::string(common::DT(common::msg::YORVREC_TEXTO4)) + "\"" + name + "\"" +
                             std::string(common::DT(common::msg::YORVREC_TEXTO5));
    showMessage(ctx_.services, platform::BoxKind::Error, text, platform::Buttons::Ok);
    return true;
}

void GuardedOpening::CARGAR_DATOS_QUINDRELL() {
    // Dropped without a message, like the other calls here that return nothing; the two that take
    // a name go through refuse() and show the error box.
    if (busy_ && busy_()) return;
    inner_.CARGAR_DATOS_QUINDRELL();
}

int GuardedOpening::FUN_DESCOMPRIMIR_COMPROBARF(const std::string& name) {
    // The caller gets the result for a missing archive, and inner_ is not touched, so the records
    // in use stay as they are.
    if (refuse(name)) return extract::RESULT_MISSING;
    return inner_.FUN_DESCOMPRIMIR_COMPROBARF(name);
}

int GuardedOpening::FUN_DESCOMPRIMIR_COMPROBARF_MULTI(const std::string& name) {
    if (refuse(name)) return extract::RESULT_MISSING;
    return inner_.FUN_DESCOMPRIMIR_COMPROBARF_MULTI(name);
}

void GuardedOpening::lowerNumPartes() {
    if (busy_ && busy_()) return;
    inner_.lowerNumPartes();
}

void GuardedOpening::setTipoArchivo(archive::ArchiveKind kind) {
    if (busy_ && busy_()) return;
    inner_.setTipoArchivo(kind);
}

void endProgramWithStatus(ExtractContext& ctx, int status) {
    if (ctx.settingsTarget) ctx.settings.INI_SALVAR_CONFIGURACION(*ctx.settingsTarget);
    // exit() asks the event loop to leave and then returns, so callers still run on and must
    // return by themselves.
    QCoreApplication::exit(status);
}

ExtractWindows::ExtractWindows(FrameServices& services, archive::ArchiveSession& session, common::Settings& settings,
                               QWidget* mainWindow, const common::SettingsTarget* settingsTarget, QTimer* startupTimer,
                               extract::ArchiveOpening& opening)
    : ctx_{services, session, settings, settingsTarget, mainWindow, {}, {}, false} {
    const extract::CommandLine& cl = services.commandLine;
    ctx_.run.commandSwitch = cl.switchArg;
    if (cl.switchArg == extract::CommandSwitch::X || cl.switchArg == extract::CommandSwitch::Z ||
        cl.switchArg == extract::CommandSwitch::R || cl.switchArg == extract::CommandSwitch::Y) {
        // Without a file name the run stays unarmed with an empty name, which commandLineStarted
        // reports for "-X" and "-Z".
        ctx_.run.file = cl.file.value_or(std::string());
        ctx_.run.armed = cl.file.has_value();
    }
    // "-Z" also extracts but is not a batch run, so its questions still reach the user.
    ctx_.batch = cl.switchArg == extract::CommandSwitch::X;
    ctx_.endProgram = [this](int status) { endProgramWithStatus(ctx_, status); };

    // The archive window takes references to the prompt and the progress window, so both must
    // exist first. The check window and the back link to the archive window are set afterwards.
    fdesccontra_ = std::make_unique<Tfdesccontra>();
    proceso_ = std::make_unique<Tfdescomprimir_proceso>(ctx_);
    descomprimirf_ = std::make_unique<Tdescomprimirf>(ctx_, *fdesccontra_, *proceso_);
    check_ = std::make_unique<TDesc_check>(ctx_);
    descomprimirf_->setCheckWindow(check_.get());
    proceso_->setArchiveWindow(descomprimirf_.get());
    opening_ = std::make_unique<GuardedOpening>(opening, ctx_, [this] { return descomprimirf_->busy(); });
    if (startupTimer && ctx_.run.extracts())
        // Connected after the main window's own handler, so it runs once that handler (which lists
        // the archive and hands it over) has returned.
        QObject::connect(startupTimer, &QTimer::timeout, descomprimirf_.get(), [this] { commandLineStarted(); },
                         Qt::DirectConnection);
}

ExtractWindows::~ExtractWindows() {
    // Reverse order of creation: the archive window goes before the progress window and the prompt
    // it refers to.
    check_.reset();
    descomprimirf_.reset();
    proceso_.reset();
    fdesccontra_.reset();
}

void ExtractWindows::commandLineStarted() {
    CommandLineRun& run = ctx_.run;
    // A run already handed over or ended has its status settled elsewhere. What follows tests the
    // causes from the earliest to the latest, so the message names the first thing that failed.
    if (!run.extracts() || run.handedOver || run.ended) return;
    if (run.file.empty()) {
        ctx_.note("the extraction switch needs the archive's name as its second argument");
        ctx_.finishCommandLine(kExitUnreadable);
        return;
    }
    if (!extract::commandLineFolder(run.file)) {
        ctx_.note("\"" + run.file + "\": the archive's name has no extension, so no folder can be named after it");
        ctx_.finishCommandLine(kExitUnreadable);
        return;
    }
    if (!extract::fileExists(run.file)) {
        ctx_.note("\"" + run.file + "\": " + std::string(common::DT(common::msg::COMP_ERR_0002)));
        ctx_.finishCommandLine(kExitUnreadable);
        return;
    }
    // The file exists but its listing did not reach the end, so the status is 2, as for a missing
    // file.
    if (!run.listed) {
        ctx_.note("\"" + run.file + "\": the archive could not be read");
        ctx_.finishCommandLine(kExitUnreadable);
        return;
    }
    // The archive was listed but no extraction started, for example after a cancelled dialog, so
    // the status is 1 and not 2.
    ctx_.note("\"" + run.file + "\": nothing was extracted");
    ctx_.finishCommandLine(kExitIncomplete);
}

}  // namespace quindrell::gui
