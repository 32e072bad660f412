#pragma once
// Pictures of overlay graphics that come from a URL, fetched through the
// program's URL retriever, whose limits keep a stalled server from holding
// the main thread for long; the asynchronous answer arrives on the main thread.

#include "delivery/URLPasswordStore.h"

#include <QImage>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class ImageFetcher
{
public:
    using Completion = std::function<void(const QImage& picture)>;

    // The largest local picture file copied.
    static constexpr qint64 MaximumBytes = 64 * 1024 * 1024;

    virtual ~ImageFetcher() = default;

    // Blocks for at most the retriever's limits; none when nothing came.
    virtual QImage fetchSynchronously(const QUrl& url) = 0;
    // `done` runs later on the main thread, unless `context` is gone by then.
    virtual void fetchAsynchronously(const QUrl& url, QObject* context, Completion done) = 0;

    static ImageFetcher& shared();
    // Replaces the shared fetcher (tests); none restores the retriever's.
    static void setShared(std::unique_ptr<ImageFetcher> fetcher);
};

class RetrieverImageFetcher : public ImageFetcher
{
public:
    QImage fetchSynchronously(const QUrl& url) override;
    void fetchAsynchronously(const QUrl& url, QObject* context, Completion done) override;

private:
    class Request;
    // Requests the retriever has not answered yet; it holds them only weakly.
    std::vector<std::shared_ptr<Request>> m_requests;
};
