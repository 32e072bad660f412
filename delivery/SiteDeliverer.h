#pragma once
// What the FTP and SFTP deliverers share: the site settings (description,
// server, user, password, folder, keep-connection), their undoable edits and
// scripting keys, the site bookmarks, the password kept in the credential
// store, the site dictionary for the path chooser and the chooser's result.
//
// The stored user and password are what the document and the bookmarks keep;
// a subclass's effective credentials (userName(), password()) serve login and
// display only. Scripting may set the password but reads it back empty.

#include "delivery/AsyncDeliverer.h"
#include "delivery/CredentialStore.h"
#include "delivery/SiteBookmarks.h"
#include "platform/NotificationCenter.h"

#include <QVariantMap>

class SiteDeliverer : public AsyncDeliverer
{
    Q_OBJECT
public:
    // The password goes to the keyring when its document is saved, never while
    // the document is being encoded. A refusal is answered for the user; the
    // password stays in use until the program ends, and is never written elsewhere.
    QStringList documentSaved() override;

    explicit SiteDeliverer(std::chrono::milliseconds completionPeriod);
    ~SiteDeliverer() override;

    // Plain accessors (no undo).
    QString description() const { return m_description; }
    void setDescription(const QString& text) { m_description = text; }
    QString serverName() const { return m_serverName; }
    void setServerName(const QString& text) { m_serverName = text; }
    QString storedUserName() const { return m_userName; }
    void setUserName(const QString& text) { m_userName = text; }
    QString storedPassword() const;
    void setPassword(const QString& text);
    QString folderName() const { return m_folderName; }
    void setFolderName(const QString& text) { m_folderName = text; }
    bool maintainConnectionState() const { return m_maintainConnectionState; }
    void setMaintainConnectionState(bool on) { m_maintainConnectionState = on; }

    // The credentials used to log in and shown in the editor.
    virtual QString userName() const { return m_userName; }
    virtual QString password() const { return storedPassword(); }

    // The undoable edits: nothing when equal, else undo registered with the old value.
    void descriptionChanged(const QString& text);
    void serverNameChanged(const QString& text);
    void userNameChanged(const QString& text);
    void passwordChanged(const QString& text);
    void folderNameChanged(const QString& text);
    void maintainClick(bool on);

    // Scripting.
    QString siteDescription() const { return description(); }
    void setSiteDescription(const QString& text) { descriptionChanged(text); }
    QString siteHost() const { return serverName(); }
    void setSiteHost(const QString& text) { serverNameChanged(text); }
    QString siteUsername() const { return userName(); }
    void setSiteUsername(const QString& text) { userNameChanged(text); }
    // Write-only: no script reads a password.
    QString sitePassword() const { return QString(); }
    void setSitePassword(const QString& text) { passwordChanged(text); }
    QString sitePathname() const { return folderName(); }
    void setSitePathname(const QString& text) { folderNameChanged(text); }
    bool siteMaintainConnection() const { return maintainConnectionState(); }
    void setSiteMaintainConnection(bool on);

    // Bookmarks.
    QStringList bookmarks() const { return SiteBookmarks::names(); }
    // Puts a bookmark's settings into the deliverer (plain setters, no undo);
    // an unknown name changes nothing.
    void selectBookmark(const QString& name);
    void handleSelectScriptCommand(const QString& bookmark) { selectBookmark(bookmark); }
    // The current settings as a bookmark named by the description.
    SiteBookmarks::Bookmark currentBookmark() const;
    enum class AddResult
    {
        Added,
        NeedsReplace,
        NothingToAdd
    };
    // Adds the current settings, or answers NeedsReplace when the name is taken.
    AddResult addBookmarkPressed();
    // The answer to the replace question: replaces without undo or announcement.
    void replaceBookmark(const SiteBookmarks::Bookmark& bookmark);
    void addBookmark(const SiteBookmarks::Bookmark& bookmark);
    void deleteBookmark(const SiteBookmarks::Bookmark& bookmark);
    // The bookmark the delete button would remove, completed with its password.
    std::optional<SiteBookmarks::Bookmark> bookmarkForDeletion(const QString& name) const;

    // The path chooser: the percent-escaped site dictionary, and its result.
    virtual QVariantMap siteDictionary() const;
    void pathChooserSheetComplete(int code, const QString& path, const QString& server,
                                  const QString& user, const QString& password);
    // The editor opens the path chooser on this request.
    virtual void browseFolders();

signals:
    // The editor commits a half-typed field.
    void endEditingRequested();
    void pathChooserRequested(const QVariantMap& site, const QString& description);

protected:
    // The host: the server name after its first "//".
    QString hostName() const;
    // "/" + folder + "/" + name; a folder's leading "/" names the same folder.
    QString remotePathFor(const QString& remoteName) const;

    virtual void applyBookmark(const SiteBookmarks::Bookmark& bookmark);
    virtual void fillBookmark(SiteBookmarks::Bookmark& bookmark) const;
    // Observer of BookmarkNotification (any sender but this one).
    virtual void bookmarksChanged();

    // The site's own entries: descriptionkey, serverNamekey, userNamekey,
    // folderNamekey, maintConnectkey; a legacy passwordkey is read.
    void encodeSite(QCborMap& level) const;
    void decodeSite(const DictReader& level);
    void copySiteInto(SiteDeliverer& other) const;
    // The password goes to the credential store when the document is written;
    // answers the store's error when it refused it.
    std::optional<QString> storePasswordInCredentials() const;

    // The credential store's service that keeps this kind of site's passwords.
    virtual QString credentialService() const { return CredentialStore::SiteService; }

    void registerUndo(const char* actionKey, std::function<void()> undo);
    void endEditing() { emit endEditingRequested(); }

    QString m_description;
    QString m_serverName;
    QString m_userName;
    QString m_folderName;
    bool m_maintainConnectionState = true;

private:
    // Loaded from the credential store on first use after a read.
    mutable QString m_password;
    mutable bool m_passwordPending = false;
    ObserverToken m_bookmarkObserver;
};
