// "-F PATH...": the program opens the secure-deletion window with the named files and folders and
// closes it after the run.

#include <QLabel>
#include <QPushButton>

#include "frame_fixture.h"
#include "wipe/wipe_window.h"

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
    dialogs.expectMessage(platform::Answer::Yes, std::string(DT(msg::DES_TEXT3)));
    wiper.btn3->click();
    ASSERT_TRUE(waitUntil([&] { return !wiper.running(); }));
    EXPECT_FALSE(fs::exists(dir / "two.bin"));
    EXPECT_FALSE(fs::exists(dir / "victims/one.bin"));
    EXPECT_FALSE(wiper.isVisible());
    EXPECT_TRUE(main().isVisible());
}

}  // namespace
}  // namespace quindrell::testing
