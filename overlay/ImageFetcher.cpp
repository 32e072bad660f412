#include "overlay/ImageFetcher.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <curl/curl.h>
#include <mutex>

namespace {

std::unique_ptr<ImageFetcher>& sharedFetcher()
{
    static std::unique_ptr<ImageFetcher> fetcher;
    return fetcher;
}

std::unique_ptr<URLPasswordStore>& sharedStore()
{
    static std::unique_ptr<URLPasswordStore> store;
    return store;
}

struct Download
{
    QByteArray bytes;
    bool overflow = false;
};

size_t writeData(char* data, size_t size, size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    const size_t n = size * count;
    if (download->bytes.size() + qint64(n) > CurlImageFetcher::MaximumBytes) {
        download->overflow = true;
        return 0; // ends the transfer with an error
    }
    download->bytes.append(data, qsizetype(n));
    return n;
}

QString entryName(const QString& server, const QString& user)
{
    return server + QLatin1Char('\n') + user;
}

} // namespace

ImageFetcher& ImageFetcher::shared()
{
    auto& fetcher = sharedFetcher();
    if (!fetcher) fetcher = std::make_unique<CurlImageFetcher>();
    return *fetcher;
}

void ImageFetcher::setShared(std::unique_ptr<ImageFetcher> fetcher)
{
    sharedFetcher() = std::move(fetcher);
}

std::optional<QByteArray> CurlImageFetcher::download(const QUrl& url)
{
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("file") && scheme != QLatin1String("http") &&
        scheme != QLatin1String("https") && scheme != QLatin1String("ftp"))
        return std::nullopt;
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    Download result;
    // The credentials go apart from the URL text, so none of them is parsed as a path.
    QUrl bare = url;
    bare.setUserInfo(QString());
    const QByteArray address = bare.toEncoded();
    const QByteArray user = url.userName(QUrl::FullyDecoded).toUtf8();
    const QByteArray password = url.password(QUrl::FullyDecoded).toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    if (!user.isEmpty()) curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    if (!password.isEmpty()) curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "file,http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, TotalTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK || result.overflow) return std::nullopt;
    return result.bytes;
}

QImage CurlImageFetcher::decode(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

QImage CurlImageFetcher::fetchSynchronously(const QUrl& url)
{
    const auto bytes = download(url);
    return bytes ? decode(*bytes) : QImage();
}

void CurlImageFetcher::fetchAsynchronously(const QUrl& url, QObject* context, Completion done)
{
    QPointer<QObject> target = context;
    QThreadPool::globalInstance()->start([url, target, done = std::move(done)] {
        const auto bytes = download(url);
        const QImage picture = bytes ? decode(*bytes) : QImage();
        // The pointer is read on the main thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, done, picture] {
                if (target) done(picture);
            },
            Qt::QueuedConnection);
    });
}

URLPasswordStore& URLPasswordStore::shared()
{
    auto& store = sharedStore();
    if (!store) store = std::make_unique<MemoryURLPasswordStore>();
    return *store;
}

void URLPasswordStore::setShared(std::unique_ptr<URLPasswordStore> store)
{
    sharedStore() = std::move(store);
}

QUrl URLPasswordStore::withoutPassword(const QUrl& url)
{
    if (url.password().isEmpty()) return url;
    shared().setPassword(url.host(), url.userName(QUrl::FullyDecoded),
                         url.password(QUrl::FullyDecoded));
    QUrl bare = url;
    bare.setPassword(QString());
    return bare;
}

QUrl URLPasswordStore::withPassword(const QUrl& url)
{
    const QString user = url.userName(QUrl::FullyDecoded);
    if (user.isEmpty()) return url;
    const QString password = shared().password(url.host(), user);
    if (password.isEmpty()) return url;
    QUrl full = url;
    full.setPassword(password, QUrl::DecodedMode);
    return full;
}

QString MemoryURLPasswordStore::password(const QString& server, const QString& user) const
{
    return m_passwords.value(entryName(server, user));
}

void MemoryURLPasswordStore::setPassword(const QString& server, const QString& user,
                                         const QString& password)
{
    m_passwords.insert(entryName(server, user), password);
}
