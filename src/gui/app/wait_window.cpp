/*
 * Shows a small window that stays on top, with a label and a bar from 0 to 100 that other code
 * sets through the public pointers. showCentredOn records the owner and shows the window;
 * showEvent then does the placing.
 */
#include "gui/app/wait_window.h"

#include <QShowEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/platform/placement.h"
#include "gui/platform/qt_dialogs.h"

namespace quindrell::gui {

Tesperarf::Tesperarf(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint |
                                                            Qt::MSWindowsFixedSizeDialogHint |
                                                            Qt::WindowTitleHint) {
    setObjectName("esperarf");
    setWindowTitle("Quindrell200X");
    setFixedSize(289, 97);
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    relabelWindow(this, "Tesperarf");
    // It stays on top: a question asked while it is shown (the file is not an archive after all)
    // would open under it.
    giveWayToQuestions(this);
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabelWindow(this, "Tesperarf"); });
}

void Tesperarf::showCentredOn(QWidget* owner) {
    // Stored before show(), because showEvent reads it during that call. The QPointer turns null
    // if the owner is destroyed.
    owner_ = owner;
    show();
    raise();
}

void Tesperarf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show made by the program centres the window, so a restore by the window system leaves
    // it where the user put it.
    if (!event->spontaneous()) centreOn(this, owner_.data());
}

}  // namespace quindrell::gui
