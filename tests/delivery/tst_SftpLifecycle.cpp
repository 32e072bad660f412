// The life of an SFTP session against a real sshd on 127.0.0.1: many
// connections leave nothing behind, a child that ends at once, stops after a
// write or makes no progress ends its chains, a changed login reconnects, and
// the child's environment and arguments are safe.

#include "delivery/SFTPTransfer.h"
#include "fixtures/SshServer.h"
#include "platform/UserDefaults.h"
#include "support/SftpServerTest.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const QString Password = QStringLiteral("pw: \"x\" !y é");

// The children of this process that have ended and were never waited for.
int zombieChildren()
{
    int zombies = 0;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // The name in parentheses may hold spaces: state and parent follow its end.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self && fields[0] == "Z") ++zombies;
    }
    return zombies;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

bool processExists(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

} // namespace

class SftpLifecycleTest : public SftpServerTest
{
    Q_OBJECT

public:
    SftpLifecycleTest() : SftpServerTest(Password) {}

private slots:
    void initTestCase() { startServer(); }

    void init()
    {
        if (beginTest()) m_server.clear();
    }
    void cleanup() { m_trace.stop(); }

    // Many connections leave no descriptor and no child behind.
    void connectAndExitCycles()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        useClient(SshServer::Key::Plain);
        SFTPTransfer t;
        QSignalSpy connected(&t, &SFTPTransfer::connected);
        auto cycle = [&] {
            const int before = int(connected.size());
            if (t.transferConnectToSite(m_server.host(), login()) != SFTPCode::Connecting)
                return false;
            if (!QTest::qWaitFor([&] { return connected.size() > before; }, 30000)) return false;
            return t.transferDisconnect() == 0;
        };
        QVERIFY(cycle());
        const int descriptors = openDescriptors();
        for (int i = 0; i < 200; ++i)
            QVERIFY2(cycle(), qPrintable(QString::number(i)));
        QTRY_COMPARE_WITH_TIMEOUT(zombieChildren(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= descriptors, 10000);
    }

    // A program that ends at once fails what was queued, and is reaped.
    void programThatExitsAtOnce_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("false") << "/bin/false";
        QTest::newRow("prints and ends") << "/bin/echo";
    }
    void programThatExitsAtOnce()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(QString, program);
        UserDefaults::standard().setString(SFTPTransfer::BinaryPathKey, program);
        SFTPTransfer t;
        QCOMPARE(upload(t, source("x"), QString(), QStringLiteral("cam.jpg")), 1);
        QCOMPARE(t.connectionStatus(), SFTPCommServer::Closed);
        QTRY_COMPARE_WITH_TIMEOUT(zombieChildren(), 0, 10000);
        QCOMPARE(m_server.files(), QStringList());
    }

    // sftp stopped right after a command was written: the next command waits
    // for its prompt, so each chain gets its own result.
    void lateEcho()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        SFTPTransfer t;
        QCOMPARE(t.transferPathExists(QString(), m_server.host(), login(), true), 0);
        const pid_t pid = t.sftpPid();
        QVERIFY(processExists(pid));
        QCoreApplication::processEvents(); // what was written so far
        QSignalSpy written(&t, &SFTPTransfer::commandWritten);
        QSignalSpy finished(&t, &SFTPTransfer::transferFinished);
        QVERIFY(::kill(pid, SIGSTOP) == 0);
        QCOMPARE(t.transferUploadFile(source("first"), m_server.host(), QString(),
                                      QStringLiteral("a.jpg"), login(), QStringLiteral("a.tmp"),
                                      false, true, 1),
                 0);
        QCOMPARE(t.transferUploadFile(source("second"), m_server.host(), QString(),
                                      QStringLiteral("b.jpg"), login(), QStringLiteral("b.tmp"),
                                      false, true, 2),
                 0);
        // Both chains are queued; only the first command went out.
        QCoreApplication::processEvents();
        QCOMPARE(written.size(), 1);
        QVERIFY(written.at(0).at(1).toString().startsWith(QStringLiteral("put ")));
        QVERIFY(::kill(pid, SIGCONT) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
        for (const auto& notice : finished)
            QCOMPARE(notice.at(1).toMap().value(QStringLiteral("commandResultCode")).toInt(), 0);
        QCOMPARE(m_server.files(), (QStringList{"a.jpg", "b.jpg"}));
        QCOMPARE(m_server.contents(QStringLiteral("b.jpg")), QByteArray("second"));
    }

    // A child that makes no progress ends its chains with 68 and is killed;
    // shutdown does not wait for a stuck child either.
    void stuckChild_data()
    {
        QTest::addColumn<bool>("shutDown");
        QTest::newRow("no progress") << false;
        QTest::newRow("shutdown") << true;
    }
    void stuckChild()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        QFETCH(bool, shutDown);
        SFTPCommServer::setProgressLimit(shutDown ? 60s : 1s);
        SFTPTransfer t;
        QCOMPARE(t.transferPathExists(QString(), m_server.host(), login(), true), 0);
        const pid_t pid = t.sftpPid();
        QSignalSpy finished(&t, &SFTPTransfer::transferFinished);
        QVERIFY(::kill(pid, SIGSTOP) == 0);
        QCOMPARE(t.transferUploadFile(source("x"), m_server.host(), QString(),
                                      QStringLiteral("a.jpg"), login(), QStringLiteral("a.tmp"),
                                      false, true, 7),
                 0);
        if (shutDown) {
            t.shutdown();
            QVERIFY(t.isShutDown());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
            QCOMPARE(
                finished.at(0).at(1).toMap().value(QStringLiteral("commandResultCode")).toInt(),
                68);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!processExists(pid), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(zombieChildren(), 0, 10000);
        if (!shutDown) {
            // The next operation connects again.
            QCOMPARE(upload(t, source("again"), QString(), QStringLiteral("b.jpg")), 0);
            QVERIFY(t.sftpPid() != pid);
        }
    }

    // A kept connection with nothing to do is not a stalled one: it stays open,
    // silently, past the time a busy one may go without progress.
    void idleKeptConnectionStays()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        SFTPCommServer::setProgressLimit(500ms);
        SFTPTransfer t;
        QCOMPARE(upload(t, source("x"), QString(), QStringLiteral("a.jpg")), 0);
        const pid_t pid = t.sftpPid();
        QSignalSpy ended(&t, &SFTPTransfer::connectionEnded);
        QSignalSpy errors(&t, &SFTPTransfer::errorOccurred);
        QVERIFY(!ended.wait(2000));
        QCOMPARE(errors.size(), 0);
        QCOMPARE(t.sftpPid(), pid);
        QCOMPARE(upload(t, source("y"), QString(), QStringLiteral("b.jpg")), 0);
        QCOMPARE(t.sftpPid(), pid);
    }

    // Another user, password or port is another connection.
    void changedLoginReconnects()
    {
        if (!m_ready) QSKIP(qPrintable(m_why));
        SFTPTransfer t;
        QCOMPARE(t.transferPathExists(QString(), m_server.host(), login(), true), 0);
        const pid_t first = t.sftpPid();
        QCOMPARE(
            t.transferPathExists(QString(), m_server.host(), login(QStringLiteral("wrong")), true),
            10);
        QVERIFY(!processExists(first) || t.sftpPid() != first);
        QCOMPARE(t.transferPathExists(QString(), QStringLiteral("sftp://") + m_server.host(),
                                      login(), true),
                 0);
        QCOMPARE(t.transferPathExists(QString(), QStringLiteral("127.0.0.1:%1").arg(closedPort()),
                                      login(), true),
                 1);
    }

    // The child's environment and arguments: UTF-8, no display or askpass, the
    // port as an option, the destination after "--", never "-1".
    void childEnvironmentAndArguments()
    {
        const QString folder = TestSupport::makeDir(QStringLiteral("child"));
        const QString program = folder + QStringLiteral("/sftp");
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\nenv > \"$(dirname \"$0\")/env\"\nfor a in \"$@\"; do echo \"$a\"; done > "
            "\"$(dirname \"$0\")/args\"\nexit 1\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UserDefaults::standard().setString(SFTPTransfer::BinaryPathKey, program);
        qputenv("DISPLAY", ":99");
        qputenv("SSH_ASKPASS", "/usr/bin/ssh-askpass");
        SFTPTransfer t;
        t.setForceSSH1(true);
        QCOMPARE(t.transferPathExists(QString(), QStringLiteral("sftp://127.0.0.1:2222"),
                                      {QStringLiteral("-oProxyCommand=x"), QStringLiteral("pw")},
                                      true),
                 1);
        qunsetenv("DISPLAY");
        qunsetenv("SSH_ASKPASS");
        QFile env(folder + QStringLiteral("/env"));
        QVERIFY(env.open(QIODevice::ReadOnly));
        const QStringList variables = QString::fromUtf8(env.readAll()).split(u'\n');
        QVERIFY(variables.contains(QStringLiteral("LC_ALL=C.UTF-8")));
        QVERIFY(variables.filter(QRegularExpression(QStringLiteral("^(DISPLAY|SSH_ASKPASS)=")))
                    .isEmpty());
        QFile args(folder + QStringLiteral("/args"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QStringList arguments =
            QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(arguments.contains(QStringLiteral("-oPort=2222")));
        QVERIFY(arguments.contains(QStringLiteral("-oStrictHostKeyChecking=ask")));
        QVERIFY(!arguments.contains(QStringLiteral("-1")));
        QCOMPARE(arguments.mid(arguments.size() - 2),
                 (QStringList{QStringLiteral("--"), QStringLiteral("-oProxyCommand=x@127.0.0.1")}));
    }
};

QTEST_MAIN(SftpLifecycleTest)
#include "tst_SftpLifecycle.moc"
