#pragma once
// The extraction progress window `Tfdescomprimir_proceso`: starts the extraction job that the
// archive window hands over, shows its progress snapshot (current file, gauges, remaining files,
// bytes and time, log), pauses and continues it, cancels it after a question, closes by itself
// when "Cerrar al Terminar" is ticked, and offers the sibling program when blocks were damaged.
// On hiding it brings the archive window back, or ends a command-line extraction with its status.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/common/catalogue.h"
#include "gui/extract/extract_context.h"
#include "core/extract/extraction_job.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quindrell::gui {

class Tfdescomprimir_proceso final : public QWidget {
    Q_OBJECT
public:
    explicit Tfdescomprimir_proceso(ExtractContext& context, QWidget* parent = nullptr);
    ~Tfdescomprimir_proceso() override;

    // What the archive window hands over besides the session's selection.
    struct HandOver {
        std::string destination;  // folder of the save dialog's file name
        std::string pass2;        // pass phrase 2 as typed when invisible files were revealed
        extract::CommandSwitch commandSwitch = extract::CommandSwitch::None;  // the switch that applies to the archive
        std::uint32_t skipped = 0;  // entries the archive window left out (command line)
    };
    // Sets up and starts one extraction of FICHEROS_SELECCIONADOS (the window is shown first).
    void DESCOMPRIMIR(bool OldFormat, bool Selected, const HandOver& handOver);

    // The window to show again when this one hides (the archive window).
    void setArchiveWindow(QWidget* window) { archiveWindow_ = window; }

    // --- handlers ---
    void procesadorTimer();
    void contadorTimer();
    void SpeedButton1Click();  // Cancelar / Cerrar
    void Speedbutton2Click();  // Pausa / Continuar
    void CBPrioridadChange(int index);  // the priority of the running job's threads
    void FINALIZAR();

    // A job is running (or ended and not yet released).
    bool busy() const;
    // The job's result once it has ended; nothing before.
    std::optional<extract::ExtractionResult> lastResult() const { return lastResult_; }

    // --- state ---
    bool PAUSADO = false;
    bool PUEDE_CERRAR = true;
    bool HAY_DANADOS = false;

    // --- components ---
    QGroupBox* GroupBox3 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QProgressBar* Gauge2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label12 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label20 = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* Label17 = nullptr;
    QComboBox* CBPrioridad = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QPushButton* Speedbutton2 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QTimer* procesador = nullptr;
    QTimer* contador = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relabel();
    void showProgress(const extract::ExtractionProgress& p);
    void addLog(const std::string& line);
    void takeLog();
    void jobEnded();
    // Step 4 of the Cancel/Close button: the job released; with `closing` the window hides and
    // what follows the hiding runs.
    void stopJob(bool closing);
    void afterHide();
    int commandLineStatus() const;

    ExtractContext& ctx_;
    QWidget* archiveWindow_ = nullptr;
    std::unique_ptr<extract::ExtractionRun> job_;  // QVR / QKD2, or a foreign archive's job
    std::optional<extract::ExtractionResult> lastResult_;
    HandOver handOver_;
    bool ended_ = false;       // the caption reads "Cerrar"
    bool oldFormat_ = false;   // the job extracts an old-format archive
    bool finalized_ = false;
    bool userCancelled_ = false;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
