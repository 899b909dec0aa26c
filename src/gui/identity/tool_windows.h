#pragma once
// The three conversion tools of the main window: link to picture (`Therr_n4mtocod`), picture to
// link (`Therr_codton4m`) and recovery file to picture (`Tffac`). Each hides the main window while
// it is shown and shows it again when it hides or closes; Escape hides it.

#include <QWidget>

#include "gui/app/frame_ports.h"
#include "gui/app/frame_services.h"
#include "core/common/catalogue.h"
#include "core/identity/rgb_image.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quindrell::gui {

// Base of the identity windows: the window shown again when one hides or closes (the main window,
// or the archive window for the recovery-data window), Escape, relabelling.
class IdentityTool : public QWidget {
    Q_OBJECT
public:
    IdentityTool(FrameServices& services, QWidget* mainWindow, const char* objectName, const char* windowClass);

protected:
    // Whether hiding now shows the other window again.
    virtual bool returnsOnHide() const { return true; }
    // Opens centred on the window it comes from.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape from every control of the window.
    void watchEscape();
    // Makes the window, in every language, wide enough for the whole caption made of the version
    // text and `title`.
    void keepRoomForTitle(common::MessageId title);
    virtual void relabel();

    FrameServices& services_;
    QWidget* mainWindow_;
    const char* windowClass_;
    common::ScopedLanguageListener languageListener_;
};

class Therr_n4mtocod final : public IdentityTool {
    Q_OBJECT
public:
    Therr_n4mtocod(FrameServices& services, QWidget* mainWindow);

    void CONVERTIR();
    void Memo1Change();
    void Button2Click();

    const identity::RgbImage& picture() const { return picture_; }

    QLabel* Label4 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* StaticText1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void relabel() override;

private:
    identity::RgbImage picture_;
    bool converting_ = false;
};

class Therr_codton4m final : public IdentityTool {
    Q_OBJECT
public:
    Therr_codton4m(FrameServices& services, QWidget* mainWindow);

    void Button2Click();

    QLabel* Label4 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Image1 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* StaticText1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void relabel() override;
};

class Tffac final : public IdentityTool, public RecoveryPictureWindowPort {
    Q_OBJECT
public:
    Tffac(FrameServices& services, QWidget* mainWindow);

    // --- RecoveryPictureWindowPort ---
    QWidget* widget() override { return this; }
    void CREAR(const std::string& recoveryFile) override;

    void Button2Click();

    const identity::RgbImage& picture() const { return picture_; }

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* StaticText1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void relabel() override;

private:
    void refuse(const std::string& text);
    identity::RgbImage picture_;
};

}  // namespace quindrell::gui
