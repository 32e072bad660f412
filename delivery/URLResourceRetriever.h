#pragma once
// Pictures from URLs (file, http, https, ftp) through libcurl: at once on the
// calling thread, or on a worker thread with the answer handed to its delegate
// by the retriever's one-second timer on the main thread. Every transfer has a
// connect limit, a low-speed limit, a size cap and an end; redirects go only to
// http and https and take no credentials to another host; TLS is checked.
// Transfers do not take the FTP layer's lock: they are not FTP commands of a
// delivery, and the main thread must not wait for an upload.

#include <QDeadlineTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ImageFetchDelegate
{
public:
    virtual ~ImageFetchDelegate() = default;
    // On the main thread; a null picture when none could be loaded.
    virtual void imageRetrieved(const QImage& picture) = 0;
};

class URLResourceRetriever : public QObject, public ImageFetchDelegate
{
    Q_OBJECT
public:
    struct Limits
    {
        int connectSeconds = 10;
        // A transfer slower than this many bytes a second for lowSpeedSeconds has stalled.
        int lowSpeedBytes = 16;
        int lowSpeedSeconds = 15;
        qint64 maximumBytes = 64 * 1024 * 1024;
        // The end of a fetch that no deadline of its caller ends sooner.
        int totalSeconds = 60;
    };

    struct Result
    {
        std::optional<QByteArray> data; // none when nothing could be loaded
        QString error;                  // why, without the URL's credentials
    };

    static constexpr int CompletionIntervalMs = 1000;
    static constexpr int MaximumWorkers = 8;

    URLResourceRetriever();
    ~URLResourceRetriever() override;

    // The program's retriever, made at launch (or on first use, on the main thread).
    static URLResourceRetriever* shared();
    static void setShared(std::unique_ptr<URLResourceRetriever> retriever);
    // The schemes a picture may be fetched with: file, http, https, ftp.
    static bool isAllowedScheme(const QString& scheme);

    // Stops the completion timer; fetches still running are ended.
    void shutdown();
    void imageRetrieved(const QImage&) override {}

    // The picture at the URL, loaded on the calling thread; none when no data
    // came or the data is no whole picture.
    QImage synchronousImageFetch(const QUrl& url);
    // Loads on a worker thread; the delegate, held weakly, gets imageRetrieved
    // on the main thread unless it is gone by then. A request of the same
    // delegate for the same URL that is pending or not yet reported is answered
    // by that one.
    void asynchronousImageFetch(const QUrl& url, const std::weak_ptr<ImageFetchDelegate>& delegate);
    // Hands finished fetches to their delegates, in the order they finished.
    void checkForCompletion();

    // Fetches that are running or not yet reported.
    int pendingCount() const;

    const Limits& limits() const { return m_limits; }
    void setLimits(const Limits& limits) { m_limits = limits; }

    // All the data at the URL; the URL's user name and password log in. Ends by
    // the limits, the deadline or `cancel`, whichever comes first.
    static Result fetchData(const QUrl& url, const Limits& limits,
                            QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                            const std::atomic_bool* cancel = nullptr);

private:
    struct FetchRecord
    {
        QUrl url;
        std::weak_ptr<ImageFetchDelegate> delegate;
        int serialNo = 0;
        QImage image;
    };
    using RecordPtr = std::shared_ptr<FetchRecord>;

    void imageFetchThread(const RecordPtr& record, const Limits& limits);

    std::vector<RecordPtr> m_activeFetches;
    std::vector<RecordPtr> m_completedFetches;
    mutable std::recursive_mutex m_dataLock;
    QTimer m_completionTimer;
    QThreadPool m_workers;
    Limits m_limits;
    std::atomic_bool m_stopping{false};
    bool m_handingOut = false;
};
