// Pictures of the three repair windows in each language, taken headless: the start window, the
// check window at the end of the check of a damaged archive, and the answer window after an
// accepted copy. They are written to the folder named by QUINDRELL_SCREENSHOT_DIR (else to a
// temporary folder) as repair_start_<code>.png, repair_check_<code>.png, repair_answer_<code>.png.

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <cstdlib>

#include "gui/app/frame_fixture.h"
#include "gui/repair/answer_window.h"
#include "gui/repair/repair_check_window.h"
#include "gui/repair/repair_windows.h"
#include "gui/repair/start_window.h"
#include "support/archive_maker.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the fixture; the suite name lets the pictures be taken alone.
class RepairScreenshots : public FrameFixture {};

// Compares the room each control needs with the room it has, hidden controls included. A label
// that wraps is measured by the height its text takes at the present width, because its lines
// adapt to the width; other labels are measured by width, and empty ones are passed over.
void expectNothingClipped(QWidget& w, const std::string& where) {
    for (QPushButton* b : w.findChildren<QPushButton*>())
        EXPECT_LE(b->sizeHint().width(), b->width()) << b->objectName().toStdString() << " in " << where;
    for (QLabel* l : w.findChildren<QLabel*>()) {
        if (l->wordWrap()) {
            EXPECT_LE(l->heightForWidth(l->width()), l->height()) << l->objectName().toStdString() << " in " << where;
        } else if (!l->text().isEmpty()) {
            EXPECT_LE(l->sizeHint().width(), l->width()) << l->objectName().toStdString() << " in " << where;
        }
    }
}

TEST_F(RepairScreenshots, RepairWindowsInEachLanguage) {
    writeQuietSettings();
    startProgram();
    finishStartup();
    const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
    // An empty variable is treated like a missing one, so the pictures do not end up in the
    // current folder.
    const fs::path out = env && *env ? fs::path(env) : dir.path() / "shots";
    fs::create_directories(out);
    ArchiveRequest r;
    r.normal = {{"photos/beach.jpg", noiseBytes(5 * 65535, 1)}, {"notes.txt", std::string(100000, 'n')}};
    const fs::path pristine = makeArchive(dir.path(), "photos.qvr", r).at(0);
    std::string bad = readFile(pristine);
    // Both places are inside the noise, which is 327675 bytes long. They lie 199000 bytes apart,
    // about three times 65535, so they damage two different blocks.
    for (std::size_t at : {std::size_t{1000}, std::size_t{200000}}) bad[at] ^= 0x21;
    const fs::path damaged = dir.path() / "photos-damaged.qvr";
    writeFile(damaged, bad);

    gui::RepairWindows& w = program->repairWindows();
    for (std::uint16_t language = 0; language < common::LANGUAGE_COUNT; ++language) {
        const std::string code(common::IDI_IDIOMAS()[language].code);
        // The item index is the language plus one. The change is made while the repair windows are
        // closed, and they must show the new language when opened next.
        main().NEWITEM[language + 1u]->trigger();
        main().Button3Click();
        // Lets pending layout and painting finish, so the picture and the measurements below see
        // the final window.
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.yorvif1().grab().save(QString::fromStdString((out / ("repair_start_" + code + ".png")).string())));
        expectNothingClipped(w.yorvif1(), "start " + code);

        dialogs.expectFile(damaged.string());
        w.yorvif1().Button2Click();
        // The picture is to show the finished check, and the request button below can be used
        // after it has ended, so the wait serves both.
        ASSERT_TRUE(waitUntil([&] { return !w.yorvcheckf().busy() && !w.yorvcheckf().Button2->isEnabled(); }, 30000));
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.yorvcheckf().grab().save(QString::fromStdString((out / ("repair_check_" + code + ".png")).string())));
        expectNothingClipped(w.yorvcheckf(), "check " + code);
        // The request, for the answer window.
        const fs::path tvz = dir.path() / ("r-" + code + ".tvz");
        dialogs.expectFile(tvz.string());
        // The box is answered without checking its text, which changes with the language.
        dialogs.expectMessage(platform::Answer::Ok);
        w.yorvcheckf().Button3Click();
        // Closing the check window brings back the main window, from which the start window is
        // opened again.
        w.yorvcheckf().Button1Click();

        main().Button3Click();
        dialogs.expectFile(tvz.string());
        w.yorvif1().Button3Click();
        // The intact archive is the copy that will be accepted, so the window is pictured with a
        // good result.
        dialogs.expectFile(pristine.string());
        w.yorvizrecf().Button4Click();
        ASSERT_TRUE(waitUntil([&] { return !w.yorvizrecf().busy() && !w.yorvizrecf().Button2->isEnabled(); }, 30000));
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.yorvizrecf().grab().save(QString::fromStdString((out / ("repair_answer_" + code + ".png")).string())));
        expectNothingClipped(w.yorvizrecf(), "answer " + code);
        // Closes the answer window so that the next language starts from the main window again.
        w.yorvizrecf().Button1Click();
    }
}

}  // namespace
}  // namespace quindrell::testing
