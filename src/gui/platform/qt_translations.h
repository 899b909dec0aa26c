#pragma once
// Qt's own texts (the standard buttons of message boxes, the open, save and folder dialogs) in the
// program's language rather than in English. Qt's translations for the language are loaded from
// the system's Qt translation folder; where Qt has none (Galician), or where they are not
// installed, the standard buttons take the program's own texts. The translators follow every
// language switch of the catalogue.

#include <QTranslator>
#include <memory>
#include <optional>

#include "core/common/catalogue.h"

namespace quindrell::gui {

class QtTranslations {
public:
    // Installs the translators on the application and follows language switches from now on; the
    // current language is applied at once.
    QtTranslations();
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Makes `language` (a catalogue language index) the language of Qt's texts.
    void apply(std::uint16_t language);
    // Whether Qt's own translation of the current language was found and installed.
    bool qtTranslationLoaded() const { return qtLoaded_; }

private:
    class ButtonTranslator;
    std::unique_ptr<QTranslator> qt_;
    std::unique_ptr<ButtonTranslator> buttons_;
    bool qtLoaded_ = false;
    common::ScopedLanguageListener listener_;
};

}  // namespace quindrell::gui
