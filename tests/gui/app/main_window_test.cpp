// The main window: every enabled button and menu item reaches its target, tool windows hide the
// main window, the language switch, the sibling program, the browser, drops, closing.

#include <QAction>
#include <QDropEvent>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "gui/app/credits_window.h"
#include "gui/app/settings_window.h"
#include "gui/app/update_window.h"
#include "gui/app/licence_window.h"
#include "gui/create/creation_windows.h"
#include "gui/create/options_window.h"
#include "gui/identity/identity_windows.h"
#include "gui/identity/tool_windows.h"
#include "gui/repair/repair_windows.h"
#include "gui/repair/start_window.h"
#include "frame_fixture.h"
#include "gui/create/search_window.h"
#include "core/formats/foreign_reader.h"
#include "gui/drops.h"
#include "gui/platform/file_drops.h"
#include "support/decoys.h"
#include "gui/wipe/wipe_window.h"

namespace quindrell::testing {
namespace {

using platform::Answer;

// Tests of the main window as the program runs it: each one starts from a window past its start-up
// timer and drives it by clicks, menu triggers and drops. What happens is read from the scripted
// dialogs, the recording launcher and the session. SetUp keeps its order: the settings file is
// there before the program starts, or the start would ask for a donation that no test has
// scripted. Some tests put fakes in place of tool windows or the launcher; others use the real
// ones.
class MainWindow : public FrameFixture {
protected:
    void SetUp() override {
        writeQuietSettings();
        startProgram();
        finishStartup();
    }
    // Every action of the menu bar that is not a submenu or a separator, with its menu path.
    std::vector<QAction*> menuItems() {
        std::vector<QAction*> out;
        // A std::function and not auto, because the lambda calls itself. Submenus are entered in
        // menu order, so an item two levels down is found like one on the first.
        std::function<void(QMenu*)> walk = [&](QMenu* menu) {
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                if (a->menu()) walk(a->menu());
                else out.push_back(a);
            }
        };
        // The entries of the bar itself are opened but not collected; one without a menu would be
        // left out.
        for (QAction* a : main().menuBar()->actions())
            if (a->menu()) walk(a->menu());
        return out;
    }
    // The search goes down through all levels, so buttons inside group boxes are found too.
    QList<QPushButton*> buttons() { return main().findChildren<QPushButton*>(); }
};

// A window of another part, standing in until that part exists.
struct FakeTool final : QWidget {};

// Keeps the names given to CREAR, so a test can tell a cancelled choice (nothing added) from a
// chosen file.
struct FakeRecoveryPicture final : gui::RecoveryPictureWindowPort {
    FakeTool window;
    std::vector<std::string> created;
    QWidget* widget() override { return &window; }
    void CREAR(const std::string& name) override { created.push_back(name); }
};

// One entry for each call: the outer size counts the drops, an inner list holds the names of one
// drop in their order.
struct FakeSelection final : gui::SelectionPort {
    std::vector<std::vector<std::string>> packed;
    void packDroppedFiles(const std::vector<std::string>& names) override { packed.push_back(names); }
};

// Fires what is enabled and looks up the check for it by object name. An enabled item without a
// check fails, and so does a check whose item was never reached, through the comparison of the two
// sets of names at the end.
TEST_F(MainWindow, EveryEnabledItemReachesItsTarget) {
    gui::Tquindrellf& m = main();
    std::map<QString, std::function<void()>> checks;
    const std::string web = gui::DEFAULT_WEB_SERVER;
    // The address is captured by value, since the check runs long after opensPage has returned.
    // Only the newest launch is looked at, so the check has to run straight after its item was
    // fired.
    auto opensPage = [&](const std::string& address) {
        return [this, address] {
            ASSERT_FALSE(launcher.calls().empty());
            EXPECT_EQ(launcher.calls().back().program, "xdg-open");
            EXPECT_EQ(launcher.calls().back().args, std::vector<std::string>{address});
        };
    };
    // reach has scripted a cancelled choice, so just the request and its filter are seen here, and
    // the main window stays.
    auto asksForArchive = [this] {
        ASSERT_FALSE(dialogs.fileRequests().empty());
        EXPECT_EQ(dialogs.fileRequests().back().filter,
                  ".qvr, .qkd2, .zip, .tar, .tgz, .gz, .bz2, .tbz2, .tb2, .iso "
                  "(*.qvr *.qkd2 *.zip *.tar *.tgz *.gz *.bz2 *.tbz2 *.tb2 *.iso);;*.* (*)");
    };
    // The program folder was created empty for this test, so the sibling program is not found and
    // the error box is the expected end.
    auto siblingMissing = [this] {
        ASSERT_FALSE(dialogs.asked().empty());
        EXPECT_EQ(dialogs.asked().back().text, std::string(common::DT(common::msg::COMP_ERR_0005)));
    };
    // The keys are object names. A button and a menu item with the same target share one check, as
    // MenuItem6 and Button2 do.
    checks["MenuItem6"] = asksForArchive;
    checks["Button2"] = asksForArchive;
    checks["MenuItem9"] = siblingMissing;
    checks["Button4"] = siblingMissing;
    checks["MenuItem15"] = [] {};  // Help: nothing
    checks["MenuItem16"] = [this] { EXPECT_TRUE(program->licenciaf().isVisible()); program->licenciaf().hide(); };
    checks["MenuItem21"] = [this] { EXPECT_TRUE(program->creditosf().isVisible()); program->creditosf().hide(); };
    checks["MenuItem30"] = opensPage(web + "/soporte/peticion.php");
    checks["MenuItem19"] = opensPage(web + "/");
    checks["MenuItem20"] = opensPage(web + "/licencias/donar.php");
    // These are the program's own windows, not fakes: hiding one has to bring the main window
    // back, which reach tests after the check.
    auto showsOptions = [this] {
        gui::Tcomprimirf& options = program->creationWindows().comprimirf();
        EXPECT_TRUE(options.isVisible());
        options.hide();
    };
    checks["Button1"] = showsOptions;
    checks["MenuItem5"] = showsOptions;
    checks["MenuItem13"] = [this] {
        EXPECT_TRUE(program->opcionesf().isVisible());
        EXPECT_FALSE(main().isVisible());
        program->opcionesf().hide();  // shows the main window again
    };
    checks["MenuItem18"] = [this] {
        EXPECT_TRUE(program->updatef().isVisible());
        program->updatef().hide();
    };
    auto showsWiper = [this] {
        gui::Tdestructorf& wiper = program->destructorf();
        EXPECT_TRUE(wiper.isVisible());
        wiper.Button1Click();  // "Cerrar": back to the main window
    };
    checks["BitBtn1"] = showsWiper;
    checks["MenuItem22"] = showsWiper;
    // The closure refers to the window itself and not to the parameter, so it can run after
    // showsTool has returned, for as long as the program lives.
    auto showsTool = [](QWidget& tool) {
        return [&tool] {
            EXPECT_TRUE(tool.isVisible());
            tool.hide();
        };
    };
    checks["BitBtn5"] = showsTool(program->identityWindows().herr_n4mtocod());
    checks["BitBtn6"] = showsTool(program->identityWindows().herr_codton4m());
    checks["BitBtn7"] = [this] {  // the recovery file is asked for first; cancelled: nothing shown
        ASSERT_FALSE(dialogs.fileRequests().empty());
        EXPECT_EQ(dialogs.fileRequests().back().filter, "*.n4m (*.n4m)");
        EXPECT_FALSE(program->identityWindows().ffac().isVisible());
    };
    auto showsRepair = [this] {
        gui::Tyorvif1& start = program->repairWindows().yorvif1();
        EXPECT_TRUE(start.isVisible());
        start.hide();
    };
    checks["Button3"] = showsRepair;
    checks["MenuItem7"] = showsRepair;

    std::set<QString> reached;
    // Fires one item and runs its check. The three counts are taken first, to tell afterwards
    // whether an item with no effect really had none.
    auto reach = [&](const QString& name, const std::function<void()>& fire) {
        SCOPED_TRACE(name.toStdString());
        const auto callsBefore = launcher.calls().size();
        const auto askedBefore = dialogs.asked().size();
        const auto filesBefore = dialogs.fileRequests().size();
        // The answer is queued before the item fires, because the dialog is asked for while the
        // click or trigger is still running.
        if (name == "Button2" || name == "MenuItem6" || name == "BitBtn7") dialogs.expectFile(std::nullopt);
        if (name == "Button4" || name == "MenuItem9") dialogs.expectMessage(Answer::Ok);
        fire();
        auto it = checks.find(name);
        // ASSERT leaves only this lambda: an unknown item is reported, its name stays out of
        // reached, and the loops go on with the next one.
        ASSERT_NE(it, checks.end()) << "enabled without a known target";
        it->second();
        // Its check is empty, so doing nothing is shown by unchanged counts: no launch, no message
        // and no file request.
        if (name == "MenuItem15") {
            EXPECT_EQ(launcher.calls().size(), callsBefore);
            EXPECT_EQ(dialogs.asked().size(), askedBefore);
            EXPECT_EQ(dialogs.fileRequests().size(), filesBefore);
        }
        // The next item needs this: tool items are disabled while the main window is hidden, and
        // the loops would then skip them without a word.
        EXPECT_TRUE(m.isVisible());
        reached.insert(name);
    };

    for (QAction* item : menuItems()) {
        // Asked when the item's turn comes and not while the list is built, so it reflects what
        // the items before it left behind.
        if (!item->isEnabled()) continue;
        if (item->actionGroup()) continue;  // the language items: their own test
        // Triggering it here would close the window under test with items still to go.
        if (item == m.MenuItem4) continue;  // Salir: last
        reach(item->objectName(), [item] { item->trigger(); });
    }
    for (QPushButton* b : buttons()) {
        if (!b->isEnabled()) continue;
        reach(b->objectName(), [b] { b->click(); });
    }
    // Equality works both ways: an item that became disabled or lost its name is missing from the
    // set, a new one is extra.
    EXPECT_EQ(reached, (std::set<QString>{"MenuItem6", "MenuItem9", "MenuItem15", "MenuItem16", "MenuItem21",
                                          "MenuItem30", "MenuItem19", "MenuItem20", "Button2", "Button4",
                                          "Button1", "MenuItem5", "MenuItem13", "MenuItem18", "MenuItem22",
                                          "BitBtn1", "BitBtn5", "BitBtn6", "BitBtn7", "Button3", "MenuItem7"}));

    // Salir closes the main window, which saves the settings and ends the program.
    bool closed = false;
    QObject::connect(&m, &gui::Tquindrellf::closed, [&] { closed = true; });
    // With the old file gone, a file that exists after closing can only have been written by the
    // close.
    std::filesystem::remove(settingsFile());
    m.MenuItem4->trigger();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(m.isVisible());
    EXPECT_TRUE(std::filesystem::exists(settingsFile()));
}

// With plain widgets as targets, what is seen here is the main window's own part: showing the
// target, hiding itself and switching its items off and on. A plain widget does not bring the main
// window back, so the test calls show() after each hide().
TEST_F(MainWindow, ToolWindowsShowAndHideTheMainWindow) {
    gui::Tquindrellf& m = main();
    FakeTool comprimir, yorvi, destructor, n4mtocod, codton4m, opciones;
    FakeRecoveryPicture ffac;
    // From here on the clicks lead to the fakes. They have to be set before the first case fires,
    // or a real tool window would open.
    m.setToolWindow(gui::ToolWindow::Tcomprimirf, &comprimir);
    m.setToolWindow(gui::ToolWindow::Tyorvif1, &yorvi);
    m.setToolWindow(gui::ToolWindow::Tdestructorf, &destructor);
    m.setToolWindow(gui::ToolWindow::Therr_n4mtocod, &n4mtocod);
    m.setToolWindow(gui::ToolWindow::Therr_codton4m, &codton4m);
    m.setToolWindow(gui::ToolWindow::Topcionesf, &opciones);
    m.setRecoveryPictureWindow(&ffac);

    // Three of the tools are reached by a button and by a menu item, and both ways have to end at
    // the same widget.
    struct Case {
        const char* name;
        std::function<void()> fire;
        QWidget* target;
    } cases[] = {
        {"Button1", [&] { m.Button1->click(); }, &comprimir},
        {"MenuItem5", [&] { m.MenuItem5->trigger(); }, &comprimir},
        {"Button3", [&] { m.Button3->click(); }, &yorvi},
        {"MenuItem7", [&] { m.MenuItem7->trigger(); }, &yorvi},
        {"BitBtn1", [&] { m.BitBtn1->click(); }, &destructor},
        {"MenuItem22", [&] { m.MenuItem22->trigger(); }, &destructor},
        {"BitBtn5", [&] { m.BitBtn5->click(); }, &n4mtocod},
        {"BitBtn6", [&] { m.BitBtn6->click(); }, &codton4m},
        {"MenuItem13", [&] { m.MenuItem13->trigger(); }, &opciones},
    };
    // MenuItem6 and MenuItem9 open no tool window in this table, yet they are switched off and on
    // together with the others.
    const QAction* sixItems[] = {m.MenuItem13, m.MenuItem5, m.MenuItem6, m.MenuItem7, m.MenuItem22, m.MenuItem9};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m.isVisible());
        c.fire();
        EXPECT_TRUE(c.target->isVisible());
        EXPECT_FALSE(m.isVisible());
        // The six tool items are off while the main window is hidden.
        for (const QAction* a : sixItems) EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        c.target->hide();
        m.show();
        for (const QAction* a : sixItems) EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    }

    // The recovery-file tool asks for a .n4m file first; cancelling stays here.
    dialogs.expectFile(std::nullopt);
    // Cancelled: neither window changes. That CREAR was not called either is shown further down,
    // where the list holds one name after two clicks.
    m.BitBtn7->click();
    EXPECT_TRUE(m.isVisible());
    EXPECT_FALSE(ffac.window.isVisible());
    dialogs.expectFile("/data/x.n4m");
    m.BitBtn7->click();
    EXPECT_EQ(dialogs.fileRequests().back().filter, gui::RECOVERY_FILTER);
    EXPECT_TRUE(ffac.window.isVisible());
    EXPECT_FALSE(m.isVisible());
    // Exactly one entry: the cancelled click added none and the second passed on the chosen path
    // unchanged.
    EXPECT_EQ(ffac.created, std::vector<std::string>{"/data/x.n4m"});
    ffac.window.hide();
    m.show();
}

// Goes from Spanish to English and then to Galician. Captions are read right after each trigger,
// with no events processed in between, so the relabelling has to be done within the trigger
// itself.
TEST_F(MainWindow, PickingALanguageRelabelsAtOnceAndChecksOnlyIt) {
    gui::Tquindrellf& m = main();
    // Spanish is picked first, so that the English captions below are the result of a switch and
    // not of the start-up state.
    m.NEWITEM[1]->trigger();  // Español
    EXPECT_EQ(common::IDI_IDIOMA_ACTUAL(), common::LANG_ESP);
    EXPECT_EQ(m.Button1->text(), q("Comprimir"));
    EXPECT_EQ(m.GroupBox2->title(), q("Acciones Comunes"));

    m.NEWITEM[2]->trigger();  // English
    EXPECT_EQ(common::IDI_IDIOMA_ACTUAL(), common::LANG_ENG);
    EXPECT_EQ(m.Button1->text(), q("Compress"));
    EXPECT_EQ(m.Button2->text(), q("Extract"));
    EXPECT_EQ(m.GroupBox2->title(), q("Common Actions"));
    EXPECT_EQ(m.MenuItem13->text(), q("Options"));
    EXPECT_EQ(m.MenuItem1->title(), q(common::messageOf(common::LANG_ENG, 10)));
    EXPECT_EQ(m.windowTitle(), q(std::string(common::QKD_VERSION_TEXTO) + " - Non-commercial version"));
    // The count starts at 1 and slot 0 is not touched. With English picked, index 2 has to be
    // checked and each other one unchecked.
    for (std::size_t i = 1; i < m.NEWITEM.size(); ++i) EXPECT_EQ(m.NEWITEM[i]->isChecked(), i == 2) << i;
    // Captions that are not in the catalogue stay.
    EXPECT_EQ(m.BitBtn1->text(), q("PelunDestructor"));
    EXPECT_EQ(m.idiomax->title(), q("Idioma / Language"));

    // The submenu's own item changes nothing.
    m.idiomaxClick(m.idiomax->menuAction());
    m.idiomax->menuAction()->trigger();
    EXPECT_EQ(common::IDI_IDIOMA_ACTUAL(), common::LANG_ENG);
    EXPECT_EQ(m.Button1->text(), q("Compress"));
    for (std::size_t i = 1; i < m.NEWITEM.size(); ++i) EXPECT_EQ(m.NEWITEM[i]->isChecked(), i == 2) << i;

    // Closing stores the language picked last.
    m.NEWITEM[4]->trigger();  // Galego
    // Ends the program by closing its window, which writes the settings. The file is read only
    // afterwards, and m must not be used any more.
    endProgram();
    // The default of -1 makes a missing key show up as a failure with a value of its own.
    EXPECT_EQ(common::IniDocument::parse(readFile(settingsFile())).readInteger("GENERAL", "IDIOMA", -1),
              common::LANG_GAL);
}

// First without the sibling, then with a small script in its place that writes down how many
// arguments it got and what the first one was.
TEST_F(MainWindow, SiblingProgramGetsTheArchiveNameAsItsOnlyArgument) {
    // Missing: COMP_ERR_0005 and nothing started.
    dialogs.expectMessage(Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0005)));
    main().Button4->click();
    // The recording launcher is still in use here, so an empty list means that no start was even
    // tried.
    EXPECT_TRUE(launcher.calls().empty());
    EXPECT_EQ(dialogs.asked().back().kind, platform::BoxKind::Error);

    // Present: started for real, without a shell, with exactly one argument.
    const auto out = dir / "args.txt";
    const auto sibling = programDir() / "davazu4v";
    // The script writes the argument count with a line break, then the first argument without one.
    // Called with one argument "a" it leaves "1", a line break and "a".
    writeFile(sibling, "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + out.string() + "'\nprintf '%s' \"$1\" >> '" +
                           out.string() + "'\n");
    // writeFile makes a plain file; without the execute permission the script could not be
    // started.
    std::filesystem::permissions(sibling, std::filesystem::perms::owner_all);
    // The pointer is swapped in the running program, so the next click starts a real process
    // instead of being recorded.
    program->services().launcher = &platform::systemLauncher();
    // Blanks, quotes, a semicolon, a pipe and two forms of command substitution. A shell on the
    // way would split the name or run the touch commands; the archive itself need not exist.
    const std::string name = (dir / "my archive; $(touch pwned) `touch pwned2` 'x\" & | > y.qvr").string();
    program->session().QVR.NOMBRE = name;
    main().MenuItem9->trigger();
    // Read straight after the trigger without waiting, so the sibling has to have finished by the
    // time the trigger returns.
    EXPECT_EQ(readFile(out), "1\n" + name);
    // A touch that ran would leave its file in the current folder, or in the temporary one if run
    // from there.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));

    // No archive opened: the argument is empty but still there.
    program->session().QVR.NOMBRE.clear();
    main().Button4->click();
    // The script overwrites its file on each run, so nothing of the earlier name remains: a count
    // of 1, then an empty argument. A dropped argument would give 0.
    EXPECT_EQ(readFile(out), "1\n");
}

TEST_F(MainWindow, MissingBrowserGivesError0001) {
    dialogs.expectMessage(Answer::Ok, std::string(common::DT(common::msg::ERROR_0001)));
    program->services().launcher = &platform::systemLauncher();
    // The command names a program that does not exist and the system launcher really tries it, so
    // the failure to start is a true one.
    program->services().openCommand = "quindrell-test-no-such-browser";
    main().MenuItem19->trigger();
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].kind, platform::BoxKind::Error);
    EXPECT_EQ(dialogs.asked()[0].buttons, platform::Buttons::Ok);

    // Any other exit status is ignored.
    program->services().launcher = &launcher;
    // The recorder now reports status 3 as if the browser had started and failed. The number of
    // boxes has to stay at one.
    launcher.status = 3;
    main().MenuItem20->trigger();
    EXPECT_EQ(dialogs.asked().size(), 1u);
}

// Calls openWebPage without going through a menu item, so addresses can be tried that no item
// holds.
TEST_F(MainWindow, OnlyWebAddressesAreOpened) {
    gui::FrameServices& s = program->services();
    // Other schemes, a text with no scheme, an address with a scheme but no host, and an empty
    // one. Each gives -1 before the launcher is reached, as its empty list shows.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "-e", "ftp://host/x", "http://", ""})
        EXPECT_EQ(gui::openWebPage(s, address), -1) << address;
    EXPECT_TRUE(launcher.calls().empty());
    // The scheme counts in capitals too, and a blank further on does not rule an address out.
    EXPECT_EQ(gui::openWebPage(s, "HTTPS://example.org/a b"), 0);
    EXPECT_EQ(gui::openWebPage(s, "http://example.org/"), 0);
    EXPECT_EQ(launcher.calls().size(), 2u);
}

TEST_F(MainWindow, DroppedNamesArePackedAsTheyAre) {
    gui::Tquindrellf& m = main();
    FakeTool comprimir;
    FakeSelection selection;
    m.setToolWindow(gui::ToolWindow::Tcomprimirf, &comprimir);
    m.setSelection(&selection);
    // The blanks are part of the names: one stands at the start of a file name, another after the
    // extension. Names that were trimmed would differ from this list.
    const std::vector<std::string> names = {"/data/ leading.txt", "/data/trailing.qvr ", "/data/b.qvr"};
    dropOn(&m, names);
    EXPECT_EQ(m.NUMFILES, 3);
    ASSERT_EQ(selection.packed.size(), 1u);
    EXPECT_EQ(selection.packed[0], names);
    EXPECT_TRUE(comprimir.isVisible());
    EXPECT_FALSE(m.isVisible());
    // The fake does not show the main window again, so it is done by hand to be ready for the next
    // drop.
    comprimir.hide();
    m.show();

    // One .tvz or .qkd2 file is packed too; one .qvr goes to the Extract button without asking.
    dropOn(&m, {"/data/r.tvz"});
    // The extension is in capitals, so it has to be compared without regard to case. With the
    // three names dropped earlier and the .tvz file this makes three calls, each drop counting
    // once.
    dropOn(&m, {"/data/r.QKD2"});
    EXPECT_EQ(selection.packed.size(), 3u);
    comprimir.hide();
    m.show();
    // The .qvr file was never written, so opening it ends in this message. That shows the drop
    // took the route of the Extract button.
    dialogs.expectMessage(Answer::Ok, std::string(common::DT(common::msg::COMP_ERR_0002)));
    dropOn(&m, {(dir / " spaced .qvr").string()});
    // No file dialog: the dropped name stands in for the choice, and it is kept with both of its
    // blanks.
    EXPECT_TRUE(dialogs.fileRequests().empty());
    EXPECT_FALSE(m.SUPERDITAR);
    EXPECT_EQ(m.OpenDialog1FileName, (dir / " spaced .qvr").string());
}

// Dropped names go into the new archive's list whole: a line break or a blank at either end is
// part of the name, and nothing a split or a trim would name is taken.
TEST_F(MainWindow, DroppedNamesReachTheNewArchiveWhole) {
    // Both objects last to the end of the test and are destroyed in reverse order, inside before
    // decoys.
    const DecoyNames decoys(dir / "work");
    const WorkingFolder inside(dir / "work");
    dropOn(&main(), decoys.names(true));
    gui::Tcomprimirf& options = program->creationWindows().comprimirf();
    gui::Tfbusqueda& search = program->creationWindows().fbusqueda();
    // The drop returns before the list is complete. All three conditions are needed: options
    // shown, the search window gone and the search marked as finished; only then may the session
    // be read.
    ASSERT_TRUE(waitUntil([&] { return options.isVisible() && !search.isVisible() && search.TERMINADO; }));
    const archive::ArchiveSession& session = program->session();
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 3);
    // Compared as whole vectors, so order and each byte of the names count, not just the number of
    // entries.
    EXPECT_EQ(session.COMP_LISTA_FICHEROS, decoys.namedFiles());
    EXPECT_EQ(session.COMP_PATH, (dir / "work/DIR").string() + "/");
    EXPECT_EQ(decoys.changedDecoys(), std::vector<std::string>{});
    options.hide();
}

// The open dialog's filter names in its text the very patterns it filters with, and each of them
// is a kind of archive the program opens.
TEST(ArchiveFilter, ItsTextNamesItsPatterns) {
    // The filter looks like ".qvr, .qkd2 (*.qvr *.qkd2);;*.* (*)". Just the first group is
    // compared: the first " (" ends its text and the first ")" ends its patterns, so the entry for
    // all files is not read.
    const std::string filter = gui::ARCHIVE_FILTER;
    const std::size_t open = filter.find(" ("), close = filter.find(')');
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    std::vector<std::string> named, patterns;
    std::istringstream text(filter.substr(0, open));
    // Splitting at commas leaves a blank in front, as in " .qkd2", and cutting from the dot
    // removes it. A piece without a dot would throw here and fail the test.
    for (std::string ext; std::getline(text, ext, ',');) named.push_back(ext.substr(ext.find('.')));
    std::istringstream list(filter.substr(open + 2, close - open - 2));
    // Drops the star, so that "*.zip" becomes ".zip" and can be compared with the text.
    for (std::string pattern; list >> pattern;) patterns.push_back(pattern.substr(1));
    EXPECT_EQ(named, patterns);
    for (const std::string& ext : patterns)
        EXPECT_TRUE(ext == ".qvr" || ext == ".qkd2" || formats::foreignKindOf("x" + ext).has_value()) << ext;
}

// A dropped name that is not UTF-8 goes into the new archive's list by its bytes, never as a name
// that reads alike.
TEST_F(MainWindow, DroppedNamesThatAreNotUtf8ReachTheNewArchiveByTheirBytes) {
    const ByteNames names(dir / "odd");
    dropOn(&main(), {names.file()});
    gui::Tcomprimirf& options = program->creationWindows().comprimirf();
    gui::Tfbusqueda& search = program->creationWindows().fbusqueda();
    // As with the other dropped names, the list is filled while events are processed, so the
    // session is read only after the search has ended.
    ASSERT_TRUE(waitUntil([&] { return options.isVisible() && !search.isVisible() && search.TERMINADO; }));
    const archive::ArchiveSession& session = program->session();
    ASSERT_EQ(session.COMP_LISTA_NUMERO, 1);
    // A comparison of std::string is one of bytes: a name that went through a replacement
    // character would not be equal.
    EXPECT_EQ(session.COMP_LISTA_FICHEROS.front(), names.file());
    EXPECT_EQ(names.changedDecoys(), std::vector<std::string>{});
    options.hide();
}

// Only files of this machine are taken: an address of another host is refused with the drop.
TEST_F(MainWindow, FileAddressesOfAnotherHostAreRefused) {
    // One local address and one of another host in the same drag: the foreign one has to turn the
    // whole drag down, not just itself.
    QMimeData data;
    data.setData("text/uri-list", "file:///tmp/a.txt\r\nfile://server/tmp/b.txt\r\n");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&main(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Replaces the earlier list. The host name localhost counts as this machine, and %20 has to
    // come out as a blank.
    data.setData("text/uri-list", "file://localhost/tmp/a%20b.txt\r\n");
    EXPECT_EQ(gui::droppedLocalFiles(&data), std::vector<std::string>{"/tmp/a b.txt"});
}

}  // namespace
}  // namespace quindrell::testing
