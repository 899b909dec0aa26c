/*
 * Shows the link and code picture of one archive file and writes its recovery file. Each show by
 * the program rebuilds the file list from the session and refreshes both; choosing another item
 * refreshes them through the same method. Writing a recovery file asks for a target, stores the
 * choice in the CHECK_ fields, hides this window, runs the check window inside a nested event
 * loop, and then judges the result. The combo box counts items while CHECK_VOLUMEN counts volumes,
 * so each has its own lookup into the session's records.
 */
#include "gui/identity/recovery_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "gui/app/relabel.h"
#include "gui/extract/check_window.h"
#include "core/identity/code_picture.h"
#include "gui/identity/identity_common.h"
#include "core/identity/link_text.h"
#include "core/identity/n4m_file.h"
#include "gui/platform/named_widgets.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

namespace {

// Labels, combo box and link memo are 40 less than this, 460 pixels wide.
constexpr int kWidth = 500;

QLabel* wrapped(QWidget* parent, const char* name) { return wrappedLabel(parent, name, kWidth - 40); }

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Quits a loop when the watched window hides.
class HideWatch final : public QObject {
public:
    explicit HideWatch(QEventLoop& loop) : loop_(loop) {}
    // Returning false lets the hide event go on to the watched window, which still does its own
    // work on hiding.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) loop_.quit();
        return false;
    }

private:
    QEventLoop& loop_;
};

}  // namespace

Tdesc_recuperacion::Tdesc_recuperacion(FrameServices& services, archive::ArchiveSession& session, TDesc_check* check,
                                       QWidget* archiveWindow)
    : IdentityTool(services, archiveWindow, "desc_recuperacion", "Tdesc_recuperacion"), session_(session), check_(check) {
    auto* column = new QVBoxLayout(this);
    // The window takes the size its layout asks for and cannot be resized by hand, so it follows
    // the labels when their texts change.
    column->setSizeConstraint(QLayout::SetFixedSize);
    Label4 = wrapped(this, "Label4");
    Label4->setAlignment(Qt::AlignCenter);

    GroupBox1 = named<QGroupBox>(this, "GroupBox1");
    auto* fileBox = new QVBoxLayout(GroupBox1);
    Label5 = wrapped(GroupBox1, "Label5");
    ComboBox1 = named<QComboBox>(GroupBox1, "ComboBox1");
    ComboBox1->setFixedWidth(kWidth - 40);
    fileBox->addWidget(Label5);
    fileBox->addWidget(ComboBox1);

    GroupBox4 = named<QGroupBox>(this, "GroupBox4");
    auto* linkBox = new QVBoxLayout(GroupBox4);
    Label1 = wrapped(GroupBox4, "Label1");
    Memo1 = named<QPlainTextEdit>(GroupBox4, "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setFixedSize(kWidth - 40, 64);
    // A copy of the memo's palette with the window colour as its background, so the read-only link
    // does not look like an input field.
    QPalette grey = Memo1->palette();
    grey.setColor(QPalette::Base, palette().color(QPalette::Window));
    Memo1->setPalette(grey);
    linkBox->addWidget(Label1);
    linkBox->addWidget(Memo1);

    GroupBox3 = named<QGroupBox>(this, "GroupBox3");
    auto* pictureBox = new QVBoxLayout(GroupBox3);
    Label2 = wrapped(GroupBox3, "Label2");
    Image1 = namedLabel(GroupBox3, "Image1");
    Image1->setFixedSize(identity::CODE_WIDTH, identity::CODE_HEIGHT);
    Button2 = namedButton(GroupBox3, "Button2");
    auto* pictureRow = new QHBoxLayout;
    pictureRow->addWidget(Image1);
    pictureRow->addStretch(1);
    pictureRow->addWidget(Button2, 0, Qt::AlignBottom);
    pictureBox->addWidget(Label2);
    pictureBox->addLayout(pictureRow);

    GroupBox2 = named<QGroupBox>(this, "GroupBox2");
    auto* fileRow = new QHBoxLayout(GroupBox2);
    Label3 = namedLabel(GroupBox2, "Label3");
    Label3->setWordWrap(true);
    Button3 = namedButton(GroupBox2, "Button3");
    fileRow->addWidget(Label3, 1);
    fileRow->addWidget(Button3, 0, Qt::AlignBottom);

    Button1 = namedButton(this, "Button1");
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(Button1);

    column->addWidget(Label4);
    column->addWidget(GroupBox1);
    column->addWidget(GroupBox4);
    column->addWidget(GroupBox3);
    column->addWidget(GroupBox2);
    column->addLayout(bottom);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &Tdesc_recuperacion::ComboBox1Change);
    connect(Button1, &QPushButton::clicked, this, &QWidget::hide);
    connect(Button2, &QPushButton::clicked, this, &Tdesc_recuperacion::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tdesc_recuperacion::Button3Click);
    // Must follow the creation of every control: watchEscape only reaches children that exist when
    // it runs.
    watchEscape();
    relabel();
}

// Item 0, and the -1 of an empty combo box, give QVR. With four entries in MULTI_QVR, item 1 gives
// entry 2, item 2 gives entry 3, and item 3 would need entry 4 and gives null.
const archive::TQVR* Tdesc_recuperacion::recordOf(int item) const {
    if (item <= 0) return &session_.QVR;
    const std::size_t v = static_cast<std::size_t>(item) + 1;
    return v < session_.MULTI_QVR.size() ? &session_.MULTI_QVR[v] : nullptr;
}

// CHECK_VOLUMEN is already a volume number, so nothing is added here. The record is looked up anew
// at each call, so no pointer into the session has to last through the check's event loop.
const archive::TQVR* Tdesc_recuperacion::checkedRecord() const {
    if (CHECK_VOLUMEN == 0) return &session_.QVR;
    const std::size_t v = static_cast<std::size_t>(CHECK_VOLUMEN);
    return v < session_.MULTI_QVR.size() ? &session_.MULTI_QVR[v] : nullptr;
}

// Calls QWidget's handler and not IdentityTool's, because this window is centred on the desktop
// and not on its opener. A spontaneous show, such as restoring a minimised window, keeps the list
// and the selection.
void Tdesc_recuperacion::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    centreOnDesktop(this);
    // Clearing and filling the combo box emits index changes; the flag makes ComboBox1Change
    // ignore them, so the link and picture are built once, at the end, from a complete list.
    ARRANCANDO = true;
    ComboBox1->clear();
    ComboBox1->addItem(qs(session_.QVR.NOMBRE));
    ComboBox1->setCurrentIndex(0);
    // QVR is already item 0, so volumes start at 2 and volume v lands on item v - 1, the pairing
    // recordOf relies on. With NUM_PARTES at 3 and four entries, volumes 2 and 3 become items 1
    // and 2.
    if (session_.QVR.CONTINUA && session_.NUM_PARTES > 0)
        for (std::int32_t v = 2; v <= session_.NUM_PARTES && static_cast<std::size_t>(v) < session_.MULTI_QVR.size(); ++v)
            ComboBox1->addItem(qs(session_.MULTI_QVR[static_cast<std::size_t>(v)].NOMBRE));
    ARRANCANDO = false;
    ACTUALIZA();
}

void Tdesc_recuperacion::ComboBox1Change() {
    if (!ARRANCANDO) ACTUALIZA();
}

// Link and picture are made from the same identity and size, so they agree. When the item has no
// record, both stay as they were.
void Tdesc_recuperacion::ACTUALIZA() {
    const archive::TQVR* r = recordOf(ComboBox1->currentIndex());
    if (!r) return;
    const archive::THASH id = identity::ARRAYTOTHASH(r->IDENTIDAD.data());
    Memo1->setPlainText(qs(identity::writeLink(fileNameOf(r->NOMBRE), id, r->TAM_ARCHIVO)));
    // The picture is made to be shared: it carries the file's name, never the folders above it.
    picture_ = identity::drawCodePicture(id, r->TAM_ARCHIVO, identity::pictureName(r->NOMBRE));
    showPicture(Image1, picture_);
}

void Tdesc_recuperacion::Button2Click() { savePictureWithDialog(services_, picture_, PICTURE_FILTER); }

void Tdesc_recuperacion::error(const std::string& text) {
    showMessage(services_, platform::BoxKind::Error, text, platform::Buttons::Ok);
}

// Blocks its caller while events keep running. CHECK_VOLUMEN must be set beforehand, since it
// tells the check window which volume to take.
void Tdesc_recuperacion::runCheck() {
    if (!check_) return;
    QEventLoop loop;
    HideWatch watch(loop);
    check_->installEventFilter(&watch);
    // Set before hide(), because the hide event asks returnsOnHide() and would otherwise bring the
    // archive window back.
    checking_ = true;
    hide();
    check_->openForVolume(static_cast<std::uint32_t>(CHECK_VOLUMEN), this);
    // If the check window is already hidden again, its hide event has passed; entering the loop
    // then would wait for a quit that has already been spent.
    if (check_->isVisible()) loop.exec();
    check_->removeEventFilter(&watch);
    checking_ = false;
}

void Tdesc_recuperacion::Button3Click() {
    const int item = ComboBox1->currentIndex();
    const archive::TQVR* chosen = recordOf(item);
    if (!chosen || !check_) return;
    const std::filesystem::path archivePath(chosen->NOMBRE);
    platform::FileDialogRequest request;
    request.filter = "*.n4m (*.n4m)";
    request.folder = archivePath.parent_path().string();
    // Only the last extension is replaced: "set.part.abc" proposes "set.part.n4m", in the
    // archive's own folder.
    request.presetName = archivePath.stem().string() + ".n4m";
    const auto target = services_.dialogs->saveFile(request);
    // Cancelling the dialog leaves before any CHECK_ field is changed.
    if (!target) return;

    FICHERO_CHECK = chosen->NOMBRE;
    CHECK_FICHEROS = chosen->FICHEROS_AQUI;
    CHECK_BLOQUES = chosen->N_BLOQUES;
    CHECK_INICIO = chosen->INICIO_DATOS;
    // Same shift as in recordOf: item 1 is volume 2, and 0 stands for QVR.
    CHECK_VOLUMEN = item <= 0 ? 0 : item + 1;

    const std::string damaged =
        bracketed(common::msg::DESC_RECUP_TEXTO6, FICHERO_CHECK, common::msg::DESC_RECUP_TEXTO7) + "\r\n" +
        std::string(common::DT(common::msg::DESC_RECUP_TEXTO8));
    // A file the reader found damaged (header, trailer, tables) cannot be vouched for by a block
    // check: its block table or its identity may be what is wrong.
    if (!identity::fitForRecovery(*chosen)) return error(damaged);

    runCheck();
    // Showing rebuilds the list and selects item 0 again, so from here on the file is known by
    // FICHERO_CHECK and CHECK_VOLUMEN, not by the combo box.
    show();
    // Tested before RESULTADO, so a cancelled check gets its own message and is not reported as
    // damage.
    if (check_->CANCELADO) {
        std::string text(common::DT(common::msg::DESC_RECUP_TEXTO3));
        text += "\r\n";
        text += bracketed(common::msg::DESC_RECUP_TEXTO4, FICHERO_CHECK, common::msg::DESC_RECUP_TEXTO5);
        return error(text);
    }
    const archive::TQVR* checked = checkedRecord();
    // The record is judged a second time as it stands after the check, not as it stood when the
    // user chose it.
    if (check_->RESULTADO != 0 || !checked || !identity::fitForRecovery(*checked)) return error(damaged);
    if (CREAR_RECUPERACION(*target))
        showMessage(services_, platform::BoxKind::Information,
                    bracketed(common::msg::DESC_RECUP_TEXTO9, *target, common::msg::DESC_RECUP_TEXTO10),
                    platform::Buttons::Ok);
}

// Writes the record CHECK_VOLUMEN points to without checking its blocks; Button3Click does that
// first. Returns true only once the file is written. Only a target that cannot be created is tried
// again, as often as the user answers Retry.
bool Tdesc_recuperacion::CREAR_RECUPERACION(const std::string& FileName) {
    const archive::TQVR* record = checkedRecord();
    if (!record) return false;
    for (;;) {
        switch (identity::writeRecoveryFile(FileName, *record)) {
            case identity::N4MWrite::Written: return true;
            case identity::N4MWrite::CannotCreate:
                if (showMessage(services_, platform::BoxKind::Error,
                                bracketed(common::msg::DESC_RECUP_TEXTO1, FileName, common::msg::DESC_RECUP_TEXTO2),
                                platform::Buttons::RetryCancel) == platform::Answer::Retry)
                    continue;
                return false;
            case identity::N4MWrite::WouldReplaceArchive:
                error(bracketed(common::msg::HERFFAC_TEXTO2, FileName, identity_msg::IS_THE_ARCHIVE));
                return false;
            case identity::N4MWrite::WriteFailed:
            case identity::N4MWrite::NameTooLong:
                error(bracketed(common::msg::HERFFAC_TEXTO2, FileName, identity_msg::NOT_WRITTEN));
                return false;
        }
    }
}

}  // namespace quindrell::gui
