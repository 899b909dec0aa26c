// Lists whose header follows the language.

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTreeView>

#include "gui/platform/display.h"

namespace quindrell::testing {
namespace {

// The view gets one helper that asks the header again at a language switch, however often its
// columns are fitted.
TEST(Display, AViewGetsOneHeaderRefresher) {
    QStandardItemModel model(1, 2);
    QTreeView view;
    view.setModel(&model);
    gui::fitColumns(&view);
    gui::fitColumns(&view);
    EXPECT_EQ(view.findChildren<QObject*>("quindrellHeaderRefresher", Qt::FindDirectChildrenOnly).size(), 1);
}

}  // namespace
}  // namespace quindrell::testing
