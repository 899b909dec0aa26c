/*
 * Shows the contents of an opened archive and starts every extraction from it. ACTUALIZA asks the
 * extraction core for a listing, fills the labels, notes and rows from it and enables the buttons
 * the listing allows. The extracting handlers then build a selection, settle a destination folder
 * and meet in handOverTo, which puts the selection into the shared session and gives the job to
 * the progress window. The context carries the command-line run, whose switch can replace dialogs,
 * and its batch flag, under which questions are noted instead of asked. CERRAR_TOTALMENTE is the
 * flag that the long loops watch to stop early.
 */
#include "gui/platform/named_widgets.h"
#include "gui/extract/archive_window.h"
#include "gui/app/banners.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <thread>

#include "gui/app/relabel.h"
#include "core/common/general.h"
#include "gui/extract/check_window.h"
#include "core/extract/extract_messages.h"
#include "core/extract/foreign_listing.h"
#include "gui/extract/password_prompt.h"
#include "gui/extract/progress_window.h"
#include "core/extract/qvr_names.h"
#include "core/extract/safe_path.h"
#include "gui/platform/display.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

namespace {

// Item data role in column 0 that holds the listing row's own index. Extraerestosarchivos1Click
// reads it back for selectRows, so a selection does not depend on where a row stands in the widget
// or on its shown text.
constexpr int kIndexRole = Qt::UserRole;

}  // namespace

// Builds the widgets, connects them and leaves the window with a caption set but no archive
// listed; the rows come with the first ACTUALIZA. Translated captions are not set here but by
// relabel(), which finds the widgets by object name, so a renamed widget needs its caption entry
// to follow.
Tdescomprimirf::Tdescomprimirf(ExtractContext& context, Tfdesccontra& prompt, Tfdescomprimir_proceso& progress,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), ctx_(context), prompt_(prompt), progress_(progress) {
    setObjectName("descomprimirf");
    auto* column = new QVBoxLayout(this);

    Image1 = namedLabel(this, "Image1");
    Image1->setFixedHeight(10);
    Image1->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #12346e, stop:1 #7fa7e0);");
    column->addWidget(Image1);

    auto* top = new QHBoxLayout;
    GroupBox3 = new QGroupBox(this);
    GroupBox3->setObjectName("GroupBox3");
    auto* info = new QGridLayout(GroupBox3);
    Label1 = namedLabel(GroupBox3, "Label1");
    Label3 = namedLabel(GroupBox3, "Label3");
    Label2 = namedLabel(GroupBox3, "Label2");
    Label4 = namedLabel(GroupBox3, "Label4");
    Label5 = namedLabel(GroupBox3, "Label5");
    Label6 = namedLabel(GroupBox3, "Label6", "000 Bytes");
    Label7 = namedLabel(GroupBox3, "Label7");
    Label8 = namedLabel(GroupBox3, "Label8", "000N + 000O");
    Label9 = namedLabel(GroupBox3, "Label9");
    Label10 = namedLabel(GroupBox3, "Label10");
    QFont bold = Label3->font();
    bold.setBold(true);
    for (QLabel* value : {Label3, Label4, Label6, Label8, Label10}) value->setFont(bold);
    info->addWidget(Label1, 0, 0);
    info->addWidget(Label3, 0, 1);
    info->addWidget(Label2, 1, 0);
    info->addWidget(Label4, 1, 1);
    info->addWidget(Label5, 2, 0);
    info->addWidget(Label6, 2, 1);
    info->addWidget(Label7, 3, 0);
    info->addWidget(Label8, 3, 1);
    info->addWidget(Label9, 4, 0);
    info->addWidget(Label10, 4, 1);
    info->setColumnStretch(1, 1);

    auto* notes = new QVBoxLayout;
    Label11 = namedLabel(this, "Label11");
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMaximumHeight(110);
    notes->addWidget(Label11);
    notes->addWidget(Memo1);
    top->addWidget(GroupBox3, 3);
    top->addLayout(notes, 2);
    column->addLayout(top);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    auto* list = new QVBoxLayout(GroupBox1);
    ListView1 = new QTreeWidget(GroupBox1);
    ListView1->setObjectName("ListView1");
    ListView1->setColumnCount(6);
    ListView1->setRootIsDecorated(false);
    // With equal row heights the view need not measure each row, which matters for archives with
    // many thousands of files.
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without this policy Qt does not emit customContextMenuRequested, and the menu connected
    // below would not open.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    fitColumns(ListView1, 2, {1, 2});
    list->addWidget(ListView1);
    column->addWidget(GroupBox1, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Extraerestosarchivos1 = PopupMenu1->addAction(QString());
    Extraerestosarchivos1->setObjectName("Extraerestosarchivos1");
    connect(Extraerestosarchivos1, &QAction::triggered, this, &Tdescomprimirf::Extraerestosarchivos1Click);
    // The signal gives the point in the coordinates of the list's viewport, not of the list with
    // its header, so the viewport has to do the mapping or the menu would open too high.
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at)); });

    auto* progressRow = new QHBoxLayout;
    Label12 = namedLabel(this, "Label12");
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName("Gauge1");
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    progressRow->addWidget(Label12);
    progressRow->addWidget(Gauge1, 1);
    column->addLayout(progressRow);

    // Two rows of buttons, each as wide as its own captions need (in a grid the longest captions
    // of both rows would add up).
    Button2 = namedButton(this, "Button2");
    Button4 = namedButton(this, "Button4");
    Button5 = namedButton(this, "Button5");
    Button6 = namedButton(this, "Button6");
    Button1 = namedButton(this, "Button1");
    Button7 = namedButton(this, "Button7");
    Button3 = namedButton(this, "Button3");
    auto* actions = new QHBoxLayout;
    for (QPushButton* b : {Button2, Button4, Button5, Button6}) actions->addWidget(b, 1);
    auto* others = new QHBoxLayout;
    others->addWidget(Button1);
    others->addWidget(Button7);
    others->addStretch(1);
    others->addWidget(Button3);
    column->addLayout(actions);
    column->addLayout(others);
    column->addWidget(new BannerStrip(StripKind::Copy, this));

    connect(Button1, &QPushButton::clicked, this, &Tdescomprimirf::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tdescomprimirf::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tdescomprimirf::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &Tdescomprimirf::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &Tdescomprimirf::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &Tdescomprimirf::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &Tdescomprimirf::Button7Click);

    actualiza_t = new QTimer(this);
    actualiza_t->setObjectName("actualiza_t");
    // The interval is only a short delay before a listing: actualiza_tTimer stops the timer at its
    // first tick, so one start gives one ACTUALIZA.
    actualiza_t->setInterval(120);
    connect(actualiza_t, &QTimer::timeout, this, &Tdescomprimirf::actualiza_tTimer);

    // Escape closes the window from any of its controls.
    for (QWidget* w : std::initializer_list<QWidget*>{Button1, Button2, Button3, Button4, Button5, Button6, Button7,
                                                       ListView1, Memo1})
        w->installEventFilter(this);

    resize(760, 560);
    // Comes after all widgets are made, because relabel() also works on the columns of ListView1.
    // The first applyActions below likewise needs every button and the menu action to exist.
    relabel();
    applyActions([] {
        extract::ListingActions a;
        a.back = true;
        return a;
    }());
    // Registered last, so that a change of language can call relabel() only on a finished window.
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

// The second pass phrase is overwritten when the window goes, as it is when the phrase no longer
// applies.
Tdescomprimirf::~Tdescomprimirf() { wipePass2(); }

void Tdescomprimirf::relabel() {
    relabelWindow(this, "Tdescomprimirf");
    fitColumns(ListView1, 2, {1, 2});
}

// True while an extraction or a check runs. The handlers that start such work return at once in
// that case, since the running job and a new selection would share the one session. check_ may be
// null, which counts as not busy.
bool Tdescomprimirf::busy() const { return progress_.busy() || (check_ && check_->busy()); }

// Overwrites the characters before clear(), which by itself sets the length to zero and leaves the
// old text in the buffer.
void Tdescomprimirf::wipePass2() {
    std::fill(typedPass2_.begin(), typedPass2_.end(), '\0');
    typedPass2_.clear();
}

// ACTUALIZA replaces the notes only when the listing brings some, so notes of an earlier archive
// stay on show until this is called.
void Tdescomprimirf::clearNotes() { Memo1->clear(); }

// Lists a foreign archive into the session and returns whether that succeeded. It returns to its
// caller only when the worker has ended, but runs a local event loop meanwhile, so other handlers
// of the program can run during the call. A cancelled listing gives false even if the worker had
// just finished it.
bool Tdescomprimirf::FUN_DESCOMPRIMIR_ZIP_RAR(const std::string& name) {
    // The listing runs on a thread of its own (a compressed TAR is decompressed to its end), while
    // this thread keeps the windows alive and moves the wait window's bar; its boxes reach the
    // user through the dialogs, which serve questions from any thread.
    std::atomic<int> percent{0};
    // Set by the worker as its very last step. The poll timer sees it within about 30 ms and ends
    // the loop; a stop request alone does not end it, because the worker must first notice
    // keepGoing turning false and return.
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    bool listed = false;
    extract::ForeignListingUi ui;
    ui.dialogs = ctx_.services.dialogs;
    ui.progress = [&](int p) { percent.store(p, std::memory_order_relaxed); };
    ui.keepGoing = [&] { return !stop.load(std::memory_order_relaxed); };
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (waitBar_) waitBar_->setValue(percent.load(std::memory_order_relaxed));
        if (CERRAR_TOTALMENTE) stop.store(true);
        if (done.load(std::memory_order_acquire)) loop.quit();
    });
    std::thread worker([&] {
        listed = extract::FUN_DESCOMPRIMIR_ZIP_RAR(ctx_.session, name, ui);
        done.store(true, std::memory_order_release);
    });
    poll.start();
    loop.exec();
    // The worker uses locals of this function by reference, so it must be joined before they go
    // out of scope. The join also makes its plain write to listed visible to this thread.
    worker.join();
    if (waitBar_) waitBar_->setValue(0);
    return listed && !stop.load();
}

// Turns the listing's permissions into enabled controls. Checking and recovery also need their
// windows to be linked, so a listing that allows them still leaves Button5 or Button6 grey while
// check_ or recovery_ is null.
void Tdescomprimirf::applyActions(const extract::ListingActions& a) {
    Button1->setEnabled(a.repair);
    Button2->setEnabled(a.extractAll);
    Button3->setEnabled(a.back);
    Button4->setEnabled(a.invisible);
    Button5->setEnabled(a.check && check_ != nullptr);
    Button6->setEnabled(a.recovery && recovery_ != nullptr);
    Button7->setEnabled(a.share);
    Extraerestosarchivos1->setEnabled(a.extractSelected);
}

// Hides the window, lets the prompt run and shows the window again, whatever was typed. The phrase
// is returned as plain text, so the caller has to overwrite it when it is not kept, as
// Button4Click does.
std::string Tdescomprimirf::askPassPhrase(bool second) {
    // Asked with "-X" too: only the holder of the phrase can unlock the protected names. The
    // prompt opens where this window stood, and says which of the two pass phrases it asks for.
    hide();
    std::string typed =
        prompt_.ask(this, dtq(second ? dialog_msg::kSecondPassPhrase : dialog_msg::kFirstPassPhrase));
    show();
    setEnabled(true);
    ListView1->setFocus();
    return typed;
}

void Tdescomprimirf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for instance on restoring a minimised
    // window; then the window stays where the user put it. Showing it from the program, also after
    // the pass phrase prompt, places it anew.
    if (!event->spontaneous()) centreOnOpener(this, {ctx_.mainWindow});
}

// Rebuilds the whole view from the session. The order matters: the switch is settled before the
// model is asked, the buttons are cut back while the work runs, and they get their final state
// only after the rows are in. An automatic extraction comes last, since it may hide the window.
void Tdescomprimirf::ACTUALIZA() {
    auto& s = ctx_.session;
    // The second phrase belongs to invisible files already found in this archive. Once the session
    // no longer reports any, as with another archive, the phrase must not travel into the next
    // extraction.
    if (!s.QVR.OCULTOS_HALLADOS) wipePass2();
    const extract::CommandSwitch sw = ctx_.switchFor(s.NOMBRE_ARCHIVO);
    // Another archive on show: the command-line switch no longer applies to anything.
    if (ctx_.run.armed && sw == extract::CommandSwitch::None) ctx_.run.armed = false;

    // Step 1 shows at once; the rest follows the model.
    ListView1->clear();
    // Events are handled while the listing is made, so until it is complete the user is offered
    // the way back instead of actions on half a list.
    applyActions([] {
        extract::ListingActions a;
        a.back = true;
        return a;
    }());
    extract::ListingHooks hooks;
    hooks.askPass1 = [this] { return askPassPhrase(); };
    // Kept in a member, and l below only refers to it, so the reference holds for the rest of the
    // method.
    listing_ = extract::ACTUALIZA(s, sw, hooks);
    const extract::Listing& l = listing_;
    setWindowTitle(qs(l.caption));
    Label3->setText(qs(l.state));
    Label4->setText(qs(l.uncompressed));
    Label6->setText(qs(l.compressed));
    Label8->setText(qs(l.files));
    Label10->setText(qs(l.volumes));
    if (l.notes) Memo1->setPlainText(qs(*l.notes));

    // Rows, 100 at a time; the window stays responsive and a closed window stops the listing.
    const std::size_t n = l.rows.size();
    QList<QTreeWidgetItem*> batch;
    for (std::size_t i = 0; i < n; ++i) {
        const extract::ListingRow& r = l.rows[i];
        auto* item = new QTreeWidgetItem({qs(r.number), qs(r.path), qs(r.name), qs(r.size), qs(r.part), qs(r.state)});
        item->setData(0, kIndexRole, r.index);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        batch.append(item);
        if (batch.size() == 100 || i + 1 == n) {
            ListView1->addTopLevelItems(batch);
            batch.clear();
            // Percentage of rows added, in whole numbers: with 250 rows the bar shows 39 after row
            // 100, 79 after row 200 and 99 at the end. An empty listing never enters the loop, so
            // there is no division by zero.
            Gauge1->setValue(static_cast<int>(100 * i / n));
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (CERRAR_TOTALMENTE || !isVisible()) break;
        }
    }
    // Rows passed to addTopLevelItems belong to the tree and have left the batch, so this can free
    // only rows that were never handed over.
    qDeleteAll(batch);
    fitColumns(ListView1, 2, {1, 2});
    Gauge1->setValue(0);
    applyActions(l.actions);

    // Recorded before the automatic extraction starts, and only for an archive the switch applies
    // to, so the run's state already tells whether the listing was complete.
    if (sw != extract::CommandSwitch::None) ctx_.run.listed = l.complete;
    if (l.autoExtract) Button2Click();
}

// In a batch run nobody can answer, so the question is written to the notes with "[Yes]" and the
// work goes on. The overwrite question in handOverTo is settled the other way, with "[No]".
bool Tdescomprimirf::confirm(common::MessageId question) {
    if (ctx_.batch) {
        ctx_.note(std::string(common::DT(question)) + " [Yes]");
        return true;
    }
    return showMessage(ctx_.services, platform::BoxKind::Confirmation, common::DT(question),
                       platform::Buttons::YesNo) == platform::Answer::Yes;
}

void Tdescomprimirf::inform(const std::string& text) {
    showMessage(ctx_.services, platform::BoxKind::Information, text, platform::Buttons::Ok);
}

// Errors go to the notes in a batch run, where a box would wait for an answer that never comes.
void Tdescomprimirf::fail(const std::string& text) {
    if (ctx_.batch) ctx_.note(text);
    else showMessage(ctx_.services, platform::BoxKind::Error, text, platform::Buttons::Ok);
}

// Makes the folder named after the archive of the command line and returns its path. On failure it
// reports the reason and ends the command-line run with kExitUnreadable itself, so callers only
// need to return when they get no value.
std::optional<std::string> Tdescomprimirf::switchFolder() {
    const auto folder = extract::commandLineFolder(ctx_.run.file);
    if (!folder) {
        fail(extract::ownText(extract::own::FOLDER_NOT_NAMEABLE, {ctx_.run.file}));
        ctx_.finishCommandLine(kExitUnreadable);
        return std::nullopt;
    }
    // The folder is named by the program, so nothing is ever written through a link at its name.
    const int error = extract::makeNamedFolder(*folder);
    if (error != 0) {
        fail(error == ELOOP ? extract::ownText(extract::own::FOLDER_IS_LINK, {*folder})
                            : extract::ownText(extract::own::FOLDER_CANNOT_BE_MADE, {*folder, extract::systemReason(error)}));
        ctx_.finishCommandLine(kExitUnreadable);
        return std::nullopt;
    }
    return folder;
}

// Returns the destination folder, or no value when the user cancels or the switch folder fails.
// With a switch it opens a save dialog in the switch's folder with a preset name; without one it
// opens a folder chooser.
std::optional<std::string> Tdescomprimirf::dialogDestination(extract::CommandSwitch sw) {
    platform::FileDialogRequest request;
    if (sw == extract::CommandSwitch::Z || sw == extract::CommandSwitch::X) {
        const auto folder = switchFolder();
        if (!folder) return std::nullopt;
        request.folder = *folder;
        request.presetName = sw == extract::CommandSwitch::X ? "asdf.asdf" : "asdf.asd";
    } else {
        // A folder chooser, starting at the archive's folder.
        request.folder = extract::folderOf(ctx_.session.QVR.NOMBRE);
        request.title = common::DT(dialog_msg::kExtractFolderTitle);
        const auto chosen = ctx_.services.dialogs->chooseFolder(request);
        if (!chosen || chosen->empty()) return std::nullopt;
        // The destination is given a closing "/": "/home/a" becomes "/home/a/", while the root "/"
        // stays as it is. The empty answer was turned away above, so back() has a character to
        // read.
        return chosen->back() == '/' ? *chosen : *chosen + "/";
    }
    const auto chosen = ctx_.services.dialogs->saveFile(request);
    if (!chosen) return std::nullopt;
    // Only the folder of the chosen path counts; the file name, preset or typed, is dropped. A
    // bare name has no folder part and stands for the working folder, "./".
    std::string folder = extract::folderOf(*chosen);
    if (folder.empty()) folder = "./";
    return folder;
}

// The common end of all extraction routes. The selection is taken by value and moved into the
// session, so everything needed from it, such as the skipped count, is read before that. Callers
// have checked busy() and settled the destination.
void Tdescomprimirf::handOverTo(extract::Selection selection, const std::string& destination,
                                extract::CommandSwitch sw) {
    auto& s = ctx_.session;
    // Files the job will not extract, carried along for the final report: 2 protected and 1
    // incomplete give 3, and in a batch run the targets that already exist are added.
    std::uint32_t skipped = selection.skippedProtected + selection.incomplete;
    // Foreign archives replace existing files without a question, in a "-X" run too.
    if (ctx_.batch && !extract::isForeignKind(s.TIPO_ARCHIVO)) {
        // Nobody can answer the overwrite question: existing files are left as they are.
        extract::SafeDestination dest(destination);
        // The "-X" folder was named by the program, so a link at that name is refused here as it
        // is when the folder is made.
        if (sw == extract::CommandSwitch::X) dest.refuseLinkedFolder();
        skipped += extract::leaveOutExistingTargets(s, selection, dest,
                                                    [this](const std::string& question) { ctx_.note(question + " [No]"); });
        // With every target already there, nothing is handed over: the session's selection and the
        // run's flags stay untouched and this window stays open.
        if (selection.values.empty()) return;
    }
    extract::handOver(s, std::move(selection));
    // Marks the command-line request as passed on and disarms the switch, so that it is not
    // carried out a second time by a later listing.
    if (sw == extract::CommandSwitch::X || sw == extract::CommandSwitch::Z) {
        ctx_.run.handedOver = true;
        ctx_.run.armed = false;
        ctx_.run.skipped = skipped;
    }
    Tfdescomprimir_proceso::HandOver h;
    h.destination = destination;
    // Copied, not moved: the phrase stays here for further extractions until the invisible files
    // are gone from the session.
    h.pass2 = typedPass2_;
    h.commandSwitch = sw;
    h.skipped = skipped;
    progress_.setArchiveWindow(this);
    progress_.show();
    progress_.DESCOMPRIMIR(s.FORMATO_ANTIGUO, true, h);
    hide();
}

// Extracts everything, by the first route that fits: locked protected names, then "-X" on an
// own-format archive, then a foreign archive, then the folder chosen in a dialog. The order
// counts, because locked names must be caught before the routes that select all files. Refusing a
// question or cancelling a dialog ends the method with nothing changed in the session.
void Tdescomprimirf::Button2Click() {
    auto& s = ctx_.session;
    if (busy()) return;
    const extract::CommandSwitch sw = ctx_.switchFor(s.NOMBRE_ARCHIVO);
    const bool own = s.TIPO_ARCHIVO == archive::ArchiveKind::Own;

    // Protected names not unlocked: only the files with names in the clear.
    if (own && extract::protectedNamesLocked(s)) {
        if (!confirm(common::msg::DESC_TEXTO10)) return;
        extract::Selection sel = extract::selectAll(s, true);
        // Tested before a folder is asked for or made, so an archive with nothing in the clear
        // leaves no empty folder behind.
        if (sel.values.empty()) return;
        if (sel.incomplete > 0 && !confirm(common::msg::DESC_TEXTO11)) return;
        const auto dest = sw == extract::CommandSwitch::X ? switchFolder() : dialogDestination(sw);
        if (!dest) return;
        handOverTo(std::move(sel), *dest, sw);
        return;
    }
    // "-X" with an own-format archive: everything, without a dialog.
    if (sw == extract::CommandSwitch::X && own) {
        extract::Selection sel = extract::selectAll(s, false);
        if (!sel.values.empty()) {
            if (sel.incomplete > 0 && !confirm(common::msg::DESC_TEXTO11)) return;
            const auto dest = switchFolder();
            if (!dest) return;
            handOverTo(std::move(sel), *dest, sw);
            return;
        }
    }
    // A foreign archive: everything, into the folder of the switch ("-X": no dialog can be
    // answered) or of the save dialog, without a question.
    if (!own) {
        const auto dest = sw == extract::CommandSwitch::X ? switchFolder() : dialogDestination(sw);
        if (!dest) return;
        extract::Selection sel = extract::selectAllForeign(s);
        handOverTo(std::move(sel), *dest, sw);
        return;
    }
    // Through the save dialog.
    const auto dest = dialogDestination(sw);
    if (!dest) return;
    extract::Selection sel = extract::selectAll(s, false);
    if (sel.values.empty()) return;
    if (sel.incomplete > 0 && !confirm(common::msg::DESC_TEXTO11)) return;
    handOverTo(std::move(sel), *dest, sw);
}

// Extracts the rows selected in the list. It always asks for the folder with the chooser, even in
// a run with a switch, but still passes the real switch on so that handOverTo can settle the run's
// state.
void Tdescomprimirf::Extraerestosarchivos1Click() {
    auto& s = ctx_.session;
    if (busy() || !Extraerestosarchivos1->isEnabled()) return;
    std::vector<std::uint32_t> rows;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (item->isSelected()) rows.push_back(item->data(0, kIndexRole).toUInt());
    }
    if (rows.empty()) return;
    extract::Selection sel = extract::selectRows(s, rows);
    const auto dest = dialogDestination(extract::CommandSwitch::None);
    if (!dest) return;
    sel.incomplete = 0;  // no question, not even for incomplete files
    handOverTo(std::move(sel), *dest, ctx_.switchFor(s.NOMBRE_ARCHIVO));
}

// Asks for the second pass phrase and reveals the invisible files it opens. A wrong phrase is
// overwritten and leaves the listing as it was; a right one is kept for the extraction, and the
// archive is listed again so that the new rows appear.
void Tdescomprimirf::Button4Click() {
    auto& s = ctx_.session;
    if (s.QVR.OCULTOS_HALLADOS) {
        inform(std::string(common::DT(common::msg::DESC_TEXTO12)));
        return;
    }
    std::string typed = askPassPhrase(true);
    const extract::Reveal r = extract::revealInvisibleFiles(s, typed);
    if (r.result != extract::RevealResult::Revealed) {
        std::fill(typed.begin(), typed.end(), '\0');
        inform(std::string(common::DT(common::msg::DESC_TEXTO15)));
        return;
    }
    // The old phrase is overwritten first, since the move that follows would not do that.
    wipePass2();
    typedPass2_ = std::move(typed);
    inform(std::string(common::DT(common::msg::DESC_TEXTO13)) + common::INTTOSTRC(r.count) +
           std::string(common::DT(common::msg::DESC_TEXTO14)));
    ACTUALIZA();
}

void Tdescomprimirf::Button5Click() {
    if (!check_ || busy()) return;
    check_->openFromArchiveWindow(this);
    hide();
}

void Tdescomprimirf::Button6Click() {
    if (!recovery_ || busy()) return;
    recovery_->show();
    hide();
}

void Tdescomprimirf::Button1Click() { startSibling(ctx_.services, ctx_.session.QVR.NOMBRE); }
void Tdescomprimirf::Button7Click() { startSibling(ctx_.services, ctx_.session.QVR.NOMBRE); }

// Goes back to the main window. It hides this window instead of closing it, so closeEvent does not
// run and the main window is handled here.
void Tdescomprimirf::Button3Click() {
    if (ctx_.run.archiveIsMain) {
        // Opened from the command line and made the main window: going back ends the program.
        hide();
        if (ctx_.mainWindow) ctx_.mainWindow->close();
        return;
    }
    hide();
    if (ctx_.mainWindow) ctx_.mainWindow->show();
}

void Tdescomprimirf::actualiza_tTimer() {
    // Stopped first, because ACTUALIZA handles events and may wait for a pass phrase far longer
    // than 120 ms; a running timer would start a second listing inside the first.
    actualiza_t->stop();
    ACTUALIZA();
}

// Closing leads back to the main window, or ends the program when this window is the main one. In
// that case the flag is set before the main window closes, so a listing still in progress breaks
// off.
void Tdescomprimirf::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (ctx_.run.archiveIsMain) {
        CERRAR_TOTALMENTE = true;
        if (ctx_.mainWindow) ctx_.mainWindow->close();
        return;
    }
    if (ctx_.mainWindow) ctx_.mainWindow->show();
}

// Takes Escape from the controls that have this filter installed and closes the window through
// closeEvent. Returning true keeps the key from the control itself; other events pass on
// unchanged.
bool Tdescomprimirf::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quindrell::gui
