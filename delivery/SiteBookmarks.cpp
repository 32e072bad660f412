/*
 * Keeps the bookmarks as one map in the user defaults and pairs each entry with a credential store
 * password under the same name. Reads work on a copy of that map, so a change counts once
 * writeStore has put the whole copy back. The bare put and remove do the storage work; addBookmark
 * and deleteBookmark build on them, each registering the other as its reverse.
 */
#include "delivery/SiteBookmarks.h"

#include "delivery/CredentialStore.h"
#include "delivery/URLEscaping.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace SiteBookmarks {

namespace {

QVariantMap store()
{
    return UserDefaults::standard().object(StoreKey).toMap();
}

// Replaces the whole dictionary, so callers start from store() and edit that copy; a map built
// from scratch would drop the other bookmarks.
void writeStore(const QVariantMap& map)
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setObject(StoreKey, map);
    defaults.synchronize();
}

// A missing or malformed value becomes an empty string, so a damaged entry still yields a bookmark
// with that field blank.
QString unescaped(const QVariant& value)
{
    return unescapedURLString(value.toString()).value_or(QString());
}

CredentialStore& credentials()
{
    return CredentialStore::shared();
}

} // namespace

QVariantMap Bookmark::entry() const
{
    QVariantMap map{{SiteKeys::ServerName, escapedURLString(serverName)},
                    {SiteKeys::UserName, escapedURLString(userName)},
                    {SiteKeys::FolderName, escapedURLString(folderName)},
                    {SiteKeys::MaintConnect, maintainConnection}};
    if (ftp) {
        map.insert(SiteKeys::AnonLogin, anonymousLogin);
        map.insert(SiteKeys::UseEPSV, useEPSV);
    } else {
        // The presence of this key marks the entry as not FTP when it is read back, so it is
        // written even when the version is 0.
        map.insert(SiteKeys::SshVersion, sshVersion);
    }
    return map;
}

Bookmark Bookmark::fromEntry(const QString& name, const QVariantMap& entry)
{
    Bookmark b;
    b.name = name;
    b.serverName = unescaped(entry.value(SiteKeys::ServerName));
    b.userName = unescaped(entry.value(SiteKeys::UserName));
    b.folderName = unescaped(entry.value(SiteKeys::FolderName));
    // The kind is derived from the key's presence, not its value: an entry with version 0 still
    // gives ftp == false.
    b.ftp = !entry.contains(SiteKeys::SshVersion);
    b.anonymousLogin = UserDefaults::toBool(entry.value(SiteKeys::AnonLogin));
    b.maintainConnection = UserDefaults::toBool(entry.value(SiteKeys::MaintConnect));
    b.useEPSV = UserDefaults::toBool(entry.value(SiteKeys::UseEPSV));
    b.sshVersion = int(UserDefaults::toInteger(entry.value(SiteKeys::SshVersion)));
    return b;
}

QStringList names()
{
    // The map's keys come sorted by case, "Zeta" before "alpha"; this second sort puts "alpha"
    // first.
    QStringList list = store().keys();
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return list;
}

bool contains(const QString& name)
{
    return store().contains(name);
}

std::optional<Bookmark> bookmark(const QString& name)
{
    QVariantMap map = store();
    if (!map.contains(name)) return std::nullopt;
    QVariantMap entry = map.value(name).toMap();
    Bookmark b = Bookmark::fromEntry(name, entry);
    if (entry.contains(SiteKeys::Password)) {
        // An older entry's clear-text password moves into the credential store.
        b.password = unescaped(entry.value(SiteKeys::Password));
        // The clear text leaves the entry only after the credential store has accepted the
        // password. A refused write keeps the entry as it was, and the next read tries again.
        if (credentials().writePassword(CredentialStore::BookmarkService, name, b.password)) {
            entry.remove(SiteKeys::Password);
            map.insert(name, entry);
            writeStore(map);
        }
    } else {
        b.password =
            credentials().readPassword(CredentialStore::BookmarkService, name).value_or(QString());
    }
    return b;
}

void put(const Bookmark& bookmark)
{
    QVariantMap map = store();
    map.insert(bookmark.name, bookmark.entry());
    writeStore(map);
    credentials().writePassword(CredentialStore::BookmarkService, bookmark.name, bookmark.password);
}

void remove(const QString& name)
{
    QVariantMap map = store();
    map.remove(name);
    writeStore(map);
    credentials().removePassword(CredentialStore::BookmarkService, name);
}

void addBookmark(const Bookmark& bookmark, UndoManager* undo, const void* sender,
                 std::function<void()> changed)
{
    put(bookmark);
    if (undo) {
        // The step holds the bookmark by value but `undo` and `sender` as plain pointers, so it
        // must be dropped before either object goes away.
        undo->registerUndo(sender, [bookmark, undo, sender, changed] {
            deleteBookmark(bookmark, undo, sender, changed);
        });
        // Undo and redo keep the name of the step they reverse.
        if (!undo->isUndoing() && !undo->isRedoing())
            undo->setActionName(
                Strings::localized(QStringLiteral("UNDO_DESTINATION_BOOKMARK_ADD")));
    }
    if (changed) changed();
    NotificationCenter::defaultCenter().post(BookmarkNotification, sender);
}

void deleteBookmark(const Bookmark& bookmark, UndoManager* undo, const void* sender,
                    std::function<void()> changed)
{
    remove(bookmark.name);
    if (undo) {
        // The stored password is already gone here, so undo can restore only what `bookmark`
        // carries; callers must pass it with the password filled in.
        undo->registerUndo(sender, [bookmark, undo, sender, changed] {
            addBookmark(bookmark, undo, sender, changed);
        });
        if (!undo->isUndoing() && !undo->isRedoing())
            undo->setActionName(
                Strings::localized(QStringLiteral("UNDO_DESTINATION_BOOKMARK_DELETE")));
    }
    if (changed) changed();
    NotificationCenter::defaultCenter().post(BookmarkNotification, sender);
}

} // namespace SiteBookmarks
