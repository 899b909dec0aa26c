// The search window over the search engine: the order of the files it hands over, names starting
// with ".", symbolic-link loops, nothing found, and cancel.

#include <QLabel>
#include <QPushButton>
#include <unistd.h>

#include "creation_fixture.h"

namespace quindrell::testing {
namespace {

using platform::Answer;

// Drives the search the way a user does: the paths go into the selection window, whose second
// button starts the walk and swaps the windows. The result arrives while the tests wait or process
// events, and it is read from the shared session list and from the windows' labels. A search with
// files ends in the options window; an empty or cancelled one goes back to the selection.
class SearchWindow : public CreationFixture {
protected:
    void startSearch(const std::vector<std::string>& paths) {
        openOptions();
        options().Button1Click();
        selection().setPickedPaths(paths);
        selection().Button2Click();
        ASSERT_TRUE(search().isVisible());
        ASSERT_FALSE(selection().isVisible());
    }
};

TEST_F(SearchWindow, FilesOfAFolderComeBeforeItsSubfoldersAndPickedPathsInOrder) {
    writeFile(dir / "one/b", "bb");
    writeFile(dir / "one/a", "a");
    writeFile(dir / "one/sub/c", "ccc");
    writeFile(dir / "one/.dot", "hidden");
    writeFile(dir / "one/.dotdir/d", "hidden too");
    writeFile(dir / "one/z", "");
    writeFile(dir / "two/e", "eeee");
    // The link points back to its own ancestor, so a walk that followed it would list the same
    // files again under one/sub/loop.
    ASSERT_EQ(::symlink((dir / "one").c_str(), (dir / "one/sub/loop").c_str()), 0);  // a loop
    startSearch({(dir / "two").string(), (dir / "one").string()});
    ASSERT_TRUE(waitUntil([&] { return options().isVisible() && !search().isVisible(); }));
    const std::string o = (dir / "one").string();
    // "two" was picked first, so its file leads. Inside "one" the files a, b and z come sorted
    // before sub/c, and both dot names are missing.
    EXPECT_EQ(session.COMP_LISTA_FICHEROS,
              (std::vector<std::string>{(dir / "two/e").string(), o + "/a", o + "/b", o + "/z", o + "/sub/c"}));
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 5);
    // 4 + 1 + 2 + 0 + 3 bytes; the empty file z counts as a file but adds nothing.
    EXPECT_EQ(session.COMP_TAM_TOTAL, 10);
    EXPECT_TRUE(search().TERMINADO);
    EXPECT_EQ(search().Arch->text(), "5");
    EXPECT_EQ(search().Tam->text(), "10");
    EXPECT_EQ(options().Label4->text(), "5");
}

TEST_F(SearchWindow, NothingFoundWarnsAndGoesBackToTheSelection) {
    writeFile(dir / "dots/.a", "x");
    writeFile(dir / "dots/.b/c", "y");
    startSearch({(dir / "dots").string(), (dir / "gone").string()});
    dialogs.expectMessage(Answer::Ok, T(common::msg::BUSQUEDA_TEX3));
    ASSERT_TRUE(waitUntil([&] { return selection().isVisible() && !search().isVisible(); }));
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_NE(search().Memo2->toPlainText().toStdString().find("[" + (dir / "gone").string() + "]"),
              std::string::npos);
    EXPECT_FALSE(search().TERMINADO);
    EXPECT_FALSE(options().isVisible());
}

TEST_F(SearchWindow, CancelStopsTheSearchAndKeepsTheList) {
    // A wide tree: the cancel comes long before the walk could end.
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 20; ++j) writeFile(dir / ("wide/d" + std::to_string(i) + "/f" + std::to_string(j)), "x");
    startSearch({(dir / "wide").string()});
    // A marker set after the start: a cancelled search that still delivered its files would
    // overwrite it.
    session.COMP_LISTA_FICHEROS = {"/earlier"};
    search().Button1->click();
    EXPECT_FALSE(search().isVisible());
    EXPECT_TRUE(selection().isVisible());  // back to the selection window
    // Gives a result already queued the chance to arrive before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(session.COMP_LISTA_FICHEROS, std::vector<std::string>{"/earlier"});
    EXPECT_FALSE(search().TERMINADO);
    // A new search after the cancel runs to its end.
    selection().setPickedPaths({(dir / "wide/d3").string()});
    selection().Button2Click();
    ASSERT_TRUE(waitUntil([&] { return options().isVisible() && !search().isVisible(); }));
    // Just the 20 files of d3: neither the marker nor anything from the cancelled walk is counted.
    EXPECT_EQ(session.COMP_LISTA_NUMERO, 20);
}

}  // namespace
}  // namespace quindrell::testing
