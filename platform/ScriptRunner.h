#pragma once
// Runs a user's script: an executable file started directly (no shell, no
// arguments) in its own folder. The run never blocks the event loop; its
// status arrives through a callback on the caller's thread.

#include <QObject>
#include <QString>
#include <functional>

// Statuses besides 0 (success) and a script's own non-zero exit code.
enum ScriptStatus : int
{
    ScriptStatusNotRunnable = -1752,  // missing, not a regular file, or not executable
    ScriptStatusLaunchFailed = -2703, // the program could not be started
    ScriptStatusCrashed = -2704,      // ended by a signal
    ScriptStatusTimedOut = -2705,     // stopped after the time limit
};

class ScriptRun : public QObject
{
    Q_OBJECT
public:
    ~ScriptRun() override;
    // Stops the script now; its callback is not called.
    void cancel();

signals:
    void finished(int status);

private:
    friend ScriptRun* RunScriptAtPath(const QString&, std::function<void(int)>, QObject*);
    explicit ScriptRun(QObject* parent);
    struct Private;
    Private* d;
};

// Seconds a script may run before it is stopped (the setting "ScriptTimeLimitSeconds").
int ScriptTimeLimitSeconds();
inline const QString ScriptTimeLimitKey = QStringLiteral("ScriptTimeLimitSeconds");
constexpr int DefaultScriptTimeLimitSeconds = 120;

// Starts the script at `path`; `done` receives its status once, unless `context`
// is destroyed or the run cancelled first. The answer is owned by `context`
// (or by itself when there is none) and deletes itself after the callback.
ScriptRun* RunScriptAtPath(const QString& path, std::function<void(int status)> done,
                           QObject* context = nullptr);
