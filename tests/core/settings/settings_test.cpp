/*
 * Checks how settings travel from configuration text into a Settings object, from there to the
 * main window, and back to disk. Reading tests feed text through readText or a file in a temporary
 * folder, then compare fields; applying tests pass a FakeTarget and look at what it recorded.
 * Saving tests compare the resulting file byte for byte, so key order and spacing are part of the
 * contract. Reading corrects some stored values, while screen visibility and the number of loaded
 * languages matter only when applying, so one stored number can have two expected results. The
 * last test covers TConfigurations, which writes its file when it is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/settings.h"
#include "core/platform/system.h"
#include "support/temp_dir.h"

namespace quindrell::common {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Default positions in the expectations follow from this size: 1440/2 - 272 = 448 and 900/2 - 211
// = 239. Changing it also changes the pulled-back values such as 1405 and 865.
constexpr ScreenSize kScreen{1440, 900};

// The whole file written for the defaults on a 1440 x 900 screen, with English shown.
constexpr char kDefaultFile[] =
    "[GENERAL]\n"
    "Version=256\n"
    "POSX=448\n"
    "POSY=239\n"
    "POS_guardar=0\n"
    "IDIOMA=1\n"
    "IDIOMA2=15\n"
    "\n"
    "[INTERFACE]\n"
    "CerrarCompr=0\n"
    "CerrarDesc=0\n"
    "BUSCAR_VERSIONES=0\n"
    "\n"
    "[EXT]\n"
    "QKD2=1\n"
    "TVZ=1\n"
    "TVQ=1\n"
    "QVR=1\n"
    "ZIP=1\n"
    "comprobar=1\n"
    "\n"
    "[DES]\n"
    "tipo=2\n"
    "renombrar=1\n";

// Plays the main window. The getters return whatever a test put in the fields, and the three
// actions only record their argument. Moving or centring therefore does not alter position; a test
// that saves afterwards has to set position itself.
class FakeTarget : public SettingsTarget {
public:
    // Same area as kScreen, so a position accepted on reading is judged against the same screen
    // when applied.
    std::vector<ScreenRect> screens{{0, 0, 1440, 900}};
    // Half of this is 272 by 211, the amounts subtracted from the screen centre in the default
    // position.
    WindowSize size{544, 422};
    WindowPoint position{10, 20};
    // Valid indexes are 0 to 3, which makes a stored 4 the first one out of range.
    std::int32_t languages = 4;
    // Saving through the target writes this index as IDIOMA, whatever INI_IDIOMA holds.
    std::int32_t current = 1;
    // Stays empty until a move is requested, so a move to {0, 0} can be told from no move.
    std::optional<WindowPoint> movedTo;
    bool centred = false;
    std::optional<std::int32_t> switchedTo;

    std::vector<ScreenRect> availableScreens() const override { return screens; }
    WindowSize mainWindowSize() const override { return size; }
    WindowPoint mainWindowPosition() const override { return position; }
    void moveMainWindow(WindowPoint p) override { movedTo = p; }
    void centreMainWindow() override { centred = true; }
    std::int32_t languageCount() const override { return languages; }
    std::int32_t currentLanguage() const override { return current; }
    void switchLanguage(std::int32_t index) override { switchedTo = index; }
};

// Reads settings straight from text, without a file on disk. Keys left out of the text take their
// defaults, which depend on the screen given.
Settings readText(const std::string& text, ScreenSize screen = kScreen) {
    Settings s("unused");
    s.readFrom(IniDocument::parse(text), screen);
    return s;
}

// Sets an environment variable for one scope.
class EnvVar {
public:
    // A null value removes the variable for the scope. The old value is copied into a string
    // because the pointer from getenv may become invalid once the environment changes. The name is
    // kept as a bare pointer, so it must outlive the object, as string literals do.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    // An empty old_ means the variable did not exist, so it is removed again rather than set to an
    // empty string.
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SettingsLocation, ConfigDirectoryAndFileNames) {
    {
        EnvVar xdg("XDG_CONFIG_HOME", "/x/conf");
        EXPECT_EQ(configDirectory(), fs::path("/x/conf"));
    }
    EnvVar home("HOME", "/home/someone");
    // The XDG rules accept only absolute paths, so an empty or relative value counts as unset and
    // the folder under HOME is used.
    for (const char* unusable : {"", "relative/conf"}) {
        EnvVar xdg("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(configDirectory(), fs::path("/home/someone/.config")) << unusable;
    }
    EXPECT_EQ(settingsFilePath("/c"), fs::path("/c/Quindrell200X v2.1.cfg"));
    EXPECT_EQ(configurationsFilePath("/c", "/usr/bin/quindrell"), fs::path("/c/quindrell.cfg.conf"));
    // The last extension of the program name is dropped before the suffix is added: quindrell.bin
    // and quindrell both lead to quindrell.cfg.conf.
    EXPECT_EQ(configurationsFilePath("/c", "/opt/q/quindrell.bin"), fs::path("/c/quindrell.cfg.conf"));
}

TEST(SettingsFirstStart, NoFileGivesEveryDefaultAndWritesTheFixedLayout) {
    TempDir tmp;
    // Neither new-account nor .config exists yet, so saving has to create two levels of folders.
    const fs::path file = tmp / "new-account/.config/Quindrell200X v2.1.cfg";
    Settings s(file);
    s.INI_LEER_CONFIGURACION(kScreen);
    EXPECT_EQ(s.INI_IDIOMA, 1);
    EXPECT_EQ(s.QKD_PA_ACPE, 15);
    EXPECT_EQ(s.INI_POSICION_X, 1440 / 2 - 272);
    EXPECT_EQ(s.INI_POSICION_Y, 900 / 2 - 211);
    EXPECT_FALSE(s.INI_POSICION_GUARDAR);
    EXPECT_FALSE(s.INI_INTERFACE_CERRARVENTANA_COMPR);
    EXPECT_FALSE(s.INI_INTERFACE_CERRARVENTANA_DESCOMPR);
    EXPECT_FALSE(s.INI_BUSCAR_VERSIONES);
    EXPECT_TRUE(s.INI_ASOCIAR_EXT_QKD2);
    EXPECT_TRUE(s.INI_ASOCIAR_EXT_QVR);
    EXPECT_TRUE(s.INI_ASOCIAR_EXT_TVZ);
    EXPECT_TRUE(s.INI_ASOCIAR_EXT_TVQ);
    EXPECT_TRUE(s.INI_ASOCIAR_EXT_ZIP);
    EXPECT_TRUE(s.INI_ASOCIAR_EXT_COMPROBAR);
    EXPECT_EQ(s.INI_DES_TIPO, 2);
    EXPECT_TRUE(s.INI_DES_RENOM);

    FakeTarget target;
    s.INI_PROCESAR_CONFIGURACION(target);
    EXPECT_TRUE(target.centred);
    EXPECT_FALSE(target.movedTo);
    EXPECT_EQ(target.switchedTo, 1);  // English

    // Saving creates the missing folders; the window stands where centring put it.
    target.position = {448, 239};
    ASSERT_TRUE(s.INI_SALVAR_CONFIGURACION(target));
    EXPECT_EQ(readFile(file), kDefaultFile);
    // Counts the entries in the folder; the settings file must be the only one.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// Each half is taken separately before subtracting. For height 1, 1/2 gives 0 and 0 - 211 = -211,
// whereas (1 - 422)/2 would give -210. The result may be negative and is not corrected here.
TEST(SettingsFirstStart, DefaultPositionDividesTowardZero) {
    const Settings s = readText("", {0, 1});
    EXPECT_EQ(s.INI_POSICION_X, -272);
    EXPECT_EQ(s.INI_POSICION_Y, -211);
    EXPECT_EQ(readText("", {1025, 423}).INI_POSICION_X, 512 - 272);
}

TEST(SettingsRead, StoredValuesAndTheirCorrections) {
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        std::int64_t expected;  // as read into the variable
    };
    // IDIOMA2 and tipo are reduced to one byte first: 300 becomes 44, -1 becomes 255, and 259
    // becomes 3. A tipo outside 1 to 4 after that gives 2. A position greater than the screen size
    // becomes the size less 35, so 5000 gives 1405 while 1440 itself stays. There is no lower
    // limit on reading, hence -7000 is kept. Text that is no 32-bit integer gives the default.
    const Case cases[] = {
        {"GENERAL", "IDIOMA", "0", 0},         {"GENERAL", "IDIOMA", "3", 3},
        {"GENERAL", "IDIOMA", "4", 4},         // brought to Spanish only when applied
        {"GENERAL", "IDIOMA", "-3", 1},        {"GENERAL", "IDIOMA", "English", 1},
        {"GENERAL", "IDIOMA2", "300", 44},     {"GENERAL", "IDIOMA2", "-1", 255},
        {"GENERAL", "IDIOMA2", "0", 0},        {"GENERAL", "IDIOMA2", "many", 15},
        {"GENERAL", "POSX", "5000", 1405},     {"GENERAL", "POSX", "1440", 1440},
        {"GENERAL", "POSX", "-50", -50},       {"GENERAL", "POSX", "9999999999", 448},
        {"GENERAL", "POSY", "901", 865},       {"GENERAL", "POSY", "-7000", -7000},
        {"GENERAL", "POSY", "", 239},
        {"DES", "tipo", "1", 1},               {"DES", "tipo", "4", 4},
        {"DES", "tipo", "0", 2},               {"DES", "tipo", "5", 2},
        {"DES", "tipo", "259", 3},             {"DES", "tipo", "-1", 2},
        {"DES", "tipo", "x", 2},
    };
    for (const Case& c : cases) {
        const Settings s =
            readText(std::string("[") + c.section + "]\n" + c.key + "=" + c.stored + "\n");
        const std::string key = c.key;
        // Any key not named in this chain is compared with INI_DES_TIPO, so a row for a new key
        // needs its own branch here.
        const std::int64_t got = key == "IDIOMA"    ? s.INI_IDIOMA
                                : key == "IDIOMA2" ? s.QKD_PA_ACPE
                                : key == "POSX"    ? s.INI_POSICION_X
                                : key == "POSY"    ? s.INI_POSICION_Y
                                                   : s.INI_DES_TIPO;
        EXPECT_EQ(got, c.expected) << key << "=" << c.stored;
    }
}

TEST(SettingsRead, BooleansAgainstTheirDefaults) {
    // Each flag: 0 and 1 are read, rubbish keeps the default.
    struct Flag {
        const char* section;
        const char* key;
        // A pointer to member lets one loop check every flag in the table.
        bool Settings::*member;
        bool byDefault;
    };
    const Flag flags[] = {
        {"GENERAL", "POS_guardar", &Settings::INI_POSICION_GUARDAR, false},
        {"INTERFACE", "CerrarCompr", &Settings::INI_INTERFACE_CERRARVENTANA_COMPR, false},
        {"INTERFACE", "CerrarDesc", &Settings::INI_INTERFACE_CERRARVENTANA_DESCOMPR, false},
        {"INTERFACE", "BUSCAR_VERSIONES", &Settings::INI_BUSCAR_VERSIONES, false},
        {"EXT", "QKD2", &Settings::INI_ASOCIAR_EXT_QKD2, true},
        {"EXT", "QVR", &Settings::INI_ASOCIAR_EXT_QVR, true},
        {"EXT", "TVZ", &Settings::INI_ASOCIAR_EXT_TVZ, true},
        {"EXT", "TVQ", &Settings::INI_ASOCIAR_EXT_TVQ, true},
        {"EXT", "ZIP", &Settings::INI_ASOCIAR_EXT_ZIP, true},
        {"EXT", "comprobar", &Settings::INI_ASOCIAR_EXT_COMPROBAR, true},
        {"DES", "renombrar", &Settings::INI_DES_RENOM, true},
    };
    for (const Flag& f : flags) {
        const std::string head = std::string("[") + f.section + "]\n" + f.key + "=";
        // The stored digit is the opposite of the default, so a key that is ignored or misspelt in
        // the reader fails here.
        EXPECT_EQ(readText(head + (f.byDefault ? "0" : "1") + "\n").*f.member, !f.byDefault) << f.key;
        EXPECT_EQ(readText(head + "maybe\n").*f.member, f.byDefault) << f.key;
        // The same key in another section is a different key.
        EXPECT_EQ(readText(std::string("[OTHER]\n") + f.key + "=" + (f.byDefault ? "0" : "1")).*f.member,
                  f.byDefault) << f.key;
    }
}

TEST(SettingsApply, PositionAndLanguage) {
    struct Case {
        const char* file;
        // Also decides the centring check below: a row expects either a move or centring, not
        // both.
        std::optional<WindowPoint> moved;  // nothing: centred
        std::int32_t language;
    };
    const Case cases[] = {
        // Position remembered: the window goes there (the 5000 was pulled back when read).
        {"[GENERAL]\nPOS_guardar=1\nPOSX=5000\nPOSY=100\n", WindowPoint{1405, 100}, 1},
        // Not remembered: centred whatever is stored.
        {"[GENERAL]\nPOS_guardar=0\nPOSX=5000\nPOSY=100\n", std::nullopt, 1},
        // Above and left of every screen: brought back onto the screen.
        {"[GENERAL]\nPOS_guardar=1\nPOSX=-3000\nPOSY=-500\n", WindowPoint{0, 0}, 1},
        // Languages: beyond those loaded gives Spanish.
        {"[GENERAL]\nIDIOMA=4\n", std::nullopt, 0},
        {"[GENERAL]\nIDIOMA=3\n", std::nullopt, 3},
        {"[GENERAL]\nIDIOMA=-3\n", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        Settings s = readText(c.file);
        FakeTarget target;
        s.INI_PROCESAR_CONFIGURACION(target);
        EXPECT_EQ(target.movedTo, c.moved) << c.file;
        EXPECT_EQ(target.centred, !c.moved) << c.file;
        EXPECT_EQ(target.switchedTo, c.language) << c.file;
        // The corrected language is stored back in the settings as well as passed to the window.
        EXPECT_EQ(s.INI_IDIOMA, c.language) << c.file;
    }
}

TEST(SettingsApply, PositionOnScreens) {
    const std::vector<ScreenRect> two{{0, 0, 1440, 900}, {1440, -200, 1920, 1080}};
    const WindowSize w{544, 422};
    struct Case {
        WindowPoint stored;
        WindowPoint expected;
    };
    // The limits come from the screens' edges. The right one ends at 1440 + 1920 = 3360, so the
    // largest x for a moved window is 3360 - 544 = 2816; its bottom is -200 + 1080 = 880, giving y
    // = 880 - 422 = 458. On the first screen the lowest y is 900 - 422 = 478. At x = -509, 35
    // pixels remain visible (-509 + 544), which is just enough. The INT32_MAX row needs edge sums
    // that do not overflow 32 bits.
    const Case cases[] = {
        {{100, 100}, {100, 100}},        // on the first screen
        {{2000, -150}, {2000, -150}},    // on the second, above the first one's top
        {{1405, 865}, {1405, 865}},      // 35 x 35 of the title strip still shows
        {{-509, 0}, {-509, 0}},          // 35 pixels at the left edge
        {{-510, 0}, {0, 0}},             // 34 pixels: moved
        {{100, -10}, {100, 0}},          // title bar partly above the screen
        {{100, 880}, {100, 478}},        // only 20 pixels of the title strip visible
        {{5000, 300}, {2816, 300}},      // beyond the right screen: inside its right edge
        {{2000, 2000}, {2000, 458}},     // below the right screen
        {{-100000, -100000}, {0, 0}},
        {{INT32_MAX, INT32_MAX}, {2816, 458}},
    };
    for (const Case& c : cases) {
        const WindowPoint got = positionOnScreens(c.stored, w, two);
        EXPECT_EQ(got, c.expected) << c.stored.x << "," << c.stored.y << " -> " << got.x << "," << got.y;
    }
    // A window larger than the screen goes to its top-left corner; no screens: unchanged.
    const std::vector<ScreenRect> small{{0, 0, 400, 300}};
    // Aligning with the right and bottom edges would give 400 - 544 = -144 and 300 - 422 = -122;
    // the top-left corner takes precedence, so the title bar stays reachable.
    EXPECT_EQ(positionOnScreens({900, 900}, w, small), (WindowPoint{0, 0}));
    EXPECT_EQ(positionOnScreens({-9000, 7}, w, {}), (WindowPoint{-9000, 7}));
}

// Every flag is set against its default, so one that is not saved or not read back shows up in the
// comparison.
TEST(SettingsSave, RoundTripOfEveryValue) {
    TempDir tmp;
    const fs::path file = tmp / "q.cfg";
    Settings out(file);
    out.INI_IDIOMA = 0;  // not written: the language shown is
    out.QKD_PA_ACPE = 200;
    out.INI_POSICION_GUARDAR = true;
    out.INI_INTERFACE_CERRARVENTANA_COMPR = true;
    out.INI_INTERFACE_CERRARVENTANA_DESCOMPR = true;
    out.INI_BUSCAR_VERSIONES = true;
    out.INI_ASOCIAR_EXT_QKD2 = false;
    out.INI_ASOCIAR_EXT_QVR = false;
    out.INI_ASOCIAR_EXT_TVZ = false;
    out.INI_ASOCIAR_EXT_TVQ = false;
    out.INI_ASOCIAR_EXT_ZIP = false;
    out.INI_ASOCIAR_EXT_COMPROBAR = false;
    out.INI_DES_TIPO = 4;
    out.INI_DES_RENOM = false;
    FakeTarget target;
    target.position = {-20, 33};  // stored even though a negative left edge
    target.current = 2;
    ASSERT_TRUE(out.INI_SALVAR_CONFIGURACION(target));
    // Saving also copies the window's position into the object, so memory and file agree.
    EXPECT_EQ(out.INI_POSICION_X, -20);

    Settings in(file);
    in.INI_LEER_CONFIGURACION(kScreen);
    EXPECT_EQ(in.INI_IDIOMA, 2);
    EXPECT_EQ(in.QKD_PA_ACPE, 200);
    EXPECT_EQ(in.INI_POSICION_X, -20);
    EXPECT_EQ(in.INI_POSICION_Y, 33);
    EXPECT_EQ(in.INI_DES_TIPO, 4);
    in.INI_IDIOMA = 0;
    // The language comes from the argument, so both documents are built for index 2 and any
    // difference must lie in the other values.
    EXPECT_EQ(in.toDocument(2).serialize(), out.toDocument(2).serialize());
    EXPECT_EQ(readFile(file),
              "[GENERAL]\nVersion=256\nPOSX=-20\nPOSY=33\nPOS_guardar=1\nIDIOMA=2\nIDIOMA2=200\n\n"
              "[INTERFACE]\nCerrarCompr=1\nCerrarDesc=1\nBUSCAR_VERSIONES=1\n\n"
              "[EXT]\nQKD2=0\nTVZ=0\nTVQ=0\nQVR=0\nZIP=0\ncomprobar=0\n\n"
              "[DES]\ntipo=4\nrenombrar=0\n");
}

TEST(SettingsSave, PositionIsSavedEvenWhenNotRemembered) {
    TempDir tmp;
    Settings s(tmp / "q.cfg");
    s.INI_LEER_CONFIGURACION(kScreen);
    FakeTarget target;
    target.position = {777, 55};
    ASSERT_TRUE(s.INI_SALVAR_CONFIGURACION(target));
    const std::string text = readFile(tmp / "q.cfg");
    // The three lines are searched as one block, which fixes their order too. The position is
    // stored although the flag is 0 and the next start would centre the window.
    EXPECT_NE(text.find("POSX=777\nPOSY=55\nPOS_guardar=0\n"), std::string::npos) << text;
}

TEST(SettingsSave, KeepsWhatTheUserAddedToTheFile) {
    TempDir tmp;
    const fs::path file = tmp / "q.cfg";
    writeFile(file,
              "; my settings\n[GENERAL]\nIDIOMA = 3\nPOSX=5\nCustom=kept\n\n[DES]\ntipo=4\n\n[MINE]\na=b\n");
    Settings s(file);
    s.INI_LEER_CONFIGURACION(kScreen);
    // This form of save takes the language directly and asks no window, so the position written is
    // the one read: 5 from the file and 239 by default.
    ASSERT_TRUE(s.save(0));
    // Existing keys are changed where they stand and lose the spaces around "=". Missing keys go
    // to the end of their section, and missing sections to the end of the file, both in the order
    // of writing.
    EXPECT_EQ(readFile(file),
              "; my settings\n[GENERAL]\nIDIOMA=0\nPOSX=5\nCustom=kept\nVersion=256\nPOSY=239\n"
              "POS_guardar=0\nIDIOMA2=15\n\n[DES]\ntipo=4\nrenombrar=1\n\n[MINE]\na=b\n\n"
              "[INTERFACE]\nCerrarCompr=0\nCerrarDesc=0\nBUSCAR_VERSIONES=0\n\n"
              "[EXT]\nQKD2=1\nTVZ=1\nTVQ=1\nQVR=1\nZIP=1\ncomprobar=1\n");
}

TEST(SettingsSave, FolderThatCannotBeMadeIsReportedAndNothingIsLost) {
    TempDir tmp;
    writeFile(tmp / "plain-file", "x");
    Settings s(tmp / "plain-file/conf/q.cfg");  // the folder cannot exist under a regular file
    s.INI_LEER_CONFIGURACION(kScreen);
    s.INI_DES_TIPO = 3;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.save(1));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("settings not saved"), std::string::npos) << err;
    EXPECT_NE(err.find("plain-file"), std::string::npos) << err;
    EXPECT_EQ(readFile(tmp / "plain-file"), "x");
    // A failed save leaves the values in memory as they were, so saving can be tried again.
    EXPECT_EQ(s.INI_DES_TIPO, 3);
}

TEST(SettingsSave, ReadOnlyFolderKeepsTheOldFile) {
    // The superuser can write to the folder despite its mode, so the save would succeed and the
    // test would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    TempDir tmp;
    const fs::path dir = tmp / "conf";
    writeFile(dir / "q.cfg", "[DES]\ntipo=4\n");
    // Without write permission no entry can be created or renamed in the folder. The old file can
    // still be read, since that needs only the execute bit on the folder.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    Settings s(dir / "q.cfg");
    s.INI_LEER_CONFIGURACION(kScreen);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.save(1));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("settings not saved"), std::string::npos);
    // Write permission has to return before tmp goes out of scope, because entries cannot be
    // deleted from a read-only folder.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(readFile(dir / "q.cfg"), "[DES]\ntipo=4\n");
}

// Renames fail, as on a file system that refuses them.
class FailingRename : public platform::FileSystem {
public:
    std::optional<std::uint64_t> freeSpace(const std::string&) override { return std::nullopt; }
    bool rename(const std::string&, const std::string&) override { return false; }
    // Really deletes, so that save can clear away its temporary file after the failed rename;
    // otherwise the entry count in the test below would be 2.
    bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
};

TEST(SettingsSave, FailedRenameKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir tmp;
    const fs::path file = tmp / "q.cfg";
    writeFile(file, "old contents\n");
    Settings s(file);
    FailingRename fsys;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.save(1, fsys));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot rename"), std::string::npos);
    EXPECT_EQ(readFile(file), "old contents\n");
    // Only q.cfg may remain: the new text was written to a separate file, which has to be gone
    // again.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(SecondSettingsFile, DefaultIsWrittenAtTheEndAndReadBack) {
    TempDir tmp;
    // The cfg folder does not exist yet, so the first write has to create it.
    const fs::path file = configurationsFilePath(tmp / "cfg", "/usr/bin/quindrell");
    {
        TConfigurations c(file);
        EXPECT_EQ(c.directory, CONFIGURATIONS_DEFAULT_DIRECTORY);
        // Constructing the object only supplies the default; the file appears when the enclosing
        // block ends and the destructor runs.
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(readFile(file), "[UNIX]\nquindrell200x=/usr/share/quindrell2000x/\n");

    // Different case, indentation and a trailing blank check that the entry is still found and its
    // value trimmed, while the space inside the path stays.
    writeFile(file, "[unix]\n  QUINDRELL200X = /opt/q dir/ \n");
    {
        TConfigurations c(file);
        EXPECT_EQ(c.directory, "/opt/q dir/");
        // Assigning the member is enough; the destructor writes it at the end of the block.
        c.directory = "/srv/other/";
    }
    // The existing line is replaced with the file's own spelling of section and key, rather than a
    // second entry being added.
    EXPECT_EQ(readFile(file), "[unix]\nQUINDRELL200X=/srv/other/\n");
}

}  // namespace
}  // namespace quindrell::common
