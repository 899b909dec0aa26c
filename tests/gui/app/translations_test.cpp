// Qt's standard buttons speak the program's language, and follow every switch.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <map>

#include "core/common/catalogue.h"
#include "gui/platform/qt_translations.h"

namespace quindrell::gui {
namespace {

// Reads standard button captions from message boxes that are never shown, and compares them across
// language switches. Each call builds a new box, so its buttons take their captions from the
// translation in force at that moment. The test records the English captions first, then visits
// three other languages and returns to English. A button must be in the set below to be looked up,
// because button() returns null for one the box lacks.
QString buttonText(QMessageBox::StandardButton which) {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::YesToAll |
                           QMessageBox::Retry | QMessageBox::Abort | QMessageBox::Ignore | QMessageBox::Ok);
    return box.button(which)->text();
}

TEST(QtTranslations, StandardButtonsFollowTheLanguage) {
    common::IDI_CARGAR();
    common::IDI_CAMBIA(common::LANG_ENG);
    QtTranslations translations;
    const QMessageBox::StandardButton all[] = {QMessageBox::Ok,    QMessageBox::Yes,   QMessageBox::No,
                                               QMessageBox::Cancel, QMessageBox::YesToAll, QMessageBox::Retry,
                                               QMessageBox::Abort, QMessageBox::Ignore};
    std::map<int, QString> english;
    // Baseline for both later checks: captions must differ from it in the other languages and
    // match it again at the end.
    for (auto b : all) english[b] = buttonText(b);
    EXPECT_EQ(english[QMessageBox::Yes], "&Yes");

    struct Case {
        std::uint16_t language;
        const char* yes;
        const char* cancel;
        bool fromQt;  // Qt ships this language's translation
    };
    const Case cases[] = {
        {common::LANG_ESP, "&Sí", "Cancelar", true},
        {common::LANG_JAP, "はい(&Y)", "キャンセル", true},
        {common::LANG_GAL, "&Si", "Cancelar", false},
    };
    for (const Case& c : cases) {
        common::IDI_CAMBIA(static_cast<std::uint8_t>(c.language));
        SCOPED_TRACE(c.language);
        // Galician expects false here, yet its captions below must still be translated.
        EXPECT_EQ(translations.qtTranslationLoaded(), c.fromQt);
        EXPECT_EQ(buttonText(QMessageBox::Yes), QString::fromUtf8(c.yes));
        EXPECT_EQ(buttonText(QMessageBox::Cancel), QString::fromUtf8(c.cancel));
        // Every button is translated, but for the words that two languages share.
        for (auto b : all) {
            // Without these exceptions EXPECT_NE would fail on a caption that is rightly the same
            // as in English.
            bool shared = (b == QMessageBox::Ok && c.language == common::LANG_JAP) ||
                          (b == QMessageBox::No && c.language == common::LANG_ESP);
            if (!shared) {
                EXPECT_NE(buttonText(b), english[b]) << b;
            }
        }
    }
    // Switches back from Galician, the last case, so no caption of it may linger.
    common::IDI_CAMBIA(common::LANG_ENG);
    for (auto b : all) EXPECT_EQ(buttonText(b), english[b]) << b;
    common::IDI_CAMBIA(common::LANG_ESP);
}

}  // namespace
}  // namespace quindrell::gui
