/*
 * Fetches pictures through libcurl, either on the calling thread or on a pool of workers, and both
 * ways share fetchData for the transfer itself. An asynchronous request becomes a record in the
 * active list; its worker loads and decodes the picture, then moves the record to the completed
 * list. The timer's checkForCompletion hands completed records to their delegates and removes them
 * afterwards. One mutex guards both lists, and an atomic flag set at shutdown ends the running
 * worker transfers.
 */
#include "delivery/URLResourceRetriever.h"

#include "platform/PictureDecoder.h"
#include "platform/Strings.h"

#include <curl/curl.h>

namespace {

std::unique_ptr<URLResourceRetriever>& sharedRetriever()
{
    static std::unique_ptr<URLResourceRetriever> retriever;
    return retriever;
}

std::atomic_int g_nextSerialNo{0};

// State of one transfer, shared by fetchData and the two curl callbacks through their user
// pointer. The flags record why a callback stopped curl, which curl's own error code does not
// tell.
struct Transfer
{
    QByteArray bytes;
    qint64 maximumBytes = 0;
    bool overflow = false;
    QDeadlineTimer deadline;
    const std::atomic_bool* cancel = nullptr;
    bool cancelled = false;
};

size_t writeData(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The check comes before the append, so the buffer never grows past the cap; a body of exactly
    // maximumBytes still passes.
    if (transfer->bytes.size() + qint64(n) > transfer->maximumBytes) {
        transfer->overflow = true;
        return 0; // ends the transfer with an error
    }
    transfer->bytes.append(data, qsizetype(n));
    return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    // Curl calls this repeatedly during a transfer, and a nonzero answer aborts it. Cancelling and
    // an expired deadline set the same flag, so both are reported with the timeout text.
    if ((transfer->cancel && transfer->cancel->load()) || transfer->deadline.hasExpired()) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

bool allowedScheme(const QString& scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("http") ||
           scheme == QLatin1String("https") || scheme == QLatin1String("ftp");
}

QString text(const char* key)
{
    return Strings::localized(QLatin1String(key));
}

bool sameDelegate(const std::weak_ptr<ImageFetchDelegate>& a,
                  const std::weak_ptr<ImageFetchDelegate>& b)
{
    // Two weak pointers are equal when neither owner orders before the other. This compares
    // ownership without locking, so it also works for delegates already destroyed.
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

bool URLResourceRetriever::isAllowedScheme(const QString& scheme)
{
    return allowedScheme(scheme);
}

URLResourceRetriever::URLResourceRetriever()
{
    m_workers.setMaxThreadCount(MaximumWorkers);
    m_completionTimer.setInterval(CompletionIntervalMs);
    connect(&m_completionTimer, &QTimer::timeout, this, &URLResourceRetriever::checkForCompletion);
    m_completionTimer.start();
}

URLResourceRetriever::~URLResourceRetriever()
{
    // The flag must be set before the wait, or the wait would last until each transfer ended by
    // itself. The wait is needed because workers still use this object's lock and lists.
    shutdown();
    m_workers.waitForDone();
}

URLResourceRetriever* URLResourceRetriever::shared()
{
    auto& retriever = sharedRetriever();
    if (!retriever) retriever = std::make_unique<URLResourceRetriever>();
    return retriever.get();
}

void URLResourceRetriever::setShared(std::unique_ptr<URLResourceRetriever> retriever)
{
    sharedRetriever() = std::move(retriever);
}

void URLResourceRetriever::shutdown()
{
    m_completionTimer.stop();
    // Nothing sets this back, so asynchronous fetches started after shutdown are aborted too.
    // Synchronous fetches do not look at it.
    m_stopping = true;
}

QImage URLResourceRetriever::synchronousImageFetch(const QUrl& url)
{
    // No deadline or cancel flag is given, so the calling thread can be held up to
    // limits.totalSeconds.
    const Result result = fetchData(url, m_limits, QDeadlineTimer(QDeadlineTimer::Forever));
    return result.data ? PictureDecoder::decode(*result.data) : QImage();
}

void URLResourceRetriever::asynchronousImageFetch(const QUrl& url,
                                                  const std::weak_ptr<ImageFetchDelegate>& delegate)
{
    RecordPtr record;
    {
        // The search and the insertion share one lock, so two equal requests cannot both find the
        // lists without a match.
        std::lock_guard lock(m_dataLock);
        for (const auto* list : {&m_activeFetches, &m_completedFetches})
            for (const RecordPtr& r : *list)
                if (r->url == url && sameDelegate(r->delegate, delegate)) return;
        record = std::make_shared<FetchRecord>();
        record->url = url;
        record->delegate = delegate;
        record->serialNo = g_nextSerialNo++;
        m_activeFetches.push_back(record);
    }
    // The limits are copied now; a later setLimits does not affect a fetch already queued.
    m_workers.start([this, record, limits = m_limits] { imageFetchThread(record, limits); });
}

void URLResourceRetriever::imageFetchThread(const RecordPtr& record, const Limits& limits)
{
    const Result result =
        fetchData(record->url, limits, QDeadlineTimer(QDeadlineTimer::Forever), &m_stopping);
    const QImage picture = result.data ? PictureDecoder::decode(*result.data) : QImage();
    // Loading and decoding are done before the lock is taken. Adding to one list and erasing from
    // the other under the same lock means a duplicate check always finds the record in at least
    // one.
    std::lock_guard lock(m_dataLock);
    record->image = picture;
    m_completedFetches.push_back(record);
    std::erase(m_activeFetches, record);
}

void URLResourceRetriever::checkForCompletion()
{
    std::vector<RecordPtr> finished;
    {
        std::lock_guard lock(m_dataLock);
        // A delegate that waits in an event loop must not have the same records handed out again.
        if (m_handingOut || m_completedFetches.empty()) return;
        m_handingOut = true;
        finished = m_completedFetches;
    }
    // The records stay listed while their delegates run, so a delegate asking
    // again for its URL from inside imageRetrieved starts no new fetch.
    for (const RecordPtr& record : finished)
        if (const auto delegate = record->delegate.lock()) delegate->imageRetrieved(record->image);
    // Only the records handed out are erased. Fetches that finished while the delegates ran stay
    // listed for the next tick.
    std::lock_guard lock(m_dataLock);
    for (const RecordPtr& record : finished)
        std::erase(m_completedFetches, record);
    m_handingOut = false;
}

int URLResourceRetriever::pendingCount() const
{
    std::lock_guard lock(m_dataLock);
    return int(m_activeFetches.size() + m_completedFetches.size());
}

URLResourceRetriever::Result URLResourceRetriever::fetchData(const QUrl& url, const Limits& limits,
                                                             QDeadlineTimer deadline,
                                                             const std::atomic_bool* cancel)
{
    Result result;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !allowedScheme(scheme)) {
        result.error = text("URL_FETCH_SCHEME");
        return result;
    }
    // Several workers may arrive here together, and curl's global setup must run once before any
    // handle is made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }

    Transfer transfer;
    transfer.maximumBytes = limits.maximumBytes;
    transfer.cancel = cancel;
    const QDeadlineTimer own(qint64(limits.totalSeconds) * 1000);
    // The earlier end wins: with totalSeconds at 60, a caller's deadline 10 seconds away gives 10,
    // while Forever compares as the largest value and leaves 60.
    transfer.deadline = deadline.deadline() < own.deadline() ? deadline : own;

    // The credentials go apart from the URL text, so none of them is read as a host or path.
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
    // Without this a redirect would come back as a 3xx status and be reported as an error below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(limits.connectSeconds));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(limits.lowSpeedBytes));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(limits.lowSpeedSeconds));
    // Curl reads a timeout of 0 as no timeout, so an already expired deadline is raised to 1
    // millisecond.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     long(qMax<qint64>(1, transfer.deadline.remainingTime())));
    // This lets curl refuse a file whose announced size is too large before loading it; writeData
    // counts the bytes that really arrive, for sizes not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maximumBytes));
    // Keeps curl from using signals for its timeouts, which is needed because transfers run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Curl calls the progress function only when NOPROGRESS is 0; without this line neither cancel
    // nor the deadline check would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    // True for https as well. The status range is tested only for these, since file has no status
    // and FTP reply codes have their own meaning.
    const bool http = scheme.startsWith(QLatin1String("http"));
    // The flags are tested before the general error branch because a callback's stop also gives a
    // code other than CURLE_OK, whose text would hide the real reason. With the default cap the
    // message shows 64.
    if (transfer.overflow || code == CURLE_FILESIZE_EXCEEDED)
        result.error = text("URL_FETCH_TOO_LARGE").arg(limits.maximumBytes / (1024 * 1024));
    else if (transfer.cancelled || code == CURLE_OPERATION_TIMEDOUT)
        result.error = text("URL_FETCH_TIMEOUT");
    else if (code != CURLE_OK)
        result.error = QString::fromUtf8(curl_easy_strerror(code));
    else if (http && (status < 200 || status > 299))
        result.error = text("URL_FETCH_HTTP_STATUS").arg(status);
    else
        result.data = transfer.bytes;
    return result;
}
