// Pictures of the options window and of the progress window in the middle of a job, taken
// headless. They are written to the folder named by QUINDRELL_SCREENSHOT_DIR (else to a temporary
// folder) as options_window.png and progress_window.png.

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
    Screenshots() { jobFiles = &slow; }
    SlowFiles slow{3};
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
    dialogs.expectMessage(platform::Answer::Yes, T(msg::COMPR_TEXTO19));
    dialogs.expectMessage(platform::Answer::Yes, T(msg::COMPR_TEXTO21));
    progress().Speedbutton1Click();
    ASSERT_TRUE(waitUntil([&] { return progress().finished(); }));
}

}  // namespace
}  // namespace quindrell::testing
