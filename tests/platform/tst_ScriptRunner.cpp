#include "platform/ScriptRunner.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

QString writeScript(const QString& dir, const QString& name, const QByteArray& body,
                    bool executable = true)
{
    const QString path = dir + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    if (executable)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    return path;
}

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
        QTest::newRow("killed by a signal")
            << "crash.sh" << QByteArray("kill -KILL $$") << true << int(ScriptStatusCrashed);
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
        QCOMPARE(runAndWait(dir), int(ScriptStatusNotRunnable));
        QCOMPARE(runAndWait(QString()), int(ScriptStatusNotRunnable));
    }

    void noShellInTheWay()
    {
        // A name a shell would split or chain runs as the file itself, with no arguments,
        // in its own folder.
        const QString dir = TestSupport::makeDir("scripts");
        const QString marker = dir + "/marker";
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
        const QString path = writeScript(dir, "hang.sh", "exec sleep 600");
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QCOMPARE(runAndWait(path), int(ScriptStatusTimedOut));
        QVERIFY(ticks > 0); // the event loop kept running while the script hung
    }

    void settingFallsBackOnNonsense()
    {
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
            QObject context;
            RunScriptAtPath(
                path, [&](int) { called = true; }, &context);
        }
        ScriptRun* run = RunScriptAtPath(path, [&](int) { called = true; });
        run->cancel();
        QTest::qWait(300);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(ScriptRunnerTest)
#include "tst_ScriptRunner.moc"
