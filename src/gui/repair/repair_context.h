#pragma once
// What the three repair windows share: the frame's services, the records of the file checked last
// (the repair tool keeps its own, so that it never disturbs an archive open in the archive window),
// the main window and the start window, and the free-space service of the rebuild (tests replace it).

#include <QWidget>

#include "gui/app/frame_services.h"
#include "core/archive/records.h"
#include "core/platform/system.h"

namespace quindrell::gui {

struct RepairContext {
    FrameServices& services;
    archive::ArchiveSession session;
    QWidget* mainWindow = nullptr;
    platform::FileSystem* fileSystem = nullptr;
    QWidget* startWindow = nullptr;  // the check and answer windows open on it

    // Shows the main window again (a repair window hides).
    void backToMain() const {
        if (mainWindow) mainWindow->show();
    }
};

// The dialog filters of the repair windows, as the platform's dialogs take them.
inline constexpr char REPAIR_ARCHIVE_FILTER[] = "Todos los formatos (.qvr) (*.qvr)";
inline constexpr char REPAIR_REQUEST_FILTER[] = "Todos los formatos (.tvz) (*.tvz)";
inline constexpr char REPAIR_SAVE_REQUEST_FILTER[] = "Ficheros TVZ (*.tvz)";
inline constexpr char REPAIR_SAVE_ARCHIVE_FILTER[] = "Ficheros QVR (*.qvr)";
inline constexpr char REPAIR_ANSWER_FILTER[] = "Archivo de Recuperación (*.tvq)";
inline constexpr char REPAIR_SAVE_ANSWER_FILTER[] = "Ficheros de Recuperación (*.tvq)";

}  // namespace quindrell::gui
