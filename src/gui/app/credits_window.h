#pragma once
// The credits window ("Acerca de..."): version, edition, the people behind the program, the web
// site and the donation button. It opens on top of the main window.

#include <QDialog>

#include "gui/app/frame_services.h"
#include "core/common/catalogue.h"

class QLabel;
class QPushButton;

namespace quindrell::gui {

class Tcreditosf final : public QDialog {
    Q_OBJECT
public:
    explicit Tcreditosf(FrameServices& services, QWidget* parent = nullptr);

    void Label7Click();
    void Image2Click();

    QLabel* Image1 = nullptr;   // background
    QLabel* Label16 = nullptr;  // heading "Créditos"
    QLabel* Label29 = nullptr;  // its shadow
    QLabel* Titulo1 = nullptr;  // version text
    QLabel* Titulo2 = nullptr;  // its shadow
    QLabel* Label11 = nullptr;  // edition label
    QLabel* Label12 = nullptr;  // its shadow
    QLabel* Label4 = nullptr;   // "Programación"
    QLabel* Label5 = nullptr;
    QLabel* Label2 = nullptr;   // "Gráficos y Botones"
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;   // "Instalador"
    QLabel* Label36 = nullptr;
    QLabel* Label10 = nullptr;  // "Traducciones"
    QLabel* Label6 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label39 = nullptr;  // "Testers"
    QLabel* Label38 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label7 = nullptr;       // the web address (a click opens the site)
    QPushButton* Image2 = nullptr;  // the donation button

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    FrameServices& services_;
    common::ScopedLanguageListener languageListener_;
};

}  // namespace quindrell::gui
