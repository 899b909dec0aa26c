#pragma once
// The check window `TDesc_check`: runs the integrity check (extract/integrity_check.h) of the
// archive on show (mode 1, opened by the archive window) or of one file chosen by the recovery
// window (mode 2), shows its progress and log lines, and marks the checked entries at the end.

#include <QWidget>
#include <memory>

#include "core/common/catalogue.h"
#include "gui/extract/extract_context.h"
#include "core/extract/integrity_check.h"

class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quindrell::gui {

class Tdescomprimirf;

class TDesc_check final : public QWidget {
    Q_OBJECT
public:
    explicit TDesc_check(ExtractContext& context, QWidget* parent = nullptr);
    ~TDesc_check() override;

    // Mode 1: the archive on show; the archive window comes back with a refresh when this window
    // hides.
    void openFromArchiveWindow(Tdescomprimirf* archiveWindow);
    // Mode 2: one file of the archive (0: the file QVR describes, else the MULTI_QVR index); the
    // opener is shown again when this window hides, and reads CANCELADO and RESULTADO.
    void openForVolume(std::uint32_t volume, QWidget* opener);

    // A check is running.
    bool busy() const;

    void comprobarTimer();
    void Button1Click();

    // --- state ---
    bool PUEDE_CERRAR = true;
    bool CANCELADO = false;
    std::uint16_t RESULTADO = 0;
    std::uint8_t MODO = 1;

    // --- components ---
    QProgressBar* Gauge1 = nullptr;
    QPushButton* Button1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QTimer* comprobar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relabel();
    void release();
    void showLines(const std::vector<std::string>& lines);
    void backToOpener();

    ExtractContext& ctx_;
    Tdescomprimirf* archiveWindow_ = nullptr;
    QWidget* opener_ = nullptr;
    std::uint32_t volume_ = 0;
    std::unique_ptr<extract::IntegrityCheck> check_;
    std::size_t shownLines_ = 0;
    bool ended_ = false;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
