// The FTP deliverer against a real FTP server on 127.0.0.1, with the
// in-memory credential store standing in for the keychain.

#include "delivery/CredentialStore.h"
#include "delivery/QRMFTPDeliverer.h"
#include "fixtures/FtpServer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "platform/Archive.h"
#include "platform/InfoDictionary.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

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

// Counts the completion notifications of one document.
struct Completions
{
    QStringList paths;
    ObserverToken token;
    explicit Completions(const CamDocument* doc)
    {
        token = NotificationCenter::defaultCenter().addObserver(
            DelivererCompletedNotification, doc,
            [this](const Notification& n) { paths << n.userInfo.value(FilePathKey).toString(); });
    }
};

} // namespace

class FtpDelivererTest : public QObject
{
    Q_OBJECT

    FtpServer m_server;
    MemoryCredentialStore* m_credentials = nullptr;

    std::shared_ptr<QRMFTPDeliverer> makeDeliverer(CamDocument& doc,
                                                   const QString& user = QStringLiteral("user"))
    {
        auto d = std::make_shared<QRMFTPDeliverer>();
        d->setDocument(&doc);
        d->setServerName(QStringLiteral("ftp://") + m_server.host());
        d->setUserName(user);
        d->setPassword(FtpServer::passwordOf(user));
        d->setFolderName(Folder);
        return d;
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
        m_server.makeFolder(Folder);
        m_server.clearFolder(Folder);
        m_server.clearCommands();
    }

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
        d->setFolderName(folder);
        d->setPermutationType(PermutationNumbering::Rolling);
        d->setPermutationToValue(3);
        Completions done(&doc);
        const QString source =
            writeFile(doc.temporaryDirectory(), QStringLiteral("cam.jpg"), "new");
        QVERIFY(d->transferFile(source, name, true, false));
        QTRY_COMPARE_WITH_TIMEOUT(done.paths.size(), 1, 30000);
        QCOMPARE(d->lastError(), code);
        QCOMPARE(d->permutationNextValue(), 0);
        QVERIFY(doc.log()
                    ->logEntryAtIndex(doc.log()->logEntryCount() - 1)
                    .contains(d->messageForError(code)));
        QCOMPARE(m_server.files(Folder), QStringList{"cam0.jpg"});
        QCOMPARE(m_server.contents(Folder + QStringLiteral("/cam0.jpg")), QByteArray("published"));
        if (code == CurlFtpUnsafeName)
            QCOMPARE(m_server.commands().filter(QStringLiteral(" STOR ")), QStringList());
        // Only the handed-in file is left beside itself: the hard link went with the report.
        QCOMPARE(QDir(doc.temporaryDirectory()).entryList(QDir::Files), QStringList{"cam.jpg"});
    }

    // An abort stops this deliverer's upload (42, no rename, no .tmp left);
    // another document's deliverer finishes its own.
    void abortLeavesOthersAlone()
    {
        CamDocument mine, theirs;
        auto a = makeDeliverer(mine, QStringLiteral("slow"));
        auto b = makeDeliverer(theirs, QStringLiteral("slow"));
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
        QCOMPARE(m_server.files(Folder), QStringList{"b.jpg"});

        // The abort does not outlive its delivery.
        QVERIFY(deliver(*a, mine, QStringLiteral("c.jpg"), "small", false));
    }

    // An abort that lands while the server's reply to the upload is still on
    // its way leaves that reply unread on the connection. Reused, the stale
    // reply is taken for the answer to the next command and libcurl loses its
    // footing (with its trace on, a crash or a hang in the next delivery); so
    // after a failure the next command always logs in on a fresh connection.
    void abortWhileTheReplyIsOnItsWay()
    {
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
        // The first login, and the fresh one of the clean-up after the abort,
        // which the next file then keeps.
        QCOMPARE(
            m_server.commands().filter(QRegularExpression(QStringLiteral("^\\S+ PASS "))).size(),
            2);
        QVERIFY(!trace.join(u'\n').contains(FtpServer::passwordOf(QStringLiteral("holder"))));
    }

    // A waited-for (scripted) delivery while a worker runs fails with FtpBusy
    // and leaves the running one alone.
    void busyDelivererRefusesScriptedDelivery()
    {
        CamDocument doc;
        auto d = makeDeliverer(doc, QStringLiteral("slow"));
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
        QCOMPARE(back->folderName(), Folder);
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
        d->setFolderName(QStringLiteral("/pub/none"));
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

QTEST_MAIN(FtpDelivererTest)
#include "tst_FtpDeliverer.moc"
