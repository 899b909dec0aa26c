#pragma once
// The repair tool's check window `Tyorvcheckf`: checks one archive file (repair/block_check.h) on
// an engine thread, shows its progress, log and verdict, writes the repair request of a damaged
// archive and rebuilds it with an answer (repair/rebuild.h), also on an engine thread.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/common/catalogue.h"
#include "core/repair/block_check.h"
#include "core/repair/rebuild.h"
#include "gui/repair/repair_context.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quindrell::gui {

class Tyorvcheckf final : public QWidget {
    Q_OBJECT
public:
    explicit Tyorvcheckf(RepairContext& context, QWidget* parent = nullptr);
    ~Tyorvcheckf() override;

    // Runs one check of FICHERO_QVR.
    void EJECUTA();
    void comprobarTimer();
    void reparandoTimer();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    // A check or a rebuild is running.
    bool busy() const;

    // --- state ---
    std::string FICHERO_QVR;
    bool CANCELADO = false;
    std::uint32_t DANADOS = 0;        // damaged blocks, from the check at its end
    std::uint64_t TAM_DANADOS = 0;    // their stored bytes

    // --- components ---
    QLabel* Label1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* Gauge2 = nullptr;
    QProgressBar* Gauge3 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label29 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label17 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label18 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QPlainTextEdit* RichEdit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* comprobar = nullptr;
    QTimer* reparando = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relabel();
    void showFraming();
    void showStatus();
    void showCounts(std::uint32_t count, std::uint64_t bytes, std::uint64_t base, std::uint32_t blocks);
    void finishCheck();
    void showRebuildResult(const repair::RebuildOutcome& outcome);

    RepairContext& ctx_;
    std::unique_ptr<repair::RepairCheck> check_;
    std::unique_ptr<repair::RebuildJob> rebuild_;
    // The records of the archive checked last and the state of its blocks: what a request and a
    // repair are made from (the answer window checks other files meanwhile).
    archive::TQVR checked_;
    std::vector<repair::BlockState> blocks_;
    std::size_t shownLines_ = 0;
    bool framingShown_ = false;
    // The status shown: a message, or a fixed text ("---") when `statusId_` is 0.
    std::uint16_t statusId_ = 0;
    std::string statusText_;
    std::uint16_t button1Id_ = 0;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
