#pragma once
// The file search window: expands the picked paths into the creation list of the selection mode on
// a thread of its own (create/file_search.h), shows its counters and error lines every 400 ms, and
// gives control back to the options window (or the secure-deletion window) when it has found files,
// or to the selection window when it found none or was cancelled.

#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/catalogue.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quindrell::archive { class ArchiveSession; }
namespace quindrell::platform { class Dialogs; }

namespace quindrell::gui {

class Tfseleccionar;
class Tcomprimirf;
class WipeSelectionTarget;

// The filter settings of the selection window: collected and handed to the search, which keeps them
// without applying them.
struct SelectionFilters {
    // CheckBox1 to CheckBox11: filtering on, no empty folders, no hidden files, no system files, no
    // files with the listed extensions, ".TMP", ".SWP", ".DB", and the three user extensions.
    std::array<bool, 11> flags{false, true, true, true, true, true, true, true, false, false, false};
    std::array<std::string, 3> extensions;  // Edit1 to Edit3
};

class Tfbusqueda final : public QWidget {
    Q_OBJECT
public:
    Tfbusqueda(archive::ArchiveSession& session, platform::Dialogs& dialogs, QWidget* parent = nullptr);
    ~Tfbusqueda() override;

    void link(Tfseleccionar* selection, Tcomprimirf* options, WipeSelectionTarget* wiper);
    void setWiper(WipeSelectionTarget* wiper) { wiper_ = wiper; }

    // Starts a search of the picked paths.
    void EMPEZAR(const std::vector<std::string>& paths, std::int32_t count, const SelectionFilters& filters);
    void Timer1Timer();
    void Button1Click();

    // The last search ended with files found.
    bool TERMINADO = false;
    const SelectionFilters& filters() const { return filters_; }

    // --- components ---
    QPlainTextEdit* Memo1 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Arch = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Dirs = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Tam = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Search;
    void build();
    void retire();

    archive::ArchiveSession& session_;
    platform::Dialogs& dialogs_;
    Tfseleccionar* selection_ = nullptr;
    Tcomprimirf* options_ = nullptr;
    WipeSelectionTarget* wiper_ = nullptr;
    std::shared_ptr<Search> search_;
    std::vector<std::shared_ptr<Search>> retired_;  // searches told to stop; joined once ended
    std::vector<std::string> errorLines_;           // of the last search that ended
    SelectionFilters filters_;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
