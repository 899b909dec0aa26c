// A foreign archive through the windows: the Extract button lists it behind the wait window, the
// archive window shows its rows and format, and extract-all and extract-selected run the foreign
// job in the extraction window.

#include <QAction>
#include <QLabel>
#include <QListWidget>

#include "extract_fixture.h"
#include "extract/foreign_listing.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::Answer;

class ForeignWindows : public ExtractFixture {
protected:
    fs::path tarGz() {
        writeFile(dir.path() / "src" / "a.txt", "alpha");
        writeFile(dir.path() / "src" / "docs" / "b.bin", noiseBytes(200000, 4));
        writeFile(dir.path() / "src" / "docs" / "c.txt", "charlie");
        int status = -1;
        runCommand("cd '" + dir.path().string() + "' && tar -czf s.tar.gz -C src a.txt docs", &status);
        EXPECT_EQ(status, 0);
        return dir.path() / "s.tar.gz";
    }
};

TEST_F(ForeignWindows, ListsAndExtractsAllOrTheSelectedRows) {
    openArchive(tarGz());
    gui::Tdescomprimirf& w = archiveWindow();
    EXPECT_EQ(listColumn(2), (std::vector<std::string>{"a.txt", "b.bin", "c.txt"}));
    EXPECT_EQ(listColumn(1), (std::vector<std::string>{"/", "/docs/", "/docs/"}));
    EXPECT_EQ(listColumn(3)[1], "200.000");
    EXPECT_EQ(w.Label3->text().toStdString(), DT(msg::ZIP_TEXT10));
    EXPECT_EQ(w.Label8->text().toStdString(), "3 N + 000 O");
    EXPECT_TRUE(w.Button2->isEnabled());
    EXPECT_FALSE(w.Button5->isEnabled());

    const fs::path all = dir.path() / "all";
    fs::create_directories(all);
    dialogs.expectFile((all / "x").string());
    w.Button2Click();
    ASSERT_TRUE(waitForExtraction());
    EXPECT_EQ(progress().lastResult()->state, extract::ExtractionState::Finished);
    EXPECT_EQ(tree(all), tree(dir.path() / "src"));
    const QListWidget* log = progress().ListBox1;
    EXPECT_EQ(log->item(log->count() - 1)->text().toStdString(), DT(msg::DESC_TOT_TEX21));
    progress().SpeedButton1Click();  // Close
    ASSERT_TRUE(waitUntil([&] { return w.isVisible(); }));

    // The second row only.
    w.ListView1->topLevelItem(2)->setSelected(true);
    const fs::path some = dir.path() / "some";
    fs::create_directories(some);
    dialogs.expectFile((some / "x").string());
    w.Extraerestosarchivos1Click();
    ASSERT_TRUE(waitForExtraction());
    EXPECT_EQ(tree(some), (std::map<std::string, std::string>{{"docs/c.txt", "charlie"}}));
    progress().SpeedButton1Click();
}

TEST_F(ForeignWindows, AnArchiveCutShortListsWhatCameBeforeWithAWarning) {
    const std::string whole = readFile(tarGz());
    writeFile(dir.path() / "cut.tgz", whole.substr(0, whole.size() - 60000));
    dialogs.expectMessage(Answer::Ok, std::string(DT(extract::foreign_msg::ListedUpToDamage)));
    openArchive(dir.path() / "cut.tgz");
    EXPECT_FALSE(listColumn(2).empty());
    EXPECT_TRUE(archiveWindow().Button2->isEnabled());
}

TEST_F(ForeignWindows, AnUnreadableArchiveBringsTheMainWindowBack) {
    writeFile(dir.path() / "noise.tar.bz2", noiseBytes(5000, 9));
    dialogs.expectMessage(Answer::Ok, std::string(DT(msg::ZIP_TEXTO9)));
    dialogs.expectFile((dir.path() / "noise.tar.bz2").string());
    main().Button2Click();
    EXPECT_FALSE(archiveWindow().isVisible());
    EXPECT_TRUE(main().isVisible());
}

}  // namespace
}  // namespace quindrell::testing
