// Pictures of the four identity windows in each language, taken headless and written to the folder
// named by QUINDRELL_SCREENSHOT_DIR (else to a temporary folder) as identity_<window>_<LANG>.png.
// Every button shows its whole caption.

#include <QComboBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>

#include "core/archive/qvr_identity.h"
#include "core/identity/link_text.h"
#include "core/identity/n4m_file.h"
#include "core/identity/picture_file.h"
#include "gui/extract/extract_fixture.h"
#include "gui/identity/identity_windows.h"
#include "gui/identity/recovery_window.h"
#include "gui/identity/tool_windows.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the fixture; it gives these pictures a suite name of their own, by which they
// can be run alone.
class IdentityScreenshots : public ExtractFixture {};

TEST_F(IdentityScreenshots, FourWindowsInEachLanguage) {
    ArchiveRequest r;
    r.normal = {{"fotos/playa.jpg", noiseBytes(300000, 1)}};
    // 300000 bytes against a limit of 120000 give 2.5 volumes, so three files if the noise does
    // not shrink. The third is chosen in the list below.
    r.volumeLimit = 120000;
    const auto volumes = makeArchive(dir.path(), "vacaciones.qvr", r);
    ASSERT_GE(volumes.size(), 3u);
    openArchive(volumes[0]);
    auto& w = program->identityWindows();

    archive::THASH id{};
    // The cast keeps the low byte, so the values wrap from i = 24 on: 23 * 11 is 253, and 24 * 11
    // = 264 becomes 8.
    for (int i = 0; i < 48; ++i) id[i] = static_cast<std::uint8_t>(i * 11);
    const std::string link = identity::writeLink("vacaciones.qvr", id, 300123);
    const fs::path n4mFile = dir / "vacaciones.n4m";
    identity::N4MData data;
    data.blocks.resize(1);
    archive::IdentityBuilder ib;
    // The identity is built from the one digest that the file holds, so that the recovery file
    // agrees with itself and can be drawn.
    ib.add(data.blocks[0].digest);
    data.identity = ib.finish();
    data.size = 300123;
    ASSERT_EQ(identity::writeN4MFile(n4mFile.string(), data), identity::N4MWrite::Written);

    const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
    // A variable that is set but empty counts as not set. Otherwise the pictures would go to the
    // current folder.
    const fs::path out = env && *env ? fs::path(env) : dir.path() / "shots";
    fs::create_directories(out);
    for (std::uint16_t language = 0; language < common::LANGUAGE_COUNT; ++language) {
        // The language items in NEWITEM start at index 1, so language 0 is item 1. The program
        // keeps running and its windows change language in place.
        main().NEWITEM[language + 1u]->trigger();
        const std::string code(common::IDI_IDIOMAS()[language].code);
        // Pending events are handled first, so that changes of text and layout are in the picture.
        // A failed ASSERT leaves just this lambda, and the loop goes on with the next window.
        auto shoot = [&](QWidget& window, const std::string& name) {
            QCoreApplication::processEvents();
            const QPixmap shot = window.grab();
            ASSERT_FALSE(shot.isNull());
            const auto file = out / ("identity_" + name + "_" + code + ".png");
            ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
            // A button narrower than its size hint would cut its caption, and a caption that fits
            // in one language can be too long in another.
            for (QPushButton* b : window.findChildren<QPushButton*>())
                EXPECT_LE(b->sizeHint().width(), b->width()) << name << " " << b->objectName().toStdString() << " " << code;
        };

        // The previous round ended with this window hidden, so it is shown again before its button
        // is used.
        archiveWindow().show();
        archiveWindow().Button6->click();
        // Index 2 is volume 3. It is chosen in each round because the list starts again at the
        // first file when the window is shown.
        w.desc_recuperacion().ComboBox1->setCurrentIndex(2);
        shoot(w.desc_recuperacion(), "recovery");
        w.desc_recuperacion().hide();
        archiveWindow().hide();

        main().BitBtn5->click();
        w.herr_n4mtocod().Memo1->setPlainText(QString::fromStdString(link));
        shoot(w.herr_n4mtocod(), "link_to_picture");
        w.herr_n4mtocod().hide();

        main().BitBtn6->click();
        dialogs.expectFile((dir / "vacaciones.bmp").string());
        // The link window is hidden by now but still holds the picture drawn from the link. It is
        // saved here so that the file exists when the button below reads it.
        ASSERT_TRUE(identity::savePicture({(dir / "vacaciones.bmp").string(), identity::PictureFormat::Bmp, 0, false},
                                     w.herr_n4mtocod().picture()));
        w.herr_codton4m().Button2Click();
        shoot(w.herr_codton4m(), "picture_to_link");
        w.herr_codton4m().hide();

        // Queued before the click, because the button asks for the recovery file before its window
        // is shown.
        dialogs.expectFile(n4mFile.string());
        main().BitBtn7->click();
        shoot(w.ffac(), "recovery_to_picture");
        w.ffac().hide();
    }
}

}  // namespace
}  // namespace quindrell::testing
