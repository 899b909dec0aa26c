#pragma once
// The compression progress window: runs one archive-creation job and shows its progress.
//
// The job (create/compression_job.h) runs on its own threads; a 100 ms timer reads its progress
// snapshot and log, a 1 s timer (from the start of the blocks) the time left. Pause and Continue
// hold and release the job; Cancel asks whether to stop and whether to delete the unfinished
// archive. Yes to the second question deletes the output being written; No keeps it under its
// name. The complete volumes of a set stay either way.

#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/catalogue.h"
#include "core/create/compression_job.h"
#include "gui/create/creation_run.h"
#include "core/create/zip_job.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quindrell::gui {

class Tfcomprimiendo final : public QWidget {
    Q_OBJECT
public:
    // `dialogs` answers the job's questions and the cancel questions; `mainWindow` is shown again
    // when this window hides. `services` are handed to every job (dialogs filled in here).
    Tfcomprimiendo(platform::Dialogs& dialogs, QWidget* mainWindow, create::JobServices services = {},
                   QWidget* parent = nullptr);
    ~Tfcomprimiendo() override;

    // Starts a job (the window must be shown). Every job starts with a fresh display.
    void COMPRIMIR(create::JobSettings settings);
    // Starts a ZIP job of the normal list (zip_route.cpp).
    void COMPRIMIR(create::ZipSettings settings);

    void setMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }

    // Handlers.
    void ACTUALIZA_DATOS();
    void procesadorTimer();
    void contadorTimer();
    void CBPrioridadChange(int index);
    void Speedbutton1Click();
    void Speedbutton2Click();

    // A job is running or winding down.
    bool running() const { return job_ != nullptr; }
    bool paused() const { return paused_; }
    bool finished() const { return ended_; }
    // The result of the last job once it has ended.
    create::JobResult lastResult() const { return result_; }

    // --- components ---
    QLabel* Label1 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label10 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label12 = nullptr;
    QProgressBar* Gauge2 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QLabel* Label15 = nullptr;
    QProgressBar* Gauge3 = nullptr;
    QPlainTextEdit* RichEdit1 = nullptr;
    QLabel* Label17 = nullptr;
    QComboBox* CBPrioridad = nullptr;
    QLabel* Label20 = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* Label22 = nullptr;
    QProgressBar* Gauge4 = nullptr;
    QLabel* Label23 = nullptr;
    QProgressBar* Gauge5 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* Speedbutton1 = nullptr;
    QPushButton* Speedbutton2 = nullptr;
    QLabel* Image2 = nullptr;
    QTimer* procesador = nullptr;
    QTimer* contador = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void relabel();
    void log(const std::string& line);
    void takeLog();
    void jobEnded();
    void cleanUp();

    platform::Dialogs& dialogs_;
    QWidget* mainWindow_;
    create::JobServices services_;
    std::unique_ptr<CreationRun> job_;
    std::unique_ptr<CreationRun> zipRun();
    std::optional<create::ZipSettings> pendingZip_;  // the ZIP job COMPRIMIR is starting
    create::JobResult result_;
    bool paused_ = false;
    bool ended_ = true;       // no job running (the Cancel button reads "Cerrar" once a job ended)
    bool mayClose_ = true;
    std::int64_t lastRemaining_ = 0;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
