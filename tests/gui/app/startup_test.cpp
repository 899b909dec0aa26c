// Start-up: the order of the program body, the donation counter over several starts, and early
// drops handled by the start-up timer before the command-line file.

#include <QAction>
#include <QPushButton>
#include <QTimer>

#include "gui/app/main_window.h"
#include "frame_fixture.h"

namespace quindrell::testing {
namespace {

using platform::Answer;

class Startup : public FrameFixture {};

TEST_F(Startup, BodyRunsInOrderAndAppliesTheStoredLanguage) {
    writeQuietSettings(common::LANG_JAP);
    gui::Program& p = startProgram();
    EXPECT_EQ(p.startupSteps(),
              (std::vector<std::string>{"title", "directory", "windows", "languages", "settings", "caption", "timers"}));
    EXPECT_EQ(QCoreApplication::applicationName(), QString("Quindrell200X v2.1"));
    EXPECT_EQ(p.DIRECTORIO_INI, common::CONFIGURATIONS_DEFAULT_DIRECTORY);

    // The languages were loaded before the settings: the stored Japanese was applied and checked.
    gui::Tquindrellf& m = main();
    EXPECT_EQ(common::IDI_IDIOMA_ACTUAL(), common::LANG_JAP);
    ASSERT_EQ(m.NEWITEM.size(), 5u);
    EXPECT_EQ(m.NEWITEM[1]->text(), q("Español"));
    EXPECT_EQ(m.NEWITEM[3]->text(), q("日本語"));
    for (std::size_t i = 1; i < m.NEWITEM.size(); ++i) EXPECT_EQ(m.NEWITEM[i]->isChecked(), i == 3) << i;
    EXPECT_EQ(m.Button1->text(), q(common::messageOf(common::LANG_JAP, 3)));
    // The caption carries the edition label of the stored language.
    EXPECT_EQ(m.windowTitle(), q(std::string(common::QKD_VERSION_TEXTO) + " - " +
                                 std::string(common::messageOf(common::LANG_JAP, 498))));
    EXPECT_TRUE(m.isVisible());
    EXPECT_TRUE(m.ban->isActive());
    EXPECT_EQ(m.ban->interval(), 12000);
    EXPECT_TRUE(m.pba->isActive());
    EXPECT_TRUE(m.pba->isSingleShot());
    EXPECT_FALSE(m.INICIADO);

    finishStartup();
    EXPECT_FALSE(m.pba->isActive());
}

TEST_F(Startup, DonationQuestionAtTheFirstStartAndEveryFifteenth) {
    auto storedCounter = [&] {
        return common::IniDocument::parse(readFile(settingsFile())).readInteger("GENERAL", "IDIOMA2", -1);
    };

    // First start without a settings file: the counter is 15, the question comes; No opens nothing.
    dialogs.expectMessage(Answer::No, std::string(common::messageOf(common::LANG_ENG, 484)));
    startProgram();
    finishStartup();
    EXPECT_TRUE(launcher.calls().empty());
    endProgram();
    EXPECT_EQ(storedCounter(), 1);
    ASSERT_EQ(dialogs.asked().size(), 1u);
    const auto box = dialogs.asked()[0];
    EXPECT_EQ(box.kind, platform::BoxKind::Confirmation);
    EXPECT_EQ(box.buttons, platform::Buttons::YesNo);
    EXPECT_EQ(box.text, std::string(common::messageOf(common::LANG_ENG, 482)) + "\n" +
                            std::string(common::messageOf(common::LANG_ENG, 483)) + "\n\n" +
                            std::string(common::messageOf(common::LANG_ENG, 484)));

    // A counter of 14: no question at this start, 15 stored.
    writeFile(settingsFile(), "[GENERAL]\nIDIOMA2=14\n");
    startProgram();
    finishStartup();
    endProgram();
    EXPECT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(storedCounter(), 15);

    // The next start asks; Yes opens the donation page.
    dialogs.expectMessage(Answer::Yes);
    startProgram();
    finishStartup();
    endProgram();
    EXPECT_EQ(dialogs.asked().size(), 2u);
    EXPECT_EQ(storedCounter(), 1);
    ASSERT_EQ(launcher.calls().size(), 1u);
    EXPECT_EQ(launcher.calls()[0].program, "xdg-open");
    EXPECT_EQ(launcher.calls()[0].args,
              std::vector<std::string>{std::string(gui::DEFAULT_WEB_SERVER) + "/licencias/donar.php"});
}

TEST_F(Startup, EarlyDropIsHandledByTheTimerBeforeTheCommandLineFile) {
    writeQuietSettings();
    // The command line names an existing file that is no archive; the drop names a missing one.
    const auto notArchive = dir / "not archive.qvr";
    writeFile(notArchive, std::string(400, 'x'));
    startProgram({notArchive.string()});
    main().FormDropFiles({(dir / "gone.qvr").string()});
    EXPECT_TRUE(main().HAYARCHIVOS);
    EXPECT_TRUE(dialogs.asked().empty());

    dialogs.expectMessage(Answer::Ok, std::string(common::messageOf(common::LANG_ENG, 251)));  // the drop: missing
    dialogs.expectMessage(Answer::Ok, std::string(common::messageOf(common::LANG_ENG, 250)));  // the command line
    finishStartup();
    EXPECT_FALSE(main().HAYARCHIVOS);
    EXPECT_EQ(dialogs.asked().size(), 2u);
    EXPECT_TRUE(main().isVisible());
}

}  // namespace
}  // namespace quindrell::testing
