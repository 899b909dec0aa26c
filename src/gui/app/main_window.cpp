/*
 * Builds the main window in code and sends each user action to a tool window, a web page, the
 * sibling program or an archive-opening route. The other windows are handed in by setters, and
 * updateAvailability turns what is present into enabled or disabled controls. The Extract button,
 * dropped files and the command line use the same opening helpers, which hide this window once
 * another takes over. After construction the windows are set and then startTimers is called; until
 * its one-shot timer has fired, dropped names are only kept, not acted on.
 */
#include "gui/app/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/app/banners.h"
#include "gui/app/relabel.h"
#include "gui/app/wait_window.h"
#include "core/common/language_tables.h"
#include "core/common/version.h"
#include "core/formats/foreign_extensions.h"
#include "gui/platform/placement.h"
#include "gui/platform/display.h"
#include "gui/platform/file_drops.h"

namespace quindrell::gui {

namespace {

// The own archives, then the foreign formats in the order of their table: ".qvr, .qkd2, .zip, ...
// (*.qvr *.qkd2 *.zip ...);;*.* (*)".
std::string archiveFilter() {
    // The readable list and the pattern list grow side by side. An entry ".ZIP" adds ", .zip" to
    // the first and " *.zip" to the second, and the part after ";;" is a second filter that
    // matches every file.
    std::string listed = ".qvr, .qkd2", patterns = "*.qvr *.qkd2";
    for (const formats::ForeignExtension& e : formats::FOREIGN_EXTENSIONS) {
        std::string lower(e.upper);
        // Only A to Z are changed, so the result does not depend on the locale.
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        listed += ", " + lower;
        patterns += " *" + lower;
    }
    return listed + " (" + patterns + ");;*.* (*)";
}

}  // namespace

// Shared by the Extract button's file dialog and by walkTexts, so both offer the same list of
// formats.
const std::string ARCHIVE_FILTER = archiveFilter();
const char RECOVERY_FILTER[] = "*.n4m (*.n4m)";

namespace {

// Size of the area below the menu bar; buildMenus adds the bar's height to get the size of the
// whole window.
constexpr int kClientWidth = 537;
constexpr int kClientHeight = 451;
// Tag of the language submenu's own item.
constexpr int kIdiomaxTag = 1001;

// The header picture: the program's name on a blue band.
QPixmap headerPicture(int width, int height) {
    QPixmap pixmap(width, height);
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0.0, QColor(18, 52, 110));
    gradient.setColorAt(1.0, QColor(62, 130, 200));
    // A new pixmap has undefined contents, so the gradient must cover all of it before any text is
    // drawn.
    p.fillRect(pixmap.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    QFont title = p.font();
    title.setPointSize(22);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(255, 255, 255));
    // Both texts keep 18 pixels free at each side: for a width of 537 the rectangle is 501 wide
    // and ends at 519.
    p.drawText(QRect(18, 0, width - 36, height), Qt::AlignVCenter | Qt::AlignLeft, "Quindrell");
    QFont small = p.font();
    small.setPointSize(10);
    small.setBold(false);
    p.setFont(small);
    p.setPen(QColor(220, 232, 250));
    p.drawText(QRect(18, 0, width - 36, height - 8), Qt::AlignBottom | Qt::AlignRight,
               QString::fromUtf8(common::QKD_VERSION_TEXTO));
    return pixmap;
}

QLabel* descriptionLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
    // Room for two lines at least; the texts of every language wrap within it.
    label->setMinimumHeight(QFontMetrics(f).lineSpacing() * 2 + 6);
    // The label may grow in height, so in a taller cell the spare room goes to the description and
    // not to the button.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    return label;
}

QPushButton* button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(name);
    b->setMinimumHeight(30);
    return b;
}

}  // namespace

// The services, session and settings are kept by reference and must outlive the window. The
// widgets and menus are built before relabel and updateAvailability run, because those two use
// them. The timers are only prepared here and do not run yet.
Tquindrellf::Tquindrellf(FrameServices& services, archive::ArchiveSession& session, common::Settings& settings,
                         QWidget* parent)
    : QMainWindow(parent), services_(services), session_(session), settings_(settings) {
    setObjectName("quindrellf");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setAcceptDrops(true);
    buildWindow();
    buildMenus();

    pba = new QTimer(this);
    pba->setObjectName("pba");
    pba->setInterval(200);
    pba->setSingleShot(true);
    connect(pba, &QTimer::timeout, this, &Tquindrellf::pbaTimer);
    // The banner timers: the banner code connects its handlers to them.
    ban = new QTimer(this);
    ban->setObjectName("ban");
    ban->setInterval(12000);
    banneranim = new QTimer(this);
    banneranim->setObjectName("banneranim");
    banneranim->setInterval(2500);

    // FormCreate: the three creation lists start empty.
    session_.resetCreation();

    // The language items need not exist yet: relabel checks the size of NEWITEM, so
    // IDI_PRE_CARGA_MENUITEM can fill the submenu later.
    relabel(common::IDI_IDIOMA_ACTUAL());
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t language) { relabel(language); });
    updateAvailability();
}

Tquindrellf::~Tquindrellf() {
    // FormDestroy
    if (ban) ban->stop();
}

// Stacks header, body and banner panel in a column of fixed size. Of the 451 pixels of height, 64
// go to the header, 64 to the panel (60 plus a margin of 4) and 12 to the spacing, which leaves at
// most 311 for the two group boxes.
void Tquindrellf::buildWindow() {
    auto* central = new QWidget(this);
    central->setObjectName("client");
    central->setFixedSize(kClientWidth, kClientHeight);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    Image1 = new QLabel(central);
    Image1->setObjectName("Image1");
    Image1->setPixmap(headerPicture(kClientWidth, 64));
    Image1->setFixedHeight(64);
    column->addWidget(Image1);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->setSpacing(6);
    column->addLayout(body);

    // Common actions: three buttons, a description under each.
    GroupBox2 = new QGroupBox(central);
    GroupBox2->setObjectName("GroupBox2");
    auto* common = new QHBoxLayout(GroupBox2);
    common->setSpacing(10);
    Button1 = button("Button1", "Comprimir", GroupBox2);
    Button1->setDefault(true);
    Button2 = button("Button2", "Descomprimir", GroupBox2);
    Button3 = button("Button3", "Yorvizador", GroupBox2);
    Label1 = descriptionLabel("Label1", GroupBox2);
    Label2 = descriptionLabel("Label2", GroupBox2);
    Label3 = descriptionLabel("Label3", GroupBox2);
    const std::pair<QPushButton*, QLabel*> commonColumns[] = {{Button1, Label1}, {Button2, Label2}, {Button3, Label3}};
    // Each cell gets the same stretch, so the three columns share the width; within a cell only
    // the description stretches, which keeps the buttons level.
    for (auto [b, l] : commonColumns) {
        auto* cell = new QVBoxLayout;
        cell->addWidget(b);
        cell->addWidget(l, 1);
        common->addLayout(cell, 1);
    }
    body->addWidget(GroupBox2);

    // Tools.
    GroupBox1 = new QGroupBox(central);
    GroupBox1->setObjectName("GroupBox1");
    auto* tools = new QHBoxLayout(GroupBox1);
    tools->setSpacing(10);
    Button4 = button("Button4", "DavazU4V", GroupBox1);
    BitBtn1 = button("BitBtn1", "PelunDestructor", GroupBox1);
    BitBtn5 = button("BitBtn5", "N4MLink --> N4MCod", GroupBox1);
    BitBtn6 = button("BitBtn6", "N4MCod --> N4MLink", GroupBox1);
    BitBtn7 = button("BitBtn7", "Fichero N4M --> N4MCod", GroupBox1);
    Label4 = descriptionLabel("Label4", GroupBox1);
    Label6 = descriptionLabel("Label6", GroupBox1);
    StaticText5 = descriptionLabel("StaticText5", GroupBox1);
    auto* left = new QVBoxLayout;
    left->addWidget(Button4);
    left->addWidget(Label4, 1);
    left->addSpacing(4);
    left->addWidget(BitBtn1);
    left->addWidget(Label6, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(BitBtn5);
    right->addWidget(BitBtn6);
    right->addWidget(BitBtn7);
    right->addWidget(StaticText5, 1);
    tools->addLayout(left, 1);
    tools->addLayout(right, 1);
    // The stretch gives this box the height that the common actions leave over.
    body->addWidget(GroupBox1, 1);

    // The banner panel at the bottom.
    auto* panel = new QWidget(central);
    panel->setObjectName("Panel1");
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(2, 0, 2, 4);
    Image2 = new BannerStrip(StripKind::Main, panel);
    Image2->setFixedHeight(60);
    Image2->setAlignment(Qt::AlignCenter);
    panelLayout->addWidget(Image2);
    column->addWidget(panel);

    setCentralWidget(central);

    // The tool menu items are connected to these same handlers in buildMenus, so a change in a
    // handler affects both ways in.
    connect(Button1, &QPushButton::clicked, this, &Tquindrellf::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tquindrellf::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tquindrellf::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &Tquindrellf::Button4Click);
    connect(BitBtn1, &QPushButton::clicked, this, &Tquindrellf::BitBtn1Click);
    connect(BitBtn5, &QPushButton::clicked, this, &Tquindrellf::BitBtn5Click);
    connect(BitBtn6, &QPushButton::clicked, this, &Tquindrellf::BitBtn6Click);
    connect(BitBtn7, &QPushButton::clicked, this, &Tquindrellf::BitBtn7Click);
}

void Tquindrellf::buildMenus() {
    QMenuBar* bar = menuBar();
    // Creates a menu item owned by the window. The handler may be nullptr, as for MenuItem15, and
    // the compile-time test then leaves the item unconnected.
    auto action = [this](QMenu* menu, const char* name, const char* caption, auto handler) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        menu->addAction(a);
        if constexpr (!std::is_same_v<decltype(handler), std::nullptr_t>)
            connect(a, &QAction::triggered, this, handler);
        return a;
    };
    // The owner's type is left open because both the menu bar and a menu can take a submenu.
    auto submenu = [this](auto* owner, const char* name, const char* caption) {
        auto* m = new QMenu(QString::fromUtf8(caption), this);
        m->setObjectName(name);
        owner->addMenu(m);
        return m;
    };

    MenuItem1 = submenu(bar, "MenuItem1", "Archivo");
    // Goes through close, so leaving by the menu runs closeEvent and saves the settings just as
    // the title bar button does.
    MenuItem4 = action(MenuItem1, "MenuItem4", "Salir", &QWidget::close);

    MenuItem2 = submenu(bar, "MenuItem2", "Herramientas");
    MenuItem5 = action(MenuItem2, "MenuItem5", "Comprimir Archivo", &Tquindrellf::Button1Click);
    MenuItem6 = action(MenuItem2, "MenuItem6", "Descomprimir Archivo", &Tquindrellf::Button2Click);
    MenuItem7 = action(MenuItem2, "MenuItem7", "Yorvizador", &Tquindrellf::Button3Click);
    MenuItem2->addSeparator();
    MenuItem22 = action(MenuItem2, "MenuItem22", "PelunDestructor", &Tquindrellf::BitBtn1Click);
    MenuItem2->addSeparator();
    MenuItem9 = action(MenuItem2, "MenuItem9", "DavazU4V", &Tquindrellf::Button4Click);
    MenuItem2->addSeparator();
    idiomax = submenu(MenuItem2, "idiomax", "Idioma / Language");
    // The submenu's own item carries 1001, outside the 0 to 255 used for languages, so
    // idiomaxClick can tell it from a language.
    idiomax->menuAction()->setData(kIdiomaxTag);
    // The menu's signal covers whichever item is picked, so items rebuilt later need no connection
    // of their own.
    connect(idiomax, &QMenu::triggered, this, &Tquindrellf::idiomaxClick);
    MenuItem2->addSeparator();
    MenuItem13 = action(MenuItem2, "MenuItem13", "Opciones", &Tquindrellf::MenuItem13Click);

    MenuItem3 = submenu(bar, "MenuItem3", "Ayuda");
    MenuItem15 = action(MenuItem3, "MenuItem15", "Ayuda", nullptr);
    MenuItem16 = action(MenuItem3, "MenuItem16", "Licencia de Uso", &Tquindrellf::MenuItem16Click);
    MenuItem3->addSeparator();
    MenuItem18 = action(MenuItem3, "MenuItem18", "Comprobar Actualizaciones", &Tquindrellf::MenuItem18Click);
    MenuItem30 = action(MenuItem3, "MenuItem30", "Pedir Mejora / Reportar Fallo", &Tquindrellf::MenuItem30Click);
    MenuItem3->addSeparator();
    MenuItem19 = action(MenuItem3, "MenuItem19", "Visitar la web de Quindrell", &Tquindrellf::MenuItem19Click);
    MenuItem20 = action(MenuItem3, "MenuItem20", "Realizar un donativo a los desarrolladores",
                        &Tquindrellf::MenuItem20Click);
    MenuItem3->addSeparator();
    MenuItem21 = action(MenuItem3, "MenuItem21", "Acerca de...", &Tquindrellf::MenuItem21Click);

    // The client area keeps its fixed size below the menu bar.
    setFixedSize(kClientWidth, kClientHeight + bar->sizeHint().height());
}

// Rebuilds the language items from the loaded catalogue; with no languages the submenu stays as it
// is. NEWITEM counts from 1 while languages count from 0, so three languages give four slots, slot
// 0 stays null and slot 3 stands for language 2.
void Tquindrellf::IDI_PRE_CARGA_MENUITEM() {
    if (common::IDI_NUMERO() == 0) return;
    // The old items go first, since the assign below would lose the only pointers kept to them
    // here.
    for (QAction* item : NEWITEM) {
        if (item) {
            idiomax->removeAction(item);
            delete item;
        }
    }
    NEWITEM.assign(common::IDI_NUMERO() + 1u, nullptr);
    delete languageGroup_;
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    const auto& languages = common::IDI_IDIOMAS();
    for (std::size_t i = 1; i <= common::IDI_NUMERO(); ++i) {
        auto* item = new QAction(qs(languages[i - 1].name), idiomax);
        // The stored number is the zero-based language index that idiomaxClick hands to
        // IDI_CAMBIA.
        item->setData(static_cast<int>(i - 1));
        item->setCheckable(true);
        item->setEnabled(true);
        item->setActionGroup(languageGroup_);
        // The exclusive group allows one tick at a time; the first language starts with it and
        // relabel moves it.
        item->setChecked(i == 1);
        idiomax->addAction(item);
        NEWITEM[i] = item;
    }
}

// Call this once the other windows have been set: 200 ms later pbaTimer may already open a file in
// one of them.
void Tquindrellf::startTimers() {
    ban->start();
    pba->start();
}

void Tquindrellf::relabel(std::uint16_t language) {
    relabelWindow(this, "Tquindrellf");
    // Language 2 ticks NEWITEM[3]. Adding 1u widens the 16-bit value first, so 65535 becomes 65536
    // and fails the size check instead of wrapping to 0. Setting the tick from code does not emit
    // triggered, so idiomaxClick is not called back.
    if (language + 1u < NEWITEM.size() && NEWITEM[language + 1u]) NEWITEM[language + 1u]->setChecked(true);
}

// The texts are copied afresh for each opening, so they follow a language change made in between.
extract::VolumeWalkTexts Tquindrellf::walkTexts() const {
    extract::VolumeWalkTexts texts;
    texts.caption = APPLICATION_TITLE;
    texts.text1 = std::string(common::DT(common::msg::QKD_TEXT1));
    texts.text2 = std::string(common::DT(common::msg::QKD_TEXT2));
    texts.text3 = std::string(common::DT(common::msg::QKD_TEXT3));
    texts.text4 = std::string(common::DT(common::msg::QKD_TEXT4));
    texts.filter = ARCHIVE_FILTER;
    return texts;
}

// --- availability ---

void Tquindrellf::updateAvailability() {
    // A tool counts as present only with a non-null pointer, because setToolWindow may have stored
    // null for it.
    auto has = [this](ToolWindow t) {
        auto it = tools_.find(t);
        return it != tools_.end() && it->second != nullptr;
    };
    Button1->setEnabled(has(ToolWindow::Tcomprimirf));
    // Either part is enough to enable the button, as Button2Click and its helpers test each
    // pointer again before using it.
    Button2->setEnabled(opening_ != nullptr || archiveWindow_ != nullptr);
    Button3->setEnabled(has(ToolWindow::Tyorvif1));
    Button4->setEnabled(true);
    BitBtn1->setEnabled(has(ToolWindow::Tdestructorf));
    BitBtn5->setEnabled(has(ToolWindow::Therr_n4mtocod));
    BitBtn6->setEnabled(has(ToolWindow::Therr_codton4m));
    BitBtn7->setEnabled(recoveryPicture_ != nullptr);

    // The six tool items follow the window's visibility (FormShow / FormHide).
    MenuItem13->setEnabled(shown_ && has(ToolWindow::Topcionesf));
    // These items copy the state of their buttons, so the buttons have to be set first.
    MenuItem5->setEnabled(shown_ && Button1->isEnabled());
    MenuItem6->setEnabled(shown_ && Button2->isEnabled());
    MenuItem7->setEnabled(shown_ && Button3->isEnabled());
    MenuItem22->setEnabled(shown_ && BitBtn1->isEnabled());
    MenuItem9->setEnabled(shown_);

    // These three do not depend on shown_, because their windows open on top and leave the main
    // window visible.
    MenuItem16->setEnabled(licence_ != nullptr);
    MenuItem18->setEnabled(updateWindow_ != nullptr);
    MenuItem21->setEnabled(credits_ != nullptr);
}

// The setters store borrowed pointers, which must stay valid for as long as they are set. Passing
// null is allowed and disables the controls that depend on that window.
void Tquindrellf::setArchiveOpening(extract::ArchiveOpening* opening) { opening_ = opening; updateAvailability(); }
void Tquindrellf::setArchiveWindow(ArchiveWindowPort* window) { archiveWindow_ = window; updateAvailability(); }
void Tquindrellf::setRequestWindow(RequestWindowPort* window) { requestWindow_ = window; updateAvailability(); }
void Tquindrellf::setSelection(SelectionPort* selection) { selection_ = selection; updateAvailability(); }
void Tquindrellf::setRecoveryPictureWindow(RecoveryPictureWindowPort* window) {
    recoveryPicture_ = window;
    updateAvailability();
}
void Tquindrellf::setUpdateWindow(UpdateWindowPort* window) { updateWindow_ = window; updateAvailability(); }
void Tquindrellf::setToolWindow(ToolWindow tool, QWidget* window) { tools_[tool] = window; updateAvailability(); }
void Tquindrellf::setCreditsWindow(QWidget* window) { credits_ = window; updateAvailability(); }
void Tquindrellf::setLicenceWindow(QWidget* window) { licence_ = window; updateAvailability(); }
// No control depends on the wait window, so nothing is refreshed; openForeign simply works without
// it when it is null.
void Tquindrellf::setWaitWindow(Tesperarf* window) { wait_ = window; }

// --- events ---

void Tquindrellf::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A restore by the window system is not a new opening, so it neither changes the banner nor
    // repositions the window.
    if (event->spontaneous()) return;
    keepOnScreen(this);  // where the settings put it, but whole on the screen
    // FormShow
    if (BannerRotation* banners = BannerRotation::current()) banners->CAMBIAR_BANER();
    // Must be set before the refresh, which reads it to enable the tool menu items.
    shown_ = true;
    updateAvailability();
}

void Tquindrellf::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // Minimising arrives as a spontaneous hide and must not count as the window having given way
    // to a tool.
    if (event->spontaneous()) return;
    // FormHide
    shown_ = false;
    updateAvailability();
}

// The window passes itself to the settings, which can read its position, size and language through
// the SettingsTarget methods below. `closed` is emitted last, so whoever listens to it finds the
// saving already done.
void Tquindrellf::closeEvent(QCloseEvent* event) {
    // FormClose: save the settings, free the creation lists; the program ends.
    settings_.INI_SALVAR_CONFIGURACION(*this);
    session_.resetCreation();
    QMainWindow::closeEvent(event);
    emit closed();
}

void Tquindrellf::dragEnterEvent(QDragEnterEvent* event) {
    // A drag that is not accepted here never leads to a drop event.
    if (!holdsOnlyLocalFiles(event->mimeData())) return;
    event->acceptProposedAction();
}

void Tquindrellf::dropEvent(QDropEvent* event) {
    const std::vector<std::string> names = droppedLocalFiles(event->mimeData());
    if (names.empty()) return;
    event->acceptProposedAction();
    FormDropFiles(names);
}

// --- SettingsTarget ---

std::vector<common::ScreenRect> Tquindrellf::availableScreens() const {
    std::vector<common::ScreenRect> screens;
    // The available area leaves out space reserved by the desktop, such as task bars.
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->availableGeometry();
        screens.push_back({r.left(), r.top(), r.width(), r.height()});
    }
    return screens;
}

common::WindowSize Tquindrellf::mainWindowSize() const {
    const QRect r = frameGeometry();
    return {r.width(), r.height()};
}

// Position and size include the window frame. move() also places the frame's corner, so a saved
// position comes back unchanged and does not shift by the height of the title bar.
common::WindowPoint Tquindrellf::mainWindowPosition() const {
    const QPoint p = frameGeometry().topLeft();
    return {p.x(), p.y()};
}

void Tquindrellf::moveMainWindow(common::WindowPoint topLeft) { move(topLeft.x, topLeft.y); }

void Tquindrellf::centreMainWindow() { centreOnDesktop(this); }

std::int32_t Tquindrellf::languageCount() const { return common::IDI_NUMERO(); }
std::int32_t Tquindrellf::currentLanguage() const { return common::IDI_IDIOMA_ACTUAL(); }
void Tquindrellf::switchLanguage(std::int32_t index) {
    // IDI_CAMBIA takes a single byte: without the range test 256 would become 0 and -1 would
    // become 255.
    if (index >= 0 && index <= 255) common::IDI_CAMBIA(static_cast<std::uint8_t>(index));
}

// --- handlers ---

void Tquindrellf::showTool(ToolWindow tool) {
    // A tool that was not handed in leaves everything as it is; hiding first would leave the user
    // with no window at all.
    auto it = tools_.find(tool);
    if (it == tools_.end() || !it->second) return;
    // The tool appears before this window goes, so one of the two is on screen throughout.
    it->second->show();
    hide();
}

void Tquindrellf::Button1Click() { showTool(ToolWindow::Tcomprimirf); }
void Tquindrellf::Button3Click() { showTool(ToolWindow::Tyorvif1); }
void Tquindrellf::BitBtn1Click() { showTool(ToolWindow::Tdestructorf); }
void Tquindrellf::BitBtn5Click() { showTool(ToolWindow::Therr_n4mtocod); }
void Tquindrellf::BitBtn6Click() { showTool(ToolWindow::Therr_codton4m); }
void Tquindrellf::MenuItem13Click() { showTool(ToolWindow::Topcionesf); }

// While the sibling runs, this window repaints but takes no input, because the event loop in
// runAndWait leaves out user input.
void Tquindrellf::Button4Click() { startSibling(services_, session_.QVR.NOMBRE); }

void Tquindrellf::BitBtn7Click() {
    if (!recoveryPicture_) return;
    platform::FileDialogRequest request;
    request.filter = RECOVERY_FILTER;
    request.title = common::DT(dialog_msg::kOpenRecoveryTitle);
    auto chosen = services_.dialogs->openFile(request);
    // Cancelling the dialog returns before any window has been shown or hidden.
    if (!chosen) return;
    recoveryPicture_->widget()->show();
    hide();
    recoveryPicture_->CREAR(*chosen);
}

void Tquindrellf::MenuItem16Click() {
    if (!licence_) return;
    licence_->show();
    // show() does nothing for a window that is already open, so raise() brings it out from behind
    // the others.
    licence_->raise();
}

void Tquindrellf::MenuItem18Click() {
    if (!updateWindow_) return;
    updateWindow_->widget()->show();
    updateWindow_->widget()->raise();
}

void Tquindrellf::MenuItem21Click() {
    if (!credits_) return;
    credits_->show();
    credits_->raise();
}

// The three web items differ only in the path; webAddress joins it to the configured server and
// openWebPage refuses anything but http and https.
void Tquindrellf::MenuItem19Click() { openWebPage(services_, webAddress(services_, PAGE_ROOT)); }
void Tquindrellf::MenuItem20Click() { openWebPage(services_, webAddress(services_, PAGE_DONATE)); }
void Tquindrellf::MenuItem30Click() { openWebPage(services_, webAddress(services_, PAGE_REQUEST)); }

void Tquindrellf::idiomaxClick(QAction* item) {
    if (!item) return;
    bool ok = false;
    const int tag = item->data().toInt(&ok);
    // An item without a number is refused through `ok`; otherwise its value of 0 would select the
    // first language.
    if (!ok || tag == kIdiomaxTag || tag < 0 || tag > 255) return;
    common::IDI_CAMBIA(static_cast<std::uint8_t>(tag));
}

// --- start-up ---

void Tquindrellf::pbaTimer() {
    pba->stop();
    // Set before anything else is opened, so files dropped from now on, even while a dialog below
    // is up, are handled at once.
    INICIADO = true;
    if (HAYARCHIVOS) {
        // Cleared before handling, so the waiting drop is dealt with once. It goes ahead of the
        // command line.
        HAYARCHIVOS = false;
        handleDrop();
    }
    LEER_PARAMETROS();

    // A "-X" run is a batch run: it never asks; the question waits for the next start with windows.
    const bool batchRun = services_.commandLine.switchArg == extract::CommandSwitch::X;
    if (settings_.QKD_PA_ACPE >= 15 && !batchRun) {
        // At 15 the question is due: the count drops to 0 and the line further down makes it 1, so
        // fourteen more starts bring it back to 15.
        settings_.QKD_PA_ACPE = 0;
        std::string text(common::DT(common::msg::QKD_D_TEXT1));
        text += "\n";
        text += common::DT(common::msg::QKD_D_TEXT2);
        text += "\n\n";
        text += common::DT(common::msg::QKD_D_TEXT3);
        if (showMessage(services_, platform::BoxKind::Confirmation, text, platform::Buttons::YesNo) ==
            platform::Answer::Yes)
            openWebPage(services_, webAddress(services_, PAGE_DONATE));
    }
    // Batch runs count too and can take the value past 15. It stops at 255, since one more would
    // wrap the byte to 0 and put the question off again.
    if (settings_.QKD_PA_ACPE < 255) settings_.QKD_PA_ACPE = static_cast<std::uint8_t>(settings_.QKD_PA_ACPE + 1);

    if (settings_.INI_BUSCAR_VERSIONES && updateWindow_) updateWindow_->checkAtStartup();
}

// --- opening files ---

void Tquindrellf::showArchiveWindow() {
    if (!archiveWindow_) return;
    archiveWindow_->widget()->show();
    hide();
    archiveWindow_->ACTUALIZA();
}

// Lists a foreign archive while the wait window stands in for this one. With `resetRecord` the
// archive record is reloaded first, as the command line route asks; the Extract button passes
// false.
void Tquindrellf::openForeign(const std::string& name, bool resetRecord) {
    if (!archiveWindow_) return;
    if (resetRecord && opening_) opening_->CARGAR_DATOS_QUINDRELL();
    hide();
    // This window is already hidden but keeps its geometry, so the wait window can still be
    // centred on it.
    if (wait_) wait_->showCentredOn(this);
    const bool listed = archiveWindow_->FUN_DESCOMPRIMIR_ZIP_RAR(name);
    if (wait_) wait_->hide();
    if (listed) {
        archiveWindow_->widget()->show();
        archiveWindow_->ACTUALIZA();
    } else {
        // When the listing fails there is no other window to go to, so the main window comes back.
        show();
    }
}

void Tquindrellf::openRequest(const std::string& name) {
    if (!requestWindow_) return;
    const int result = requestWindow_->CHEQUEAR_TVZ(name);
    // The message is the opening text, the name in quotes and an ending chosen by the code. The
    // main window stays visible in this case.
    if (result == 1 || result == 2) {
        std::string text(common::DT(common::msg::QKD_TEXT2));
        text += "\"" + name + "\"";
        text += common::DT(result == 1 ? common::msg::QKD_TEXT5 : common::msg::QKD_TEXT6);
        showMessage(services_, platform::BoxKind::Error, text, platform::Buttons::Ok);
        return;
    }
    // Only 0 may go on to the request window; an unknown code stops without a message.
    if (result != 0) return;
    requestWindow_->setFicheroTvz(name);
    requestWindow_->widget()->show();
    hide();
}

void Tquindrellf::LEER_PARAMETROS() {
    const extract::CommandLine& cl = services_.commandLine;
    // All three conditions are needed. With "-F" but no paths or no wipe handler, control falls
    // through to the ordinary file argument.
    if (cl.switchArg == extract::CommandSwitch::F && !cl.wipePaths.empty() && wipeDrop_) {
        // "-F PATH...": the secure-deletion window with the named files and folders.
        showTool(ToolWindow::Tdestructorf);
        // The paths are handed over after showTool, so the window is already on screen when it
        // receives them.
        wipeDrop_(cl.wipePaths);
        return;
    }
    // A missing argument or a file that does not exist ends quietly and leaves the main window as
    // it is.
    if (!cl.file || !extract::fileExists(*cl.file)) return;
    const std::string& name = *cl.file;
    extract::OpenRoute route = extract::routeFor(extract::OpenSource::CommandLine, name);
    // A disc image named with an extraction switch is extracted like the other foreign archives.
    if (route == extract::OpenRoute::Ignore && cl.switchArg != extract::CommandSwitch::None &&
        cl.switchArg != extract::CommandSwitch::F && formats::upperExtension(name) == ".ISO")
        route = extract::OpenRoute::Foreign;
    switch (route) {
        case extract::OpenRoute::OwnFormat:
            // Only a successful opening switches to the archive window; after a failure the main
            // window stays in place.
            if (opening_ && extract::openOwnFormat(*opening_, *services_.dialogs, extract::OpenSource::CommandLine,
                                                   name, walkTexts()))
                showArchiveWindow();
            break;
        case extract::OpenRoute::Request: openRequest(name); break;
        case extract::OpenRoute::Foreign: openForeign(name, true); break;
        default: break;
    }
}

void Tquindrellf::Button2Click() {
    // SUPERDITAR means that handleDrop has already put a name in OpenDialog1FileName, so no file
    // dialog is shown.
    if (!SUPERDITAR) {
        platform::FileDialogRequest request;
        request.filter = ARCHIVE_FILTER;
        request.title = common::DT(dialog_msg::kOpenArchiveTitle);
        auto chosen = services_.dialogs->openFile(request);
        if (!chosen) return;
        OpenDialog1FileName = *chosen;
    }
    // Reset at once, so the next real click asks for a file again.
    SUPERDITAR = false;
    // A local copy, because a later drop may overwrite OpenDialog1FileName.
    const std::string name = OpenDialog1FileName;
    if (archiveWindow_) archiveWindow_->clearNotes();
    // Foreign formats go through the archive window's own listing; every other name is tried as
    // the program's own format.
    if (extract::routeFor(extract::OpenSource::ExtractButton, name) == extract::OpenRoute::Foreign) {
        openForeign(name, false);
        return;
    }
    if (opening_ &&
        extract::openOwnFormat(*opening_, *services_.dialogs, extract::OpenSource::ExtractButton, name, walkTexts()))
        showArchiveWindow();
}

void Tquindrellf::FormDropFiles(const std::vector<std::string>& names) {
    // The list is replaced, not extended: of two drops made before start-up has finished, only the
    // second is handled.
    LISTA = names;
    NUMFILES = static_cast<std::int32_t>(names.size());
    if (!INICIADO) {
        HAYARCHIVOS = true;
        return;
    }
    handleDrop();
}

void Tquindrellf::handleDrop() {
    switch (extract::routeForDrop(LISTA)) {
        case extract::OpenRoute::ExtractButton:
            // A dropped archive is opened as if it had been picked with the Extract button, so the
            // flag and the name must both be set before the call.
            SUPERDITAR = true;
            OpenDialog1FileName = LISTA.front();
            Button2Click();
            break;
        case extract::OpenRoute::NewArchive: {
            auto it = tools_.find(ToolWindow::Tcomprimirf);
            // Both the selection and the options window are required; with either missing the drop
            // has no effect and this window stays visible.
            if (!selection_ || it == tools_.end() || !it->second) break;
            // The names are handed over before the options window appears, unlike in showTool,
            // where the window is shown first.
            selection_->packDroppedFiles(LISTA);
            hide();
            it->second->show();
            break;
        }
        default: break;
    }
}

}  // namespace quindrell::gui
