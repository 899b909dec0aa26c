#pragma once
// The program's two settings files.
//
// Main file "<config>/Quindrell200X v2.1.cfg" (class Settings): read once at start-up, applied to
// the main window and the language, edited in memory during the run, written back when the main
// window closes. Second file "<config>/<executable>.cfg.conf" (class TConfigurations): one stored
// folder, read when the object is made and written when it is destroyed.
//
// Start-up:   Settings s(settingsFilePath(configDirectory()));
//             s.INI_LEER_CONFIGURACION({primaryWidth, primaryHeight});
//             s.INI_PROCESAR_CONFIGURACION(target);      // moves/centres the window, switches language
// Shut-down:  s.INI_SALVAR_CONFIGURACION(target);        // takes position and language from target
//
// Files are written whole: to a temporary file in the same folder, then renamed over the old one.
// The folder is created when missing. A failed save is reported on standard error and leaves the
// old file and the values in memory as they were.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/ini.h"
#include "core/platform/system.h"

namespace quindrell::common {

// The application title, which names the main settings file.
inline constexpr char INI_APPLICATION_NAME[] = "Quindrell200X v2.1";

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct WindowPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const WindowPoint&) const = default;
};

struct WindowSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What applying and saving the settings touch; the window side implements it.
class SettingsTarget {
public:
    virtual ~SettingsTarget() = default;
    // Available area of every screen, in desktop coordinates.
    virtual std::vector<ScreenRect> availableScreens() const = 0;
    // Outer size of the main window.
    virtual WindowSize mainWindowSize() const = 0;
    // Main window's outer left and top edges.
    virtual WindowPoint mainWindowPosition() const = 0;
    virtual void moveMainWindow(WindowPoint topLeft) = 0;
    virtual void centreMainWindow() = 0;
    // Number of languages loaded (IDI_NUMERO).
    virtual std::int32_t languageCount() const = 0;
    // Language shown now (IDI_IDIOMA_ACTUAL).
    virtual std::int32_t currentLanguage() const = 0;
    // Switches every window and message to a language (IDI_CAMBIA).
    virtual void switchLanguage(std::int32_t index) = 0;
};

// "$XDG_CONFIG_HOME" when it is set to an absolute path, else "$HOME/.config" (the password
// database's home folder when HOME is empty).
std::filesystem::path configDirectory();
// configDir / "Quindrell200X v2.1.cfg".
std::filesystem::path settingsFilePath(const std::filesystem::path& configDir);
// configDir / (file name of `executablePath` without extension + ".cfg.conf").
std::filesystem::path configurationsFilePath(const std::filesystem::path& configDir,
                                             const std::filesystem::path& executablePath);

// The position at which a window of `size` placed at `stored` can be seen and grabbed: unchanged
// when a 35 x 35 pixel part of its top strip lies on one of `screens`; otherwise moved onto the
// screen nearest to `stored`, as far inside it as the window fits. No screens: unchanged.
WindowPoint positionOnScreens(WindowPoint stored, WindowSize size, std::span<const ScreenRect> screens);

// Writes `text` to `file` whole (temporary file in the same folder, then rename), creating the
// folder when missing. On failure returns false with a reason in `error`; the old file is untouched.
bool writeFileWhole(const std::filesystem::path& file, std::string_view text, std::string& error,
                    platform::FileSystem& fs);

class Settings {
public:
    explicit Settings(std::filesystem::path file);
    const std::filesystem::path& fileName() const { return file_; }

    // Language index (0 Spanish, 1 English, ...).
    std::int32_t INI_IDIOMA = 1;
    // Start counter of the donation question.
    std::uint8_t QKD_PA_ACPE = 15;
    // Main window's last left and top edges.
    std::int32_t INI_POSICION_X = 0;
    std::int32_t INI_POSICION_Y = 0;
    // Whether the window opens at the stored position (else centred).
    bool INI_POSICION_GUARDAR = false;
    bool INI_INTERFACE_CERRARVENTANA_COMPR = false;
    bool INI_INTERFACE_CERRARVENTANA_DESCOMPR = false;
    bool INI_BUSCAR_VERSIONES = false;
    bool INI_ASOCIAR_EXT_QKD2 = true;
    bool INI_ASOCIAR_EXT_QVR = true;
    bool INI_ASOCIAR_EXT_TVZ = true;
    bool INI_ASOCIAR_EXT_TVQ = true;
    bool INI_ASOCIAR_EXT_ZIP = true;
    bool INI_ASOCIAR_EXT_COMPROBAR = true;
    // Default wipe method, 1 to 4.
    std::uint8_t INI_DES_TIPO = 2;
    bool INI_DES_RENOM = true;
    // The web server of the update check, the banners and the menus, [WEB] servidor; empty: the
    // built-in address. Only read: a key the user adds stays in the file as it is.
    std::string INI_SERVIDOR_WEB;

    // Reads the file (missing or unreadable: every default). `screen` is the primary screen's size,
    // which gives the default position and the right and bottom limits.
    void INI_LEER_CONFIGURACION(ScreenSize screen);
    // The same from a parsed document.
    void readFrom(const IniDocument& doc, ScreenSize screen);

    // Places the main window (stored position, brought onto a screen, or centred) and switches to
    // the stored language (Spanish when there is no such language).
    void INI_PROCESAR_CONFIGURACION(SettingsTarget& target);

    // Takes the main window's position from `target`, then writes every value with the language
    // `target` shows now. Returns false (reported on standard error) when the file was not written.
    bool INI_SALVAR_CONFIGURACION(const SettingsTarget& target);
    // Writes every value as it stands, with `currentLanguage` as the language.
    bool save(std::int32_t currentLanguage);
    bool save(std::int32_t currentLanguage, platform::FileSystem& fs);

    // `base` (the file as it is now, or empty) with every value written in the file's key order.
    IniDocument toDocument(std::int32_t currentLanguage, IniDocument base = {}) const;

private:
    std::filesystem::path file_;
};

// The second settings file.
class TConfigurations {
public:
    // Sets the file name and reads the file.
    explicit TConfigurations(std::filesystem::path fileName);
    // Saves, then frees.
    ~TConfigurations();
    TConfigurations(const TConfigurations&) = delete;
    TConfigurations& operator=(const TConfigurations&) = delete;

    void ReadFromFile();
    bool Save();

    const std::filesystem::path& fileName() const { return fileName_; }
    // The stored folder, [UNIX] quindrell200x.
    std::string directory;

private:
    std::filesystem::path fileName_;
};

inline constexpr char CONFIGURATIONS_DEFAULT_DIRECTORY[] = "/usr/share/quindrell2000x/";

}  // namespace quindrell::common
