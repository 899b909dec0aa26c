/*
 * Lets the user choose files, a level and renaming, then destroys the files through a WipeJob and
 * shows its progress. The list lives in the shared session, and ACTUALIZAR() turns its counts into
 * labels and the start button's state. btn3Click() copies the list into job_, and from then until
 * runEnded() a set job_ means a run is on. The watch timer polls the job for log lines, progress
 * and its end, while tmr1 estimates the time left. OCUPADO tells showEvent() to keep the present
 * state, and DES_CERRADO tells hideEvent() to bring back the main window.
 */
#include "gui/platform/named_widgets.h"
#include "gui/wipe/wipe_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <set>

#include "gui/app/banners.h"
#include "gui/app/relabel.h"
#include "core/archive/records.h"
#include "core/common/general.h"
#include "gui/create/selection_window.h"
#include "core/platform/dialogs.h"
#include "gui/platform/file_drops.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

namespace {

constexpr char kTrayTitle[] = "Quindrell 200R - PelunDestructor";

// The banner's height beside the close button: its picture scaled to about 380 pixels' width.
constexpr int kBannerHeight = 40;

std::string bytesText(std::int64_t n) { return common::INTTOSTRC(n) + " Bytes"; }

}  // namespace

Tdestructorf::Tdestructorf(archive::ArchiveSession& session, platform::Dialogs& dialogs, QWidget* mainWindow,
                           Tfseleccionar* selection, bool closeAfterRun, wipe::WipeFiles& files, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      session_(session),
      dialogs_(dialogs),
      mainWindow_(mainWindow),
      selection_(selection),
      closeAfterRun_(closeAfterRun),
      files_(files) {
    setObjectName("Tdestructorf");
    setAcceptDrops(true);
    // build() comes first because relabel() writes to Button1 and lblCow, which are null until
    // then; the listener is registered last for the same reason.
    build();
    relabel();
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

Tdestructorf::~Tdestructorf() {
    if (job_) job_->cancel();
    job_.reset();
}

void Tdestructorf::build() {
    img1 = namedLabel(this, "img1");
    img1->setPixmap(style()->standardIcon(QStyle::SP_TrashIcon).pixmap(32, 32));
    lbl1 = namedLabel(this, "lbl1", "PelunDestructor");
    QFont bold = lbl1->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    lbl1->setFont(bold);
    lbl1->setStyleSheet("color: #1040c0;");
    txt1 = namedLabel(this, "txt1");
    txt1->setWordWrap(true);
    lblCow = namedLabel(this, "lblCow");
    lblCow->setWordWrap(true);
    lblCow->setStyleSheet("color: #a03000;");
    lblCow->hide();
    btn1 = namedButton(this, "btn1", "Seleccionar archivos a borrar");

    grp1 = named<QGroupBox>(this, "grp1", QString("Opciones de Borrado"));
    lbl2 = namedLabel(grp1, "lbl2", "Tipo de Borrado:");
    rb1 = named<QRadioButton>(grp1, "rb1", QString::fromUtf8("Rápido y poco seguro"));
    rb2 = named<QRadioButton>(grp1, "rb2", QString("Normal"));
    rb3 = named<QRadioButton>(grp1, "rb3", QString("Lento y seguro"));
    rb4 = named<QRadioButton>(grp1, "rb4", QString::fromUtf8("Para maniáticos y paranoicos"));
    // Matches the fallback in ACTUALIZA_BOTONES(), which takes level 2 when none of the other
    // three buttons is checked.
    rb2->setChecked(true);
    chk1 = named<QCheckBox>(grp1, "chk1", QString("Renombrar aleatoriamente antes de borrar el archivo."));
    chk1->setChecked(true);
    auto* levels = new QGridLayout(grp1);
    levels->setContentsMargins(8, 4, 8, 6);
    levels->setVerticalSpacing(2);
    levels->addWidget(lbl2, 0, 0, 1, 2);
    levels->addWidget(rb1, 1, 0);
    levels->addWidget(rb2, 1, 1);
    levels->addWidget(rb3, 2, 0);
    levels->addWidget(rb4, 2, 1);
    levels->addWidget(chk1, 3, 0, 1, 2);

    btn3 = namedButton(this, "btn3", "DESTRUIR ARCHIVOS");
    QFont strong = btn3->font();
    strong.setBold(true);
    btn3->setFont(strong);
    btn3->setStyleSheet("color: #1040c0;");
    btn3->setEnabled(false);

    lbl3 = namedLabel(this, "lbl3", "Archivos a Destruir:");
    lbl5 = namedLabel(this, "lbl5", "0");
    lbl9 = namedLabel(this, "lbl9", "Bytes a Destruir:");
    lbl10 = namedLabel(this, "lbl10", "0 Bytes");
    lbl4 = namedLabel(this, "lbl4", "Repeticiones:");
    lbl6 = namedLabel(this, "lbl6", "2");
    lbl11 = namedLabel(this, "lbl11", "Tiempo Restante:");
    lbl12 = namedLabel(this, "lbl12", "00:00:00");
    lbl7 = namedLabel(this, "lbl7", "Progreso Archivo:");
    Gauge1 = namedGauge(this, "Gauge1");
    lbl8 = namedLabel(this, "lbl8", "Progreso Total:");
    g1 = namedGauge(this, "g1");
    lbl13 = namedLabel(this, "lbl13", "Restante de Archivo:");
    lbl14 = namedLabel(this, "lbl14", "0");
    lbl15 = namedLabel(this, "lbl15", "Repeticiones Restantes:");
    lbl16 = namedLabel(this, "lbl16", "0");
    // Two figures a line: the byte counts on the left, the short counts on the right.
    auto* figures = new QGridLayout;
    figures->setVerticalSpacing(1);
    // Each turn places two pairs of caption and value on one line: the byte pair in columns 0 and
    // 1, the count pair in columns 3 and 4, with column 2 left as a gap. Only the last addWidget()
    // advances row, so lbl9, lbl10, lbl3 and lbl5 share row 0.
    int row = 0;
    for (auto [bytes, count] : {std::pair{std::pair{lbl9, lbl10}, std::pair{lbl3, lbl5}},
                                {{lbl13, lbl14}, {lbl4, lbl6}},
                                {{lbl11, lbl12}, {lbl15, lbl16}}}) {
        figures->addWidget(bytes.first, row, 0);
        figures->addWidget(bytes.second, row, 1, Qt::AlignRight);
        figures->addWidget(count.first, row, 3);
        figures->addWidget(count.second, row++, 4, Qt::AlignRight);
    }
    figures->setColumnMinimumWidth(2, 12);
    figures->setColumnStretch(1, 1);
    auto* gauges = new QHBoxLayout;
    gauges->addWidget(lbl7);
    gauges->addWidget(Gauge1, 1);
    gauges->addSpacing(6);
    gauges->addWidget(lbl8);
    gauges->addWidget(g1, 1);

    mmo1 = named<QPlainTextEdit>(this, "mmo1");
    mmo1->setReadOnly(true);
    mmo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);  // long lines (paths, warnings) wrap
    mmo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo1->setMinimumHeight(40);

    Button1 = namedButton(this, "Button1", "Cerrar");
    btn2 = namedButton(this, "btn2", "Segundo Plano");
    btn2->setVisible(false);
    img2 = new BannerStrip(StripKind::CopySteady, this);
    img2->setObjectName("img2");

    auto* header = new QHBoxLayout;
    header->addWidget(img1);
    header->addWidget(lbl1, 1);
    // The choice of files and the start on one line; the close button beside the banner.
    auto* actions = new QHBoxLayout;
    actions->addWidget(btn1, 1);
    actions->addWidget(btn3, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(img2, 1);
    bottom->addWidget(btn2, 0, Qt::AlignBottom);
    bottom->addWidget(Button1, 0, Qt::AlignBottom);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);
    column->addLayout(header);
    column->addWidget(txt1);
    column->addWidget(lblCow);
    column->addLayout(actions);
    column->addWidget(grp1);
    column->addLayout(figures);
    column->addLayout(gauges);
    column->addWidget(mmo1, 1);  // the log takes the room left
    column->addLayout(bottom);

    pm1 = new QMenu(this);
    pm1->setObjectName("pm1");
    Restaurar1 = pm1->addAction("Restaurar");
    pm1->addSeparator();
    Progreso01 = pm1->addAction("Progreso: 0%");
    Progreso01->setEnabled(false);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trycn1 = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_TrashIcon), this);
        trycn1->setToolTip(QString(kTrayTitle) + " --- Progreso: 0%");
        trycn1->setContextMenu(pm1);
        connect(trycn1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) restore();
        });
    }
    connect(Restaurar1, &QAction::triggered, this, &Tdestructorf::restore);

    tmr1 = new QTimer(this);
    tmr1->setInterval(3000);
    connect(tmr1, &QTimer::timeout, this, &Tdestructorf::tmr1Timer);
    watch = new QTimer(this);
    watch->setInterval(100);
    connect(watch, &QTimer::timeout, this, [this] {
        // refresh() runs before the end is tested because runEnded() destroys the job; lines
        // written between the two are picked up by the last takeLog() there.
        refresh();
        if (job_ && job_->finished()) runEnded();
    });

    connect(btn1, &QPushButton::clicked, this, &Tdestructorf::btn1Click);
    connect(btn2, &QPushButton::clicked, this, &Tdestructorf::btn2Click);
    connect(btn3, &QPushButton::clicked, this, &Tdestructorf::btn3Click);
    connect(Button1, &QPushButton::clicked, this, &Tdestructorf::Button1Click);
    for (QRadioButton* rb : {rb1, rb2, rb3, rb4}) connect(rb, &QRadioButton::clicked, this, &Tdestructorf::ACTUALIZA_BOTONES);
    connect(chk1, &QCheckBox::toggled, this, [this](bool on) {
        // A change during a run goes straight to the job; with no job, btn3Click() reads the box
        // when it builds the settings.
        if (job_) job_->setRename(on);
    });
    // 467 x 500 in every language; the log takes what the other controls leave, and the banner
    // picture is scaled down to the width beside the close button.
    img2->setFixedHeight(kBannerHeight);
    setFixedSize(kWidth, kHeight);
}

void Tdestructorf::relabel() {
    relabelWindow(this, "Tdestructorf");
    // The cancel button reads "Cancel" only while a run can still be cancelled.
    Button1->setText(qs(common::DT(job_ && !cancelRequested_ ? common::MessageId{39} : common::msg::DES_TEXT10)));
    lblCow->setText(qs(common::DT(wipe::msg::WIPE_WINDOW_WARNING)));
}

void Tdestructorf::log(const std::string& line) {
    mmo1->appendPlainText(qs(line));
    mmo1->verticalScrollBar()->setValue(mmo1->verticalScrollBar()->maximum());
}

// --- lists from the selection ---

void Tdestructorf::ACTUALIZAR() {
    lbl5->setText(qs(common::INTTOSTRC(session_.COMP_LISTA_NUMERO)));
    lbl10->setText(qs(bytesText(session_.COMP_TAM_TOTAL * DES_VECES)));
    ACTUALIZA_BOTONES();
    btn3->setEnabled(!job_ && session_.COMP_TAM_TOTAL > 0 && session_.COMP_LISTA_NUMERO > 0);
    // Overwriting in place is not what a copy-on-write file system does: say so before the run.
    bool copyOnWrite = false;
    std::set<std::string> folders;
    // The count may disagree with the vector, so the smaller one rules and a negative count is
    // taken as 0: a count of 5 with 3 names gives 3, a count of -1 gives 0.
    const auto n = std::min<std::size_t>(session_.COMP_LISTA_FICHEROS.size(),
                                         static_cast<std::size_t>(std::max(0, session_.COMP_LISTA_NUMERO)));
    for (std::size_t i = 0; i < n && !copyOnWrite; ++i) {
        const std::string folder = wipe::folderOf(session_.COMP_LISTA_FICHEROS[i]);
        // The file system is asked once per folder, through the first file met in it; insert()
        // reports false for a folder already seen, and the first non-empty type ends the loop.
        if (folders.insert(folder).second && !files_.copyOnWriteType(session_.COMP_LISTA_FICHEROS[i]).empty())
            copyOnWrite = true;
    }
    lblCow->setVisible(copyOnWrite);
}

void Tdestructorf::ACTUALIZA_BOTONES() {
    // The level comes from the checked button and the number of passes from the level, so 1,000
    // bytes at 3 passes count as 3,000 in lbl10. During a run the new level also goes to the job,
    // and the next refresh() of an uncancelled run replaces that full total with the bytes left.
    DES_COMPLEJIDAD = rb1->isChecked() ? 1 : rb3->isChecked() ? 3 : rb4->isChecked() ? 4 : 2;
    DES_VECES = wipe::passesOfLevel(DES_COMPLEJIDAD);
    lbl6->setText(QString::number(DES_VECES));
    lbl10->setText(qs(bytesText(session_.COMP_TAM_TOTAL * DES_VECES)));
    if (job_) job_->setLevel(DES_COMPLEJIDAD);
}

void Tdestructorf::selectionCancelled() {
    // OCUPADO is cleared only after show(): Qt calls showEvent() inside it, and with the flag
    // already false that would count as a fresh start, clearing the log and setting the session's
    // counts to zero before ACTUALIZAR() reads them.
    show();
    OCUPADO = false;
    ACTUALIZAR();
}

void Tdestructorf::searchFinished(const std::vector<std::string>& errorLines) {
    // Coming back from hidden, show() again relies on OCUPADO still being true, or the list just
    // found would be zeroed. After a drop the window is already visible and show() sends no
    // showEvent().
    show();
    ACTUALIZAR();
    for (const std::string& line : errorLines) log(line);
    // Remembered until the run ends: names that could not be used keep runEnded() from closing the
    // window by itself, so the logged lines stay readable.
    searchErrors_ = !errorLines.empty();
    OCUPADO = false;
}

void Tdestructorf::FormDropFiles(const std::vector<std::string>& names) {
    if (OCUPADO || job_ || !selection_ || names.empty()) return;
    selection_->MODO_SELECCION = SELECTION_WIPE;
    selection_->setPickedPaths(names);
    selection_->Button2Click();
}

void Tdestructorf::dragEnterEvent(QDragEnterEvent* event) {
    if (OCUPADO || job_ || !holdsOnlyLocalFiles(event->mimeData())) return;
    event->acceptProposedAction();
}

void Tdestructorf::dropEvent(QDropEvent* event) {
    const std::vector<std::string> names = droppedLocalFiles(event->mimeData());
    if (names.empty()) return;
    event->acceptProposedAction();
    FormDropFiles(names);
}

// --- buttons ---

void Tdestructorf::btn1Click() {
    if (job_ || !selection_) return;
    // Set before the window goes, so that showEvent() on the way back keeps the log and the
    // position. With DES_CERRADO false, the hideEvent() that follows does not show the main
    // window.
    OCUPADO = true;
    hide();
    selection_->MODO_SELECCION = SELECTION_WIPE;
    selection_->show();
}

void Tdestructorf::btn2Click() {
    showMinimized();
    hide();
}

void Tdestructorf::restore() {
    if (isVisible()) return;
    showNormal();
    activateWindow();
    setFocus();
}

void Tdestructorf::btn3Click() {
    if (job_) return;
    if (dialogs_.message(platform::BoxKind::Confirmation, windowTitle().toStdString(),
                         common::DT(common::msg::DES_TEXT3), platform::Buttons::YesNo) != platform::Answer::Yes)
        return;
    btn3->setEnabled(false);
    btn1->setEnabled(false);
    cancelRequested_ = false;

    // ELIMINAR: the run works on its own copy of the list as it stood at the confirmation.
    const auto n = std::min<std::size_t>(session_.COMP_LISTA_FICHEROS.size(),
                                         static_cast<std::size_t>(std::max(0, session_.COMP_LISTA_NUMERO)));
    std::vector<std::string> list(session_.COMP_LISTA_FICHEROS.begin(),
                                  session_.COMP_LISTA_FICHEROS.begin() + static_cast<std::ptrdiff_t>(n));
    OCUPADO = true;
    job_ = std::make_unique<wipe::WipeJob>(std::move(list), session_.COMP_TAM_TOTAL,
                                           wipe::WipeSettings{DES_COMPLEJIDAD, chk1->isChecked()},
                                           wipe::WipeTexts::fromCatalogue(), files_);
    Button1->setText(qs(common::DT(common::MessageId{39})));
    log(std::string(common::DT(common::msg::DES_TEXT4)));
    // The first rate is measured from zero bytes done; a figure left from an earlier run would
    // make it wrong, even negative.
    previousDone_ = 0;
    tmr1->start();
    job_->start();
    watch->start();
    refresh();
}

void Tdestructorf::Button1Click() {
    if (job_ && !cancelRequested_) {
        if (dialogs_.message(platform::BoxKind::Confirmation, windowTitle().toStdString(),
                             common::DT(common::msg::DES_TEXT1), platform::Buttons::YesNo) != platform::Answer::Yes)
            return;
        if (!job_) return;  // the run ended while the question was open
        btn1->setEnabled(true);
        log(std::string(common::DT(common::msg::DES_TEXT2)));
        // cancel() does not end the run here: job_ lives on until watch sees it finished and calls
        // runEnded(). The flag stops a second question and keeps refresh() from putting progress
        // back over the gauges set below.
        cancelRequested_ = true;
        job_->cancel();
        Button1->setText(qs(common::DT(common::msg::DES_TEXT10)));
        Gauge1->setValue(100);
        g1->setValue(100);
        lbl12->setText("00:00:00");
        lbl14->setText("0");
        lbl16->setText("0");
        return;
    }
    if (job_) return;  // cancelled, finishing its current chunk
    // Set before close() or hide(), since hideEvent() brings the main window back only when it is
    // true.
    DES_CERRADO = true;
    if (closeAfterRun_)
        close();
    else
        hide();
}

// --- the run ---

void Tdestructorf::refresh() {
    if (!job_) return;
    // Log lines are still taken after a cancel, while the gauges are left alone.
    for (const std::string& line : job_->takeLog()) log(line);
    if (cancelRequested_) return;
    const wipe::WipeJob::Progress p = job_->progress();
    const std::int64_t left = p.total - p.done;
    lbl10->setText(qs(bytesText(left)));
    // An empty file has no share to show and gives 0, which also avoids dividing by zero. With
    // fileSize 400 and fileLeft 100 the gauge shows 75.
    Gauge1->setValue(p.fileSize > 0 ? static_cast<int>((p.fileSize - p.fileLeft) * 100 / p.fileSize) : 0);
    // The clamp keeps the gauge in range if done passes total: 1,050 of 1,000 would be 105 and
    // becomes 100.
    g1->setValue(p.total > 0 ? static_cast<int>(std::clamp<std::int64_t>(p.done * 100 / p.total, 0, 100)) : 0);
    const std::string percent = std::to_string(g1->value()) + "%";
    // The time is read back from lbl12, which tmr1Timer() renews every 3 seconds, so it can be
    // older than the percentage beside it.
    const std::string hint = std::string(kTrayTitle) + " --  " + std::string(common::DT(common::msg::DES_TEXT5)) + " " +
                             percent + " @ " + lbl12->text().toStdString();
    if (trycn1) trycn1->setToolTip(qs(hint));
    Progreso01->setText(qs(std::string(common::DT(common::msg::DES_TEXT5)) + " " + percent));
    lbl14->setText(qs(bytesText(p.fileLeft)));
    lbl16->setText(QString::number(p.passesLeft));
}

void Tdestructorf::tmr1Timer() {
    if (!job_) return;
    const wipe::WipeJob::Progress p = job_->progress();
    // Bytes per second since the last tick; 3.0 must agree with tmr1's interval of 3,000 ms. If
    // done goes from 3,000 to 9,000 the rate is 2,000, and with 20,000 bytes remaining the
    // estimate is 10 seconds.
    const double rate = static_cast<double>(p.done - previousDone_) / 3.0;
    const double remaining = static_cast<double>(p.total - p.done);
    // No progress since the last tick gives 0 seconds instead of a division by zero. The cap below
    // keeps a huge estimate within what the cast to int64 can hold.
    const double seconds = rate != 0.0 ? std::round(remaining / rate) : 0.0;
    lbl12->setText(qs(wipe::SECTOTIME(seconds > 9.0e15 ? std::int64_t{9'000'000'000'000'000} : static_cast<std::int64_t>(seconds))));
    previousDone_ = p.done;
}

void Tdestructorf::runEnded() {
    watch->stop();
    // Takes the lines written since the last refresh(); these, failedCount() and the cancel flag
    // have to be read before the job and the flag are reset.
    for (const std::string& line : job_->takeLog()) log(line);
    const bool cancelled = cancelRequested_;
    const bool allDestroyed = job_->failedCount() == 0 && !searchErrors_;
    // Gone before close() below, so closeEvent() finds no run and asks nothing.
    job_.reset();
    cancelRequested_ = false;
    OCUPADO = false;
    tmr1->stop();
    Gauge1->setValue(100);
    g1->setValue(100);
    lbl12->setText("00:00:00");
    for (QLabel* l : {lbl5, lbl10, lbl14, lbl16}) l->setText("0");
    btn1->setEnabled(true);
    if (!cancelled) {
        Button1->setText(qs(common::DT(common::msg::DES_TEXT10)));
        log(std::string(common::DT(common::msg::DES_TEXT9)));
        // "-F" closes the window once every file is destroyed; otherwise the log stays on show.
        if (closeAfterRun_ && allDestroyed) close();
    }
}

// --- window events ---

void Tdestructorf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // Centred on the desktop at a fresh start; coming back from the selection, where it was.
    if (OCUPADO || job_) {
        keepOnScreen(this);
        return;
    }
    centreOnDesktop(this);
    // A fresh start.
    btn1->setEnabled(true);
    Button1->setText(qs(common::DT(common::msg::DES_TEXT10)));
    Gauge1->setValue(0);
    g1->setValue(0);
    mmo1->clear();
    if (trycn1) trycn1->show();
    DES_CERRADO = false;
    lbl5->setText("0");
    lbl12->setText("00:00:00");
    lbl14->setText("0");
    lbl16->setText("0");
    // The names stay in COMP_LISTA_FICHEROS; the zero count is what makes ACTUALIZAR() and
    // btn3Click() take none of them. Both figures are zeroed before ACTUALIZA_BOTONES(), which
    // writes the total into lbl10.
    session_.COMP_LISTA_NUMERO = 0;
    session_.COMP_TAM_TOTAL = 0;
    ACTUALIZA_BOTONES();
    lblCow->hide();
    btn3->setEnabled(false);
}

void Tdestructorf::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising and the hides for the selection window or the tray are passing ones; only a hide
    // with DES_CERRADO set removes the tray icon and shows the main window.
    if (event->spontaneous() || !DES_CERRADO) return;
    OCUPADO = false;
    if (trycn1) trycn1->hide();
    if (mainWindow_) mainWindow_->show();
}

void Tdestructorf::closeEvent(QCloseEvent* event) {
    if (job_ && !cancelRequested_) {
        if (dialogs_.message(platform::BoxKind::Confirmation, windowTitle().toStdString(),
                             common::DT(common::msg::DES_TEXT1), platform::Buttons::YesNo) != platform::Answer::Yes) {
            event->ignore();
            return;
        }
        if (job_) {
            log(std::string(common::DT(common::msg::DES_TEXT2)));
            cancelRequested_ = true;
            job_->cancel();
        }
    }
    // Closing does not wait for a cancelled job; watch is left running to see its end. An accepted
    // close hides the window, so the flag has to be true before hideEvent() comes.
    DES_CERRADO = true;
    if (trycn1) trycn1->hide();
    QWidget::closeEvent(event);
}

void Tdestructorf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quindrell::gui
