/*
 * Asks the web server for the latest version and shows it beside the program's own, with a
 * download link when it is newer. Requests come from checkAtStartup or from Timer1, 200 ms after a
 * show. Both hand a callback to DIME_UPDATE_VERSION, which fetches and parses the body on worker_
 * and queues finish back on the window's thread. finish stores a good answer in lastAnswer and
 * URL_DESCARGA before it runs the callbacks, so the show methods can read them. waiting_ and
 * running_ have no lock, so requests must be made on the window's thread.
 */
#include "gui/app/update_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/app/relabel.h"
#include "core/common/version.h"
#include "gui/platform/named_widgets.h"
#include "gui/platform/placement.h"

namespace quindrell::gui {

namespace {

QLabel* panel(QWidget* parent, const char* name) {
    QLabel* l = namedLabel(parent, name);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumWidth(90);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace

Tupdatef::Tupdatef(FrameServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      services_(services) {
    setObjectName("updatef");
    setModal(false);

    Label1 = namedLabel(this, "Label1", QString::fromUtf8("Versión Actual:"));
    Panel1 = panel(this, "Panel1");
    Label2 = namedLabel(this, "Label2", QString::fromUtf8("Versión Más actual:"));
    Panel2 = panel(this, "Panel2");
    Label3 = namedLabel(this, "Label3");
    Label3->setWordWrap(true);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setMinimumWidth(320);
    auto* link = new ClickLabel(this);
    link->setObjectName("Label4");
    link->onClick = [this] { Label4Click(); };
    Label4 = link;
    Label4->setAlignment(Qt::AlignCenter);
    Label4->setCursor(Qt::PointingHandCursor);
    Label4->setStyleSheet("color: #0000ff; font-weight: bold; text-decoration: underline;");
    Button1 = namedButton(this, "Button1", "Cerrar");
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &Tupdatef::Button1Click);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(200);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &Tupdatef::Timer1Timer);

    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Panel1, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Panel2, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addStretch();
    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addSpacing(6);
    column->addWidget(Label3);
    column->addWidget(Label4);
    column->addSpacing(6);
    column->addLayout(buttons);
    setMinimumWidth(340);
    // The window keeps to the layout's size hint, so it grows and shrinks by itself as Label3 and
    // Label4 are shown or hidden.
    column->setSizeConstraint(QLayout::SetFixedSize);

    relabelWindow(this, "Tupdatef");
    languageListener_ = common::ScopedLanguageListener([this](std::uint16_t) { relabelWindow(this, "Tupdatef"); });
}

Tupdatef::~Tupdatef() {
    // A request still running is told to stop, which ends it at once.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void Tupdatef::DIME_UPDATE_VERSION(std::function<void(std::optional<common::UpdateAnswer>)> done) {
    // Queued before the check below: a caller that comes while a request runs only adds its
    // callback, and finish serves it with the others.
    waiting_.push_back(std::move(done));
    if (running_) return;
    if (worker_.joinable()) worker_.join();  // the previous request has ended
    running_ = true;
    // The thread gets the client pointer and a finished URL by value, so it does not read
    // services_ itself. With no client, the answer stays empty and is reported as a failure.
    platform::HttpClient* http = services_.http;
    const std::string url = webAddress(services_, common::UPDATE_PATH);
    QPointer<Tupdatef> self(this);
    worker_ = std::jthread([http, url, self](std::stop_token stop) {
        std::optional<common::UpdateAnswer> answer;
        if (http) {
            if (auto body = http->get(url, common::UPDATE_ANSWER_MAX_BYTES, stop))
                answer = common::parseUpdateAnswer(*body);
        }
        if (stop.stop_requested()) return;  // the window is going
        // Back to the window's thread; dropped when the window has gone meanwhile.
        QMetaObject::invokeMethod(
            self.data(), [self, answer] {
                if (self) self->finish(answer);
            },
            Qt::QueuedConnection);
    });
}

void Tupdatef::finish(std::optional<common::UpdateAnswer> answer) {
    // Cleared before the callbacks run, so that one of them may start a new request.
    running_ = false;
    if (answer) {
        lastAnswer = answer;
        URL_DESCARGA = answer->address;
    }
    // The callbacks are moved to a local list first: a callback that asks again appends to
    // waiting_, which must not be the vector being walked.
    auto callbacks = std::move(waiting_);
    waiting_.clear();
    for (auto& done : callbacks)
        if (done) done(answer);
}

void Tupdatef::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimising; they
    // neither move the window nor ask the server again.
    if (event->spontaneous()) return;
    centreOnDesktop(this);
    // FormShow: the program's version; the latest one as far as it is known (nothing until an
    // answer has come), asked again shortly.
    Panel1->setText(qs(common::versionText(common::QKDP_VERSION)));
    if (lastAnswer) {
        showAnswer(*lastAnswer);
    } else {
        Panel2->clear();
        Label3->hide();
        Label4->hide();
    }
    Timer1->start();
}

void Tupdatef::Timer1Timer() {
    Timer1->stop();
    DIME_UPDATE_VERSION([this](std::optional<common::UpdateAnswer> answer) {
        if (answer) showAnswer(*answer);
        else showFailure();
        // Emitted after the labels are set, for an answer and for a failure alike.
        emit answered();
    });
}

void Tupdatef::showAnswer(const common::UpdateAnswer& answer) {
    Panel2->setText(qs(answer.versionText()));
    if (answer.newer()) {
        Label3->setText(qs(common::DT(71)));
        Label4->setToolTip(qs(answer.address));
        Label3->show();
        Label4->show();
    } else {
        Label3->setText(qs(common::DT(common::msg::UDT_TEXT1)));
        Label3->show();
        Label4->hide();
    }
}

void Tupdatef::showFailure() {
    // An earlier good answer stays on view; the failure text appears only when this run has had
    // none.
    if (lastAnswer) {
        showAnswer(*lastAnswer);
        return;
    }
    Panel2->clear();  // no answer: no version to show
    Label3->setText(qs(common::DT(ownmsg::UPDATE_NO_ANSWER)));
    Label3->show();
    Label4->hide();
}

void Tupdatef::checkAtStartup() {
    DIME_UPDATE_VERSION([this](std::optional<common::UpdateAnswer> answer) {
        // At start-up a failure or an up-to-date program stays silent; the window opens only for a
        // newer version.
        if (!answer || !answer->newer()) return;
        // finish has already set lastAnswer, so showEvent fills the labels from it. Showing also
        // starts Timer1, which asks the server once more.
        show();
        raise();
        showAnswer(*answer);
    });
}

void Tupdatef::Label4Click() {
    if (URL_DESCARGA.empty()) return;  // nothing to open
    openWebPage(services_, URL_DESCARGA);
}

void Tupdatef::Button1Click() { hide(); }

void Tupdatef::keyPressEvent(QKeyEvent* event) {
    // Escape hides the window just as Button1 does. Other keys go to QDialog, where Enter presses
    // the default button.
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace quindrell::gui
