#pragma once
// The archive window `Tdescomprimirf`: shows the archive in the session (state, sizes, counts, one
// row per file), asks pass phrase 1 for protected names and pass phrase 2 for invisible files,
// and hands over to extraction, to the integrity check and to the sibling program. What it shows
// comes from the listing model (extract/listing_model.h); the window only maps it onto controls.

#include <QWidget>
#include <optional>
#include <string>

#include "gui/app/frame_ports.h"
#include "core/common/catalogue.h"
#include "gui/extract/extract_context.h"
#include "core/extract/listing_model.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace quindrell::gui {

class Tfdesccontra;
class Tfdescomprimir_proceso;
class TDesc_check;

class Tdescomprimirf final : public QWidget, public ArchiveWindowPort {
    Q_OBJECT
public:
    Tdescomprimirf(ExtractContext& context, Tfdesccontra& prompt, Tfdescomprimir_proceso& progress,
                   QWidget* parent = nullptr);
    ~Tdescomprimirf() override;

    void setCheckWindow(TDesc_check* check) { check_ = check; }
    // The recovery-data window that Button6 opens.
    void setRecoveryWindow(QWidget* window) { recovery_ = window; }
    // The wait window's bar, which a foreign archive's listing moves.
    void setWaitBar(QProgressBar* bar) { waitBar_ = bar; }

    // --- ArchiveWindowPort ---
    QWidget* widget() override { return this; }
    void clearNotes() override;
    void ACTUALIZA() override;
    bool FUN_DESCOMPRIMIR_ZIP_RAR(const std::string& name) override;

    // --- handlers ---
    void Button1Click();  // repair in the sibling program
    void Button2Click();  // extract all
    void Button3Click();  // back
    void Button4Click();  // reveal invisible files
    void Button5Click();  // integrity check
    void Button6Click();  // recovery data
    void Button7Click();  // share in the sibling program
    void Extraerestosarchivos1Click();  // extract the selected rows
    void actualiza_tTimer();

    // A check or an extraction is running: no other archive may be opened meanwhile.
    bool busy() const;

    // Set when the window closes while it is the program's main window; a listing stops.
    bool CERRAR_TOTALMENTE = false;

    // --- components ---
    QLabel* Image1 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Extraerestosarchivos1 = nullptr;
    QLabel* Label12 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QTimer* actualiza_t = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relabel();
    void applyActions(const extract::ListingActions& actions);
    // The prompt procedure: the prompt shown, this window hidden until it is answered.
    std::string askPassPhrase(bool second = false);  // the first pass phrase, or the second
    bool confirm(common::MessageId question);
    void inform(const std::string& text);
    void fail(const std::string& text);
    // Destination folder: from the switch ("-X"), or through the save dialog (preset for "-Z").
    std::optional<std::string> switchFolder();
    std::optional<std::string> dialogDestination(extract::CommandSwitch sw);
    void handOverTo(extract::Selection selection, const std::string& destination, extract::CommandSwitch sw);
    void wipePass2();

    ExtractContext& ctx_;
    Tfdesccontra& prompt_;
    Tfdescomprimir_proceso& progress_;
    TDesc_check* check_ = nullptr;
    QWidget* recovery_ = nullptr;
    QProgressBar* waitBar_ = nullptr;
    extract::Listing listing_;
    std::string typedPass2_;  // pass phrase 2 that revealed the invisible files
    std::uint32_t skipped_ = 0;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
