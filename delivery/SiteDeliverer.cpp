/*
 * Holds the site settings that a deliverer edits, bookmarks, archives and hands to the path
 * chooser. User edits run through the Changed methods, which compare with the current value,
 * register the reverse call, then set and refresh. The password is fetched lazily from the
 * credential store under a key made of host and user, so it has to be read before either of them
 * changes. Archiving leaves the password out; documentSaved writes it to the credential store
 * instead.
 */
#include "delivery/SiteDeliverer.h"

#include "delivery/CredentialStore.h"
#include "delivery/URLEscaping.h"
#include "pipeline/CamDocument.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"

SiteDeliverer::SiteDeliverer(std::chrono::milliseconds completionPeriod)
    : AsyncDeliverer(completionPeriod)
{
    m_bookmarkObserver = NotificationCenter::defaultCenter().addObserver(
        SiteBookmarks::BookmarkNotification, nullptr, [this](const Notification& n) {
            if (n.object != this) bookmarksChanged();
        });
}

// The document may be gone by now; shutdown already removed this deliverer's undo steps.
SiteDeliverer::~SiteDeliverer() = default;

// The flag is cleared before the lookup, so the store is asked once per decode. When it holds no
// password for this host and user, m_password keeps its present value.
QString SiteDeliverer::storedPassword() const
{
    if (m_passwordPending) {
        m_passwordPending = false;
        if (auto stored = CredentialStore::shared().readPassword(
                credentialService(), CredentialStore::siteKey(hostName(), m_userName)))
            m_password = *stored;
    }
    return m_password;
}

// Clearing the flag matters as much as the text: a lookup still pending would later overwrite the
// new password with the stored one.
void SiteDeliverer::setPassword(const QString& text)
{
    m_passwordPending = false;
    m_password = text;
}

// Without a document the edit still goes through, but no undo step is left.
void SiteDeliverer::registerUndo(const char* actionKey, std::function<void()> undo)
{
    CamDocument* doc = document();
    if (!doc) return;
    doc->undoManager().registerUndo(this, std::move(undo));
    doc->undoManager().setActionName(Strings::localized(QString::fromLatin1(actionKey)));
}

void SiteDeliverer::descriptionChanged(const QString& text)
{
    const QString old = description();
    if (text == old) return;
    // Undo runs this same method, which registers the opposite step in turn. Changing "A" to "B"
    // registers a return to "A"; running that registers "B", which serves as redo.
    registerUndo("UNDO_DESTINATION_DESCRIPTION", [this, old] { descriptionChanged(old); });
    setDescription(text);
    refreshViews();
}

// storedPassword must run before setServerName, because a pending lookup builds its key from the
// current host; afterwards it would search under the new one.
void SiteDeliverer::serverNameChanged(const QString& text)
{
    const QString old = serverName();
    if (text == old) return;
    registerUndo("UNDO_DESTINATION_SERVER", [this, old] { serverNameChanged(old); });
    storedPassword(); // the password of the old entry stays with the deliverer
    setServerName(text);
    refreshViews();
}

void SiteDeliverer::userNameChanged(const QString& text)
{
    const QString old = userName();
    if (text == old) return;
    // The comparison uses userName(), but the undo step carries storedUserName(), so undo puts
    // back the stored value even where the two differ.
    const QString stored = storedUserName();
    registerUndo("UNDO_DESTINATION_USER", [this, stored] { userNameChanged(stored); });
    // The user is part of the credential key too, so a pending password is fetched while the old
    // name still stands.
    storedPassword();
    setUserName(text);
    refreshViews();
}

void SiteDeliverer::passwordChanged(const QString& text)
{
    const QString old = password();
    if (text == old) return;
    const QString stored = storedPassword();
    registerUndo("UNDO_DESTINATION_PASSWORD", [this, stored] { passwordChanged(stored); });
    setPassword(text);
    refreshViews();
}

void SiteDeliverer::folderNameChanged(const QString& text)
{
    const QString old = folderName();
    if (text == old) return;
    registerUndo("UNDO_DESTINATION_FOLDER", [this, old] { folderNameChanged(old); });
    setFolderName(text);
    refreshViews();
}

// Unlike the text edits, this has no test for an unchanged value, so each call registers a step.
// setSiteMaintainConnection changes the same state without undo.
void SiteDeliverer::maintainClick(bool on)
{
    endEditing();
    const bool old = maintainConnectionState();
    registerUndo("UNDO_DESTINATION_CONNECTION", [this, old] { maintainClick(old); });
    setMaintainConnectionState(on);
    refreshViews();
}

void SiteDeliverer::setSiteMaintainConnection(bool on)
{
    if (on == maintainConnectionState()) return;
    setMaintainConnectionState(on);
    refreshViews();
}

QString SiteDeliverer::hostName() const
{
    const qsizetype slashes = m_serverName.indexOf(QLatin1String("//"));
    return slashes < 0 ? m_serverName : m_serverName.mid(slashes + 2);
}

// Folder "www" and name "a.txt" give "/www/a.txt"; an empty folder gives "/a.txt", as the lone
// slash already ends the path.
QString SiteDeliverer::remotePathFor(const QString& remoteName) const
{
    QString path = QStringLiteral("/") + m_folderName;
    if (!path.endsWith(u'/')) path += u'/';
    return path + remoteName;
}

// Bookmarks.

void SiteDeliverer::fillBookmark(SiteBookmarks::Bookmark& bookmark) const
{
    // User and password come from the stored accessors, as in the undo steps, so the bookmark
    // keeps the values the deliverer really holds. The name is left to the caller.
    bookmark.serverName = serverName();
    bookmark.userName = storedUserName();
    bookmark.password = storedPassword();
    bookmark.folderName = folderName();
    bookmark.maintainConnection = maintainConnectionState();
}

// Uses the plain setters, so choosing a bookmark leaves no undo steps. setPassword also cancels a
// pending lookup, which would otherwise replace the bookmark's password.
void SiteDeliverer::applyBookmark(const SiteBookmarks::Bookmark& bookmark)
{
    setDescription(bookmark.name);
    setServerName(bookmark.serverName);
    setUserName(bookmark.userName);
    setPassword(bookmark.password);
    setFolderName(bookmark.folderName);
    setMaintainConnectionState(bookmark.maintainConnection);
}

SiteBookmarks::Bookmark SiteDeliverer::currentBookmark() const
{
    SiteBookmarks::Bookmark bookmark;
    bookmark.name = description();
    fillBookmark(bookmark);
    return bookmark;
}

void SiteDeliverer::selectBookmark(const QString& name)
{
    endEditing();
    const auto bookmark = SiteBookmarks::bookmark(name);
    if (!bookmark) return;
    applyBookmark(*bookmark);
    refreshViews();
}

// A name already in use changes nothing here: NeedsReplace leaves the decision to the caller, who
// can go on with replaceBookmark.
SiteDeliverer::AddResult SiteDeliverer::addBookmarkPressed()
{
    endEditing();
    if (description().isEmpty()) {
        refreshViews();
        return AddResult::NothingToAdd;
    }
    if (SiteBookmarks::contains(description())) return AddResult::NeedsReplace;
    addBookmark(currentBookmark());
    return AddResult::Added;
}

// Overwrites entry and password directly, with no undo step and no announcement.
void SiteDeliverer::replaceBookmark(const SiteBookmarks::Bookmark& bookmark)
{
    SiteBookmarks::put(bookmark);
}

void SiteDeliverer::addBookmark(const SiteBookmarks::Bookmark& bookmark)
{
    CamDocument* doc = document();
    SiteBookmarks::addBookmark(bookmark, doc ? &doc->undoManager() : nullptr, this,
                               [this] { refreshViews(); });
}

void SiteDeliverer::deleteBookmark(const SiteBookmarks::Bookmark& bookmark)
{
    CamDocument* doc = document();
    SiteBookmarks::deleteBookmark(bookmark, doc ? &doc->undoManager() : nullptr, this,
                                  [this] { refreshViews(); });
}

// The result includes the password, which deleteBookmark needs for its undo; an unknown name gives
// nullopt.
std::optional<SiteBookmarks::Bookmark> SiteDeliverer::bookmarkForDeletion(const QString& name) const
{
    return SiteBookmarks::bookmark(name);
}

void SiteDeliverer::bookmarksChanged()
{
    refreshViews();
}

// Path chooser.

QVariantMap SiteDeliverer::siteDictionary() const
{
    return {{SiteKeys::ServerName, escapedURLString(serverName())},
            {SiteKeys::UserName, escapedURLString(userName())},
            {SiteKeys::Password, escapedURLString(password())},
            {SiteKeys::FolderName, escapedURLString(folderName())}};
}

void SiteDeliverer::browseFolders()
{
    endEditing();
    emit pathChooserRequested(siteDictionary(), description());
}

// Code 0 means a folder was chosen; other codes are recorded as the last error. Server, user and
// password arrive percent-escaped, as siteDictionary sends them, while the path is taken as it is,
// "www" becoming "/www". A changed server, user or password clears the description; a new folder
// alone keeps it.
void SiteDeliverer::pathChooserSheetComplete(int code, const QString& path, const QString& server,
                                             const QString& user, const QString& password)
{
    if (code == 0) {
        folderNameChanged(path.startsWith(u'/') ? path : QStringLiteral("/") + path);
        bool changed = false;
        const QString newServer = unescapedURLString(server).value_or(QString());
        const QString newUser = unescapedURLString(user).value_or(QString());
        const QString newPassword = unescapedURLString(password).value_or(QString());
        if (newServer != serverName()) {
            serverNameChanged(newServer);
            changed = true;
        }
        if (newUser != userName()) {
            userNameChanged(newUser);
            changed = true;
        }
        if (newPassword != this->password()) {
            passwordChanged(newPassword);
            changed = true;
        }
        if (changed) descriptionChanged(QString());
    } else {
        setLastError(code);
    }
    refreshViews();
}

// Archive.

void SiteDeliverer::encodeSite(QCborMap& level) const
{
    // The tests are for null, not empty: an emptied field is still written, and decodeSite
    // restores it as empty. A key left out makes decodeSite keep the member's current value.
    if (!m_description.isNull()) level.insert(SiteKeys::Description, m_description);
    if (!m_serverName.isNull()) level.insert(SiteKeys::ServerName, m_serverName);
    if (!m_userName.isNull()) level.insert(SiteKeys::UserName, m_userName);
    if (!m_folderName.isNull()) level.insert(SiteKeys::FolderName, m_folderName);
    level.insert(SiteKeys::MaintConnect, m_maintainConnectionState);
}

// Answers nullopt when the password was written or there is no server to file it under; a string
// is the reason for a refusal. The key must be built just as in storedPassword, or the next lookup
// would miss the entry.
std::optional<QString> SiteDeliverer::storePasswordInCredentials() const
{
    const QString secret = storedPassword();
    if (m_serverName.isEmpty()) return std::nullopt;
    CredentialStore& store = CredentialStore::shared();
    if (store.writePassword(credentialService(), CredentialStore::siteKey(hostName(), m_userName),
                            secret))
        return std::nullopt;
    SystemLog::write(
        QStringLiteral("The password of %1 was not stored in the keychain.").arg(m_description));
    const QString reason = store.lastErrorString();
    return reason.isEmpty() ? Strings::localized(QStringLiteral("UNKNOWN_ERROR")) : reason;
}

QStringList SiteDeliverer::documentSaved()
{
    const auto refused = storePasswordInCredentials();
    if (!refused) return {};
    const QString site = m_description.isEmpty() ? hostName() : m_description;
    // Both values go into one arg call, so a "%2" inside the site's name is not taken for the
    // place of the reason.
    return {Strings::localized(QStringLiteral("KEYRING_PASSWORD_NOT_STORED")).arg(site, *refused)};
}

void SiteDeliverer::decodeSite(const DictReader& level)
{
    if (auto v = level.string(SiteKeys::Description)) m_description = *v;
    if (auto v = level.string(SiteKeys::ServerName)) m_serverName = *v;
    if (auto v = level.string(SiteKeys::UserName)) m_userName = *v;
    if (auto v = level.string(SiteKeys::FolderName)) m_folderName = *v;
    if (auto v = level.boolean(SiteKeys::MaintConnect)) m_maintainConnectionState = *v;
    if (auto v = level.string(SiteKeys::Password)) {
        m_password = *v; // an older document's clear text; written to the keychain at the next save
        m_passwordPending = false;
    } else {
        // Only marks the lookup as due; it runs at the first storedPassword call, when server and
        // user have been decoded.
        m_passwordPending = true;
    }
}

void SiteDeliverer::copySiteInto(SiteDeliverer& other) const
{
    copyFrameInto(other);
    other.m_description = m_description;
    other.m_serverName = m_serverName;
    other.m_userName = m_userName;
    // Reading through storedPassword settles a pending lookup now, and setPassword clears the
    // copy's own flag, so the copy does not search the store again.
    other.setPassword(storedPassword());
    other.m_folderName = m_folderName;
    other.m_maintainConnectionState = m_maintainConnectionState;
}
