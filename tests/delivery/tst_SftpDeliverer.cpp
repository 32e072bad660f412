// The SFTP deliverer end to end against a real sshd on 127.0.0.1, with the
// in-memory credential store standing in for the keychain.

#include "delivery/CredentialStore.h"
#include "delivery/SFTPDeliverer.h"
#include "fixtures/SshServer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/PipelineNames.h"
#include "platform/Archive.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "support/DeliveryRecorders.h"
#include "support/SftpServerTest.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <csignal>
#include <sys/stat.h>

// Makes the two enums known to Qt's metatype system, so they can be columns of a data table and be
// read with QFETCH. The macros have to stand outside any namespace.
Q_DECLARE_METATYPE(SshServer::Key)
Q_DECLARE_METATYPE(SshServer::HostKey)

namespace {

using namespace std::chrono_literals;

// Holds a space, a colon, double quotes and an exclamation mark, so every test that logs in with
// it also tests how these are passed on.
const QString Password = QStringLiteral("s3cret: \"pw\" !");
// Relative to the login folder. Tests reach the same folder on disk through
// m_server.local(Folder).
const QString Folder = QStringLiteral("pub");

// The host-key question as the program would show it; answered by the test.
struct HostKeyAnswers
{
    QList<SFTPDeliverer::HostKeyQuestion> asked;
    QString answer; // yes, no, or none (the question is left open)
    HostKeyAnswers()
    {
        // The presenter is static and captures this object, so one HostKeyAnswers should exist at
        // a time. The tests declare it before the deliverer, so it is destroyed after it.
        SFTPDeliverer::setHostKeyPresenter(
            [this](SFTPDeliverer& d, const SFTPDeliverer::HostKeyQuestion& question) {
                asked << question;
                if (answer == QLatin1String("none")) return;
                // Answered later, as a person would, not from inside the notice.
                QPointer<SFTPDeliverer> alive(&d);
                const bool yes = answer == QLatin1String("yes");
                // The deliverer may be gone when the timer fires. As the timer's context it
                // cancels the call, and the QPointer checks once more. The answer is copied, so
                // the lambda does not need this object.
                QTimer::singleShot(0, &d, [alive, yes] {
                    if (alive) alive->answerHostKeyQuestion(yes);
                });
            });
    }
    // Takes the presenter out again, since it would otherwise keep a pointer to a destroyed
    // object.
    ~HostKeyAnswers() { SFTPDeliverer::setHostKeyPresenter({}); }
};

} // namespace

// Runs complete deliveries: a test makes a CamDocument and a deliverer for it, starts a transfer,
// waits in the event loop for the completion, then compares error code, files on the server, login
// counts and trace lines. The base class brings the server, the trace and the client settings.
// init() hands every test an empty delivery folder, and tests that need the server skip themselves
// when it is not ready.
class SftpDelivererTest : public SftpServerTest
{
    Q_OBJECT

public:
    SftpDelivererTest() : SftpServerTest(Password) {}

private:
    // Gives a deliverer ready to log in to the test server. Numbering and connection keeping stay
    // at their defaults for the test to change. It gets a pointer to the document, so tests
    // declare the document first and thereby destroy it last.
    std::shared_ptr<SFTPDeliverer> makeDeliverer(CamDocument& doc)
    {
        auto d = std::make_shared<SFTPDeliverer>();
        d->setDocument(&doc);
        d->setServerName(QStringLiteral("sftp://") + m_server.host());
        d->setUserName(m_server.user());
        d->setPassword(Password);
        d->setFolderName(Folder);
        return d;
    }
    // The commands written so far that begin so.
    int writes(const QString& start)
    {
        // The start is escaped, so characters with a meaning in regular expressions count as
        // themselves. Tests take the number before and after a step, because the trace also holds
        // earlier commands.
        return int(m_trace.lines()
                       .filter(QRegularExpression(QStringLiteral("^telling sftp> ") +
                                                  QRegularExpression::escape(start)))
                       .size());
    }
    QString lastLogLine(const CamDocument& doc)
    {
        // Needs at least one entry in the log: with none the index would be -1.
        return doc.log()->logEntryAtIndex(doc.log()->logEntryCount() - 1);
    }

private slots:
    void initTestCase()
    {
        CamDocument::registerArchiveClasses();
        // Installed before the first deliverer exists, so saving and reading passwords does not
        // touch the user's own keyring.
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        startServer();
    }

    void init()
    {
        // Returning here does not skip the test. The tests that need the server check m_ready
        // themselves, so archive(), bookmarksAndUndo() and errorTexts() also run without one.
        if (!beginTest()) return;
        // Removed and made again, because deliveries() compares the complete contents of the
        // folder and files of the row before would count.
        QDir(m_server.local(Folder)).removeRecursively();
        m_server.makeFolder(Folder);
    }
    void cleanup()
    {
        m_trace.stop();
        // A test that fails between STOP and CONT returns early and leaves the server's processes
        // stopped. Continuing them here keeps the next test from hanging; for a running process
        // the signal changes nothing.
        if (m_ready) m_server.signalConnections(QStringLiteral("CONT"));
    }

    // Each row ends with exactly the expected files, readable by all, no
    // temporary file, one completion per file and each file's own code.
    void deliveries_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<SshServer::Key>("key");
        QTest::addColumn<SshServer::HostKey>("hostKey");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("serverPassword");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("trouble");
        // One code per file, joined by commas. The number of codes is also the number of files
        // delivered, so "0,1,0" means three deliveries of which the second fails with 1.
        QTest::addColumn<QString>("codes");        // one per file
        QTest::addColumn<QStringList>("expected"); // name:delivery it holds
        QTest::addColumn<int>("failedTries");

        using K = SshServer::Key;
        using H = SshServer::HostKey;
        const QString pw = Password;
        // For rows without trouble: no key, a known host key and the right password. They differ
        // in numbering, the number of files and whether the connection is kept.
        auto plain = [&](const char* name, int mode, int from, int to, bool keep, const char* codes,
                         const QStringList& expected) {
            QTest::newRow(name) << mode << from << to << keep << K::None << H::Known << QString()
                                << pw << pw << QString() << QString::fromLatin1(codes) << expected
                                << 0;
        };
        // "cam.jpg:1" means that cam.jpg holds the bytes of delivery 1. In the next row three
        // deliveries go to one name, so only the content of the third is left.
        plain("new name below the login folder", 0, 0, 0, true, "0", {"cam.jpg:1"});
        plain("replacement", 0, 0, 0, true, "0,0,0", {"cam.jpg:3"});
        // The values run from 1 to 2, yet three deliveries are expected to end as cam1, cam2 and
        // cam3: sequential numbering goes past the upper value.
        plain("sequential, connection kept", 1, 1, 2, true, "0,0,0",
              {"cam1.jpg:1", "cam2.jpg:2", "cam3.jpg:3"});
        plain("sequential, connection closed after each run", 1, 1, 2, false, "0,0,0",
              {"cam1.jpg:1", "cam2.jpg:2", "cam3.jpg:3"});
        // The newest picture is cam0 and older ones move up. With 0 to 2 and four deliveries,
        // delivery 4 is cam0, 3 is cam1, 2 is cam2, and delivery 1 has dropped out.
        plain("rolling, connection kept", 2, 0, 2, true, "0,0,0,0",
              {"cam0.jpg:4", "cam1.jpg:3", "cam2.jpg:2"});
        plain("rolling, connection closed after each run", 2, 0, 2, false, "0,0,0,0",
              {"cam0.jpg:4", "cam1.jpg:3", "cam2.jpg:2"});

        // For logins and troubles: rolling numbering from 0 to 1 with the connection kept, so at
        // most two files remain.
        auto row = [&](const char* name, K key, H hostKey, const char* answer,
                       const QString& serverPassword, const QString& given, const char* trouble,
                       const char* codes, const QStringList& expected, int failedTries = 0) {
            QTest::newRow(name) << 2 << 0 << 1 << true << key << hostKey
                                << QString::fromLatin1(answer) << serverPassword << given
                                << QString::fromLatin1(trouble) << QString::fromLatin1(codes)
                                << expected << failedTries;
        };
        // The old files must keep both content and name. Rolling renames files, so a failed
        // delivery could otherwise have moved "old" to cam1.
        row("unwritable folder, old files kept", K::None, H::Known, "", pw, pw, "unwritable", "9",
            {"cam0.jpg:old", "cam1.jpg:older"});
        row("missing folder", K::None, H::Known, "", pw, pw, "missing", "37", {});
        row("key login", K::Plain, H::Known, "", pw, "", "", "0", {"cam0.jpg:1"});
        // The password field doubles as the passphrase of the key: what is given here is not the
        // server's password.
        row("key with a passphrase", K::WithPassphrase, H::Known, "", pw, SshServer::Passphrase, "",
            "0", {"cam0.jpg:1"});
        for (const char* password :
             {"with:colon", "with space", "with \"quotes\"", "with !bang", "non-ASCII åçé"})
            row(password, K::None, H::Known, "", QString::fromUtf8(password),
                QString::fromUtf8(password), "", "0,0", {"cam0.jpg:2", "cam1.jpg:1"});
        // The last number is the count of rejected passwords on the server. One means that the
        // wrong password was tried once and not repeated.
        row("wrong password", K::None, H::Known, "", pw, QStringLiteral("wrong"), "", "10", {}, 1);
        row("unknown host key refused", K::Plain, H::Unknown, "no", pw, pw, "", "1", {});
        row("unknown host key accepted", K::Plain, H::Unknown, "yes", pw, pw, "", "0,0",
            {"cam0.jpg:2", "cam1.jpg:1"});
        // No answer ends like a refusal, with code 1, once the time limit set in deliveries() has
        // passed.
        row("unknown host key unanswered", K::Plain, H::Unknown, "none", pw, pw, "", "1", {});
        // A changed key is refused with a code of its own and without asking: deliveries() expects
        // no question for this row.
        row("changed host key", K::Plain, H::Changed, "", pw, pw, "", "12", {});
        // Delivery 2 fails and must not disturb the numbering. Delivery 1 stays cam0 until
        // delivery 3 arrives on a new connection and moves it to cam1, so the folder ends with 3
        // and 1.
        row("sshd killed mid-upload", K::None, H::Known, "", pw, pw, "kill", "0,1,0",
            {"cam0.jpg:3", "cam1.jpg:1"});
        row("sshd stopped mid-upload", K::None, H::Known, "", pw, pw, "stop", "0,68,0",
            {"cam0.jpg:3", "cam1.jpg:1"});
        // Here the local sftp program is paused, not the server. The put is written while it
        // cannot reply, and the late reply must still count as success.
        row("sftp stopped after a write", K::None, H::Known, "", pw, pw, "late echo", "0,0",
            {"cam0.jpg:2", "cam1.jpg:1"});
        row("an sftp program that exits at once", K::None, H::Known, "", pw, pw, "exits", "1", {});
    }
    void deliveries()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(int, mode);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, keep);
        QFETCH(SshServer::Key, key);
        QFETCH(SshServer::HostKey, hostKey);
        QFETCH(QString, answer);
        QFETCH(QString, serverPassword);
        QFETCH(QString, given);
        QFETCH(QString, trouble);
        QFETCH(QString, codes);
        QFETCH(QStringList, expected);
        QFETCH(int, failedTries);

        // Rows bring their own password, which is set before any connection is made. The last line
        // of this method puts the usual one back for the other tests.
        QVERIFY(m_server.setPassword(serverPassword));
        useClient(key, hostKey);
        // The server's counters and the known-hosts file carry over from row to row, so the checks
        // at the end compare with the values taken here.
        const QByteArray knownHosts = m_server.knownHosts();
        const int failedBefore = m_server.failedPasswords();
        const int loginsBefore = m_server.acceptedLogins();
        if (trouble == QLatin1String("unwritable")) {
            QDir(m_server.local(Folder)).removeRecursively();
            // The folder is made anew without write access for the login, and the test puts the
            // two old files in from its own side.
            m_server.makeFolder(Folder, false);
            writeFile(m_server.local(Folder), QStringLiteral("cam0.jpg"), "old");
            writeFile(m_server.local(Folder), QStringLiteral("cam1.jpg"), "older");
        }
        if (trouble == QLatin1String("missing")) QDir(m_server.local(Folder)).removeRecursively();
        if (trouble == QLatin1String("exits"))
            UserDefaults::standard().setString(SFTPTransfer::BinaryPathKey,
                                               QStringLiteral("/bin/false"));
        // Shortens the wait for an upload that makes no progress, so that the stopped server leads
        // to its error after two seconds.
        if (trouble == QLatin1String("stop")) SFTPCommServer::setProgressLimit(2s);
        // The question is left open in this row, so it is this limit that ends it.
        if (answer == QLatin1String("none")) SFTPCommServer::setHostKeyLimit(500ms);
        HostKeyAnswers questions;
        questions.answer = answer;

        CamDocument doc;
        auto d = makeDeliverer(doc);
        d->setPassword(given);
        d->setMaintainConnectionState(keep);
        d->setPermutationType(mode);
        d->setPermutationFromValue(from);
        d->setPermutationToValue(to);
        // Numbering starts at the lower value. With rolling numbering from 0 this means that the
        // first picture becomes cam0.
        d->setPermutationNextValue(from);
        Completions done(&doc);
        const QStringList wanted = codes.split(u',');
        for (int i = 1; i <= wanted.size(); ++i) {
            // Trouble strikes the second of the files: the first shows that the session worked,
            // and a third shows that it recovers.
            const bool troubled = i == 2;
            pid_t sftp = -1;
            // The connections are frozen before the upload starts. A small file could otherwise be
            // complete before the signal is sent, and nothing would fail.
            if (troubled && (trouble == QLatin1String("kill") || trouble == QLatin1String("stop")))
                QVERIFY(m_server.signalConnections(QStringLiteral("STOP")));
            if (troubled && trouble == QLatin1String("late echo")) {
                // The session of the first delivery is still open, as these rows keep the
                // connection, so the process id belongs to the sftp that gets the next put.
                sftp = d->transfer().sftpPid();
                QVERIFY(::kill(sftp, SIGSTOP) == 0);
            }
            // The content is the number of the delivery. This is how the expected list can tell
            // which delivery a file came from.
            const QString source = writeFile(doc.temporaryDirectory(), QStringLiteral("cam.jpg"),
                                             QByteArray::number(i));
            // Counted before the transfer starts, so the wait below sees the put of this file and
            // not one of the file before.
            const int puts = writes(QStringLiteral("put "));
            QVERIFY(d->transferFile(source, QStringLiteral("cam.jpg"), mode != 0, false));
            // Mid-upload: the put has gone to sftp.
            if (troubled &&
                (trouble == QLatin1String("kill") || trouble == QLatin1String("late echo")))
                QTRY_VERIFY_WITH_TIMEOUT(writes(QStringLiteral("put ")) > puts, 30000);
            // The put has been written but the frozen server has not finished it. KILL also ends a
            // stopped process, so the connection breaks with the upload open.
            if (troubled && trouble == QLatin1String("kill"))
                QVERIFY(m_server.signalConnections(QStringLiteral("KILL")));
            // sftp goes on once the command is waiting in its input, so its echo and reply come
            // later than the write.
            if (troubled && trouble == QLatin1String("late echo"))
                QVERIFY(::kill(sftp, SIGCONT) == 0);
            // Waits for the completion of this file before the next one starts. A failed file
            // completes as well, so the count rises in either case.
            QTRY_COMPARE_WITH_TIMEOUT(done.paths.size(), i, 60000);
            QCOMPARE(done.paths.last(), source);
            // Read before the next file, whose delivery would replace the code.
            QCOMPARE(d->lastError(), wanted[i - 1].toInt());
            if (troubled && trouble == QLatin1String("stop"))
                QVERIFY(m_server.signalConnections(QStringLiteral("CONT")));
            // The end of the run.
            NotificationCenter::defaultCenter().post(Notify::AllFilesDelivered, &doc);
        }
        // Nothing more is on its way for these files.
        const int logins = m_server.acceptedLogins() - loginsBefore;
        (void)d->transfer().connectionStatus();
        // Delivers what is still queued, so that a second completion for a file would be counted
        // two lines further down.
        QCoreApplication::processEvents();
        QCOMPARE(d->activeDeliveryCount() + d->completedDeliveryCount(), 0);
        QCOMPARE(done.paths.size(), int(wanted.size()));

        QStringList found;
        for (const QString& name : m_server.files(Folder)) {
            const QString path = Folder + u'/' + name;
            found << name + u':' + QString::fromUtf8(m_server.contents(path));
            // The files in the unwritable row were written by the test itself, so their mode says
            // nothing about the deliverer.
            if (trouble != QLatin1String("unwritable"))
                QCOMPARE(TestSupport::fileMode(m_server.local(path)), 0644);
        }
        QCOMPARE(found, expected);
        // Looks in the login folder, not in the delivery folder: the comparison with the expected
        // list already covers leftovers there.
        QCOMPARE(m_server.files().filter(QStringLiteral(".tmp")), QStringList());
        QCOMPARE(m_server.failedPasswords() - failedBefore, failedTries);
        // With a kept connection one login serves all files; otherwise the end of each run closes
        // it and the next file logs in again. Rows with failures are left out, since a broken
        // session needs an extra login.
        if (key == SshServer::Key::None && wanted.count(QStringLiteral("0")) == wanted.size())
            QCOMPARE(logins, keep ? 1 : int(wanted.size()));
        if (hostKey == SshServer::HostKey::Unknown) {
            // Two files and still one question: once accepted, the key is known for the rest of
            // the session and the user is not asked again.
            QCOMPARE(questions.asked.size(), 1);
            const SFTPDeliverer::HostKeyQuestion& q = questions.asked.first();
            QVERIFY(q.message.contains(q.key.fingerprint));
            QVERIFY(q.key.fingerprint.startsWith(QStringLiteral("SHA256:")));
            // The file of known hosts may change on "yes" alone. A refused or unanswered question
            // must leave it byte for byte as it was.
            QCOMPARE(m_server.knownHosts() != knownHosts, answer == QLatin1String("yes"));
            QCOMPARE(d->hostKeyQuestionOpen(), false);
        } else {
            QCOMPARE(questions.asked.size(), 0);
        }
        // The log line names the file of this delivery, with the host in front.
        if (wanted.last() == QLatin1String("0") && mode == 0)
            QVERIFY2(lastLogLine(doc).contains(m_server.host() + QStringLiteral("/pub/cam.jpg")),
                     qPrintable(lastLogLine(doc)));
        d->shutdown();
        QVERIFY(m_server.setPassword(Password));
    }

    // The failure line names the file that failed, not the one after it;
    // a failed file leaves the numbering where it was.
    void failureNamesTheFailedFile()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        CamDocument doc;
        auto d = makeDeliverer(doc);
        d->setPermutationType(PermutationNumbering::Sequential);
        // The range 5 to 9 makes the number recognisable: the failed file would be cam5, the one
        // after it cam6.
        d->setPermutationFromValue(5);
        d->setPermutationToValue(9);
        d->setPermutationNextValue(5);
        Completions done(&doc);
        // Without its folder the upload fails after the connection has been made, so the numbered
        // name has been chosen by then.
        QDir(m_server.local(Folder)).removeRecursively();
        QVERIFY(d->transferFile(writeFile(doc.temporaryDirectory(), "cam.jpg", "x"),
                                QStringLiteral("cam.jpg"), true, false));
        QTRY_COMPARE_WITH_TIMEOUT(done.paths.size(), 1, 30000);
        QCOMPARE(d->lastError(), 37);
        QVERIFY2(lastLogLine(doc).contains(QStringLiteral("cam5.jpg")),
                 qPrintable(lastLogLine(doc)));
        QVERIFY(lastLogLine(doc).contains(d->messageForError(37)));
        // The next file gets number 5 again, so a failure leaves no gap in the sequence.
        QCOMPARE(d->permutationNextValue(), 5);
        d->shutdown();
    }

    // A session whose connection is not kept closes at the end of any document's run.
    void endOfAnyRunClosesUnkeptSessions_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("kept") << true;
        QTest::newRow("not kept") << false;
    }
    void endOfAnyRunClosesUnkeptSessions()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(bool, keep);
        CamDocument mine, other;
        auto d = makeDeliverer(mine);
        d->setMaintainConnectionState(keep);
        // Connects without delivering a file. The status check that follows makes sure that there
        // is a session to close.
        QCOMPARE(d->verifyDestination(), 1);
        QCOMPARE(d->transfer().connectionStatus(), SFTPCommServer::Connected);
        QSignalSpy ended(&d->transfer(), &SFTPTransfer::connectionEnded);
        // The notice names the other document. The deliverer must act on it all the same, unless
        // its connection is to be kept.
        NotificationCenter::defaultCenter().post(Notify::AllFilesDelivered, &other);
        // Closing takes time, so the status is read after the signal. For a kept connection no
        // signal is expected and there is nothing to wait for.
        if (!keep) QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QCOMPARE(d->transfer().connectionStatus(),
                 keep ? SFTPCommServer::Connected : SFTPCommServer::Closed);
        d->shutdown();
    }

    // The test answers without blocking; without a server it fails with a cause.
    void transferTest_data()
    {
        // An empty text leaves what makeDeliverer() has set, and "-" clears the field.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("code");
        QTest::newRow("reachable folder") << ""
                                          << "" << Folder << 0;
        QTest::newRow("no server") << "-"
                                   << "" << Folder << 6;
        // Names under .invalid are reserved and do not resolve, so this row fails the same way on
        // any network.
        QTest::newRow("unknown server") << "no-such-host.invalid"
                                        << "" << Folder << 6;
        QTest::newRow("no user") << ""
                                 << "-" << Folder << 10;
        QTest::newRow("missing folder") << ""
                                        << ""
                                        << "none" << 37;
        // A path that exists but is a file gives the same code as a missing folder. transferTest()
        // creates that file before every row.
        QTest::newRow("a file, not a folder") << ""
                                              << ""
                                              << "pub/cam.jpg" << 37;
    }
    void transferTest()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, folder);
        QFETCH(int, code);
        writeFile(m_server.local(Folder), QStringLiteral("cam.jpg"), "x");
        CamDocument doc;
        auto d = makeDeliverer(doc);
        if (server == QLatin1String("-"))
            d->setServerName(QString());
        else if (!server.isEmpty())
            d->setServerName(server);
        if (user == QLatin1String("-")) d->setUserName(QString());
        d->setFolderName(folder);
        // Set up before the call, because a test that cannot start may answer at once.
        QSignalSpy answers(d.get(), &HXDeliverer::transferTestEnded);
        const bool started = d->transferTest();
        // The return value and the running state must agree. Whether the test started or not,
        // exactly one answer follows.
        QCOMPARE(started, d->transferTestRunning());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 30000);
        QVERIFY(!d->transferTestRunning());
        // The signal carries the code first and then the text to show, which is the success text
        // for 0 and the deliverer's message for any other code.
        QCOMPARE(answers.at(0).at(0).toInt(), code);
        QCOMPARE(d->lastError(), code);
        QCOMPARE(answers.at(0).at(1).toString(),
                 code == 0 ? Strings::localized(QStringLiteral("SFTP_TEST_SUCCEEDED"))
                           : d->messageForError(code));
        // The same deliverer uploads afterwards as before.
        if (code == 0) QCOMPARE(d->verifyDestination(), 1);
        d->shutdown();
    }

    // Browse connects first; it opens the chooser once connected, at once when
    // connected already, and ends with a sheet when the connection does not come.
    void browse_data()
    {
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<SshServer::HostKey>("hostKey");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("opened");
        using H = SshServer::HostKey;
        QTest::newRow("connected already") << true << H::Known << "" << true;
        QTest::newRow("connects first") << false << H::Known << "" << true;
        QTest::newRow("host key refused") << false << H::Unknown << "no" << false;
        QTest::newRow("host key accepted") << false << H::Unknown << "yes" << true;
        QTest::newRow("changed host key") << false << H::Changed << "" << false;
    }
    void browse()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(bool, connectedBefore);
        QFETCH(SshServer::HostKey, hostKey);
        QFETCH(QString, answer);
        QFETCH(bool, opened);
        useClient(SshServer::Key::None, hostKey);
        HostKeyAnswers questions;
        questions.answer = answer;
        CamDocument doc;
        auto d = makeDeliverer(doc);
        // Opens the session beforehand, so that browsing finds it connected.
        if (connectedBefore) QCOMPARE(d->verifyDestination(), 1);
        QSignalSpy chooser(d.get(), &SiteDeliverer::pathChooserRequested);
        QSignalSpy failed(d.get(), &SFTPDeliverer::browseFailed);
        d->browseFolders();
        if (connectedBefore) {
            // No waiting here: with an open session the request has been sent by the time
            // browseFolders() returns.
            QCOMPARE(chooser.size(), 1);
        } else {
            // While the connection is being made the command is disabled, so it cannot be started
            // twice. Both states must be back to normal after either outcome.
            QVERIFY(d->isBrowserActivating());
            QVERIFY(!d->isBrowseEnabled());
            // Waits for whichever of the two signals comes. Waiting for the expected one alone
            // would turn a wrong outcome into a timeout.
            QTRY_COMPARE_WITH_TIMEOUT(chooser.size() + failed.size(), 1, 30000);
        }
        QCOMPARE(chooser.size(), opened ? 1 : 0);
        QVERIFY(!d->isBrowserActivating());
        QVERIFY(d->isBrowseEnabled());
        if (opened) {
            const QVariantMap site = chooser.at(0).at(0).toMap();
            QCOMPARE(site.value(SiteKeys::UserName).toString(), m_server.user());
            // The key belongs to FTP sites, so its absence shows that the chooser was handed an
            // SFTP site.
            QVERIFY(!site.contains(SiteKeys::UseEPSV));
        } else {
            QCOMPARE(failed.at(0).at(1).toString(), d->messageForError(d->lastError()));
        }
        // A later connection made by an upload opens no chooser.
        d->transfer().transferPathExists(QString(), d->serverName(), {m_server.user(), Password},
                                         true);
        // Gives a request that is merely queued the chance to arrive before the count is compared
        // again.
        QCoreApplication::processEvents();
        QCOMPARE(chooser.size(), opened ? 1 : 0);
        d->shutdown();
    }

    // The document keeps no password; the keyring keeps it under a name of its
    // own; SSH-1 stays a stored choice that no connection uses.
    void archive()
    {
        CamDocument doc;
        auto d = std::make_shared<SFTPDeliverer>();
        d->setDocument(&doc);
        d->setServerName(QStringLiteral("sftp.example.org:2222"));
        d->setUserName(QStringLiteral("cam"));
        d->setPassword(QStringLiteral("secret:one"));
        d->setFolderName(QStringLiteral("www"));
        d->setSshProtocolVersion(1);
        d->setMaintainConnectionState(false);
        d->setPermutationType(PermutationNumbering::Rolling);
        d->setPermutationToValue(4);
        const QByteArray bytes = Archive::encodeRoot(Archive::encodeObject(*d));
        // Called after encoding, as in a real save. The checks below expect the password in the
        // credential store from here on.
        d->documentSaved();
        QVERIFY(!bytes.contains("secret:one"));
        // The key is made from server and user, with the port as part of the server name.
        const QString key = CredentialStore::siteKey(QStringLiteral("sftp.example.org:2222"),
                                                     QStringLiteral("cam"));
        QCOMPARE(CredentialStore::shared().readPassword(CredentialStore::SecureSiteService, key),
                 std::optional<QString>(QStringLiteral("secret:one")));
        // An FTP site with the same server and user would use this service, so the password must
        // not be found under it.
        QCOMPARE(CredentialStore::shared().readPassword(CredentialStore::SiteService, key),
                 std::optional<QString>());

        QString error;
        ArchiveReader reader;
        auto back = reader.readObject<SFTPDeliverer>(*Archive::decodeRoot(bytes, &error), "d");
        QVERIFY2(back, qPrintable(reader.error()));
        // The bytes do not hold the password, as checked above, so it can only have come from the
        // credential store.
        QCOMPARE(back->password(), QStringLiteral("secret:one"));
        QCOMPARE(back->sshProtocolVersion(), 1);
        QCOMPARE(back->maintainConnectionState(), false);
        QCOMPARE(back->folderName(), QStringLiteral("www"));
        QCOMPARE(back->permutationToValue(), 4);

        // An older document: a clear-text password is read, a missing protocol means 0.
        const QCborValue encoded = Archive::encodeObject(*d);
        // The encoded object is a tagged array, and the element at index 2 is the map with the
        // deliverer's own fields. These are copies, so the changed map is put back into the array
        // before the tag is wrapped around it again.
        QCborArray body = encoded.taggedValue().toArray();
        QCborMap own = body.at(2).toMap();
        own.insert(QStringLiteral("passwordkey"), QStringLiteral("clear text"));
        own.remove(QStringLiteral("sshProtocolkey"));
        body[2] = own;
        auto old = reader.readObject<SFTPDeliverer>(QCborValue(encoded.tag(), body), "d");
        QVERIFY2(old, qPrintable(reader.error()));
        // The store still holds "secret:one" for this server and user, so the clear text in the
        // document takes precedence over it.
        QCOMPARE(old->password(), QStringLiteral("clear text"));
        QCOMPARE(old->sshProtocolVersion(), 0);
        d->shutdown();
        back->shutdown();
        old->shutdown();
    }

    // SSH-1 never reaches sftp: such a document still delivers.
    void sshProtocolOneIsNeverUsed()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        CamDocument doc;
        auto d = makeDeliverer(doc);
        d->setSshProtocolVersion(1);
        Completions done(&doc);
        QVERIFY(d->transferFile(writeFile(doc.temporaryDirectory(), "cam.jpg", "x"),
                                QStringLiteral("cam.jpg"), false, false));
        QTRY_COMPARE_WITH_TIMEOUT(done.paths.size(), 1, 30000);
        QCOMPARE(d->lastError(), 0);
        // The stored choice does reach the transfer object. The checks below show that it stops
        // there and is not passed to the program.
        QVERIFY(d->transfer().forceSSH1());
        const QStringList launches = m_trace.lines().filter(QStringLiteral("sftp launch args is"));
        QCOMPARE(launches.size(), 1);
        // The spaces matter: they match -1 as an argument of its own and not as part of a longer
        // one.
        QVERIFY(!launches.first().contains(QStringLiteral(" -1 ")));
        QVERIFY(launches.first().contains(QStringLiteral("-oStrictHostKeyChecking=ask -")));
        // The "--" ends the options, so the user and host after it cannot be read as one, even if
        // they begin with a dash.
        QVERIFY(launches.first().contains(QStringLiteral(" -- ") + m_server.user() + u'@'));
        d->shutdown();
    }

    // Bookmarks carry the SFTP flags; an FTP bookmark gives protocol 0 and keeps
    // its keep-connection flag; choosing the same protocol cell is still a step.
    void bookmarksAndUndo()
    {
        CamDocument doc;
        auto d = std::make_shared<SFTPDeliverer>();
        d->setDocument(&doc);
        d->setDescription(QStringLiteral("Secure"));
        d->setServerName(QStringLiteral("sftp.example.org"));
        d->setSshProtocolVersion(1);
        d->setMaintainConnectionState(false);
        QCOMPARE(d->addBookmarkPressed(), SiteDeliverer::AddResult::Added);
        // Reads the stored map itself and not a Bookmark, so the keys written to the preferences
        // are tested too.
        const QVariantMap entry = UserDefaults::standard()
                                      .object(SiteBookmarks::StoreKey)
                                      .toMap()
                                      .value(QStringLiteral("Secure"))
                                      .toMap();
        QCOMPARE(entry.value(SiteKeys::SshVersion).toInt(), 1);
        QCOMPARE(UserDefaults::toBool(entry.value(SiteKeys::MaintConnect)), false);
        // The option belongs to FTP, and an SFTP bookmark must not carry it.
        QVERIFY(!entry.contains(SiteKeys::UseEPSV));

        SiteBookmarks::Bookmark ftp;
        ftp.name = QStringLiteral("Plain");
        ftp.serverName = QStringLiteral("ftp.example.org");
        ftp.ftp = true;
        ftp.maintainConnection = true;
        SiteBookmarks::put(ftp);
        d->selectBookmark(QStringLiteral("Plain"));
        // Both values differ from what was set above, 1 and false, so the bookmark must have
        // replaced them.
        QCOMPARE(d->sshProtocolVersion(), 0);
        QCOMPARE(d->maintainConnectionState(), true);
        QCOMPARE(d->serverName(), QStringLiteral("ftp.example.org"));

        // Ends the undo group that choosing the bookmark may have opened. The step below then
        // stands alone, and the name checked is its own.
        doc.undoManager().closeImplicitGroup();
        // The value is already 0. Pressing the cell again must still register a step, so this must
        // not return early on an equal value.
        d->sshProtocolChanged(0);
        doc.undoManager().closeImplicitGroup();
        QVERIFY(doc.undoManager().canUndo());
        QCOMPARE(doc.undoManager().undoActionName(),
                 Strings::localized(QStringLiteral("UNDO_DESTINATION_SSH_VERSION")));
        d->shutdown();
    }

    void errorTexts()
    {
        SFTPDeliverer d;
        QCOMPARE(d.displayName(), Strings::localized(QStringLiteral("SECURE_DELIVERER_FTP")));
        // The codes that need a text of their own. The found flag is checked because a lookup
        // without a match could still return some text.
        for (int code : {0, 1, 6, 9, 10, 12, 14, 37, 43, 66, 67, 68, 69}) {
            bool found = false;
            Strings::lookup(QStringLiteral("sftpmsg"),
                            QStringLiteral("SFTP Error Code: %1").arg(code), &found);
            QVERIFY2(found, qPrintable(QString::number(code)));
        }
        // A code without a text gets the general message and not an empty one.
        QCOMPARE(d.messageForError(4711), Strings::localized(QStringLiteral("UNKNOWN_ERROR")));
        d.shutdown();
    }
};

// Unlike the other two tests this one runs with QTEST_MAIN, which creates a GUI application when
// the Gui or Widgets module is in use.
QTEST_MAIN(SftpDelivererTest)
#include "tst_SftpDeliverer.moc"
