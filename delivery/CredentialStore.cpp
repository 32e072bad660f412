/*
 * Implements both credential stores and the single shared instance through which the program
 * reaches one of them. The keychain methods each build a QtKeychain job on the stack, pass it
 * through one helper that blocks until it finishes, and then turn the job's error into their
 * answer. The in-memory methods work on a hash under a combined key and never fail for a store
 * reason.
 */
#include "delivery/CredentialStore.h"

#include "platform/SystemLog.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {

std::unique_ptr<CredentialStore>& sharedStore()
{
    static std::unique_ptr<CredentialStore> store;
    return store;
}

// Runs a keychain job to its end; never falls back to a clear-text file.
void runJob(QKeychain::Job& job, const QString& key)
{
    // The jobs are locals of the callers, which read the error and text after the run, so a job
    // must not delete itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Timers and other events still run while this waits; only user input is held back.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString memoryKey(const QString& service, const QString& key)
{
    // The null character keeps the pairs apart: without it "ab" + "c" and "a" + "bc" would both
    // give "abc".
    return service + QChar(0) + key;
}

} // namespace

CredentialStore& CredentialStore::shared()
{
    auto& store = sharedStore();
    if (!store) store = std::make_unique<KeychainCredentialStore>();
    return *store;
}

void CredentialStore::setShared(std::unique_ptr<CredentialStore> store)
{
    // This destroys the previous store, so references from shared() end here; after a null store,
    // the next shared() makes a keychain store.
    sharedStore() = std::move(store);
}

QString CredentialStore::siteKey(const QString& host, const QString& user)
{
    return user + u'@' + host;
}

std::optional<QString> KeychainCredentialStore::readPassword(const QString& service,
                                                             const QString& key)
{
    QKeychain::ReadPasswordJob job(service);
    runJob(job, key);
    if (job.error() == QKeychain::NoError) return job.textData();
    // A missing entry is an ordinary answer and is not logged.
    if (job.error() != QKeychain::EntryNotFound)
        SystemLog::write(
            QStringLiteral("Keychain: a password could not be read: %1").arg(job.errorString()));
    return std::nullopt;
}

bool KeychainCredentialStore::writePassword(const QString& service, const QString& key,
                                            const QString& password)
{
    QKeychain::WritePasswordJob job(service);
    job.setTextData(password);
    runJob(job, key);
    // Success clears the text, so an earlier failure does not linger.
    setLastErrorString(job.error() == QKeychain::NoError ? QString() : job.errorString());
    if (job.error() == QKeychain::NoError) return true;
    SystemLog::write(
        QStringLiteral("Keychain: a password was not stored: %1").arg(job.errorString()));
    return false;
}

bool KeychainCredentialStore::removePassword(const QString& service, const QString& key)
{
    QKeychain::DeletePasswordJob job(service);
    runJob(job, key);
    return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
}

std::optional<QString> MemoryCredentialStore::readPassword(const QString& service,
                                                           const QString& key)
{
    auto it = m_entries.find(memoryKey(service, key));
    if (it == m_entries.end()) return std::nullopt;
    return *it;
}

bool MemoryCredentialStore::writePassword(const QString& service, const QString& key,
                                          const QString& password)
{
    m_entries.insert(memoryKey(service, key), password);
    return true;
}

bool MemoryCredentialStore::removePassword(const QString& service, const QString& key)
{
    m_entries.remove(memoryKey(service, key));
    return true;
}
