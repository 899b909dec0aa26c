#pragma once
// The windows of archive extraction, created once at start-up by the program body: the archive
// window, the pass-phrase prompt, the extraction progress window and the check window, with the
// opening guard that refuses another archive while a check or an extraction runs, and the end of
// a command-line extraction.

#include <memory>

#include "gui/extract/extract_context.h"
#include "core/extract/open_route.h"

class QTimer;

namespace quindrell::gui {

class Tdescomprimirf;
class Tfdesccontra;
class Tfdescomprimir_proceso;
class TDesc_check;

// The archive opening of the main window, refused while a job reads the records.
class GuardedOpening final : public extract::ArchiveOpening {
public:
    GuardedOpening(extract::ArchiveOpening& inner, ExtractContext& context, std::function<bool()> busy);

    void CARGAR_DATOS_QUINDRELL() override;
    int FUN_DESCOMPRIMIR_COMPROBARF(const std::string& name) override;
    int FUN_DESCOMPRIMIR_COMPROBARF_MULTI(const std::string& name) override;
    extract::VolumeInfo firstVolume() const override { return inner_.firstVolume(); }
    extract::VolumeInfo lastVolume() const override { return inner_.lastVolume(); }
    void lowerNumPartes() override;
    void setTipoArchivo(archive::ArchiveKind kind) override;

private:
    bool refuse(const std::string& name);

    extract::ArchiveOpening& inner_;
    ExtractContext& ctx_;
    std::function<bool()> busy_;
};

class ExtractWindows {
public:
    // `mainWindow` is shown again when a tool window closes and saves the settings at a
    // command-line end; `startupTimer` (the main window's one-shot start-up timer, which opens the
    // archive named on the command line) tells when a command-line extraction should have begun.
    ExtractWindows(FrameServices& services, archive::ArchiveSession& session, common::Settings& settings,
                   QWidget* mainWindow, const common::SettingsTarget* settingsTarget, QTimer* startupTimer,
                   extract::ArchiveOpening& opening);
    ~ExtractWindows();

    Tdescomprimirf& descomprimirf() { return *descomprimirf_; }
    Tfdesccontra& fdesccontra() { return *fdesccontra_; }
    Tfdescomprimir_proceso& fdescomprimir_proceso() { return *proceso_; }
    TDesc_check& Desc_check() { return *check_; }
    extract::ArchiveOpening& opening() { return *opening_; }
    ExtractContext& context() { return ctx_; }

    // After the start-up timer: a command-line extraction that did not begin ends the program
    // (missing or unreadable archive, nothing to extract, dialog cancelled).
    void commandLineStarted();

private:
    ExtractContext ctx_;
    std::unique_ptr<Tfdesccontra> fdesccontra_;
    std::unique_ptr<Tfdescomprimir_proceso> proceso_;
    std::unique_ptr<Tdescomprimirf> descomprimirf_;
    std::unique_ptr<TDesc_check> check_;
    std::unique_ptr<GuardedOpening> opening_;
};

// The default end of a command-line extraction: the settings saved, the event loop left with the
// status.
void endProgramWithStatus(ExtractContext& context, int status);

}  // namespace quindrell::gui
