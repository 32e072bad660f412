#pragma once
// The site bookmarks: one user-defaults entry, "FTP_BookmarksKey", a
// dictionary from bookmark name to entry, shared by every FTP and SFTP
// deliverer of every document and by the path chooser. Entries hold the site's
// settings percent-escaped and never a password: a bookmark's password lives
// in the credential store under the bookmark's name. A clear-text password
// found in an older entry moves into the credential store on first read.
//
// Adding always adds and registers the delete for undo; deleting always
// deletes and registers the add of the whole bookmark, password included.
// Both announce BookmarkNotification with the changing deliverer as object.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

class UndoManager;

namespace SiteKeys {
inline const QString ServerName = QStringLiteral("serverNamekey");
inline const QString UserName = QStringLiteral("userNamekey");
inline const QString Password = QStringLiteral("passwordkey");
inline const QString FolderName = QStringLiteral("folderNamekey");
inline const QString AnonLogin = QStringLiteral("anonLoginkey");
inline const QString MaintConnect = QStringLiteral("maintConnectkey");
inline const QString UseEPSV = QStringLiteral("useEPSVKey");
inline const QString SshVersion = QStringLiteral("sshVersionkey");
inline const QString SchemeName = QStringLiteral("schemeNamekey");
inline const QString Description = QStringLiteral("descriptionkey");
} // namespace SiteKeys

namespace SiteBookmarks {

inline const QString StoreKey = QStringLiteral("FTP_BookmarksKey");
inline const QString BookmarkNotification = QStringLiteral("BookmarkNotification");

// One bookmark, its values unescaped. `ftp` tells which flags it carries.
struct Bookmark
{
    QString name;
    QString serverName;
    QString userName;
    QString password;
    QString folderName;
    bool ftp = true;
    bool anonymousLogin = false;
    bool maintainConnection = false;
    bool useEPSV = false;
    int sshVersion = 0;

    // The stored entry: escaped strings and the kind's flags; no password.
    QVariantMap entry() const;
    static Bookmark fromEntry(const QString& name, const QVariantMap& entry);
    bool operator==(const Bookmark& other) const = default;
};

// The names, sorted case-insensitively.
QStringList names();
bool contains(const QString& name);
// The bookmark with its password (credential store, or an older entry's clear text).
std::optional<Bookmark> bookmark(const QString& name);

// Stores the bookmark (its password in the credential store) without undo or announcement.
void put(const Bookmark& bookmark);
// Removes the bookmark and its password without undo or announcement.
void remove(const QString& name);

// The undoable operations. `sender` is the deliverer, the announcement's object;
// it ignores its own announcement, so `changed` runs after every change, undo
// and redo included.
void addBookmark(const Bookmark& bookmark, UndoManager* undo, const void* sender,
                 std::function<void()> changed = {});
void deleteBookmark(const Bookmark& bookmark, UndoManager* undo, const void* sender,
                    std::function<void()> changed = {});

} // namespace SiteBookmarks
