#pragma once
// The secure credential store: passwords of sites and bookmarks live here and
// nowhere else (never in a document, the settings file, a log or on screen).
// The program's store is the Secret Service through QtKeychain; the in-memory
// store stands in for it in unit tests only. Calls are synchronous and belong
// on the main thread.

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

class CredentialStore
{
public:
    // Entries of the FTP and SFTP deliverers' sites, and of the site bookmarks.
    static inline const QString SiteService = QStringLiteral("pictavo-site");
    static inline const QString SecureSiteService = QStringLiteral("pictavo-sftp-site");
    static inline const QString BookmarkService = QStringLiteral("pictavo-bookmark");

    virtual ~CredentialStore() = default;

    // The password, or none when the entry does not exist or cannot be read.
    virtual std::optional<QString> readPassword(const QString& service, const QString& key) = 0;
    virtual bool writePassword(const QString& service, const QString& key,
                               const QString& password) = 0;
    // True also when there was no such entry.
    virtual bool removePassword(const QString& service, const QString& key) = 0;
    // The store's own words for why the last call failed.
    QString lastErrorString() const { return m_lastErrorString; }

    // The store the program uses: the keychain unless replaced.
    static CredentialStore& shared();
    static void setShared(std::unique_ptr<CredentialStore> store);

    // The entry key of a site's login: "user@host".
    static QString siteKey(const QString& host, const QString& user);

protected:
    void setLastErrorString(const QString& text) { m_lastErrorString = text; }

private:
    QString m_lastErrorString;
};

class KeychainCredentialStore : public CredentialStore
{
public:
    std::optional<QString> readPassword(const QString& service, const QString& key) override;
    bool writePassword(const QString& service, const QString& key,
                       const QString& password) override;
    bool removePassword(const QString& service, const QString& key) override;
};

// Unit tests only.
class MemoryCredentialStore : public CredentialStore
{
public:
    std::optional<QString> readPassword(const QString& service, const QString& key) override;
    bool writePassword(const QString& service, const QString& key,
                       const QString& password) override;
    bool removePassword(const QString& service, const QString& key) override;

    int count() const { return int(m_entries.size()); }

private:
    QHash<QString, QString> m_entries;
};
