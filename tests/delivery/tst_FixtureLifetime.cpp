// Test servers die with their test, however the test ends. A child test
// process starts them and is killed, as a crash or ctest's time-out kills it;
// this process adopts whatever the child leaves (PR_SET_CHILD_SUBREAPER), so
// every server that outlives it would stay its child for good.

#include "fixtures/FtpServer.h"

#include <QtTest>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const ChildMode = "PICTAVO_FIXTURE_CHILD";

// The child's part: starts its servers, says so with its process id, and
// waits to be killed.
[[noreturn]] void runChild(const QByteArray& mode, int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<FtpServer> pyftpdlib, vsftpd;
    if (mode == "ftp") {
        pyftpdlib = std::make_unique<FtpServer>(FtpServer::Pyftpdlib);
        vsftpd = std::make_unique<FtpServer>(FtpServer::Vsftpd);
        if (!pyftpdlib->start() || !vsftpd->start()) ::_exit(2);
    }
    ::printf("READY %d\n", int(::getpid()));
    ::fflush(stdout);
    for (;;)
        ::pause();
}

struct Child
{
    pid_t pid = -1;
    int output = -1;
};

Child spawn(const QStringList& arguments, const QByteArray& mode)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    std::vector<QByteArray> args;
    for (const QString& a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::setenv(ChildMode, mode.constData(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// The "READY <pid>" line of a child, or 0.
pid_t readyPid(int fd, int timeoutMs)
{
    QByteArray line;
    QDeadlineTimer deadline(timeoutMs);
    while (!line.contains('\n')) {
        pollfd p{fd, POLLIN, 0};
        if (deadline.hasExpired() || ::poll(&p, 1, int(deadline.remainingTime())) <= 0) return 0;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return 0;
        line.append(buffer, n);
    }
    line = line.left(line.indexOf('\n'));
    return line.startsWith("READY ") ? pid_t(line.mid(6).toInt()) : 0;
}

// Reaps what has ended; true once no child of this process is left.
bool noChildLeft(int& reaped)
{
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) {
            ++reaped;
            continue;
        }
        return pid < 0 && errno == ECHILD;
    }
}

} // namespace

class FixtureLifetimeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    void killedTestLeavesNoServer_data()
    {
        QTest::addColumn<QString>("wrapper"); // a script the child runs inside, or none
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("killWrapper"); // kill the script instead of the test inside it
        QTest::addColumn<int>("processes");    // at least this many end in all

        // The child, pyftpdlib, vsftpd's starter and its two listeners.
        QTest::newRow("FTP servers") << QString() << QByteArray("ftp") << false << 5;
        const QString keyring = QStringLiteral(PICTAVO_FIXTURES_DIR "/keyring_session.sh");
        // The script reaps what it ends itself before it ends.
        QTest::newRow("keyring session, its test killed")
            << keyring << QByteArray("keyring") << false << 1;
        // The script, the bus, the keyring daemon and the test.
        QTest::newRow("keyring session killed") << keyring << QByteArray("keyring") << true << 4;
    }

    void killedTestLeavesNoServer()
    {
        QFETCH(QString, wrapper);
        QFETCH(QByteArray, mode);
        QFETCH(bool, killWrapper);
        QFETCH(int, processes);

        QStringList arguments{QCoreApplication::applicationFilePath()};
        if (!wrapper.isEmpty()) arguments.prepend(wrapper);
        const Child child = spawn(arguments, mode);
        QVERIFY(child.pid > 0);
        const pid_t test = readyPid(child.output, 60000);
        ::close(child.output);
        QVERIFY2(test > 0, "the child did not start its servers");

        QCOMPARE(::kill(killWrapper ? child.pid : test, SIGKILL), 0);
        int reaped = 0;
        QTRY_VERIFY_WITH_TIMEOUT(noChildLeft(reaped), 30000);
        QVERIFY2(reaped >= processes, qPrintable(QString::number(reaped)));
    }
};

int main(int argc, char** argv)
{
    const QByteArray mode = qgetenv(ChildMode);
    if (!mode.isEmpty()) runChild(mode, argc, argv);
    QCoreApplication app(argc, argv);
    FixtureLifetimeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FixtureLifetime.moc"
