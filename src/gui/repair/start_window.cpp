/*
 * Offers two ways on from the repair tool's first window: pick an archive and run the check window
 * on it, or pick a request file and open the answer window once the file is found usable. Both
 * ways end in handOver(), which hides this window without bringing the main window back. A hide by
 * Button1 or Escape goes through hideEvent() with handingOver_ false, which calls backToMain(). A
 * cancelled file dialog leaves everything as it was.
 */
#include "gui/repair/start_window.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/platform/named_widgets.h"
#include "gui/platform/placement.h"
#include "gui/repair/answer_window.h"
#include "gui/repair/repair_check_window.h"
#include "core/repair/tvz_file.h"

namespace quindrell::gui {

Tyorvif1::Tyorvif1(RepairContext& context, Tyorvcheckf& check, Tyorvizrecf& answer, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ctx_(context),
      check_(check),
      answer_(answer) {
    setObjectName("yorvif1");
    setWindowTitle("Yorvizador");
    auto* column = new QVBoxLayout(this);
    Label1 = namedLabel(this, "Label1");
    GroupBox1 = named<QGroupBox>(this, "GroupBox1");
    Label2 = namedLabel(GroupBox1, "Label2");
    Label2->setWordWrap(true);
    Button2 = namedButton(GroupBox1, "Button2");
    auto* g1 = new QVBoxLayout(GroupBox1);
    g1->addWidget(Label2);
    g1->addWidget(Button2, 0, Qt::AlignRight);
    GroupBox3 = named<QGroupBox>(this, "GroupBox3");
    Label3 = namedLabel(GroupBox3, "Label3");
    Label3->setWordWrap(true);
    Button3 = namedButton(GroupBox3, "Button3");
    auto* g3 = new QVBoxLayout(GroupBox3);
    g3->addWidget(Label3);
    g3->addWidget(Button3, 0, Qt::AlignRight);
    Button1 = namedButton(this, "Button1");
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(Button1);
    column->addWidget(Label1);
    column->addWidget(GroupBox1);
    column->addWidget(GroupBox3);
    column->addStretch(1);
    column->addLayout(row);
    connect(Button1, &QPushButton::clicked, this, &Tyorvif1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tyorvif1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tyorvif1::Button3Click);
    relabel();
    setFixedSize(580, 400);  // wide enough for the longest group title (Galician)
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabel(); });
}

void Tyorvif1::relabel() { relabelWindow(this, "Tyorvif1"); }

void Tyorvif1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore from minimised, and must
    // not move a window the user has placed.
    if (!event->spontaneous()) centreOnDesktop(this);
}

void Tyorvif1::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!handingOver_ && !event->spontaneous()) ctx_.backToMain();
}

void Tyorvif1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Button1Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tyorvif1::handOver() {
    // Qt delivers hideEvent() inside hide(), so the flag needs to be true only for these calls;
    // without it hideEvent() would call backToMain() although another repair window has just been
    // opened.
    handingOver_ = true;
    if (ctx_.mainWindow) ctx_.mainWindow->hide();
    hide();
    handingOver_ = false;
}

void Tyorvif1::Button1Click() { hide(); }

void Tyorvif1::Button2Click() {
    platform::FileDialogRequest request;
    request.filter = REPAIR_ARCHIVE_FILTER;
    auto chosen = ctx_.services.dialogs->openFile(request);
    if (!chosen) return;
    check_.show();  // opens on this window, which the hand-over then hides
    handOver();
    // EJECUTA() takes no arguments, so the path goes into FICHERO_QVR first.
    check_.FICHERO_QVR = *chosen;
    check_.EJECUTA();
}

void Tyorvif1::Button3Click() {
    platform::FileDialogRequest request;
    request.filter = REPAIR_REQUEST_FILTER;
    auto chosen = ctx_.services.dialogs->openFile(request);
    if (!chosen) return;
    const int result = answer_.CHEQUEAR_TVZ(*chosen);
    // Every result but TVZ_USABLE ends here with the start window still open, so the user can
    // choose another file; TVZ_INVALID picks YOR_TEXTO2 and the rest YOR_TEXTO3.
    if (result != repair::TVZ_USABLE) {
        std::string text(common::DT(common::msg::YOR_TEXTO1));
        text += "\"" + *chosen + "\"";
        text += common::DT(result == repair::TVZ_INVALID ? common::msg::YOR_TEXTO2 : common::msg::YOR_TEXTO3);
        showMessage(ctx_.services, platform::BoxKind::Error, text, platform::Buttons::Ok);
        return;
    }
    answer_.setFicheroTvz(*chosen);
    answer_.show();
    handOver();
}

}  // namespace quindrell::gui
