#pragma once
// The repair tool's answer window `Tyorvizrecf`: shown with a request loaded, it checks the intact
// copy the user opens (same archive, no damage, every block matching its digest) on an engine
// thread and writes the answer from it.

#include <QWidget>
#include <memory>
#include <string>

#include "gui/app/frame_ports.h"
#include "core/common/catalogue.h"
#include "core/repair/block_check.h"
#include "gui/repair/repair_context.h"
#include "core/repair/tvz_file.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quindrell::gui {

class Tyorvizrecf final : public QWidget, public RequestWindowPort {
    Q_OBJECT
public:
    explicit Tyorvizrecf(RepairContext& context, QWidget* parent = nullptr);
    ~Tyorvizrecf() override;

    // --- RequestWindowPort ---
    QWidget* widget() override { return this; }
    // Reads a request into TTVZ: 0 usable, 1 invalid, 2 nothing to repair.
    int CHEQUEAR_TVZ(const std::string& name) override;
    void setFicheroTvz(const std::string& name) override { FICHERO_TVZ = name; }

    // Checks the copy chosen with Button4.
    void EJECUTA(const std::string& copy);
    void comprobarTimer();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    bool busy() const;

    // --- state ---
    std::string FICHERO_TVZ;
    repair::TTVZ TVZ;
    bool CANCELADO = false;

    // --- components ---
    QLabel* Label1 = nullptr;
    QPushButton* Button4 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* Gauge2 = nullptr;
    QProgressBar* Gauge3 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label29 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label16 = nullptr;
    QPushButton* Button3 = nullptr;
    QPlainTextEdit* RichEdit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* comprobar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relabel();
    void setStatus(std::uint16_t id);
    void setButton1(std::uint16_t id);

    RepairContext& ctx_;
    std::unique_ptr<repair::RepairCheck> check_;
    std::string copy_;
    archive::TQVR copyRecord_;  // the records of the copy accepted last
    std::size_t shownLines_ = 0;
    std::uint16_t statusId_ = 0;
    std::uint16_t button1Id_ = 0;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
