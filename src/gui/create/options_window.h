/*
 * Declares a window that owns its `OptionsModel` by value and reaches the main, selection, search
 * and progress windows through plain pointers it does not own. The controls are public members,
 * made once in `build` and owned by their Qt parents. Private methods carry the choices from
 * controls to model and back, while `CONT_ACTUALIZAR_DATOS` is the public way to bring the figures
 * up to date.
 */
#pragma once
// The archive options window: collects the files of a new archive through the selection window,
// the output format, volumes, protection and invisible files, shows the totals, and starts the job
// in the progress window. The figures and checks are those of create/options_model.h.

#include <QWidget>

#include "core/common/catalogue.h"
#include "core/create/options_model.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace quindrell::gui {

class Tfseleccionar;
class Tfbusqueda;
class Tfcomprimiendo;

class Tcomprimirf final : public QWidget {
    Q_OBJECT
public:
    // `dialogs` is kept by reference and `mainWindow` as a pointer, so both must outlive the
    // window or, for the latter, be replaced with `setMainWindow`.
    Tcomprimirf(archive::ArchiveSession& session, platform::Dialogs& dialogs, QWidget* mainWindow,
                QWidget* parent = nullptr);
    ~Tcomprimirf() override;

    void link(Tfseleccionar* selection, Tfbusqueda* search, Tfcomprimiendo* progress);

    // The live model, not a copy. After changing its lists call `CONT_ACTUALIZAR_DATOS`; that call
    // reads the controls again, so values written straight into `choices` are replaced by what the
    // controls hold.
    create::OptionsModel& model() { return model_; }

    // Recomputes the totals from the lists and the choices and refreshes the labels.
    void CONT_ACTUALIZAR_DATOS();

    // Null is allowed: the window then keeps its own position and shows nothing when it hides.
    void setMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }

    // Handlers.
    void Button1Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button2Click();
    void Button3Click();

    // --- components ---
    QGroupBox* GroupBox1 = nullptr;
    // `Label4`, `Label5` and `Label6` carry figures written by `refreshDisplay`; the others here
    // are captions.
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
           *Label6 = nullptr, *Label23 = nullptr, *Label24 = nullptr;
    QLabel *StaticText3 = nullptr, *StaticText4 = nullptr;
    QPushButton* Button1 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QRadioButton *RadioButton9 = nullptr, *RadioButton10 = nullptr, *RadioButton11 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr;
    // page 1
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr, *RadioButton3 = nullptr, *RadioButton4 = nullptr;
    QGroupBox *GroupBox4 = nullptr, *GroupBox5 = nullptr;
    QLabel *Label8 = nullptr, *Label9 = nullptr, *Label21 = nullptr, *Label7 = nullptr;
    QSpinBox* SpinEdit1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel *StaticText1 = nullptr, *StaticText2 = nullptr;
    // page 2
    QRadioButton *RadioButton5 = nullptr, *RadioButton6 = nullptr, *RadioButton7 = nullptr, *RadioButton8 = nullptr;
    QGroupBox *GroupBox6 = nullptr, *GroupBox7 = nullptr;
    QLabel *Label10 = nullptr, *Label11 = nullptr, *Label19 = nullptr, *Label20 = nullptr, *Label12 = nullptr,
           *Label13 = nullptr;
    // `Edit1` and `Edit2` hold the protection passphrase and its repetition, `Edit3` and `Edit4`
    // those of the invisible files.
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr;
    // The numbers run crosswise: `Gauge2` rates `Edit1` and `Gauge1` rates `Edit3`.
    QProgressBar *Gauge1 = nullptr, *Gauge2 = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr;
    QPushButton *Button4 = nullptr, *Button5 = nullptr, *Button6 = nullptr;
    QLabel *Label14 = nullptr, *Label15 = nullptr, *Label16 = nullptr, *Label17 = nullptr, *Label18 = nullptr;
    // page 3
    QLabel *Label26 = nullptr, *Label27 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    // buttons and banner
    QPushButton *Button2 = nullptr, *Button3 = nullptr;
    QLabel* Image2 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void buildSummaryBox();
    void buildFormatBox();
    void buildArchiveTypePage();
    void buildFileSizeBox();
    void buildVolumesBox();
    void buildEncryptionPage();
    void buildProtectionBox();
    void buildInvisibleBox();
    void buildZipPages();
    void buildButtons();
    void connectControls();
    void relabel();
    void readChoices();
    void writeChoices();
    void applyEnabling();
    void applyFormatPages();
    void refreshDisplay();
    void markLabel(QLabel* label, bool marked);
    void passChanged();
    void openSelection(unsigned char mode);

    create::OptionsModel model_;
    platform::Dialogs& dialogs_;
    QWidget* mainWindow_;
    Tfseleccionar* selection_ = nullptr;
    Tfbusqueda* search_ = nullptr;
    Tfcomprimiendo* progress_ = nullptr;
    bool writing_ = false;  // choices are being put into the controls
    // Declared last and so destroyed first, before `model_`, which its callback reads through
    // `refreshDisplay`.
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
