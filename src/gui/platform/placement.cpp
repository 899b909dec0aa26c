#include "gui/platform/placement.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <QEvent>
#include <algorithm>

namespace quindrell::gui {

namespace {

// A title bar and a border as window managers draw them, for as long as no frame has been seen.
constexpr int kTitleBarAllowance = 32;
constexpr int kBorderAllowance = 2;
// What a title bar holds besides the caption: the window's icon, its buttons and some room.
constexpr int kTitleBarFurniture = 120;
// Room kept between a window widened for its title and the screen's sides.
constexpr int kScreenMargin = 16;

// Set on a window once it has been put in its place.
constexpr char kPlacedProperty[] = "quindrellPlaced";
// The frame the window manager last gave the window (kept while the window is hidden).
constexpr char kFrameProperty[] = "quindrellFrame";
// Set on a window placed before it was shown: once the window manager has framed it, its frame
// is looked at again.
constexpr char kCheckFrameProperty[] = "quindrellCheckFrame";
// Set on a platform window whose first showings are watched.
constexpr char kWatchedProperty[] = "quindrellFrameWatched";

// The frames last seen on any window: [0] of windows of a fixed size, [1] of the others (window
// managers give these a thicker lower edge to take hold of).
QMargins seenFrames[2];

int kindOf(const QWidget* w) { return w->minimumSize() == w->maximumSize() ? 0 : 1; }

// The frame the window manager reports for the shown window `w`; null while it is unknown. A
// window manager's frame has a title bar; a platform without one (offscreen) reports a thin even
// border, which is no frame anyone sees.
QMargins reportedFrame(const QWidget* w) {
    const QWindow* handle = w->windowHandle();
    if (!handle || !handle->isExposed()) return {};
    const QMargins m = handle->frameMargins();
    return m.top() > m.bottom() ? m : QMargins();
}

// The frame `w` is known to have: reported now, or the last one it had, or the last one a window
// of its kind had; null when none has been seen.
QMargins knownFrame(const QWidget* w) {
    if (const QMargins now = reportedFrame(w); !now.isNull()) {
        const_cast<QWidget*>(w)->setProperty(kFrameProperty, QVariant::fromValue(now));
        seenFrames[kindOf(w)] = now;
        return now;
    }
    if (const QVariant last = w->property(kFrameProperty); last.isValid()) return last.value<QMargins>();
    return seenFrames[kindOf(w)];
}

// Watches a placed window's first showing after each placement: once the window manager has
// framed it, the window is kept within the available area with the frame it really has.
class FrameWatch final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose) return false;
        auto* handle = static_cast<QWindow*>(watched);
        if (!handle->isExposed()) return false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowHandle() != handle || !w->property(kCheckFrameProperty).toBool()) continue;
            if (reportedFrame(w).isNull()) continue;  // no window manager's frame (yet)
            w->setProperty(kCheckFrameProperty, false);
            keepOnScreen(w);
        }
        return false;
    }
};

// Once `w` is in its place: a window that the window manager has not framed yet is looked at
// again when it has.
void watchFrame(QWidget* w) {
    QWindow* handle = w->windowHandle();
    if (!handle || handle->isExposed()) return;
    static FrameWatch* watch = new FrameWatch;
    if (!handle->property(kWatchedProperty).toBool()) {
        handle->setProperty(kWatchedProperty, true);
        handle->installEventFilter(watch);
    }
    w->setProperty(kCheckFrameProperty, true);
}

void markPlaced(QWidget* w) { w->setProperty(kPlacedProperty, true); }

// Puts the client area of `w` at `topLeft` (setGeometry places a window's inside, without its frame).
void moveClientTo(QWidget* w, QPoint topLeft) {
    if (w->geometry().topLeft() != topLeft) w->setGeometry(QRect(topLeft, w->size()));
}

}  // namespace

QMargins frameAllowance(const QWidget* w) {
    const QMargins known = knownFrame(w);
    if (!known.isNull()) return known;
    return {kBorderAllowance, kTitleBarAllowance, kBorderAllowance, kBorderAllowance};
}

QRect availableArea(QPoint point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

QRect framedGeometry(const QWidget* w) { return w->geometry().marginsAdded(frameAllowance(w)); }

int titleBarWidth(const QWidget* w, const QString& caption) {
    QFont bold = w->font();
    bold.setBold(true);
    const int screen = availableArea(framedGeometry(w).center()).width() - 2 * kScreenMargin;
    return std::min(QFontMetrics(bold).horizontalAdvance(caption) + kTitleBarFurniture, screen);
}

int titleBarWidth(const QWidget* w) { return titleBarWidth(w, w->windowTitle()); }

void widenForTitle(QWidget* w) {
    const int need = titleBarWidth(w);
    if (w->minimumWidth() >= need) return;
    if (w->maximumWidth() < need) w->setMaximumWidth(need);
    w->setMinimumWidth(need);
}

bool hasBeenPlaced(const QWidget* w) { return w && w->property(kPlacedProperty).toBool(); }

void keepOnScreen(QWidget* w) {
    markPlaced(w);
    const QMargins frame = frameAllowance(w);
    // Where the inside of the window may lie.
    const QRect room = availableArea(framedGeometry(w).center()).marginsRemoved(frame);
    const QSize size = w->size();
    if (w->minimumSize() != w->maximumSize()) {
        const QSize fitted = size.boundedTo(room.size()).expandedTo(w->minimumSize());
        if (fitted != size) w->resize(fitted);
    }
    QRect inside(w->geometry().topLeft(), w->size());
    if (inside.right() > room.right()) inside.moveRight(room.right());
    if (inside.bottom() > room.bottom()) inside.moveBottom(room.bottom());
    if (inside.left() < room.left()) inside.moveLeft(room.left());
    if (inside.top() < room.top()) inside.moveTop(room.top());
    moveClientTo(w, inside.topLeft());
    watchFrame(w);
}

void centreOn(QWidget* w, const QRect& ownerFrame) {
    const QMargins frame = frameAllowance(w);
    QRect framed(QPoint(), w->size().grownBy(frame));
    framed.moveCenter(ownerFrame.center());
    moveClientTo(w, framed.topLeft() + QPoint(frame.left(), frame.top()));
    keepOnScreen(w);
}

void centreOnDesktop(QWidget* w) {
    QScreen* screen = QGuiApplication::primaryScreen();
    centreOn(w, screen ? screen->availableGeometry() : QRect(0, 0, 800, 600));
}

void centreOn(QWidget* w, const QWidget* owner) {
    if (owner && owner != w)
        centreOn(w, framedGeometry(owner));
    else
        centreOnDesktop(w);
}

void centreOnOpener(QWidget* w, std::initializer_list<const QWidget*> openers) {
    for (const QWidget* o : openers) {
        if (o && o != w && o->isVisible()) return centreOn(w, o);
    }
    // Opened from some other window of the program, the one the user works in.
    if (const QWidget* active = QApplication::activeWindow(); active && active != w && active->isVisible())
        return centreOn(w, active);
    if (hasBeenPlaced(w)) return keepOnScreen(w);
    for (const QWidget* o : openers) {
        if (o != w && hasBeenPlaced(o)) return centreOn(w, o);
    }
    centreOnDesktop(w);
}

}  // namespace quindrell::gui
