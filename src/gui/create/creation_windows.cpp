/*
 * Builds the four creation windows, links them by plain pointers and takes them apart again. The
 * links can be made only when all four exist, and the destructor clears them before it destroys
 * the first window. After that, calls go straight to the windows: setWiper gives one target to
 * both the selection and search windows, and dropped files go through the selection window.
 */
#include "gui/create/creation_windows.h"

#include "gui/create/options_window.h"
#include "gui/create/progress_window.h"
#include "gui/create/search_window.h"
#include "gui/create/selection_links.h"
#include "gui/create/selection_window.h"

namespace quindrell::gui {

CreationWindows::CreationWindows(archive::ArchiveSession& session, platform::Dialogs& dialogs, QWidget* mainWindow,
                                 create::JobServices jobServices) {
    comprimirf_ = std::make_unique<Tcomprimirf>(session, dialogs, mainWindow);
    fseleccionar_ = std::make_unique<Tfseleccionar>(session);
    fbusqueda_ = std::make_unique<Tfbusqueda>(session, dialogs);
    fcomprimiendo_ = std::make_unique<Tfcomprimiendo>(dialogs, mainWindow, std::move(jobServices));
    comprimirf_->link(fseleccionar_.get(), fbusqueda_.get(), fcomprimiendo_.get());
    fseleccionar_->link(fbusqueda_.get(), comprimirf_.get(), nullptr);
    fbusqueda_->link(fseleccionar_.get(), comprimirf_.get(), nullptr);
}

CreationWindows::~CreationWindows() {
    // No window reaches another (or the main window) while they go; the progress window ends its
    // job first.
    comprimirf_->link(nullptr, nullptr, nullptr);
    comprimirf_->setMainWindow(nullptr);
    fseleccionar_->link(nullptr, nullptr, nullptr);
    fbusqueda_->link(nullptr, nullptr, nullptr);
    fcomprimiendo_->setMainWindow(nullptr);
    fcomprimiendo_.reset();
    fbusqueda_.reset();
    fseleccionar_.reset();
    comprimirf_.reset();
}

void CreationWindows::setWiper(WipeSelectionTarget* wiper) {
    fseleccionar_->setWiper(wiper);
    fbusqueda_->setWiper(wiper);
}

void CreationWindows::packDroppedFiles(const std::vector<std::string>& names) {
    // The mode is set first, since an earlier use may have left another one. Button2Click then
    // runs the same handler as the button, with the dropped names as the picked paths.
    fseleccionar_->MODO_SELECCION = SELECTION_NORMAL;
    fseleccionar_->setPickedPaths(names);
    fseleccionar_->Button2Click();
}

}  // namespace quindrell::gui
