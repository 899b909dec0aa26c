#pragma once
// The file selection window: a folder tree and the files and folders of the chosen folder, from
// which the user picks items for one of the creation lists (or for secure deletion). Accepting
// hands the picked paths to the search window; cancelling empties the count of the mode's list.

#include <QWidget>
#include <string>
#include <vector>

#include "core/common/catalogue.h"
#include "gui/create/search_window.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeView;

namespace quindrell::gui {

class FolderListModel;
class FolderTreeModel;
class Tcomprimirf;
class WipeSelectionTarget;

class Tfseleccionar final : public QWidget {
    Q_OBJECT
public:
    Tfseleccionar(archive::ArchiveSession& session, QWidget* parent = nullptr);
    ~Tfseleccionar() override;

    void link(Tfbusqueda* search, Tcomprimirf* options, WipeSelectionTarget* wiper);
    void setWiper(WipeSelectionTarget* wiper) { wiper_ = wiper; }

    // 1 normal, 2 protected, 3 invisible, 4 files to wipe.
    unsigned char MODO_SELECCION = 1;

    // The list of picked paths (RichEdit1), as other windows fill it before calling Button2Click.
    // Each path is kept whole, byte for byte (a name may hold line breaks and end in blanks or
    // bytes that are not UTF-8); a relative one is taken against the working folder when
    // accepted. They are handed on as they are until the user picks in the list.
    void setPickedPaths(const std::vector<std::string>& paths);
    const std::vector<std::string>& pickedPaths() const { return picked_; }
    // Shows `folder` in the list (as choosing it in the tree does), nothing picked.
    void showFolder(const std::string& folder);
    const std::string& listFolder() const;
    // Nothing picked: the list, the shown lines and the list of picked paths emptied.
    void clearPicks();
    FolderTreeModel* folderTree() const { return folders_; }
    FolderListModel* folderList() const { return entries_; }
    SelectionFilters filterSettings() const;

    // Handlers.
    void Button2Click();  // accept
    void Button1Click();  // cancel
    void Timer1Timer();
    void ShellTreeView1SelectionChanged();

    // --- components ---
    QTreeView* ShellTreeView1 = nullptr;
    QTreeView* ShellListView1 = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* TntRichEdit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    std::vector<QCheckBox*> CheckBoxes;   // CheckBox1 to CheckBox11
    std::vector<QLineEdit*> Edits;        // Edit1 to Edit3
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relabel();
    void build();
    // Keeps the shown lines and the list of picked paths in step with the items picked in the
    // list; whether any is picked.
    bool mirrorPicks();

    archive::ArchiveSession& session_;
    Tfbusqueda* search_ = nullptr;
    Tcomprimirf* options_ = nullptr;
    WipeSelectionTarget* wiper_ = nullptr;
    std::vector<std::string> picked_;  // RichEdit1
    bool handedOver_ = false;          // picked_ came from another window, not from the list
    FolderTreeModel* folders_ = nullptr;
    FolderListModel* entries_ = nullptr;
    common::ScopedLanguageListener languageListener_;
};

// A picked path made absolute and lexically normal, without a trailing "/" (except the root), so
// that names relative to its folder never climb out of it.
std::string normalPickedPath(const std::string& path);

}  // namespace quindrell::gui
