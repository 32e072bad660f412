/*
 * Keeps URL passwords under a name built from scheme, host and user, so a URL can be stored
 * without its password and completed again before a fetch. The static helpers split and rebuild
 * the URLs and go through one replaceable shared store. The memory store holds entries in a hash;
 * the keyring store puts a mutex-guarded cache in front of the credential store.
 */
#include "delivery/URLPasswordStore.h"

#include "delivery/CredentialStore.h"

namespace {

std::unique_ptr<URLPasswordStore>& sharedStore()
{
    static std::unique_ptr<URLPasswordStore> store;
    return store;
}

} // namespace

URLPasswordStore& URLPasswordStore::shared()
{
    auto& store = sharedStore();
    // Without an installed store, or after setShared(nullptr), a memory store is made on demand.
    if (!store) store = std::make_unique<MemoryURLPasswordStore>();
    return *store;
}

void URLPasswordStore::setShared(std::unique_ptr<URLPasswordStore> store)
{
    // The previous store is destroyed here, so no reference obtained from shared() may be kept
    // across this call.
    sharedStore() = std::move(store);
}

QString URLPasswordStore::entryName(const QString& scheme, const QString& host, const QString& user)
{
    // Lower-casing lets "HTTP" and "http" find the same entry.
    return scheme.toLower() + QStringLiteral("://") + CredentialStore::siteKey(host, user);
}

QUrl URLPasswordStore::splitPassword(const QUrl& url, QString* password)
{
    *password = url.password(QUrl::FullyDecoded);
    if (password->isEmpty()) return url;
    QUrl bare = url;
    bare.setPassword(QString());
    return bare;
}

void URLPasswordStore::storePassword(const QUrl& url, const QString& password)
{
    // A URL without a password must not overwrite an entry stored earlier with an empty one.
    if (password.isEmpty()) return;
    shared().setPassword(url.scheme(), url.host(), url.userName(QUrl::FullyDecoded), password);
}

QUrl URLPasswordStore::withoutPassword(const QUrl& url)
{
    QString password;
    const QUrl bare = splitPassword(url, &password);
    storePassword(url, password);
    return bare;
}

QUrl URLPasswordStore::withPassword(const QUrl& url)
{
    const QString user = url.userName(QUrl::FullyDecoded);
    if (user.isEmpty()) return url;
    const QString password = shared().password(url.scheme(), url.host(), user);
    if (password.isEmpty()) return url;
    QUrl full = url;
    // DecodedMode takes the password literally: "p%41" stays these four characters instead of
    // becoming "pA".
    full.setPassword(password, QUrl::DecodedMode);
    return full;
}

QString MemoryURLPasswordStore::password(const QString& scheme, const QString& host,
                                         const QString& user) const
{
    return m_passwords.value(entryName(scheme, host, user));
}

void MemoryURLPasswordStore::setPassword(const QString& scheme, const QString& host,
                                         const QString& user, const QString& password)
{
    m_passwords.insert(entryName(scheme, host, user), password);
}

QString KeyringURLPasswordStore::password(const QString& scheme, const QString& host,
                                          const QString& user) const
{
    const QString key = entryName(scheme, host, user);
    {
        // The lock covers only the cache lookup and is released before the keyring is asked, so a
        // slow keyring does not hold up readers of cached entries.
        std::lock_guard lock(m_mutex);
        auto it = m_cache.find(key);
        if (it != m_cache.end()) return *it;
    }
    auto stored = CredentialStore::shared().readPassword(Service, key);
    if (!stored || stored->isEmpty()) {
        // Entries of earlier versions were named without the scheme; they move to their new name.
        stored =
            CredentialStore::shared().readPassword(Service, CredentialStore::siteKey(host, user));
        if (stored && !stored->isEmpty())
            CredentialStore::shared().writePassword(Service, key, *stored);
    }
    const QString password = stored.value_or(QString());
    std::lock_guard lock(m_mutex);
    // An empty answer is cached too, so a missing entry is not looked up in the keyring again for
    // each fetch.
    m_cache.insert(key, password);
    return password;
}

void KeyringURLPasswordStore::setPassword(const QString& scheme, const QString& host,
                                          const QString& user, const QString& password)
{
    const QString key = entryName(scheme, host, user);
    {
        std::lock_guard lock(m_mutex);
        auto it = m_cache.find(key);
        // An unchanged password ends here and causes no second keyring write.
        if (it != m_cache.end() && *it == password) return;
        m_cache.insert(key, password);
    }
    CredentialStore::shared().writePassword(Service, key, password);
}
