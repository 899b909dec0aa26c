// The program's options window driven as a user would: each control edits its setting, Accept
// stores, Cancel and Escape do not, "Por Defecto" sets only the controls, and the settings file
// written at the end reads back as set.

#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>

#include "../app/frame_fixture.h"
#include "gui/app/settings_window.h"
#include "core/common/ini.h"

namespace quindrell::testing {
namespace {

using gui::Topcionesf;

class OptionsWindow : public FrameFixture {
protected:
    // Opens the window through the menu, as the user does. The reference returned belongs to the
    // running program and must not be used after endProgram().
    Topcionesf& open() {
        main().MenuItem13->trigger();
        Topcionesf& o = program->opcionesf();
        EXPECT_TRUE(o.isVisible());
        EXPECT_FALSE(main().isVisible());
        return o;
    }
    // The settings file after the program has ended.
    common::IniDocument stored() {
        // The program has to end first, because the settings file is written at that point;
        // reading it earlier would give the old values.
        endProgram();
        return common::IniDocument::parse(readFile(settingsFile()));
    }
};

TEST_F(OptionsWindow, EveryControlEditsItsSettingAndTheFileReadsBack) {
    writeQuietSettings();
    startProgram();
    finishStartup();
    Topcionesf& o = open();
    // Starting from the file defaults, every control that the user can change is turned over.
    const struct {
        QCheckBox* box;
        const char* section;
        const char* key;
        bool before;
    } boxes[] = {
        {o.CheckBox5, "INTERFACE", "CerrarCompr", false}, {o.CheckBox1, "INTERFACE", "CerrarDesc", false},
        {o.CheckBox8, "GENERAL", "POS_guardar", false},   {o.CheckBox10, "INTERFACE", "BUSCAR_VERSIONES", false},
        {o.chk1, "DES", "renombrar", true},
    };
    for (const auto& b : boxes) {
        EXPECT_EQ(b.box->isChecked(), b.before) << b.key;
        EXPECT_TRUE(b.box->isEnabled()) << b.key;
        b.box->click();
    }
    // The radio buttons stand for the value of "tipo" by their number: rb2 is on at first, and rb4
    // stores 4.
    EXPECT_TRUE(o.rb2->isChecked());
    o.rb4->click();
    // The association controls are shown but cannot be changed.
    for (QWidget* w : std::initializer_list<QWidget*>{o.CheckBox4, o.CheckBox6, o.CheckBox7, o.CheckBox9,
                                                      o.CheckBox2, o.Button4})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    o.Button1->click();
    EXPECT_FALSE(o.isVisible());
    EXPECT_TRUE(main().isVisible());
    // Accept changes the running program's settings at once; the file follows when the program
    // ends.
    EXPECT_EQ(program->settings().INI_DES_TIPO, 4);

    const common::IniDocument file = stored();
    // The fallback is the old value, so a key missing from the file fails the test instead of
    // passing by luck. The boxes themselves are gone by now, and only the keys and values of the
    // table are used.
    for (const auto& b : boxes) EXPECT_EQ(file.readBool(b.section, b.key, b.before), !b.before) << b.key;
    EXPECT_EQ(file.readInteger("DES", "tipo", 0), 4);
    // The controls of these settings are disabled, yet Accept must still store them. They are on,
    // and the fallback false proves that each key is really there.
    for (const char* key : {"QKD2", "QVR", "TVZ", "TVQ", "ZIP", "comprobar"}) EXPECT_TRUE(file.readBool("EXT", key, false)) << key;
}

TEST_F(OptionsWindow, StoredValuesLoadAndSurviveAnAcceptWithoutChanges) {
    // Values are mixed on purpose, so that controls tied to the wrong key would be noticed.
    writeFile(settingsFile(), "[GENERAL]\nIDIOMA=1\nIDIOMA2=1\n[EXT]\nTVQ=0\nTVZ=1\nQVR=0\n[DES]\ntipo=3\nrenombrar=0\n");
    startProgram();
    finishStartup();
    Topcionesf& o = open();
    EXPECT_TRUE(o.rb3->isChecked());
    EXPECT_FALSE(o.CheckBox7->isChecked());  // .TVQ
    EXPECT_TRUE(o.CheckBox6->isChecked());   // .TVZ
    EXPECT_FALSE(o.CheckBox4->isChecked());  // .QVR
    EXPECT_FALSE(o.chk1->isChecked());
    o.Button1->click();
    const common::IniDocument file = stored();
    EXPECT_EQ(file.readInteger("DES", "tipo", 0), 3);
    // Each fallback is the opposite of the expected value, so the key must be present. The zeros
    // must survive Accept even though the user cannot reach their controls.
    EXPECT_FALSE(file.readBool("EXT", "TVQ", true));
    EXPECT_TRUE(file.readBool("EXT", "TVZ", false));
    EXPECT_FALSE(file.readBool("EXT", "QVR", true));
    EXPECT_FALSE(file.readBool("DES", "renombrar", true));
}

TEST_F(OptionsWindow, DefaultsTouchOnlyTheControlsUntilAccepted) {
    // These values differ from the window's defaults, "tipo" 4 against 2 and ZIP off against on,
    // so that pressing the defaults button makes a visible difference.
    writeFile(settingsFile(), "[GENERAL]\nIDIOMA=1\nIDIOMA2=1\nPOS_guardar=1\n[INTERFACE]\nBUSCAR_VERSIONES=1\n"
                              "[EXT]\nZIP=0\n[DES]\ntipo=4\nrenombrar=0\n");
    startProgram();
    finishStartup();
    // A copy, not a reference, so that it still holds the old values after the window has been
    // used.
    const common::Settings before = program->settings();

    // Defaults then Cancel, defaults then Escape: nothing changes, and the next show reloads.
    Topcionesf& o = open();
    o.Button3->click();
    EXPECT_TRUE(o.rb2->isChecked());
    o.Button2->click();
    EXPECT_FALSE(o.isVisible());
    EXPECT_TRUE(main().isVisible());
    open();
    // Opening the window again loads the controls from the settings, so the defaults left behind
    // by the cancelled visit are gone and rb4 is back on.
    EXPECT_TRUE(o.rb4->isChecked());
    o.Button3->click();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&o, &escape);
    EXPECT_FALSE(o.isVisible());
    EXPECT_TRUE(main().isVisible());
    const common::Settings& now = program->settings();
    EXPECT_EQ(now.INI_DES_TIPO, before.INI_DES_TIPO);
    EXPECT_EQ(now.INI_BUSCAR_VERSIONES, true);
    EXPECT_EQ(now.INI_ASOCIAR_EXT_ZIP, false);
    EXPECT_EQ(now.INI_POSICION_GUARDAR, true);
    EXPECT_EQ(now.INI_DES_RENOM, false);

    // Defaults then Accept stores the window's defaults (the closing boxes on, the version check off).
    open();
    o.Button3->click();
    o.Button1->click();
    const common::IniDocument file = stored();
    const struct {
        const char* section;
        const char* key;
        bool value;
    } expected[] = {{"INTERFACE", "CerrarCompr", true}, {"INTERFACE", "CerrarDesc", true},
                    {"GENERAL", "POS_guardar", false},  {"INTERFACE", "BUSCAR_VERSIONES", false},
                    {"EXT", "ZIP", true},               {"EXT", "QVR", true},
                    {"EXT", "TVZ", true},               {"EXT", "TVQ", true},
                    {"EXT", "comprobar", true},         {"DES", "renombrar", true}};
    // The fallback is the opposite of the expected value here too, so a key that was not written
    // cannot pass.
    for (const auto& e : expected) EXPECT_EQ(file.readBool(e.section, e.key, !e.value), e.value) << e.key;
    EXPECT_EQ(file.readInteger("DES", "tipo", 0), 2);
}

// Stands in for the network: it counts the requests and returns no answer, so the test neither
// needs a connection nor depends on a server.
class CountingHttp final : public platform::HttpClient {
public:
    std::optional<std::string> get(const std::string&, std::size_t, std::stop_token) override {
        ++calls;
        return std::nullopt;
    }
    // Atomic because the request may come from another thread than the one on which the test reads
    // the count.
    std::atomic<int> calls{0};
};

TEST_F(OptionsWindow, TurningTheVersionCheckOnMakesTheNextStartAsk) {
    CountingHttp http;
    // Puts the counter into the services before the program starts. Both starts get the same
    // object, so the count runs on across them.
    auto withHttp = [&](gui::FrameServices& s) { s.http = &http; };
    writeQuietSettings();
    startProgram({}, withHttp);
    finishStartup();
    Topcionesf& o = open();
    o.CheckBox10->click();
    o.Button1->click();
    endProgram();
    // The first start had the check off, and switching it on must not ask at once. The count is
    // read after the program has ended, when no request can still be on its way.
    EXPECT_EQ(http.calls, 0);

    startProgram({}, withHttp);
    finishStartup();
    // The setting reached this start through the file. The request may come after startup has
    // finished, so the test waits for it.
    EXPECT_TRUE(waitUntil([&] { return http.calls == 1; }));
}

}  // namespace
}  // namespace quindrell::testing
