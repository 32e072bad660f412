/*
 * Puts an in-memory cache in front of the credential store, keyed by server and user. Reads fill
 * the cache on a miss, and writes go through it to the store unless the cached value is already
 * the same. The mutex guards only the cache; it is released while the store works.
 */
#include "overlay/KeyringURLPasswordStore.h"

#include "delivery/CredentialStore.h"

QString KeyringURLPasswordStore::password(const QString& server, const QString& user) const
{
    const QString key = CredentialStore::siteKey(server, user);
    {
        std::lock_guard lock(m_mutex);
        auto it = m_cache.find(key);
        if (it != m_cache.end()) return *it;
    }
    // A missing entry is cached as an empty password, so the store is not asked for it again.
    const QString stored = CredentialStore::shared().readPassword(Service, key).value_or(QString());
    std::lock_guard lock(m_mutex);
    m_cache.insert(key, stored);
    return stored;
}

void KeyringURLPasswordStore::setPassword(const QString& server, const QString& user,
                                          const QString& password)
{
    const QString key = CredentialStore::siteKey(server, user);
    {
        std::lock_guard lock(m_mutex);
        auto it = m_cache.find(key);
        // Skips the write only when the cache proves it needless; an entry not read yet is
        // written.
        if (it != m_cache.end() && *it == password) return;
        m_cache.insert(key, password);
    }
    CredentialStore::shared().writePassword(Service, key, password);
}
