/*
 * Builds the window where a new archive is set up and moves its values between the controls and
 * `model_`. A change in a control goes through `readChoices` into `model_.choices`, then the model
 * recomputes and `refreshDisplay` writes its texts to the labels; `writeChoices` goes the other
 * way with `writing_` set, so that the handlers stay quiet. Visibility carries meaning too:
 * `showEvent` decides whether to keep the choices or start afresh, and `hideEvent` whether the
 * main window comes back, both by looking at which linked windows are on screen. So the next
 * window has to be shown before this one is hidden.
 */
#include "gui/platform/named_widgets.h"
#include "gui/create/options_window.h"
#include "gui/app/banners.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/create/progress_window.h"
#include "gui/create/selection_links.h"
#include "gui/create/selection_window.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

namespace {

// Shared by the four passphrase fields, so that typed text is masked and the same length limit
// holds in each of them.
QLineEdit* makePassword(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(create::kMaxPassPhraseLength);
    return edit;
}

}  // namespace

// The order matters: `relabel` and `writeChoices` use controls that `build` makes, and the
// language listener comes last so that its callback finds a complete window.
Tcomprimirf::Tcomprimirf(archive::ArchiveSession& session, platform::Dialogs& dialogs, QWidget* mainWindow,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), model_(session), dialogs_(dialogs), mainWindow_(mainWindow) {
    setObjectName("Tcomprimirf");
    build();
    relabel();
    writeChoices();
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

Tcomprimirf::~Tcomprimirf() = default;

// Keeps plain pointers and takes no ownership. Each of the three may be null, since the code tests
// them before use; without a selection window, for example, `openSelection` returns at once.
void Tcomprimirf::link(Tfseleccionar* selection, Tfbusqueda* search, Tfcomprimiendo* progress) {
    selection_ = selection;
    search_ = search;
    progress_ = progress;
}

// The boxes and the pages must exist before `buildButtons`, which puts them into the window's
// layout.
void Tcomprimirf::build() {
    // The controls are made in this order, which is also the order the focus goes through them.
    buildSummaryBox();
    buildFormatBox();
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    // The order of these three calls fixes the tab numbers that `applyFormatPages` uses: 0 for the
    // archive type, 1 for encryption, 2 for ZIP and 3 for ISO.
    buildArchiveTypePage();
    buildEncryptionPage();
    buildZipPages();
    buildButtons();
    // Connected last, because the build steps already change values: adding the first item to
    // `ComboBox1` moves its index from -1 to 0, and that must not run a handler on a half-built
    // window.
    connectControls();
}

// The summary: totals, type and protection, and the button that chooses the files.
void Tcomprimirf::buildSummaryBox() {
    GroupBox1 = new QGroupBox("Resumen", this);
    GroupBox1->setObjectName("GroupBox1");
    Label1 = namedLabel(GroupBox1, "Label1", "Archivos Totales:");
    Label4 = namedLabel(GroupBox1, "Label4", "0");
    Label2 = namedLabel(GroupBox1, "Label2", "Archivos a Ocultar:");
    Label5 = namedLabel(GroupBox1, "Label5", "0");
    Label3 = namedLabel(GroupBox1, "Label3", "Tamaño Total:");
    Label6 = namedLabel(GroupBox1, "Label6", "0");
    Label23 = namedLabel(GroupBox1, "Label23", "Tipo:");
    StaticText3 = namedLabel(GroupBox1, "StaticText3");
    Label24 = namedLabel(GroupBox1, "Label24", "Protección:");
    StaticText4 = namedLabel(GroupBox1, "StaticText4");
    Button1 = namedButton(GroupBox1, "Button1", "Elegir Archivos");
    auto* g1 = new QGridLayout(GroupBox1);
    g1->addWidget(Label1, 0, 0);
    g1->addWidget(Label4, 0, 1, Qt::AlignRight);
    g1->addWidget(Label23, 0, 2);
    g1->addWidget(StaticText3, 0, 3);
    g1->addWidget(Label2, 1, 0);
    g1->addWidget(Label5, 1, 1, Qt::AlignRight);
    g1->addWidget(Label24, 1, 2);
    g1->addWidget(StaticText4, 1, 3);
    g1->addWidget(Label3, 2, 0);
    g1->addWidget(Label6, 2, 1, Qt::AlignRight);
    g1->addWidget(Button1, 2, 2, 1, 2, Qt::AlignRight);
    // Column 3 holds the type and protection texts, so the spare width goes to them and not to the
    // figures.
    g1->setColumnStretch(3, 1);
}

// The output format.
void Tcomprimirf::buildFormatBox() {
    GroupBox3 = new QGroupBox("Formato de Salida", this);
    GroupBox3->setObjectName("GroupBox3");
    RadioButton9 = named<QRadioButton>(GroupBox3, "RadioButton9", ".QVR");
    RadioButton10 = named<QRadioButton>(GroupBox3, "RadioButton10", ".ZIP");
    RadioButton11 = named<QRadioButton>(GroupBox3, "RadioButton11", ".ISO");
    RadioButton9->setChecked(true);
    // Cannot be picked, so `readChoices` has two formats to tell apart: ZIP when `RadioButton10`
    // is checked, QVR otherwise.
    RadioButton11->setEnabled(false);
    // Beside the summary, one format a line, so that the window stays short.
    auto* g3 = new QVBoxLayout(GroupBox3);
    g3->addWidget(RadioButton9);
    g3->addWidget(RadioButton10);
    g3->addWidget(RadioButton11);
    g3->addStretch();
}

// Page 1: single archive or volumes.
void Tcomprimirf::buildArchiveTypePage() {
    // Made without a parent; `addTab` below hands it to `PageControl1`, which then owns it.
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    // Qt makes radio buttons exclusive among those with the same parent. This pair belongs to the
    // page and the "Dividir en:" pair to `GroupBox4`, so a choice in one pair leaves the other
    // alone; moving a button to another parent would break that.
    RadioButton1 = named<QRadioButton>(TabSheet1, "RadioButton1", "Un solo archivo");
    RadioButton2 = named<QRadioButton>(TabSheet1, "RadioButton2", "Múltiples Archivos");
    buildFileSizeBox();
    buildVolumesBox();
    auto* p1 = new QVBoxLayout(TabSheet1);
    p1->addWidget(RadioButton1);
    p1->addWidget(GroupBox5);
    p1->addWidget(RadioButton2);
    p1->addWidget(GroupBox4);
    p1->addStretch();
    PageControl1->addTab(TabSheet1, QString::fromUtf8("Tipo de Archivo"));
}

void Tcomprimirf::buildFileSizeBox() {
    GroupBox5 = new QGroupBox(TabSheet1);
    GroupBox5->setObjectName("GroupBox5");
    Label8 = namedLabel(GroupBox5, "Label8", "Tamaño del archivo:");
    Label9 = namedLabel(GroupBox5, "Label9", "0");
    Label21 = namedLabel(GroupBox5, "Label21", "Bytes");
    auto* g5 = new QHBoxLayout(GroupBox5);
    g5->addWidget(Label8);
    g5->addStretch();
    g5->addWidget(Label9);
    g5->addWidget(Label21);
}

void Tcomprimirf::buildVolumesBox() {
    GroupBox4 = new QGroupBox(TabSheet1);
    GroupBox4->setObjectName("GroupBox4");
    RadioButton3 = named<QRadioButton>(GroupBox4, "RadioButton3", "Dividir en:");
    RadioButton4 = named<QRadioButton>(GroupBox4, "RadioButton4", "Dividir en:");
    SpinEdit1 = new QSpinBox(GroupBox4);
    SpinEdit1->setObjectName("SpinEdit1");
    // The spin box clamps to this range, so `readChoices` cannot take a part count outside it from
    // here.
    SpinEdit1->setRange(create::kMinPartCount, create::kMaxPartCount);
    Label7 = namedLabel(GroupBox4, "Label7", "partes iguales");
    ComboBox1 = new QComboBox(GroupBox4);
    ComboBox1->setObjectName("ComboBox1");
    // Filled in the order of `volumeSizes()`, because the position in the list, not the label, is
    // what `readChoices` stores as `sizeIndex`.
    for (const create::VolumeSize& v : create::volumeSizes()) ComboBox1->addItem(qs(v.label));
    StaticText1 = namedLabel(GroupBox4, "StaticText1");
    StaticText2 = namedLabel(GroupBox4, "StaticText2");
    auto* g4 = new QGridLayout(GroupBox4);
    g4->addWidget(RadioButton3, 0, 0);
    g4->addWidget(SpinEdit1, 0, 1);
    g4->addWidget(Label7, 0, 2);
    g4->addWidget(RadioButton4, 1, 0);
    g4->addWidget(ComboBox1, 1, 1, 1, 2);
    g4->addWidget(StaticText1, 2, 0);
    g4->addWidget(StaticText2, 2, 1, 1, 2);
}

// Page 2: protection and invisible files.
void Tcomprimirf::buildEncryptionPage() {
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName("TabSheet2");
    RadioButton5 = named<QRadioButton>(TabSheet2, "RadioButton5", "Sin Proteger");
    RadioButton6 = named<QRadioButton>(TabSheet2, "RadioButton6", "Protegido");
    // Called between the radio buttons and the invisible box so that the focus goes down the page;
    // the layout, made afterwards, does not affect the focus order.
    buildProtectionBox();
    auto* protectRow = new QHBoxLayout;
    protectRow->addWidget(RadioButton5);
    protectRow->addWidget(RadioButton6);
    protectRow->addStretch();
    buildInvisibleBox();
    auto* p2 = new QVBoxLayout(TabSheet2);
    p2->addLayout(protectRow);
    p2->addWidget(GroupBox6);
    p2->addWidget(GroupBox7);
    p2->addStretch();
    PageControl1->addTab(TabSheet2, QString::fromUtf8("Encriptación"));
}

void Tcomprimirf::buildProtectionBox() {
    GroupBox6 = new QGroupBox(TabSheet2);
    GroupBox6->setObjectName("GroupBox6");
    Label10 = namedLabel(GroupBox6, "Label10", "Contraseña:");
    Edit1 = makePassword(GroupBox6, "Edit1");
    Label11 = namedLabel(GroupBox6, "Label11", "Repetir Contraseña:");
    Edit2 = makePassword(GroupBox6, "Edit2");
    Label19 = namedLabel(GroupBox6, "Label19", "Fiabilidad:");
    Gauge2 = namedGauge(GroupBox6, "Gauge2");
    Label20 = namedLabel(GroupBox6, "Label20");
    CheckBox1 = new QCheckBox(GroupBox6);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setChecked(true);
    // Hidden and in no layout, yet still in use: `readChoices` takes `hideNames` from it and
    // `writeChoices` sets it. Removing it would lose that choice.
    CheckBox1->setVisible(false);
    // This pair has `GroupBox6` as its parent, so it is exclusive apart from the
    // protected/unprotected pair, which sits on the page itself.
    RadioButton7 = named<QRadioButton>(GroupBox6, "RadioButton7", "Proteger TODOS los archivos");
    RadioButton8 = named<QRadioButton>(GroupBox6, "RadioButton8", "Proteger sólo los archivos seleccionados");
    Label12 = namedLabel(GroupBox6, "Label12", "Archivos a proteger:");
    Label13 = namedLabel(GroupBox6, "Label13", "0");
    Button4 = namedButton(GroupBox6, "Button4", "Seleccionar");
    Button6 = namedButton(GroupBox6, "Button6", "Ninguno");
    auto* g6 = new QGridLayout(GroupBox6);
    g6->addWidget(Label10, 0, 0);
    g6->addWidget(Edit1, 0, 1, 1, 3);
    g6->addWidget(Label11, 1, 0);
    g6->addWidget(Edit2, 1, 1, 1, 3);
    g6->addWidget(Label19, 2, 0);
    g6->addWidget(Gauge2, 2, 1, 1, 2);
    g6->addWidget(Label20, 2, 3);
    auto* protectWhich = new QHBoxLayout;
    protectWhich->addWidget(RadioButton7);
    protectWhich->addWidget(RadioButton8);
    protectWhich->addStretch();
    g6->addLayout(protectWhich, 3, 0, 1, 4);
    g6->addWidget(Label12, 4, 0);
    g6->addWidget(Label13, 4, 1);
    g6->addWidget(Button4, 4, 2);
    g6->addWidget(Button6, 4, 3);
    g6->setVerticalSpacing(4);
}

void Tcomprimirf::buildInvisibleBox() {
    GroupBox7 = new QGroupBox(TabSheet2);
    GroupBox7->setObjectName("GroupBox7");
    CheckBox2 = new QCheckBox(QString::fromUtf8("Ocultación invisible de archivos:"), GroupBox7);
    CheckBox2->setObjectName("CheckBox2");
    Label14 = namedLabel(GroupBox7, "Label14", "Archivos invisibles:");
    Label15 = namedLabel(GroupBox7, "Label15", "0");
    Button5 = namedButton(GroupBox7, "Button5", "Seleccionar");
    Label16 = namedLabel(GroupBox7, "Label16", "Contraseña:");
    Edit3 = makePassword(GroupBox7, "Edit3");
    Label17 = namedLabel(GroupBox7, "Label17", "Repetir Contraseña:");
    Edit4 = makePassword(GroupBox7, "Edit4");
    Label18 = namedLabel(GroupBox7, "Label18", "Fiabilidad:");
    Gauge1 = namedGauge(GroupBox7, "Gauge1");
    auto* g7 = new QGridLayout(GroupBox7);
    g7->addWidget(CheckBox2, 0, 0, 1, 4);
    g7->addWidget(Label14, 1, 0);
    g7->addWidget(Label15, 1, 1);
    g7->addWidget(Button5, 1, 3);
    g7->addWidget(Label16, 2, 0);
    g7->addWidget(Edit3, 2, 1, 1, 3);
    g7->addWidget(Label17, 3, 0);
    g7->addWidget(Edit4, 3, 1, 1, 3);
    g7->addWidget(Label18, 4, 0);
    g7->addWidget(Gauge1, 4, 1, 1, 3);
    g7->setVerticalSpacing(4);
}

// Page 3: ZIP; page 4 (ISO) is empty.
void Tcomprimirf::buildZipPages() {
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName("TabSheet3");
    Label26 = namedLabel(TabSheet3, "Label26", "Nivel de compresión:");
    ComboBox2 = new QComboBox(TabSheet3);
    // Left empty here, with a current index of -1, until `relabel` fills it; the constructor calls
    // that before the choices are first read.
    ComboBox2->setObjectName("ComboBox2");
    Label27 = namedLabel(TabSheet3, "Label27", "Comentario:");
    Memo1 = new QPlainTextEdit(TabSheet3);
    Memo1->setObjectName("Memo1");
    auto* p3 = new QGridLayout(TabSheet3);
    p3->addWidget(Label26, 0, 0);
    p3->addWidget(ComboBox2, 0, 1);
    p3->addWidget(Label27, 1, 0, Qt::AlignTop);
    p3->addWidget(Memo1, 1, 1);
    PageControl1->addTab(TabSheet3, "ZIP");
    TabSheet4 = new QWidget;
    TabSheet4->setObjectName("TabSheet4");
    PageControl1->addTab(TabSheet4, "ISO");
}

// The buttons and the banner under the pages, and the window's layout.
void Tcomprimirf::buildButtons() {
    // Made before `Button2`, so the focus reaches Cancel first, in the same order as the two stand
    // in the row.
    Button3 = namedButton(this, "Button3", "Cancelar");
    Button2 = namedButton(this, "Button2", "Comprimir");
    Image2 = new BannerStrip(StripKind::Copy, this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button3);
    buttons->addWidget(Button2);

    // The summary box takes the spare width beside the formats, and the pages below take the spare
    // height.
    auto* head = new QHBoxLayout;
    head->addWidget(GroupBox1, 1);
    head->addWidget(GroupBox3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(buttons);
    layout->addWidget(Image2);
}

// Every choice refreshes the figures; the buttons open the other windows or start the job.
void Tcomprimirf::connectControls() {
    // `readChoices` must come first, because `applyEnabling` looks at the model and not at the
    // controls. The `writing_` test keeps `writeChoices` from being answered control by control.
    auto changed = [this] {
        if (writing_) return;
        readChoices();
        applyEnabling();
        CONT_ACTUALIZAR_DATOS();
    };
    // Picking one button of a pair toggles both, so only the one going on is acted upon. Choosing
    // `RadioButton2`, for example, also sends `toggled(false)` from `RadioButton1`, which is
    // dropped, and the figures are recomputed once.
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4, RadioButton5, RadioButton6,
                            RadioButton7, RadioButton8})
        connect(r, &QRadioButton::toggled, this, [changed](bool on) { if (on) changed(); });
    connect(CheckBox2, &QCheckBox::toggled, this, changed);
    connect(SpinEdit1, &QSpinBox::valueChanged, this, changed);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, changed);
    // Both format buttons may call this for one switch; `applyFormatPages` depends only on the
    // state of `RadioButton10`, so a second run gives the same pages.
    connect(RadioButton9, &QRadioButton::toggled, this, [this](bool) {
        if (!writing_) applyFormatPages();
    });
    connect(RadioButton10, &QRadioButton::toggled, this, [this](bool) {
        if (!writing_) applyFormatPages();
    });
    // Typing a passphrase updates the marks, the gauges and the stored choices, without
    // recomputing the totals at each key.
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4})
        connect(e, &QLineEdit::textChanged, this, [this] { passChanged(); });
    connect(Button1, &QPushButton::clicked, this, &Tcomprimirf::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tcomprimirf::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tcomprimirf::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &Tcomprimirf::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &Tcomprimirf::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &Tcomprimirf::Button6Click);
}

void Tcomprimirf::relabel() {
    relabelWindow(this, "Tcomprimirf");  // also refills ComboBox2 with its first item selected
    refreshDisplay();                     // the figures stay as they were
}

// Copies the whole set of choices each time, so callers need not know which control changed. It
// must not run while `writeChoices` is at work, or controls not yet written would overwrite the
// model with their old values. The passphrases are stored as UTF-8.
void Tcomprimirf::readChoices() {
    create::OptionsChoices& c = model_.choices;
    c.format = RadioButton10->isChecked() ? create::OutputFormat::Zip : create::OutputFormat::Qvr;
    c.multiVolume = RadioButton2->isChecked();
    c.splitByCount = RadioButton3->isChecked();
    c.partCount = SpinEdit1->value();
    c.sizeIndex = ComboBox1->currentIndex();
    c.protect = RadioButton6->isChecked();
    c.protectAll = RadioButton7->isChecked();
    c.hideNames = CheckBox1->isChecked();
    c.invisible = CheckBox2->isChecked();
    c.pass1 = Edit1->text().toStdString();
    c.pass1Repeat = Edit2->text().toStdString();
    c.pass2 = Edit3->text().toStdString();
    c.pass2Repeat = Edit4->text().toStdString();
    c.zipLevel = ComboBox2->currentIndex();
}

// `c` refers to the model itself, which is why `writing_` has to be set first. Without it,
// checking `RadioButton10` would run `applyFormatPages` and its `readChoices`, and the old number
// in `SpinEdit1` would replace `c.partCount` before the line that writes it.
void Tcomprimirf::writeChoices() {
    writing_ = true;
    const create::OptionsChoices& c = model_.choices;
    (c.format == create::OutputFormat::Zip ? RadioButton10 : RadioButton9)->setChecked(true);
    (c.multiVolume ? RadioButton2 : RadioButton1)->setChecked(true);
    (c.splitByCount ? RadioButton3 : RadioButton4)->setChecked(true);
    // A count outside the spin box's range is clamped here, and the `readChoices` inside
    // `passChanged` then takes the clamped number back into the model.
    SpinEdit1->setValue(c.partCount);
    ComboBox1->setCurrentIndex(c.sizeIndex);
    (c.protect ? RadioButton6 : RadioButton5)->setChecked(true);
    (c.protectAll ? RadioButton7 : RadioButton8)->setChecked(true);
    CheckBox1->setChecked(c.hideNames);
    CheckBox2->setChecked(c.invisible);
    Edit1->setText(qs(c.pass1));
    Edit2->setText(qs(c.pass1Repeat));
    Edit3->setText(qs(c.pass2));
    Edit4->setText(qs(c.pass2Repeat));
    Gauge1->setValue(0);
    Gauge2->setValue(0);
    // Cleared before the two calls below, since `passChanged` returns at once while it is set.
    // That one call stands in for the text changes that were passed over above, and sets the marks
    // and gauges.
    writing_ = false;
    applyEnabling();
    passChanged();
}

// Works from `model_.choices`, so `readChoices` or a fresh model must come before it.
void Tcomprimirf::applyEnabling() {
    const create::OptionsChoices& c = model_.choices;
    // The group is switched along with its controls. Qt keeps a child disabled as long as its
    // parent is, and enabling the group brings back those that were not disabled themselves.
    for (QWidget* w : std::initializer_list<QWidget*>{RadioButton3, RadioButton4, SpinEdit1, Label7, ComboBox1,
                                                      StaticText1, StaticText2, GroupBox4})
        w->setEnabled(c.multiVolume);
    for (QWidget* w : std::initializer_list<QWidget*>{Label8, Label9, Label21, GroupBox5}) w->setEnabled(!c.multiVolume);
    for (QWidget* w : std::initializer_list<QWidget*>{Label10, Edit1, Label11, Edit2, Label19, Gauge2, Label20,
                                                      CheckBox1, RadioButton7, RadioButton8})
        w->setEnabled(c.protect);
    // These pick single files to protect, so they need protection on and "all files" off. With
    // `protect` and `protectAll` both true they stay grey, as there is nothing to pick.
    for (QWidget* w : std::initializer_list<QWidget*>{Button4, Button6, Label12, Label13})
        w->setEnabled(c.protect && !c.protectAll);
    // `CheckBox2` and its `GroupBox7` are left out on purpose of this list: if they were disabled
    // too, the choice could not be switched on again.
    for (QWidget* w : std::initializer_list<QWidget*>{Button5, Label14, Label15, Label16, Label17, Label18, Edit3,
                                                      Edit4, Gauge1})
        w->setEnabled(c.invisible);
}

// With ZIP only tab 2 is visible, with QVR tabs 0 and 1, and the ISO tab is hidden in both cases.
// The page is selected after the visibility is set, so that it is one of those on show, and
// `readChoices` at the end stores the new format.
void Tcomprimirf::applyFormatPages() {
    const bool zip = RadioButton10->isChecked();
    PageControl1->setTabVisible(0, !zip);
    PageControl1->setTabVisible(1, !zip);
    PageControl1->setTabVisible(2, zip);
    PageControl1->setTabVisible(3, false);
    PageControl1->setCurrentIndex(zip ? 2 : 0);
    readChoices();
}

// Unmarking sets an empty style sheet, which drops the red and gives the label its usual colour
// back.
void Tcomprimirf::markLabel(QLabel* label, bool marked) {
    QFont font = label->font();
    font.setBold(marked);
    label->setFont(font);
    label->setStyleSheet(marked ? "color: red;" : "");
}

// Compares each passphrase with its repetition as they are typed, so a label stays marked until
// both agree; two empty fields agree. The check that can stop a job is made by the model in
// `Button2Click`.
void Tcomprimirf::passChanged() {
    if (writing_) return;
    readChoices();
    const create::OptionsChoices& c = model_.choices;
    markLabel(Label11, c.pass1Repeat != c.pass1);
    // Capped because a progress bar ignores a value above its maximum instead of showing itself
    // full: a score of 140 is passed on as 100.
    Gauge2->setValue(static_cast<int>(std::min<std::uint32_t>(create::CONT_FIABILIDAD(c.pass1), 100)));
    markLabel(Label17, c.pass2Repeat != c.pass2);
    Gauge1->setValue(static_cast<int>(std::min<std::uint32_t>(create::CONT_FIABILIDAD(c.pass2), 100)));
}

// Only copies texts out of the model. After a change to the lists or the choices, go through
// `CONT_ACTUALIZAR_DATOS`, or the old figures are shown again.
void Tcomprimirf::refreshDisplay() {
    const create::OptionsDisplay d = model_.display();
    StaticText1->setText(qs(d.StaticText1));
    StaticText2->setText(qs(d.StaticText2));
    StaticText3->setText(qs(d.StaticText3));
    StaticText4->setText(qs(d.StaticText4));
    Label13->setText(qs(d.Label13));
    Label15->setText(qs(d.Label15));
    Label4->setText(qs(d.Label4));
    Label5->setText(qs(d.Label5));
    Label6->setText(qs(d.Label6));
    Label9->setText(qs(d.Label9));
    Button2->setEnabled(model_.compressEnabled());
}

void Tcomprimirf::CONT_ACTUALIZAR_DATOS() {
    readChoices();
    model_.CONT_ACTUALIZAR_DATOS();
    refreshDisplay();
}

void Tcomprimirf::openSelection(unsigned char mode) {
    if (!selection_) return;
    // Set before the window is shown, so that the mode is already in place when its show event
    // runs.
    selection_->MODO_SELECCION = mode;
    // Shown before this window hides: `hideEvent` looks for a visible selection window, and with
    // the two calls swapped it would bring up the main window.
    selection_->show();
    hide();
}

// The three buttons open the same window; the mode alone tells it which list is being chosen.
void Tcomprimirf::Button1Click() { openSelection(SELECTION_NORMAL); }
void Tcomprimirf::Button4Click() { openSelection(SELECTION_PROTECTED); }
void Tcomprimirf::Button5Click() { openSelection(SELECTION_INVISIBLE); }

// The count in `Label13` and the totals come from the model, so they have to be recomputed once
// the list is emptied.
void Tcomprimirf::Button6Click() {
    model_.emptyProtectedList();
    CONT_ACTUALIZAR_DATOS();
}

// Takes the controls as they are now, recomputes and lets the model check and ask through the
// dialogs. The outcome holds a ZIP job, another job or none; with none this window stays open,
// showing the marks and the page the outcome asks for.
void Tcomprimirf::Button2Click() {
    // Old marks go first, so that those left at the end come from this attempt.
    markLabel(Label11, false);
    markLabel(Label17, false);
    readChoices();
    model_.CONT_ACTUALIZAR_DATOS();
    create::CompressOutcome out =
        model_.compress(dialogs_, windowTitle().toStdString(), common::DT(create::OptionsModel::kSaveTitle));
    if (out.markPass1) markLabel(Label11, true);
    if (out.markPass2) markLabel(Label17, true);
    if (out.showEncryptionPage) PageControl1->setCurrentWidget(TabSheet2);
    if (out.zipJob && progress_) {
        // As in `openSelection`, shown before hiding so that `hideEvent` leaves the main window
        // alone. The job is handed over last, after the show event of the progress window has
        // cleared its log.
        progress_->show();
        hide();
        progress_->COMPRIMIR(std::move(*out.zipJob));
        return;
    }
    if (!out.job || !progress_) return;
    progress_->show();
    hide();
    progress_->COMPRIMIR(std::move(*out.job));
}

// Hiding is enough: `hideEvent` brings back the main window, and the choices stay in the model
// until a later showing starts afresh.
void Tcomprimirf::Button3Click() { hide(); }

// Three cases: back from a window that is still visible, keep everything; `NR` false, keep
// everything this once and set it; otherwise reset the model and the controls. Events from the
// window system, such as a restore after minimising, are ignored, or they would wipe the choices.
void Tcomprimirf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // At the main window's left and top when it starts afresh (or opens the first time), as far as
    // the screen lets it; where it was when it comes back.
    auto place = [this](bool afresh) {
        if ((afresh || !hasBeenPlaced(this)) && mainWindow_) move(mainWindow_->pos());
        keepOnScreen(this);
    };
    // For this test to keep the choices, the selection or search window must still be visible when
    // this one is shown.
    if ((selection_ && selection_->isVisible()) || (search_ && search_->isVisible())) {
        place(false);
        return;
    }
    if (!model_.NR) {
        model_.NR = true;
        place(false);
        return;
    }
    // The model is reset before `writeChoices` copies it into the controls; the other way round,
    // the old choices would be read back.
    model_.startAfresh();
    writeChoices();
    place(true);
    markLabel(Label11, false);
    markLabel(Label17, false);
    CONT_ACTUALIZAR_DATOS();
    // Needed here because `writeChoices` held back the format buttons' handlers, so the tabs may
    // still be those of the previous format.
    applyFormatPages();
}

// Cancel, Escape and the window's close button all end here. The main window returns unless the
// progress or selection window has taken over; minimising is a spontaneous event and changes
// nothing.
void Tcomprimirf::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    const bool progressUp = progress_ && progress_->isVisible();
    const bool selectionUp = selection_ && selection_->isVisible();
    if (!progressUp && !selectionUp && mainWindow_ && !mainWindow_->isVisible()) mainWindow_->show();
}

void Tcomprimirf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quindrell::gui
