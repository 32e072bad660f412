/*
 * Writes small shell scripts into a test folder, runs them through RunScriptAtPath and checks the
 * status handed to the callback, which is the script's own exit code or a named ScriptStatus
 * value. runAndWait makes the asynchronous call look synchronous by running the event loop until
 * the callback arrives. Preferences are reset first because the time limit is kept in
 * UserDefaults.
 */
#include "platform/ScriptRunner.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <csignal>
#include <unistd.h>

namespace {

// Alive and not waiting to be reaped.
bool processRuns(qint64 pid)
{
    // Signal 0 delivers nothing and just tests whether the process can be signalled. A dead
    // process that its parent has not reaped still passes, so the state in /proc has to be read
    // too.
    if (::kill(pid_t(pid), 0) != 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    // The command name stands in brackets and may itself contain spaces or a closing bracket, so
    // the last one is searched for. In "123 (sleep) Z 1" the state letter is two characters after
    // it.
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

QString writeScript(const QString& dir, const QString& name, const QByteArray& body,
                    bool executable = true)
{
    const QString path = dir + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write("#!/bin/sh\n" + body + "\n");
    // Closed before the script is run: buffered bytes must reach the file, and Linux can refuse to
    // execute a file that is still open for writing.
    file.close();
    if (executable)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    return path;
}

// Returns 99999 when no callback comes within 20 seconds. No test expects that number, so the
// comparison in the caller fails and shows it.
int runAndWait(const QString& path)
{
    int status = 12345;
    bool called = false;
    RunScriptAtPath(path, [&](int s) {
        status = s;
        called = true;
    });
    if (!QTest::qWaitFor([&] { return called; }, 20000)) return 99999;
    return status;
}

} // namespace

class ScriptRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so a one-second limit set
    // in one test does not carry over to the next.
    void init() { TestSupport::resetPreferences(); }

    void statuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("status");
        QTest::newRow("success") << "ok.sh" << QByteArray("exit 0") << true << 0;
        QTest::newRow("own exit code") << "three.sh" << QByteArray("exit 3") << true << 3;
        QTest::newRow("not executable")
            << "plain.sh" << QByteArray("exit 0") << false << int(ScriptStatusNotRunnable);
        // $$ is the shell's own process id, so the script ends by a signal and has no exit code to
        // report.
        QTest::newRow("killed by a signal")
            << "crash.sh" << QByteArray("kill -KILL $$") << true << int(ScriptStatusCrashed);
        // The body is empty because statuses() replaces the whole file, first line included, for
        // this row.
        QTest::newRow("bad interpreter")
            << "broken.sh" << QByteArray() << true << int(ScriptStatusLaunchFailed);
    }

    void statuses()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(bool, executable);
        QFETCH(int, status);
        const QString dir = TestSupport::makeDir("scripts");
        QString path = writeScript(dir, name, body, executable);
        if (name == "broken.sh") {
            // Opening for writing empties the file but keeps its permissions. It stays executable,
            // so the run gets past that check and fails at the missing interpreter.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/nonexistent/interpreter\n");
        }
        QCOMPARE(runAndWait(path), status);
    }

    void missingAndFolders()
    {
        const QString dir = TestSupport::makeDir("scripts");
        QCOMPARE(runAndWait(dir + "/missing.sh"), int(ScriptStatusNotRunnable));
        // Folders normally carry execute permission, so that bit alone does not make a path
        // runnable.
        QCOMPARE(runAndWait(dir), int(ScriptStatusNotRunnable));
        QCOMPARE(runAndWait(QString()), int(ScriptStatusNotRunnable));
    }

    void noShellInTheWay()
    {
        // A name a shell would split or chain runs as the file itself, with no arguments,
        // in its own folder.
        const QString dir = TestSupport::makeDir("scripts");
        const QString marker = dir + "/marker";
        // $# is the number of arguments: with even one, the script exits with 7 and not 0. It then
        // records its working folder in the marker file.
        const QString path =
            writeScript(dir, "a b;touch injected.sh",
                        "[ $# -eq 0 ] || exit 7\npwd > \"" + marker.toUtf8() + "\"");
        QCOMPARE(runAndWait(path), 0);
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()).trimmed(), QFileInfo(dir).canonicalFilePath());
        QVERIFY(!QFile::exists(dir + "/injected.sh") ||
                QFileInfo(dir + "/injected.sh").size() == 0);
        QVERIFY(!QFile::exists(QDir::currentPath() + "/injected.sh"));
    }

    void timeLimitStopsTheScriptWithoutBlocking()
    {
        UserDefaults::standard().setInteger(ScriptTimeLimitKey, 1);
        const QString dir = TestSupport::makeDir("scripts");
        // exec replaces the shell with sleep, so the process that hits the limit is the script's
        // own and it leaves no child.
        const QString path = writeScript(dir, "hang.sh", "exec sleep 600");
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // With a limit of one second, a free event loop gives about 1000 / 50 = 20 ticks; a
        // blocking run would give none.
        ticker.start(50);
        QCOMPARE(runAndWait(path), int(ScriptStatusTimedOut));
        QVERIFY(ticks > 0); // the event loop kept running while the script hung
    }

    // What a timed-out script started goes with it: it ran in a process group of its own.
    void timeLimitStopsWhatTheScriptStarted()
    {
        UserDefaults::standard().setInteger(ScriptTimeLimitKey, 1);
        const QString dir = TestSupport::makeDir("scripts");
        const QString pidFile = dir + "/child.pid";
        // $! is the id of the first background sleep. The final wait keeps the script itself alive
        // until the limit strikes.
        const QString path =
            writeScript(dir, "spawner.sh",
                        "sleep 600 &\necho $! > \"" + pidFile.toUtf8() + "\"\nsleep 600 &\nwait");
        QCOMPARE(runAndWait(path), int(ScriptStatusTimedOut));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 child = file.readAll().trimmed().toLongLong();
        QVERIFY(child > 0);
        // Polled, because the child's end and its reaping happen apart from the callback.
        // processRuns counts an unreaped child as gone.
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(child), 20000);
    }

    void settingFallsBackOnNonsense()
    {
        // A negative limit and an absent one both give the default, while 30 is taken as it is.
        UserDefaults::standard().setInteger(ScriptTimeLimitKey, -4);
        QCOMPARE(ScriptTimeLimitSeconds(), int(DefaultScriptTimeLimitSeconds));
        UserDefaults::standard().remove(ScriptTimeLimitKey);
        QCOMPARE(ScriptTimeLimitSeconds(), int(DefaultScriptTimeLimitSeconds));
        UserDefaults::standard().setInteger(ScriptTimeLimitKey, 30);
        QCOMPARE(ScriptTimeLimitSeconds(), 30);
    }

    void cancelledOrOrphanedRunsCallNothing()
    {
        const QString dir = TestSupport::makeDir("scripts");
        const QString path = writeScript(dir, "slow.sh", "sleep 2");
        bool called = false;
        {
            // Destroyed at the closing brace, while the script is still in its two-second sleep;
            // that must silence the callback.
            QObject context;
            RunScriptAtPath(
                path, [&](int) { called = true; }, &context);
        }
        ScriptRun* run = RunScriptAtPath(path, [&](int) { called = true; });
        run->cancel();
        // Runs the event loop so that a callback set off by the cancel or by the lost context
        // would have time to arrive.
        QTest::qWait(300);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(ScriptRunnerTest)
#include "tst_ScriptRunner.moc"
