// The URL retriever against a real HTTP server on 127.0.0.1, which counts the
// requests it gets: both fetches, duplicate suppression, weak delegates, and
// what a stalled, endless, redirecting or failing server gives.

#include "delivery/URLResourceRetriever.h"
#include "fixtures/HttpServer.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtTest>

namespace {

// Fetches pictures and other answers from a local HTTP server and compares both what the caller
// receives and what the server logged. The server and its files live for the whole run, while each
// test gets a new retriever with short limits and an empty request log. Asynchronous fetches need
// the event loop, so those tests wait with the QTRY macros, and they hand in delegates that they
// own themselves. The static fetchData is tested separately for URL schemes and for a caller's
// deadline.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // The setting goes to both formats. For JPEG a high quality means more bytes, and the size of
    // pic.jpg decides how long the slow path takes.
    writer.setQuality(95);
    writer.write(image);
    return bytes;
}

// A picture with detail, so that it does not compress to nothing.
QImage pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y) % 256, (x ^ y) % 256));
    return image;
}

// Keeps null pictures as well as real ones, so the length of the list is the number of answers,
// failures included.
class Delegate : public ImageFetchDelegate
{
public:
    void imageRetrieved(const QImage& picture) override { pictures.append(picture); }
    QList<QImage> pictures;
};

using IntList = QList<int>;

} // namespace

class TestURLResourceRetriever : public QObject
{
    Q_OBJECT

    HttpServer m_server;
    std::unique_ptr<URLResourceRetriever> m_retriever;

    static URLResourceRetriever::Limits shortLimits()
    {
        // The rows with a stalled or an endless body need small limits to end in reasonable time:
        // five seconds of low speed, and 1024 * 1024 = 1048576 bytes.
        URLResourceRetriever::Limits limits;
        limits.lowSpeedSeconds = 5;
        limits.maximumBytes = 1024 * 1024;
        return limits;
    }

private slots:
    void initTestCase()
    {
        // The server has to run first; if it does not start, QVERIFY leaves the function and no
        // file is stored.
        QVERIFY(m_server.start());
        QVERIFY(m_server.putFile("pic.png", encoded(pattern(64, 48), "png")));
        // Large enough to take the slow path about a second.
        QVERIFY(m_server.putFile("pic.jpg", encoded(pattern(200, 150), "jpeg")));
        QVERIFY(m_server.putFile("text.txt", "no picture here\n"));
    }

    void init()
    {
        // Pending fetches and remembered answers of an earlier row cannot reach this one, and the
        // cleared log lets request counts start at zero.
        m_retriever = std::make_unique<URLResourceRetriever>();
        m_retriever->setLimits(shortLimits());
        m_server.clearRequests();
    }

    // Qt Test calls this after a failed row too, so a retriever with fetches still pending does
    // not outlive its row.
    void cleanup() { m_retriever.reset(); }

    void fetches_data()
    {
        QTest::addColumn<bool>("async");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("credentials"); // the URL carries the fixture's login
        QTest::addColumn<bool>("picture");
        QTest::addColumn<int>("requests");       // of the path; -1 not counted
        QTest::addColumn<IntList>("requesters"); // the delegate of each request
        QTest::addColumn<IntList>("deleted");    // delegates gone before the answer
        QTest::addColumn<QString>("alsoLogged"); // a request line the server must have seen

        for (bool async : {false, true}) {
            // newRow returns a reference, which a lambda with a deduced return type would turn
            // into a copy. It therefore returns a pointer, and the rows below dereference it. The
            // name gets the mode in front, as in "async, a picture".
            auto row = [async](const char* name) {
                return &QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(async ? "async" : "sync", name)));
            };
            // Synchronous rows carry this list as well, but the test reads it in the asynchronous
            // branch alone.
            const IntList one{0};
            *row("a picture") << async << "/files/pic.png" << false << true << 1 << one << IntList()
                              << QString();
            *row("a slow steady body")
                << async << "/slow/pic.jpg" << false << true << 1 << one << IntList() << QString();
            *row("a stalled body")
                << async << "/stall" << false << false << 1 << one << IntList() << QString();
            *row("an endless body")
                << async << "/endless" << false << false << 1 << one << IntList() << QString();
            *row("a redirect loop") << async << "/redirect/loop" << false << false << -1 << one
                                    << IntList() << QString();
            *row("a redirect to file://") << async << "/redirect/file/pic.png" << false << false
                                          << 1 << one << IntList() << QString();
            *row("a redirect to another host")
                << async << "/redirect/host/pic.png" << true << true << 1 << one << IntList()
                << QStringLiteral("/files/pic.png -");
            *row("404") << async << "/status/404" << false << false << 1 << one << IntList()
                        << QString();
            *row("500") << async << "/status/500" << false << false << 1 << one << IntList()
                        << QString();
            *row("401 without the password")
                << async << "/auth/pic.png" << false << false << 1 << one << IntList() << QString();
            *row("401 with the password") << async << "/auth/pic.png" << true << true << -1 << one
                                          << IntList() << QStringLiteral("/auth/pic.png viewer");
            *row("not a picture") << async << "/files/text.txt" << false << false << 1 << one
                                  << IntList() << QString();
        }
        // Delegate 0 asks twice for the same URL: the server must see one request, and the
        // delegate must get one answer.
        QTest::newRow("async, a duplicate request") << true << "/files/pic.png" << false << true
                                                    << 1 << IntList{0, 0} << IntList() << QString();
        // Suppression goes by delegate as well as by URL: two delegates asking for one URL cause
        // two requests, and each gets its own answer.
        QTest::newRow("async, two delegates") << true << "/files/pic.png" << false << true << 2
                                              << IntList{0, 1} << IntList() << QString();
        // The slow path leaves time to drop delegate 0 while its fetch is under way. Both requests
        // still count, and delegate 1 must get its picture regardless.
        QTest::newRow("async, a delegate deleted first")
            << true << "/slow/pic.jpg" << false << true << 2 << IntList{0, 1} << IntList{0}
            << QString();
    }

    void fetches()
    {
        QFETCH(bool, async);
        QFETCH(QString, path);
        QFETCH(bool, credentials);
        QFETCH(bool, picture);
        QFETCH(int, requests);
        QFETCH(IntList, requesters);
        QFETCH(IntList, deleted);
        QFETCH(QString, alsoLogged);

        QUrl url = m_server.url(path);
        if (credentials) {
            // The login travels inside the URL itself, which is why the redirect row can check
            // that it is not passed on to the other host.
            url.setUserName(HttpServer::User);
            url.setPassword(HttpServer::Password);
        }
        std::vector<std::shared_ptr<Delegate>> delegates;
        QList<int> answers; // per delegate, for the deleted ones the count before deletion
        if (!async) {
            const QImage image = m_retriever->synchronousImageFetch(url);
            QCOMPARE(!image.isNull(), picture);
        } else {
            for (int requester : requesters) {
                // The numbers in the list are indexes into the vector, which grows on demand: {0,
                // 0} creates one delegate and {0, 1} creates two.
                while (int(delegates.size()) <= requester)
                    delegates.push_back(std::make_shared<Delegate>());
                m_retriever->asynchronousImageFetch(url, delegates[size_t(requester)]);
            }
            // This drops the test's own reference but leaves a null entry in the vector, so the
            // indexes of the other delegates do not shift.
            for (int gone : deleted)
                delegates[size_t(gone)].reset();
            // The macro keeps the event loop running while it waits, for at most 60 seconds.
            // Looking at the delegates before the count reaches zero could miss an answer still to
            // come.
            QTRY_VERIFY_WITH_TIMEOUT(m_retriever->pendingCount() == 0, 60000);
            // Nothing is left to report: every live delegate has its one answer.
            for (const auto& delegate : delegates) {
                if (!delegate) continue;
                // The size is compared first because first() must not be called on an empty list.
                // It also catches a second answer to a duplicate request.
                QCOMPARE(delegate->pictures.size(), 1);
                QCOMPARE(!delegate->pictures.first().isNull(), picture);
            }
        }
        // A count of -1 is used where the number of requests for the path is left open, as in the
        // redirect loop, which asks for the same path repeatedly.
        if (requests >= 0) QCOMPARE(m_server.requestCount(path), requests);
        // A log line is the path, a space and the user name, or "-" without a login. After the
        // redirect to another host, "/files/pic.png -" shows that the second request arrived
        // without the login.
        if (!alsoLogged.isEmpty())
            QVERIFY2(m_server.requests().contains(alsoLogged),
                     qPrintable(m_server.requests().join(u'|')));
        // No password ever reaches a host it was not given for.
        for (const QString& line : m_server.requests())
            if (!line.startsWith(QLatin1String("/auth/")) &&
                !line.startsWith(QLatin1String("/redirect/host/")))
                QVERIFY2(line.endsWith(QLatin1String(" -")), qPrintable(line));
    }

    // Asking again from inside imageRetrieved is answered by the record being reported.
    void askingAgainFromTheAnswer()
    {
        struct Again : ImageFetchDelegate
        {
            URLResourceRetriever* retriever = nullptr;
            // A shared pointer to itself would keep the object alive for good; the weak one lets
            // it go at the end of the test.
            std::weak_ptr<ImageFetchDelegate> self;
            QUrl url;
            int calls = 0;
            void imageRetrieved(const QImage&) override
            {
                ++calls;
                // Same URL and same delegate as the request now being answered. Were this taken as
                // a new request, every answer would start another fetch and the calls would never
                // end.
                retriever->asynchronousImageFetch(url, self);
            }
        };
        auto again = std::make_shared<Again>();
        again->retriever = m_retriever.get();
        // The pointer, the weak reference and the URL are set before the first request, since
        // imageRetrieved uses them all.
        again->self = again;
        again->url = m_server.url(QStringLiteral("/files/pic.png"));
        m_retriever->asynchronousImageFetch(again->url, again);
        QTRY_VERIFY_WITH_TIMEOUT(again->calls == 1, 60000);
        // A fetch started from inside the callback would show up here as still pending, or below
        // as a second request.
        QCOMPARE(m_retriever->pendingCount(), 0);
        QCOMPARE(m_server.requestCount(QStringLiteral("/files/pic.png")), 1);
    }

    // Only file, http, https and ftp are read; a file URL is read like the others.
    void schemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("picture");
        // Points at the same file that the server hands out as /files/pic.png, but read from disk;
        // the server's log must stay empty.
        QTest::newRow("file") << "file://" + m_server.root() + "/pic.png" << true;
        // This row and the next two aim at the port of the running server, so a refusal cannot be
        // put down to nobody listening there.
        QTest::newRow("dict") << QStringLiteral("dict://127.0.0.1:%1/x").arg(m_server.port())
                              << false;
        QTest::newRow("gopher") << QStringLiteral("gopher://127.0.0.1:%1/x").arg(m_server.port())
                                << false;
        QTest::newRow("telnet") << QStringLiteral("telnet://127.0.0.1:%1").arg(m_server.port())
                                << false;
        QTest::newRow("no URL") << QString() << false;
    }

    void schemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, picture);
        // A static call: it takes its limits as an argument and returns either data or an error
        // text, without a delegate or the retriever made in init.
        const auto result = URLResourceRetriever::fetchData(QUrl(url), shortLimits());
        QCOMPARE(result.data.has_value(), picture);
        if (!picture) QVERIFY(!result.error.isEmpty());
        QCOMPARE(m_server.requests(), QStringList());
    }

    // A caller's deadline ends a fetch before the retriever's own limits do.
    void deadlineEndsAFetch()
    {
        // The deadline expires after 200 ms, well before the five seconds of low speed that would
        // otherwise end the stalled body.
        const auto result = URLResourceRetriever::fetchData(m_server.url("/stall"), shortLimits(),
                                                            QDeadlineTimer(200));
        QVERIFY(!result.data);
        QVERIFY(!result.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestURLResourceRetriever)
#include "tst_URLResourceRetriever.moc"
