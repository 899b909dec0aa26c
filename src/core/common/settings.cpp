/*
 * Loads and stores the settings as INI documents and fits the stored window position to the
 * screens present. Reading fills the fields of Settings from the parsed file; applying them works
 * on those fields and may correct the language, so it has to come after reading. Saving parses the
 * file again, lays the current values over it and hands the text to writeFileWhole, which replaces
 * the old file by a rename. TConfigurations goes the same way with a single key, tied to its
 * construction and destruction.
 */
#include "core/common/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/version.h"
#include "core/common/whole_file.h"
#include "core/platform/system.h"

namespace quindrell::common {
namespace {

namespace fs = std::filesystem;

// Settings files are tiny; anything larger is not ours and is not read.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;
// Part of a window that must stay on a screen, and how far inside the edge an oversized stored
// position is pulled back.
constexpr std::int32_t kEdgeMargin = 35;

// Missing is kept apart from Failed so that a first start without a file passes without a message.
enum class ReadResult { Ok, Missing, Failed };

// Reads a regular file of up to kMaxSettingsFileBytes into `out`. `error` is set only for Failed,
// and `out` holds text only for Ok.
ReadResult readSmallFile(const fs::path& file, std::string& out, std::string& error) {
    out.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
        error = std::strerror(errno);
        return ReadResult::Failed;
    }
    struct stat st {};
    ReadResult result = ReadResult::Ok;
    // Opening a folder read-only succeeds, so the type is checked here, on the descriptor already
    // open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        result = ReadResult::Failed;
    } else {
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = std::strerror(errno);
                result = ReadResult::Failed;
                break;
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            // Checked after each block, so the size is bounded by what is really read and not by
            // what fstat reported.
            if (out.size() > kMaxSettingsFileBytes) {
                error = "file too large";
                result = ReadResult::Failed;
                break;
            }
        }
    }
    ::close(fd);
    // A read that broke off midway must not be parsed as if it were the whole file.
    if (result != ReadResult::Ok) out.clear();
    return result;
}

// The file as it is now; empty when missing, unreadable reported on standard error.
IniDocument loadDocument(const fs::path& file) {
    std::string text, error;
    switch (readSmallFile(file, text, error)) {
    case ReadResult::Ok: return IniDocument::parse(text);
    case ReadResult::Missing: break;
    case ReadResult::Failed:
        std::cerr << "quindrell: settings file " << file << " not read: " << error << '\n';
        break;
    }
    return {};
}

bool saveDocument(const fs::path& file, const IniDocument& doc, platform::FileSystem& fsys) {
    std::string error;
    if (writeFileWhole(file, doc.serialize(), error, fsys)) return true;
    std::cerr << "quindrell: settings not saved to " << file << ": " << error << '\n';
    return false;
}

// A window larger than its screen gives hi < lo, for which std::clamp is undefined; `lo` then
// lines up the left or top edges.
std::int64_t clampTo(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return hi < lo ? lo : std::clamp(v, lo, hi);
}

}  // namespace

fs::path configDirectory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, as it would make the folder depend on the working directory.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const char* home = std::getenv("HOME");
    std::string homeDir = home ? home : "";
    if (homeDir.empty()) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        // The strings of the password entry live in this buffer, so the home folder is copied out
        // before the block ends.
        std::vector<char> buf(16384);
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_dir)
            homeDir = found->pw_dir;
    }
    return fs::path(homeDir) / ".config";
}

fs::path settingsFilePath(const fs::path& configDir) {
    // The extension is appended as text: the title itself holds a dot, and replacing an extension
    // would cut off its ".1".
    return configDir / (std::string(INI_APPLICATION_NAME) + ".cfg");
}

fs::path configurationsFilePath(const fs::path& configDir, const fs::path& executablePath) {
    // An executable /opt/tool.bin gives "tool.cfg.conf".
    return configDir / (executablePath.filename().stem().string() + ".cfg.conf");
}

// Works in 64 bits, so that stored positions near the 32-bit limits do not overflow when sizes are
// added. The first pass looks for a screen that already shows enough of the window, the second
// picks the nearest one.
WindowPoint positionOnScreens(WindowPoint stored, WindowSize size, std::span<const ScreenRect> screens) {
    const std::int64_t x = stored.x, y = stored.y;
    const std::int64_t w = std::max<std::int32_t>(size.width, 1);
    const std::int64_t h = std::max<std::int32_t>(size.height, 1);
    const std::int64_t strip = std::min<std::int64_t>(kEdgeMargin, h);

    for (const ScreenRect& s : screens) {
        const std::int64_t left = s.left, top = s.top, right = left + s.width, bottom = top + s.height;
        // Width of the overlap, negative when the two lie apart. On a screen from 0 to 1920, a
        // window 544 wide at x 1890 shows 30 pixels, less than the 35 needed, and ends up at x
        // 1376.
        const std::int64_t across = std::min(x + w, right) - std::max(x, left);
        const std::int64_t down = std::min(y + strip, bottom) - std::max(y, top);
        // The need shrinks with a window or screen smaller than the margin, which otherwise could
        // never meet it.
        const std::int64_t needAcross = std::min<std::int64_t>({kEdgeMargin, w, s.width});
        const std::int64_t needDown = std::min<std::int64_t>(strip, s.height);
        if (s.width > 0 && s.height > 0 && across >= needAcross && down >= needDown) return stored;
    }

    const ScreenRect* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const ScreenRect& s : screens) {
        if (s.width <= 0 || s.height <= 0) continue;
        // Distance from the stored corner to the nearest pixel of the screen, 0 when inside. The
        // last column is left + width - 1, so x 2000 is 81 away from a screen of 0 to 1919.
        const std::int64_t dx = x < s.left ? s.left - x : std::max<std::int64_t>(0, x - (std::int64_t{s.left} + s.width - 1));
        const std::int64_t dy = y < s.top ? s.top - y : std::max<std::int64_t>(0, y - (std::int64_t{s.top} + s.height - 1));
        // Squared as double, since the square of a 32-bit span may not fit in 64 signed bits. With
        // equal distances the earlier screen stays.
        const double distance = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &s;
        }
    }
    // Reached with no screens, or with none that has an area.
    if (!best) return stored;
    const std::int64_t nx = clampTo(x, best->left, std::int64_t{best->left} + best->width - w);
    const std::int64_t ny = clampTo(y, best->top, std::int64_t{best->top} + best->height - h);
    return {static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny)};
}

bool writeFileWhole(const fs::path& file, std::string_view text, std::string& error,
                    platform::FileSystem& fsys) {
    // A bare file name has an empty parent; "." stands for the working directory.
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create folder " + dir.string() + ": " + ec.message();
        return false;
    }
    // The temporary file shares the folder because a rename cannot cross file systems. mkostemp
    // replaces the X's in place, so `temp` holds the real name from then on.
    std::string temp = (dir / (file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    // The data is flushed before the rename; otherwise a crash could leave the new name on a file
    // whose contents never reached the disk.
    bool ok = writeAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) && ::fsync(fd) == 0;
    if (!ok) error = std::string("cannot write ") + temp + ": " + std::strerror(errno);
    // The descriptor is closed in either case, and a write error may show up only here. An earlier
    // error keeps its message.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::string("cannot write ") + temp + ": " + std::strerror(errno);
    }
    if (ok && !fsys.rename(temp, file.string())) {
        ok = false;
        error = "cannot rename " + temp + " to " + file.string();
    }
    if (!ok) {
        fsys.remove(temp);
        return false;
    }
    // Flushes the folder so that the rename itself lasts through a crash. The result is ignored,
    // as the new file is already in place.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

Settings::Settings(fs::path file) : file_(std::move(file)) {}

void Settings::INI_LEER_CONFIGURACION(ScreenSize screen) { readFrom(loadDocument(file_), screen); }

void Settings::readFrom(const IniDocument& doc, ScreenSize screen) {
    (void)doc.readInteger("GENERAL", "Version", N4M_VERSION);
    INI_IDIOMA = doc.readInteger("GENERAL", "IDIOMA", 1);
    // Only negative values are caught here; the upper limit waits for INI_PROCESAR_CONFIGURACION,
    // which knows how many languages are loaded.
    if (INI_IDIOMA < 0) INI_IDIOMA = 1;
    // 8-bit values keep the low 8 bits of what is stored.
    QKD_PA_ACPE = static_cast<std::uint8_t>(doc.readInteger("GENERAL", "IDIOMA2", 15));
    // On a 1920 x 1080 screen the defaults come to 688 and 329.
    INI_POSICION_X = doc.readInteger("GENERAL", "POSX", screen.width / 2 - 272);
    INI_POSICION_Y = doc.readInteger("GENERAL", "POSY", screen.height / 2 - 211);
    INI_POSICION_GUARDAR = doc.readBool("GENERAL", "POS_guardar", false);
    // Limits only the right and bottom: on a screen 1920 wide, 2500 becomes 1885. Negative
    // positions pass and are left to positionOnScreens.
    if (INI_POSICION_X > screen.width) INI_POSICION_X = screen.width - kEdgeMargin;
    if (INI_POSICION_Y > screen.height) INI_POSICION_Y = screen.height - kEdgeMargin;

    INI_INTERFACE_CERRARVENTANA_COMPR = doc.readBool("INTERFACE", "CerrarCompr", false);
    INI_INTERFACE_CERRARVENTANA_DESCOMPR = doc.readBool("INTERFACE", "CerrarDesc", false);
    INI_BUSCAR_VERSIONES = doc.readBool("INTERFACE", "BUSCAR_VERSIONES", false);

    INI_ASOCIAR_EXT_QKD2 = doc.readBool("EXT", "QKD2", true);
    INI_ASOCIAR_EXT_QVR = doc.readBool("EXT", "QVR", true);
    INI_ASOCIAR_EXT_TVZ = doc.readBool("EXT", "TVZ", true);
    INI_ASOCIAR_EXT_TVQ = doc.readBool("EXT", "TVQ", true);
    INI_ASOCIAR_EXT_ZIP = doc.readBool("EXT", "ZIP", true);
    INI_ASOCIAR_EXT_COMPROBAR = doc.readBool("EXT", "comprobar", true);

    // The cut to 8 bits comes before the range check, so a stored 257 counts as 1, while 300
    // becomes 44 and falls back to 2.
    INI_DES_TIPO = static_cast<std::uint8_t>(doc.readInteger("DES", "tipo", 2));
    // Only methods 1 to 4 exist.
    if (INI_DES_TIPO < 1 || INI_DES_TIPO > 4) INI_DES_TIPO = 2;
    INI_DES_RENOM = doc.readBool("DES", "renombrar", true);
    INI_SERVIDOR_WEB = doc.readString("WEB", "servidor", "");
}

void Settings::INI_PROCESAR_CONFIGURACION(SettingsTarget& target) {
    if (INI_POSICION_GUARDAR) {
        const std::vector<ScreenRect> screens = target.availableScreens();
        target.moveMainWindow(positionOnScreens({INI_POSICION_X, INI_POSICION_Y},
                                                target.mainWindowSize(), screens));
    } else {
        target.centreMainWindow();
    }
    // The corrected index is kept in the field as well, so it matches the language switched to.
    if (INI_IDIOMA >= target.languageCount()) INI_IDIOMA = 0;
    target.switchLanguage(INI_IDIOMA);
}

// The position is taken and stored even when POS_guardar is off; that flag only decides whether
// the next start uses it.
bool Settings::INI_SALVAR_CONFIGURACION(const SettingsTarget& target) {
    const WindowPoint where = target.mainWindowPosition();
    INI_POSICION_X = where.x;
    INI_POSICION_Y = where.y;
    return save(target.currentLanguage());
}

bool Settings::save(std::int32_t currentLanguage) {
    return save(currentLanguage, platform::systemFileSystem());
}

bool Settings::save(std::int32_t currentLanguage, platform::FileSystem& fsys) {
    // The file is read afresh so that keys this class does not write, such as the web server,
    // survive the save.
    return saveDocument(file_, toDocument(currentLanguage, loadDocument(file_)), fsys);
}

// Works on its own copy of the document and changes no field. The language comes from the
// argument, since INI_IDIOMA still holds the value from start-up.
IniDocument Settings::toDocument(std::int32_t currentLanguage, IniDocument doc) const {
    doc.writeInteger("GENERAL", "Version", N4M_VERSION);
    doc.writeInteger("GENERAL", "POSX", INI_POSICION_X);
    doc.writeInteger("GENERAL", "POSY", INI_POSICION_Y);
    doc.writeBool("GENERAL", "POS_guardar", INI_POSICION_GUARDAR);
    doc.writeInteger("GENERAL", "IDIOMA", currentLanguage);
    doc.writeInteger("GENERAL", "IDIOMA2", QKD_PA_ACPE);
    doc.writeBool("INTERFACE", "CerrarCompr", INI_INTERFACE_CERRARVENTANA_COMPR);
    doc.writeBool("INTERFACE", "CerrarDesc", INI_INTERFACE_CERRARVENTANA_DESCOMPR);
    doc.writeBool("INTERFACE", "BUSCAR_VERSIONES", INI_BUSCAR_VERSIONES);
    doc.writeBool("EXT", "QKD2", INI_ASOCIAR_EXT_QKD2);
    doc.writeBool("EXT", "TVZ", INI_ASOCIAR_EXT_TVZ);
    doc.writeBool("EXT", "TVQ", INI_ASOCIAR_EXT_TVQ);
    doc.writeBool("EXT", "QVR", INI_ASOCIAR_EXT_QVR);
    doc.writeBool("EXT", "ZIP", INI_ASOCIAR_EXT_ZIP);
    doc.writeBool("EXT", "comprobar", INI_ASOCIAR_EXT_COMPROBAR);
    doc.writeInteger("DES", "tipo", INI_DES_TIPO);
    doc.writeBool("DES", "renombrar", INI_DES_RENOM);
    return doc;
}

TConfigurations::TConfigurations(fs::path fileName) : fileName_(std::move(fileName)) { ReadFromFile(); }

// Writes the file even when the folder was not changed. A failure is only reported, as a
// destructor has no result to return.
TConfigurations::~TConfigurations() { Save(); }

void TConfigurations::ReadFromFile() {
    directory = loadDocument(fileName_).readString("UNIX", "quindrell200x", CONFIGURATIONS_DEFAULT_DIRECTORY);
}

bool TConfigurations::Save() {
    // Starts from the file as it is now, so that other keys in it are kept.
    IniDocument doc = loadDocument(fileName_);
    doc.writeString("UNIX", "quindrell200x", directory);
    return saveDocument(fileName_, doc, platform::systemFileSystem());
}

}  // namespace quindrell::common
