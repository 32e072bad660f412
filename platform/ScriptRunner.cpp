/*
 * Runs a script as a child process and reports its end as one status number. RunScriptAtPath ties
 * a process and a time limit to a ScriptRun, and the outcomes meet in one lambda that emits the
 * signal, calls the callback and schedules the run's deletion. cancel() drops the callback first
 * and then kills the script; the destructor does the same.
 */
#include "platform/ScriptRunner.h"

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

struct ScriptRun::Private
{
    QProcess* process = nullptr;
    QTimer* limit = nullptr;
    std::function<void(int)> done;
    bool timedOut = false;
    bool ended = false;
};

namespace {
// A script runs in a process group of its own, so stopping it stops every
// process it started too.
void stopGroup(QProcess* process)
{
    // A negative pid addresses the whole group, whose id equals the script's pid because of
    // setsid(). The pid is 0 when nothing runs, and kill with 0 would hit this program's own
    // group.
    const qint64 pid = process->processId();
    if (pid > 0) ::kill(-pid_t(pid), SIGKILL);
    // Reaches a child that has not called setsid() yet, when its group does not exist.
    process->kill();
}
} // namespace

ScriptRun::ScriptRun(QObject* parent) : QObject(parent), d(new Private) {}

ScriptRun::~ScriptRun()
{
    // Must come before the delete: waiting can deliver the process's finished signal, whose
    // handler still reads d.
    cancel();
    delete d;
}

void ScriptRun::cancel()
{
    // Cleared before the wait below, which can run the finish path while cancel() is still active.
    d->done = nullptr;
    if (d->process && d->process->state() != QProcess::NotRunning) {
        stopGroup(d->process);
        d->process->waitForFinished(1000);
    }
}

int ScriptTimeLimitSeconds()
{
    UserDefaults& defaults = UserDefaults::standard();
    if (!defaults.contains(ScriptTimeLimitKey)) return DefaultScriptTimeLimitSeconds;
    const qint64 seconds = defaults.integerForKey(ScriptTimeLimitKey);
    // Zero or less means the default, and the cap of a day keeps the cast in range: 100000 becomes
    // 86400.
    return seconds > 0 ? int(std::min<qint64>(seconds, 24 * 3600)) : DefaultScriptTimeLimitSeconds;
}

ScriptRun* RunScriptAtPath(const QString& path, std::function<void(int)> done, QObject* context)
{
    auto* run = new ScriptRun(context);
    run->d->done = std::move(done);
    QPointer<ScriptRun> guard(run);
    auto finish = [guard](int status) {
        if (!guard || guard->d->ended) return;
        guard->d->ended = true;
        if (guard->d->limit) guard->d->limit->stop();
        // Moved to a local because a slot of finished, or the callback itself, may delete the run;
        // that is also why guard is tested again before deleteLater.
        auto done = std::move(guard->d->done);
        guard->d->done = nullptr;
        emit guard->finished(status);
        if (done) done(status);
        if (guard) guard->deleteLater();
    };

    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isExecutable()) {
        // Answered from the event loop, like every other outcome.
        QTimer::singleShot(0, run, [finish] { finish(ScriptStatusNotRunnable); });
        return run;
    }

    auto* process = new QProcess(run);
    run->d->process = process;
    process->setProgram(info.absoluteFilePath());
    process->setArguments({});
    process->setWorkingDirectory(info.absolutePath());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child before the program is loaded, where only async-signal-safe calls are
    // allowed.
    process->setChildProcessModifier([] { ::setsid(); });

    auto* limit = new QTimer(run);
    run->d->limit = limit;
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, run, [guard, process] {
        if (!guard) return;
        // Set before the kill, so the end that follows is reported as a timeout.
        guard->d->timedOut = true;
        SystemLog::write(
            QStringLiteral("A script ran out of time and was stopped: %1").arg(process->program()));
        stopGroup(process);
    });
    QObject::connect(
        process, &QProcess::errorOccurred, run, [finish, process](QProcess::ProcessError error) {
            // A failed start brings no finished signal, so it is answered here; a crash does bring
            // one and is left to that handler.
            if (error == QProcess::FailedToStart) {
                SystemLog::write(
                    QStringLiteral("A script could not be started: %1").arg(process->program()));
                finish(ScriptStatusLaunchFailed);
            }
        });
    QObject::connect(process, &QProcess::finished, run,
                     [finish, guard](int exitCode, QProcess::ExitStatus exitStatus) {
                         if (!guard) return;
                         // Tested first, since the SIGKILL of a timeout also shows up as
                         // CrashExit.
                         if (guard->d->timedOut)
                             finish(ScriptStatusTimedOut);
                         else if (exitStatus == QProcess::CrashExit)
                             finish(ScriptStatusCrashed);
                         else
                             finish(exitCode);
                     });
    limit->start(std::chrono::seconds(ScriptTimeLimitSeconds()));
    process->start(QIODevice::NotOpen);
    return run;
}
