/*
 * Asks for a pass phrase and hands it back as a plain return value. ask() shows the dialog and
 * processes events until it is hidden; each way of answering fills or empties
 * CONTRASENA_INTRODUCIDA and then hides the window, which ends the wait. The one dialog serves
 * repeated questions, so the field and the stored answer are cleared at each new showing.
 */
#include "gui/extract/password_prompt.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/platform/display.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

Tfdesccontra::Tfdesccontra(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("fdesccontra");
    // Not modal: ask() does its own waiting instead of relying on exec().
    setModal(false);
    auto* column = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setEchoMode(QLineEdit::Password);
    Edit1->setMinimumWidth(260);
    Label1->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    Button1 = new QPushButton(this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    Button2 = new QPushButton(this);
    Button2->setObjectName("Button2");
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    column->addWidget(Label1);
    column->addWidget(Edit1);
    column->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &Tfdesccontra::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tfdesccontra::Button2Click);
    connect(Edit1, &QLineEdit::returnPressed, this, &Tfdesccontra::Button1Click);
    relabel();
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

void Tfdesccontra::relabel() {
    relabelWindow(this, "Tfdesccontra");
    // Until a phrase name is set, the texts from relabelWindow stand as they are.
    if (phrase_.isEmpty()) return;
    // Which of the two pass phrases, in the caption and, should a window manager shorten the
    // caption, in the label as well.
    setWindowTitle(dtq(common::MessageId{270}) + QStringLiteral(" - ") + phrase_);
    Label1->setText(dtq(common::MessageId{271}) + QStringLiteral(": ") + phrase_);
    setMinimumWidth(0);  // as wide as this caption asks, not the last one
    widenForTitle(this);
    adjustSize();
}

void Tfdesccontra::setPhrase(const QString& phrase) {
    // Kept in a member so that a language change while the prompt is open rebuilds the caption
    // with the same phrase name.
    phrase_ = phrase;
    relabel();
}

void Tfdesccontra::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A restore by the window system must not wipe a half-typed phrase.
    if (event->spontaneous()) return;
    Edit1->clear();
    CONTRASENA_INTRODUCIDA.clear();
    Edit1->setFocus();
}

void Tfdesccontra::Button1Click() {
    // The text must be taken before the field is cleared. An empty field gives an empty answer,
    // which the caller cannot tell from a cancel.
    CONTRASENA_INTRODUCIDA = Edit1->text();
    Edit1->clear();
    hide();
}

void Tfdesccontra::Button2Click() {
    CONTRASENA_INTRODUCIDA.clear();
    Edit1->clear();
    hide();
}

void Tfdesccontra::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Handled here so that Escape clears the answer and the field exactly as Button2 does,
        // instead of taking QDialog's own reject path.
        Button2Click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Tfdesccontra::closeEvent(QCloseEvent* event) {
    // Closing the window counts as a cancel: ask() then returns an empty string.
    CONTRASENA_INTRODUCIDA.clear();
    Edit1->clear();
    QDialog::closeEvent(event);
}

std::string Tfdesccontra::ask(QWidget* owner, const QString& phrase) {
    setPhrase(phrase);
    // An owner that has not been placed yet has no useful position to centre on, so the desktop is
    // used.
    if (hasBeenPlaced(owner))
        centreOn(this, framedGeometry(owner));
    else
        centreOnDesktop(this);
    show();
    raise();
    activateWindow();
    // Waits for the answer without blocking the window system; hidden ends the wait.
    while (isVisible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::string answer = CONTRASENA_INTRODUCIDA.toStdString();
    // The characters are overwritten before the string is emptied, because clear() alone does not
    // erase them. The returned copy is separate and belongs to the caller.
    CONTRASENA_INTRODUCIDA.fill(QChar(0));
    CONTRASENA_INTRODUCIDA.clear();
    return answer;
}

}  // namespace quindrell::gui
