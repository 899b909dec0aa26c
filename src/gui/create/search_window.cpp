/*
 * Runs the walk over the picked paths on a worker thread while the window follows it from the
 * user-interface thread. EMPEZAR builds a Search and starts its thread and the timer; each tick of
 * Timer1Timer shows the shared counters and, once the thread has ended, moves the files into the
 * session's list for the selection mode and hides the window. Ending, cancelling and Escape all
 * leave through hideEvent, which reads TERMINADO to choose the window that goes on. Only atomics
 * and the counters are shared during the walk, and a Search stays alive until its thread is
 * joined.
 */
#include "gui/platform/named_widgets.h"
#include "gui/create/search_window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

#include "gui/app/relabel.h"
#include "core/archive/records.h"
#include "core/common/general.h"
#include "core/create/file_search.h"
#include "gui/create/options_window.h"
#include "gui/create/selection_links.h"
#include "gui/create/selection_window.h"
#include "core/platform/dialogs.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

// One search: the walking thread and what it hands over. The thread owns its own copy of the
// picked paths; the result is read only after `done` has been seen.
struct Tfbusqueda::Search {
    // Filled before the thread starts and left unchanged afterwards, so both threads may read it
    // without a lock.
    std::vector<std::string> paths;
    create::SearchCounters counters;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};  // the thread has stored its result and ended its work
    create::SearchResult result;
    std::thread thread;
    std::int32_t shownErrors = 0;  // error lines shown in Memo2 (user-interface thread)
};

Tfbusqueda::Tfbusqueda(archive::ArchiveSession& session, platform::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), session_(session), dialogs_(dialogs) {
    setObjectName("Tfbusqueda");
    build();
    relabelWindow(this, "Tfbusqueda");
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabelWindow(this, "Tfbusqueda"); });
}

Tfbusqueda::~Tfbusqueda() {
    // Moves a search still current into retired_, so the loop below covers it too. The join may
    // wait for the walk to notice the stop flag, but it can't be skipped: destroying a joinable
    // std::thread ends the program.
    retire();
    for (auto& s : retired_)
        if (s->thread.joinable()) s->thread.join();
}

// Any of the three may be null; the handlers test them before use.
void Tfbusqueda::link(Tfseleccionar* selection, Tcomprimirf* options, WipeSelectionTarget* wiper) {
    selection_ = selection;
    options_ = options;
    wiper_ = wiper;
}

void Tfbusqueda::build() {
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMaximumHeight(70);
    GroupBox5 = new QGroupBox(QString::fromUtf8("Progreso de la búsqueda"), this);
    GroupBox5->setObjectName("GroupBox5");
    Label1 = namedLabel(GroupBox5, "Label1", "Archivos:");
    Arch = namedLabel(GroupBox5, "Arch", "0");
    Label2 = namedLabel(GroupBox5, "Label2", "Carpetas:");
    Dirs = namedLabel(GroupBox5, "Dirs", "0");
    Label5 = namedLabel(GroupBox5, "Label5", "Tamaño:");
    Tam = namedLabel(GroupBox5, "Tam", "0");
    Label4 = namedLabel(GroupBox5, "Label4", "Errores:");
    Label6 = namedLabel(GroupBox5, "Label6", "0");
    Gauge1 = new QProgressBar(GroupBox5);
    Gauge1->setObjectName("Gauge1");
    Gauge1->setRange(0, 100);
    auto* grid = new QGridLayout(GroupBox5);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Arch, 0, 1, Qt::AlignRight);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Dirs, 1, 1, Qt::AlignRight);
    grid->addWidget(Label5, 2, 0);
    grid->addWidget(Tam, 2, 1, Qt::AlignRight);
    grid->addWidget(Label4, 3, 0);
    grid->addWidget(Label6, 3, 1, Qt::AlignRight);
    grid->addWidget(Gauge1, 4, 0, 1, 2);
    Label7 = namedLabel(this, "Label7", "Archivos con errores:");
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName("Memo2");
    Memo2->setReadOnly(true);
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    Button1 = new QPushButton("Cancelar", this);
    Button1->setObjectName("Button1");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    layout->addWidget(GroupBox5);
    layout->addWidget(Label7);
    layout->addWidget(Memo2, 1);
    layout->addWidget(Button1, 0, Qt::AlignRight);
    Timer1 = new QTimer(this);
    Timer1->setInterval(400);
    connect(Timer1, &QTimer::timeout, this, &Tfbusqueda::Timer1Timer);
    connect(Button1, &QPushButton::clicked, this, &Tfbusqueda::Button1Click);
    resize(420, 380);
}

void Tfbusqueda::EMPEZAR(const std::vector<std::string>& paths, std::int32_t count, const SelectionFilters& filters) {
    // Timer1Timer looks only at search_, so once the previous search is retired its late result
    // can't reach the session.
    retire();
    filters_ = filters;
    // Stays false until a result is accepted, so hiding the window during the walk counts as a
    // cancel.
    TERMINADO = false;
    errorLines_.clear();
    auto search = std::make_shared<Search>();
    // Keeps the copied range inside the vector: with 3 paths, a count of 5 gives 3 and a count of
    // -1 gives 0.
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(paths.size())));
    search->paths.assign(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(n));
    create::SearchTexts texts;
    texts.cannotOpen = std::string(common::DT(common::msg::BUSQUEDA_TEX1));
    texts.notFileOrFolder = std::string(common::DT(common::msg::BUSQUEDA_TEX2));
    // Files to wipe: no symbolic link is followed, so that nothing outside the picked files changes.
    const auto links = selection_ && selection_->MODO_SELECCION == SELECTION_WIPE ? create::Links::Keep
                                                                                  : create::Links::Follow;
    // The raw pointer outlives the move into search_ below, since only the shared_ptr moves, not
    // the Search. The texts and the link mode are locals, so the thread takes copies.
    Search* s = search.get();
    search->thread = std::thread([s, texts, links] {
        s->result = create::searchFiles(s->paths, s->counters, s->stop, texts, links);
        // Must come last: the release store, paired with the acquire load in Timer1Timer, makes
        // the stored result visible there.
        s->done.store(true, std::memory_order_release);
    });
    search_ = std::move(search);
    Arch->setText("0");
    Dirs->setText("0");
    Tam->setText("0");
    Label6->setText("0");
    Gauge1->setValue(0);
    Memo2->clear();
    Timer1->start();
}

void Tfbusqueda::Timer1Timer() {
    if (!search_) {
        Timer1->stop();
        return;
    }
    Search& s = *search_;
    // Read before the counters, so that when it is true the figures shown below are the final
    // ones.
    const bool done = s.done.load(std::memory_order_acquire);
    Arch->setText(qs(common::INTTOSTRC(s.counters.files.load())));
    Dirs->setText(qs(common::INTTOSTRC(s.counters.folders.load())));
    Tam->setText(qs(common::INTTOSTRC(s.counters.bytes.load())));
    Label6->setText(qs(common::INTTOSTRC(s.counters.errors.load())));
    // No paths would mean a division by zero. With 3 of 8 paths the bar shows 3 * 100 / 8 = 37;
    // the 64-bit product can't overflow.
    if (!s.paths.empty())
        Gauge1->setValue(static_cast<int>(std::int64_t{s.counters.nextPath.load()} * 100 /
                                          static_cast<std::int64_t>(s.paths.size())));
    if (s.shownErrors != s.counters.errors.load()) {
        QStringList lines;
        for (const std::string& line : s.counters.errorLinesCopy()) lines << qs(line);
        // Takes the number of lines really copied, not the counter: if the two differ at this
        // moment, the next tick copies again.
        s.shownErrors = static_cast<std::int32_t>(lines.size());
        Memo2->setPlainText(lines.join('\n'));
    }
    // The result may be read only once done is set, hence the order of the tests. A stopped walk
    // never reaches the session's lists.
    if (!done || s.result.stopped) return;

    const unsigned char mode = selection_ ? selection_->MODO_SELECCION : SELECTION_NORMAL;
    // Counted before the switch, which moves the vector away.
    const auto files = static_cast<std::int32_t>(s.result.files.size());
    switch (mode) {
        case SELECTION_PROTECTED:
            session_.COMPO_LISTA_NUMERO = files;
            session_.COMPO_LISTA_FICHEROS = std::move(s.result.files);
            session_.COMPO_TAM_TOTAL = s.result.bytes;
            session_.COMPO_HIDDEN = s.result.hidden;
            break;
        case SELECTION_INVISIBLE:
            session_.COMPI_LISTA_NUMERO = files;
            session_.COMPI_LISTA_FICHEROS = std::move(s.result.files);
            session_.COMPI_TAM_TOTAL = s.result.bytes;
            session_.COMPI_HIDDEN = s.result.hidden;
            break;
        // The wipe mode shares the normal list.
        default:
            session_.COMP_LISTA_NUMERO = files;
            session_.COMP_LISTA_FICHEROS = std::move(s.result.files);
            session_.COMP_TAM_TOTAL = s.result.bytes;
            session_.COMP_HIDDEN = s.result.hidden;
            break;
    }
    // Kept outside the Search because hideEvent retires it before handing these lines to the
    // wiper.
    errorLines_ = s.counters.errorLinesCopy();
    Timer1->stop();
    // TERMINADO is still false here, so hiding brings the selection window back before the message
    // appears. An empty wipe search goes on instead, so that the wiper still gets the error lines.
    if (files == 0 && mode != SELECTION_WIPE) {
        hide();
        dialogs_.message(platform::BoxKind::Warning, windowTitle().toStdString(),
                         common::DT(common::msg::BUSQUEDA_TEX3), platform::Buttons::Ok);
        return;
    }
    // Must be set before hide(), whose hideEvent reads it.
    TERMINADO = true;
    hide();
}

void Tfbusqueda::Button1Click() { hide(); }

// Called at each start, hide and destruction, and never waits for a walk still under way, so the
// window stays responsive.
void Tfbusqueda::retire() {
    // Searches that have ended are joined; a running one is told to stop and joined later.
    for (auto it = retired_.begin(); it != retired_.end();) {
        if ((*it)->done.load(std::memory_order_acquire)) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = retired_.erase(it);
        } else {
            ++it;
        }
    }
    if (!search_) return;
    search_->stop.store(true, std::memory_order_release);
    // Even a search that has already ended is parked here; the next call or the destructor joins
    // it.
    retired_.push_back(std::move(search_));
    search_.reset();
}

void Tfbusqueda::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) centreOnOpener(this, {selection_, dynamic_cast<const QWidget*>(wiper_), options_});
}

void Tfbusqueda::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising: the search goes on.
    if (event->spontaneous()) return;
    Timer1->stop();
    retire();
    if (selection_) selection_->setEnabled(true);
    const unsigned char mode = selection_ ? selection_->MODO_SELECCION : SELECTION_NORMAL;
    if (TERMINADO) {
        if (mode == SELECTION_WIPE) {
            if (wiper_) wiper_->searchFinished(errorLines_);
        } else if (options_) {
            options_->model().NR = false;
            if (!options_->isVisible()) options_->show();
            options_->CONT_ACTUALIZAR_DATOS();
            options_->activateWindow();
            options_->setFocus();
        }
    } else if (selection_) {
        selection_->Timer1->start();
        selection_->show();
    }
}

void Tfbusqueda::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quindrell::gui
