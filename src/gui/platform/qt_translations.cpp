#include "gui/platform/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <array>
#include <cstring>
#include <string_view>

namespace quindrell::gui {

namespace {

// The texts of Qt's standard buttons, file dialogs and file lists, with the program's own message
// that stands in for each where Qt has no translation of its own.
struct ButtonText {
    const char* context;
    const char* source;
    std::uint32_t message;
};
constexpr std::array<ButtonText, 31> kButtonTexts{{
    {"QPlatformTheme", "OK", 1900},
    {"QPlatformTheme", "&Yes", 1901},
    {"QPlatformTheme", "&No", 1902},
    {"QPlatformTheme", "Cancel", 1903},
    {"QPlatformTheme", "Yes to &All", 1904},
    {"QPlatformTheme", "Retry", 1905},
    {"QPlatformTheme", "Abort", 1906},
    {"QPlatformTheme", "Ignore", 1907},
    {"QPlatformTheme", "Close", 1908},
    {"QPlatformTheme", "N&o to All", 1909},
    {"QFileDialog", "&Choose", 1860},
    {"QFileDialog", "&Open", 1861},
    {"QFileDialog", "&Save", 1862},
    {"QFileDialog", "Look in:", 1863},
    {"QFileDialog", "File &name:", 1864},
    {"QFileDialog", "Files of type:", 1865},
    {"QFileDialog", "Directory:", 1866},
    {"QFileDialog", "&New Folder", 1867},
    {"QFileDialog", "Create New Folder", 1868},
    {"QFileDialog", "Parent Directory", 1869},
    {"QFileDialog", "Back", 1870},
    {"QFileDialog", "Forward", 1871},
    {"QFileDialog", "List View", 1872},
    {"QFileDialog", "Detail View", 1873},
    {"QFileDialog", "Show &hidden files", 1874},
    {"QFileSystemModel", "Name", 1875},
    {"QFileSystemModel", "Size", 1876},
    {"QFileSystemModel", "Type", 1877},
    {"QFileSystemModel", "Date Modified", 1878},
    {"QFileDialog", "Directories", 1879},
    {"QFileSystemModel", "Computer", 1880},
}};

// The locale name of Qt's translation files for a catalogue language; empty where Qt has none.
QString qtLocaleOf(std::uint16_t language) {
    switch (language) {
        case common::LANG_ESP: return QStringLiteral("es");
        case common::LANG_JAP: return QStringLiteral("ja");
        default: return {};  // English needs none; Qt ships no Galician
    }
}

}  // namespace

// Answers the standard buttons' texts from the program's own messages, while it is active.
class QtTranslations::ButtonTranslator final : public QTranslator {
public:
    void setLanguage(std::optional<std::uint16_t> language) { language_ = language; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override {
        (void)disambiguation;
        (void)n;
        if (!language_ || !context || !sourceText) return {};
        for (const ButtonText& b : kButtonTexts) {
            if (std::strcmp(b.context, context) != 0 || std::strcmp(b.source, sourceText) != 0) continue;
            std::string_view text = common::messageOf(*language_, b.message);
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        return {};
    }
    bool isEmpty() const override { return !language_; }

private:
    std::optional<std::uint16_t> language_;
};

QtTranslations::QtTranslations() : buttons_(std::make_unique<ButtonTranslator>()) {
    apply(common::IDI_IDIOMA_ACTUAL());
    listener_ = common::ScopedLanguageListener([this](std::uint16_t language) { apply(language); });
}

QtTranslations::~QtTranslations() {
    listener_.reset();
    if (qt_) QCoreApplication::removeTranslator(qt_.get());
    QCoreApplication::removeTranslator(buttons_.get());
}

void QtTranslations::apply(std::uint16_t language) {
    if (qt_) QCoreApplication::removeTranslator(qt_.get());
    qt_.reset();
    qtLoaded_ = false;
    const QString locale = qtLocaleOf(language);
    if (!locale.isEmpty()) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QStringLiteral("qtbase_") + locale,
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator.get());
            qt_ = std::move(translator);
            qtLoaded_ = true;
        }
    }
    // Qt's texts where it has them; the program's own button texts for the other languages except
    // English, which is the language Qt's texts are written in. Installed last, so asked first.
    QCoreApplication::removeTranslator(buttons_.get());
    if (!qtLoaded_ && language != common::LANG_ENG) buttons_->setLanguage(language);
    else buttons_->setLanguage(std::nullopt);
    QCoreApplication::installTranslator(buttons_.get());
}

}  // namespace quindrell::gui
