#pragma once
// The program's options window (menu "Opciones"): two pages over the settings model, the interface
// page and the default wipe method. Accept copies the controls into the settings; the settings file
// is written when the main window closes. Cancel, Escape and closing keep the settings as they were.
// Hiding the window shows the main window again.

#include <QDialog>

#include "core/common/catalogue.h"
#include "core/common/settings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace quindrell::gui {

class Topcionesf final : public QDialog {
    Q_OBJECT
public:
    Topcionesf(common::Settings& settings, QWidget* mainWindow, QWidget* parent = nullptr);

    // Loads the controls from the settings (also done whenever the window is shown).
    void FormShow();
    void Button1Click();  // accept
    void Button2Click();  // cancel
    void Button3Click();  // defaults (controls only)

    QLabel* Label1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QCheckBox* CheckBox5 = nullptr;   // close the compression window when done
    QCheckBox* CheckBox1 = nullptr;   // close the extraction window when done
    QCheckBox* CheckBox8 = nullptr;   // remember the main window's position
    QCheckBox* CheckBox10 = nullptr;  // look for new versions at start-up
    QGroupBox* GroupBox1 = nullptr;   // file types (shown disabled)
    QLabel* Label2 = nullptr;
    QCheckBox* CheckBox4 = nullptr;   // .QVR
    QCheckBox* CheckBox6 = nullptr;   // .TVZ
    QCheckBox* CheckBox7 = nullptr;   // .TVQ
    QCheckBox* CheckBox9 = nullptr;   // .ZIP
    QCheckBox* CheckBox2 = nullptr;   // check the associations at start-up
    QPushButton* Button4 = nullptr;   // "Asociar Ahora" (no action)
    QWidget* ts1 = nullptr;
    QLabel* txt1 = nullptr;
    QLabel* lbl2 = nullptr;
    QRadioButton* rb1 = nullptr;
    QRadioButton* rb2 = nullptr;
    QRadioButton* rb3 = nullptr;
    QRadioButton* rb4 = nullptr;
    QCheckBox* chk1 = nullptr;        // rename before deleting
    QPushButton* Button1 = nullptr;   // "Aceptar"
    QPushButton* Button2 = nullptr;   // "Cancelar"
    QPushButton* Button3 = nullptr;   // "Por Defecto"

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    common::Settings& settings_;
    QWidget* mainWindow_;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
