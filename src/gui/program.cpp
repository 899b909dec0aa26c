/*
 * Wires the graphical program together and takes it apart again. runQuindrell keeps the dialogs
 * and the HTTP client on its stack, passes pointers to them in FrameServices, and runs the event
 * loop between Program::start() and Program's destruction. Program owns the windows; they work on
 * one shared archive session and settings object, and createWindows() introduces them to one
 * another through plain pointers. Order is therefore the main rule: an object is built after those
 * its constructor takes, and the main window, which many others take, is built first and destroyed
 * last.
 */
#include "gui/program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "gui/app/banners.h"
#include "gui/app/credits_window.h"
#include "gui/app/licence_window.h"
#include "gui/app/main_window.h"
#include "gui/app/relabel.h"
#include "gui/app/settings_window.h"
#include "gui/app/update_window.h"
#include "gui/app/wait_window.h"
#include "core/common/catalogue.h"
#include "core/common/version.h"
#include "gui/create/creation_windows.h"
#include "gui/create/options_window.h"
#include "gui/extract/archive_window.h"
#include "gui/extract/extract_windows.h"
#include "gui/identity/identity_windows.h"
#include "gui/platform/caption_style.h"
#include "gui/platform/qt_dialogs.h"
#include "gui/platform/qt_http.h"
#include "gui/platform/qt_translations.h"
#include "gui/wipe/wipe_window.h"
#include "gui/repair/repair_windows.h"
#include "gui/repair/start_window.h"
#include "gui/repair/answer_window.h"

namespace quindrell::gui {

// Creates no window: the accessors that return one dereference null pointers until start() has run
// createWindows().
Program::Program(FrameServices services, Paths paths)
    : services_(std::move(services)),
      configurations_(common::configurationsFilePath(paths.configDir, paths.executablePath)),
      settings_(common::settingsFilePath(paths.configDir)) {}

// opening_ is not reset here. It goes with the members, after extractWindows_, which was built on
// it, and before session_, which is declared ahead of it and which it works on.
Program::~Program() {
    // Windows go before the records they show.
    destructorf_.reset();
    // Built on the main window and on extractWindows_, so it goes before both.
    identityWindows_.reset();
    creationWindows_.reset();
    repairWindows_.reset();
    extractWindows_.reset();
    // Its tickers were made from the main window's ban and banneranim, so it must end while
    // quindrellf_ still exists.
    banners_.reset();
    updatef_.reset();
    opcionesf_.reset();
    esperarf_.reset();
    licenciaf_.reset();
    creditosf_.reset();
    quindrellf_.reset();
}

void Program::createWindows() {
    // In the program's order; a comment names the windows that a group object creates.
    quindrellf_ = std::make_unique<Tquindrellf>(services_, session_, settings_);
    banners_ = std::make_unique<BannerRotation>(services_, qtTicker(quindrellf_->ban),
                                                qtTicker(quindrellf_->banneranim), qtTickers());
    opcionesf_ = std::make_unique<Topcionesf>(settings_, quindrellf_.get());
    creditosf_ = std::make_unique<Tcreditosf>(services_);
    updatef_ = std::make_unique<Tupdatef>(services_);
    licenciaf_ = std::make_unique<Tlicenciaf>();
    licenciaf_->setOpener(quindrellf_.get());
    // Tcomprimirf, Tfseleccionar, Tfbusqueda, Tfcomprimiendo
    creationWindows_ = std::make_unique<CreationWindows>(session_, *services_.dialogs, quindrellf_.get());
    esperarf_ = std::make_unique<Tesperarf>();
    // The wipe window and the creation windows need each other. This constructor takes
    // fseleccionar(), so the creation windows come first and learn of the wiper afterwards through
    // setWiper().
    destructorf_ = std::make_unique<Tdestructorf>(session_, *services_.dialogs, quindrellf_.get(),
                                                  &creationWindows_->fseleccionar(),
                                                  services_.commandLine.switchArg == extract::CommandSwitch::F);
    creationWindows_->setWiper(destructorf_.get());

    extract::ReaderUi ui;
    ui.dialogs = services_.dialogs;
    // Leaves mouse and key events queued, so a click cannot start another action in the middle of
    // an opening, while repaints and timers go on.
    ui.processEvents = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    opening_ = std::make_unique<extract::SessionOpening>(session_, std::move(ui));

    // Tdescomprimirf, Tfdesccontra, Tfdescomprimir_proceso, TDesc_check
    extractWindows_ = std::make_unique<ExtractWindows>(services_, session_, settings_, quindrellf_.get(),
                                                       quindrellf_.get(), quindrellf_->pba, *opening_);
    // The main window was built before the windows it opens, so it gets their addresses only now.
    // Ownership stays with Program.
    quindrellf_->setArchiveOpening(&extractWindows_->opening());
    quindrellf_->setArchiveWindow(&extractWindows_->descomprimirf());
    quindrellf_->setSelection(creationWindows_.get());
    quindrellf_->setToolWindow(ToolWindow::Tcomprimirf, &creationWindows_->comprimirf());
    quindrellf_->setCreditsWindow(creditosf_.get());
    quindrellf_->setLicenceWindow(licenciaf_.get());
    quindrellf_->setWaitWindow(esperarf_.get());
    quindrellf_->setToolWindow(ToolWindow::Topcionesf, opcionesf_.get());
    quindrellf_->setUpdateWindow(updatef_.get());
    quindrellf_->setToolWindow(ToolWindow::Tdestructorf, destructorf_.get());
    // The lambda holds a bare pointer, valid only until ~Program() resets destructorf_.
    quindrellf_->setWipeDrop([w = destructorf_.get()](const std::vector<std::string>& names) { w->FormDropFiles(names); });
    // Tdesc_recuperacion, Therr_n4mtocod, Therr_codton4m, Tffac
    identityWindows_ = std::make_unique<IdentityWindows>(services_, session_, *quindrellf_, *extractWindows_);

    // Tyorvif1, Tyorvcheckf, Tyorvizrecf
    repairWindows_ = std::make_unique<RepairWindows>(services_, quindrellf_.get());
    quindrellf_->setToolWindow(ToolWindow::Tyorvif1, &repairWindows_->yorvif1());
    quindrellf_->setRequestWindow(&repairWindows_->yorvizrecf());
    extractWindows_->descomprimirf().setWaitBar(esperarf_->ProgressBar1);
}

// A name enters steps_ only after its step has finished, so the last entry tells how far the start
// came. The windows must exist before the languages and settings steps, since both call into the
// main window.
void Program::start() {
    QCoreApplication::setApplicationName(APPLICATION_TITLE);
    steps_.push_back("title");
    DIRECTORIO_INI = configurations_.directory;
    steps_.push_back("directory");
    createWindows();
    steps_.push_back("windows");
    common::IDI_CARGAR();
    quindrellf_->IDI_PRE_CARGA_MENUITEM();
    steps_.push_back("languages");
    // 800 x 600 stands when Qt reports no primary screen; a 1920 x 1080 screen gives {1920, 1080}.
    common::ScreenSize screen{800, 600};
    if (QScreen* primary = QGuiApplication::primaryScreen()) screen = {primary->size().width(), primary->size().height()};
    settings_.INI_LEER_CONFIGURACION(screen);
    // An empty setting leaves the server that the services came with.
    if (!settings_.INI_SERVIDOR_WEB.empty()) services_.webServer = settings_.INI_SERVIDOR_WEB;
    settings_.INI_PROCESAR_CONFIGURACION(*quindrellf_);
    steps_.push_back("settings");
    std::string caption = common::QKD_VERSION_TEXTO;
    caption += " - ";
    caption += common::DT(498);
    quindrellf_->setWindowTitle(qs(caption));
    steps_.push_back("caption");
    quindrellf_->startTimers();
    steps_.push_back("timers");
    quindrellf_->show();
}

// Locals are destroyed in reverse order, so program goes first, while the dialogs and the HTTP
// client its services point to are still alive.
int runQuindrell(const std::vector<std::string>& arguments) {
    QtDialogs dialogs;
    BatchDialogs batchDialogs;  // "-X": no question may wait for a user
    // Five seconds instead of the class's default fifteen, for a whole get() with its
    // redirections.
    QtHttpClient http(std::chrono::seconds(5));
    FrameServices services;
    services.dialogs = &dialogs;
    services.launcher = &platform::systemLauncher();
    services.http = &http;
    services.programDir = QCoreApplication::applicationDirPath().toStdString();
    // Drops the program name: {"q", "-X", "a"} becomes {"-X", "a"}. With no arguments, or the name
    // alone, the range is empty, and begin() + 1 is never formed on an empty vector.
    services.commandLine = extract::parseCommandLine(
        std::vector<std::string>(arguments.size() > 1 ? arguments.begin() + 1 : arguments.end(), arguments.end()));
    // Has to precede the move into Program, whose windows take the dialogs pointer when they are
    // built.
    if (services.commandLine.switchArg == extract::CommandSwitch::X) services.dialogs = &batchDialogs;

    Program::Paths paths;
    paths.configDir = common::configDirectory();
    paths.executablePath = QCoreApplication::applicationFilePath().toStdString();

    // The loop ends through the main window's closed signal instead, so hiding or closing other
    // windows cannot end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Its language listener must be in place before start() loads the languages and applies the
    // settings.
    QtTranslations translations;  // Qt's buttons and dialogs follow the program's language
    installCaptionStyle();        // Japanese captions keep the padding of the other languages
    Program program(std::move(services), paths);
    program.start();
    // Queued, so quit() runs in a later turn of the event loop, once the code that emitted closed
    // has returned.
    QObject::connect(&program.quindrellf(), &Tquindrellf::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const int status = QApplication::exec();
    // Nobody answers questions any more: a job still asking one gets the answer of a closed box
    // before the windows destroy the jobs and wait for their threads.
    dialogs.abandonPending();
    return status;
}

}  // namespace quindrell::gui
