/*
 * Hands picture requests to the URL retriever and brings its answers back to the caller's
 * function. A replaceable shared fetcher is created at first use. Each asynchronous call is
 * wrapped in a request object that this fetcher keeps alive until it is answered and a later call
 * clears it out.
 */
#include "overlay/ImageFetcher.h"

#include "delivery/URLResourceRetriever.h"

#include <QPointer>

namespace {

// A local static, so it exists whenever it is first asked for, whatever the start-up order of
// other globals.
std::unique_ptr<ImageFetcher>& sharedFetcher()
{
    static std::unique_ptr<ImageFetcher> fetcher;
    return fetcher;
}

} // namespace

class RetrieverImageFetcher::Request : public ImageFetchDelegate
{
public:
    Request(QObject* context, Completion done) : m_context(context), m_done(std::move(done)) {}

    void imageRetrieved(const QImage& picture) override
    {
        // Marked even when the context is gone, so that an unwanted request can be cleared as
        // well. A null context from the start means the function is not called.
        m_answered = true;
        if (m_context) m_done(picture);
    }
    bool answered() const { return m_answered; }

private:
    QPointer<QObject> m_context;
    Completion m_done;
    bool m_answered = false;
};

ImageFetcher& ImageFetcher::shared()
{
    auto& fetcher = sharedFetcher();
    if (!fetcher) fetcher = std::make_unique<RetrieverImageFetcher>();
    return *fetcher;
}

// Destroys the previous fetcher, so references from shared() must not be kept across this call.
void ImageFetcher::setShared(std::unique_ptr<ImageFetcher> fetcher)
{
    sharedFetcher() = std::move(fetcher);
}

QImage RetrieverImageFetcher::fetchSynchronously(const QUrl& url)
{
    return URLResourceRetriever::shared()->synchronousImageFetch(url);
}

void RetrieverImageFetcher::fetchAsynchronously(const QUrl& url, QObject* context, Completion done)
{
    // Answered requests are dropped here, at the next call, rather than at the moment of their
    // answer.
    std::erase_if(m_requests, [](const auto& request) { return request->answered(); });
    auto request = std::make_shared<Request>(context, std::move(done));
    // Stored first, because the retriever's weak hold alone would let the request die on return.
    m_requests.push_back(request);
    URLResourceRetriever::shared()->asynchronousImageFetch(url, request);
}
