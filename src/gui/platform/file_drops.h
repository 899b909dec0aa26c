#pragma once
// Files dropped on a window: only local files are taken, and a drop that holds anything else is
// refused whole.

#include <QMimeData>
#include <QUrl>
#include <string>
#include <vector>

namespace quindrell::gui {

// Whether every address of the drag is a local file (and there is at least one).
inline bool holdsOnlyLocalFiles(const QMimeData* data) {
    if (!data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (!url.isLocalFile()) return false;
    return true;
}

// The paths of the local files of a drop, in the order they came.
inline std::vector<std::string> droppedLocalFiles(const QMimeData* data) {
    std::vector<std::string> names;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) names.push_back(url.toLocalFile().toStdString());
    return names;
}

}  // namespace quindrell::gui
