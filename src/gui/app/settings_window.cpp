/*
 * Builds the options dialog in code and moves values between its controls and the shared settings
 * object. FormShow copies settings into controls, once at construction and again at each show
 * requested by the program; Button1Click copies them back. Edits therefore live only in the
 * controls until they are accepted, and a hidden window's leftovers are overwritten the next time
 * it opens. Accepting, cancelling and Escape all end in hiding, and the hide handler brings the
 * main window back.
 */
#include "gui/app/settings_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/platform/named_widgets.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

namespace {

// The caption is a starting text: relabelWindow replaces it when the label tables have a row for
// that name, otherwise it stays.
QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption = "") {
    return named<QCheckBox>(parent, name, QString::fromUtf8(caption));
}

}  // namespace

// The settings are held by reference and must outlive the dialog. mainWindow may be null; the hide
// and close handlers then skip showing it.
Topcionesf::Topcionesf(common::Settings& settings, QWidget* mainWindow, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings), mainWindow_(mainWindow) {
    setObjectName("opcionesf");

    Label1 = namedLabel(this, "Label1");
    Label1->setWordWrap(true);
    Label1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label1->setMargin(6);

    PageControl1 = named<QTabWidget>(this, "PageControl1");

    // Page 1: interface and file types.
    TabSheet1 = new QWidget;
    // The page needs an object name as well, since relabelWindow finds it by that name and from
    // there reaches the text of its tab.
    TabSheet1->setObjectName("TabSheet1");
    CheckBox5 = checkBox(TabSheet1, "CheckBox5");
    CheckBox1 = checkBox(TabSheet1, "CheckBox1");
    CheckBox8 = checkBox(TabSheet1, "CheckBox8");
    CheckBox10 = checkBox(TabSheet1, "CheckBox10");
    GroupBox1 = named<QGroupBox>(TabSheet1, "GroupBox1");
    Label2 = namedLabel(GroupBox1, "Label2");
    Label2->setWordWrap(true);
    CheckBox4 = checkBox(GroupBox1, "CheckBox4", ".QVR");
    CheckBox6 = checkBox(GroupBox1, "CheckBox6", ".TVZ");
    CheckBox7 = checkBox(GroupBox1, "CheckBox7", ".TVQ");
    CheckBox9 = checkBox(GroupBox1, "CheckBox9", ".ZIP");
    CheckBox2 = checkBox(GroupBox1, "CheckBox2");
    Button4 = namedButton(GroupBox1, "Button4");
    Button4->setAutoDefault(false);
    // The association controls are shown but cannot be changed; their values are kept.
    for (QWidget* w : std::initializer_list<QWidget*>{Label2, CheckBox4, CheckBox6, CheckBox7, CheckBox9, CheckBox2,
                                                      Button4})
        w->setEnabled(false);
    auto* types = new QHBoxLayout;
    for (QCheckBox* c : {CheckBox4, CheckBox6, CheckBox7, CheckBox9}) types->addWidget(c);
    types->addStretch();
    auto* group = new QVBoxLayout(GroupBox1);
    group->addWidget(Label2);
    group->addLayout(types);
    group->addWidget(CheckBox2);
    group->addWidget(Button4, 0, Qt::AlignRight);
    auto* page1 = new QVBoxLayout(TabSheet1);
    for (QCheckBox* c : {CheckBox5, CheckBox1, CheckBox8, CheckBox10}) page1->addWidget(c);
    page1->addWidget(GroupBox1);
    page1->addStretch();
    PageControl1->addTab(TabSheet1, "Interface");

    // Page 2: default wipe method.
    ts1 = new QWidget;
    ts1->setObjectName("ts1");
    txt1 = namedLabel(ts1, "txt1");
    txt1->setWordWrap(true);
    lbl2 = namedLabel(ts1, "lbl2");
    rb1 = named<QRadioButton>(ts1, "rb1");
    rb2 = named<QRadioButton>(ts1, "rb2");
    rb3 = named<QRadioButton>(ts1, "rb3");
    rb4 = named<QRadioButton>(ts1, "rb4");
    auto* methods = new QButtonGroup(ts1);
    int id = 1;
    // Ids run from 1 to 4, the same numbering that INI_DES_TIPO uses for rb1 to rb4. The group
    // also makes the four choices exclude one another.
    for (QRadioButton* r : {rb1, rb2, rb3, rb4}) methods->addButton(r, id++);
    chk1 = checkBox(ts1, "chk1");
    auto* page2 = new QVBoxLayout(ts1);
    page2->addWidget(txt1);
    page2->addSpacing(6);
    page2->addWidget(lbl2);
    for (QRadioButton* r : {rb1, rb2, rb3, rb4}) page2->addWidget(r);
    page2->addSpacing(6);
    page2->addWidget(chk1);
    page2->addStretch();
    PageControl1->addTab(ts1, "Opciones de Borrado");

    Button1 = namedButton(this, "Button1");
    Button1->setDefault(true);
    Button2 = namedButton(this, "Button2");
    Button3 = namedButton(this, "Button3");
    // A push button in a dialog becomes the default while it has focus. Switching that off here
    // keeps Enter on Button1.
    Button2->setAutoDefault(false);
    Button3->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &Topcionesf::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Topcionesf::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Topcionesf::Button3Click);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button3);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    auto* column = new QVBoxLayout(this);
    column->addWidget(Label1);
    column->addWidget(PageControl1, 1);
    column->addLayout(buttons);
    setMinimumWidth(480);

    relabelWindow(this, "Topcionesf");
    // Relabelling changes texts but not check marks, so choices not yet accepted survive a
    // language change. All controls must exist before this point because the callback looks them
    // up.
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabelWindow(this, "Topcionesf"); });
    FormShow();
}

void Topcionesf::FormShow() {
    CheckBox5->setChecked(settings_.INI_INTERFACE_CERRARVENTANA_COMPR);
    CheckBox1->setChecked(settings_.INI_INTERFACE_CERRARVENTANA_DESCOMPR);
    CheckBox8->setChecked(settings_.INI_POSICION_GUARDAR);
    CheckBox10->setChecked(settings_.INI_BUSCAR_VERSIONES);
    CheckBox9->setChecked(settings_.INI_ASOCIAR_EXT_ZIP);
    CheckBox4->setChecked(settings_.INI_ASOCIAR_EXT_QVR);
    CheckBox6->setChecked(settings_.INI_ASOCIAR_EXT_TVZ);
    CheckBox7->setChecked(settings_.INI_ASOCIAR_EXT_TVQ);
    CheckBox2->setChecked(settings_.INI_ASOCIAR_EXT_COMPROBAR);
    QRadioButton* methods[] = {rb1, rb2, rb3, rb4};
    const int tipo = settings_.INI_DES_TIPO;
    // The stored number counts from 1 and the array from 0: 3 checks methods[2], which is rb3.
    // Values such as 0 or 5 would index outside the array and take the other branch.
    if (tipo >= 1 && tipo <= 4) {
        methods[tipo - 1]->setChecked(true);
    } else {
        // No method of that number: none is checked (the button group would keep the last one).
        auto* group = rb1->group();
        // An exclusive group ignores setChecked(false) on its checked button, so exclusivity is
        // lifted for the loop and then restored for the user's next click.
        if (group) group->setExclusive(false);
        for (QRadioButton* r : methods) r->setChecked(false);
        if (group) group->setExclusive(true);
    }
    chk1->setChecked(settings_.INI_DES_RENOM);
}

void Topcionesf::Button1Click() {
    settings_.INI_INTERFACE_CERRARVENTANA_COMPR = CheckBox5->isChecked();
    settings_.INI_INTERFACE_CERRARVENTANA_DESCOMPR = CheckBox1->isChecked();
    settings_.INI_POSICION_GUARDAR = CheckBox8->isChecked();
    settings_.INI_BUSCAR_VERSIONES = CheckBox10->isChecked();
    settings_.INI_ASOCIAR_EXT_ZIP = CheckBox9->isChecked();
    settings_.INI_ASOCIAR_EXT_QVR = CheckBox4->isChecked();
    settings_.INI_ASOCIAR_EXT_TVZ = CheckBox6->isChecked();
    settings_.INI_ASOCIAR_EXT_TVQ = CheckBox7->isChecked();
    settings_.INI_ASOCIAR_EXT_COMPROBAR = CheckBox2->isChecked();
    settings_.INI_DES_RENOM = chk1->isChecked();
    const QRadioButton* methods[] = {rb1, rb2, rb3, rb4};
    // With rb3 checked, i is 2 and 3 is stored. If no button is checked, INI_DES_TIPO keeps its
    // earlier value, so a number outside 1 to 4 survives accepting.
    for (int i = 0; i < 4; ++i)
        if (methods[i]->isChecked()) settings_.INI_DES_TIPO = static_cast<std::uint8_t>(i + 1);
    hide();
}

// Nothing needs undoing here, because the settings were not touched and the next show reloads the
// controls.
void Topcionesf::Button2Click() { close(); }

// Changes take effect only if Button1Click follows. setChecked also works on disabled boxes, so
// the association boxes are ticked too and accepting then stores them as true. Checking rb2
// selects method 2 and unchecks the other three through the group.
void Topcionesf::Button3Click() {
    CheckBox5->setChecked(true);
    CheckBox1->setChecked(true);
    CheckBox8->setChecked(false);
    CheckBox9->setChecked(true);
    CheckBox4->setChecked(true);
    CheckBox6->setChecked(true);
    CheckBox7->setChecked(true);
    CheckBox2->setChecked(true);
    CheckBox10->setChecked(false);
    rb2->setChecked(true);
    chk1->setChecked(true);
}

void Topcionesf::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Reloading then would discard edits in progress and move the window.
    if (event->spontaneous()) return;
    FormShow();
    centreOnDesktop(this);
}

void Topcionesf::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Minimising also sends a hide event, but a spontaneous one, so it does not bring up the main
    // window.
    if (!event->spontaneous() && mainWindow_) mainWindow_->show();
}

void Topcionesf::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    // Closing a visible dialog hides it as well, so hideEvent also asks for the main window;
    // show() on a window already visible has no further effect.
    if (mainWindow_) mainWindow_->show();
}

void Topcionesf::keyPressEvent(QKeyEvent* event) {
    // Escape leaves by the same hide() as accepting, without the copying. Other keys go on to
    // QDialog, which lets Enter press the default button.
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace quindrell::gui
