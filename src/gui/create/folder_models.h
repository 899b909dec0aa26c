#pragma once
// The folders and files of the selection window, named by the bytes the file system holds. A
// name that is not UTF-8 is shown with replacement characters but kept byte for byte, so two
// names that read alike (one with bytes that are not UTF-8, one with U+FFFD where they stand)
// stay two rows, and each row names exactly its own file.

#include <QAbstractItemModel>
#include <QIcon>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QFileSystemWatcher;

namespace quindrell::gui {

// A name of the file system as shown: bytes that are not UTF-8 become U+FFFD.
QString shownName(const std::string& bytes);

// The folder tree of the disk from the root "/" (not itself a row), folders only, without hidden
// ones, each folder's subfolders read when it is first opened.
class FolderTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FolderTreeModel(QObject* parent = nullptr);
    ~FolderTreeModel() override;

    // The row of the folder `path` (absolute), its parents read on the way; invalid when the path
    // does not lead through folders of the tree.
    QModelIndex indexOf(const std::string& path);
    // The path of the folder at `index` ("/" for the invalid index).
    std::string path(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    std::unique_ptr<Node> root_;
    QIcon folderIcon_;
};

// The files and folders of one folder, without hidden ones: name, size, type and date columns,
// sorted as the view asks (folders first by name). It follows the folder's changes while it
// shows it, keeping the rows (and so the picks) of the names that stay.
class FolderListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Size, Type, Modified, ColumnCount };

    explicit FolderListModel(QObject* parent = nullptr);
    ~FolderListModel() override;

    // Shows the folder `path` (absolute); every row is new.
    void setFolder(const std::string& path);
    const std::string& folder() const { return folder_; }
    // Reads the folder again: rows of names that are gone leave, new names come.
    void refresh();

    // The full path of the row's file or folder, byte for byte.
    std::string path(const QModelIndex& index) const;
    bool isFolder(const QModelIndex& index) const;
    // The row of the name `name` (bytes) in column 0; invalid when the folder holds no such name.
    QModelIndex indexOfName(const std::string& name) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    struct Entry {
        std::string name;   // bytes
        QString shown;
        bool folder = false;
        std::int64_t size = 0;
        std::int64_t modified = 0;  // seconds since the epoch
    };

private:
    void sortRows();
    void watch();

    std::string folder_;
    std::vector<Entry> rows_;
    int sortColumn_ = Name;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QFileSystemWatcher* watcher_ = nullptr;
    QIcon folderIcon_;
    QIcon fileIcon_;
};

}  // namespace quindrell::gui
