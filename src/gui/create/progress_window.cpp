/*
 * Runs one creation job at a time and shows how it goes. `COMPRIMIR` resets the window and starts
 * the job; from then on the window polls it: `procesador` collects log lines, figures and the end
 * every 100 ms, and `contador` works out the time left once a second. `jobEnded` takes the result
 * and releases the job. `ended_`, `mayClose_` and `paused_` decide what the two buttons and the
 * close event do, so they have to change together with the button texts.
 */
#include "gui/platform/named_widgets.h"
#include "gui/create/progress_window.h"

#include "gui/platform/display.h"
#include "gui/app/banners.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "core/common/general.h"
#include "core/create/progress_text.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

// The services passed in get this window's own `dialogs_` before a job can be built from them.
Tfcomprimiendo::Tfcomprimiendo(platform::Dialogs& dialogs, QWidget* mainWindow, create::JobServices services,
                               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      dialogs_(dialogs),
      mainWindow_(mainWindow),
      services_(std::move(services)) {
    setObjectName("Tfcomprimiendo");
    services_.dialogs = &dialogs_;
    build();
    relabel();
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

// Cancels and then waits, so that a running job has ended before the members of this window go.
// The output being written is deleted, as nobody is left to ask.
Tfcomprimiendo::~Tfcomprimiendo() {
    if (job_) {
        job_->cancel(create::CancelMode::DeleteOutputs);
        job_->wait();
    }
}

void Tfcomprimiendo::build() {
    Label1 = namedLabel(this, "Label1", "Archivos Totales:");
    Label8 = namedLabel(this, "Label8", "0");
    Label4 = namedLabel(this, "Label4", "Tamaño Total:");
    Label9 = namedLabel(this, "Label9", "0");
    Label6 = namedLabel(this, "Label6", "Comprimiendo:");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setReadOnly(true);
    Label7 = namedLabel(this, "Label7", "Tamaño Restante:");
    Label10 = namedLabel(this, "Label10", "0");
    Gauge1 = namedGauge(this, "Gauge1");

    GroupBox3 = new QGroupBox("Total", this);
    GroupBox3->setObjectName("GroupBox3");
    Label2 = namedLabel(GroupBox3, "Label2", "Archivos Restantes:");
    Label11 = namedLabel(GroupBox3, "Label11", "0");
    Label5 = namedLabel(GroupBox3, "Label5", "Partes Restantes:");
    Label13 = namedLabel(GroupBox3, "Label13", "0");
    Label3 = namedLabel(GroupBox3, "Label3", "Tamaño Restante:");
    Label12 = namedLabel(GroupBox3, "Label12", "0");
    Gauge2 = namedGauge(GroupBox3, "Gauge2");
    auto* g3 = new QGridLayout(GroupBox3);
    g3->addWidget(Label2, 0, 0);
    g3->addWidget(Label11, 0, 1, Qt::AlignRight);
    g3->addWidget(Label5, 1, 0);
    g3->addWidget(Label13, 1, 1, Qt::AlignRight);
    g3->addWidget(Label3, 2, 0);
    g3->addWidget(Label12, 2, 1, Qt::AlignRight);
    g3->addWidget(Gauge2, 3, 0, 1, 2);

    GroupBox4 = new QGroupBox("Archivo Final:", this);
    GroupBox4->setObjectName("GroupBox4");
    Label14 = namedLabel(GroupBox4, "Label14", "Tamaño Comprimido:");
    Label16 = namedLabel(GroupBox4, "Label16", "0");
    Label18 = namedLabel(GroupBox4, "Label18", "Tamaño Sin Comprimir");
    Label19 = namedLabel(GroupBox4, "Label19", "0");
    Label15 = namedLabel(GroupBox4, "Label15", "Compresión:");
    Gauge3 = namedGauge(GroupBox4, "Gauge3");
    auto* g4 = new QGridLayout(GroupBox4);
    g4->addWidget(Label14, 0, 0);
    g4->addWidget(Label16, 0, 1, Qt::AlignRight);
    g4->addWidget(Label18, 1, 0);
    g4->addWidget(Label19, 1, 1, Qt::AlignRight);
    g4->addWidget(Label15, 2, 0);
    g4->addWidget(Gauge3, 2, 1);

    RichEdit1 = new QPlainTextEdit(this);
    RichEdit1->setObjectName("RichEdit1");
    RichEdit1->setReadOnly(true);
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setMinimumHeight(110);

    Label17 = namedLabel(this, "Label17", "Prioridad:");
    CBPrioridad = new QComboBox(this);
    CBPrioridad->setObjectName("CBPrioridad");
    // The position in this list is what `CBPrioridadChange` hands to `priorityFromIndex`, so the
    // order must be kept; index 3 is "Normal". It is selected before the signal is connected, so
    // no handler runs.
    CBPrioridad->addItems({"Idle", "Lowest", "Lower", "Normal", "Higher", "Highest", "TimeCritical"});
    CBPrioridad->setCurrentIndex(3);
    Label20 = namedLabel(this, "Label20", "Tiempo Estimado:");
    Label21 = namedLabel(this, "Label21", "00:00:00:00");
    Label22 = namedLabel(this, "Label22", "Paso1:");
    Gauge4 = namedGauge(this, "Gauge4");
    Label23 = namedLabel(this, "Label23", "Paso2:");
    Gauge5 = namedGauge(this, "Gauge5");
    CheckBox1 = new QCheckBox("Cerrar al Terminar", this);
    CheckBox1->setObjectName("CheckBox1");
    Speedbutton1 = new QPushButton("Cancelar", this);
    Speedbutton1->setObjectName("Speedbutton1");
    Speedbutton2 = new QPushButton("Pausa", this);
    Speedbutton2->setObjectName("Speedbutton2");
    Image2 = new BannerStrip(StripKind::CreationProgress, this);

    auto* top = new QGridLayout;
    top->addWidget(Label1, 0, 0);
    top->addWidget(Label8, 0, 1, Qt::AlignRight);
    top->addWidget(Label4, 1, 0);
    top->addWidget(Label9, 1, 1, Qt::AlignRight);
    top->addWidget(Label6, 2, 0);
    top->addWidget(Edit1, 2, 1);
    top->addWidget(Label7, 3, 0);
    top->addWidget(Label10, 3, 1, Qt::AlignRight);
    top->addWidget(Gauge1, 4, 0, 1, 2);

    // Two to a line, so that the window stays short.
    auto* steps = new QGridLayout;
    steps->addWidget(Label17, 0, 0);
    steps->addWidget(CBPrioridad, 0, 1);
    steps->addWidget(Label20, 0, 3);
    steps->addWidget(Label21, 0, 4, Qt::AlignRight);
    steps->addWidget(Label22, 1, 0);
    steps->addWidget(Gauge4, 1, 1);
    steps->addWidget(Label23, 1, 3);
    steps->addWidget(Gauge5, 1, 4);
    // Column 2 holds no control; it is the gap between the two pairs on each line.
    steps->setColumnMinimumWidth(2, 8);
    steps->setColumnStretch(1, 1);
    steps->setColumnStretch(4, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckBox1);
    buttons->addStretch();
    buttons->addWidget(Speedbutton2);
    buttons->addWidget(Speedbutton1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(GroupBox3);
    layout->addWidget(GroupBox4);
    layout->addWidget(RichEdit1, 1);
    layout->addLayout(steps);
    layout->addLayout(buttons);
    layout->addWidget(Image2);

    // Figures up to a few terabytes fit their labels.
    for (QLabel* value : {Label8, Label9, Label10, Label11, Label12, Label13, Label16, Label19, Label21}) {
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance("000.000.000.000.000"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    // Neither timer starts here: `COMPRIMIR` starts this one, and `procesadorTimer` starts
    // `contador` when the blocks begin.
    procesador = new QTimer(this);
    procesador->setInterval(100);
    contador = new QTimer(this);
    contador->setInterval(1000);
    connect(procesador, &QTimer::timeout, this, &Tfcomprimiendo::procesadorTimer);
    connect(contador, &QTimer::timeout, this, &Tfcomprimiendo::contadorTimer);
    connect(Speedbutton1, &QPushButton::clicked, this, &Tfcomprimiendo::Speedbutton1Click);
    connect(Speedbutton2, &QPushButton::clicked, this, &Tfcomprimiendo::Speedbutton2Click);
    connect(CBPrioridad, &QComboBox::currentIndexChanged, this, &Tfcomprimiendo::CBPrioridadChange);
    resize(400, 620);
}

void Tfcomprimiendo::relabel() { relabelWindow(this, "Tfcomprimiendo"); }

void Tfcomprimiendo::log(const std::string& line) { RichEdit1->appendPlainText(qs(line)); }

// Log lines reach the text box from here, on the window's own thread, as Qt requires for widgets.
// Without a job nothing is taken, so the last lines must be fetched before `job_` is released.
void Tfcomprimiendo::takeLog() {
    if (!job_) return;
    for (const std::string& line : job_->takeLog()) log(line);
}

// Called once the window is shown. It puts all flags, texts and gauges back to their starting
// state, because the same window serves one job after another.
void Tfcomprimiendo::COMPRIMIR(create::JobSettings settings) {
    if (job_) {  // a job of an earlier showing that is still winding down
        // `wait` holds up the window until the old job has ended, so that two jobs never run from
        // here at once.
        job_->cancel(create::CancelMode::DeleteOutputs);
        job_->wait();
        job_.reset();
    }
    paused_ = false;
    // Must be cleared along with `mayClose_`: if either stayed set, the Cancel button would just
    // hide the window instead of asking.
    ended_ = false;
    mayClose_ = false;
    Speedbutton1->setEnabled(true);
    Speedbutton1->setText(qs(common::DT(common::msg::COMPR_TEXTO0)));
    Speedbutton2->setEnabled(true);
    Speedbutton2->setText(qs(common::DT(common::msg::COMPR_TEXTO25)));
    contador->stop();
    // Counted before `settings` is moved into the job below. Lists of 3, 2 and 1 files show 6
    // until the job reports its own total.
    const std::size_t files =
        settings.normal.files.size() + settings.protectedFiles.files.size() + settings.invisible.files.size();
    Label8->setText(qs(common::INTTOSTRC(static_cast<std::int64_t>(files))));
    Label9->setText("0");
    for (QProgressBar* g : {Gauge1, Gauge2, Gauge3, Gauge4, Gauge5}) {
        // The range is set again because `ACTUALIZA_DATOS` gives `Gauge2` the block count of the
        // job as its maximum.
        g->setRange(0, 100);
        g->setValue(0);
    }
    Edit1->clear();
    for (QLabel* l : {Label10, Label11, Label12, Label13, Label16, Label19}) l->clear();
    Label21->setText("00:00:00:00");
    // -1 says that the blocks have not begun; `procesadorTimer` replaces it with the whole size,
    // and until then no time left is worked out.
    lastRemaining_ = -1;
    result_ = {};

    // With `pendingZip_` set the run comes from `zipRun()`; otherwise `settings` is moved into a
    // compression job. Past this point both kinds are driven through the same calls on `job_`.
    job_ = pendingZip_ ? zipRun() : std::make_unique<RunOf<create::CompressionJob>>(std::move(settings), services_);
    job_->start();
    // The 1 s timer starts with the blocks (procesadorTimer), from the whole size remaining.
    procesador->start();
}

// Works on one snapshot of the progress, so the figures shown together belong together. A negative
// gauge figure means there is none yet, and that bar is left where it stands.
void Tfcomprimiendo::ACTUALIZA_DATOS() {
    if (!job_) return;
    const create::JobProgress p = job_->progress();
    const create::ProgressFigures f = create::progressFigures(p);
    // The table passes move during the set-up too.
    if (f.step1Gauge >= 0) Gauge4->setValue(f.step1Gauge);
    if (f.step2Gauge >= 0) Gauge5->setValue(f.step2Gauge);
    // During the set-up only the two step gauges move; the other fields keep what `COMPRIMIR` put
    // there.
    if (p.state == create::JobState::SettingUp || p.state == create::JobState::Idle) return;
    Label8->setText(qs(common::INTTOSTRC(p.filesTotal)));
    Label9->setText(qs(common::INTTOSTRC(p.bytesTotal)));
    Edit1->setText(fileNamePart(displayPath(p.currentName)));
    Label10->setText(qs(f.fileLeft));
    if (f.fileGauge >= 0) Gauge1->setValue(f.fileGauge);
    Label16->setText(qs(f.stored));
    Label19->setText(qs(f.read));
    // Held to the gauge's maximum of 100, as a progress bar would ignore a larger value and keep
    // showing the old one.
    if (f.ratioGauge >= 0) Gauge3->setValue(std::min(f.ratioGauge, 100));
    Label11->setText(qs(f.filesRemaining));
    Label12->setText(qs(f.bytesRemaining));
    Label13->setText(qs(f.blocksRemaining));
    // The maximum comes before the value, since a value above the old maximum would be ignored.
    // The counts are unsigned 32-bit and Qt takes `int`, so 3,000,000,000 blocks are shown as
    // 2,147,483,647.
    Gauge2->setRange(0, static_cast<int>(std::min<std::uint32_t>(f.blocksTotal, INT32_MAX)));
    Gauge2->setValue(static_cast<int>(std::min<std::uint32_t>(f.blocksDone, INT32_MAX)));
}

// Stops itself and starts again at the end, so a slow pass, or a dialog that runs its own event
// loop, cannot bring it in twice. Once the job has ended it stays stopped.
void Tfcomprimiendo::procesadorTimer() {
    procesador->stop();
    if (!job_) return;
    takeLog();
    if (job_->ended()) {
        jobEnded();
        return;
    }
    ACTUALIZA_DATOS();
    if (lastRemaining_ < 0 && job_->progress().state == create::JobState::Running) {
        // The blocks have begun: the time left is measured from the whole size, so that the first
        // second already gives a figure.
        lastRemaining_ = job_->progress().bytesTotal;
        // If the job is paused at this moment, `Speedbutton2Click` starts the timer on resuming,
        // because `lastRemaining_` is then no longer negative.
        if (!paused_) contador->start();
    }
    procesador->start();
}

// The estimate rests on two remaining sizes one tick apart. If 1000 bytes were left at the last
// tick and 900 now, those two go to `timeLeftText`, and 900 becomes the start of the next measure.
void Tfcomprimiendo::contadorTimer() {
    contador->stop();
    if (!job_ || lastRemaining_ < 0) return;
    const create::JobProgress p = job_->progress();
    Label21->setText(qs(common::timeLeftText(lastRemaining_, p.bytesRemaining)));
    lastRemaining_ = p.bytesRemaining;
    contador->start();
}

// The order is needed: `wait` makes the state final, and the last log lines, figures and result
// are read while `job_` still exists.
void Tfcomprimiendo::jobEnded() {
    job_->wait();
    takeLog();
    ACTUALIZA_DATOS();
    result_ = job_->result();
    contador->stop();
    procesador->stop();
    // The last snapshot may fall short of the end, so a finished job has its bars filled by hand.
    // `Gauge3` is left out because it shows the compression ratio, not progress.
    if (result_.state == create::JobState::Finished) {
        Gauge1->setValue(100);
        // The maximum here is the number of blocks, not 100.
        Gauge2->setValue(Gauge2->maximum());
        Gauge4->setValue(100);
        Gauge5->setValue(100);
        for (QLabel* l : {Label10, Label11, Label12, Label13}) l->setText("0");
        Label21->setText("00:00:00:00");  // nothing left: no estimate stays standing
        Edit1->clear();
    }
    job_.reset();
    ended_ = true;
    mayClose_ = true;
    Speedbutton1->setEnabled(true);
    Speedbutton1->setText(qs(common::DT(common::msg::COMPR_TEXTO18)));
    Speedbutton2->setEnabled(false);
    // Closes by itself only after success; after a cancel or an error the window stays, so that
    // the log can be read.
    if (result_.state == create::JobState::Finished && CheckBox1->isChecked()) hide();
}

void Tfcomprimiendo::cleanUp() {
    contador->stop();
    // A cancelled job still winding down is collected by the 100 ms timer.
    if (!job_) procesador->stop();
}

void Tfcomprimiendo::CBPrioridadChange(int index) {
    // The running job's threads take it at once; the next job starts at Normal whatever it shows.
    const std::optional<common::ThreadPriority> p = common::priorityFromIndex(index);
    // Without a job, or with an index that gives no priority, the change has no effect.
    if (job_ && p) job_->setPriority(*p);
}

// Switches between pause and resume. `Speedbutton1Click` also uses it, to hold the job while its
// questions are open.
void Tfcomprimiendo::Speedbutton2Click() {
    if (ended_ || !job_) return;
    if (!paused_) {
        // The time left stands still during a pause. `lastRemaining_` keeps its value, so the
        // first tick after resuming measures from where the job was held; `procesador` goes on
        // polling meanwhile.
        contador->stop();
        paused_ = true;
        Speedbutton2->setText(qs(common::DT(common::msg::COMPR_TEXTO26)));
        job_->pause();
    } else {
        // Before the blocks begin there is nothing to measure, and `procesadorTimer` will start
        // the timer when they do.
        if (lastRemaining_ >= 0) contador->start();
        paused_ = false;
        Speedbutton2->setText(qs(common::DT(common::msg::COMPR_TEXTO25)));
        job_->resume();
    }
}

// One button, two roles: it closes the window after the job has ended or been cancelled, and
// before that it asks whether and how to cancel.
void Tfcomprimiendo::Speedbutton1Click() {
    if (ended_ || mayClose_) {  // the button reads "Cerrar"
        cleanUp();
        mayClose_ = true;
        hide();
        return;
    }
    if (!job_) return;
    // The job may have ended since the last poll; its end is then handled at once instead of
    // asking about cancelling it.
    if (job_->ended()) {
        procesadorTimer();
        return;
    }
    if (!paused_) Speedbutton2Click();
    const std::optional<create::CancelMode> mode = create::cancelQuestions(
        dialogs_, windowTitle().toStdString(), [](common::MessageId id) { return std::string(common::DT(id)); });
    // No mode means that the user chose to go on, so the job is resumed.
    if (!mode) {
        if (paused_) Speedbutton2Click();
        return;
    }
    contador->stop();
    Speedbutton2->setEnabled(false);
    Speedbutton1->setText(qs(common::DT(common::msg::COMPR_TEXTO18)));
    // From here the window may be closed while the job winds down. `job_` stays until the 100 ms
    // timer sees its end, or until the next `COMPRIMIR` or the destructor waits for it.
    mayClose_ = true;
    // Logs COMPR_TEXTO20; deleting removes (and logs) the output being written, keeping leaves it
    // under its own name; the complete volumes of a set stay either way. The 100 ms timer sees
    // the end.
    job_->cancel(*mode);
    if (!procesador->isActive()) procesador->start();
}

// A fresh showing is centred and starts with an empty log. Restoring a minimised window is a
// spontaneous event and keeps both its place and its log.
void Tfcomprimiendo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    centreOnDesktop(this);
    RichEdit1->clear();
}

// However the window is hidden, by the button, by closing or by itself after success, the main
// window comes back here.
void Tfcomprimiendo::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    if (mainWindow_ && !mainWindow_->isVisible()) mainWindow_->show();
}

// While closing is not allowed, a request to close counts as a press of the Cancel button and the
// window stays. Once a cancel is confirmed, `mayClose_` is set and the next request goes through.
void Tfcomprimiendo::closeEvent(QCloseEvent* event) {
    if (mayClose_) {
        event->accept();
        return;
    }
    event->ignore();
    Speedbutton1Click();
}

// Uses `close()` and not `hide()`, so that Escape passes through `closeEvent` and cannot put away
// a running job unasked.
void Tfcomprimiendo::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quindrell::gui
