#include "gui/platform/qt_dialogs.h"

#include "gui/platform/display.h"
#include "gui/platform/placement.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QListView>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <memory>
#include <optional>

namespace quindrell::gui {

using platform::Answer;
using platform::BoxKind;
using platform::Buttons;

namespace {

constexpr char kGivesWayProperty[] = "quindrellGivesWayToQuestions";

// Hides the notices that give way to questions; on the user-interface thread, before a question.
void clearTheWay() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->property(kGivesWayProperty).toBool()) w->hide();
}

// The window a question comes from: the active one, else the only window on show (none: the
// question opens on the desktop).
QWidget* askingWindow() {
    if (QWidget* active = QApplication::activeWindow(); active && active->isVisible()) return active;
    QWidget* only = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (!w->isVisible() || (type != Qt::Window && type != Qt::Dialog)) continue;
        if (only) return nullptr;
        only = w;
    }
    return only;
}

// A message box that opens centred on the window it comes from, wide enough for its whole title.
class CentredBox final : public QMessageBox {
public:
    explicit CentredBox(QWidget* owner) : QMessageBox(owner), owner_(owner) {}

protected:
    void showEvent(QShowEvent* event) override {
        // The box sizes itself to its layout whenever it lays itself out: room for the title goes
        // into the layout, beside the buttons of its last row.
        if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
            const QMargins margins = grid->contentsMargins();
            grid->addItem(new QSpacerItem(titleBarWidth(this) - margins.left() - margins.right(), 0),
                          grid->rowCount() - 1, 0, 1, grid->columnCount());
        }
        QMessageBox::showEvent(event);  // sizes the box
        centreOn(this, owner_.data());
    }

private:
    QPointer<QWidget> owner_;
};

}  // namespace

void giveWayToQuestions(QWidget* w) { w->setProperty(kGivesWayProperty, true); }

QtDialogs::QtDialogs(QObject* parent) : QObject(parent) {}

QtDialogs::~QtDialogs() {
    abandonPending();
    std::unique_lock l(mutex_);
    cv_.wait(l, [&] { return callers_ == 0; });
}

void QtDialogs::abandonPending() {
    {
        std::lock_guard l(mutex_);
        abandoned_ = true;
    }
    cv_.notify_all();
}

bool QtDialogs::abandoned() const {
    std::lock_guard l(mutex_);
    return abandoned_;
}

unsigned QtDialogs::waitingCallers() const {
    std::lock_guard l(mutex_);
    return callers_;
}

// Runs f on the user-interface thread and returns its result, or `fallback` once the questions are
// abandoned. f owns what it uses: the caller may have gone when a posted f runs.
template <typename R, typename F>
R QtDialogs::onGuiThread(F f, R fallback) {
    if (QThread::currentThread() == thread()) {
        if (abandoned()) return fallback;
        return f();
    }
    struct Pending {
        std::optional<R> result;
    };
    auto pending = std::make_shared<Pending>();
    std::unique_lock l(mutex_);
    if (abandoned_) return fallback;
    ++callers_;
    l.unlock();
    QMetaObject::invokeMethod(
        this,
        [this, pending, f = std::move(f)]() mutable {
            if (abandoned()) return;  // nobody waits for this box any more
            R r = f();
            {
                std::lock_guard g(mutex_);
                pending->result = std::move(r);
            }
            cv_.notify_all();
        },
        Qt::QueuedConnection);
    l.lock();
    cv_.wait(l, [&] { return abandoned_ || pending->result.has_value(); });
    R out = pending->result ? std::move(*pending->result) : std::move(fallback);
    --callers_;
    cv_.notify_all();  // the destructor may wait for the last caller
    return out;
}

Answer QtDialogs::message(BoxKind kind, std::string_view caption, std::string_view text, Buttons buttons) {
    QString qcaption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return onGuiThread([qcaption, qtext, kind, buttons]() -> Answer {
        clearTheWay();
        CentredBox box(askingWindow());
        box.setWindowTitle(qcaption);
        box.setText(qtext);
        switch (kind) {
            case BoxKind::Error: box.setIcon(QMessageBox::Critical); break;
            case BoxKind::Warning: box.setIcon(QMessageBox::Warning); break;
            case BoxKind::Information: box.setIcon(QMessageBox::Information); break;
            case BoxKind::Confirmation: box.setIcon(QMessageBox::Question); break;
        }
        switch (buttons) {
            case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
            case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
            case Buttons::RetryCancel: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
            case Buttons::AbortRetry: box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry); break;
            case Buttons::OkCancelIgnore:
                box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Ignore);
                break;
            case Buttons::YesNoYesToAll:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll);
                break;
            case Buttons::YesNoCancelYesToAll:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel |
                                       QMessageBox::YesToAll);
                box.setEscapeButton(QMessageBox::Cancel);
                break;
        }
        switch (box.exec()) {
            case QMessageBox::Ok: return Answer::Ok;
            case QMessageBox::Yes: return Answer::Yes;
            case QMessageBox::No: return Answer::No;
            case QMessageBox::Retry: return Answer::Retry;
            case QMessageBox::Cancel: return Answer::Cancel;
            case QMessageBox::Abort: return Answer::Abort;
            case QMessageBox::Ignore: return Answer::Ignore;
            case QMessageBox::YesToAll: return Answer::YesToAll;
            default: break;
        }
        return platform::negativeAnswer(buttons);
    }, platform::negativeAnswer(buttons));
}

static QString q(const std::string& s) { return QString::fromStdString(s); }

QString QtDialogs::startFolder(const platform::FileDialogRequest& request) const {
    if (!request.folder.empty()) return q(request.folder);
    if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) return lastFolder_;
    return QDir::homePath();
}

QString QtDialogs::lastFolder() const { return lastFolder_; }

namespace {

// Qt sizes a file dialog's places and detail columns for English texts; in the other languages
// ("コンピュータ", "Última modificación") they came out cut short. Once the dialog is laid out,
// each is widened to what its texts ask for, and the dialog by as much as its list then lacks.
void fitTexts(QFileDialog& dialog) {
    int wider = 0;
    if (auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
        const int need = places->sizeHintForColumn(0) + 2 * places->frameWidth() +
                         places->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, places);
        if (need > places->width()) {
            wider += need - places->width();
            places->setMinimumWidth(need);
        }
    }
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView")); details && details->isVisible()) {
        QHeaderView* header = details->header();
        for (int c = 0; c < header->count(); ++c) {
            if (!header->isSectionHidden(c) && header->sectionSizeHint(c) > header->sectionSize(c))
                header->resizeSection(c, header->sectionSizeHint(c));
        }
        wider += std::max(0, header->length() - details->viewport()->width());
    }
    if (wider > 0) dialog.resize(dialog.width() + wider, dialog.height());
}

}  // namespace

std::optional<std::string> QtDialogs::fileDialog(FileKind kind, const platform::FileDialogRequest& request) {
    return onGuiThread([this, kind, r = request]() -> std::optional<std::string> {
        clearTheWay();
        QString title = q(r.title);
        if (title.isEmpty())
            title = dtq(kind == FileKind::Open   ? dialog_msg::kOpenTitle
                        : kind == FileKind::Save ? dialog_msg::kSaveTitle
                                                 : dialog_msg::kFolderTitle);
        QWidget* owner = askingWindow();
        QFileDialog dialog(owner, title, startFolder(r));
        switch (kind) {
            case FileKind::Open: dialog.setFileMode(QFileDialog::ExistingFile); break;
            case FileKind::Save:
                dialog.setFileMode(QFileDialog::AnyFile);
                dialog.setAcceptMode(QFileDialog::AcceptSave);
                break;
            case FileKind::Folder:
                dialog.setFileMode(QFileDialog::Directory);
                dialog.setOption(QFileDialog::ShowDirsOnly, true);
                break;
        }
        if (kind != FileKind::Folder) {
            if (!r.filter.empty()) dialog.setNameFilters(q(r.filter).split(QStringLiteral(";;")));
            if (!r.presetName.empty()) dialog.selectFile(q(r.presetName));
        }
        // Placed by the program before it is shown (a window manager places a dialog that comes
        // without a place where it likes, a screen's corner as well), and again once widened.
        centreOn(&dialog, owner);
        QTimer::singleShot(0, &dialog, [&dialog, owner = QPointer<QWidget>(owner)] {
            fitTexts(dialog);
            centreOn(&dialog, owner.data());
        });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const QString chosen = dialog.selectedFiles().constFirst();
        if (chosen.isEmpty()) return std::nullopt;
        lastFolder_ = kind == FileKind::Folder ? chosen : QFileInfo(chosen).absolutePath();
        return chosen.toStdString();
    }, std::optional<std::string>{});
}

std::optional<std::string> QtDialogs::openFile(const platform::FileDialogRequest& request) {
    return fileDialog(FileKind::Open, request);
}

std::optional<std::string> QtDialogs::saveFile(const platform::FileDialogRequest& request) {
    return fileDialog(FileKind::Save, request);
}

std::optional<std::string> QtDialogs::chooseFolder(const platform::FileDialogRequest& request) {
    return fileDialog(FileKind::Folder, request);
}

}  // namespace quindrell::gui
