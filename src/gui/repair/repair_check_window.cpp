/*
 * Checks one archive, shows its framing, damage counts and verdict, and from there writes a repair
 * request or rebuilds the archive with an answer. EJECUTA starts a RepairCheck on FICHERO_QVR,
 * comprobarTimer polls it, and finishCheck copies the records and block states into checked_ and
 * blocks_ before the check is dropped. Button3Click makes the request from those two members, and
 * Button4Click tests an answer against them and starts a RebuildJob that reparandoTimer polls. A
 * check can be cancelled, but a rebuild runs to its end, and until then the window refuses to hide
 * or close.
 */
#include "gui/repair/repair_check_window.h"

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

#include "core/archive/qvr_header_trailer.h"
#include "core/common/general.h"
#include "core/repair/tvq_file.h"
#include "core/repair/tvz_file.h"
#include "gui/app/relabel.h"
#include "gui/platform/named_widgets.h"
#include "gui/platform/placement.h"
#include "gui/repair/repair_widgets.h"

namespace quindrell::gui {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

Tyorvcheckf::Tyorvcheckf(RepairContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), ctx_(context) {
    setObjectName("yorvcheckf");
    auto* column = new QVBoxLayout(this);
    Label1 = namedLabel(this, "Label1");

    GroupBox2 = named<QGroupBox>(this, "GroupBox2");
    auto* data = new QGridLayout(GroupBox2);
    Label2 = namedLabel(GroupBox2, "Label2");
    QVBoxLayout* gauges = repairGauges(GroupBox2, Gauge2, Gauge3, Gauge1);
    Button2 = namedButton(GroupBox2, "Button2");
    Button2->setDefault(true);
    data->addWidget(Label2, 0, 0);
    data->addLayout(gauges, 0, 1, 1, 3);
    data->addWidget(Button2, 0, 4, Qt::AlignTop);
    // Creates a caption and its value side by side and stores both in the members passed by
    // reference. With row 1 and column 2, Label7 lands in column 2 and Label9 in column 3.
    auto pair = [&](const char* label, const char* value, QLabel*& l, QLabel*& v, int row, int col) {
        l = namedLabel(GroupBox2, label);
        v = namedLabel(GroupBox2, value);
        data->addWidget(l, row, col);
        data->addWidget(v, row, col + 1);
    };
    pair("Label6", "Label8", Label6, Label8, 1, 0);
    pair("Label7", "Label9", Label7, Label9, 1, 2);
    pair("Label14", "Label15", Label14, Label15, 2, 0);
    pair("Label10", "Label11", Label10, Label11, 2, 2);
    pair("Label13", "Label12", Label13, Label12, 3, 0);
    Label29 = namedLabel(GroupBox2, "Label29");
    Edit1 = named<QLineEdit>(GroupBox2, "Edit1");
    Edit1->setReadOnly(true);
    data->addWidget(Label29, 4, 0);
    data->addWidget(Edit1, 4, 1, 1, 4);
    // Columns 1 and 3 hold the values, so they take the spare width and the captions stay narrow.
    data->setColumnStretch(1, 1);
    data->setColumnStretch(3, 1);

    auto* middle = new QHBoxLayout;
    GroupBox1 = named<QGroupBox>(this, "GroupBox1");
    auto* status = new QGridLayout(GroupBox1);
    Label3 = namedLabel(GroupBox1, "Label3");
    Label16 = namedLabel(GroupBox1, "Label16");
    Label4 = namedLabel(GroupBox1, "Label4");
    Label17 = namedLabel(GroupBox1, "Label17");
    Label5 = namedLabel(GroupBox1, "Label5");
    Label18 = namedLabel(GroupBox1, "Label18");
    QFont bold = Label16->font();
    bold.setBold(true);
    Label16->setFont(bold);
    status->addWidget(Label3, 0, 0);
    status->addWidget(Label16, 0, 1);
    status->addWidget(Label4, 1, 0);
    status->addWidget(Label17, 1, 1);
    status->addWidget(Label5, 2, 0);
    status->addWidget(Label18, 2, 1);
    Button3 = namedButton(GroupBox1, "Button3");
    Button4 = namedButton(GroupBox1, "Button4");
    status->addWidget(Button3, 3, 0, 1, 2);
    status->addWidget(Button4, 4, 0, 1, 2);
    status->setColumnStretch(1, 1);

    GroupBox3 = named<QGroupBox>(this, "GroupBox3");
    auto* help = new QGridLayout(GroupBox3);
    // The names go in pairs, a bold word and then its explanation, so the order here matters more
    // than the numbers: for i = 3 the word is Label26 and its explanation Label25.
    const char* names[10] = {"Label19", "Label20", "Label21", "Label22", "Label23",
                             "Label24", "Label26", "Label25", "Label27", "Label28"};
    for (int i = 0; i < 5; ++i) {
        QLabel* word = namedLabel(GroupBox3, names[2 * i]);
        QFont f = word->font();
        f.setBold(true);
        word->setFont(f);
        QLabel* meaning = namedLabel(GroupBox3, names[2 * i + 1]);
        meaning->setWordWrap(true);
        help->addWidget(word, i, 0, Qt::AlignTop);
        help->addWidget(meaning, i, 1);
    }
    help->setColumnStretch(1, 1);
    middle->addWidget(GroupBox1, 2);
    middle->addWidget(GroupBox3, 3);

    RichEdit1 = repairLog(this);
    QHBoxLayout* row = closingRow(this, Button1);
    column->addWidget(Label1);
    column->addWidget(GroupBox2);
    column->addLayout(middle);
    column->addWidget(RichEdit1, 1);
    column->addLayout(row);

    comprobar = new QTimer(this);
    comprobar->setObjectName("comprobar");
    comprobar->setInterval(10);
    connect(comprobar, &QTimer::timeout, this, &Tyorvcheckf::comprobarTimer);
    // The rebuild has its own timer, so each polling function deals with one job and restarts only
    // its own timer.
    reparando = new QTimer(this);
    reparando->setInterval(10);
    connect(reparando, &QTimer::timeout, this, &Tyorvcheckf::reparandoTimer);
    connect(Button1, &QPushButton::clicked, this, &Tyorvcheckf::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tyorvcheckf::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tyorvcheckf::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &Tyorvcheckf::Button4Click);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    // Set before relabel, which gives Button1 its caption from this id.
    button1Id_ = common::msg::YORCH_TEXTO38.number;
    relabel();
    resize(820, 680);
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

// Both timers stop before the jobs they poll are destroyed, and the jobs go while the other
// members still exist.
Tyorvcheckf::~Tyorvcheckf() {
    comprobar->stop();
    reparando->stop();
    rebuild_.reset();
    check_.reset();
}

// The status and the caption of Button1 come after the general relabelling, since they follow the
// state of the window and not a fixed text.
void Tyorvcheckf::relabel() {
    relabelWindow(this, "Tyorvcheckf");
    showStatus();
    if (button1Id_ != 0) Button1->setText(qs(common::DT(button1Id_)));
}

// A job that has ended but is still to be collected by its timer no longer counts as busy.
// Button1Click and closeEvent test rebuild_ itself and so hold on until it is collected.
bool Tyorvcheckf::busy() const { return (check_ && !check_->finished()) || (rebuild_ && !rebuild_->finished()); }

void Tyorvcheckf::showStatus() {
    Label16->setText(statusId_ != 0 ? qs(common::DT(statusId_)) : qs(statusText_));
}

// FICHERO_QVR must be set before the call. Everything an earlier check left is cleared first, so
// that a check cancelled halfway leaves no old results behind.
void Tyorvcheckf::EJECUTA() {
    comprobar->stop();
    check_.reset();
    CANCELADO = false;
    DANADOS = 0;
    TAM_DANADOS = 0;
    // These feed the request and the rebuild. Emptied here, they cannot pair the records of the
    // previous archive with the new file name.
    blocks_.clear();
    checked_ = archive::emptyQVR();
    RichEdit1->clear();
    shownLines_ = 0;
    // Lets comprobarTimer show the framing once for this check.
    framingShown_ = false;
    Gauge1->setValue(0);
    Gauge2->setValue(0);
    Gauge3->setValue(0);
    Label8->setText(qs(common::DT(common::msg::YORCH_TEXTO36)));
    // These fields stay at zero if the check ends before it learns their values.
    for (QLabel* l : {Label9, Label15, Label12, Label17, Label18}) l->setText("0");
    Label11->clear();
    statusId_ = common::msg::YORCH_TEXTO37.number;
    showStatus();
    Button2->setEnabled(true);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    button1Id_ = common::msg::YORCH_TEXTO38.number;
    Button1->setText(qs(common::DT(button1Id_)));
    Edit1->setText(qs(FICHERO_QVR));
    check_ = std::make_unique<repair::RepairCheck>(FICHERO_QVR, repair::CheckMode::Damaged);
    comprobar->start();
}

// Needs a live check_. Fields it does not set keep the values EJECUTA gave them.
void Tyorvcheckf::showFraming() {
    const repair::FramingInfo& info = check_->info();
    // In this case just the kind and version are shown. The version holds the major number above
    // the low byte and the minor number in it: 0x0203 gives 2 and 3, shown as "v2.3", and 0x020A
    // gives "v2.10".
    if (info.versionOnly) {
        Label8->setText("QVR");
        Label11->setText(qs("v" + std::to_string(info.version >> 8) + "." + std::to_string(info.version & 0xFF)));
        return;
    }
    if (!info.known) return;
    Label8->setText(info.kind == archive::kKindVolume ? ".QVR Multi." : ".QVR");
    Label9->setText(QString::number(info.volume));
    Label15->setText(QString::number(info.files));
    Label11->setText(qs("v" + std::to_string(info.version >> 8) + "." + std::to_string(info.version & 0xFF)));
    // The size found comes first and the size stated in the header second, so that a difference
    // between them can be seen.
    Label12->setText(
        qs(common::INTTOSTRC(static_cast<std::int64_t>(info.actualSize)) + " / " + common::INTTOSTRC(info.headerSize)));
}

// Shows damaged blocks and bytes, each with its share of the total as a whole percentage, rounded
// down.
void Tyorvcheckf::showCounts(std::uint32_t count, std::uint64_t bytes, std::uint64_t base, std::uint32_t blocks) {
    // The product is taken in 64 bits, since 100 times 50,000,000 blocks would no longer fit in
    // 32. With 3 damaged blocks of 40, 300 / 40 gives 7%. A total of 0 is raised to 1 to avoid
    // dividing by zero.
    Label17->setText(qs(common::INTTOSTRC(count) + " (" +
                        std::to_string(std::uint64_t{100} * count / std::max<std::uint32_t>(blocks, 1)) + "%)"));
    Label18->setText(qs(common::INTTOSTRC(static_cast<std::int64_t>(bytes)) + " (" +
                        std::to_string(100 * bytes / std::max<std::uint64_t>(base, 1)) + "%)"));
}

// Each tick stops the timer, copies the progress to the screen and starts the timer again only if
// the check is still running. The tick that finds it ended hands over to finishCheck.
void Tyorvcheckf::comprobarTimer() {
    comprobar->stop();
    if (CANCELADO || !check_) return;
    Gauge2->setValue(check_->gaugeFiles());
    Gauge3->setValue(check_->gaugeTable());
    Gauge1->setValue(check_->gaugeBlocks());
    // A check may end before its framing is marked done, so its end also triggers this step; the
    // flag keeps later ticks from repeating it.
    if (!framingShown_ && (check_->framingDone() || check_->finished())) {
        showFraming();
        framingShown_ = true;
    }
    if (!check_->finished()) {
        showCounts(check_->damagedCount(), check_->damagedBytes(), check_->shareBase(), check_->blockCount());
        if (check_) appendNewLines(*check_, RichEdit1, shownLines_);
        comprobar->start();
        return;
    }
    // The check has ended by now, so this picks up the last lines of its log. It has to come
    // before finishCheck, which drops check_.
    if (check_) appendNewLines(*check_, RichEdit1, shownLines_);
    finishCheck();
}

// Called once per check, with check_ still set and finished. It turns the outcome into status,
// counts and button states, and saves what the later actions need.
void Tyorvcheckf::finishCheck() {
    const repair::CheckOutcome& o = check_->outcome();
    Button2->setEnabled(false);
    button1Id_ = common::msg::YORCH_TEXTO26.number;
    Button1->setText(qs(common::DT(button1Id_)));
    // Without a block pass, DANADOS and TAM_DANADOS stay at the zeros set by EJECUTA.
    if (o.blocksChecked) {
        Gauge1->setValue(100);
        DANADOS = o.damagedCount;
        TAM_DANADOS = o.damagedBytes;
        showCounts(DANADOS, TAM_DANADOS, check_->shareBase(), check_->blockCount());
    }
    // Request and rebuild are offered for the verdicts Recoverable, Costly and Unknown. The others
    // leave both buttons disabled.
    bool actions = false;
    statusText_.clear();
    switch (o.verdict) {
        case repair::Verdict::Correct: statusId_ = common::msg::YORCH_TEXTO29.number; break;
        case repair::Verdict::Recoverable:
            // DANADOS has to be set by now, as it picks the message: 2 damaged blocks give
            // YORCH_TEXTO33, none gives YORCH_TEXTO31.
            statusId_ = (DANADOS > 0 ? common::msg::YORCH_TEXTO33 : common::msg::YORCH_TEXTO31).number;
            actions = true;
            break;
        case repair::Verdict::Costly:
            statusId_ = common::msg::YORCH_TEXTO34.number;
            actions = true;
            break;
        case repair::Verdict::Unknown:
            statusId_ = common::msg::YORCH_TEXTO36.number;
            actions = true;
            break;
        case repair::Verdict::Unrecoverable:
            statusId_ = (o.framed ? common::msg::YORCH_TEXTO42 : common::msg::YORCH_TEXTO5).number;
            break;
        default:
            // Id 0 makes showStatus use statusText_, which a language change leaves as it is.
            statusId_ = 0;
            statusText_ = "---";
            break;
    }
    showStatus();
    Button3->setEnabled(actions);
    Button4->setEnabled(actions);
    // Taken before check_ is reset below, since Button3Click and Button4Click run long after the
    // check is gone.
    blocks_ = check_->blocks();
    checked_ = check_->session().QVR;
    check_->apply(ctx_.session);
    check_.reset();
}

// Cancels a running check. finishCheck is not reached, so checked_ and blocks_ stay empty and the
// request and rebuild buttons stay disabled.
void Tyorvcheckf::Button2Click() {
    if (!check_) return;
    comprobar->stop();
    check_->stop();
    check_.reset();
    appendLogLine(RichEdit1, std::string(common::DT(common::msg::YORCH_TEXTO10)));
    CANCELADO = true;
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    button1Id_ = common::msg::YORCH_TEXTO26.number;
    Button1->setText(qs(common::DT(button1Id_)));
}

void Tyorvcheckf::Button1Click() {
    // Disabling Button1 is not enough, because keyPressEvent calls this function directly on
    // Escape.
    if (rebuild_) return;  // the rebuild finishes first
    if (Button2->isEnabled() && check_) {
        Button2Click();
        return;
    }
    hide();
}

void Tyorvcheckf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Button1Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tyorvcheckf::closeEvent(QCloseEvent* event) {
    // Closing is refused while rebuild_ is set, as there is no way here to cancel a rebuild.
    if (rebuild_) {
        event->ignore();
        return;
    }
    // A check, unlike a rebuild, is cancelled and the window then closes.
    if (check_) Button2Click();
    QWidget::closeEvent(event);
}

void Tyorvcheckf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the window just places it; its contents are reset by EJECUTA. Restoring it from
    // minimised is spontaneous and leaves it where the user put it.
    if (!event->spontaneous()) centreOnOpener(this, {ctx_.startWindow, ctx_.mainWindow});
}

void Tyorvcheckf::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising is spontaneous too and must not bring up the main window.
    if (!event->spontaneous()) ctx_.backToMain();
}

void Tyorvcheckf::Button3Click() {
    platform::FileDialogRequest request;
    request.filter = REPAIR_SAVE_REQUEST_FILTER;
    const std::string proposed = repair::withExtension(FICHERO_QVR, ".tvz");
    proposePath(request, proposed);
    auto chosen = ctx_.services.dialogs->saveFile(request);
    if (!chosen) return;
    // The request is built from the saved results, not from the file, so it describes the archive
    // as it was when checked.
    repair::TTVZ tvz = repair::requestFor(checked_, blocks_);
    const auto written = repair::SALVAR_ARCHIVO(*chosen, tvz, {FICHERO_QVR});
    if (written == repair::WriteResult::Written) {
        showMessage(ctx_.services, platform::BoxKind::Information,
                    std::string(common::DT(common::msg::YORCH_TEXTO13)) + quoted(*chosen) +
                        std::string(common::DT(common::msg::YORCH_TEXTO14)),
                    platform::Buttons::Ok);
    } else if (written == repair::WriteResult::OutputIsInput) {
        // The name chosen is that of the damaged archive itself, which gets its own message apart
        // from other write failures.
        showMessage(ctx_.services, platform::BoxKind::Warning, common::DT(repair::REPAIR_SAME_FILE),
                    platform::Buttons::Ok);
    } else {
        showMessage(ctx_.services, platform::BoxKind::Warning,
                    std::string(common::DT(common::msg::YORCH_TEXTO11)) + quoted(*chosen) +
                        std::string(common::DT(common::msg::YORCH_TEXTO12)),
                    platform::Buttons::Ok);
    }
}

// Asks for the answer, tests it against the last check, asks where to save and then starts the
// rebuild. Leaving either dialog ends it with nothing changed.
void Tyorvcheckf::Button4Click() {
    platform::FileDialogRequest open;
    open.filter = REPAIR_ANSWER_FILTER;
    auto answer = ctx_.services.dialogs->openFile(open);
    if (!answer) return;
    repair::TTVQ tvq;
    // tvq serves this test alone; the rebuild is given the path of the answer instead.
    const std::int32_t valid = repair::CHEQUEAR_FICHERO_TVQ(*answer, checked_, blocks_, tvq);
    if (valid != repair::TVQ_USABLE) {
        common::MessageId text{};
        switch (valid) {
            case repair::TVQ_INVALID: text = common::msg::YORCH_TEXTO16; break;
            case repair::TVQ_OTHER_ARCHIVE: text = common::msg::YORCH_TEXTO17; break;
            case repair::TVQ_NOTHING_NEEDED: text = common::msg::YORCH_TEXTO18; break;
            default: return;  // cannot be opened: nothing is shown
        }
        showMessage(ctx_.services, platform::BoxKind::Error, common::DT(text), platform::Buttons::Ok);
        return;
    }
    platform::FileDialogRequest save;
    save.filter = REPAIR_SAVE_ARCHIVE_FILTER;
    save.title = common::DT(common::msg::YORCH_TEXTO19);
    const std::string proposed = repair::proposedRebuildName(FICHERO_QVR);
    proposePath(save, proposed);
    auto out = ctx_.services.dialogs->saveFile(save);
    if (!out) return;
    repair::RebuildRequest r;
    r.damagedPath = FICHERO_QVR;
    r.answerPath = *answer;
    r.outPath = *out;
    r.damaged = checked_;
    r.blocks = blocks_;
    r.fileSystem = ctx_.fileSystem;
    // These buttons stay off until reparandoTimer collects the result. Button2 needs no change, as
    // it has been off since the check ended.
    Button1->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Gauge1->setValue(0);
    rebuild_ = std::make_unique<repair::RebuildJob>(std::move(r));
    reparando->start();
}

// Polls like comprobarTimer, restarting its timer only while the rebuild is running.
void Tyorvcheckf::reparandoTimer() {
    reparando->stop();
    if (!rebuild_) return;
    Gauge1->setValue(rebuild_->gauge());
    if (!rebuild_->finished()) {
        reparando->start();
        return;
    }
    // The outcome is copied out because rebuild_ is dropped next. Dropping it before the messages
    // appear means Button1Click and closeEvent no longer refuse.
    const repair::RebuildOutcome outcome = rebuild_->outcome();
    rebuild_.reset();
    // The gauge is filled whatever the outcome; the messages tell whether the rebuild worked.
    Gauge1->setValue(100);
    Button1->setEnabled(true);
    Button3->setEnabled(true);
    Button4->setEnabled(true);
    showRebuildResult(outcome);
}

// Shows one box per text, in the order rebuildTexts returns them, so one rebuild may bring up
// several in a row.
void Tyorvcheckf::showRebuildResult(const repair::RebuildOutcome& o) {
    for (const repair::RebuildText& t : repair::rebuildTexts(o))
        showMessage(ctx_.services, t.warning ? platform::BoxKind::Warning : platform::BoxKind::Information, t.text,
                    platform::Buttons::Ok);
}

}  // namespace quindrell::gui
