// "-F PATH...": the program opens the secure-deletion window with the named files and folders and
// closes it after the run.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "frame_fixture.h"
#include "support/decoys.h"
#include "gui/wipe/wipe_window.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

class WipeCommandLine : public FrameFixture {};

TEST_F(WipeCommandLine, DashFOpensTheWiperWithTheNamedFilesAndClosesItAfterTheRun) {
    writeQuietSettings(0);
    writeFile(dir / "victims/one.bin", std::string(70000, '1'));
    writeFile(dir / "two.bin", "2");
    startProgram({"-F", (dir / "victims").string(), (dir / "two.bin").string()});
    finishStartup();
    gui::Tdestructorf& wiper = program->destructorf();
    ASSERT_TRUE(waitUntil([&] { return wiper.isVisible() && wiper.btn3->isEnabled(); }));
    EXPECT_FALSE(main().isVisible());
    EXPECT_EQ(wiper.lbl5->text(), "2");
    EXPECT_EQ(wiper.lbl10->text(), "140.002 Bytes");
    dialogs.expectMessage(platform::Answer::Yes, std::string(common::DT(common::msg::DES_TEXT3)));
    wiper.btn3->click();
    ASSERT_TRUE(waitUntil([&] { return !wiper.running(); }));
    EXPECT_FALSE(fs::exists(dir / "two.bin"));
    EXPECT_FALSE(fs::exists(dir / "victims/one.bin"));
    EXPECT_FALSE(wiper.isVisible());
    EXPECT_TRUE(main().isVisible());
}

// Relative names after "-F" are taken against the working folder, whole: only the named files go,
// every decoy a split at the line break or a trim of the blanks would name stays as it was, and a
// name that is not found is logged (escaped, on one line) and skipped; the window then stays open.
TEST_F(WipeCommandLine, NamesAreTakenWholeAgainstTheWorkingFolder) {
    writeQuietSettings(1);
    const DecoyNames decoys(dir / "work");
    const WorkingFolder inside(dir / "work");
    // Through a linked folder and back up: the system's "real/f.txt", not "f.txt" beside the link.
    writeFile(dir / "work/real/f.txt", "named through the link");
    writeFile(dir / "work/f.txt", "decoy beside the link");
    fs::create_directory_symlink(dir / "work/real/sub", dir / "work/lnk");
    fs::create_directories(dir / "work/real/sub");
    std::vector<std::string> args{"-F"};
    for (const std::string& name : decoys.names(false)) args.push_back(name);
    args.push_back("lnk/../f.txt");
    args.push_back("DIR/missing\nname");
    startProgram(args);
    finishStartup();
    gui::Tdestructorf& wiper = program->destructorf();
    ASSERT_TRUE(waitUntil([&] { return wiper.isVisible() && wiper.btn3->isEnabled(); }));
    EXPECT_EQ(wiper.lbl5->text(), "4");
    dialogs.expectMessage(platform::Answer::Yes, std::string(common::DT(common::msg::DES_TEXT3)));
    wiper.btn3->click();
    ASSERT_TRUE(waitUntil([&] { return !wiper.running(); }));
    for (const std::string& named : decoys.namedFiles()) EXPECT_FALSE(fs::exists(named)) << named;
    EXPECT_EQ(decoys.changedDecoys(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "work/real/f.txt"));
    EXPECT_EQ(readFile(dir / "work/f.txt"), "decoy beside the link");
    const std::string missing =
        "[" + (dir / "work/DIR/missing").string() + "\\x0aname]" + std::string(common::DT(common::msg::BUSQUEDA_TEX2));
    // A name was not found: the window stays, with its log.
    EXPECT_TRUE(wiper.isVisible());
    EXPECT_EQ(wiper.mmo1->toPlainText().toStdString(),
              missing + "\n" + std::string(common::DT(common::msg::DES_TEXT4)) +
                  "\nFile \"x\\x0athesis.odt\" Destroyed\n" +
                  "File \"rep.txt \" Destroyed\nFile \" lead.txt\" Destroyed\nFile \"f.txt\" Destroyed\n" +
                  std::string(common::DT(common::msg::DES_TEXT9)));
}

}  // namespace
}  // namespace quindrell::testing
