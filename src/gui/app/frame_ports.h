#pragma once
// What the main window needs from the windows of the other folders of src/gui. The composition root
// (program.cpp) hands each window to the main window once it exists (Tquindrellf::set...); a main
// window without one (as some tests build it) keeps the buttons and menu items that lead to it
// disabled, and a route that would end in it stops there.

#include <QWidget>
#include <string>
#include <vector>

namespace quindrell::gui {

// The archive window `Tdescomprimirf`.
class ArchiveWindowPort {
public:
    virtual ~ArchiveWindowPort() = default;
    virtual QWidget* widget() = 0;
    // Empties the notes box (Memo1) before an archive is opened with the Extract button.
    virtual void clearNotes() = 0;
    // Fills the window from the archive records (called after it has been shown).
    virtual void ACTUALIZA() = 0;
    // Lists a foreign archive (ZIP, TAR, gzip, bzip2, ISO 9660) into the archive records; true when
    // it was listed. The wait window is shown meanwhile.
    virtual bool FUN_DESCOMPRIMIR_ZIP_RAR(const std::string& name) = 0;
};

// The repair tool's answer window `Tyorvizrecf`.
class RequestWindowPort {
public:
    virtual ~RequestWindowPort() = default;
    virtual QWidget* widget() = 0;
    // 0 valid request, 1 unreadable or not a request file, 2 request without repair information.
    virtual int CHEQUEAR_TVZ(const std::string& name) = 0;
    // Stores the request file's name (FICHERO_TVZ) for the window.
    virtual void setFicheroTvz(const std::string& name) = 0;
};

// The file selection window `Tfseleccionar` with the archive options window `Tcomprimirf`.
class SelectionPort {
public:
    virtual ~SelectionPort() = default;
    // Dropped names to be packed: selection mode 1 (normal files), the list of picked paths emptied
    // and filled with `names` exactly as given, then the window's accept operation (Button2Click).
    virtual void packDroppedFiles(const std::vector<std::string>& names) = 0;
};

// The recovery-file-to-picture tool `Tffac`.
class RecoveryPictureWindowPort {
public:
    virtual ~RecoveryPictureWindowPort() = default;
    virtual QWidget* widget() = 0;
    virtual void CREAR(const std::string& recoveryFile) = 0;
};

// The update window `Tupdatef`.
class UpdateWindowPort {
public:
    virtual ~UpdateWindowPort() = default;
    virtual QWidget* widget() = 0;
    // The check of the start-up timer: asks the server and shows the window only when a newer
    // version exists.
    virtual void checkAtStartup() = 0;
};

// Tool windows that the main window shows while it hides itself.
enum class ToolWindow {
    Tcomprimirf,     // Button1, MenuItem5
    Tyorvif1,        // Button3, MenuItem7
    Tdestructorf,    // BitBtn1, MenuItem22
    Therr_n4mtocod,  // BitBtn5
    Therr_codton4m,  // BitBtn6
    Topcionesf,      // MenuItem13
};

}  // namespace quindrell::gui
