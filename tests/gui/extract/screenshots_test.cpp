// Pictures of the archive window listing a real archive and of the progress window in the middle of
// an extraction, taken headless. They are written to the folder named by QUINDRELL_SCREENSHOT_DIR
// (else to a temporary folder) as archive_window.png and extraction_progress.png.

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <cstdlib>

#include "extract_fixture.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

class ExtractScreenshots : public ExtractFixture {
protected:
    fs::path out() {
        const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
        const fs::path o = env && *env ? fs::path(env) : dir.path() / "shots";
        fs::create_directories(o);
        return o;
    }
    void save(QWidget& w, const std::string& name) {
        const QPixmap shot = w.grab();
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.save(QString::fromStdString((out() / name).string()), "PNG"));
    }
};

TEST_F(ExtractScreenshots, ArchiveWindowAndProgressWindow) {
    ArchiveRequest r;
    r.normal = {{"report.txt", std::string(12000, 'r')},
                {"photos/beach.jpg", noiseBytes(3'000'000, 1)},
                {"photos/hills.jpg", noiseBytes(2'500'000, 2)},
                // Large enough that the blocks in flight when the job is paused are a small step.
                {"music/song.ogg", noiseBytes(32'000'000, 3)},
                {"notes/todo.md", "- extract\n"}};
    r.protectedFiles = {{"private/diary.txt", "dear diary"}};
    r.invisible = {{"hidden/key.txt", "key"}};
    r.pass1 = kPass1;
    r.pass2 = kPass2;
    const auto made = makeArchive(dir.path(), "holiday.qvr", r);
    ASSERT_EQ(made.size(), 1u);
    answerPrompt(kPass1);
    openArchive(made[0]);
    gui::Tdescomprimirf& w = archiveWindow();
    w.ListView1->topLevelItem(1)->setSelected(true);
    QCoreApplication::processEvents();
    save(w, "archive_window.png");

    // The progress window, paused part of the way through.
    const fs::path dest = dir.path() / "out";
    fs::create_directories(dest);
    dialogs.expectFolder(dest.string());
    w.Button2Click();
    gui::Tfdescomprimir_proceso& p = progress();
    // Runs the job in short steps until it is about half-way.
    p.Speedbutton2Click();
    for (int step = 0; step < 2000 && !p.lastResult(); ++step) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (p.Gauge1->value() >= 35 && p.Gauge1->value() < 90) break;
        p.Speedbutton2Click();
        t.restart();
        while (t.elapsed() < 2) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        p.Speedbutton2Click();
    }
    ASSERT_FALSE(p.lastResult().has_value());
    save(p, "extraction_progress.png");
    p.Speedbutton2Click();
    ASSERT_TRUE(waitForExtraction());
}

}  // namespace
}  // namespace quindrell::testing
