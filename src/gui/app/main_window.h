#pragma once
// The main window: the hub whose buttons and menus open every tool, the start-up timer, and the
// three ways a file reaches the program (command line, drops, the Extract button).

#include <QMainWindow>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/app/frame_ports.h"
#include "gui/app/frame_services.h"
#include "core/archive/records.h"
#include "core/common/catalogue.h"
#include "core/common/settings.h"
#include "core/extract/open_route.h"

class QAction;
class QActionGroup;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace quindrell::gui {

class Tesperarf;

class Tquindrellf final : public QMainWindow, public common::SettingsTarget {
    Q_OBJECT
public:
    Tquindrellf(FrameServices& services, archive::ArchiveSession& session, common::Settings& settings,
                QWidget* parent = nullptr);
    ~Tquindrellf() override;

    // --- windows of other folders, handed over once they exist ---
    void setArchiveOpening(extract::ArchiveOpening* opening);
    void setArchiveWindow(ArchiveWindowPort* window);
    void setRequestWindow(RequestWindowPort* window);
    void setSelection(SelectionPort* selection);
    void setRecoveryPictureWindow(RecoveryPictureWindowPort* window);
    void setUpdateWindow(UpdateWindowPort* window);
    void setToolWindow(ToolWindow tool, QWidget* window);
    void setCreditsWindow(QWidget* window);
    void setLicenceWindow(QWidget* window);
    void setWaitWindow(Tesperarf* window);
    // The secure-deletion window's way in for the paths named after "-F".
    void setWipeDrop(std::function<void(const std::vector<std::string>&)> drop) { wipeDrop_ = std::move(drop); }

    // Builds the language submenu from the language list (after IDI_CARGAR).
    void IDI_PRE_CARGA_MENUITEM();
    // Starts the banner timer and the one-shot start-up timer.
    void startTimers();

    // --- handlers ---
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void BitBtn1Click();
    void BitBtn5Click();
    void BitBtn6Click();
    void BitBtn7Click();
    void MenuItem13Click();
    void MenuItem16Click();
    void MenuItem18Click();
    void MenuItem19Click();
    void MenuItem20Click();
    void MenuItem21Click();
    void MenuItem30Click();
    void idiomaxClick(QAction* item);
    void pbaTimer();
    void LEER_PARAMETROS();
    void FormDropFiles(const std::vector<std::string>& names);

    // --- SettingsTarget ---
    std::vector<common::ScreenRect> availableScreens() const override;
    common::WindowSize mainWindowSize() const override;
    common::WindowPoint mainWindowPosition() const override;
    void moveMainWindow(common::WindowPoint topLeft) override;
    void centreMainWindow() override;
    std::int32_t languageCount() const override;
    std::int32_t currentLanguage() const override;
    void switchLanguage(std::int32_t index) override;

    // --- state ---
    std::vector<std::string> LISTA;  // names dropped last
    std::int32_t NUMFILES = 0;
    bool INICIADO = false;           // the start-up timer has run
    bool HAYARCHIVOS = false;        // files were dropped before it ran
    bool SUPERDITAR = false;         // the Extract handler uses the name already in OpenDialog1
    std::string OpenDialog1FileName; // the name placed in OpenDialog1

    // --- components (named as in the label tables) ---
    QLabel* Image1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn5 = nullptr;
    QPushButton* BitBtn6 = nullptr;
    QPushButton* BitBtn7 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* StaticText5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Image2 = nullptr;  // the banner (filled by the banner code)
    QMenu* MenuItem1 = nullptr;
    QMenu* MenuItem2 = nullptr;
    QMenu* MenuItem3 = nullptr;
    QMenu* idiomax = nullptr;
    QAction* MenuItem4 = nullptr;
    QAction* MenuItem5 = nullptr;
    QAction* MenuItem6 = nullptr;
    QAction* MenuItem7 = nullptr;
    QAction* MenuItem22 = nullptr;
    QAction* MenuItem9 = nullptr;
    QAction* MenuItem13 = nullptr;
    QAction* MenuItem15 = nullptr;
    QAction* MenuItem16 = nullptr;
    QAction* MenuItem18 = nullptr;
    QAction* MenuItem30 = nullptr;
    QAction* MenuItem19 = nullptr;
    QAction* MenuItem20 = nullptr;
    QAction* MenuItem21 = nullptr;
    // Element i + 1 is the submenu item of language i; element 0 is not used.
    std::vector<QAction*> NEWITEM;
    QTimer* pba = nullptr;         // start-up, 200 ms, once
    QTimer* ban = nullptr;         // banner change, 12,000 ms
    QTimer* banneranim = nullptr;  // banner animation, 2,500 ms

    // The texts of the volume walk in the current language.
    extract::VolumeWalkTexts walkTexts() const;

signals:
    // The window was closed (the settings are saved by then): the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildWindow();
    void buildMenus();
    void relabel(std::uint16_t language);
    // Enables every button and menu item whose target exists (tool menu items only while shown).
    void updateAvailability();
    void showTool(ToolWindow tool);
    void showArchiveWindow();
    void handleDrop();
    void openForeign(const std::string& name, bool resetRecord);
    void openRequest(const std::string& name);

    FrameServices& services_;
    archive::ArchiveSession& session_;
    common::Settings& settings_;
    extract::ArchiveOpening* opening_ = nullptr;
    ArchiveWindowPort* archiveWindow_ = nullptr;
    RequestWindowPort* requestWindow_ = nullptr;
    SelectionPort* selection_ = nullptr;
    RecoveryPictureWindowPort* recoveryPicture_ = nullptr;
    UpdateWindowPort* updateWindow_ = nullptr;
    std::map<ToolWindow, QWidget*> tools_;
    QWidget* credits_ = nullptr;
    QWidget* licence_ = nullptr;
    Tesperarf* wait_ = nullptr;
    std::function<void(const std::vector<std::string>&)> wipeDrop_;
    QActionGroup* languageGroup_ = nullptr;
    bool shown_ = false;
    common::ScopedLanguageListener languageListener_;
};

// Filters of the open dialogs for archives (OpenDialog1) and recovery files (OpenDialog2).
extern const std::string ARCHIVE_FILTER;
extern const char RECOVERY_FILTER[];

}  // namespace quindrell::gui
