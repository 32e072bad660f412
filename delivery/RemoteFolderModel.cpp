/*
 * Keeps a remote site's folders as a tree of nodes and lets Qt views read it through model
 * indexes. An index carries a raw pointer to its node, and the invalid index stands for the root.
 * Rows come into being in fetch, which asks the data source once per folder; indexForPath calls it
 * level by level and refetch empties a folder first. The other methods read only what is already
 * there, so a folder must be fetched before its rows can be seen.
 */
#include "delivery/RemoteFolderModel.h"

#include "delivery/FileIconCache.h"

#include <QFileInfo>

namespace {
// Control characters of a listed name would break the line it is shown on.
QString shownName(const QString& name)
{
    // Works on a copy for display; the node keeps the listed name, which path building and lookup
    // compare exactly.
    QString shown = name;
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
    return shown;
}
} // namespace

RemoteFolderModel::RemoteFolderModel(QObject* parent) : QAbstractItemModel(parent) {}

RemoteFolderModel::~RemoteFolderModel() = default;

void RemoteFolderModel::setDataSource(std::unique_ptr<PathChooserDataSource> source)
{
    beginResetModel();
    // Every index handed out points into these nodes, so they may go only between the begin and
    // end of a reset.
    m_root.children.clear();
    m_root.listed = false;
    m_source = std::move(source);
    endResetModel();
}

void RemoteFolderModel::setFilesSelectable(bool on)
{
    if (on == m_filesSelectable) return;
    m_filesSelectable = on;
    // The flags of shown files depend on this setting, so views must ask for them again.
    if (!m_root.children.empty()) emit layoutChanged();
}

RemoteFolderModel::Node* RemoteFolderModel::node(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer())
                           : const_cast<Node*>(&m_root);
}

QModelIndex RemoteFolderModel::indexOf(Node* n) const
{
    // The row stored in the node lets an index be rebuilt without searching the parent's children.
    return n == &m_root ? QModelIndex() : createIndex(n->row, 0, n);
}

bool RemoteFolderModel::fetch(const QModelIndex& folder)
{
    Node* n = node(folder);
    if (n->listed) {
        emit listingRequested(browserPath(folder));
        return true;
    }
    if (!m_source || !n->folder || !n->usable) return false;
    const QString path = browserPath(folder);
    emit listingRequested(path);
    const auto items = m_source->directoryContentsAtPath(path);
    // The folder stays unlisted after a failure, so a later fetch asks the source again.
    if (!items) return false;
    std::vector<std::unique_ptr<Node>> children;
    for (const RemoteItem& item : *items) {
        if (item.name.startsWith(u'.')) continue;
        auto child = std::make_unique<Node>();
        child->name = item.name;
        child->folder = item.folder;
        child->usable = RemoteListing::isUsableName(item.name);
        child->parent = n;
        // Counted after hidden names were skipped, so rows have no gaps: for ".x", "a", "b" the
        // rows are a = 0 and b = 1.
        child->row = int(children.size());
        children.push_back(std::move(child));
    }
    n->listed = true;
    // An empty folder would give the row range 0 to -1, so it is only marked as listed.
    if (!children.empty()) {
        beginInsertRows(folder, 0, int(children.size()) - 1);
        n->children = std::move(children);
        endInsertRows();
    }
    return true;
}

bool RemoteFolderModel::refetch(const QModelIndex& folder)
{
    Node* n = node(folder);
    if (!n->children.empty()) {
        // Indexes below this folder die with their nodes; the index of the folder itself stays
        // valid for the fetch that follows.
        beginRemoveRows(folder, 0, int(n->children.size()) - 1);
        n->children.clear();
        endRemoveRows();
    }
    n->listed = false;
    return fetch(folder);
}

QModelIndex RemoteFolderModel::indexForPath(const QString& browserPath)
{
    QModelIndex found;
    if (!fetch(found)) return found;
    for (const QString& name : RemotePath::components(browserPath)) {
        Node* n = node(found);
        Node* next = nullptr;
        for (const auto& child : n->children)
            if (child->name == name && child->usable) next = child.get();
        // A missing name ends the walk at its parent: "/a/b/c" without a "c" gives the index of
        // "b".
        if (!next) break;
        found = indexOf(next);
        if (!next->folder || !fetch(found)) break;
    }
    return found;
}

QString RemoteFolderModel::browserPath(const QModelIndex& index) const
{
    QStringList names;
    // The walk stops at the root, whose name is not used, so the root itself gives "/".
    for (const Node* n = node(index); n && n != &m_root; n = n->parent)
        names.prepend(n->name);
    return QStringLiteral("/") + names.join(u'/');
}

bool RemoteFolderModel::isFolder(const QModelIndex& index) const
{
    return node(index)->folder;
}

bool RemoteFolderModel::isUsable(const QModelIndex& index) const
{
    return node(index)->usable;
}

QModelIndex RemoteFolderModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* n = node(parent);
    if (column != 0 || row < 0 || row >= int(n->children.size())) return {};
    return createIndex(row, 0, n->children[size_t(row)].get());
}

QModelIndex RemoteFolderModel::parent(const QModelIndex& child) const
{
    if (!child.isValid()) return {};
    return indexOf(node(child)->parent);
}

int RemoteFolderModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0) return 0;
    return int(node(parent)->children.size());
}

int RemoteFolderModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant RemoteFolderModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const Node* n = node(index);
    switch (role) {
    case Qt::DisplayRole:
        return shownName(n->name);
    case Qt::DecorationRole:
        return iconFor(*n);
    case BrowserPathRole:
        return browserPath(index);
    case FolderRole:
        return n->folder;
    default:
        return {};
    }
}

Qt::ItemFlags RemoteFolderModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    const Node* n = node(index);
    Qt::ItemFlags flags = Qt::NoItemFlags;
    if (n->usable && (n->folder || m_filesSelectable))
        flags |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!n->folder || !n->usable) flags |= Qt::ItemNeverHasChildren;
    return flags;
}

bool RemoteFolderModel::hasChildren(const QModelIndex& parent) const
{
    const Node* n = node(parent);
    // The root reports what it holds, while a usable folder says yes even before it is listed, so
    // that it can be opened.
    if (!parent.isValid()) return !n->children.empty();
    return n->folder && n->usable;
}

QIcon RemoteFolderModel::iconFor(const Node& n) const
{
    FileIconCache* cache = FileIconCache::shared();
    if (n.folder)
        return cache ? cache->folderIcon() : QIcon(QStringLiteral(":/images/FolderIcon.png"));
    if (cache) return cache->fileIconImageWithExtension(QFileInfo(n.name).suffix(), 0);
    return QIcon(QStringLiteral(":/images/FSIconImage-Default.png"));
}
