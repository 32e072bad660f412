// Test servers die with their test, however the test ends. A child test
// process starts them and is killed, as a crash or ctest's time-out kills it;
// this process adopts whatever the child leaves (PR_SET_CHILD_SUBREAPER), so
// every server that outlives it would stay its child for good.

#include "fixtures/FtpServer.h"
#include "fixtures/SshServer.h"

#include <QTcpSocket>
#include <QtTest>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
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
    SshServer sshd;
    QByteArray leaves; // what the servers leave on the machine while they run
    if (mode == "ftp") {
        pyftpdlib = std::make_unique<FtpServer>(FtpServer::Pyftpdlib);
        vsftpd = std::make_unique<FtpServer>(FtpServer::Vsftpd);
        if (!pyftpdlib->start() || !vsftpd->start()) ::_exit(2);
        // A session of each listener, frozen: it never reads that its client
        // went, so only the fixture's end can end it.
        for (const quint16 port :
             {vsftpd->port(), vsftpd->slowHost().section(u':', 1).toUShort()}) {
            auto* session = new QTcpSocket(&app);
            session->connectToHost(QHostAddress::LocalHost, port);
            if (!session->waitForReadyRead(30000) || !session->readAll().startsWith("220"))
                ::_exit(3);
        }
        if (!vsftpd->freeze(true)) ::_exit(4);
    }
    if (mode == "ssh") {
        if (!sshd.start(nullptr)) ::_exit(2);
        leaves = " " + sshd.user().toUtf8() + ' ' + QFile::encodeName(sshd.work());
    }
    ::printf("READY %d%s\n", int(::getpid()), leaves.constData());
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

// The "READY <pid> [<what the servers leave>]" line of a child: the pid, or 0.
pid_t readyPid(int fd, int timeoutMs, QList<QByteArray>* leaves = nullptr)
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
    if (!line.startsWith("READY ")) return 0;
    QList<QByteArray> fields = line.mid(6).split(' ');
    const pid_t pid = pid_t(fields.takeFirst().toInt());
    if (leaves) *leaves = fields;
    return pid;
}

// Reaps what has ended; true once no child of this process is left.
bool noChildLeft()
{
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        return pid < 0 && errno == ECHILD;
    }
}

struct Process
{
    pid_t pid = 0;
    pid_t parent = 0;
    bool zombie = false;
};

std::optional<Process> readProcess(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold anything, so read from its end.
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2) return std::nullopt;
    return Process{pid, pid_t(fields[1].toInt()), fields[0] == "Z"};
}

// Every living process below this one.
std::vector<Process> descendants()
{
    std::vector<Process> all;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number) continue;
        if (const auto process = readProcess(pid); process && !process->zombie)
            all.push_back(*process);
    }
    std::vector<Process> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const Process& p : all)
            if (p.parent == parent) {
                found.push_back(p);
                parents.push_back(p.pid);
            }
    }
    return found;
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
        QTest::addColumn<int>("processes");    // at least this many run before the kill

        // The child, pyftpdlib, vsftpd's starter, its two listeners and a session of each.
        QTest::newRow("FTP servers") << QString() << QByteArray("ftp") << false << 7;
        const QString keyring = QStringLiteral(PICTAVO_FIXTURES_DIR "/keyring_session.sh");
        // The script, the bus, the keyring daemon and the test.
        QTest::newRow("keyring session, its test killed")
            << keyring << QByteArray("keyring") << false << 4;
        QTest::newRow("keyring session killed") << keyring << QByteArray("keyring") << true << 4;
        // The child, the sshd script and sshd. The script removes its folder; its
        // user never was one of the machine's.
        QTest::newRow("sshd") << QString() << QByteArray("ssh") << false << 3;
    }

    void killedTestLeavesNoServer()
    {
        QFETCH(QString, wrapper);
        QFETCH(QByteArray, mode);
        QFETCH(bool, killWrapper);
        QFETCH(int, processes);
        if (mode == "ssh" && (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/sbin/sshd"))))
            QSKIP("the sshd fixture needs root and OpenSSH's sshd");

        QStringList arguments{QCoreApplication::applicationFilePath()};
        if (!wrapper.isEmpty()) arguments.prepend(wrapper);
        const Child child = spawn(arguments, mode);
        QVERIFY(child.pid > 0);
        QList<QByteArray> leaves;
        const pid_t test = readyPid(child.output, 60000, &leaves);
        ::close(child.output);
        QVERIFY2(test > 0, "the child did not start its servers");
        const std::vector<Process> running = descendants();
        QVERIFY2(int(running.size()) >= processes, qPrintable(QString::number(running.size())));

        // Who reaps a server does not matter (a script may end and reap its own
        // when the test's pipe closes); as this process adopts every orphan,
        // none is left once it has no child.
        QCOMPARE(::kill(killWrapper ? child.pid : test, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(noChildLeft(), 30000);
        if (mode == "ssh") {
            QCOMPARE(leaves.size(), 2);
            QCOMPARE(::getpwnam(leaves[0].constData()), nullptr);
            QVERIFY(!QFileInfo::exists(QFile::decodeName(leaves[1])));
        }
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
