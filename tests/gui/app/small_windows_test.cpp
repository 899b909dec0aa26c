// The credits, licence-text and wait windows.

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include "gui/app/credits_window.h"
#include "gui/app/licence_window.h"
#include "gui/app/wait_window.h"
#include "frame_fixture.h"

namespace quindrell::testing {
namespace {

// Checks the texts, size and closing of three secondary windows. SetUp brings the program through
// start-up in Spanish before each test, so choosing another language is a real change. Languages
// are switched through the main window's NEWITEM actions, whose index is the language code plus
// one, and the first two windows are opened from its menu.
class SmallWindows : public FrameFixture {
protected:
    void SetUp() override {
        writeQuietSettings(common::LANG_ESP);
        startProgram();
        finishStartup();
    }
    // sendEvent delivers the key before it returns and takes no ownership, so the event can live
    // on the stack and callers can check visibility on the next line.
    static void pressEscape(QWidget* w) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
    }
};

TEST_F(SmallWindows, CreditsShowVersionAndEditionOfTheCurrentLanguage) {
    gui::Tcreditosf& c = program->creditosf();
    main().MenuItem21->trigger();
    ASSERT_TRUE(c.isVisible());
    EXPECT_EQ(c.windowTitle(), q("Créditos"));
    EXPECT_EQ(c.Titulo1->text(), q(common::QKD_VERSION_TEXTO));
    EXPECT_EQ(c.Label11->text(), q("Versión NO COMERCIAL"));
    EXPECT_EQ(c.Label4->text(), q("Programación"));
    pressEscape(&c);
    EXPECT_FALSE(c.isVisible());
    EXPECT_TRUE(main().isVisible());

    main().NEWITEM[2]->trigger();  // English
    // Escape closed the window above, so it is opened again and its labels are read after the
    // switch to English.
    main().MenuItem21->trigger();
    EXPECT_EQ(c.Label11->text(), q("Non-commercial version"));
    EXPECT_EQ(c.Label16->text(), q(common::messageOf(common::LANG_ENG, 59)));
    EXPECT_EQ(c.Label9->text(), q(common::messageOf(common::LANG_ENG, 65)));

    // The web address and the donation button open their pages.
    c.Label7Click();
    c.Image2->click();
    // Stops the test before the indexing below if a launch is missing; the calls are recorded in
    // the order of the two clicks.
    ASSERT_EQ(launcher.calls().size(), 2u);
    EXPECT_EQ(launcher.calls()[0].args, std::vector<std::string>{std::string(gui::DEFAULT_WEB_SERVER) + "/"});
    EXPECT_EQ(launcher.calls()[1].args, std::vector<std::string>{gui::DEFAULT_DONATION_PAGE});
    c.hide();
}

TEST_F(SmallWindows, LicenceTextFollowsTheLanguageCode) {
    gui::Tlicenciaf& l = program->licenciaf();
    // Four languages share three text boxes: Galician shows the same one as English.
    struct Case {
        std::uint8_t language;
        QTextEdit* shown;
    } cases[] = {{common::LANG_ESP, l.RichEdit1},
                 {common::LANG_ENG, l.RichEdit2},
                 {common::LANG_JAP, l.RichEdit3},
                 {common::LANG_GAL, l.RichEdit2}};
    for (const auto& c : cases) {
        // The cast prints the code as a number; a std::uint8_t would come out as a character.
        SCOPED_TRACE(int(c.language));
        main().NEWITEM[c.language + 1u]->trigger();
        main().MenuItem16->trigger();
        ASSERT_TRUE(l.isVisible());
        EXPECT_EQ(l.windowTitle(), q(common::messageOf(c.language, 66)));
        // Must run before Escape, since a child of a hidden window never counts as visible.
        for (QTextEdit* e : {l.RichEdit1, l.RichEdit2, l.RichEdit3}) EXPECT_EQ(e->isVisible(), e == c.shown);
        EXPECT_EQ(c.shown->textCursor().position(), 0);
        pressEscape(&l);
        EXPECT_FALSE(l.isVisible());
        EXPECT_TRUE(main().isVisible());
    }
}

TEST_F(SmallWindows, WaitWindowIsFixedAndRelabelled) {
    gui::Tesperarf& w = program->esperarf();
    EXPECT_EQ(w.size(), QSize(289, 97));
    EXPECT_EQ(w.windowTitle(), q("Quindrell200X"));
    EXPECT_EQ(w.Label1->text(), q("Buscando Archivos, espere..."));
    // This test has not shown the window yet, so the switch must relabel it while it is still
    // closed.
    main().NEWITEM[2]->trigger();
    EXPECT_EQ(w.Label1->text(), q("Searching Files, wait ..."));
    w.showCentredOn(&main());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    w.hide();
}

}  // namespace
}  // namespace quindrell::testing
