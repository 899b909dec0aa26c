// A foreign archive through the windows: the Extract button lists it behind the wait window, the
// archive window shows its rows and format, and extract-all and extract-selected run the foreign
// job in the extraction window.

#include <QAction>
#include <QLabel>
#include <QCheckBox>
#include <QListWidget>
#include <cstdlib>

#include "extract_fixture.h"
#include "core/extract/foreign_listing.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::Answer;

// Runs archives built by the external tar and zip commands through the program's windows and
// compares the results with the source files still on disk. The tests share the fixture's dialog
// script: each expected file, folder or message is queued before the click that asks for it. An
// extraction is then followed to its recorded result, and closing the extraction window brings the
// archive window back for the next step. Besides an intact archive, a truncated one and one of
// pure noise check what the user is left with when listing fails part-way or entirely.
class ForeignWindows : public ExtractFixture {
protected:
    fs::path tarGz() {
        writeFile(dir.path() / "src" / "a.txt", "alpha");
        writeFile(dir.path() / "src" / "docs" / "b.bin", noiseBytes(200000, 4));
        writeFile(dir.path() / "src" / "docs" / "c.txt", "charlie");
        int status = -1;
        // With -C src the stored names start below src ("a.txt", "docs/b.bin"), so an extracted
        // tree can be compared directly with src.
        runCommand("cd '" + dir.path().string() + "' && tar -czf s.tar.gz -C src a.txt docs", &status);
        // EXPECT rather than ASSERT, because a fatal googletest assertion cannot be used in a
        // function that returns a value.
        EXPECT_EQ(status, 0);
        return dir.path() / "s.tar.gz";
    }
};

TEST_F(ForeignWindows, ListsAndExtractsAllOrTheSelectedRows) {
    openArchive(tarGz());
    gui::Tdescomprimirf& w = archiveWindow();
    // The tar also holds an entry for the docs folder itself, but only files get rows; the folder
    // appears as the path in column 1.
    EXPECT_EQ(listColumn(2), (std::vector<std::string>{"a.txt", "b.bin", "c.txt"}));
    EXPECT_EQ(listColumn(1), (std::vector<std::string>{"/", "/docs/", "/docs/"}));
    // Row 1 is docs/b.bin: its 200000 bytes are shown with a dot between thousands.
    EXPECT_EQ(listColumn(3)[1], "200.000");
    EXPECT_EQ(w.Label3->text().toStdString(), common::DT(common::msg::ZIP_TEXT10));
    EXPECT_EQ(w.Label8->text().toStdString(), "3 N + 000 O");
    EXPECT_TRUE(w.Button2->isEnabled());
    EXPECT_FALSE(w.Button5->isEnabled());

    const fs::path all = dir.path() / "all";
    fs::create_directories(all);
    dialogs.expectFolder(all.string());
    w.Button2Click();
    ASSERT_TRUE(waitForExtraction());
    EXPECT_EQ(progress().lastResult()->state, extract::ExtractionState::Finished);
    EXPECT_EQ(tree(all), tree(dir.path() / "src"));
    const QListWidget* log = progress().ListBox1;
    EXPECT_EQ(log->item(log->count() - 1)->text().toStdString(), common::DT(common::msg::DESC_TOT_TEX21));
    progress().SpeedButton1Click();  // Close
    // The extraction must be closed and the archive window back before rows are selected for the
    // second run.
    ASSERT_TRUE(waitUntil([&] { return w.isVisible(); }));

    // The second row only.
    w.ListView1->topLevelItem(2)->setSelected(true);
    const fs::path some = dir.path() / "some";
    fs::create_directories(some);
    dialogs.expectFolder(some.string());
    w.Extraerestosarchivos1Click();
    ASSERT_TRUE(waitForExtraction());
    // Item 2, counted from zero, is c.txt. It keeps its docs/ folder, and comparing the whole map
    // also proves that no unselected file was written.
    EXPECT_EQ(tree(some), (std::map<std::string, std::string>{{"docs/c.txt", "charlie"}}));
    progress().SpeedButton1Click();
}

TEST_F(ForeignWindows, AnArchiveCutShortListsWhatCameBeforeWithAWarning) {
    const std::string whole = readFile(tarGz());
    // The archive must be longer than 60000 bytes: the subtraction is unsigned, so a shorter one
    // would wrap round and be copied whole.
    writeFile(dir.path() / "cut.tgz", whole.substr(0, whole.size() - 60000));
    dialogs.expectMessage(Answer::Ok, std::string(common::DT(extract::foreign_msg::ListedUpToDamage)));
    openArchive(dir.path() / "cut.tgz");
    // How many rows survive depends on where the cut falls, so only a non-empty list is required.
    EXPECT_FALSE(listColumn(2).empty());
    EXPECT_TRUE(archiveWindow().Button2->isEnabled());
}

TEST_F(ForeignWindows, AnUnreadableArchiveBringsTheMainWindowBack) {
    writeFile(dir.path() / "noise.tar.bz2", noiseBytes(5000, 9));
    dialogs.expectMessage(Answer::Ok, std::string(common::DT(common::msg::ZIP_TEXTO9)));
    // openArchive() is not used here because it asserts that the archive window becomes visible.
    dialogs.expectFile((dir.path() / "noise.tar.bz2").string());
    main().Button2Click();
    EXPECT_FALSE(archiveWindow().isVisible());
    EXPECT_TRUE(main().isVisible());
}

}  // namespace
}  // namespace quindrell::testing

namespace quindrell::testing {
namespace {

// Pictures of the archive window listing a ZIP archive and of the extraction window after its
// extraction, in the four languages, written to QUINDRELL_SCREENSHOT_DIR (else a temporary folder)
// as foreign_archive_<lang>.png and foreign_extraction_<lang>.png.
TEST_F(ForeignWindows, ScreenshotsInEveryLanguage) {
    const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
    // A variable that is set but empty counts as unset.
    const fs::path shots = env && *env ? fs::path(env) : dir.path() / "shots";
    fs::create_directories(shots);
    writeFile(dir.path() / "z" / "informe anual.pdf", noiseBytes(250000, 1));
    writeFile(dir.path() / "z" / "fotos" / "写真 1.jpg", noiseBytes(400000, 2));
    writeFile(dir.path() / "z" / "fotos" / "praia.jpg", noiseBytes(300000, 3));
    writeFile(dir.path() / "z" / "notas.txt", "notas");
    int status = -1;
    // Zipping from inside z keeps the names relative, and writing to the parent folder keeps the
    // archive out of its own contents. The UTF-8 locale is for the Japanese file name.
    runCommand("cd '" + (dir.path() / "z").string() + "' && LC_ALL=C.UTF-8 zip -qr ../vacaciones.zip .", &status);
    ASSERT_EQ(status, 0);
    // Indexed by the language number given to IDI_CAMBIA, so the order must match its numbering.
    const char* codes[] = {"es", "en", "ja", "gl"};
    for (std::uint16_t lang = 0; lang < 4; ++lang) {
        common::IDI_CAMBIA(lang);
        openArchive(dir.path() / "vacaciones.zip");
        gui::Tdescomprimirf& w = archiveWindow();
        w.ListView1->topLevelItem(1)->setSelected(true);
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.grab().save(QString::fromStdString((shots / ("foreign_archive_" + std::string(codes[lang]) + ".png")).string())));
        // One folder per language (out0 to out3), so no extraction meets the files of the one
        // before.
        const fs::path dest = dir.path() / ("out" + std::to_string(lang));
        fs::create_directories(dest);
        dialogs.expectFolder(dest.string());
        progress().CheckBox1->setChecked(false);
        w.Button2Click();
        ASSERT_TRUE(waitForExtraction());
        QCoreApplication::processEvents();
        // "Close when finished" is off: the window stays with its log until Close.
        ASSERT_TRUE(progress().isVisible());
        ASSERT_TRUE(progress().grab().save(
            QString::fromStdString((shots / ("foreign_extraction_" + std::string(codes[lang]) + ".png")).string())));
        progress().SpeedButton1Click();
        ASSERT_TRUE(waitUntil([&] { return w.isVisible(); }));
        w.Button3Click();
    }
    // The loop ends with language 3 selected; later tests in the same process should not inherit
    // it.
    common::IDI_CAMBIA(common::LANG_ENG);
}

}  // namespace
}  // namespace quindrell::testing
