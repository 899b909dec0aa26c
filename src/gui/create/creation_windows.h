#pragma once
// The four windows of archive creation, created once and linked to one another: the options window
// `Tcomprimirf`, the selection window `Tfseleccionar`, the search window `Tfbusqueda` and the
// progress window `Tfcomprimiendo`. Also the main window's way into them for dropped files.

#include <memory>
#include <string>
#include <vector>

#include "gui/app/frame_ports.h"
#include "core/create/compression_job.h"

namespace quindrell::archive { class ArchiveSession; }
namespace quindrell::platform { class Dialogs; }

namespace quindrell::gui {

class Tcomprimirf;
class Tfseleccionar;
class Tfbusqueda;
class Tfcomprimiendo;
class WipeSelectionTarget;

class CreationWindows final : public SelectionPort {
public:
    // `mainWindow` is shown again when a tool window hides; `jobServices` go to every job.
    CreationWindows(archive::ArchiveSession& session, platform::Dialogs& dialogs, QWidget* mainWindow,
                    create::JobServices jobServices = {});
    ~CreationWindows() override;

    Tcomprimirf& comprimirf() { return *comprimirf_; }
    Tfseleccionar& fseleccionar() { return *fseleccionar_; }
    Tfbusqueda& fbusqueda() { return *fbusqueda_; }
    Tfcomprimiendo& fcomprimiendo() { return *fcomprimiendo_; }

    // The secure-deletion window, once it exists (selection mode 4).
    void setWiper(WipeSelectionTarget* wiper);

    // --- SelectionPort ---
    void packDroppedFiles(const std::vector<std::string>& names) override;

private:
    std::unique_ptr<Tcomprimirf> comprimirf_;
    std::unique_ptr<Tfseleccionar> fseleccionar_;
    std::unique_ptr<Tfbusqueda> fbusqueda_;
    std::unique_ptr<Tfcomprimiendo> fcomprimiendo_;
};

}  // namespace quindrell::gui
