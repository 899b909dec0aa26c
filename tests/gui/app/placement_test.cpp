// Where windows open: inside the screen's available area, centred on the window they come from,
// and where they were when they come back; message boxes on the window they come from.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QScreen>
#include <QWidget>
#include <memory>

#include "gui/platform/placement.h"
#include "gui/platform/qt_dialogs.h"

namespace quindrell::testing {
namespace {

using gui::centreOnOpener;
using gui::keepOnScreen;

std::unique_ptr<QWidget> window(QSize size, bool fixed = false) {
    auto w = std::make_unique<QWidget>(nullptr, Qt::Window);
    if (fixed)
        w->setFixedSize(size);
    else
        w->resize(size);
    return w;
}

// The window with room for a title bar above and a border around lies within the area.
bool whollyInside(const QWidget& w) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return area.contains(w.geometry().adjusted(-2, -30, 2, 2));
}

TEST(Placement, WindowsAreMovedInsideTheAvailableArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        QPoint at;
        QSize size;
        bool fixed;
    } cases[] = {
        {area.bottomRight() - QPoint(50, 50), {300, 200}, false},  // past the right and bottom edges
        {area.topLeft() - QPoint(100, 100), {300, 200}, true},     // past the left and top edges
        {area.topLeft(), {area.width() + 300, area.height() + 300}, false},  // larger than the screen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.x());
        auto w = window(c.size, c.fixed);
        w->move(c.at);
        keepOnScreen(w.get());
        EXPECT_TRUE(whollyInside(*w)) << w->geometry().x() << "," << w->geometry().y();
    }
    // One already inside stays where it is.
    auto inside = window({300, 200});
    inside->setGeometry(QRect(area.topLeft() + QPoint(100, 100), QSize(300, 200)));
    keepOnScreen(inside.get());
    EXPECT_EQ(inside->geometry(), QRect(area.topLeft() + QPoint(100, 100), QSize(300, 200)));
}

TEST(Placement, AWindowOpensOnTheWindowItComesFromAndComesBackWhereItWas) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto opener = window({400, 300});
    opener->setGeometry(QRect(area.topLeft() + QPoint(60, 80), QSize(400, 300)));
    auto w = window({200, 100});

    // No window to open on: on the desktop.
    centreOnOpener(w.get(), {opener.get()});
    EXPECT_LE((w->geometry().center() - area.center()).manhattanLength(), 20);

    // Opened from the shown window: centred on it.
    keepOnScreen(opener.get());  // as every window is when it is shown
    opener->show();
    centreOnOpener(w.get(), {nullptr, opener.get()});
    EXPECT_LE((w->geometry().center() - opener->geometry().center()).manhattanLength(), 20);

    // Coming back while the opener is hidden: where the user left it.
    opener->hide();
    const QRect moved(area.topLeft() + QPoint(300, 250), w->size());
    w->setGeometry(moved);
    centreOnOpener(w.get(), {opener.get()});
    EXPECT_EQ(w->geometry(), moved);

    // Another window, never placed, opened while the opener is hidden: on the opener's place.
    auto other = window({200, 100});
    centreOnOpener(other.get(), {opener.get()});
    EXPECT_LE((other->geometry().center() - opener->geometry().center()).manhattanLength(), 20);
    EXPECT_TRUE(whollyInside(*other));
}

// A message box opens centred on the window it comes from, wide enough for its whole title
// however short its question.
TEST(Placement, AMessageBoxOpensOnItsWindowWideEnoughForItsTitle) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto owner = window({300, 200});
    owner->setGeometry(QRect(area.topLeft() + QPoint(250, 150), QSize(300, 200)));
    keepOnScreen(owner.get());
    owner->show();
    owner->activateWindow();
    gui::QtDialogs boxes;
    QRect box;
    int need = 0;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* b = qobject_cast<QMessageBox*>(w);
            if (!b || !b->isVisible()) continue;
            box = b->geometry();
            need = gui::titleBarWidth(b);
            b->reject();
        }
    });
    boxes.message(platform::BoxKind::Confirmation, "Quindrell 200R v2.1 - Destructor de Archivos", "?",
                  platform::Buttons::YesNo);
    ASSERT_TRUE(box.isValid());
    EXPECT_LE((box.center() - owner->geometry().center()).manhattanLength(), 20);
    EXPECT_GE(box.width(), need);
    EXPECT_TRUE(area.contains(box));
}

}  // namespace
}  // namespace quindrell::testing
