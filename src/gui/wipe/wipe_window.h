#pragma once
// The secure-deletion window: the files come from the selection window in mode 4 (or are dropped
// on the window, or named after "-F"), the user picks a level and whether to rename, confirms, and
// the wiping engine destroys them on its own thread while a timer shows its progress and log.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/common/catalogue.h"
#include "gui/create/selection_links.h"
#include "core/wipe/wipe_job.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTimer;

namespace quindrell::archive { class ArchiveSession; }
namespace quindrell::platform { class Dialogs; }

namespace quindrell::gui {

class Tfseleccionar;

class Tdestructorf final : public QWidget, public WipeSelectionTarget {
    Q_OBJECT
public:
    // The window's fixed size.
    static constexpr int kWidth = 467;
    static constexpr int kHeight = 500;

    // `closeAfterRun`: the program was started with "-F".
    Tdestructorf(archive::ArchiveSession& session, platform::Dialogs& dialogs, QWidget* mainWindow,
                 Tfseleccionar* selection, bool closeAfterRun, wipe::WipeFiles& files = wipe::systemWipeFiles(),
                 QWidget* parent = nullptr);
    ~Tdestructorf() override;

    // --- WipeSelectionTarget ---
    void selectionCancelled() override;
    void searchFinished(const std::vector<std::string>& errorLines) override;

    // Shows the counts of the chosen list and enables the start button when it holds bytes.
    void ACTUALIZAR();
    // Level buttons: passes, pattern level and the totals.
    void ACTUALIZA_BOTONES();
    // Files or folders handed over by a drop or the command line: searched in mode 4 while the
    // window stays visible. Each name is taken whole, as given (never split or trimmed); names
    // that are not found are logged. Ignored while the window is busy.
    void FormDropFiles(const std::vector<std::string>& names);

    void btn1Click();   // choose the files
    void btn2Click();   // to the background
    void btn3Click();   // destroy
    void Button1Click(); // cancel while busy, close when idle
    void tmr1Timer();   // time left, every 3 s

    bool OCUPADO = false;
    bool DES_CERRADO = false;
    bool running() const { return job_ != nullptr; }
    // The run's passes and pattern level from the checked button.
    int DES_VECES = 1;
    int DES_COMPLEJIDAD = 1;

    // --- components (named as in the label tables) ---
    QLabel* img1 = nullptr;
    QLabel* lbl1 = nullptr;
    QLabel* txt1 = nullptr;
    QLabel* lblCow = nullptr;  // warning for copy-on-write file systems
    QPushButton* btn1 = nullptr;
    QGroupBox* grp1 = nullptr;
    QLabel* lbl2 = nullptr;
    QRadioButton* rb1 = nullptr;
    QRadioButton* rb2 = nullptr;
    QRadioButton* rb3 = nullptr;
    QRadioButton* rb4 = nullptr;
    QCheckBox* chk1 = nullptr;
    QPushButton* btn3 = nullptr;
    QLabel* lbl3 = nullptr;
    QLabel* lbl5 = nullptr;
    QLabel* lbl9 = nullptr;
    QLabel* lbl10 = nullptr;
    QLabel* lbl4 = nullptr;
    QLabel* lbl6 = nullptr;
    QLabel* lbl11 = nullptr;
    QLabel* lbl12 = nullptr;
    QLabel* lbl7 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QLabel* lbl8 = nullptr;
    QProgressBar* g1 = nullptr;
    QLabel* lbl13 = nullptr;
    QLabel* lbl14 = nullptr;
    QLabel* lbl15 = nullptr;
    QLabel* lbl16 = nullptr;
    QPlainTextEdit* mmo1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* btn2 = nullptr;
    QLabel* img2 = nullptr;  // banner strip
    QSystemTrayIcon* trycn1 = nullptr;  // only where the desktop has a tray
    QMenu* pm1 = nullptr;
    QAction* Restaurar1 = nullptr;
    QAction* Progreso01 = nullptr;
    QTimer* tmr1 = nullptr;    // 3,000 ms: rate and time left
    QTimer* watch = nullptr;   // reads the engine's progress and log while a run is on

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build();
    void relabel();
    void log(const std::string& line);
    void refresh();      // the display refresh of a run
    void runEnded();
    void restore();      // from the tray

    archive::ArchiveSession& session_;
    platform::Dialogs& dialogs_;
    QWidget* mainWindow_;
    Tfseleccionar* selection_;
    bool closeAfterRun_;
    wipe::WipeFiles& files_;
    std::unique_ptr<wipe::WipeJob> job_;
    bool cancelRequested_ = false;
    bool searchErrors_ = false;      // the last search met names it could not use
    std::int64_t previousDone_ = 0;  // ANT_DES_TAM_PROCESADO
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
