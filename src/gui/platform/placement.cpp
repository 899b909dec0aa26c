#include "platform/placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace quindrell::gui {

namespace {

// A title bar and a border as window managers draw them, for as long as the real frame is unknown.
constexpr int kTitleBarAllowance = 32;
constexpr int kBorderAllowance = 2;

// Set on a window once it has been put in its place.
constexpr char kPlacedProperty[] = "quindrellPlaced";

void markPlaced(QWidget* w) { w->setProperty(kPlacedProperty, true); }

// Puts the client area of `w` at `topLeft` (setGeometry places a window's inside, without its frame).
void moveClientTo(QWidget* w, QPoint topLeft) {
    if (w->geometry().topLeft() != topLeft) w->setGeometry(QRect(topLeft, w->size()));
}

}  // namespace

QMargins frameAllowance(const QWidget* w) {
    QMargins real;
    if (const QWindow* handle = w->windowHandle()) real = handle->frameMargins();
    return {std::max(real.left(), kBorderAllowance), std::max(real.top(), kTitleBarAllowance),
            std::max(real.right(), kBorderAllowance), std::max(real.bottom(), kBorderAllowance)};
}

QRect availableArea(QPoint point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

QRect framedGeometry(const QWidget* w) { return w->geometry().marginsAdded(frameAllowance(w)); }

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
