/*
 * Runs one extraction at a time behind a window and reports how it went. DESCOMPRIMIR clears the
 * state of the previous run, builds the job and starts two timers: one polls the job's snapshot,
 * log and end, the other refreshes the time estimate. Every end goes through jobEnded, which
 * stores the result once, and every closing goes through SpeedButton1Click and stopJob, which hide
 * the window and let afterHide release the job. The flags ended_, finalized_, userCancelled_ and
 * PUEDE_CERRAR keep these paths, which call each other, from repeating a step.
 */
#include "gui/platform/named_widgets.h"
#include "gui/extract/progress_window.h"
#include "gui/app/banners.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "core/common/general.h"
#include "core/extract/foreign_extraction.h"
#include "gui/platform/display.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

// Builds the widgets and both timers but starts neither timer; that is left to DESCOMPRIMIR, once
// there is a job to poll.
Tfdescomprimir_proceso::Tfdescomprimir_proceso(ExtractContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), ctx_(context) {
    setObjectName("fdescomprimir_proceso");
    auto* column = new QVBoxLayout(this);

    GroupBox3 = new QGroupBox(this);
    GroupBox3->setObjectName("GroupBox3");
    auto* current = new QGridLayout(GroupBox3);
    Edit1 = new QLineEdit(GroupBox3);
    Edit1->setObjectName("Edit1");
    Edit1->setReadOnly(true);
    Gauge2 = namedGauge(GroupBox3, "Gauge2");
    Label3 = namedLabel(GroupBox3, "Label3");
    Label12 = namedLabel(GroupBox3, "Label12", "000");
    current->addWidget(Edit1, 0, 0, 1, 2);
    current->addWidget(Gauge2, 1, 0, 1, 2);
    current->addWidget(Label3, 2, 0);
    current->addWidget(Label12, 2, 1);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    auto* total = new QGridLayout(GroupBox1);
    Gauge1 = namedGauge(GroupBox1, "Gauge1");
    Label1 = namedLabel(GroupBox1, "Label1");
    Label4 = namedLabel(GroupBox1, "Label4", "000");
    Label5 = namedLabel(GroupBox1, "Label5");
    Label6 = namedLabel(GroupBox1, "Label6", "000");
    Label20 = namedLabel(GroupBox1, "Label20");
    Label21 = namedLabel(GroupBox1, "Label21", "00:00:00:00");
    total->addWidget(Gauge1, 0, 0, 1, 2);
    total->addWidget(Label1, 1, 0);
    total->addWidget(Label4, 1, 1);
    total->addWidget(Label5, 2, 0);
    total->addWidget(Label6, 2, 1);
    total->addWidget(Label20, 3, 0);
    total->addWidget(Label21, 3, 1);

    auto* options = new QHBoxLayout;
    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName("CheckBox1");
    Label17 = namedLabel(this, "Label17");
    CBPrioridad = new QComboBox(this);
    CBPrioridad->setObjectName("CBPrioridad");
    CBPrioridad->addItems({"Idle", "Lowest", "Lower", "Normal", "Higher", "Highest", "TimeCritical"});
    // Index 3 is "Normal" in the list above, counted from 0. It is set before the signal is
    // connected, so CBPrioridadChange does not run for it.
    CBPrioridad->setCurrentIndex(3);
    options->addWidget(CheckBox1);
    options->addStretch(1);
    options->addWidget(Label17);
    options->addWidget(CBPrioridad);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setMinimumHeight(140);

    auto* buttons = new QHBoxLayout;
    Speedbutton2 = new QPushButton(this);
    Speedbutton2->setObjectName("Speedbutton2");
    SpeedButton1 = new QPushButton(this);
    SpeedButton1->setObjectName("SpeedButton1");
    buttons->addStretch(1);
    buttons->addWidget(Speedbutton2);
    buttons->addWidget(SpeedButton1);

    column->addWidget(GroupBox3);
    column->addWidget(GroupBox1);
    column->addLayout(options);
    column->addWidget(ListBox1, 1);
    column->addLayout(buttons);
    column->addWidget(new BannerStrip(StripKind::ExtractionProgress, this));
    resize(520, 470);

    procesador = new QTimer(this);
    procesador->setObjectName("procesador");
    // The interval is counted from the end of one poll to the next, because procesadorTimer stops
    // the timer on entry and starts it again on leaving.
    procesador->setInterval(10);
    contador = new QTimer(this);
    contador->setObjectName("contador");
    contador->setInterval(1000);
    connect(procesador, &QTimer::timeout, this, &Tfdescomprimir_proceso::procesadorTimer);
    connect(contador, &QTimer::timeout, this, &Tfdescomprimir_proceso::contadorTimer);
    connect(SpeedButton1, &QPushButton::clicked, this, &Tfdescomprimir_proceso::SpeedButton1Click);
    connect(Speedbutton2, &QPushButton::clicked, this, &Tfdescomprimir_proceso::Speedbutton2Click);
    connect(CBPrioridad, &QComboBox::currentIndexChanged, this, &Tfdescomprimir_proceso::CBPrioridadChange);

    // Must come after all the widgets exist, since relabel writes to both buttons.
    relabel();
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

// The timers are child objects that QWidget's destructor deletes later, so they are still valid
// here. They are stopped before the job goes.
Tfdescomprimir_proceso::~Tfdescomprimir_proceso() {
    procesador->stop();
    contador->stop();
    job_.reset();  // cancels and waits
}

// Has to be called after each change of ended_ or PAUSADO, otherwise the two buttons keep the
// caption of the former state.
void Tfdescomprimir_proceso::relabel() {
    relabelWindow(this, "Tfdescomprimir_proceso");
    // The two buttons keep the caption of their state.
    SpeedButton1->setText(qs(common::DT(ended_ ? common::msg::DESC_TOT_TEX7 : common::msg::DESC_TOT_TEX1)));
    Speedbutton2->setText(qs(common::DT(PAUSADO ? common::msg::DESC_TOT_TEX23 : common::msg::DESC_TOT_TEX24)));
}

void Tfdescomprimir_proceso::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show event comes from the window system, for instance on restoring a minimised
    // window. Only a show made by the program centres the window, so one the user has moved stays
    // where it was put.
    if (!event->spontaneous()) centreOnOpener(this, {archiveWindow_, ctx_.mainWindow});
}

// A job that has ended but is still held in job_ counts as not busy.
bool Tfdescomprimir_proceso::busy() const { return job_ != nullptr && !job_->ended(); }

void Tfdescomprimir_proceso::addLog(const std::string& line) {
    ListBox1->addItem(qs(line));
    ListBox1->scrollToBottom();
    // With the X switch, once the run has been handed over, each log line also goes to the
    // context's note.
    if (ctx_.run.handedOver && handOver_.commandSwitch == extract::CommandSwitch::X) ctx_.note(line);
}

// Called by the poll and again by jobEnded, so that lines written between the last poll and the
// end of the job still reach the list.
void Tfdescomprimir_proceso::takeLog() {
    if (!job_) return;
    for (const std::string& line : job_->takeLog()) addLog(line);
}

void Tfdescomprimir_proceso::DESCOMPRIMIR(bool OldFormat, bool Selected, const HandOver& handOver) {
    (void)Selected;   // every caller extracts the selection (the job learns the format from the session)
    oldFormat_ = OldFormat;
    if (job_) {
        // The previous job ended (the window was closed); release it.
        job_.reset();
    }
    handOver_ = handOver;
    // lastResult_ and finalized_ are what make jobEnded and FINALIZAR run once per job. If they
    // were not cleared here, the end of a second extraction would be ignored.
    lastResult_.reset();
    PAUSADO = false;
    PUEDE_CERRAR = false;
    HAY_DANADOS = false;
    ended_ = false;
    finalized_ = false;
    userCancelled_ = false;
    const bool commandLine =
        handOver.commandSwitch == extract::CommandSwitch::X || handOver.commandSwitch == extract::CommandSwitch::Z;
    // The tick is what closes the window unaided: FINALIZAR reads it when the job ends. A
    // command-line run therefore overrides the user's setting.
    if (commandLine) CheckBox1->setChecked(true);
    else CheckBox1->setChecked(ctx_.settings.INI_INTERFACE_CERRARVENTANA_DESCOMPR);

    // Display.
    Gauge1->setValue(100);
    Gauge2->setValue(100);
    const auto& s = ctx_.session;
    // Shown until the first poll replaces it: the first entry of the session, or an empty name and
    // size 0 when the session has no entries.
    Edit1->setText(s.FICHEROS.empty() ? QString() : fileNamePart(s.FICHEROS.front().NOMBRE));
    Label12->setText(qs(common::INTTOSTRC(s.FICHEROS.empty() ? 0 : s.FICHEROS.front().TAM)));
    Label4->setText(QString::number(s.FICHEROS_SELECCIONADOS_NUM));
    Label6->setText(qs(common::INTTOSTRC(s.FICHEROS_SELECCIONADOS_TAM)));
    Label21->setText("00:00:00:00");
    Speedbutton2->setEnabled(true);
    // Comes after the flags are reset, so the buttons return from their end or pause captions to
    // those of a running job.
    relabel();
    ListBox1->clear();

    extract::ExtractionSettings settings;
    settings.destination = handOver.destination;
    // X and Z both count as command line elsewhere, but only X runs unattended and refuses a
    // linked destination.
    settings.refuseLinkedDestination = handOver.commandSwitch == extract::CommandSwitch::X;
    settings.unattended = handOver.commandSwitch == extract::CommandSwitch::X;
    settings.pass2 = handOver.pass2;
    extract::ExtractionServices services;
    services.dialogs = ctx_.services.dialogs;
    services.fileSystem = ctx_.fileSystem;
    job_ = extract::makeExtraction(s, settings, services);
    job_->start();
    procesador->start();
    contador->start();
}

// The timer is stopped first so that no further tick enters while this one is being handled;
// jobEnded can open message boxes that process events. It is started again only while the job goes
// on.
void Tfdescomprimir_proceso::procesadorTimer() {
    if (!job_) return;
    procesador->stop();
    const extract::ExtractionProgress p = job_->progress();
    showProgress(p);
    takeLog();
    if (job_->ended()) {
        // This call may close the window and release job_ through afterHide, so nothing after it
        // may touch the job.
        jobEnded();
        return;
    }
    // The job pauses itself too (before the free-space question, and it stays paused after Retry):
    // the Pause button and the time estimate follow it, so that one press continues.
    if (p.paused != PAUSADO && !ended_) {
        // Example: the job reports paused while PAUSADO is false. PAUSADO becomes true and the
        // estimate timer stops, so the next press of the button takes the resume branch of
        // Speedbutton2Click.
        PAUSADO = p.paused;
        if (PAUSADO) contador->stop();
        else contador->start();
        relabel();
    }
    procesador->start();
}

void Tfdescomprimir_proceso::showProgress(const extract::ExtractionProgress& p) {
    Edit1->setText(fileNamePart(p.currentName));
    Label4->setText(QString::number(p.filesRemaining));
    Label6->setText(qs(common::INTTOSTRC(p.bytesRemaining)));
    Gauge1->setValue(p.totalPercent);
    Label12->setText(qs(common::INTTOSTRC(p.currentRemaining)));
    Gauge2->setValue(p.filePercent);
    // Damage is remembered: once one snapshot reports it, later ones cannot clear it. Only
    // DESCOMPRIMIR sets it back to false.
    HAY_DANADOS = HAY_DANADOS || p.damagedBlocks;
}

void Tfdescomprimir_proceso::contadorTimer() {
    if (!job_) return;
    Label21->setText(qs(job_->progress().timeLeft));
}

// Reached from the poll and from stopJob, whichever sees the end first; a stored result makes the
// later call return at once. The same test ends the recursion when FINALIZAR closes the window and
// stopJob calls back here.
void Tfdescomprimir_proceso::jobEnded() {
    if (lastResult_) return;
    showProgress(job_->progress());  // where the job ended
    takeLog();
    lastResult_ = job_->result();
    HAY_DANADOS = HAY_DANADOS || lastResult_->damagedBlocks > 0 || lastResult_->undecodableBlocks > 0 ||
                  lastResult_->damagedRecords > 0;
    // Needs the job, so it has to happen before afterHide releases it.
    job_->applyBlockFlags(ctx_.session);
    contador->stop();
    // Set before FINALIZAR, so that a SpeedButton1Click made from there closes the window instead
    // of asking whether to cancel.
    ended_ = true;
    Speedbutton2->setEnabled(false);
    relabel();
    const bool commandLine =
        handOver_.commandSwitch == extract::CommandSwitch::X || handOver_.commandSwitch == extract::CommandSwitch::Z;
    // Completed, or ended by an answer to one of its questions: the end display; a command-line
    // extraction always closes the window.
    if (!userCancelled_ || commandLine) FINALIZAR();
    // An old-format archive that could not be opened, or Yes to the cancel question after one of
    // its failures: the window closes as its Cancel button does ("Cerrar").
    const bool oldFormatGaveUp =
        oldFormat_ && !userCancelled_ &&
        (lastResult_->error == extract::ExtractionError::CannotOpenArchive ||
         lastResult_->state == extract::ExtractionState::Cancelled);
    // PUEDE_CERRAR is already true when FINALIZAR has closed the window because of the ticked box;
    // the test avoids closing it a second time.
    if (oldFormatGaveUp && !PUEDE_CERRAR) SpeedButton1Click();
}

void Tfdescomprimir_proceso::FINALIZAR() {
    if (finalized_) return;
    finalized_ = true;
    procesador->stop();
    // A job that stopped before its end (an Abort, a write error) keeps showing the file, gauges
    // and counters where it stopped, and its log says why; a finished one reads as finished.
    if (!lastResult_ || lastResult_->state == extract::ExtractionState::Finished) {
        Edit1->clear();
        Gauge1->setValue(100);
        Gauge2->setValue(100);
        Label12->setText(qs(common::INTTOSTRC(0)));
        Label4->setText(QString::number(0));
        Label6->setText(qs(common::INTTOSTRC(0)));
    }
    Label21->setText("00:00:00:00");
    // ended_ is true by now, so the click goes straight to stopJob(true) without a question.
    if (CheckBox1->isChecked()) SpeedButton1Click();
}

void Tfdescomprimir_proceso::CBPrioridadChange(int index) {
    // The running job's threads take it at once; the next job starts at Normal whatever it shows.
    const std::optional<common::ThreadPriority> p = common::priorityFromIndex(index);
    // An index that has no matching priority leaves the job as it is.
    if (job_ && p) job_->setPriority(*p);
}

// Switches between pause and continue, and does nothing without a job or after its end.
// SpeedButton1Click uses it too, to hold the job during its question.
void Tfdescomprimir_proceso::Speedbutton2Click() {
    if (!job_ || ended_) return;
    if (!PAUSADO) {
        contador->stop();
        PAUSADO = true;
        job_->pause();
    } else {
        contador->start();
        PAUSADO = false;
        job_->resume();
    }
    relabel();
}

// After the end, or with no job, this simply closes. While a job runs it pauses it, asks, and then
// either continues or cancels.
void Tfdescomprimir_proceso::SpeedButton1Click() {
    if (ended_ || !job_) {
        stopJob(true);
        return;
    }
    // Remembers who paused. If the user had paused already, this is false and answering No leaves
    // the job paused.
    const bool pausedHere = !PAUSADO;
    if (pausedHere) Speedbutton2Click();
    const platform::Answer a = showMessage(ctx_.services, platform::BoxKind::Confirmation,
                                           common::DT(common::msg::DESC_TOT_TEX8), platform::Buttons::YesNo);
    if (a != platform::Answer::Yes) {
        // PAUSADO is tested again because the poll may have changed it while the question was
        // open; a blind toggle would then pause a running job.
        if (pausedHere && PAUSADO) Speedbutton2Click();
        return;
    }
    if (!job_ || ended_) {
        // The job ended while the question was open.
        stopJob(CheckBox1->isChecked());
        return;
    }
    // Must be set before stopJob, because jobEnded reads it to skip the end display of a cancelled
    // job, except on the command line.
    userCancelled_ = true;
    job_->cancel();
    ended_ = true;
    Speedbutton2->setEnabled(false);
    relabel();
    // With the box unticked the window stays open with its log, and the next press closes it
    // through the first branch.
    stopJob(CheckBox1->isChecked());
}

void Tfdescomprimir_proceso::stopJob(bool closing) {
    if (job_) {
        // Questions of the job reach this thread through the dialogs; keep serving them.
        if (!job_->ended()) {
            QEventLoop loop;
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (job_->ended()) loop.quit();
            });
            poll.start();
            loop.exec();
        }
        jobEnded();
    }
    procesador->stop();
    contador->stop();
    if (!closing) return;
    // Lets closeEvent accept a close from now on, and tells jobEnded that the window has already
    // been closed.
    PUEDE_CERRAR = true;
    hide();
    // Hiding brings the archive window back before the repair offer, so that the question stands
    // in front of it; a command-line extraction asks first and then ends the program.
    const bool commandLine =
        handOver_.commandSwitch == extract::CommandSwitch::X || handOver_.commandSwitch == extract::CommandSwitch::Z;
    if (!commandLine) afterHide();
    if (HAY_DANADOS) {
        const platform::Answer a = showMessage(ctx_.services, platform::BoxKind::Confirmation,
                                               common::DT(common::msg::DESC_TOT_TEX22), platform::Buttons::YesNo);
        if (a == platform::Answer::Yes) startSibling(ctx_.services, ctx_.session.QVR.NOMBRE);
    }
    if (commandLine) afterHide();
}

// Example: a complete extraction with skipped = 2 yields kExitIncomplete, because entries left out
// by the archive window count as well. An archive that could not be opened is told apart before
// that test.
int Tfdescomprimir_proceso::commandLineStatus() const {
    if (!lastResult_) return kExitIncomplete;
    const extract::ExtractionResult& r = *lastResult_;
    if (r.error == extract::ExtractionError::CannotOpenArchive) return kExitUnreadable;
    const bool intact = extract::extractedWhole(r) && handOver_.skipped == 0;
    return intact ? kExitIntact : kExitIncomplete;
}

void Tfdescomprimir_proceso::afterHide() {
    // The job and its open files are released once the window is hidden.
    job_.reset();
    switch (handOver_.commandSwitch) {
        case extract::CommandSwitch::X:
        case extract::CommandSwitch::Z: {
            const int status = commandLineStatus();
            // X notes its status each time, Z only when it is not kExitIntact.
            if (handOver_.commandSwitch == extract::CommandSwitch::X || status != kExitIntact)
                ctx_.note("exit status " + std::to_string(status));
            ctx_.finishCommandLine(status);
            return;
        }
        case extract::CommandSwitch::R:
        case extract::CommandSwitch::Y:
            ctx_.run.archiveIsMain = true;
            if (archiveWindow_) archiveWindow_->show();
            return;
        default:
            if (archiveWindow_) archiveWindow_->show();
            return;
    }
}

// Until PUEDE_CERRAR is set, the close box is refused and treated as a press of the Cancel button.
// The hide() in stopJob raises no close event, so it does not come back here.
void Tfdescomprimir_proceso::closeEvent(QCloseEvent* event) {
    if (PUEDE_CERRAR) {
        // Nothing runs: the window just goes and the archive window comes back.
        QWidget::closeEvent(event);
        if (!job_ && archiveWindow_) archiveWindow_->show();
        return;
    }
    event->ignore();
    SpeedButton1Click();
}

void Tfdescomprimir_proceso::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Goes through closeEvent, so Escape asks the same question as the close box.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quindrell::gui
