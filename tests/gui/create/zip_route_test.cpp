// ZIP archives made through the creation windows: the ".ZIP" choice, its level list, and the
// progress window driving the ZIP writer with pause, continue and both cancel answers. The
// archives are checked with unzip and python's zipfile.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdlib>

#include "creation_fixture.h"

namespace quindrell::testing {
namespace {

using platform::Answer;

// The names and the test result of python's zipfile: "name,name,...|None" when intact.
std::string pythonView(const fs::path& zip) {
    // testzip() returns None when every entry reads back with the right checksum, else the name of
    // the first bad one. The path stands in single quotes for the shell, so it must not contain
    // one itself. The output ends with the newline of print.
    return runCommand("/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                      "print(','.join(z.namelist()) + '|' + str(z.testzip()))\" '" + zip.string() + "'");
}

// Adds nothing to the common fixture; the fixtures below derive from it to swap the job's files or
// file system in their constructors, before a test starts any job.
class ZipRoute : public CreationFixture {};

TEST_F(ZipRoute, ZipArchiveOfTheNormalListAtTheChosenLevel) {
    // A run of one letter shrinks well, so a level that compresses is sure to leave a deflated
    // entry for the listing check; the noise and the empty file cover the other extremes.
    writeFile(dir / "src/a.txt", std::string(150'000, 'a'));
    writeFile(dir / "src/sub/b.bin", noise(70'000, 1));
    writeFile(dir / "src/sub/empty", "");
    writeFile(dir / "prot/p.txt", "protected files are not packed into a ZIP archive");
    // One list index that compresses and one that stores, each with its own output folder.
    for (int level : {1, 4}) {
        SCOPED_TRACE(level);
        const fs::path out = dir / ("out" + std::to_string(level));
        fs::create_directories(out);
        openOptions();
        pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "src").string()});
        options().RadioButton6->setChecked(true);
        options().RadioButton8->setChecked(true);
        // Fills the protected list too. p.txt must be missing from the names read back below,
        // although it was picked.
        pickThroughSelection(&gui::Tcomprimirf::Button4Click, {(dir / "prot/p.txt").string()});
        ASSERT_TRUE(options().RadioButton10->isEnabled());
        EXPECT_FALSE(options().RadioButton11->isEnabled());  // ".ISO" stays disabled
        options().RadioButton10->setChecked(true);
        // Choosing ZIP swaps the pages: the first tab goes away and the third, with the ZIP level
        // list, appears.
        EXPECT_FALSE(options().PageControl1->isTabVisible(0));
        EXPECT_TRUE(options().PageControl1->isTabVisible(2));
        EXPECT_EQ(options().ComboBox2->count(), 5);
        options().ComboBox2->setCurrentIndex(level);
        compressTo(out / "archive");  // ".zip" is added
        ASSERT_EQ(progress().lastResult().state, create::JobState::Finished) << progress().lastResult().detail;
        const std::string shown = log();
        EXPECT_EQ(shown.find(T(common::msg::COMPR_TEXTO9)), 0u) << shown;
        // The log must end with this text. If it were missing, rfind would give npos and the
        // comparison would fail as well.
        EXPECT_EQ(shown.rfind(T(common::msg::COMPR_TEXTO17)), shown.size() - T(common::msg::COMPR_TEXTO17).size())
            << shown;
        EXPECT_EQ(progress().Speedbutton1->text().toStdString(), T(common::msg::COMPR_TEXTO18));
        EXPECT_EQ(progress().Label11->text(), "0");
        EXPECT_EQ(progress().Gauge2->value(), progress().Gauge2->maximum());
        // Names are relative to the parent of the picked folder, hence "src/", and files come
        // before subfolders. The exact match also rules out extra entries.
        EXPECT_EQ(pythonView(out / "archive.zip"), "src/a.txt,src/sub/b.bin,src/sub/empty|None\n");
        // Starts at -1 so that a command whose status is never stored cannot pass for success.
        int status = -1;
        const std::string listing = runCommand("unzip -v '" + (out / "archive.zip").string() + "'", &status);
        EXPECT_EQ(status, 0);
        // One check for both rounds: "Defl:" has to be there at level 1 and has to be absent at
        // level 4.
        EXPECT_EQ(listing.find("Defl:") != std::string::npos, level == 1) << listing;  // level 4 stores
        progress().Speedbutton1->click();  // "Cerrar"
        EXPECT_FALSE(progress().isVisible());
    }
}

class ZipCancel : public ZipRoute {
protected:
    // The body runs after the member is built, so the job gets a ready object; the job has to be
    // over before the fixture is destroyed.
    ZipCancel() { jobFiles = &slow; }
    SlowFiles slow{25};
};

// Pause holds the job, No to the cancel question lets it go on, Yes stops it: the unfinished
// archive is deleted, or kept as a ZIP archive of the files finished before the cancel.
TEST_F(ZipCancel, PauseContinueAndBothCancelAnswers) {
    // Numbering from 10 to 21 keeps every name at two digits, so sorted order equals numeric order
    // and the first two files packed are f10 and f11.
    for (int i = 0; i < 12; ++i) writeFile(dir / ("in/f" + std::to_string(10 + i) + ".txt"), std::string(1'500'000, 'x'));
    for (Answer deleteIt : {Answer::Yes, Answer::No}) {
        SCOPED_TRACE(deleteIt == Answer::Yes ? "delete" : "keep");
        // Each round has its own folder, so the listing at the end shows what this round left and
        // nothing else.
        const fs::path out = dir / (deleteIt == Answer::Yes ? "deleted" : "kept");
        fs::create_directories(out);
        openOptions();
        pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "in").string()});
        options().RadioButton10->setChecked(true);
        dialogs.expectFile((out / "cut.zip").string());
        options().Button2Click();
        ASSERT_TRUE(waitUntil([&] { return progress().Gauge2->value() >= 2; }));  // two files written
        progress().Speedbutton2Click();
        ASSERT_TRUE(progress().paused());
        EXPECT_EQ(progress().Speedbutton2->text().toStdString(), T(common::msg::COMPR_TEXTO26));
        // Paused: nothing more is written.
        waitUntil([] { return false; }, 300);
        // Refreshes the window by hand, so the two readings of the label compare the job's
        // progress and not the moment of the last timer tick.
        progress().procesadorTimer();
        const QString held = progress().Label19->text();
        waitUntil([] { return false; }, 300);
        progress().procesadorTimer();
        EXPECT_EQ(progress().Label19->text(), held);

        // A No brings no second question: the job goes on by itself, without a click on the
        // continue button.
        dialogs.expectMessage(Answer::No, T(common::msg::COMPR_TEXTO19));
        progress().Speedbutton1Click();
        EXPECT_FALSE(progress().paused());
        EXPECT_FALSE(progress().finished());

        // The questions come in this order, first whether to cancel, then whether to delete the
        // unfinished archive.
        dialogs.expectMessage(Answer::Yes, T(common::msg::COMPR_TEXTO19));
        dialogs.expectMessage(deleteIt, T(common::msg::COMPR_TEXTO21));
        progress().Speedbutton1Click();
        ASSERT_TRUE(waitUntil([&] { return progress().finished(); }));
        EXPECT_EQ(progress().lastResult().state, create::JobState::Cancelled);
        EXPECT_NE(log().find(T(common::msg::COMPR_TEXTO20)), std::string::npos);
        // A cancelled job must not log the closing text of a finished one.
        EXPECT_EQ(log().find(T(common::msg::COMPR_TEXTO17)), std::string::npos);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
        if (deleteIt == Answer::Yes) {
            EXPECT_TRUE(left.empty());
            EXPECT_NE(log().find(T(create::kUnfinishedDeleted) + "[" + (out / "cut.zip").string() + "]" +
                                 T(create::kUnfinishedDeleted2)),
                      std::string::npos) << log();
        } else {
            ASSERT_EQ(left, std::vector<std::string>{"cut.zip"});
            const std::string view = pythonView(out / "cut.zip");
            // "in/f10.txt" is 10 characters, so two names and the comma make 21. More files may
            // have been finished before the pause, so only the start is compared.
            EXPECT_EQ(view.substr(0, 21), "in/f10.txt,in/f11.txt") << view;
            EXPECT_NE(view.find("|None"), std::string::npos) << view;
            // The last of the twelve is missing, which shows that the cancel cut the job short.
            EXPECT_EQ(view.find("in/f21.txt"), std::string::npos) << view;
            int status = -1;
            runCommand("unzip -tq '" + (out / "cut.zip").string() + "'", &status);
            EXPECT_EQ(status, 0);
        }
        progress().Speedbutton1Click();  // "Cerrar"
        EXPECT_FALSE(progress().isVisible());
    }
}

class ZipFull : public ZipRoute {
protected:
    ZipFull() { jobFileSystem = &space; }
    FreeSpace space;
};

// Abort in the disk-full question: the log says why the job stopped and that the unfinished
// archive was deleted.
TEST_F(ZipFull, DiskFullAbortLogsWhyAndTheDeletion) {
    // Set before the windows are used, because the log is compared below with a literal English
    // sentence.
    common::IDI_CAMBIA(common::LANG_ENG);
    writeFile(dir / "in/a.bin", noise(200'000, 6));
    // Reports 10 free bytes for a job that has to write about 200,000, since noise hardly shrinks.
    space.free = [] { return std::optional<std::uint64_t>(10); };
    openOptions();
    pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "in").string()});
    options().RadioButton10->setChecked(true);
    fs::create_directories(dir / "out");
    const std::string folder = (dir / "out").string();
    // The question names the folder, in quotes inside the brackets, and not the archive.
    dialogs.expectMessage(Answer::Abort, T(common::msg::COMPR_TEXTO13) + "[\"" + folder + "\"]");
    compressTo(dir / "out/full");
    // Abort in this question counts as a failure with its own error code, unlike Yes to the cancel
    // question, which gives Cancelled.
    EXPECT_EQ(progress().lastResult().state, create::JobState::Failed);
    EXPECT_EQ(progress().lastResult().error, create::JobError::DiskFull);
    const std::string text = log();
    const auto why = text.find("ERROR: There is not enough space on the disk [\"" + folder + "\"]");
    const auto deleted = text.find(create::unfinishedRemovedLine((dir / "out/full.zip").string(), "", true, T));
    ASSERT_NE(why, std::string::npos) << text;
    ASSERT_NE(deleted, std::string::npos) << text;
    // The reason has to stand before the deletion in the log.
    EXPECT_LT(why, deleted);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // The language is set outside the fixture, so the test puts Spanish back for whatever runs
    // next.
    common::IDI_CAMBIA(common::LANG_ESP);
}

class ZipScreenshots : public ZipRoute {
protected:
    ZipScreenshots() { jobFiles = &slow; }
    SlowFiles slow{20};
};

// The options window on its ZIP page and the progress window of a ZIP job, in every language.
// Written to QUINDRELL_SCREENSHOT_DIR (else a temporary folder) as zip_options_LANG.png and
// zip_progress_LANG.png.
TEST_F(ZipScreenshots, OptionsAndProgressInEveryLanguage) {
    const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
    // An empty variable counts as unset.
    const fs::path shots = env && *env ? fs::path(env) : dir.path() / "shots";
    fs::create_directories(shots);
    for (int i = 0; i < 8; ++i) writeFile(dir / ("docs/informe-" + std::to_string(i) + ".txt"), std::string(1'200'000, 'i'));
    const std::pair<std::uint16_t, const char*> languages[] = {
        {common::LANG_ESP, "es"}, {common::LANG_ENG, "en"}, {common::LANG_JAP, "ja"}, {common::LANG_GAL, "gl"}};
    for (const auto& [language, code] : languages) {
        common::IDI_CAMBIA(language);
        openOptions();
        pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "docs").string()});
        options().RadioButton10->setChecked(true);
        options().ComboBox2->setCurrentIndex(0);
        // Takes the larger value in each direction: at least 520 wide, and as high as the layout
        // asks.
        options().resize(options().sizeHint().expandedTo(QSize(520, 0)));
        QCoreApplication::processEvents();
        ASSERT_TRUE(options().grab().save(QString::fromStdString((shots / ("zip_options_" + std::string(code) + ".png")).string()), "PNG"));
        // The archive lies beside "docs" and not in it, so the next language does not pack it, and
        // the code in the name keeps the rounds apart.
        dialogs.expectFile((dir / ("docs-" + std::string(code) + ".zip")).string());
        options().Button2Click();
        // Two of the eight files are done, so the picture shows a job under way.
        ASSERT_TRUE(waitUntil([&] { return progress().Gauge2->value() >= 2; }));
        progress().Speedbutton2Click();
        QCoreApplication::processEvents();
        progress().procesadorTimer();
        ASSERT_TRUE(progress().grab().save(QString::fromStdString((shots / ("zip_progress_" + std::string(code) + ".png")).string()), "PNG"));
        // The same button continues the paused job, which then has to run to its end before the
        // next language starts.
        progress().Speedbutton2Click();
        ASSERT_TRUE(waitUntil([&] { return progress().finished(); }, 60000));
        EXPECT_EQ(progress().lastResult().state, create::JobState::Finished);
        progress().Speedbutton1Click();
    }
}

}  // namespace
}  // namespace quindrell::testing
