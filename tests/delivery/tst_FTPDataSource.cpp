// The path chooser's FTP source against a real FTP server on 127.0.0.1
// (pyftpdlib), logged in with a password holding a space, "#" and ":": what
// each folder lists, which folders fail and how, what is fetched once and
// what is fetched again.

#include "delivery/FTPDataSource.h"
#include "fixtures/FtpServer.h"
#include "support/RemoteItems.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

// Writes one byte to the file. QVERIFY returns from this helper alone, so a failure here is
// recorded while the calling function carries on.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

// Each test makes its own FTPDataSource and so starts with an empty cache, while the server and
// its folder tree are shared by all of them. What came from the cache is told by the server's
// command log: a cached listing adds no command. Tests that change the tree put it back, since the
// expected listings name every entry.
class TestFTPDataSource : public QObject
{
    Q_OBJECT

    FtpServer m_server;
    // The codes passed to the error callback, in order of arrival. The callback captures this, and
    // init() empties the list before each row.
    QList<int> m_errors;

    std::unique_ptr<FTPDataSource> source(const QString& user = QStringLiteral("user"),
                                          const QString& start = QString())
    {
        return FTPDataSource::create(QStringLiteral("ftp://") + m_server.host(), start,
                                     CurlFtpLogin{user, FtpServer::passwordOf(user)}, true,
                                     [this](int code) { m_errors << code; });
    }
    // The LIST commands the server got since the commands were cleared.
    int listings() const { return int(m_server.commands().filter(QStringLiteral(" LIST")).size()); }

private slots:
    void initTestCase()
    {
        // Comes before the first data source is made and is paired with CurlFtpShutdown() in
        // cleanupTestCase.
        CurlFtpStartup();
        QVERIFY(m_server.start());
        const QString tree = m_server.local(QStringLiteral("/tree"));
        // Names with characters that mean something in a URL ("#", "?", "%", space), non-ASCII
        // letters, a leading dash and a leading dot. Each must reach the server as written to open
        // the right folder.
        const QStringList folders{"sp ace", "ha#sh", "per%cent", "que?ry",
                                  "ünï",    "-lead", ".hidden",  "a dir"};
        for (const QString& name : folders) {
            QVERIFY(QDir().mkpath(tree + u'/' + name));
            // One known file per folder, so that entering a folder can be told from getting an
            // empty listing or that of its parent.
            touch(tree + u'/' + name + QStringLiteral("/inner.jpg"));
        }
        touch(tree + QStringLiteral("/x.jpg"));
        // The link targets are relative, so they resolve inside the tree folder itself.
        QVERIFY(QFile::link(QStringLiteral("a dir"), tree + QStringLiteral("/link-dir")));
        QVERIFY(QFile::link(QStringLiteral("x.jpg"), tree + QStringLiteral("/link-file")));
        QVERIFY(QFile::link(QStringLiteral("nowhere"), tree + QStringLiteral("/dangling")));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/big")));
        for (int i = 0; i < 20000; ++i)
            touch(tree + QStringLiteral("/big/f%1").arg(i));
    }
    void cleanupTestCase() { CurlFtpShutdown(); }
    void init()
    {
        // Runs before every data row, so the command and error counts in a test begin at zero.
        m_errors.clear();
        m_server.clearCommands();
    }

    void folders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("items"); // none: the listing fails
        QTest::addColumn<int>("error");

        const QStringList inner{"f:inner.jpg"};
        QTest::newRow("the root") << "/" << QStringList{"d:denied", "d:home", "d:tree"} << 0;
        // All three links are listed as folders with "d:", even the one to a file and the dangling
        // one. Whether a link can be entered shows when it is opened: link-dir works, the other
        // two fail with 9 below.
        QTest::newRow("a folder of odd names")
            << "/tree"
            << QStringList{"d:-lead",  "d:.hidden",  "d:a dir",     "d:big",      "d:dangling",
                           "d:ha#sh",  "d:link-dir", "d:link-file", "d:per%cent", "d:que?ry",
                           "d:sp ace", "d:ünï",      "f:x.jpg"}
            << 0;
        for (const char* name :
             {"sp ace", "ha#sh", "per%cent", "que?ry", "ünï", "-lead", ".hidden"})
            QTest::addRow("entered: %s", name) << "/tree/" + QString::fromUtf8(name) << inner << 0;
        QTest::newRow("a link to a folder") << "/tree/link-dir" << inner << 0;
        QTest::newRow("a link to a file") << "/tree/link-file" << QStringList() << 9;
        QTest::newRow("a dangling link") << "/tree/dangling" << QStringList() << 9;
        QTest::newRow("a file") << "/tree/x.jpg" << QStringList() << 9;
        QTest::newRow("a missing folder") << "/tree/missing" << QStringList() << 9;
        // "denied" does appear in the root listing above; it is opening it that fails.
        QTest::newRow("a denied folder") << "/denied" << QStringList() << 9;
        QTest::newRow("below a denied folder") << "/denied/inside" << QStringList() << 9;
    }

    void folders()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, items);
        QFETCH(int, error);
        auto ftp = source();
        QCOMPARE(ftp->startingPath(), QStringLiteral("/"));
        const auto listed = ftp->directoryContentsAtPath(path);
        QCOMPARE(listed.has_value(), error == 0);
        if (listed) QCOMPARE(described(*listed), items);
        QCOMPARE(m_errors, error ? QList<int>{error} : QList<int>());
        // A folder that cannot be entered fails before any LIST is sent, hence 0 listings.
        QCOMPARE(listings(), error ? 0 : 1);
        // Asked again: a listing comes from the cache, a failure from the server again.
        const qsizetype sent = m_server.commands().size();
        ftp->directoryContentsAtPath(path);
        // A success must send nothing the second time. A failure must send commands again and
        // report its error again, which makes two entries in m_errors.
        QCOMPARE(m_server.commands().size() > sent, error != 0);
        QCOMPARE(m_errors.size(), error ? 2 : 0);
    }

    void aLargeFolder()
    {
        auto ftp = source();
        const auto listed = ftp->directoryContentsAtPath(QStringLiteral("/tree/big"));
        QVERIFY(listed);
        // All 20000 entries have to arrive from a single LIST, so the listing is neither cut short
        // nor fetched in parts.
        QCOMPARE(listed->size(), 20000);
        QCOMPARE(listings(), 1);
    }

    void startingPaths_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("user");
        QTest::newRow("none") << QString() << "user";
        QTest::newRow("a folder") << "/tree/sp ace"
                                  << "user";
        QTest::newRow("a missing folder") << "/tree/missing/deeper"
                                          << "user";
        QTest::newRow("below a folder that cannot be entered") << "/denied/inside"
                                                               << "user";
        QTest::newRow("a wrong password") << "/tree"
                                          << "nobody";
    }

    // Every folder up from the start can be entered or none can: browsing starts at "/".
    void startingPaths()
    {
        QFETCH(QString, start);
        QFETCH(QString, user);
        // A source is still handed out when the login is wrong, as for the user "nobody"; its
        // starting path is "/" like the others.
        auto ftp = source(user, start);
        QCOMPARE(ftp->startingPath(), QStringLiteral("/"));
        // With browsing rooted at "/", a path is passed to the server unchanged.
        QCOMPARE(ftp->serverPath(QStringLiteral("/tree")), QStringLiteral("/tree"));
    }

    void aWrongPassword()
    {
        auto ftp =
            FTPDataSource::create(m_server.host(), QString(),
                                  CurlFtpLogin{QStringLiteral("user"), QStringLiteral("s3cret")},
                                  true, [this](int code) { m_errors << code; });
        QVERIFY(!ftp->directoryContentsAtPath(QStringLiteral("/")));
        // The rejected login is reported exactly once.
        QCOMPARE(m_errors, QList<int>{67});
    }

    // A failed listing is kept nowhere: once the folder exists it is listed.
    void aFailedListingIsAskedAgain()
    {
        auto ftp = source();
        const QString later = m_server.local(QStringLiteral("/tree/later"));
        // Clears what an interrupted earlier run may have left, since the first listing has to
        // fail.
        QDir(later).removeRecursively();
        QVERIFY(!ftp->directoryContentsAtPath(QStringLiteral("/tree/later")));
        QVERIFY(QDir().mkpath(later));
        touch(later + QStringLiteral("/now.jpg"));
        const auto listed = ftp->directoryContentsAtPath(QStringLiteral("/tree/later"));
        QVERIFY(listed);
        QCOMPARE(described(*listed), QStringList{"f:now.jpg"});
        // Leaves the shared tree as initTestCase made it.
        QDir(later).removeRecursively();
    }

    // A new folder forgets its parent's listing and no other.
    void newFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("plain") << "new one" << 0;
        QTest::newRow("odd characters") << QString::fromUtf8("n#e%w ü?") << 0;
        QTest::newRow("a slash") << "a/b" << int(CurlFtpUnsafeName);
        // A line break ends an FTP command, so the rest of this name would reach the server as a
        // command of its own. Such names are turned down before anything is sent.
        QTest::newRow("a line break") << "a\r\nDELE x.jpg" << int(CurlFtpUnsafeName);
        QTest::newRow("dot-dot") << ".." << int(CurlFtpUnsafeName);
        // This refusal comes from the server, not from the name check, so commands are expected to
        // be sent.
        QTest::newRow("existing") << "a dir" << 21;
    }

    void newFolders()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        auto ftp = source();
        // Fills the cache with the parent and one other folder before the log is cleared, so each
        // LIST counted later means that a listing was forgotten.
        QVERIFY(ftp->directoryContentsAtPath(QStringLiteral("/tree")));
        QVERIFY(ftp->directoryContentsAtPath(QStringLiteral("/tree/a dir")));
        m_server.clearCommands();
        QCOMPARE(ftp->createFolder(name, QStringLiteral("/tree")), error);
        if (error == int(CurlFtpUnsafeName)) QCOMPARE(m_server.commands(), QStringList());
        const auto listed = ftp->directoryContentsAtPath(QStringLiteral("/tree"));
        QVERIFY(listed);
        // Creating a folder drops the parent's listing, which costs one new LIST. After a failure
        // the cached listing still stands and none is sent.
        QCOMPARE(listings(), error ? 0 : 1);
        // True for a created folder and also for the existing one, which was listed before. The
        // unsafe names alone must be absent.
        QCOMPARE(described(*listed).contains("d:" + name), error != int(CurlFtpUnsafeName));
        ftp->directoryContentsAtPath(QStringLiteral("/tree/a dir"));
        // The count is the same as before the call: the listing of "a dir" came from the cache,
        // whether or not the creation succeeded.
        QCOMPARE(listings(), error ? 0 : 1);
        // Removes what this row created and nothing else; "a dir" must stay, as other rows list
        // it.
        if (!error) QVERIFY(QDir().rmdir(m_server.local("/tree/" + name)));
    }

    // What a server lists is taken as it comes, or refused when it is too long.
    void cannedListings_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<int>("items"); // -1: refused
        // Four lines of unusual content yield three items and no error, so such lines must not
        // make the whole listing fail.
        QTest::newRow("malformed")
            << QByteArray("garbage\r\n\x01\x02 \xff\xfe\r\n  \r\ntotal\r\n") << 3;
        // One byte over the limit, the smallest listing that must be refused.
        QTest::newRow("over the cap") << QByteArray(CurlFtpMaximumListing + 1, 'x') << -1;
    }

    void cannedListings()
    {
        QFETCH(QByteArray, listing);
        QFETCH(int, items);
        m_server.setCannedListing(listing);
        auto ftp = source(QStringLiteral("lister"));
        const auto listed = ftp->directoryContentsAtPath(QStringLiteral("/"));
        // A refused listing counts as -1, which keeps it apart from an accepted one with no items.
        QCOMPARE(listed ? int(listed->size()) : -1, items);
        QCOMPARE(m_errors, items < 0 ? QList<int>{CurlFtpListingTooLarge} : QList<int>());
    }
};

QTEST_GUILESS_MAIN(TestFTPDataSource)
#include "tst_FTPDataSource.moc"
