// The FTP deliverer against real FTP servers on 127.0.0.1, pyftpdlib and
// vsftpd, each test run against both, with the in-memory credential store
// standing in for the keychain.

#include "delivery/CredentialStore.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/SiteBookmarks.h"
#include "fixtures/FtpServer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "platform/Archive.h"
#include "platform/InfoDictionary.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "support/DeliveryRecorders.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QtTest>

namespace {

const QString Folder = QStringLiteral("/pub/cam");

QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return path;
}

} // namespace

// What a deliverer may send; anything else in a server's log was not meant.
const QStringList MeantCommands{"USER", "PASS", "PWD",  "CWD",  "EPSV", "PASV", "TYPE",
                                "STOR", "SITE", "DELE", "RNFR", "RNTO", "QUIT"};

class FtpDelivererTest : public QObject
{
    Q_OBJECT

public:
    explicit FtpDelivererTest(FtpServer::Kind kind) : m_server(kind) {}

private:
    FtpServer m_server;
    MemoryCredentialStore* m_credentials = nullptr;

    bool isVsftpd() const { return m_server.kind() == FtpServer::Vsftpd; }
    // The users that act out a habit exist on pyftpdlib only.
    bool hasUser(const QString& user) const
    {
        return !isVsftpd() || user == QLatin1String("user") || user == QLatin1String("nochmod");
    }

    std::shared_ptr<QRMFTPDeliverer> makeDeliverer(CamDocument& doc,
                                                   const QString& user = QStringLiteral("user"))
    {
        auto d = std::make_shared<QRMFTPDeliverer>();
        d->setDocument(&doc);
        d->setServerName(QStringLiteral("ftp://") + m_server.host());
        d->setUserName(user);
        d->setPassword(FtpServer::passwordOf(user));
        d->setFolderName(m_server.remote(Folder));
        return d;
    }
    // Uploads read at 64 kB/s.
    std::shared_ptr<QRMFTPDeliverer> makeSlowDeliverer(CamDocument& doc)
    {
        auto d = makeDeliverer(doc, m_server.slowUser());
        d->setServerName(m_server.slowHost());
        return d;
    }

    QStringList unmeantCommands() const
    {
        QStringList unmeant;
        for (const QString& line : m_server.commands())
            if (!MeantCommands.contains(line.section(u' ', 1, 1).toUpper())) unmeant << line;
        return unmeant;
    }

    // Delivers a picture without waiting and waits for its report.
    bool deliver(QRMFTPDeliverer& d, CamDocument& doc, const QString& name, const QByteArray& bytes,
                 bool permute)
    {
        Completions done(&doc);
        const QString source = writeFile(doc.temporaryDirectory(), name, bytes);
        d.transferFile(source, name, permute, false);
        if (!QTest::qWaitFor([&] { return !done.paths.isEmpty(); }, 30000)) return false;
        return done.paths == QStringList{source} && d.lastError() == 0;
    }

private slots:
    void initTestCase()
    {
        CurlFtpStartup();
        CamDocument::registerArchiveClasses();
        auto store = std::make_unique<MemoryCredentialStore>();
        m_credentials = store.get();
        CredentialStore::setShared(std::move(store));
        QVERIFY(m_server.start());
    }
    void cleanupTestCase() { CurlFtpShutdown(); }
    void init()
    {
        TestSupport::resetPreferences();
        CurlFtpSetTimeouts({});
        m_server.makeFolder(Folder);
        m_server.clearFolder(Folder);
        m_server.clearCommands();
    }
    // No test makes the deliverer send a command it did not mean to send.
    void cleanup() { QCOMPARE(unmeantCommands(), QStringList()); }

    void numbering_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("keepConnection");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("files");
        QTest::addColumn<QStringList>("expected"); // name:number of the delivery it holds
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("logins");

        QTest::newRow("plain replacement, connection kept")
            << 0 << 0 << 0 << true << "user" << 3 << QStringList{"cam.jpg:3"} << 0 << 1;
        QTest::newRow("plain replacement, fresh connections")
            << 0 << 0 << 0 << false << "user" << 3 << QStringList{"cam.jpg:3"} << 0 << 3;
        QTest::newRow("sequential past the range, connection kept")
            << 1 << 1 << 2 << true << "user" << 4
            << QStringList{"cam1.jpg:1", "cam2.jpg:2", "cam3.jpg:3", "cam4.jpg:4"} << 5 << 1;
        QTest::newRow("cycling wraps, fresh connections")
            << 3 << 1 << 3 << false << "user" << 5
            << QStringList{"cam1.jpg:4", "cam2.jpg:5", "cam3.jpg:3"} << 3 << 5;
        QTest::newRow("rolling over more files than the range, connection kept")
            << 2 << 0 << 2 << true << "user" << 5
            << QStringList{"cam0.jpg:5", "cam1.jpg:4", "cam2.jpg:3"} << 0 << 1;
        QTest::newRow("rolling, fresh connections")
            << 2 << 0 << 2 << false << "user" << 4
            << QStringList{"cam0.jpg:4", "cam1.jpg:3", "cam2.jpg:2"} << 0 << 4;
        QTest::newRow("rolling with To equal to From")
            << 2 << 4 << 4 << true << "user" << 2 << QStringList{"cam4.jpg:2"} << 4 << 1;
        QTest::newRow("server refuses SITE CHMOD")
            << 1 << 0 << 9 << true << "nochmod" << 2 << QStringList{"cam0.jpg:1", "cam1.jpg:2"} << 2
            << 1;
        QTest::newRow("control connection dropped between files")
            << 2 << 0 << 1 << true << "dropper" << 3 << QStringList{"cam0.jpg:3", "cam1.jpg:2"} << 0
            << 3;
    }

    // After each run the folder holds exactly the expected files with the
    // bytes of the expected delivery, no ".tmp" and nothing in a login folder.
    void numbering()
    {
        QFETCH(int, mode);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, keepConnection);
        QFETCH(QString, user);
        QFETCH(int, files);
        QFETCH(QStringList, expected);
        QFETCH(int, next);
        QFETCH(int, logins);

        if (!hasUser(user)) QSKIP("a pyftpdlib habit");
        CamDocument doc;
        auto d = makeDeliverer(doc, user);
        d->setMaintainConnectionState(keepConnection);
        d->setPermutationType(mode);
        d->setPermutationFromValue(from);
        d->setPermutationToValue(to);
        d->setPermutationNextValue(from);
        for (int i = 1; i <= files; ++i) {
            if (user == QLatin1String("dropper") && i > 1) QVERIFY(m_server.dropConnections());
            QVERIFY2(deliver(*d, doc, QStringLiteral("cam.jpg"), QByteArray::number(i), true),
                     qPrintable(d->messageForError(d->lastError())));
        }

        QStringList names;
        for (const QString& entry : expected) {
            const QString name = entry.section(u':', 0, 0);
            names << name;
            QCOMPARE(m_server.contents(Folder + u'/' + name), entry.section(u':', 1).toUtf8());
        }
        QCOMPARE(m_server.files(Folder), names);
        QCOMPARE(d->permutationNextValue(), next);
        for (const char* u : {"user", "nochmod", "dropper"})
            QCOMPARE(m_server.files(QStringLiteral("/home/") + u), QStringList());
        if (logins >= 0)
            QCOMPARE(m_server.commands()
                         .filter(QRegularExpression(QStringLiteral("^\\S+ PASS ")))
                         .size(),
                     logins);
        // The last numbered name is the file that holds the last delivery.
        if (mode != 0) {
            const QString last =
                expected.filter(QStringLiteral(":%1").arg(files)).value(0).section(u':', 0, 0);
            QCOMPARE(QFileInfo(d->previousFilename()).fileName(), last);
        }
    }

    void failures_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");

        QTest::newRow("wrong password") << ""
                                        << "wrong" << Folder << "cam.jpg" << 67;
        QTest::newRow("no server listening")
            << QStringLiteral("127.0.0.1:%1").arg(FtpServer::closedPort()) << FtpServer::Password
            << Folder << "cam.jpg" << 7;
        QTest::newRow("missing folder") << "" << FtpServer::Password << "/pub/none"
                                        << "cam.jpg" << 9;
        QTest::newRow("name with CR LF") << "" << FtpServer::Password << Folder
                                         << "a.jpg\r\nDELE x.jpg" << int(CurlFtpUnsafeName);
        QTest::newRow("name one folder up")
            << "" << FtpServer::Password << Folder << "../escape.jpg"
            << int(QRMFTPDeliverer::ErrorBadName);
        QTest::newRow("name in a subfolder") << "" << FtpServer::Password << Folder << "sub/x.jpg"
                                             << int(QRMFTPDeliverer::ErrorBadName);
        QTest::newRow("name is the folder's parent")
            << "" << FtpServer::Password << Folder << ".." << int(QRMFTPDeliverer::ErrorBadName);
    }

    // A failure is reported with its code in the log line, leaves Next and the
    // published files alone and no temporary file behind.
    void failures()
    {
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(int, code);

        writeFile(m_server.local(Folder), QStringLiteral("cam0.jpg"), "published");
        CamDocument doc;
        auto d = makeDeliverer(doc);
        if (!server.isEmpty()) d->setServerName(server);
        d->setPassword(password);
        d->setFolderName(m_server.remote(folder));
        m_server.makeFolder(QStringLiteral("/pub/cam/sub"));
        d->setPermutationType(PermutationNumbering::Rolling);
        d->setPermutationToValue(3);
        Completions done(&doc);
        const QString source =
            writeFile(doc.temporaryDirectory(), QStringLiteral("cam.jpg"), "new");
        const bool refusedAtOnce =
            code == CurlFtpUnsafeName || code == QRMFTPDeliverer::ErrorBadName;
        QCOMPARE(d->transferFile(source, name, true, false), !refusedAtOnce);
        QTRY_COMPARE_WITH_TIMEOUT(done.paths.size(), 1, 30000);
        QCOMPARE(d->lastError(), code);
        QCOMPARE(d->permutationNextValue(), 0);
        QVERIFY(doc.log()
                    ->logEntryAtIndex(doc.log()->logEntryCount() - 1)
                    .contains(d->messageForError(code)));
        QCOMPARE(m_server.files(Folder), QStringList{"cam0.jpg"});
        QCOMPARE(m_server.contents(Folder + QStringLiteral("/cam0.jpg")), QByteArray("published"));
        QCOMPARE(m_server.files(QStringLiteral("/pub")), QStringList());
        QCOMPARE(m_server.files(QStringLiteral("/pub/cam/sub")), QStringList());
        if (refusedAtOnce) QCOMPARE(m_server.commands(), QStringList()); // nothing was sent
        // Only the handed-in file is left beside itself: the hard link went with the report.
        QCOMPARE(QDir(doc.temporaryDirectory()).entryList(QDir::Files), QStringList{"cam.jpg"});
    }

    // An abort stops this deliverer's upload (42, no rename, no .tmp left);
    // another document's deliverer finishes its own.
    void abortLeavesOthersAlone()
    {
        CamDocument mine, theirs;
        auto a = makeSlowDeliverer(mine);
        auto b = makeSlowDeliverer(theirs);
        const QByteArray big(512 * 1024, 'z');
        Completions doneA(&mine), doneB(&theirs);
        QVERIFY(a->transferFile(writeFile(mine.temporaryDirectory(), "a.jpg", big), "a.jpg", false,
                                false));
        QVERIFY(b->transferFile(writeFile(theirs.temporaryDirectory(), "b.jpg", big), "b.jpg",
                                false, false));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server.files(Folder).filter(QStringLiteral("a.jpg.")).size() == 1, 20000);
        QVERIFY(a->abortTransfer());
        QTRY_COMPARE_WITH_TIMEOUT(doneA.paths.size() + doneB.paths.size(), 2, 30000);
        QCOMPARE(a->lastError(), int(CurlFtpAbortedByCallback));
        QCOMPARE(b->lastError(), 0);
        // vsftpd's session of the aborted upload ends on its own time.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.files(Folder), QStringList{"b.jpg"}, 10000);

        // The abort does not outlive its delivery.
        QVERIFY2(deliver(*a, mine, QStringLiteral("c.jpg"), "small", false),
                 qPrintable(a->messageForError(a->lastError())));
    }

    // An abort that lands while the server's reply to the upload is still on
    // its way leaves that reply unread on the connection. Reused, the stale
    // reply is taken for the answer to the next command and libcurl loses its
    // footing (with its trace on, a crash or a hang in the next delivery); so
    // after a failure the next command always logs in on a fresh connection.
    void abortWhileTheReplyIsOnItsWay()
    {
        if (isVsftpd()) QSKIP("a pyftpdlib habit");
        CamDocument doc;
        auto d = makeDeliverer(doc, QStringLiteral("holder"));
        QStringList trace;
        InfoDictionary::setOverride(QStringLiteral("VerboseLogging"), true);
        SystemLog::setObserver([&](const QString& line) { trace << line; });
        auto restore = qScopeGuard([] {
            SystemLog::setObserver(nullptr);
            InfoDictionary::setOverride(QStringLiteral("VerboseLogging"), QJsonValue());
        });
        Completions done(&doc);
        m_server.holdReplies(true);
        QVERIFY(d->transferFile(writeFile(doc.temporaryDirectory(), "a.jpg", "held"), "a.jpg",
                                false, false));
        QVERIFY(m_server.waitForOutput("HELD"));
        m_server.holdReplies(false);
        QVERIFY(d->abortTransfer());
        QTRY_COMPARE_WITH_TIMEOUT(done.paths.size(), 1, 30000);
        QCOMPARE(d->lastError(), int(CurlFtpAbortedByCallback));

        QVERIFY2(deliver(*d, doc, QStringLiteral("c.jpg"), "next", false),
                 qPrintable(d->messageForError(d->lastError())));
        QCOMPARE(m_server.files(Folder), QStringList{"c.jpg"});
        QCOMPARE(m_server.contents(Folder + QStringLiteral("/c.jpg")), QByteArray("next"));
        // The first login, the clean-up's own after the abort, and the next
        // file's on a fresh connection.
        QCOMPARE(
            m_server.commands().filter(QRegularExpression(QStringLiteral("^\\S+ PASS "))).size(),
            3);
        QVERIFY(!trace.join(u'\n').contains(FtpServer::passwordOf(QStringLiteral("holder"))));
    }

    // Servers close idle connections: vsftpd answers "421 Timeout." after its
    // idle time-out, the pyftpdlib test server just closes them. With the
    // connection kept, each next file's first command meets the closed
    // connection and runs again on a fresh one: every picture is published,
    // in order.
    void idleConnectionClosedBetweenFiles_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain") << 0 << QStringList{"cam.jpg:3"};
        QTest::newRow("rolling") << 2 << QStringList{"cam0.jpg:3", "cam1.jpg:2", "cam2.jpg:1"};
    }
    void idleConnectionClosedBetweenFiles()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        CamDocument doc;
        auto d = makeDeliverer(doc);
        d->setMaintainConnectionState(true);
        d->setPermutationType(mode);
        d->setPermutationToValue(2);
        for (int i = 1; i <= 3; ++i) {
            if (i > 1) {
                // The pause outlasts the server's idle time-out.
                if (isVsftpd())
                    QTRY_COMPARE_WITH_TIMEOUT(
                        m_server.replies().filter(QStringLiteral("421 Timeout.")).size(), i - 1,
                        FtpServer::VsftpdIdleSeconds * 1000 + 30000);
                else
                    QVERIFY(m_server.dropConnections());
            }
            QVERIFY2(deliver(*d, doc, QStringLiteral("cam.jpg"), QByteArray::number(i), true),
                     qPrintable(d->messageForError(d->lastError())));
        }
        QStringList names;
        for (const QString& entry : expected) {
            names << entry.section(u':', 0, 0);
            QCOMPARE(m_server.contents(Folder + u'/' + names.last()),
                     entry.section(u':', 1).toUtf8());
        }
        QCOMPARE(m_server.files(Folder), names);
        QCOMPARE(m_server.files(QStringLiteral("/home/user")), QStringList());
    }

    // A line break in a user name or password would end the USER or PASS line
    // and make the server run the rest ("DELE" of a victim). Whichever way it
    // came in, nothing is sent at all and the delivery fails with the code of
    // unsafe names.
    void lineBreaksInCredentials_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("inUser");
        for (const char* way : {"editor", "bookmark", "scripting", "keyring", "document"}) {
            QTest::addRow("%s, password", way) << QString::fromLatin1(way) << false;
            if (QByteArray(way) != "keyring")
                QTest::addRow("%s, user", way) << QString::fromLatin1(way) << true;
        }
        QTest::newRow("editor, NUL in the password") << "nul" << false;
    }
    void lineBreaksInCredentials()
    {
        QFETCH(QString, way);
        QFETCH(bool, inUser);
        const QString victim = m_server.remote(Folder) + QStringLiteral("/victim.jpg");
        const QString bad = way == QLatin1String("nul")
                                ? FtpServer::Password + QChar(0) + QStringLiteral("x")
                                : (inUser ? QStringLiteral("user") : FtpServer::Password) +
                                      QStringLiteral("\r\nDELE ") + victim;
        writeFile(m_server.local(Folder), QStringLiteral("victim.jpg"), "keep");

        CamDocument doc;
        std::shared_ptr<QRMFTPDeliverer> d = makeDeliverer(doc);
        if (way == QLatin1String("editor") || way == QLatin1String("nul")) {
            inUser ? d->userNameChanged(bad) : d->passwordChanged(bad);
        } else if (way == QLatin1String("scripting")) {
            inUser ? d->setSiteUsername(bad) : d->setSitePassword(bad);
        } else if (way == QLatin1String("bookmark")) {
            CamDocument other;
            auto source = makeDeliverer(other);
            source->setDescription(QStringLiteral("Injected"));
            inUser ? source->setUserName(bad) : source->setPassword(bad);
            source->addBookmark(source->currentBookmark());
            d->selectBookmark(QStringLiteral("Injected"));
        } else {
            // Written by one deliverer, read back by another.
            const QCborValue encoded = Archive::encodeObject(*d);
            QCborArray body = encoded.taggedValue().toArray();
            QCborMap own = body.at(2).toMap();
            if (way == QLatin1String("keyring"))
                m_credentials->writePassword(CredentialStore::SiteService,
                                             CredentialStore::siteKey(m_server.host(), "user"),
                                             bad);
            else if (inUser)
                own.insert(QStringLiteral("userNamekey"), bad);
            else
                own.insert(QStringLiteral("passwordkey"), bad);
            body[2] = own;
            ArchiveReader reader;
            d = reader.readObject<QRMFTPDeliverer>(QCborValue(encoded.tag(), body), "d");
            QVERIFY2(d, qPrintable(reader.error()));
            d->setDocument(&doc);
        }
        QCOMPARE(inUser ? d->userName() : d->password(), bad);

        QVERIFY(!deliver(*d, doc, QStringLiteral("cam.jpg"), "new", false));
        QCOMPARE(d->lastError(), int(CurlFtpUnsafeName));
        QCOMPARE(m_server.commands(), QStringList());
        QCOMPARE(m_server.files(Folder), QStringList{"victim.jpg"});
        QSignalSpy tested(d.get(), &HXDeliverer::transferTestEnded);
        QVERIFY(d->transferTest());
        QTRY_COMPARE_WITH_TIMEOUT(tested.size(), 1, 30000);
        QCOMPARE(tested[0][0].toInt(), int(CurlFtpUnsafeName));
        QCOMPARE(m_server.commands(), QStringList());
    }

    // A server that freezes during an upload (a file larger than the socket
    // buffers, so the upload is still sending): the upload times out, and the
    // clean-up of its temporary file, on a fresh connection, gives up after its
    // own short time-out instead of the long ones (here so long that the test
    // would fail waiting). The file it could not remove goes at the next
    // successful delivery.
    void frozenServerDuringUpload()
    {
        CurlFtpTimeouts timeouts;
        timeouts.connectSeconds = timeouts.responseSeconds = timeouts.commandSeconds = 3600;
        timeouts.lowSpeedSeconds = 2;
        timeouts.cleanupSeconds = 1;
        CurlFtpSetTimeouts(timeouts);
        CamDocument doc;
        auto d = makeSlowDeliverer(doc);
        Completions done(&doc);
        QVERIFY(d->transferFile(
            writeFile(doc.temporaryDirectory(), "a.jpg", QByteArray(32 * 1024 * 1024, 'a')),
            "a.jpg", false, false));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server.files(Folder).filter(QStringLiteral("a.jpg.")).size() == 1, 20000);
        QVERIFY(m_server.freeze(true));
        auto thaw = qScopeGuard([this] { m_server.freeze(false); });
        QTRY_COMPARE_WITH_TIMEOUT(done.paths.size(), 1, 60000);
        QCOMPARE(d->lastError(), 28 /* timed out */);
        QCOMPARE(d->leftovers().size(), 1);
        QVERIFY(m_server.freeze(false));

        QVERIFY2(deliver(*d, doc, QStringLiteral("c.jpg"), "next", false),
                 qPrintable(d->messageForError(d->lastError())));
        QCOMPARE(m_server.files(Folder), QStringList{"c.jpg"});
        QCOMPARE(d->leftovers(), QStringList());
    }

    // Shutting a deliverer down ends its running command, however the server
    // behaves (here frozen, and the time-outs far away).
    void shutdownEndsAFrozenDelivery()
    {
        CurlFtpTimeouts timeouts;
        timeouts.connectSeconds = timeouts.responseSeconds = timeouts.lowSpeedSeconds =
            timeouts.commandSeconds = 3600;
        CurlFtpSetTimeouts(timeouts);
        QVERIFY(AsyncDeliverer::waitForAllWorkers(std::chrono::seconds(30)));
        CamDocument doc;
        auto d = makeSlowDeliverer(doc);
        QVERIFY(d->transferFile(
            writeFile(doc.temporaryDirectory(), "a.jpg", QByteArray(1024 * 1024, 'a')), "a.jpg",
            false, false));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server.files(Folder).filter(QStringLiteral("a.jpg.")).size() == 1, 20000);
        QVERIFY(m_server.freeze(true));
        auto thaw = qScopeGuard([this] { m_server.freeze(false); });
        d->shutdown();
        QVERIFY(AsyncDeliverer::waitForAllWorkers(std::chrono::seconds(30)));
        QVERIFY(m_server.freeze(false));
        // Its clean-up, which ignores the abort, had only a frozen server.
        m_server.clearFolder(Folder);
    }

    // Answers that name their cause: a full server (552) and a server that
    // closes the connection with 421 also on a fresh connection.
    void serverRefusals_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("code");
        QTest::newRow("no space on the server") << "full" << int(CurlFtpServerFull);
        QTest::newRow("421 on every connection") << "closer" << int(CurlFtpConnectionClosed);
    }
    void serverRefusals()
    {
        QFETCH(QString, user);
        QFETCH(int, code);
        if (!hasUser(user)) QSKIP("a pyftpdlib habit");
        CamDocument doc;
        auto d = makeDeliverer(doc, user);
        QVERIFY(!deliver(*d, doc, QStringLiteral("cam.jpg"), "x", false));
        QCOMPARE(d->lastError(), code);
        QVERIFY(d->messageForError(code) != Strings::localized("UNKNOWN_ERROR"));
        QVERIFY(doc.log()
                    ->logEntryAtIndex(doc.log()->logEntryCount() - 1)
                    .contains(d->messageForError(code)));
        QCOMPARE(m_server.files(Folder), QStringList());
    }

    // A waited-for (scripted) delivery while a worker runs fails with FtpBusy
    // and leaves the running one alone.
    void busyDelivererRefusesScriptedDelivery()
    {
        CamDocument doc;
        auto d = makeSlowDeliverer(doc);
        Completions done(&doc);
        QVERIFY(d->transferFile(
            writeFile(doc.temporaryDirectory(), "a.jpg", QByteArray(256 * 1024, 'a')), "a.jpg",
            false, false));
        QTRY_VERIFY_WITH_TIMEOUT(d->isBusy(), 10000);
        const QString script = writeFile(TestSupport::makeDir("script"), "s.jpg", "scripted");
        const HXDeliverer::ScriptResult result = d->handleDeliverScriptCommand(script);
        QCOMPARE(result.errorNumber, int(QRMFTPDeliverer::FtpBusy));
        QTRY_COMPARE_WITH_TIMEOUT(done.paths.size(), 2, 30000);
        QCOMPARE(d->lastError(), 0);
        QCOMPARE(m_server.files(Folder), QStringList{"a.jpg"});
    }

    void anonymousLogin()
    {
        CamDocument doc;
        auto d = makeDeliverer(doc);
        d->setAnonymousState(true);
        QCOMPARE(d->userName(), QStringLiteral("anonymous"));
        QCOMPARE(d->password(), CurlFtpAnonymousPassword());
        QVERIFY(!deliver(*d, doc, QStringLiteral("cam.jpg"), "x", false));
        QCOMPARE(d->lastError(), 67); // the test server has no anonymous user
        QVERIFY(m_server.commands().contains(QStringLiteral("- USER anonymous")));
        QCOMPARE(d->storedUserName(), QStringLiteral("user"));
        QCOMPARE(d->storedPassword(), FtpServer::Password);
    }

    // The document keeps no password; the credential store does. Anonymous
    // login on keeps the real user and password; an older clear-text password is read.
    void archive_data()
    {
        QTest::addColumn<bool>("anonymous");
        QTest::newRow("own login") << false;
        QTest::newRow("anonymous login on") << true;
    }
    void archive()
    {
        QFETCH(bool, anonymous);
        CamDocument doc;
        auto d = makeDeliverer(doc);
        d->setAnonymousState(anonymous);
        d->setUseEPSVState(false);
        d->setPermutationType(PermutationNumbering::Cycling);
        d->setPermutationToValue(9);
        d->setPermutationFromValue(5);
        d->setPermutationNextValue(7);
        const QByteArray bytes = Archive::encodeRoot(Archive::encodeObject(*d));
        d->documentSaved(); // the password follows the saved document into the keyring
        QVERIFY(!bytes.contains(FtpServer::Password.toUtf8()));
        QVERIFY(!bytes.contains(CurlFtpAnonymousPassword().toUtf8()));

        QString error;
        ArchiveReader reader;
        auto back = reader.readObject<QRMFTPDeliverer>(*Archive::decodeRoot(bytes, &error), "d");
        QVERIFY2(back, qPrintable(reader.error()));
        QCOMPARE(back->storedUserName(), QStringLiteral("user"));
        QCOMPARE(back->storedPassword(), FtpServer::Password);
        QCOMPARE(back->anonymousState(), anonymous);
        QCOMPARE(back->useEPSVState(), false);
        QCOMPARE(back->serverName(), d->serverName());
        QCOMPARE(back->folderName(), m_server.remote(Folder));
        QCOMPARE(back->permutationType(), int(PermutationNumbering::Cycling));
        QCOMPARE(back->permutationNextValue(), 7);
        back->setAnonymousState(false);
        QCOMPARE(back->userName(), QStringLiteral("user"));
    }

    // An older document: its clear-text password is read, its missing EPSV key means on.
    void legacyPasswordIsRead()
    {
        QRMFTPDeliverer old;
        old.setServerName(QStringLiteral("old.example.com"));
        old.setUserName(QStringLiteral("cam"));
        const QCborValue encoded = Archive::encodeObject(old);
        QCborArray body = encoded.taggedValue().toArray();
        QCborMap own = body.at(2).toMap();
        own.insert(QStringLiteral("passwordkey"), QStringLiteral("clear text"));
        own.remove(QStringLiteral("useEPSVKey"));
        body[2] = own;
        ArchiveReader reader;
        auto d = reader.readObject<QRMFTPDeliverer>(QCborValue(encoded.tag(), body),
                                                    QStringLiteral("d"));
        QVERIFY2(d, qPrintable(reader.error()));
        QCOMPARE(d->password(), QStringLiteral("clear text"));
        QVERIFY(d->useEPSVState()); // a missing key means on
        const QByteArray again = Archive::encodeRoot(Archive::encodeObject(*d));
        QVERIFY(!again.contains("clear text"));
        d->documentSaved(); // saved again, the password moves into the keyring
        QCOMPARE(m_credentials->readPassword(CredentialStore::SiteService,
                                             CredentialStore::siteKey("old.example.com", "cam")),
                 std::optional<QString>("clear text"));
    }

    void scriptingPasswordIsWriteOnly()
    {
        CamDocument doc;
        auto d = makeDeliverer(doc);
        QCOMPARE(d->sitePassword(), QString());
        d->setSitePassword(QStringLiteral("new one"));
        QCOMPARE(d->storedPassword(), QStringLiteral("new one"));
        QCOMPARE(d->sitePassword(), QString());
        doc.undoManager().closeImplicitGroup();
        doc.undoManager().undo();
        QCOMPARE(d->storedPassword(), FtpServer::Password);
    }

    void errorTexts()
    {
        QRMFTPDeliverer d;
        QCOMPARE(d.messageForError(0), Strings::lookup("curlmsg", "FTP Error Code: 0"));
        QCOMPARE(d.messageForError(CurlFtpUnsafeName),
                 Strings::lookup("curlmsg", "FTP Error Code: 1002"));
        QCOMPARE(d.messageForError(4711), Strings::localized("UNKNOWN_ERROR"));
        QVERIFY(d.password().isEmpty()); // no built-in password
    }

    // The test runs on a worker; its answer comes on the main thread.
    void transferTestReportsTheResult()
    {
        CamDocument doc;
        auto d = makeDeliverer(doc);
        QSignalSpy ended(d.get(), &HXDeliverer::transferTestEnded);
        QVERIFY(d->transferTest());
        QVERIFY(d->transferTestRunning());
        QVERIFY(!d->transferTest()); // one at a time
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QVERIFY(!d->transferTestRunning());
        d->setFolderName(m_server.remote(QStringLiteral("/pub/none")));
        QVERIFY(d->transferTest());
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 30000);
        QCOMPARE(ended[0][0].toInt(), 0);
        QCOMPARE(ended[0][1].toString(), Strings::localized("FTP_TEST_SUCCEEDED"));
        QCOMPARE(ended[1][0].toInt(), 9);
        QCOMPARE(ended[1][1].toString(), d->messageForError(9));
        // A test leaves the deliverer's own error alone.
        QCOMPARE(d->lastError(), 0);

        d->setServerName(QString());
        QVERIFY(!d->transferTest());
        QCOMPARE(ended.size(), 3);
        QCOMPARE(ended[2][1].toString(), Strings::localized("FTP_TEST_NO_SERVER"));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int status = 0;
    for (const FtpServer::Kind kind : {FtpServer::Pyftpdlib, FtpServer::Vsftpd}) {
        FtpDelivererTest test(kind);
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}
#include "tst_FtpDeliverer.moc"
