// The path chooser's SFTP source against a real sshd on 127.0.0.1 (the
// fixture's user, logged in with a password holding a space, "#" and ":"),
// through an SFTP session as the deliverer's: what each folder lists, which
// folders fail and how, what is fetched once and what again, and new folders.

#include "delivery/SFTPDataSource.h"
#include "fixtures/SshServer.h"
#include "platform/UserDefaults.h"
#include "support/RemoteItems.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString Password = QStringLiteral("s3cret pw:#1");

// Creates an empty file. A failing QVERIFY returns from this helper alone, so the caller carries
// on although the test is marked as failed.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// One server and one folder tree serve the whole class, while init() and cleanup() give each test
// its own SFTPTransfer. A test gets its data source from source(), asks it for folders, and finds
// the reported codes in m_errors. Tests leave the tree as they found it, since folders() compares
// its complete contents.
class TestSFTPDataSource : public QObject
{
    Q_OBJECT

    SshServer m_server;
    // Stays false when the server could not be started or given its password. init() then skips
    // the tests and prints m_why.
    bool m_ready = false;
    QString m_why;
    // Sources hold this as a raw pointer. They are locals of the test functions, so they are gone
    // before cleanup() resets it.
    std::unique_ptr<SFTPTransfer> m_transfer;
    // The codes reported through the callback of source(), in order. init() empties it.
    QList<int> m_errors;

    QString tree() const { return m_server.home() + QStringLiteral("/tree"); }
    std::unique_ptr<SFTPDataSource> source(const QString& start = QString(),
                                           const QString& password = Password)
    {
        // The callback captures this object and appends each code, so a test can tell how often a
        // failure was reported as well as which one.
        return SFTPDataSource::create(m_transfer.get(), m_server.host(), start,
                                      SFTPLogin{m_server.user(), password},
                                      [this](int code) { m_errors << code; });
    }

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        m_ready = m_server.start(&m_why) && m_server.setPassword(Password);
        if (!m_ready) return;
        const QStringList folders{"sp ace", "ha#sh",   "per%cent", "que?ry",  "ünï",
                                  "-lead",  ".hidden", "a dir",    "quo\"te", "back\\slash"};
        m_server.makeFolder(QStringLiteral("tree"));
        for (const QString& name : folders) {
            m_server.makeFolder("tree/" + name);
            touch(tree() + u'/' + name + QStringLiteral("/inner.jpg"));
        }
        touch(tree() + QStringLiteral("/x.jpg"));
        // The link targets are relative and resolve from the folder that holds the link. The third
        // target does not exist, which a symbolic link allows.
        QVERIFY(QFile::link(QStringLiteral("a dir"), tree() + QStringLiteral("/link-dir")));
        QVERIFY(QFile::link(QStringLiteral("x.jpg"), tree() + QStringLiteral("/link-file")));
        QVERIFY(QFile::link(QStringLiteral("nowhere"), tree() + QStringLiteral("/dangling")));
        // A folder of root's that the user may not enter.
        QVERIFY(QDir().mkpath(tree() + QStringLiteral("/denied/inside")));
        // Just the owner keeps access. The folder still shows up in the listing of the tree; it is
        // listing the folder itself that has to fail.
        QFile::setPermissions(tree() + QStringLiteral("/denied"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_server.makeFolder(QStringLiteral("tree/big"));
        for (int i = 0; i < 20000; ++i)
            touch(tree() + QStringLiteral("/big/f%1").arg(i));
    }

    void init()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        TestSupport::resetPreferences();
        // Set after the preferences are reset and before the SFTPTransfer is made, so that the
        // session starts with this client configuration.
        UserDefaults::standard().setString(
            SFTPTransfer::ConfigPathKey,
            m_server.clientConfig(SshServer::Key::None, SshServer::HostKey::Known));
        // The limit is static and outlives a test. Without this line the 2000 set by
        // aListingOverTheLimit() would apply to the tests after it.
        SFTPCommServer::setListingLimit(8 * 1024 * 1024);
        m_transfer = std::make_unique<SFTPTransfer>();
        m_errors.clear();
    }
    void cleanup()
    {
        // The pointer is null when init() ended before creating the transfer. Otherwise the
        // session is shut down before the object is destroyed.
        if (m_transfer) m_transfer->shutdown();
        m_transfer.reset();
    }

    void folders_data()
    {
        QTest::addColumn<QString>("path"); // below the tree
        QTest::addColumn<QStringList>("items");
        // 0 means the folder lists, a positive number is the exact code expected, and -1 stands
        // for any failure whose code is not compared.
        QTest::addColumn<int>("error");

        const QStringList inner{"f:inner.jpg"};
        // Fifteen of the sixteen entries made in initTestCase() are expected: .hidden is left out
        // here, though it can be entered by its path below. Links count as folders whatever they
        // point to, so link-file and dangling carry "d:" as well.
        QTest::newRow("a folder of odd names")
            << QString()
            << QStringList{"d:-lead",  "d:a dir",   "d:back\\slash", "d:big",       "d:dangling",
                           "d:denied", "d:ha#sh",   "d:link-dir",    "d:link-file", "d:per%cent",
                           "d:que?ry", "d:quo\"te", "d:sp ace",      "d:ünï",       "f:x.jpg"}
            << 0;
        for (const char* name :
             {"sp ace", "ha#sh", "per%cent", "que?ry", "ünï", "-lead", ".hidden"})
            QTest::addRow("entered: %s", name) << "/" + QString::fromUtf8(name) << inner << 0;
        QTest::newRow("a link to a folder") << "/link-dir" << inner << 0;
        QTest::newRow("a double quote") << "/quo\"te" << QStringList() << 43;
        QTest::newRow("a backslash") << "/back\\slash" << QStringList() << 43;
        // Listed as a folder above, but entering it fails. That is how a link to a file is told
        // from a link to a folder.
        QTest::newRow("a link to a file") << "/link-file" << QStringList() << -1;
        QTest::newRow("a dangling link") << "/dangling" << QStringList() << -1;
        QTest::newRow("a file") << "/x.jpg" << QStringList() << -1;
        QTest::newRow("a missing folder") << "/missing" << QStringList() << -1;
        QTest::newRow("a denied folder") << "/denied" << QStringList() << -1;
    }

    // Each folder is read once; a failure is told and asked again next time.
    void folders()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, items);
        QFETCH(int, error);
        auto sftp = source(tree());
        // The start folder given to source() is not what comes back: the starting path is the
        // root, and the tests ask for absolute paths.
        QCOMPARE(sftp->startingPath(), QStringLiteral("/"));
        const auto listed = sftp->directoryContentsAtPath(tree() + path);
        QCOMPARE(listed.has_value(), error == 0);
        if (listed) QCOMPARE(described(*listed), items);
        QCOMPARE(m_errors.size(), error ? 1 : 0);
        if (error > 0) QCOMPARE(m_errors.first(), error);
        // What the session told of the first listing arrives first.
        QCoreApplication::sendPostedEvents();
        // Made after the first listing and its pending events, so it counts just the commands that
        // the second request causes.
        QSignalSpy written(m_transfer.get(), &SFTPTransfer::commandWritten);
        sftp->directoryContentsAtPath(tree() + path);
        // A failure is reported a second time, while a folder that listed stays without any error.
        QCOMPARE(m_errors.size(), error ? 2 : 0);
        // A listing comes from the cache, a failure from the server again; a
        // refused name is never written. (The session tells from its thread.)
        if (error == 0 || error == SFTPCode::UnsafeName) {
            // Events still queued are delivered before the count is taken. Otherwise a command
            // written by mistake could go unnoticed.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(written.size(), 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 10000);
        }
    }

    void aLargeFolder()
    {
        auto sftp = source(tree());
        const auto listed = sftp->directoryContentsAtPath(tree() + QStringLiteral("/big"));
        QVERIFY(listed);
        QCOMPARE(listed->size(), 20000);
    }

    void aListingOverTheLimit()
    {
        // A limit of 2000 is far below what 20000 entries need. The source must then give no list
        // at all, not a shortened one, and report one error.
        SFTPCommServer::setListingLimit(2000);
        auto sftp = source(tree());
        QVERIFY(!sftp->directoryContentsAtPath(tree() + QStringLiteral("/big")));
        QCOMPARE(m_errors, QList<int>{SFTPCode::ListingFailed});
    }

    void startingPaths_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("none") << QString();
        QTest::newRow("the tree") << tree();
        QTest::newRow("a missing folder") << tree() + QStringLiteral("/missing/deeper");
        QTest::newRow("below a denied folder") << tree() + QStringLiteral("/denied/inside");
    }

    void startingPaths()
    {
        QFETCH(QString, start);
        auto sftp = source(start);
        // Whatever start folder is given, even one that is missing or may not be entered, the
        // chooser starts at the root.
        QCOMPARE(sftp->startingPath(), QStringLiteral("/"));
    }

    void aWrongPassword()
    {
        // This is the real password up to its first space, so the row would also fail if a
        // password were cut there.
        auto sftp = source(tree(), QStringLiteral("s3cret"));
        QVERIFY(!sftp->directoryContentsAtPath(tree()));
        QVERIFY(!m_errors.isEmpty());
    }

    // New Folder ends the session; the next listing connects again and shows it.
    void newFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("plain") << "new one" << 0;
        QTest::newRow("odd characters") << QString::fromUtf8("n#e%w ü?") << 0;
        QTest::newRow("a slash") << "a/b" << int(SFTPCode::UnsafeName);
        QTest::newRow("a line break") << "a\nb" << int(SFTPCode::UnsafeName);
        QTest::newRow("a double quote") << "a\"b" << int(SFTPCode::UnsafeName);
        QTest::newRow("dot-dot") << ".." << int(SFTPCode::UnsafeName);
    }

    void newFolders()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        auto sftp = source(tree());
        // Logs in and fills the cache with a listing that lacks the new folder. The checks below
        // need both: a login count to compare with, and a listing that has to be replaced.
        QVERIFY(sftp->directoryContentsAtPath(tree()));
        const int logins = m_server.acceptedLogins();
        // Returns 0 on success and otherwise the code. A refused name must leave the listing below
        // without such an entry.
        QCOMPARE(sftp->createFolder(name, tree()), error);
        const auto listed = sftp->directoryContentsAtPath(tree());
        QVERIFY(listed);
        QCOMPARE(described(*listed).contains("d:" + name), error == 0);
        // The session ended after the new folder: the listing logged in again.
        if (!error) QTRY_VERIFY_WITH_TIMEOUT(m_server.acceptedLogins() > logins, 10000);
        // Shows that the folder exists on disk under exactly this name, and restores the tree for
        // the other tests.
        if (!error) QVERIFY(QDir().rmdir(tree() + u'/' + name));
    }
};

QTEST_GUILESS_MAIN(TestSFTPDataSource)
#include "tst_SFTPDataSource.moc"
