#pragma once
// The recovery-data window `Tdesc_recuperacion`: for one file of the archive on show (the single
// archive or one volume of a set) it shows the N4M link and the code picture, saves the picture,
// and writes the .n4m recovery file after the check window has checked every block of that file.

#include <QWidget>
#include <cstdint>
#include <string>

#include "gui/app/frame_services.h"
#include "gui/identity/tool_windows.h"
#include "core/archive/records.h"
#include "core/common/catalogue.h"
#include "core/identity/rgb_image.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quindrell::gui {

class TDesc_check;

class Tdesc_recuperacion final : public IdentityTool {
    Q_OBJECT
public:
    // `check` runs the check of mode 2; `archiveWindow` is shown again when this window hides.
    Tdesc_recuperacion(FrameServices& services, archive::ArchiveSession& session, TDesc_check* check,
                       QWidget* archiveWindow);

    void ACTUALIZA();
    void ComboBox1Change();
    void Button2Click();  // save the picture
    void Button3Click();  // write a recovery file
    bool CREAR_RECUPERACION(const std::string& FileName);

    const identity::RgbImage& picture() const { return picture_; }

    // --- state ---
    bool ARRANCANDO = true;
    std::string FICHERO_CHECK;
    std::uint32_t CHECK_FICHEROS = 0;
    std::uint32_t CHECK_BLOQUES = 0;
    std::int64_t CHECK_INICIO = 0;
    std::int32_t CHECK_VOLUMEN = 0;

    // --- components ---
    QLabel* Label4 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    // While the check runs the archive window stays hidden, so that nothing else starts meanwhile.
    bool returnsOnHide() const override { return !checking_; }

private:
    // The record of list item `item`: 0 QVR, k >= 1 MULTI_QVR[k + 1]; null when there is none.
    const archive::TQVR* recordOf(int item) const;
    const archive::TQVR* checkedRecord() const;
    void error(const std::string& text);
    // Shows the check window for the chosen file and returns when it has hidden again.
    void runCheck();

    archive::ArchiveSession& session_;
    TDesc_check* check_;
    identity::RgbImage picture_;
    bool checking_ = false;
};

}  // namespace quindrell::gui
