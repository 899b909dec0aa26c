#pragma once
// The program body: creates the windows once, loads the languages, reads and applies the settings,
// titles the main window and starts its timers. The event loop is the caller's (runQuindrell).

#include <QObject>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/frame_services.h"
#include "core/archive/records.h"
#include "core/common/settings.h"
#include "core/extract/session_opening.h"

namespace quindrell::gui {

class Tquindrellf;
class Tcreditosf;
class Tlicenciaf;
class Tesperarf;
class CreationWindows;
class ExtractWindows;
class Topcionesf;
class Tupdatef;
class BannerRotation;
class Tdestructorf;
class IdentityWindows;
class RepairWindows;

class Program {
public:
    struct Paths {
        std::filesystem::path configDir;       // per-user configuration folder
        std::filesystem::path executablePath;  // names the second settings file
    };

    // Before the body runs: the second settings file is read.
    Program(FrameServices services, Paths paths);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Steps of the body up to the event loop; ends with the main window shown.
    void start();

    FrameServices& services() { return services_; }
    archive::ArchiveSession& session() { return session_; }
    common::Settings& settings() { return settings_; }
    Tquindrellf& quindrellf() { return *quindrellf_; }
    Tcreditosf& creditosf() { return *creditosf_; }
    Tlicenciaf& licenciaf() { return *licenciaf_; }
    Tesperarf& esperarf() { return *esperarf_; }
    CreationWindows& creationWindows() { return *creationWindows_; }
    ExtractWindows& extractWindows() { return *extractWindows_; }
    Topcionesf& opcionesf() { return *opcionesf_; }
    Tupdatef& updatef() { return *updatef_; }
    BannerRotation& banners() { return *banners_; }
    Tdestructorf& destructorf() { return *destructorf_; }
    IdentityWindows& identityWindows() { return *identityWindows_; }
    RepairWindows& repairWindows() { return *repairWindows_; }

    // The stored folder of the second settings file (nothing reads it).
    std::string DIRECTORIO_INI;
    // The steps of start() in the order they ran.
    const std::vector<std::string>& startupSteps() const { return steps_; }

private:
    void createWindows();

    FrameServices services_;
    archive::ArchiveSession session_;
    common::TConfigurations configurations_;
    common::Settings settings_;
    std::unique_ptr<extract::SessionOpening> opening_;
    std::unique_ptr<Tquindrellf> quindrellf_;
    std::unique_ptr<Tcreditosf> creditosf_;
    std::unique_ptr<Tlicenciaf> licenciaf_;
    std::unique_ptr<Tesperarf> esperarf_;
    std::unique_ptr<CreationWindows> creationWindows_;
    std::unique_ptr<ExtractWindows> extractWindows_;
    std::unique_ptr<Topcionesf> opcionesf_;
    std::unique_ptr<Tupdatef> updatef_;
    std::unique_ptr<BannerRotation> banners_;
    std::unique_ptr<Tdestructorf> destructorf_;
    std::unique_ptr<IdentityWindows> identityWindows_;
    std::unique_ptr<RepairWindows> repairWindows_;
    std::vector<std::string> steps_;
};

// The whole program: parses the arguments, starts the body and runs the event loop. Expects the
// QApplication to exist.
int runQuindrell(const std::vector<std::string>& arguments);

}  // namespace quindrell::gui
