#pragma once
// Pictures of overlay graphics that come from a URL. Every fetch has a time
// limit, so a stalled server never holds the main thread for long; the
// asynchronous answer arrives on the main thread.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class ImageFetcher
{
public:
    using Completion = std::function<void(const QImage& picture)>;

    virtual ~ImageFetcher() = default;

    // Blocks for at most the fetcher's time limit; none when nothing came.
    virtual QImage fetchSynchronously(const QUrl& url) = 0;
    // `done` runs later on `context`'s thread, unless `context` is gone by then.
    virtual void fetchAsynchronously(const QUrl& url, QObject* context, Completion done) = 0;

    static ImageFetcher& shared();
    // Replaces the shared fetcher (tests); none restores the libcurl fetcher.
    static void setShared(std::unique_ptr<ImageFetcher> fetcher);
};

// file:// and http(s):// (and ftp://) through libcurl with connect and total time-outs.
class CurlImageFetcher : public ImageFetcher
{
public:
    static constexpr long ConnectTimeoutSeconds = 10;
    static constexpr long TotalTimeoutSeconds = 30;
    static constexpr qint64 MaximumBytes = 64 * 1024 * 1024;

    QImage fetchSynchronously(const QUrl& url) override;
    void fetchAsynchronously(const QUrl& url, QObject* context, Completion done) override;

    // The bytes at the URL, or none; used by both fetches.
    static std::optional<QByteArray> download(const QUrl& url);
    // Decodes outside data with Qt's allocation limit; none when it is not a picture.
    static QImage decode(const QByteArray& data);
};

// Passwords of image URLs, kept apart from the URL, which is archived, shown
// and logged without one. Entries are named by server and user.
class URLPasswordStore
{
public:
    virtual ~URLPasswordStore() = default;
    virtual QString password(const QString& server, const QString& user) const = 0;
    virtual void setPassword(const QString& server, const QString& user,
                             const QString& password) = 0;

    static URLPasswordStore& shared();
    static void setShared(std::unique_ptr<URLPasswordStore> store);

    // Moves a password held in `url` into the store and answers the URL without it.
    static QUrl withoutPassword(const QUrl& url);
    // The URL with the stored password of its server and user put back, for a fetch.
    static QUrl withPassword(const QUrl& url);
};

// The store of this process's session, until the keyring store takes its place.
class MemoryURLPasswordStore : public URLPasswordStore
{
public:
    QString password(const QString& server, const QString& user) const override;
    void setPassword(const QString& server, const QString& user, const QString& password) override;

private:
    QHash<QString, QString> m_passwords;
};
