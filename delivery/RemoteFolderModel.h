#pragma once
// The folders of a remote site as a tree for the path chooser's column
// browser, over a data source. Nodes are made once per listing and kept, so
// indexes stay valid; a folder is listed when the chooser asks for it (never
// by a view on its own, so a failing folder is not asked again and again).
// Names beginning with "." are not shown; a name that could steer a path is
// shown but can be neither entered nor chosen, and files can be chosen only
// when the chooser allows it.

#include "delivery/PathChooserDataSource.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <memory>
#include <vector>

class RemoteFolderModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role
    {
        BrowserPathRole = Qt::UserRole + 1,
        FolderRole
    };

    explicit RemoteFolderModel(QObject* parent = nullptr);
    ~RemoteFolderModel() override;

    // A new site: everything shown so far goes.
    void setDataSource(std::unique_ptr<PathChooserDataSource> source);
    PathChooserDataSource* dataSource() const { return m_source.get(); }
    void setFilesSelectable(bool on);
    bool filesSelectable() const { return m_filesSelectable; }

    // Lists the folder (the root for an invalid index) unless it is listed;
    // false when it cannot be.
    bool fetch(const QModelIndex& folder);
    // Lists the folder again, after the data source forgot its listing.
    bool refetch(const QModelIndex& folder);
    // The deepest item on the browser path that there is, listing each
    // folder on the way; invalid for the root.
    QModelIndex indexForPath(const QString& browserPath);

    QString browserPath(const QModelIndex& index) const;
    bool isFolder(const QModelIndex& index) const;
    // Whether the item may be entered (a folder) or chosen.
    bool isUsable(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

signals:
    // A folder's listing is asked for (from the cache or the server).
    void listingRequested(const QString& browserPath);

private:
    struct Node
    {
        QString name;
        bool folder = true;
        bool usable = true;
        Node* parent = nullptr;
        int row = 0;
        bool listed = false;
        std::vector<std::unique_ptr<Node>> children;
    };

    Node* node(const QModelIndex& index) const;
    QModelIndex indexOf(Node* node) const;
    QIcon iconFor(const Node& node) const;

    std::unique_ptr<PathChooserDataSource> m_source;
    Node m_root;
    bool m_filesSelectable = false;
};
