#pragma once
// Where windows open: every window lies whole within the part of the screen that windows may take
// (the screen without its panels). A window is first put where it belongs (centred on the desktop,
// on another window, or where its own rule says), then moved in where it would cross an edge.

#include <QMargins>
#include <QRect>
#include <QString>
#include <initializer_list>

class QWidget;

namespace quindrell::gui {

// The room a window manager's frame takes around the window `w`: the frame the window manager
// reports once it has framed the shown window, the last frame it had while it is hidden, the last
// frame a window of its kind had before it was first shown, and a title bar above and a thin
// border elsewhere until any frame has been seen. A window placed before the window manager has
// framed it is looked at again once it has: when its real frame crosses the available area, it
// is moved inside.
QMargins frameAllowance(const QWidget* w);

// The part of the screen that holds `point` which windows may take; that of the primary screen
// when no screen holds it.
QRect availableArea(QPoint point);

// Moves the window `w` so that its frame lies within the available area of its screen; a window
// that can be resized and is larger than that area is made smaller first, down to its minimum
// size. Does nothing to a window that already lies within.
void keepOnScreen(QWidget* w);

// Centres the window `w` on the desktop (the available area of the primary screen), within it.
void centreOnDesktop(QWidget* w);

// Centres the window `w` on the window `owner` (on the desktop when there is none), within the
// available area.
void centreOn(QWidget* w, const QWidget* owner);
// The same on the frame of a window that stood at `ownerFrame`.
void centreOn(QWidget* w, const QRect& ownerFrame);

// The frame of the window `w` as it stands (or stood, when hidden), with the allowance above.
QRect framedGeometry(const QWidget* w);

// The width a title bar needs to show the caption of `w` (or `caption`) whole: the caption in a
// bold face beside the window's icon and its buttons, never more than the available area leaves.
int titleBarWidth(const QWidget* w);
int titleBarWidth(const QWidget* w, const QString& caption);
// Makes `w` at least that wide (never wider than the available area leaves); call it again when
// the caption changes.
void widenForTitle(QWidget* w);

// Whether `w` has been put in its place at least once (by any of the calls above).
bool hasBeenPlaced(const QWidget* w);

// Opens `w` on the window it comes from: centred on the first of `openers` that is shown (else
// on the active window); when none is shown, a window not yet placed is centred on the first of
// them that has been placed before (on the desktop when none has), and a window placed before
// keeps its place. Always within the available area.
void centreOnOpener(QWidget* w, std::initializer_list<const QWidget*> openers);

}  // namespace quindrell::gui
