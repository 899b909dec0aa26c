/*
 * Builds the credits window in its constructor: a column of labels, a link and a donation button
 * laid over a gradient label. relabelWindow runs once all the widgets exist and again at each
 * language change, while the version and edition texts are set each time the window is shown. The
 * link and the button both end in openWebPage, using the services the window holds by reference,
 * so those must outlive it.
 */
#include "gui/platform/named_widgets.h"
#include "gui/app/credits_window.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "gui/platform/placement.h"
#include "core/common/version.h"

namespace quindrell::gui {

namespace {

// Makes a bold, dark blue label without a text of its own. The font is copied, changed and set
// back, because a widget's font cannot be edited in place.
QLabel* heading(QWidget* parent, const char* name) {
    QLabel* l = namedLabel(parent, name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet("color: #12346e;");
    return l;
}

}  // namespace

Tcreditosf::Tcreditosf(FrameServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      services_(services) {
    setObjectName("creditosf");
    // The window stays on top but does not block the others.
    setModal(false);

    Image1 = namedLabel(this, "Image1");
    Image1->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #dbe8f8, stop:1 #ffffff);");

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(4);

    Label16 = namedLabel(content, "Label16");
    QFont big = Label16->font();
    big.setPointSize(16);
    big.setBold(true);
    Label16->setFont(big);
    Label16->setAlignment(Qt::AlignHCenter);
    Label29 = namedLabel(content, "Label29");  // the heading's shadow; shown in one piece here
    Label29->hide();
    Titulo1 = namedLabel(content, "Titulo1");
    QFont title = Titulo1->font();
    title.setPointSize(12);
    title.setBold(true);
    Titulo1->setFont(title);
    Titulo1->setAlignment(Qt::AlignHCenter);
    // Hidden like the other second copies, yet showEvent still writes its text, so the label must
    // exist.
    Titulo2 = namedLabel(content, "Titulo2");
    Titulo2->hide();
    Label11 = namedLabel(content, "Label11");
    Label11->setAlignment(Qt::AlignHCenter);
    Label12 = namedLabel(content, "Label12");
    Label12->hide();
    column->addWidget(Label16);
    column->addWidget(Titulo1);
    column->addWidget(Label11);
    column->addSpacing(10);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    Label4 = heading(content, "Label4");
    Label5 = namedLabel(content, "Label5", "Quindrell developers");
    Label2 = heading(content, "Label2");
    Label3 = namedLabel(content, "Label3", "Quindrell developers");
    Label1 = heading(content, "Label1");
    Label36 = namedLabel(content, "Label36", "Quindrell developers");
    Label10 = heading(content, "Label10");
    Label6 = namedLabel(content, "Label6", QString::fromUtf8("Español, Galego"));
    Label8 = namedLabel(content, "Label8", QString::fromUtf8("English, 日本語"));
    Label39 = heading(content, "Label39");
    Label38 = namedLabel(content, "Label38", "Quindrell users");
    int row = 0;
    // `row` is shared by all calls and moves on once per name, not per heading. Label10 lands in
    // row 3 beside Label6, Label8 follows in row 4 and Label39 starts row 5. A heading with an
    // empty list would not advance the row, and the next heading would land on top of it.
    auto add = [&](QLabel* head, std::initializer_list<QLabel*> names) {
        grid->addWidget(head, row, 0, Qt::AlignTop | Qt::AlignRight);
        for (QLabel* n : names) grid->addWidget(n, row++, 1, Qt::AlignTop | Qt::AlignLeft);
    };
    add(Label4, {Label5});
    add(Label2, {Label3});
    add(Label1, {Label36});
    add(Label10, {Label6, Label8});
    add(Label39, {Label38});
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    column->addSpacing(8);

    Label9 = heading(content, "Label9");
    // The window's width is fixed, so a long text has to wrap; the margins leave 384 of the 420
    // pixels.
    Label9->setWordWrap(true);
    Label9->setAlignment(Qt::AlignHCenter);
    column->addWidget(Label9);

    auto* link = new ClickLabel(content);
    link->setObjectName("Label7");
    link->setText(QString::fromStdString(webAddress(services_, PAGE_ROOT)));
    link->setCursor(Qt::PointingHandCursor);
    link->setAlignment(Qt::AlignHCenter);
    link->setStyleSheet("color: #1a4fd0; text-decoration: underline;");
    link->onClick = [this] { Label7Click(); };
    Label7 = link;
    column->addWidget(Label7);

    Image2 = new QPushButton(QString::fromUtf8("♥ Donar / Donate"), content);
    Image2->setObjectName("Image2");
    Image2->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default otherwise, and pressing Enter could then open the
    // donation page.
    Image2->setAutoDefault(false);
    connect(Image2, &QPushButton::clicked, this, &Tcreditosf::Image2Click);
    column->addWidget(Image2, 0, Qt::AlignHCenter);
    // Takes up the spare height, so the column stays together at the top.
    column->addStretch(1);

    auto* stack = new QStackedLayout(this);
    // The default mode shows only the current widget; StackAll keeps the gradient visible behind
    // the content.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(content);
    stack->addWidget(Image1);
    // Image1 covers the same area, so the content must lie above it to be seen and to receive
    // clicks.
    content->raise();

    relabelWindow(this, "Tcreditosf");
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabelWindow(this, "Tcreditosf"); });
    setFixedSize(420, 320);
}

void Tcreditosf::showEvent(QShowEvent* event) {
    // FormShow: the version text and the edition label of the current language.
    const QString version = QString::fromUtf8(common::QKD_VERSION_TEXTO);
    Titulo1->setText(version);
    Titulo2->setText(version);
    Label11->setText(qs(common::DT(498)));
    Label12->setText(qs(common::DT(498)));
    QDialog::showEvent(event);
    // Centred only when the program shows the window; when the window system restores it, it stays
    // where the user moved it.
    if (!event->spontaneous()) centreOnDesktop(this);
}

void Tcreditosf::keyPressEvent(QKeyEvent* event) {
    // Escape only hides the window. Passed on to QDialog, the key would call reject(), which also
    // sets a result and emits the dialog's signals.
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Tcreditosf::Label7Click() { openWebPage(services_, webAddress(services_, PAGE_ROOT)); }
// donationPage is passed on as it stands, while the link's address is built by webAddress anew at
// each click.
void Tcreditosf::Image2Click() { openWebPage(services_, services_.donationPage); }

}  // namespace quindrell::gui
