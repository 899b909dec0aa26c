/*
 * Drives one integrity check on a timer. Showing the window is what starts it: the openers store
 * the mode and volume, then showEvent clears the old state, builds the request and starts the
 * timer. Each tick copies the gauge and new log lines to the controls until the check reports its
 * end and its result is applied to the session. Button, Escape and close box share one path, which
 * stops the check, hides the window and brings back the opener.
 */
#include "gui/extract/check_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/extract/archive_window.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

TDesc_check::TDesc_check(ExtractContext& context, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ctx_(context) {
    setObjectName("Desc_check");
    auto* column = new QVBoxLayout(this);
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName("Gauge1");
    Gauge1->setRange(0, 100);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    Button1 = new QPushButton(this);
    Button1->setObjectName("Button1");
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(Button1);
    column->addWidget(Gauge1);
    column->addWidget(ListBox1, 1);
    column->addLayout(row);
    setFixedSize(520, 360);

    comprobar = new QTimer(this);
    comprobar->setObjectName("comprobar");
    comprobar->setInterval(10);
    connect(comprobar, &QTimer::timeout, this, &TDesc_check::comprobarTimer);
    connect(Button1, &QPushButton::clicked, this, &TDesc_check::Button1Click);
    // Key presses go to the focused child, so the filter sits on both controls that take focus for
    // Escape to reach the window's own handling.
    Button1->installEventFilter(this);
    ListBox1->installEventFilter(this);
    relabel();
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

TDesc_check::~TDesc_check() {
    comprobar->stop();
    check_.reset();
}

void TDesc_check::relabel() {
    relabelWindow(this, "TDesc_check");
    // Chosen by ended_, so a language change after the end keeps the finished caption.
    Button1->setText(qs(common::DT(ended_ ? common::msg::DESC_CHECK_TEXTO1 : common::msg::DESC_CHECK_TEXTO0)));
}

// A finished check may still be held while its log stays on show; that does not count as busy.
bool TDesc_check::busy() const { return check_ != nullptr && !check_->finished(); }

void TDesc_check::openFromArchiveWindow(Tdescomprimirf* archiveWindow) {
    archiveWindow_ = archiveWindow;
    opener_ = archiveWindow;
    MODO = 1;
    show();
}

void TDesc_check::openForVolume(std::uint32_t volume, QWidget* opener) {
    opener_ = opener;
    volume_ = volume;
    // Mode and volume must be stored before show(), since showEvent builds the request from them.
    MODO = 2;
    show();
}

void TDesc_check::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimising, and must
    // not restart the check.
    if (event->spontaneous()) return;
    centreOnDesktop(this);
    ListBox1->clear();
    shownLines_ = 0;
    ended_ = false;
    relabel();
    PUEDE_CERRAR = false;
    RESULTADO = 0;
    CANCELADO = false;
    const extract::CheckRequest request = MODO == 2 ? extract::volumeCheckRequest(ctx_.session, volume_)
                                                    : extract::archiveCheckRequest(ctx_.session);
    check_ = std::make_unique<extract::IntegrityCheck>(ctx_.session, request);
    ListBox1->setFocus();
    comprobar->start();
}

void TDesc_check::showLines(const std::vector<std::string>& lines) {
    // Adds the lines past shownLines_: with 5 shown and 8 in the log, rows 5 to 7 are appended.
    for (std::size_t i = shownLines_; i < lines.size(); ++i) ListBox1->addItem(qs(lines[i]));
    shownLines_ = lines.size();
    ListBox1->scrollToBottom();
}

void TDesc_check::comprobarTimer() {
    // Stopped here and restarted at the bottom, so the 10 ms count from the end of a pass and a
    // finished check gets no further tick.
    comprobar->stop();
    if (!check_) return;
    Gauge1->setValue(check_->gauge());
    if (check_->logSize() != shownLines_) showLines(check_->log());
    if (check_->finished()) {
        // Read again once finished() is true, to catch lines logged since the read above;
        // shownLines_ prevents repeats.
        showLines(check_->log());
        RESULTADO = check_->errorCode();
        Gauge1->setValue(100);
        ended_ = true;
        relabel();
        // This closing row is not counted in shownLines_, which is harmless because no later tick
        // compares the two.
        ListBox1->addItem(qs(common::DT(common::msg::DESC_CHECK_TEXTO2)));
        ListBox1->scrollToBottom();
        check_->apply(ctx_.session);
        // Mode 2 returns to its opener by itself with CANCELADO still false; mode 1 leaves the log
        // open until the user closes it.
        if (MODO == 2) {
            release();
            PUEDE_CERRAR = true;
            hide();
            backToOpener();
        }
        return;
    }
    comprobar->start();
}

void TDesc_check::release() {
    if (check_) check_->stop();
    check_.reset();
}

void TDesc_check::Button1Click() {
    if (check_) {
        // Both results are read before release() destroys the check. After a normal end CANCELADO
        // becomes false; with no check held, the earlier values stay.
        CANCELADO = !check_->finished();
        RESULTADO = check_->errorCode();
    }
    comprobar->stop();
    release();
    PUEDE_CERRAR = true;
    hide();
    backToOpener();
}

void TDesc_check::backToOpener() {
    // archiveWindow_ stays set after a mode 1 run, so MODO must be tested too, or a later mode 2
    // run would return to the wrong window.
    if (MODO == 1 && archiveWindow_) {
        archiveWindow_->show();
        archiveWindow_->actualiza_t->start();
    } else if (opener_) {
        opener_->show();
    }
}

void TDesc_check::closeEvent(QCloseEvent* event) {
    if (PUEDE_CERRAR) {
        QWidget::closeEvent(event);
        return;
    }
    // Until PUEDE_CERRAR is set, a close is turned into a button press, so the check is stopped
    // and the opener shown.
    event->ignore();
    Button1Click();
}

bool TDesc_check::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Button1Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quindrell::gui
