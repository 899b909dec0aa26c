#pragma once
// The licence-text window ("Licencia de Uso"): the licence in Spanish, English or Japanese,
// chosen by the current language (Galician reads the English text). Opens on top of the main window.

#include <QDialog>

#include "core/common/catalogue.h"

class QTextEdit;

namespace quindrell::gui {

class Tlicenciaf final : public QDialog {
    Q_OBJECT
public:
    explicit Tlicenciaf(QWidget* parent = nullptr);
    // The window it opens from, on which it is centred (the desktop when there is none).
    void setOpener(QWidget* opener) { opener_ = opener; }

    QTextEdit* RichEdit1 = nullptr;  // Spanish
    QTextEdit* RichEdit2 = nullptr;  // English
    QTextEdit* RichEdit3 = nullptr;  // Japanese

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* opener_ = nullptr;
    common::ScopedLanguageListener languageListener_;
};

// The licence texts shown by the window.
extern const char LICENCE_TEXT_ESP[];
extern const char LICENCE_TEXT_ENG[];
extern const char LICENCE_TEXT_JAP[];

}  // namespace quindrell::gui
