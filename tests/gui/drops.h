#pragma once
// Files dragged onto a window and dropped, as the desktop hands them over: a list of file
// addresses, each name's bytes percent-encoded (whether they are UTF-8 or not).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <string>
#include <vector>

namespace quindrell::testing {

inline void dropOn(QWidget* window, const std::vector<std::string>& names) {
    QMimeData data;
    QByteArray list;
    for (const auto& n : names) list += "file://" + QByteArray::fromStdString(n).toPercentEncoding("/") + "\r\n";
    data.setData("text/uri-list", list);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

}  // namespace quindrell::testing
