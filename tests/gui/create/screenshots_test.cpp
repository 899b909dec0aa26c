// Pictures of the options window and of the progress window in the middle of a job, taken
// headless, and of the progress window after a full disk was given up, in each language. They are
// written to the folder named by QUINDRELL_SCREENSHOT_DIR (else to a temporary folder) as
// options_window.png, progress_window.png and progress_disk_full_<language code>.png.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>
#include <cstdlib>

#include "creation_fixture.h"

namespace quindrell::testing {
namespace {

class Screenshots : public CreationFixture {
protected:
    // Reads past the first 40 blocks of a file wait at a gate until the test opens it, so that
    // the job still runs when the test pauses it, however busy the machine.
    Screenshots() {
        jobFiles = &files;
        jobFileSystem = &space;
        files.beforeRead = [this](const std::string&, std::uint64_t offset) {
            if (offset >= 40 * 65535) gate.wait();
        };
    }
    ~Screenshots() override { gate.open(); }  // a test that stopped early leaves no reader waiting
    HookedFiles files;
    Gate gate;
    FreeSpace space;
};

TEST_F(Screenshots, OptionsAndProgressWindows) {
    const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
    const fs::path out = env && *env ? fs::path(env) : dir.path() / "shots";
    fs::create_directories(out);
    writeFile(dir / "photos/holiday.bin", noise(8'000'000, 5));
    writeFile(dir / "photos/notes.txt", std::string(300'000, 'n'));
    openOptions();
    pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "photos").string()});
    options().RadioButton6->setChecked(true);
    options().Edit1->setText("Clave1234");
    options().Edit2->setText("Clave1234");
    options().resize(options().sizeHint().expandedTo(QSize(520, 0)));
    QCoreApplication::processEvents();
    ASSERT_TRUE(options().grab().save(QString::fromStdString((out / "options_window.png").string()), "PNG"));

    dialogs.expectFile((dir / "photos.qvr").string());
    options().Button2Click();
    ASSERT_TRUE(waitUntil([&] { return progress().Gauge2->value() >= 25; }));
    progress().Speedbutton2Click();  // paused mid-run for the picture
    QCoreApplication::processEvents();
    progress().procesadorTimer();
    ASSERT_TRUE(progress().grab().save(QString::fromStdString((out / "progress_window.png").string()), "PNG"));
    dialogs.expectMessage(platform::Answer::Yes, T(common::msg::COMPR_TEXTO19));
    dialogs.expectMessage(platform::Answer::Yes, T(common::msg::COMPR_TEXTO21));
    progress().Speedbutton1Click();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return progress().finished(); }));
    progress().Speedbutton1Click();  // "Cerrar"

    // The disk is full at once; Abort, then Yes to cancel and to delete: the log says why.
    space.free = [] { return std::optional<std::uint64_t>(10); };
    for (std::uint16_t lang : {common::LANG_ESP, common::LANG_ENG, common::LANG_JAP, common::LANG_GAL}) {
        common::IDI_CAMBIA(lang);
        openOptions();
        pickThroughSelection(&gui::Tcomprimirf::Button1Click, {(dir / "photos/notes.txt").string()});
        dialogs.expectMessage(platform::Answer::Abort, T(common::msg::COMPR_TEXTO13));
        dialogs.expectMessage(platform::Answer::Yes, T(common::msg::COMPR_TEXTO19));
        dialogs.expectMessage(platform::Answer::Yes, T(common::msg::COMPR_TEXTO21));
        compressTo(dir / "full.qvr");
        const std::string code(common::IDI_IDIOMAS()[lang].code);
        ASSERT_TRUE(progress().grab().save(
            QString::fromStdString((out / ("progress_disk_full_" + code + ".png")).string()), "PNG"));
        progress().Speedbutton1Click();
    }
    common::IDI_CAMBIA(common::LANG_ESP);
}

}  // namespace
}  // namespace quindrell::testing
