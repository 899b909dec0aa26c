// Pictures of the main window and the credits window in each language, taken headless. They are
// written to the folder named by QUINDRELL_SCREENSHOT_DIR (else to a temporary folder) as
// main_window_<code>.png and credits_<code>.png.

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <cstdlib>

#include "gui/app/banners.h"
#include "gui/app/credits_window.h"
#include "gui/app/settings_window.h"
#include "gui/app/update_window.h"
#include <QAbstractButton>
#include <QTabWidget>

#include "frame_fixture.h"

namespace quindrell::testing {
namespace {

class Screenshots : public FrameFixture {};

TEST_F(Screenshots, MainWindowInEachLanguage) {
    writeQuietSettings();
    startProgram();
    finishStartup();
    const char* env = std::getenv("QUINDRELL_SCREENSHOT_DIR");
    const std::filesystem::path out = env && *env ? std::filesystem::path(env) : dir.path() / "shots";
    std::filesystem::create_directories(out);
    for (std::uint16_t language = 0; language < common::LANGUAGE_COUNT; ++language) {
        main().NEWITEM[language + 1u]->trigger();
        QCoreApplication::processEvents();
        const QPixmap shot = main().grab();
        ASSERT_FALSE(shot.isNull());
        const auto file = out / ("main_window_" + std::string(common::IDI_IDIOMAS()[language].code) + ".png");
        ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
        // Every description fits its label: the text's height at the label's width.
        for (QLabel* label : {main().Label1, main().Label2, main().Label3, main().Label4, main().Label6,
                              main().StaticText5}) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height())
                << label->objectName().toStdString() << " in " << common::IDI_IDIOMAS()[language].code;
        }
        for (QPushButton* b : main().findChildren<QPushButton*>())
            EXPECT_LE(b->sizeHint().width(), b->width()) << b->objectName().toStdString();

        // The credits window of the same language.
        main().MenuItem21->trigger();
        QCoreApplication::processEvents();
        const auto credits = out / ("credits_" + std::string(common::IDI_IDIOMAS()[language].code) + ".png");
        ASSERT_TRUE(program->creditosf().grab().save(QString::fromStdString(credits.string()), "PNG"));
        program->creditosf().hide();

        // The banner strip shows a picture of the language's set at its full size.
        auto* strip = main().findChild<gui::BannerStrip*>("Image2");
        ASSERT_NE(strip, nullptr);
        EXPECT_FALSE(strip->pictureShown().empty());
        EXPECT_GE(strip->width(), 533);
        EXPECT_GE(strip->height(), 56);

        // The update window after a failed check, and both pages of the options window.
        const std::string code = common::IDI_IDIOMAS()[language].code;
        main().MenuItem18->trigger();
        gui::Tupdatef& update = program->updatef();
        ASSERT_TRUE(waitUntil([&] { return update.Label3->isVisible(); }));
        ASSERT_TRUE(update.grab().save(QString::fromStdString((out / ("update_" + code + ".png")).string()), "PNG"));
        EXPECT_LE(update.Label3->heightForWidth(update.Label3->width()), update.Label3->height());
        update.hide();
        main().MenuItem13->trigger();
        gui::Topcionesf& options = program->opcionesf();
        for (int page = 0; page < options.PageControl1->count(); ++page) {
            options.PageControl1->setCurrentIndex(page);
            QCoreApplication::processEvents();
            const auto file = out / ("options_" + std::to_string(page + 1) + "_" + code + ".png");
            ASSERT_TRUE(options.grab().save(QString::fromStdString(file.string()), "PNG"));
            for (QAbstractButton* b : options.PageControl1->currentWidget()->findChildren<QAbstractButton*>())
                EXPECT_LE(b->sizeHint().width(), b->width()) << b->objectName().toStdString() << " in " << code;
        }
        options.PageControl1->setCurrentIndex(0);
        options.hide();
    }
}

}  // namespace
}  // namespace quindrell::testing
