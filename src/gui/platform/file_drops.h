#pragma once
// Files dropped on a window: only local files are taken, and a drop that holds anything else is
// refused whole.

#include <QMimeData>
#include <QUrl>
#include <string>
#include <vector>

namespace quindrell::gui {

// Whether `url` names a file of this machine: a file address without a host, or with
// "localhost". A file address of another host names nothing here (read as a path, "//host/x"
// would be the local "/host/x").
inline bool isLocalFileAddress(const QUrl& url) {
    return url.isLocalFile() && (url.host().isEmpty() || url.host().compare("localhost", Qt::CaseInsensitive) == 0);
}

// Whether every address of the drag is a local file (and there is at least one).
inline bool holdsOnlyLocalFiles(const QMimeData* data) {
    if (!data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (!isLocalFileAddress(url)) return false;
    return true;
}

// The path of a local file's address, byte for byte: the address carries the name's bytes
// percent-encoded, and they are taken as they are (as text, bytes that are not UTF-8 would all
// read as U+FFFD, the name of some other file).
inline std::string localFileBytes(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// The paths of the local files of a drop, in the order they came.
inline std::vector<std::string> droppedLocalFiles(const QMimeData* data) {
    std::vector<std::string> names;
    for (const QUrl& url : data->urls())
        if (isLocalFileAddress(url)) names.push_back(localFileBytes(url));
    return names;
}

}  // namespace quindrell::gui
