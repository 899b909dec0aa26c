#include "gui/create/selection_window.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "gui/app/relabel.h"
#include "core/archive/records.h"
#include "core/create/options_model.h"
#include "gui/create/folder_models.h"
#include "gui/create/options_window.h"
#include "gui/create/selection_links.h"
#include "core/extract/safe_path.h"
#include "gui/platform/display.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

std::string normalPickedPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) p = path;
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The label tables, and the list's caption (message 397), which they leave in Spanish.
void Tfseleccionar::relabel() {
    relabelWindow(this, "Tfseleccionar");
    Label1->setText(qs(std::string(common::DT(397u))));
}

Tfseleccionar::Tfseleccionar(archive::ArchiveSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session) {
    setObjectName("Tfseleccionar");
    build();
    relabel();
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) {
        relabel();
        fitColumns(ShellListView1);
    });
}

Tfseleccionar::~Tfseleccionar() = default;

void Tfseleccionar::link(Tfbusqueda* search, Tcomprimirf* options, WipeSelectionTarget* wiper) {
    search_ = search;
    options_ = options;
    wiper_ = wiper;
}

void Tfseleccionar::build() {
    folders_ = new FolderTreeModel(this);
    entries_ = new FolderListModel(this);

    ShellTreeView1 = new QTreeView(this);
    ShellTreeView1->setObjectName("ShellTreeView1");
    ShellTreeView1->setModel(folders_);
    ShellTreeView1->header()->hide();

    // The files as the desktop's file dialogs show them: icon and name, size, date.
    ShellListView1 = new QTreeView(this);
    ShellListView1->setObjectName("ShellListView1");
    ShellListView1->setModel(entries_);
    ShellListView1->setRootIsDecorated(false);
    ShellListView1->setItemsExpandable(false);
    ShellListView1->setUniformRowHeights(true);
    ShellListView1->setSortingEnabled(true);
    ShellListView1->sortByColumn(0, Qt::AscendingOrder);
    ShellListView1->hideColumn(FolderListModel::Type);  // the icon says it
    ShellListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ShellListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    fitColumns(ShellListView1);
    // A pick made in the list rules over paths another window handed over.
    connect(ShellListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { handedOver_ = false; });
    // Opens at the home folder, shown in the tree too.
    const char* homeBytes = std::getenv("HOME");
    const std::string home = homeBytes && homeBytes[0] == '/' ? std::string(homeBytes) : QDir::homePath().toStdString();
    showFolder(home);
    const QModelIndex homeNode = folders_->indexOf(home);
    ShellTreeView1->setCurrentIndex(homeNode);
    ShellTreeView1->scrollTo(homeNode);

    Label1 = new QLabel(QString::fromUtf8("Archivos seleccionados:"), this);
    Label1->setObjectName("Label1");
    TntRichEdit1 = new QPlainTextEdit(this);
    TntRichEdit1->setObjectName("TntRichEdit1");
    TntRichEdit1->setReadOnly(true);
    TntRichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    TntRichEdit1->setMaximumHeight(90);

    GroupBox2 = new QGroupBox("Filtros", this);
    GroupBox2->setObjectName("GroupBox2");
    auto* filters = new QGridLayout(GroupBox2);
    const char* captions[] = {"Activar los filtros", "Omitir las carpetas vacías", "Omitir los archivos ocultos",
                              "Omitir los archivos de sistema", "Omitir los archivos con estas extensiones:",
                              ".TMP", ".SWP", ".DB", "", "", ""};
    for (int i = 0; i < 11; ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(captions[i]), GroupBox2);
        box->setObjectName(QString("CheckBox%1").arg(i + 1));
        box->setChecked(i >= 1 && i <= 7);
        CheckBoxes.push_back(box);
    }
    for (int i = 0; i < 3; ++i) {
        auto* edit = new QLineEdit(GroupBox2);
        edit->setObjectName(QString("Edit%1").arg(i + 1));
        edit->setMaximumWidth(60);
        Edits.push_back(edit);
    }
    // Two switches a row, so that the lists keep the room.
    for (int i = 0; i < 4; ++i) filters->addWidget(CheckBoxes[static_cast<std::size_t>(i)], i / 2, (i % 2) * 3, 1, 3);
    filters->addWidget(CheckBoxes[4], 2, 0, 1, 6);
    for (int i = 0; i < 3; ++i) filters->addWidget(CheckBoxes[static_cast<std::size_t>(5 + i)], 3, i * 2, 1, 2);
    // Each own extension: its check box right before its edit box, under the fixed ones.
    for (int i = 0; i < 3; ++i) {
        auto* own = new QHBoxLayout;
        own->setSpacing(2);
        own->addWidget(CheckBoxes[static_cast<std::size_t>(8 + i)]);
        own->addWidget(Edits[static_cast<std::size_t>(i)]);
        own->addStretch(1);
        filters->addLayout(own, 4, i * 2, 1, 2);
    }
    filters->setVerticalSpacing(2);

    Button1 = new QPushButton("Cancelar", this);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton("Aceptar", this);
    Button2->setObjectName("Button2");
    Button2->setEnabled(false);

    auto* split = new QSplitter(this);
    split->addWidget(ShellTreeView1);
    split->addWidget(ShellListView1);
    split->setStretchFactor(1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(GroupBox2, 1);
    auto* side = new QVBoxLayout;
    side->addStretch();
    side->addWidget(Button2);
    side->addWidget(Button1);
    bottom->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split, 1);
    layout->addWidget(Label1);
    layout->addWidget(TntRichEdit1);
    layout->addLayout(bottom);

    Timer1 = new QTimer(this);
    Timer1->setInterval(400);
    connect(Timer1, &QTimer::timeout, this, &Tfseleccionar::Timer1Timer);
    connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &Tfseleccionar::ShellTreeView1SelectionChanged);
    connect(Button1, &QPushButton::clicked, this, &Tfseleccionar::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tfseleccionar::Button2Click);
    resize(760, 600);
}

void Tfseleccionar::showFolder(const std::string& folder) {
    // The items picked in the folder left behind are no longer in sight: none stays picked.
    entries_->setFolder(folder);
    handedOver_ = false;
    if (isVisible()) mirrorPicks();
}

const std::string& Tfseleccionar::listFolder() const { return entries_->folder(); }

void Tfseleccionar::ShellTreeView1SelectionChanged() {
    if (!isVisible()) return;
    const QModelIndex current = ShellTreeView1->currentIndex();
    if (current.isValid()) showFolder(folders_->path(current));
}

void Tfseleccionar::setPickedPaths(const std::vector<std::string>& paths) {
    picked_ = paths;
    handedOver_ = true;
}

void Tfseleccionar::clearPicks() {
    ShellListView1->selectionModel()->clearSelection();
    TntRichEdit1->clear();
    picked_.clear();
    handedOver_ = false;
    Button2->setEnabled(false);
}

SelectionFilters Tfseleccionar::filterSettings() const {
    SelectionFilters f;
    for (std::size_t i = 0; i < f.flags.size(); ++i) f.flags[i] = CheckBoxes[i]->isChecked();
    for (std::size_t i = 0; i < f.extensions.size(); ++i) f.extensions[i] = Edits[i]->text().toStdString();
    return f;
}

bool Tfseleccionar::mirrorPicks() {
    QModelIndexList picked = ShellListView1->selectionModel()->selectedRows(FolderListModel::Name);
    std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    if (picked.isEmpty()) {
        TntRichEdit1->clear();
        Button2->setEnabled(false);
        return false;
    }
    std::vector<std::string> paths;
    for (const QModelIndex& index : picked) paths.push_back(entries_->path(index));
    const bool same = TntRichEdit1->blockCount() == static_cast<int>(paths.size()) &&
                      !TntRichEdit1->toPlainText().isEmpty() && picked_ == paths;
    if (!same) {
        QStringList shown;
        for (const std::string& p : paths) {
            std::error_code ec;
            const bool folderItem = std::filesystem::is_directory(p, ec);
            shown << QString(folderItem ? "D" : "A") + "-\"" + qs(common::escapeForTerminal(p)) + "\"";
        }
        TntRichEdit1->setPlainText(shown.join('\n'));
        picked_ = std::move(paths);
    }
    handedOver_ = false;
    Button2->setEnabled(true);
    return true;
}

void Tfseleccionar::Timer1Timer() {
    Timer1->stop();
    if (!isVisible()) return;
    mirrorPicks();
    Timer1->start();
}

void Tfseleccionar::Button2Click() {
    // Accepted in the window, it hands on what the list shows picked at this moment (the mirror
    // may not have caught up with the last click yet), and nothing when nothing is picked.
    if (isVisible() && !handedOver_ && !mirrorPicks()) return;
    // An empty name names nothing (made absolute it would be the working folder): it reaches the
    // search as it is, which reports it. Files to wipe are named as the system resolves the name,
    // so a relative one only gains the working folder in front ("link/../f" is not made "f", nor
    // "f/" made "f").
    std::vector<std::string> paths;
    std::error_code ec;
    const std::string here = std::filesystem::current_path(ec).string();
    for (const std::string& p : picked_) {
        if (p.empty() || (MODO_SELECCION == SELECTION_WIPE && (p.front() == '/' || here.empty())))
            paths.push_back(p);
        else if (MODO_SELECCION == SELECTION_WIPE)
            paths.push_back(here + "/" + p);
        else
            paths.push_back(normalPickedPath(p));
    }
    if (paths.empty()) return;
    const std::string base = create::folderPart(paths.front());
    switch (MODO_SELECCION) {
        case SELECTION_PROTECTED: session_.COMPO_PATH = base; break;
        case SELECTION_INVISIBLE: session_.COMPI_PATH = base; break;
        default: session_.COMP_PATH = base; break;
    }
    if (search_) search_->show();
    hide();
    if (search_) search_->EMPEZAR(paths, static_cast<std::int32_t>(paths.size()), filterSettings());
    Timer1->stop();
}

void Tfseleccionar::Button1Click() { hide(); }

void Tfseleccionar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // Files to wipe are only ever those picked for it: whatever an archive's choice left picked
    // is let go.
    if (MODO_SELECCION == SELECTION_WIPE) clearPicks();
    // On the window that asks for the files: the wiper in mode 4, else the options window.
    const QWidget* wiper = dynamic_cast<const QWidget*>(wiper_);
    if (MODO_SELECCION == SELECTION_WIPE)
        centreOnOpener(this, {wiper, options_});
    else
        centreOnOpener(this, {options_, wiper});
    Timer1->start();
}

void Tfseleccionar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    if (search_ && search_->isVisible()) return;  // accepted: the search takes over
    switch (MODO_SELECCION) {
        case SELECTION_PROTECTED:
            session_.COMPO_TAM_TOTAL = 0;
            session_.COMPO_LISTA_NUMERO = 0;
            break;
        case SELECTION_INVISIBLE:
            session_.COMPI_TAM_TOTAL = 0;
            session_.COMPI_LISTA_NUMERO = 0;
            break;
        default:
            session_.COMP_TAM_TOTAL = 0;
            session_.COMP_LISTA_NUMERO = 0;
            break;
    }
    Timer1->stop();
    if (MODO_SELECCION == SELECTION_WIPE) {
        if (wiper_) wiper_->selectionCancelled();
        return;
    }
    if (options_) {
        options_->model().NR = false;
        if (!options_->isVisible()) options_->show();
        options_->CONT_ACTUALIZAR_DATOS();
    }
}

void Tfseleccionar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quindrell::gui
