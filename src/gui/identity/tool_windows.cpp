/*
 * Converts between the three forms of a file's identity: link text to code picture, code picture
 * to link text, and recovery file to code picture. A common base handles what the windows share:
 * bringing the opener back, Escape, relabelling on a language change and room for the title. Each
 * constructor builds its controls first, then has them watched for Escape, and relabels last. Two
 * of the tools keep their picture in a member that starts white, is replaced by a successful
 * conversion and is what the save button writes.
 */
#include "gui/identity/tool_windows.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "core/common/version.h"
#include "core/identity/code_picture.h"
#include "gui/identity/identity_common.h"
#include "core/identity/link_text.h"
#include "core/identity/n4m_file.h"
#include "core/identity/picture_file.h"
#include "gui/platform/named_widgets.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

namespace {

// Width of the wrapped labels and status lines, and the least width of the memos.
constexpr int kTextWidth = 440;

QLabel* wrapped(QWidget* parent, const char* name) { return wrappedLabel(parent, name, kTextWidth); }

QLabel* pictureLabel(QWidget* parent) {
    QLabel* l = namedLabel(parent, "Image1");
    l->setFixedSize(identity::CODE_WIDTH, identity::CODE_HEIGHT);
    return l;
}

// The blank state of this line is a single space, which the windows write back whenever a message
// no longer applies.
QLabel* statusLine(QWidget* parent) {
    QLabel* l = namedLabel(parent, "StaticText1", " ");
    l->setFixedWidth(kTextWidth);
    return l;
}

// A title "T" gives the version text followed by " - T".
std::string caption(std::string_view title) {
    std::string c = common::QKD_VERSION_TEXTO;
    c += " - ";
    c += title;
    return c;
}

std::string caption(common::MessageId title) { return caption(common::DT(title)); }

// The buttons at the bottom right.
QHBoxLayout* buttonRow(QPushButton* a, QPushButton* b) {
    // The row has no parent yet; the column it is added to takes ownership. The buttons already
    // belong to the window.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(a);
    if (b) row->addWidget(b);
    return row;
}

}  // namespace

// --- IdentityTool ---

IdentityTool::IdentityTool(FrameServices& services, QWidget* mainWindow, const char* objectName,
                           const char* windowClass)
    : QWidget(nullptr, toolWindowFlags()), services_(services), mainWindow_(mainWindow), windowClass_(windowClass) {
    // The window has no Qt parent, so it is neither hidden nor deleted along with mainWindow_.
    // windowClass_ keeps the pointer and not a copy, which suits the string literals passed in.
    // relabel() is left to the derived constructors: called here, it would run the base version,
    // before any control exists.
    setObjectName(objectName);
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

// Labels are fitted after the new texts are in place, since the room they need depends on them.
void IdentityTool::relabel() {
    relabelWindow(this, windowClass_);
    fitWrappedLabels(this);
}

// Key presses go to the control that has the focus, so each child is filtered. Children added
// after this call are not covered.
void IdentityTool::watchEscape() {
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

// Measures the caption in every language, because the strut is set once while the language can
// change later. Needs the window's box layout to be in place.
void IdentityTool::keepRoomForTitle(common::MessageId title) {
    int widest = 0;
    for (std::uint32_t language = 0; language < common::LANGUAGE_COUNT; ++language)
        widest = std::max(widest, titleBarWidth(this, qs(caption(common::messageOf(language, title.number)))));
    auto* box = qobject_cast<QBoxLayout*>(layout());
    if (!box) return;
    const QMargins margins = box->contentsMargins();
    // In a vertical box a strut sets a least width. The margins come on top of it, so they are
    // taken off first: a widest caption of 500 with margins of 9 gives a strut of 482.
    box->addStrut(widest - margins.left() - margins.right());
}

void IdentityTool::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) centreOnOpener(this, {mainWindow_});
}

void IdentityTool::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide, such as minimising, must not bring the opener back. returnsOnHide() lets
    // a derived window stay silent while it hides for a step of its own.
    if (!event->spontaneous() && mainWindow_ && returnsOnHide()) mainWindow_->show();
}

void IdentityTool::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Closing a window that is not visible sends a close event but no hide event, so the opener is
    // shown here too. For a visible window both handlers run, and the second show() changes
    // nothing. returnsOnHide() is not asked here.
    if (mainWindow_) mainWindow_->show();
}

bool IdentityTool::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        hide();
        // Returning true swallows the key, so the control that had the focus does not act on it as
        // well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- Therr_n4mtocod: link to picture ---

Therr_n4mtocod::Therr_n4mtocod(FrameServices& services, QWidget* mainWindow)
    : IdentityTool(services, mainWindow, "herr_n4mtocod", "Therr_n4mtocod") {
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    Label4 = wrapped(this, "Label4");
    GroupBox4 = named<QGroupBox>(this, "GroupBox4");
    auto* linkBox = new QVBoxLayout(GroupBox4);
    Label1 = wrapped(GroupBox4, "Label1");
    Memo1 = named<QPlainTextEdit>(GroupBox4, "Memo1");
    Memo1->setMinimumWidth(kTextWidth);
    Memo1->setFixedHeight(70);
    Label2 = namedLabel(GroupBox4, "Label2");
    Edit1 = named<QLineEdit>(GroupBox4, "Edit1");
    Edit1->setReadOnly(true);
    // Limits only what the field displays; CONVERTIR draws the picture from its own string and not
    // from this field.
    Edit1->setMaxLength(40);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(Label2);
    nameRow->addWidget(Edit1, 1);
    linkBox->addWidget(Label1);
    linkBox->addWidget(Memo1);
    linkBox->addLayout(nameRow);
    GroupBox3 = named<QGroupBox>(this, "GroupBox3");
    auto* pictureBox = new QVBoxLayout(GroupBox3);
    Image1 = pictureLabel(GroupBox3);
    pictureBox->addWidget(Image1, 0, Qt::AlignHCenter);
    StaticText1 = statusLine(this);
    Button2 = namedButton(this, "Button2");
    Button1 = namedButton(this, "Button1");
    column->addWidget(Label4);
    column->addWidget(GroupBox4);
    column->addWidget(GroupBox3);
    column->addWidget(StaticText1);
    column->addLayout(buttonRow(Button2, Button1));

    // Both fields lead to the same slot. CONVERTIR writes to Edit1 itself, so converting_ has to
    // stop that signal from starting another conversion.
    connect(Memo1, &QPlainTextEdit::textChanged, this, &Therr_n4mtocod::Memo1Change);
    connect(Edit1, &QLineEdit::textChanged, this, &Therr_n4mtocod::Memo1Change);
    connect(Button2, &QPushButton::clicked, this, &Therr_n4mtocod::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &QWidget::hide);
    picture_ = whitePicture();
    showPicture(Image1, picture_);
    watchEscape();
    // Has to be the message relabel() uses for the title, or the room would be measured for
    // another caption.
    keepRoomForTitle(common::MessageId{76});
    relabel();
}

void Therr_n4mtocod::relabel() {
    converting_ = true;  // the name field's design text is no conversion
    IdentityTool::relabel();
    converting_ = false;
    setWindowTitle(qs(caption(common::MessageId{76})));
}

// The memo keeps its text between showings, so it is converted again here. Edit1 is cleared under
// the flag to avoid an extra conversion, and the status line is blanked last, so the window does
// not open with an error about an empty or unreadable link.
void Therr_n4mtocod::showEvent(QShowEvent* event) {
    IdentityTool::showEvent(event);
    if (event->spontaneous()) return;
    converting_ = true;
    Edit1->clear();
    converting_ = false;
    CONVERTIR();
    StaticText1->setText(" ");
}

void Therr_n4mtocod::Memo1Change() {
    if (converting_) return;
    // An emptied memo is not reported as a bad link; only the message is taken away.
    if (Memo1->toPlainText().isEmpty()) {
        StaticText1->setText(" ");
        return;
    }
    CONVERTIR();
}

// Starts from a white picture, so a link that cannot be read leaves no code of an earlier one to
// be saved. Both ways out must reset converting_, or later edits would be ignored.
void Therr_n4mtocod::CONVERTIR() {
    converting_ = true;
    picture_ = whitePicture();
    showPicture(Image1, picture_);
    archive::THASH id{};
    std::int64_t size = 0;
    std::string name;
    if (!identity::LEERN4MLINK(Memo1->toPlainText().toStdString(), id, size, name)) {
        StaticText1->setText(qs(common::DT(common::msg::HERN4MO_TEXTO1)));
        converting_ = false;
        return;
    }
    StaticText1->setText(" ");
    // The field and the picture get their name from this one string, not from the raw name in the
    // link.
    const std::string shown = identity::toolFileName(name);
    Edit1->setText(qs(shown));
    picture_ = identity::drawCodePicture(id, size, identity::pictureName(shown));
    showPicture(Image1, picture_);
    converting_ = false;
}

void Therr_n4mtocod::Button2Click() { savePictureWithDialog(services_, picture_, PICTURE_FILTER_TOOLS); }

// --- Therr_codton4m: picture to link ---

Therr_codton4m::Therr_codton4m(FrameServices& services, QWidget* mainWindow)
    : IdentityTool(services, mainWindow, "herr_codton4m", "Therr_codton4m") {
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    Label4 = wrapped(this, "Label4");
    GroupBox3 = named<QGroupBox>(this, "GroupBox3");
    auto* pictureBox = new QVBoxLayout(GroupBox3);
    Image1 = namedLabel(GroupBox3, "Image1");
    // Unlike the other two tools, this label shows pictures from the user's files, so it may grow
    // from the code's size up to 440 by 200.
    Image1->setMinimumSize(identity::CODE_WIDTH, identity::CODE_HEIGHT);
    Image1->setMaximumSize(kTextWidth, 200);
    Image1->setAlignment(Qt::AlignCenter);
    pictureBox->addWidget(Image1, 0, Qt::AlignHCenter);
    GroupBox4 = named<QGroupBox>(this, "GroupBox4");
    auto* linkBox = new QVBoxLayout(GroupBox4);
    Memo1 = named<QPlainTextEdit>(GroupBox4, "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMinimumWidth(kTextWidth);
    Memo1->setFixedHeight(70);
    linkBox->addWidget(Memo1);
    StaticText1 = statusLine(this);
    Button2 = namedButton(this, "Button2");
    Button1 = namedButton(this, "Button1");
    column->addWidget(Label4);
    column->addWidget(GroupBox3);
    column->addWidget(GroupBox4);
    column->addWidget(StaticText1);
    column->addLayout(buttonRow(Button2, Button1));
    connect(Button2, &QPushButton::clicked, this, &Therr_codton4m::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &QWidget::hide);
    watchEscape();
    keepRoomForTitle(common::MessageId{87});
    relabel();
}

void Therr_codton4m::relabel() {
    IdentityTool::relabel();
    setWindowTitle(qs(caption(common::MessageId{87})));
}

// Begins empty each time the program shows it: no link, message or picture is kept from the last
// use.
void Therr_codton4m::showEvent(QShowEvent* event) {
    IdentityTool::showEvent(event);
    if (event->spontaneous()) return;
    StaticText1->setText(" ");
    Memo1->clear();
    showPicture(Image1, whitePicture());
}

void Therr_codton4m::Button2Click() {
    platform::FileDialogRequest request;
    request.filter = "*.jpg, *.bmp, *.gif (*.jpg *.bmp *.gif *.JPG *.BMP *.GIF)";
    const auto chosen = services_.dialogs->openFile(request);
    if (!chosen) return;
    // Cleared once a file is chosen, so a link from an earlier picture does not stay if this one
    // fails. Cancelling the dialog keeps it.
    Memo1->clear();
    // Read by content: a picture is a BMP or JPEG file whatever its name says.
    const auto image = identity::loadPictureFile(*chosen);
    if (!image) {
        showMessage(services_, platform::BoxKind::Error,
                    bracketed(common::msg::HERFFAC_TEXTO2, *chosen, identity_msg::NOT_A_PICTURE),
                    platform::Buttons::Ok);
        return;
    }
    // Shown before it is decoded, so the user sees which picture the message about an unreadable
    // code refers to.
    showPicture(Image1, *image);
    archive::THASH id{};
    std::int64_t size = 0;
    std::u16string name;
    if (!identity::LEERN4MCOD(*image, id, size, name)) {
        StaticText1->setText(qs(common::DT(common::msg::HERCODTN4M_TEXTO1)));
        return;
    }
    StaticText1->setText(" ");
    // Identity and size come from the code, but the link's name is derived from the picture's file
    // name.
    Memo1->setPlainText(qs(identity::writeLink(identity::linkNameOfPictureFile(*chosen), id, size)));
}

// --- Tffac: recovery file to picture ---

Tffac::Tffac(FrameServices& services, QWidget* mainWindow) : IdentityTool(services, mainWindow, "ffac", "Tffac") {
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    GroupBox1 = named<QGroupBox>(this, "GroupBox1");
    auto* pictureBox = new QVBoxLayout(GroupBox1);
    Image1 = pictureLabel(GroupBox1);
    pictureBox->addWidget(Image1, 0, Qt::AlignHCenter);
    GroupBox1->setMinimumWidth(360);
    StaticText1 = namedLabel(this, "StaticText1", " ");
    Button2 = namedButton(this, "Button2");
    Button1 = namedButton(this, "Button1");
    column->addWidget(GroupBox1);
    column->addWidget(StaticText1);
    column->addLayout(buttonRow(Button2, Button1));
    connect(Button2, &QPushButton::clicked, this, &Tffac::Button2Click);
    // Uses close() where the other tools use hide(); either way the main window returns.
    connect(Button1, &QPushButton::clicked, this, &QWidget::close);
    picture_ = whitePicture();
    showPicture(Image1, picture_);
    watchEscape();
    relabel();
}

void Tffac::relabel() {
    IdentityTool::relabel();
    GroupBox1->setTitle(qs(common::DT(common::MessageId{94})));
}

// Only the message is reset. The picture stays, so one that CREAR drew before the window is shown
// is not lost.
void Tffac::showEvent(QShowEvent* event) {
    IdentityTool::showEvent(event);
    if (!event->spontaneous()) StaticText1->setText(" ");
}

// Closes first, so the main window is back before the message appears, even when this window was
// never shown.
void Tffac::refuse(const std::string& text) {
    close();
    showMessage(services_, platform::BoxKind::Error, text, platform::Buttons::Ok);
}

// Each failure leaves through refuse(), before picture_ is touched; only a file read as Ok is
// drawn.
void Tffac::CREAR(const std::string& recoveryFile) {
    const identity::N4MHead head = identity::readN4MFile(recoveryFile);
    switch (head.status) {
        case identity::N4MRead::CannotOpen:
            return refuse(bracketed(common::msg::HERFFAC_TEXTO2, recoveryFile, common::msg::HERFFAC_TEXTO3));
        case identity::N4MRead::Unrecognized:
            return refuse(bracketed(common::msg::HERFFAC_TEXTO2, recoveryFile, common::msg::HERFFAC_TEXTO4));
        case identity::N4MRead::Damaged:
            // Damage found before the name was read names the file by its path.
            return refuse(bracketed(common::msg::HERFFAC_TEXTO2, head.name.empty() ? recoveryFile : head.name,
                                    common::msg::HERFFAC_TEXTO5));
        case identity::N4MRead::Ok: break;
    }
    picture_ = identity::drawCodePicture(head.identity, head.size, identity::pictureName(head.name));
    showPicture(Image1, picture_);
}

void Tffac::Button2Click() {
    // Blanked first, so the success message of an earlier save does not remain when this one is
    // cancelled or fails.
    StaticText1->setText(" ");
    if (savePictureWithDialog(services_, picture_, PICTURE_FILTER_TOOLS) == SaveOutcome::Saved)
        StaticText1->setText(qs(common::DT(common::msg::HERFFAC_TEXTO1)));
}

}  // namespace quindrell::gui
