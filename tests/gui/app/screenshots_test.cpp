// Pictures of the main window and the credits window in each language, taken headless. They are
// written to the folder named by QUINDRELL_SCREENSHOT_DIR (else to a temporary folder) as
// main_window_<code>.png and credits_<code>.png.

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <cstdlib>

#include "app/credits_window.h"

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
    for (std::uint16_t language = 0; language < LANGUAGE_COUNT; ++language) {
        main().NEWITEM[language + 1u]->trigger();
        QCoreApplication::processEvents();
        const QPixmap shot = main().grab();
        ASSERT_FALSE(shot.isNull());
        const auto file = out / ("main_window_" + std::string(IDI_IDIOMAS()[language].code) + ".png");
        ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
        // Every description fits its label: the text's height at the label's width.
        for (QLabel* label : {main().Label1, main().Label2, main().Label3, main().Label4, main().Label6,
                              main().StaticText5}) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height())
                << label->objectName().toStdString() << " in " << IDI_IDIOMAS()[language].code;
        }
        for (QPushButton* b : main().findChildren<QPushButton*>())
            EXPECT_LE(b->sizeHint().width(), b->width()) << b->objectName().toStdString();

        // The credits window of the same language.
        main().MenuItem21->trigger();
        QCoreApplication::processEvents();
        const auto credits = out / ("credits_" + std::string(IDI_IDIOMAS()[language].code) + ".png");
        ASSERT_TRUE(program->creditosf().grab().save(QString::fromStdString(credits.string()), "PNG"));
        program->creditosf().hide();
    }
}

}  // namespace
}  // namespace quindrell::testing
