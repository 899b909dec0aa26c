#pragma once
// The pass-phrase prompt `Tfdesccontra`: a small stay-on-top dialog with a masked edit, "Aceptar"
// (the default button) and "Cancelar". The archive window asks both pass phrases with it.

#include <QDialog>
#include <QString>

#include "core/common/catalogue.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quindrell::gui {

class Tfdesccontra final : public QDialog {
    Q_OBJECT
public:
    explicit Tfdesccontra(QWidget* parent = nullptr);

    // Shows the prompt for the pass phrase called `phrase` (its caption and its label say which),
    // centred on `owner` where it stands or stood (on the desktop when it has never been shown),
    // and waits, processing events, until it is hidden; the answer is the typed text (UTF-8),
    // empty after Cancel, Escape or the close box.
    std::string ask(QWidget* owner, const QString& phrase);

    // Names the pass phrase asked for in the caption and the label, and makes the prompt wide
    // enough for its whole caption.
    void setPhrase(const QString& phrase);

    // The typed text after "Aceptar"; empty after "Cancelar" or Escape.
    QString CONTRASENA_INTRODUCIDA;

    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;  // Aceptar
    QPushButton* Button2 = nullptr;  // Cancelar

    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void relabel();

    QString phrase_;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
