#pragma once
// Files dragged onto a window and dropped, as the desktop hands them over (file addresses).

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
    QList<QUrl> urls;
    for (const auto& n : names) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(n)));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

}  // namespace quindrell::testing
