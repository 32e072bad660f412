// The FTP command layer against a real FTP server on 127.0.0.1.

#include "delivery/CurlFtp.h"
#include "fixtures/FtpServer.h"
#include "platform/InfoDictionary.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// Drives the FTP command functions against a live test server and judges them from both ends: by
// the code each call returns, and by the files on the server's disk and the commands it logged.
// One server is started for the whole run, and init() empties the folder, the command log and the
// time-out changes before each test. A test makes its own handle, which carries the connection and
// the abort flag from one command to the next. CurlFtpStartup() comes before the first handle and
// CurlFtpShutdown() after the last test.
const QString Folder = QStringLiteral("/pub/cam");

// Returns a null path if the file cannot be opened. The QFile closes as the function returns, so
// the bytes are on disk before the caller hands the path to an upload.
QString writeLocal(const QString& name, const QByteArray& bytes)
{
    const QString path = TestSupport::makeDir(QStringLiteral("local")) + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return path;
}

// Collects what goes to the system log while alive.
struct LogCapture
{
    // Guards lines, which the observer appends to on whichever thread logs while all() may be
    // reading.
    std::mutex mutex;
    QStringList lines;
    LogCapture()
    {
        // The observer holds this object's address, so a capture must stay where it was made, and
        // the destructor has to take the observer away before lines is gone.
        SystemLog::setObserver([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines << line;
        });
    }
    ~LogCapture() { SystemLog::setObserver(nullptr); }
    QString all()
    {
        std::lock_guard lock(mutex);
        return lines.join(u'\n');
    }
};

} // namespace

class FtpCommandsTest : public QObject
{
    Q_OBJECT

    FtpServer m_server;

    // Folder starts with a slash of its own, so the result has two after the host, as in
    // "<host>//pub/cam/cam.jpg". In libcurl's FTP URLs the second slash makes the path start at
    // the server's root; with one it would start at the login folder, which is what
    // verifyLoginFoldersEmpty() watches for.
    QString site(const QString& name = QString(), const QString& folder = Folder) const
    {
        return m_server.host() + QStringLiteral("/") + folder +
               (name.isEmpty() ? QString() : u'/' + name);
    }
    static CurlFtpLogin login(const QString& user = QStringLiteral("user"))
    {
        return {user, FtpServer::passwordOf(user)};
    }
    // The folders where nothing may ever appear: the login folders.
    void verifyLoginFoldersEmpty()
    {
        // A failed QCOMPARE returns from this helper only: the test is marked as failed, but its
        // caller runs on.
        for (const char* user : {"user", "nochmod", "dropper", "staller", "slow"})
            QCOMPARE(m_server.files(QStringLiteral("/home/") + user), QStringList());
    }

private slots:
    void initTestCase()
    {
        CurlFtpStartup();
        QVERIFY(m_server.start());
    }
    void cleanupTestCase() { CurlFtpShutdown(); }
    void init()
    {
        m_server.makeFolder(Folder);
        m_server.clearFolder(Folder);
        m_server.clearCommands();
        // Default time-outs again, since stalledServerTimesOut() leaves its short ones behind.
        CurlFtpSetTimeouts({});
    }

    void uploads_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("first upload of a new name below the login folder")
            << "user" << QStringList() << QStringList{"cam.jpg"} << QStringList{"cam.jpg"};
        QTest::newRow("replacement")
            << "user" << QStringList{"cam.jpg"} << QStringList{"cam.jpg"} << QStringList{"cam.jpg"};
        // The third upload replaces the first, so a1.jpg is expected once and must hold the bytes
        // of upload 3.
        QTest::newRow("several names on one connection")
            << "user" << QStringList() << QStringList{"a1.jpg", "a2.jpg", "a1.jpg"}
            << QStringList{"a1.jpg", "a2.jpg"};
        QTest::newRow("server refuses SITE CHMOD")
            << "nochmod" << QStringList() << QStringList{"cam.jpg"} << QStringList{"cam.jpg"};
        // Expected names are listed in alphabetical order, not in the order of upload.
        QTest::newRow("control connection dropped between two files")
            << "dropper" << QStringList() << QStringList{"one.jpg", "two.jpg", "three.jpg"}
            << QStringList{"one.jpg", "three.jpg", "two.jpg"};
        // Each name holds something a URL would read differently if it went in unescaped: '#'
        // starts a fragment, '?' a query, "%2F" decodes to a slash and ";type=a" selects an FTP
        // transfer type.
        QTest::newRow("names with hash, space and percent")
            << "user" << QStringList() << QStringList{"cam#1.jpg", "my cam.jpg",   "50%.jpg",
                                                      "a%2Fb.jpg", "x;type=a.jpg", "a?b.jpg"}
            << QStringList{"50%.jpg",   "a%2Fb.jpg",  "a?b.jpg",
                           "cam#1.jpg", "my cam.jpg", "x;type=a.jpg"};
    }

    // Each name is uploaded under a temporary name and renamed into place;
    // afterwards the folder holds exactly the expected files, each with the
    // bytes of its last upload, and nothing appeared in any login folder.
    void uploads()
    {
        QFETCH(QString, user);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);

        for (const QString& name : existing) {
            // Written straight to the server's disk, so the upload meets a file that no earlier
            // command on this handle has made.
            QFile file(m_server.local(Folder + u'/' + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        auto handle = CurlFtpNewHandle();
        int serial = 0;
        for (const QString& name : names) {
            // serial still counts the uploads already done, so the connection is cut before the
            // second and third file but not before the first.
            if (user == QLatin1String("dropper") && serial > 0) QVERIFY(m_server.dropConnections());
            // serial goes up here, before the temporary name uses it: the third upload of a1.jpg
            // sends "picture 3 for a1.jpg" as a1.jpg.3.tmp. The name is filled in last, so a
            // percent sign in it, as in "a%2Fb.jpg", is not taken for a place marker.
            const QByteArray bytes =
                QStringLiteral("picture %1 for %2").arg(++serial).arg(name).toUtf8();
            const QString local = writeLocal(QStringLiteral("source.jpg"), bytes);
            QCOMPARE(UploadFile(local, site(name), login(user),
                                name + QStringLiteral(".%1.tmp").arg(serial), handle.get(), false),
                     0);
            QCOMPARE(m_server.contents(Folder + u'/' + name), bytes);
        }
        QCOMPARE(m_server.files(Folder), expected);
        verifyLoginFoldersEmpty();
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("missingLocal");
        QTest::addColumn<int>("code");

        QTest::newRow("missing local file")
            << "cam.jpg" << Folder << true << int(CurlFtpLocalFileError);
        // Sent as it stands, the line break would end the FTP command and the server would run the
        // rest as a command of its own.
        QTest::newRow("CR LF in the name")
            << "a.jpg\r\nDELE index.html" << Folder << false << int(CurlFtpUnsafeName);
        QTest::newRow("LF in the folder") << "a.jpg"
                                          << "/pub\nDELE x" << false << int(CurlFtpUnsafeName);
        // Put together from a QChar because a plain C string would end at the NUL and the row
        // would test just "a".
        QTest::newRow("NUL in the name") << QStringLiteral("a") + QChar(0) + QStringLiteral(".jpg")
                                         << Folder << false << int(CurlFtpUnsafeName);
    }

    // Refused before any command is sent, and the handle stays usable.
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(bool, missingLocal);
        QFETCH(int, code);

        const QString local = missingLocal
                                  ? TestSupport::scratchDir() + QStringLiteral("/nothing.jpg")
                                  : writeLocal(QStringLiteral("s.jpg"), "bytes");
        auto handle = CurlFtpNewHandle();
        QCOMPARE(UploadFile(local, site(name, folder), login(), name + QStringLiteral(".1.tmp"),
                            handle.get(), false),
                 code);
        // An empty log means that not even a login took place.
        QCOMPARE(m_server.commands(), QStringList());
        QCOMPARE(m_server.files(Folder), QStringList());
        // Getting the lock shows that the early return gave it back; it is released at once
        // because this is only a probe.
        QVERIFY(handle->lock.try_lock());
        handle->lock.unlock();
        // Uses the good folder, not the row's, so a leftover error in the handle is the only thing
        // that could spoil it.
        QCOMPARE(PathExists(site(), login(), handle.get(), false), 0);
    }

    void failures_data()
    {
        QTest::addColumn<int>("port"); // 0: the test server
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");

        // 67 is libcurl's code for a refused login, and 7 in the next row its code for a
        // connection that could not be made.
        QTest::newRow("wrong password") << 0 << "wrong" << int(67);
        QTest::newRow("no server listening")
            << int(FtpServer::closedPort()) << FtpServer::Password << int(7);
    }

    void failures()
    {
        QFETCH(int, port);
        QFETCH(QString, password);
        QFETCH(int, code);

        // Port 0 stands for the running test server; any other value replaces the whole host, so
        // nothing reaches that server.
        const QString host = port ? QStringLiteral("127.0.0.1:%1").arg(port) : m_server.host();
        const QString local = writeLocal(QStringLiteral("s.jpg"), "bytes");
        auto handle = CurlFtpNewHandle();
        QCOMPARE(UploadFile(local, host + QStringLiteral("//pub/cam/cam.jpg"),
                            CurlFtpLogin{"user", password}, QStringLiteral("cam.jpg.5.tmp"),
                            handle.get(), false),
                 code);
        QCOMPARE(m_server.files(Folder), QStringList());
    }

    // An abort stops this handle's upload with 42, skips the rename and
    // removes the temporary file; another handle's upload goes on.
    void abortDuringUpload()
    {
        // Half a megabyte through the "slow" user keeps the upload running long enough to be
        // aborted in the middle.
        const QByteArray big(512 * 1024, 'x');
        const QString local = writeLocal(QStringLiteral("big.jpg"), big);
        const QString other = writeLocal(QStringLiteral("other.jpg"), big);
        auto mine = CurlFtpNewHandle();
        auto theirs = CurlFtpNewHandle();
        // Both start at -1 so that a result never written cannot pass for 0, which means success.
        std::atomic<int> myResult{-1}, theirResult{-1};
        // The threads use the locals by reference, so both must be joined before this function
        // returns.
        std::thread a([&] {
            myResult =
                UploadFile(local, site(QStringLiteral("mine.jpg")), login(QStringLiteral("slow")),
                           QStringLiteral("mine.jpg.1.tmp"), mine.get(), false);
        });
        std::thread b([&] {
            theirResult =
                UploadFile(other, site(QStringLiteral("theirs.jpg")), login(QStringLiteral("slow")),
                           QStringLiteral("theirs.jpg.2.tmp"), theirs.get(), false);
        });
        // Bytes in the temporary file prove that the transfer is under way. An abort that came
        // sooner could end with CurlFtpAbortedBeforeTransfer instead of the code expected below.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(m_server.local(Folder + QStringLiteral("/mine.jpg.1.tmp"))).size() > 0,
            20000);
        CurlFtpAbort(mine.get());
        a.join();
        b.join();
        QCOMPARE(int(myResult), int(CurlFtpAbortedByCallback));
        QCOMPARE(int(theirResult), 0);
        // Neither mine.jpg nor mine.jpg.1.tmp may be there: the first would mean that the rename
        // still ran, the second that the clean-up did not.
        QCOMPARE(m_server.files(Folder), QStringList{"theirs.jpg"});
        QCOMPARE(m_server.contents(Folder + QStringLiteral("/theirs.jpg")), big);

        // The flag stays until its owner clears it: a later command is refused unsent.
        m_server.clearCommands();
        QCOMPARE(PathExists(site(), login(), mine.get(), false), int(CurlFtpAbortedBeforeTransfer));
        QCOMPARE(m_server.commands(), QStringList());
        CurlFtpClearAbort(mine.get());
        QCOMPARE(PathExists(site(), login(), mine.get(), false), 0);
    }

    // A server that stalls ends the upload by a time-out, and the temporary file
    // it made goes: also one made on STOR whose answer never came.
    void stalledServerTimesOut_data()
    {
        QTest::addColumn<QString>("user");
        QTest::newRow("stops reading after the first bytes") << "staller";
        QTest::newRow("never answers STOR") << "mute";
    }
    void stalledServerTimesOut()
    {
        QFETCH(QString, user);
        // A few seconds each, so that the stall ends the upload quickly.
        CurlFtpSetTimeouts({5, 5, 2});
        // 32 MB is far more than the socket buffers take, so the client is still sending when the
        // server stops reading.
        const QString local =
            writeLocal(QStringLiteral("huge.jpg"), QByteArray(32 * 1024 * 1024, 'y'));
        auto handle = CurlFtpNewHandle();
        // Starts as true, so the check below passes only if UploadFile() itself reports that the
        // temporary file is gone.
        bool leftBehind = true;
        // 28 is libcurl's code for an operation that timed out.
        QCOMPARE(UploadFile(local, site(QStringLiteral("cam.jpg")), login(user),
                            QStringLiteral("cam.jpg.9.tmp"), handle.get(), false, true,
                            &leftBehind),
                 int(28));
        QVERIFY(!leftBehind);
        // Polled, because the server may need a moment to finish with the file after the client
        // has its answer.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.files(Folder), QStringList(), 10000);
    }

    // One handle serves every step, so each command also shows that the one before left the
    // connection usable.
    void folderCommands()
    {
        auto handle = CurlFtpNewHandle();
        QCOMPARE(PathExists(site(), login(), handle.get(), false), 0);
        // Only a non-zero answer is asked for; the exact code for a missing folder is left open.
        QVERIFY(PathExists(site(QString(), QStringLiteral("/pub/none")), login(), handle.get(),
                           false) != 0);
        QCOMPARE(MakeDir(QStringLiteral("new dir"), site(), login(), handle.get(), true), 0);
        QVERIFY(QFileInfo(m_server.local(Folder + QStringLiteral("/new dir"))).isDir());
        QDir().rmdir(m_server.local(Folder + QStringLiteral("/new dir")));

        QFile file(m_server.local(Folder + QStringLiteral("/a b.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
        // The object stays in scope, so without this the three bytes could still sit in its buffer
        // while the server is asked about the file.
        file.close();
        QVERIFY(FileExists(QStringLiteral("a b.jpg"), site(), login(), handle.get(), false));
        QVERIFY(!FileExists(QStringLiteral("missing.jpg"), site(), login(), handle.get(), false));
        // The new name has a '#' and the old one a space, so both sides of the rename are tried
        // with characters that are special in a URL.
        QCOMPARE(RenameFile(QStringLiteral("a b.jpg"), QStringLiteral("c#d.jpg"), site(), login(),
                            handle.get(), false),
                 0);
        QCOMPARE(m_server.files(Folder), QStringList{"c#d.jpg"});
        QByteArray listing;
        // ListFolder() is given a full URL with its scheme, while the other commands here take the
        // address without one.
        QCOMPARE(
            ListFolder(QStringLiteral("ftp://") + site(), login(), listing, handle.get(), false),
            0);
        QVERIFY(listing.contains("c#d.jpg"));
        QCOMPARE(DeleteFile(QStringLiteral("c#d.jpg"), site(), login(), handle.get(), false), 0);
        QCOMPARE(m_server.files(Folder), QStringList());
        // A rename allowed to fail does not cost the connection.
        m_server.clearCommands();
        // x.jpg does not exist, so the server refuses the rename; the last argument makes that
        // count as success.
        QCOMPARE(RenameFile(QStringLiteral("x.jpg"), QStringLiteral("y.jpg"), site(), login(),
                            handle.get(), false, true),
                 0);
        QCOMPARE(PathExists(site(), login(), handle.get(), false), 0);
        // The log was emptied before the rename, so no PASS line since then means that the later
        // command used the same logged-in connection. The spaces match the command as a word of
        // its own within the log line.
        QCOMPARE(m_server.commands().filter(QStringLiteral(" PASS ")).size(), 0);
        verifyLoginFoldersEmpty();
    }

    // With verbose tracing on, the trace shows the commands and the user but never the password.
    void verboseTraceHidesPassword()
    {
        // Set before the handle is made and the first command runs, so the trace covers the login
        // as well.
        InfoDictionary::setOverride(QStringLiteral("VerboseLogging"), true);
        LogCapture capture;
        auto handle = CurlFtpNewHandle();
        const QString local = writeLocal(QStringLiteral("s.jpg"), "bytes");
        QCOMPARE(UploadFile(local, site(QStringLiteral("cam.jpg")), login(),
                            QStringLiteral("cam.jpg.3.tmp"), handle.get(), false),
                 0);
        // The same handle and user with a wrong password must be refused. An answer of 0 would
        // mean that the connection of the first login had been used again, and the refused
        // password must stay out of the trace too.
        QCOMPARE(UploadFile(local, site(QStringLiteral("cam.jpg")),
                            CurlFtpLogin{"user", "other secret"}, QStringLiteral("cam.jpg.4.tmp"),
                            handle.get(), false),
                 67);
        // Taken back before the log is checked, so a check that fails below cannot leave tracing
        // on for later tests.
        InfoDictionary::setOverride(QStringLiteral("VerboseLogging"), QJsonValue());
        const QString log = capture.all();
        // These three lines must be there, since an empty trace would pass the password checks
        // without proving anything.
        QVERIFY(log.contains(QStringLiteral("> STOR cam.jpg.3.tmp")));
        QVERIFY(log.contains(QStringLiteral("UploadFile:authData = user")));
        QVERIFY(log.contains(QStringLiteral("> PASS ****")));
        QVERIFY(!log.contains(FtpServer::Password));
        QVERIFY(!log.contains(QStringLiteral("other secret")));
    }

    void numericAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("numeric");
        QTest::newRow("dotted") << "192.168.0.1" << true;
        // Empty text counts as numeric, although hostResolves() expects an empty host not to
        // resolve.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("name") << "host1" << false;
        // U+0661 is the Arabic-Indic digit one. Unicode counts it as a digit, but an address may
        // use only the ASCII ones.
        QTest::newRow("non-ASCII digit") << QStringLiteral("1\u0661") << false;
    }
    void numericAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, numeric);
        QCOMPARE(CurlFtpIsNumericAddress(text), numeric);
    }

    void hostResolves()
    {
        QVERIFY(CurlFtpHostResolves(QStringLiteral("127.0.0.1")));
        QVERIFY(CurlFtpHostResolves(m_server.host()));
        QVERIFY(CurlFtpHostResolves(QStringLiteral("localhost")));
        // The ".invalid" domain is reserved and has no hosts, so this fails whatever name server
        // the machine uses.
        QVERIFY(!CurlFtpHostResolves(QStringLiteral("no-such-host.invalid")));
        QVERIFY(!CurlFtpHostResolves(QString()));
    }

    void progressAnswersAbort()
    {
        auto handle = CurlFtpNewHandle();
        // Called directly with the arguments libcurl passes to a progress callback. 0 lets the
        // transfer go on; any other answer, as after the abort below, makes libcurl end it with
        // the code that abortDuringUpload() expects.
        QCOMPARE(CurlFtpProgress(handle.get(), 0, 0, 10, 5), 0);
        CurlFtpAbort(handle.get());
        QCOMPARE(CurlFtpProgress(handle.get(), 0, 0, 10, 5), 1);
    }

    void listingIsCapped()
    {
        // Starts four bytes short of the limit: the first call adds four and fills it exactly,
        // which is still allowed, and the next single byte is one too many.
        QByteArray data(CurlFtpMaximumListing - 4, 'l');
        CurlFtpListing listing{&data};
        char bytes[8] = {};
        QCOMPARE(CurlFtpWriteToData(bytes, 1, 4, &listing), size_t(4));
        // Taking fewer bytes than offered is how a write callback tells libcurl to stop. The
        // overflow flag records the reason, and the data stays at the limit without the extra
        // byte.
        QCOMPARE(CurlFtpWriteToData(bytes, 1, 1, &listing), size_t(0));
        QVERIFY(listing.overflow);
        QCOMPARE(data.size(), CurlFtpMaximumListing);
    }
};

// Nothing here draws, so an application object without a GUI is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(FtpCommandsTest)
#include "tst_FtpCommands.moc"
