/*
 * Provides two Qt models over the file system: a folder tree that reads each folder when it is
 * first opened, and a table of one folder's entries that follows changes on disk. Both read
 * through readFolder and order names with NameOrder. Names are kept as raw bytes for building
 * paths and as text for display, so a name that is not valid UTF-8 still leads to its file. In the
 * table, setFolder replaces the rows while refresh merges changes into them, and both end in
 * sortRows, which applies the last sort chosen.
 */
#include "gui/create/folder_models.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileIconProvider>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace quindrell::gui {

// Bytes that are not valid UTF-8 become replacement characters, so the result is for display and
// cannot always be turned back into the file name.
QString shownName(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

namespace {

// One directory entry as read from disk. Size and time stay 0 when the entry was not looked up or
// the lookup failed.
struct Found {
    std::string name;
    bool folder = false;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};

// The entries of `folder` but ".", ".." and hidden names ("." in front). Without `details` only
// what tells folders from the rest is looked up.
std::vector<Found> readFolder(const std::string& folder, bool details) {
    std::vector<Found> out;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    // On success the stream owns fd, and closedir closes it; only the failure branch has to close
    // it by hand. Until then fd still serves the fstatat calls below.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        Found f;
        f.name = e->d_name;
        f.folder = e->d_type == DT_DIR;
        // The directory entry alone can tell a folder from a file, except for links and for file
        // systems that report no type; those need a lookup even without details.
        if (details || e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            // A link counts as what it leads to; a link that leads nowhere, as itself.
            if (::fstatat(fd, e->d_name, &st, 0) == 0 || ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                f.folder = S_ISDIR(st.st_mode);
                f.size = st.st_size;
                f.modified = st.st_mtime;
            }
        }
        out.push_back(std::move(f));
    }
    ::closedir(dir);
    return out;
}

FolderListModel::Entry entryOf(Found&& f) {
    FolderListModel::Entry e;
    // Made before the name is moved out on the next line.
    e.shown = shownName(f.name);
    e.name = std::move(f.name);
    e.folder = f.folder;
    e.size = f.size;
    e.modified = f.modified;
    return e;
}

// Adds a slash only where one is missing: "/" and "usr" give "/usr", "/usr" and "lib" give
// "/usr/lib".
std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Names in the order people read them: numbers by value, case aside; names that read alike in
// the order of their bytes.
class NameOrder {
public:
    NameOrder() {
        // With numeric mode "file2" comes before "file10", since 2 is less than 10; by characters
        // alone it would come after.
        collator_.setNumericMode(true);
        collator_.setCaseSensitivity(Qt::CaseInsensitive);
    }
    int compare(const QString& a, const std::string& aBytes, const QString& b, const std::string& bBytes) const {
        if (const int c = collator_.compare(a, b); c != 0) return c;
        // Decides between names the collator holds equal, such as "A" and "a", so that different
        // names never compare as equal and the order is the same on every read.
        return aBytes.compare(bBytes);
    }

private:
    QCollator collator_;
};

}  // namespace

// --- the folder tree ---

struct FolderTreeModel::Node {
    // Model indexes hold a plain pointer to their node. Nodes are owned through unique_ptr and are
    // not removed while the model lives, so those pointers stay valid. row repeats the position in
    // the parent's list, which parent() needs to build an index without a search.
    std::string name;
    QString shown;
    Node* parent = nullptr;
    int row = 0;
    bool loaded = false;
    std::vector<std::unique_ptr<Node>> children;
};

FolderTreeModel::FolderTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()),
      folderIcon_(QFileIconProvider().icon(QAbstractFileIconProvider::Folder)) {}

FolderTreeModel::~FolderTreeModel() = default;

FolderTreeModel::Node* FolderTreeModel::nodeOf(const QModelIndex& index) const {
    // An invalid index stands for the root, the folder "/", which itself is never shown as a row.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    Node* up = nodeOf(child)->parent;
    // Top-level folders hang from root_, and Qt expects an invalid parent for them.
    if (!up || up == root_.get()) return {};
    return createIndex(up->row, 0, up);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* node = nodeOf(index);
    if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && node->shown.contains(QChar::ReplacementCharacter)))
        return node->shown;
    if (role == Qt::DecorationRole) return folderIcon_;
    return {};
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    // A folder not yet read counts as having children, so a view offers to expand it; the offer
    // goes once a read finds no subfolders.
    return !node->loaded || !node->children.empty();
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const { return !nodeOf(parent)->loaded; }

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
    Node* node = nodeOf(parent);
    if (node->loaded) return;
    // Set before reading, so each folder is read once; one that cannot be opened stays empty and
    // is not tried again.
    node->loaded = true;
    std::vector<Found> found = readFolder(path(parent), false);
    std::erase_if(found, [](const Found& f) { return !f.folder; });
    // beginInsertRows must not be called for an empty range, which here would be 0 to -1.
    if (found.empty()) return;
    std::vector<std::unique_ptr<Node>> children;
    for (Found& f : found) {
        auto child = std::make_unique<Node>();
        child->shown = shownName(f.name);
        child->name = std::move(f.name);
        child->parent = node;
        children.push_back(std::move(child));
    }
    const NameOrder order;
    std::sort(children.begin(), children.end(), [&](const auto& a, const auto& b) {
        return order.compare(a->shown, a->name, b->shown, b->name) < 0;
    });
    // Rows are numbered after the sort and before the nodes are published, so views see positions
    // that match the list.
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->row = static_cast<int>(i);
    beginInsertRows(parent, 0, static_cast<int>(children.size()) - 1);
    node->children = std::move(children);
    endInsertRows();
}

std::string FolderTreeModel::path(const QModelIndex& index) const {
    std::vector<const Node*> chain;
    // Walks up from the node to the root, then joins the names in reverse: lib and usr give
    // "/usr/lib". The root adds no name and yields "/".
    for (const Node* n = nodeOf(index); n && n != root_.get(); n = n->parent) chain.push_back(n);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += "/" + (*it)->name;
    return out.empty() ? "/" : out;
}

// Follows an absolute path down the tree, loading each level on the way. "/usr//lib/." gives the
// parts usr and lib, as empty parts and "." are passed over. Names that start with a dot, ".."
// included, are not in the tree, so a path through one gives an invalid index. So does "/", being
// the root.
QModelIndex FolderTreeModel::indexOf(const std::string& path) {
    if (path.empty() || path.front() != '/') return {};
    QModelIndex at;
    std::size_t from = 0;
    while (from < path.size()) {
        const std::size_t slash = path.find('/', from);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string part = path.substr(from, end - from);
        from = end + 1;
        if (part.empty() || part == ".") continue;
        fetchMore(at);
        const Node* node = nodeOf(at);
        const auto found = std::find_if(node->children.begin(), node->children.end(),
                                        [&](const auto& c) { return c->name == part; });
        if (found == node->children.end()) return {};
        at = createIndex((*found)->row, 0, found->get());
    }
    return at;
}

// --- the files of one folder ---

FolderListModel::FolderListModel(QObject* parent)
    : QAbstractTableModel(parent),
      watcher_(new QFileSystemWatcher(this)),
      folderIcon_(QFileIconProvider().icon(QAbstractFileIconProvider::Folder)),
      fileIcon_(QFileIconProvider().icon(QAbstractFileIconProvider::File)) {
    // A burst of changes is read once.
    auto* soon = new QTimer(this);
    soon->setSingleShot(true);
    soon->setInterval(200);
    connect(soon, &QTimer::timeout, this, &FolderListModel::refresh);
    // Each signal restarts the timer, so the folder is read 200 ms after the last change: signals
    // at 0, 100 and 150 ms lead to one refresh at about 350 ms.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, soon, qOverload<>(&QTimer::start));
}

FolderListModel::~FolderListModel() = default;

void FolderListModel::watch() {
    // The old folder is dropped first, so one folder at most is followed.
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    // The watcher takes names as text: a folder whose name does not come back whole from it is
    // read when it is chosen, and not followed.
    const QString shown = QFile::decodeName(QByteArray::fromStdString(folder_));
    if (QFile::encodeName(shown).toStdString() == folder_) watcher_->addPath(shown);
}

// Switches to another folder by a full reset, which drops the views' selection and current item;
// refresh is the gentler way for the same folder.
void FolderListModel::setFolder(const std::string& path) {
    beginResetModel();
    folder_ = path;
    rows_.clear();
    for (Found& f : readFolder(folder_, true)) rows_.push_back(entryOf(std::move(f)));
    endResetModel();
    sortRows();
    watch();
}

void FolderListModel::refresh() {
    std::unordered_map<std::string, Found> found;
    for (Found& f : readFolder(folder_, true)) found.emplace(f.name, std::move(f));
    // Goes from the last row to the first, so that removing a row does not shift those still to be
    // checked.
    for (int r = static_cast<int>(rows_.size()) - 1; r >= 0; --r) {
        if (found.count(rows_[static_cast<std::size_t>(r)].name)) continue;
        beginRemoveRows({}, r, r);
        rows_.erase(rows_.begin() + r);
        endRemoveRows();
    }
    for (Entry& e : rows_) {
        auto it = found.find(e.name);
        // The loop above removed every row missing from found, so the lookup succeeds. Erasing the
        // match leaves only new entries: with rows a, b, c and b, c, d on disk, a is removed, b
        // and c are updated and d remains to be added.
        e.folder = it->second.folder;
        e.size = it->second.size;
        e.modified = it->second.modified;
        found.erase(it);
    }
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
    if (!found.empty()) {
        const int first = static_cast<int>(rows_.size());
        beginInsertRows({}, first, first + static_cast<int>(found.size()) - 1);
        for (auto& [name, f] : found) rows_.push_back(entryOf(std::move(f)));
        endInsertRows();
    }
    // New rows were appended at the end and sizes or times may have changed, so the order is
    // restored last.
    sortRows();
}

std::string FolderListModel::path(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    return joined(folder_, rows_[static_cast<std::size_t>(index.row())].name);
}

bool FolderListModel::isFolder(const QModelIndex& index) const {
    return index.isValid() && index.row() < static_cast<int>(rows_.size()) &&
           rows_[static_cast<std::size_t>(index.row())].folder;
}

QModelIndex FolderListModel::indexOfName(const std::string& name) const {
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].name == name) return index(static_cast<int>(r), Name);
    return {};
}

int FolderListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FolderListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

namespace {

QString typeText(const FolderListModel::Entry& e) {
    // The texts use the contexts of Qt's own classes, so an installed Qt translation supplies
    // them.
    if (e.folder) return QCoreApplication::translate("QAbstractFileIconProvider", "Folder");
    const auto dot = e.shown.lastIndexOf('.');
    // Without a dot past the first character there is no extension: "README" is a plain "File",
    // while "a.tar.gz" becomes "gz File".
    if (dot <= 0) return QCoreApplication::translate("QAbstractFileIconProvider", "File");
    return QCoreApplication::translate("QAbstractFileIconProvider", "%1 File").arg(e.shown.mid(dot + 1));
}

}  // namespace

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Entry& e = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case Name: return e.shown;
                case Size: return e.folder ? QString() : QLocale::system().formattedDataSize(e.size);
                case Type: return typeText(e);
                case Modified:
                    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(e.modified), QLocale::ShortFormat);
                default: return {};
            }
        case Qt::DecorationRole:
            if (index.column() == Name) return e.folder ? folderIcon_ : fileIcon_;
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == Size) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default: return {};
    }
}

QVariant FolderListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The captions of the desktop's file lists, in the language of the moment.
    switch (section) {
        case Name: return QCoreApplication::translate("QFileSystemModel", "Name");
        case Size: return QCoreApplication::translate("QFileSystemModel", "Size");
        case Type: return QCoreApplication::translate("QFileSystemModel", "Type");
        case Modified: return QCoreApplication::translate("QFileSystemModel", "Date Modified");
        default: return {};
    }
}

void FolderListModel::sort(int column, Qt::SortOrder order) {
    // Kept in the model, so that later calls of setFolder and refresh sort in the same way.
    sortColumn_ = column;
    sortOrder_ = order;
    sortRows();
}

void FolderListModel::sortRows() {
    const NameOrder names;
    auto byName = [&](const Entry& a, const Entry& b) { return names.compare(a.shown, a.name, b.shown, b.name); };
    // Folders before files, then by the column, then by name.
    auto less = [&](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        int c = 0;
        switch (sortColumn_) {
            case Size: c = a.size < b.size ? -1 : a.size > b.size ? 1 : 0; break;
            case Type: c = QString::localeAwareCompare(typeText(a), typeText(b)); break;
            case Modified: c = a.modified < b.modified ? -1 : a.modified > b.modified ? 1 : 0; break;
            // The name column leaves c at 0, and the comparison by name below decides.
            default: break;
        }
        return (c != 0 ? c : byName(a, b)) < 0;
    };
    // Row numbers are sorted instead of the rows, because the moves must be known to update
    // persistent indexes.
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return less(rows_[static_cast<std::size_t>(a)], rows_[static_cast<std::size_t>(b)]);
    });
    // The whole order is turned round, folders included: folder d and files a, b become b, a, d.
    if (sortOrder_ == Qt::DescendingOrder) std::reverse(order.begin(), order.end());
    // Still 0, 1, 2 and so on: nothing has moved, and the views are spared a layout change.
    if (std::is_sorted(order.begin(), order.end())) return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRow(rows_.size());
    std::vector<Entry> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // newRow is the inverse of order. Rows c, a, b sort with order 1, 2, 0, which gives newRow
        // 2, 0, 1: c, once row 0, is now row 2.
        newRow[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(rows_[static_cast<std::size_t>(order[i])]));
    }
    rows_ = std::move(sorted);
    // Taken after layoutAboutToBeChanged, since views may create persistent indexes in answer to
    // it. They are mapped to the new rows so that selection and current item stay with their
    // entries.
    QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex& i : from)
        to.push_back(index(newRow[static_cast<std::size_t>(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace quindrell::gui
