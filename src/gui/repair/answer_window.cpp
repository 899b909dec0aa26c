/*
 * Checks an intact copy of an archive against a loaded repair request and writes the answer from
 * it. The request has to be in TVZ, and its name in FICHERO_TVZ, before the window is shown,
 * because showing it resets the rest. Button4Click picks the copy and EJECUTA starts a
 * RepairCheck, which comprobarTimer polls until it ends, moving progress and log lines to the
 * screen. A correct verdict keeps the copy's records in copyRecord_, and Button3Click writes the
 * answer from them. Whether Button2 is enabled also tells the other handlers that a check can be
 * cancelled.
 */
#include "gui/repair/answer_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/platform/named_widgets.h"
#include "gui/platform/placement.h"
#include "gui/repair/repair_widgets.h"
#include "core/repair/rebuild.h"
#include "core/repair/tvq_file.h"

namespace quindrell::gui {

Tyorvizrecf::Tyorvizrecf(RepairContext& context, QWidget* parent) : QWidget(parent, Qt::Window), ctx_(context) {
    setObjectName("yorvizrecf");
    auto* column = new QVBoxLayout(this);
    Label1 = namedLabel(this, "Label1");
    Button4 = namedButton(this, "Button4");
    Button4->setDefault(true);
    auto* top = new QHBoxLayout;
    top->addWidget(Label1, 1);
    top->addWidget(Button4);

    GroupBox2 = named<QGroupBox>(this, "GroupBox2");
    auto* data = new QGridLayout(GroupBox2);
    Label2 = namedLabel(GroupBox2, "Label2");
    QVBoxLayout* gauges = repairGauges(GroupBox2, Gauge2, Gauge3, Gauge1);
    Button2 = namedButton(GroupBox2, "Button2");
    data->addWidget(Label2, 0, 0, Qt::AlignTop);
    data->addLayout(gauges, 0, 1);
    data->addWidget(Button2, 0, 2, Qt::AlignTop);
    Label29 = namedLabel(GroupBox2, "Label29");
    Edit1 = named<QLineEdit>(GroupBox2, "Edit1");
    Edit1->setReadOnly(true);
    data->addWidget(Label29, 1, 0);
    data->addWidget(Edit1, 1, 1, 1, 2);
    data->setColumnStretch(1, 1);

    GroupBox1 = named<QGroupBox>(this, "GroupBox1");
    auto* status = new QHBoxLayout(GroupBox1);
    Label3 = namedLabel(GroupBox1, "Label3");
    Label16 = namedLabel(GroupBox1, "Label16");
    QFont bold = Label16->font();
    bold.setBold(true);
    Label16->setFont(bold);
    Button3 = namedButton(GroupBox1, "Button3");
    status->addWidget(Label3);
    status->addWidget(Label16, 1);
    status->addWidget(Button3);

    RichEdit1 = repairLog(this);
    // Its first line is a hint as long as a sentence: the lines wrap within the window.
    RichEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QHBoxLayout* row = closingRow(this, Button1);
    column->addLayout(top);
    column->addWidget(GroupBox2);
    column->addWidget(GroupBox1);
    column->addWidget(RichEdit1, 1);
    column->addLayout(row);

    // The timer stays idle until EJECUTA starts it for a check.
    comprobar = new QTimer(this);
    comprobar->setObjectName("comprobar");
    comprobar->setInterval(10);
    connect(comprobar, &QTimer::timeout, this, &Tyorvizrecf::comprobarTimer);
    connect(Button1, &QPushButton::clicked, this, &Tyorvizrecf::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tyorvizrecf::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tyorvizrecf::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &Tyorvizrecf::Button4Click);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    // relabel writes to Label16 and Button1, so it has to follow their creation.
    relabel();
    resize(700, 520);
    // The callback uses the widgets, so it is registered once they exist. As the last member
    // declared, the listener is also the first one destroyed.
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

// The polling and the check end here, while TVZ, whose address the check was given, still exists.
Tyorvizrecf::~Tyorvizrecf() {
    comprobar->stop();
    check_.reset();
}

// The status and the caption of Button1 depend on the state of the window, so they are set after
// the general relabelling. Their message ids are kept for this, which lets a language change fetch
// the same messages again.
void Tyorvizrecf::relabel() {
    relabelWindow(this, "Tyorvizrecf");
    Label16->setText(statusId_ ? qs(common::DT(statusId_)) : QString());
    if (button1Id_) Button1->setText(qs(common::DT(button1Id_)));
}

void Tyorvizrecf::setStatus(std::uint16_t id) {
    statusId_ = id;
    Label16->setText(id ? qs(common::DT(id)) : QString());
}

void Tyorvizrecf::setButton1(std::uint16_t id) {
    button1Id_ = id;
    Button1->setText(qs(common::DT(id)));
}

// Turns false as soon as the check has ended, even if comprobarTimer has yet to collect the
// outcome and drop check_.
bool Tyorvizrecf::busy() const { return check_ && !check_->finished(); }

// Fills the same TVZ that EJECUTA hands to the check by address and Button3Click writes from, so
// it must not be called while a check is running.
int Tyorvizrecf::CHEQUEAR_TVZ(const std::string& name) { return repair::CHEQUEAR_TVZ(name, TVZ); }

void Tyorvizrecf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. They must not reset a check in progress.
    if (event->spontaneous()) return;
    centreOnOpener(this, {ctx_.startWindow, ctx_.mainWindow});
    comprobar->stop();
    check_.reset();
    CANCELADO = false;
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(true);
    Gauge1->setValue(0);
    Gauge2->setValue(0);
    Gauge3->setValue(0);
    Edit1->setText(qs(FICHERO_TVZ));
    setStatus(0);
    // With id 0, relabel leaves Button1 with the caption relabelWindow gives it, in place of one
    // left from an earlier check.
    button1Id_ = 0;
    relabel();
    RichEdit1->clear();
    appendLogLine(RichEdit1, std::string(common::DT(common::msg::YORVREC_TEXTO16)));
}

void Tyorvizrecf::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising also hides the window, but spontaneously, and must not bring the main window
    // back.
    if (!event->spontaneous()) ctx_.backToMain();
}

// Escape acts as Button1: the first press cancels a running check, the next one hides the window.
void Tyorvizrecf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Button1Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tyorvizrecf::closeEvent(QCloseEvent* event) {
    // Closing cancels the check first, so that none goes on behind a hidden window.
    if (check_ && Button2->isEnabled()) Button2Click();
    QWidget::closeEvent(event);
}

void Tyorvizrecf::Button4Click() {
    platform::FileDialogRequest request;
    request.filter = REPAIR_ARCHIVE_FILTER;
    auto chosen = ctx_.services.dialogs->openFile(request);
    // A dismissed dialog leaves the window as it was, with Button4 still enabled.
    if (!chosen) return;
    Button4->setEnabled(false);
    // Button2 is enabled here and not in EJECUTA; without this, Button1Click would hide the window
    // during a check instead of cancelling it.
    Button2->setEnabled(true);
    EJECUTA(*chosen);
}

void Tyorvizrecf::EJECUTA(const std::string& copy) {
    // The earlier check has to be gone before the log and the line counter it fed are reset.
    comprobar->stop();
    check_.reset();
    copy_ = copy;
    CANCELADO = false;
    RichEdit1->clear();
    // The new check starts its own log, so counting starts at 0 again; an old count would skip its
    // first lines.
    shownLines_ = 0;
    Gauge1->setValue(0);
    Gauge2->setValue(0);
    Gauge3->setValue(0);
    setButton1(common::msg::YORVREC_TEXTO3.number);
    Edit1->setText(qs(FICHERO_TVZ));
    Button4->setEnabled(false);
    // The check gets the address of TVZ, so the request must stay unchanged until check_ is reset.
    check_ = std::make_unique<repair::RepairCheck>(copy, repair::CheckMode::Copy, &TVZ);
    comprobar->start();
}

void Tyorvizrecf::comprobarTimer() {
    // The timer is stopped on entry and started again only while the check runs, so no tick
    // follows the one that handles the outcome.
    comprobar->stop();
    if (CANCELADO || !check_) return;
    Gauge2->setValue(check_->gaugeFiles());
    Gauge3->setValue(check_->gaugeTable());
    Gauge1->setValue(check_->gaugeBlocks());
    // Whether it has ended is read before its lines, so that the lines written last are shown.
    const bool finished = check_->finished();
    appendNewLines(*check_, RichEdit1, shownLines_);
    if (!finished) {
        comprobar->start();
        return;
    }
    const repair::CheckOutcome o = check_->outcome();
    Button2->setEnabled(false);
    setButton1(common::msg::YORVREC_TEXTO6.number);
    switch (o.verdict) {
        case repair::Verdict::Correct:
            Gauge1->setValue(100);
            setStatus(common::msg::YORVREC_TEXTO19.number);
            Button3->setEnabled(true);
            Button4->setEnabled(false);
            // The window keeps its own records of the accepted copy, because the session in ctx_
            // is shared and another check may apply its results there before the answer is saved.
            copyRecord_ = check_->session().QVR;
            check_->apply(ctx_.session);
            break;
        case repair::Verdict::Damaged:
            Gauge1->setValue(100);
            setStatus(common::msg::YORVREC_TEXTO21.number);
            Button3->setEnabled(false);
            Button4->setEnabled(true);
            break;
        case repair::Verdict::Error:
            setStatus(common::msg::YORVREC_TEXTO2.number);
            Button3->setEnabled(false);
            Button4->setEnabled(true);
            break;
        default:  // the copy cannot be opened: another one may be chosen
            Button3->setEnabled(false);
            Button4->setEnabled(true);
            break;
    }
    check_.reset();
}

// Cancels the check and leaves Button1 as the one way on, which now hides the window. Button4
// comes back when the window is shown again.
void Tyorvizrecf::Button2Click() {
    comprobar->stop();
    if (check_) check_->stop();
    check_.reset();
    appendLogLine(RichEdit1, std::string(common::DT(common::msg::YORVREC_TEXTO11)));
    // A tick that still arrives sees this flag and returns without touching the gauges.
    CANCELADO = true;
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    setButton1(common::msg::YORVREC_TEXTO6.number);
}

void Tyorvizrecf::Button1Click() {
    if (Button2->isEnabled()) {
        Button2Click();
        return;
    }
    hide();
}

void Tyorvizrecf::Button3Click() {
    platform::FileDialogRequest request;
    request.filter = REPAIR_SAVE_ANSWER_FILTER;
    const std::string proposed = repair::withExtension(FICHERO_TVZ, ".tvq");
    // The dialog opens on the folder and name split at the last slash: "/data/set.tvq" gives
    // folder "/data" and name "set.tvq".
    proposePath(request, proposed);
    auto chosen = ctx_.services.dialogs->saveFile(request);
    if (!chosen) return;
    // The last argument names the two files the answer is made from, the request and the copy.
    const auto written = repair::SALVAR_TVZ(*chosen, TVZ, copy_, copyRecord_, {FICHERO_TVZ, copy_});
    if (written == repair::TvqWriteResult::Written) {
        showMessage(ctx_.services, platform::BoxKind::Information,
                    std::string(common::DT(common::msg::YORVREC_TEXTO14)) + "\"" + *chosen + "\"" +
                        std::string(common::DT(common::msg::YORVREC_TEXTO15)),
                    platform::Buttons::Ok);
        // A written answer ends the task, while after a failure Button3 stays enabled for another
        // try under a different name.
        Button3->setEnabled(false);
        return;
    }
    showMessage(ctx_.services, platform::BoxKind::Warning, repair::tvqWriteText(written, *chosen, copy_),
                platform::Buttons::Ok);
}

}  // namespace quindrell::gui
