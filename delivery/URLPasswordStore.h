#pragma once
// Passwords of picture URLs, kept apart from the URL, which is archived, shown,
// scripted and logged without one. Entries are named by scheme, host and user.
// The program's store is the keyring; the in-memory one serves tests.

#include <QHash>
#include <QString>
#include <QUrl>
#include <memory>
#include <mutex>

class URLPasswordStore
{
public:
    virtual ~URLPasswordStore() = default;
    virtual QString password(const QString& scheme, const QString& host,
                             const QString& user) const = 0;
    virtual void setPassword(const QString& scheme, const QString& host, const QString& user,
                             const QString& password) = 0;

    static URLPasswordStore& shared();
    static void setShared(std::unique_ptr<URLPasswordStore> store);

    // "scheme://user@host", the name of an entry.
    static QString entryName(const QString& scheme, const QString& host, const QString& user);
    // Moves a password held in `url` into the store and answers the URL without it.
    static QUrl withoutPassword(const QUrl& url);
    // The URL without its password; the password is left in `password`.
    static QUrl splitPassword(const QUrl& url, QString* password);
    static void storePassword(const QUrl& url, const QString& password);
    // The URL with the stored password of its scheme, host and user put back, for a fetch.
    static QUrl withPassword(const QUrl& url);
};

class MemoryURLPasswordStore : public URLPasswordStore
{
public:
    QString password(const QString& scheme, const QString& host,
                     const QString& user) const override;
    void setPassword(const QString& scheme, const QString& host, const QString& user,
                     const QString& password) override;

private:
    QHash<QString, QString> m_passwords;
};

// Entries in the keyring, so they survive a restart and never reach a document.
class KeyringURLPasswordStore : public URLPasswordStore
{
public:
    static inline const QString Service = QStringLiteral("pictavo-url");

    QString password(const QString& scheme, const QString& host,
                     const QString& user) const override;
    void setPassword(const QString& scheme, const QString& host, const QString& user,
                     const QString& password) override;

private:
    mutable std::mutex m_mutex;
    mutable QHash<QString, QString> m_cache; // read once per entry and run
};
