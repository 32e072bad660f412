/*
 * Runs sftp as a child on a pseudo-terminal, types commands at its prompt and reads the answers as
 * text. Work comes in as chains of steps: pump takes the next chain or starts a connection,
 * writeStep types a command, feed cuts the output into lines and an unfinished tail, and the
 * prompt in that tail makes settleStep go on or fail the chain. finishChain hands results to the
 * board, where other threads may wait, and to signals. The session's own fields have no lock, so
 * its methods belong on the object's thread. An ended connection passes through closeConnection,
 * and its process is kept in m_dying until it is reaped.
 */
#include "delivery/SFTPCommServer.h"

#include "delivery/SFTPTransfer.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Limits in milliseconds shared by all sessions. They are atomic because sessions may read them on
// their own threads; a changed limit counts from the next start of a timer.
std::atomic<qint64> g_progressLimitMs{60000};
std::atomic<qint64> g_hostKeyLimitMs{120000};
// A child that does not end after being asked gets killed after this.
constexpr std::chrono::milliseconds KillGrace{3000};
// "exit" at a prompt ends sftp at once; one that does not within this is stuck.
constexpr std::chrono::milliseconds ExitGrace{5000};
// Used at shutdown when a command is still running, so that an upload near its end gets 20 s
// instead of 5 s.
constexpr std::chrono::milliseconds BusyExitGrace{20000};

// sftp prints this without a line end, so it is recognised in the unfinished tail of the input;
// the trailing space is part of the match.
const QString Prompt = QStringLiteral("sftp> ");

QRegularExpression anchored(const char* pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern));
}

// The status texts of the SFTP protocol that sftp prints after a failed request.
int codeForStatus(const QString& status)
{
    if (status == QLatin1String("No such file or directory")) return SFTPCode::NoSuchFile;
    if (status == QLatin1String("Permission denied")) return SFTPCode::PermissionDenied;
    return SFTPCode::Failure;
}

struct OutputRule
{
    QRegularExpression pattern;
    SFTPLineMeaning::Kind kind;
    // The code of an error; -1: from the status text in the pattern's last group.
    int code;
};

// OpenSSH 9.2's texts, each matched against the whole line.
const std::vector<OutputRule>& outputRules()
{
    using K = SFTPLineMeaning::Kind;
    // The first matching rule wins, so the order matters: "Couldn't create directory" must stand
    // before the general "Couldn't" rules, or it would lose its own code. Where the code is -1,
    // the last group holds the text after the last colon, so a line ending in ": Permission
    // denied" gives PermissionDenied.
    static const std::vector<OutputRule> rules{
        {anchored(R"(^Uploading .+ to .+$)"), K::Information, 0},
        {anchored(R"(^Removing .+$)"), K::Information, 0},
        {anchored(R"(^Changing mode on .+$)"), K::Information, 0},
        {anchored(R"(^Progress meter (enabled|disabled)$)"), K::Information, 0},
        {anchored(R"(^Remote working directory: (/.*)$)"), K::WorkingDirectory, 0},
        // The progress meter: name, percent, amount, rate, time; "- stalled -" when nothing moves.
        {anchored(R"(^.*\s\d{1,3}%\s+\S+\s+\S+/s\s+- stalled -\s*$)"), K::Stalled, 0},
        {anchored(R"(^.*\s\d{1,3}%\s+\S+\s+\S+/s\s+(--:--|\d+:\d\d(:\d\d)?)( ETA)?\s*$)"),
         K::Progress, 0},
        {anchored(
             R"(^remote (rename|delete|mkdir|rmdir|setstat|lsetstat|link|symlink) .*: ([^:]+)$)"),
         K::Error, -1},
        {anchored(R"(^remote (fsetstat|fsync|statvfs): ([^:]+)$)"), K::Error, -1},
        {anchored(R"(^(dest|remote) open ".*": ([^:]+)$)"), K::Error, -1},
        {anchored(R"(^(write|read) (dest|remote) ".*": ([^:]+)$)"), K::Error, -1},
        {anchored(R"(^(stat|close) remote: ([^:]+)$)"), K::Error, -1},
        {anchored(R"(^stat .+: ([^:]+)$)"), K::Error, -1},
        {anchored(R"(^Can't change directory: ".*" is not a directory$)"), K::Error,
         SFTPCode::NoSuchFile},
        {anchored(R"(^Can't ls: ".*" not found$)"), K::Error, SFTPCode::NoSuchFile},
        {anchored(R"(^File ".*" not found\.$)"), K::Error, SFTPCode::NoSuchFile},
        {anchored(R"(^remote \w+\(".*"\): ([^:]+)$)"), K::Error, -1},
        {anchored(R"(^Couldn't create directory.*$)"), K::Error, SFTPCode::FolderNotCreated},
        {anchored(R"(^Couldn't [^:"]+: ([^:]+)$)"), K::Error, -1},
        {anchored(R"(^(Can't|Couldn't) .*$)"), K::Error, SFTPCode::Failure},
        {anchored(R"(^.*temporarily unavailable.*$)"), K::Error, SFTPCode::TemporarilyUnavailable},
    };
    return rules;
}

// An entry of "ls -l": the type and the nine permission characters first.
const QRegularExpression& listingEntry()
{
    // Matches for instance "drwxr-xr-x 2 user ...": one type letter, nine permission characters,
    // an optional mark and then white space.
    static const QRegularExpression entry(QStringLiteral(R"(^[-dlcbps][-rwxsStTl]{9}[+@.]?\s)"));
    return entry;
}

QString decode(const QByteArray& bytes)
{
    // Invalid UTF-8 decodes to replacement characters, which is the sign to read the bytes as
    // Latin-1 instead. A replacement character that was really sent, as the bytes EF BF BD, does
    // not count as damage. A lone byte E9 thus becomes "é".
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD"))
        text = QString::fromLatin1(bytes);
    return text;
}

QString quoted(const QString& path)
{
    // Nothing is escaped here, so the text has to pass isSafeText first, as composeStep makes
    // sure.
    return u'"' + path + u'"';
}

// The program and its argument vector, made before the fork.
struct Launch
{
    std::vector<std::string> strings;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    void seal()
    {
        // The pointers lead into the strings themselves, so neither vector may change after this,
        // and it may run only once. The null entries end the arrays as execve requires.
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : environment)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

QString sftpProgram()
{
    const UserDefaults& defaults = UserDefaults::standard();
    // A configured program counts only if it is an existing file; otherwise the usual places are
    // tried in order. An empty answer means that no sftp was found.
    if (defaults.contains(SFTPTransfer::BinaryPathKey)) {
        const QString path = defaults.stringForKey(SFTPTransfer::BinaryPathKey);
        if (!path.isEmpty() && QFileInfo(path).isFile()) return path;
    }
    for (const char* candidate : {"/usr/local/bin/sftp", "/usr/bin/sftp"})
        if (QFileInfo(QString::fromLatin1(candidate)).isFile())
            return QString::fromLatin1(candidate);
    return QString();
}

} // namespace

// The result board.

void SFTPResultBoard::await(int serial)
{
    std::lock_guard lock(m_mutex);
    // Has to happen before the chain can finish, because post drops results that nobody has
    // announced a wait for.
    m_awaited.insert(serial);
}

void SFTPResultBoard::post(const SFTPResult& result)
{
    {
        std::lock_guard lock(m_mutex);
        // Keeps the board from filling up with results that nobody will collect, including those
        // that arrive after a waiter gave up.
        if (!m_awaited.count(result.serial)) return;
        m_results[result.serial] = result;
    }
    m_changed.notify_all();
}

std::optional<SFTPResult> SFTPResultBoard::wait(int serial,
                                                std::chrono::steady_clock::time_point deadline,
                                                bool* questionPending)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Looked at before the deadline and the question, so a result that is already there is
        // returned even when time has run out.
        auto it = m_results.find(serial);
        if (it != m_results.end()) {
            SFTPResult result = it->second;
            m_results.erase(it);
            m_awaited.erase(serial);
            return result;
        }
        // An open host key question ends the wait at once, and the caller learns the cause through
        // the flag. Dropping the serial makes post ignore the result if it comes later.
        if (m_questionPending || std::chrono::steady_clock::now() >= deadline) {
            if (questionPending) *questionPending = m_questionPending;
            m_awaited.erase(serial);
            return std::nullopt;
        }
        // The condition is shared by all serials and may also wake without cause, so the loop
        // checks everything again.
        m_changed.wait_until(lock, deadline);
    }
}

void SFTPResultBoard::forget(int serial)
{
    std::lock_guard lock(m_mutex);
    m_awaited.erase(serial);
    m_results.erase(serial);
}

void SFTPResultBoard::setQuestionPending(bool pending)
{
    {
        std::lock_guard lock(m_mutex);
        m_questionPending = pending;
    }
    m_changed.notify_all();
}

// Classification.

SFTPLineMeaning classifySFTPOutput(SFTPStep::Kind step, const QString& line)
{
    SFTPLineMeaning meaning;
    // Tested before the rules because a listed file name can hold any text, even one that reads
    // like an error. In other steps such a line gets no special treatment.
    if (step == SFTPStep::List && listingEntry().match(line).hasMatch()) {
        meaning.kind = SFTPLineMeaning::ListingEntry;
        return meaning;
    }
    for (const OutputRule& rule : outputRules()) {
        const QRegularExpressionMatch match = rule.pattern.match(line);
        if (!match.hasMatch()) continue;
        meaning.kind = rule.kind;
        if (rule.kind == SFTPLineMeaning::WorkingDirectory) meaning.value = match.captured(1);
        if (rule.kind == SFTPLineMeaning::Error)
            meaning.code = rule.code >= 0
                               ? rule.code
                               : codeForStatus(match.captured(match.lastCapturedIndex()));
        return meaning;
    }
    // Whatever else sftp says after a command is a complaint about it.
    meaning.kind = SFTPLineMeaning::Error;
    meaning.code = SFTPCode::Failure;
    return meaning;
}

SFTPStartLine classifySFTPStartLine(const QString& line)
{
    // ssh spreads the host, the key type and the fingerprint over separate lines, so one call
    // gives only a part; handleStartLine puts them together.
    static const QRegularExpression unknown(
        QStringLiteral(R"(^The authenticity of host '(.+)' can't be established\.$)"));
    static const QRegularExpression fingerprint(
        QStringLiteral(R"(^(\S+) key fingerprint is (SHA256:[A-Za-z0-9+/=]+)\.$)"));
    static const QRegularExpression changed(
        QStringLiteral(R"(^@+\s+WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\s+@+$)"));
    static const QRegularExpression failed(QStringLiteral(R"(^Host key verification failed\.$)"));
    static const QRegularExpression denied(QStringLiteral(R"(^\S+: Permission denied \(.+\)\.$)"));
    SFTPStartLine result;
    QRegularExpressionMatch match;
    if ((match = unknown.match(line)).hasMatch()) {
        result.kind = SFTPStartLine::HostKeyUnknown;
        result.value = match.captured(1);
    } else if ((match = fingerprint.match(line)).hasMatch()) {
        result.kind = SFTPStartLine::HostKeyFingerprint;
        result.value = match.captured(1);
        result.second = match.captured(2);
    } else if (changed.match(line).hasMatch()) {
        result.kind = SFTPStartLine::HostKeyChanged;
    } else if (failed.match(line).hasMatch()) {
        result.kind = SFTPStartLine::HostKeyFailed;
    } else if (denied.match(line).hasMatch()) {
        result.kind = SFTPStartLine::AuthenticationFailed;
    }
    return result;
}

bool isSFTPPasswordPrompt(const QString& tail)
{
    // The whole tail has to match up to the final space, so a prompt that has arrived only in part
    // is not answered yet. Password, passphrase and passcode prompts are all recognised.
    static const QRegularExpression prompt(QStringLiteral(
        R"(^(\S+'s password: |(\(\S+\) )?Password: |Enter passphrase for key '.+': |.*PASSCODE: )$)"));
    return prompt.match(tail).hasMatch();
}

bool isSFTPHostKeyPrompt(const QString& tail)
{
    // Accepts the question both with and without the offer to type a fingerprint, "(yes/no)" and
    // "(yes/no/[fingerprint])".
    static const QRegularExpression prompt(QStringLiteral(
        R"(^Are you sure you want to continue connecting \(yes/no(/\[fingerprint\])?\)\? $)"));
    return prompt.match(tail).hasMatch();
}

// The session.

std::chrono::milliseconds SFTPCommServer::progressLimit()
{
    return std::chrono::milliseconds(g_progressLimitMs.load());
}

void SFTPCommServer::setProgressLimit(std::chrono::milliseconds limit)
{
    g_progressLimitMs.store(limit.count());
}

std::chrono::milliseconds SFTPCommServer::hostKeyLimit()
{
    return std::chrono::milliseconds(g_hostKeyLimitMs.load());
}

void SFTPCommServer::setHostKeyLimit(std::chrono::milliseconds limit)
{
    g_hostKeyLimitMs.store(limit.count());
}

SFTPCommServer::SFTPCommServer(std::shared_ptr<SFTPResultBoard> board, int serverID)
    : m_board(std::move(board)), m_serverID(serverID), m_progressTimer(new QTimer(this)),
      m_questionTimer(new QTimer(this)), m_killTimer(new QTimer(this))
{
    m_progressTimer->setSingleShot(true);
    m_questionTimer->setSingleShot(true);
    m_killTimer->setSingleShot(true);
    connect(m_progressTimer, &QTimer::timeout, this, &SFTPCommServer::stalled);
    connect(m_questionTimer, &QTimer::timeout, this, &SFTPCommServer::questionExpired);
    // killChild moves the process into m_dying, so the loop after it reaches this one too and no
    // second grace period is given. The negative number addresses the process group, which
    // includes the ssh that sftp started.
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        // Asked to end and still there: no more asking.
        if (m_pid > 0) killChild();
        for (const auto& [pid, end] : m_dying)
            ::kill(-pid, SIGKILL);
    });
}

SFTPCommServer::~SFTPCommServer()
{
    // The thread ends only after shutdown, which reaps every child; this is the
    // last resort for a session that was never shut down.
    if (m_master >= 0) ::close(m_master);
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (const auto& [pid, end] : m_dying) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (end.first >= 0) ::close(end.first);
    }
    if (m_pidfd >= 0) ::close(m_pidfd);
}

void SFTPCommServer::setLastError(int code)
{
    // Holds the cause of the coming end of the connection; killChild and childGone report it, or
    // ConnectionClosed while it is 0. startConnection clears it.
    m_lastError = code;
}

int SFTPCommServer::queueChain(SFTPChain chain)
{
    Chain entry;
    entry.serial = m_nextSerial;
    // Reserves one number per step: a chain with 3 steps and 2 cleanup steps takes 5, an empty one
    // still takes 1, so no two chains share a serial.
    m_nextSerial += std::max<int>(1, int(chain.steps.size() + chain.cleanup.size()));
    entry.chain = std::move(chain);
    // Before anything that could finish the chain, since both the shutdown branch and pump may do
    // so before this method returns.
    if (entry.chain.awaited) m_board->await(entry.serial);
    if (m_shuttingDown) {
        finishChain(entry, SFTPCode::NotConnected, QString(), QByteArray());
        return entry.serial;
    }
    SystemLog::trace(QStringLiteral("queueing command> %1 (%2 steps)")
                         .arg(entry.serial)
                         .arg(entry.chain.steps.size()));
    // Copied because the entry is moved into the queue, and pump may already have finished the
    // chain when the serial is returned.
    const int serial = entry.serial;
    m_queue.push_back(std::move(entry));
    pump();
    return serial;
}

int SFTPCommServer::connectToSite(const SFTPSite& site)
{
    // Connected means at a prompt at least once: a browse waits for that.
    if (m_status == Connected && m_site == site && !m_exitWritten) return SFTPCode::Success;
    if (m_status == Starting && m_site == site) return SFTPCode::Connecting;
    // An empty chain for the site: it connects and ends at the first prompt.
    SFTPChain chain;
    // The site must be set even without steps, because pump compares it with the current login and
    // connects for it.
    chain.site = site;
    queueChain(std::move(chain));
    return SFTPCode::Connecting;
}

void SFTPCommServer::acceptConnection(bool accept)
{
    // An answer that comes after the question expired or the connection ended has nothing to
    // answer and is ignored.
    if (!m_questionPending || m_master < 0) return;
    m_questionPending = false;
    m_board->setQuestionPending(false);
    m_questionTimer->stop();
    typeText(accept ? QByteArray("yes") : QByteArray("no"), false);
    emit hostKeyQuestionEnded(m_serverID);
    // The progress timer rests while a question is open; it can start again here because the flag
    // was cleared above.
    noteProgress();
}

void SFTPCommServer::shutdown()
{
    if (m_shuttingDown) return;
    // Set before the queue is emptied: from here on queueChain finishes new chains at once and
    // pump writes "exit" instead of a command.
    m_shuttingDown = true;
    SystemLog::trace(QStringLiteral("sftp Server shutting down."));
    // Commands still waiting will not run.
    while (!m_queue.empty()) {
        Chain chain = std::move(m_queue.front());
        m_queue.pop_front();
        finishChain(chain, SFTPCode::ConnectionClosed, QString(), QByteArray());
    }
    if (m_pid > 0) {
        // A running command may still finish within its grace period, and pump then writes "exit".
        // At a free prompt pump writes it now. A session that is still connecting, or is already
        // leaving, is ended by force.
        if (m_status == Connected && m_running) {
            m_killTimer->start(BusyExitGrace);
            noteProgress();
        } else if (m_status == Connected && m_atPrompt) {
            pump();
        } else {
            killChild();
        }
    }
    maybeFinishShutdown();
}

void SFTPCommServer::maybeFinishShutdown()
{
    // Both the current process and those still dying must be gone, so this is tried again whenever
    // a connection closes or a process is reaped. Leaving earlier would end the thread with
    // processes not yet waited for.
    if (!m_shuttingDown || m_pid > 0 || !m_dying.empty()) return;
    m_progressTimer->stop();
    m_questionTimer->stop();
    m_killTimer->stop();
    emit shutDown();
    thread()->quit();
}

// Writing.

void SFTPCommServer::pump()
{
    // May be called at any time: it acts only when the state allows it, and a running chain calls
    // it again when it ends.
    if (m_running) return;
    if (m_status == Connected) {
        if (!m_atPrompt || m_exitWritten) return;
        // One sftp process serves one login. A chain for another site stays at the front of the
        // queue while this connection exits, and closeConnection calls pump again to connect for
        // it.
        if (m_shuttingDown || (!m_queue.empty() && (m_queue.front().chain.exit ||
                                                    !(m_queue.front().chain.site == m_site)))) {
            // "exit" asked for, or the next chain wants another login.
            m_atPrompt = false;
            m_exitWritten = true;
            m_killTimer->start(ExitGrace);
            // An exit chain that asked for this also stays queued; closeConnection finishes it
            // once the process has ended as expected.
            typeText("exit", false);
            return;
        }
        if (m_queue.empty()) return;
        m_running.emplace();
        m_running->chain = std::move(m_queue.front());
        m_queue.pop_front();
        // An empty chain is finished inside this call, which enters pump again, so m_running may
        // be empty or hold another chain afterwards.
        writeStep();
        noteProgress();
        return;
    }
    // While connecting, the first prompt leads back here.
    if (m_status == Starting || m_shuttingDown) return;
    // Not connected: an "exit" has nothing to end; anything else connects first.
    while (!m_queue.empty() && m_queue.front().chain.exit) {
        Chain chain = std::move(m_queue.front());
        m_queue.pop_front();
        finishChain(chain, SFTPCode::Success, QStringLiteral("exit"), QByteArray());
    }
    // The chain stays queued until the prompt comes, so that a failed connection finds it there
    // and fails it.
    if (!m_queue.empty() && m_pid <= 0) startConnection(m_queue.front().chain.site);
}

QString SFTPCommServer::absolute(const QString& path, bool* ok) const
{
    *ok = true;
    // Example: with the login folder "/home/u", "a/../b" becomes "/home/u/b". A relative path
    // fails as long as the login folder is unknown.
    if (path.startsWith(u'/')) return QDir::cleanPath(path);
    if (m_loginFolder.isEmpty()) {
        *ok = false;
        return QString();
    }
    return QDir::cleanPath(m_loginFolder + u'/' + path);
}

bool SFTPCommServer::composeStep(const SFTPStep& step, QString& line) const
{
    bool ok = true, ok2 = true;
    // These two commands take no path, so they work before the login folder is known; the first
    // "pwd" depends on that. For a put only the second path is remote, and the local one stays as
    // given.
    const bool bare = step.kind == SFTPStep::List || step.kind == SFTPStep::WorkingDir;
    const QString first =
        step.kind == SFTPStep::Put || bare ? step.first : absolute(step.first, &ok);
    const QString second = step.kind == SFTPStep::Put || step.kind == SFTPStep::Rename
                               ? absolute(step.second, &ok2)
                               : QString();
    // The login folder comes from the server: what it adds must be as safe as our own names.
    if (!ok || !ok2 || !SFTPTransfer::isSafeText(first) || !SFTPTransfer::isSafeText(second))
        return false;
    switch (step.kind) {
    case SFTPStep::Put:
        line = QStringLiteral("put %1 %2").arg(quoted(first), quoted(second));
        break;
    case SFTPStep::Chmod:
        line = QStringLiteral("chmod 644 %1").arg(quoted(first));
        break;
    case SFTPStep::Remove:
        line = QStringLiteral("rm %1").arg(quoted(first));
        break;
    case SFTPStep::Rename:
        line = QStringLiteral("rename %1 %2").arg(quoted(first), quoted(second));
        break;
    case SFTPStep::ChangeDir:
        line = QStringLiteral("cd %1").arg(quoted(first));
        break;
    case SFTPStep::MakeDir:
        line = QStringLiteral("mkdir %1").arg(quoted(first));
        break;
    case SFTPStep::List:
        line = QStringLiteral("ls -l");
        break;
    case SFTPStep::WorkingDir:
        line = QStringLiteral("pwd");
        break;
    }
    return true;
}

void SFTPCommServer::writeStep()
{
    Running& run = *m_running;
    const QList<SFTPStep>& steps = run.cleaningUp ? run.chain.chain.cleanup : run.chain.chain.steps;
    // The end of either list. After a cleanup the chain still reports the failure that led to it,
    // and a listing is handed over only on success.
    if (run.step >= steps.size()) {
        const int code = run.cleaningUp ? run.failure : SFTPCode::Success;
        // Resetting m_running destroys what run refers to, so everything needed later is taken out
        // first. The reset comes before pump, which does nothing while a chain runs.
        Chain chain = std::move(run.chain);
        const QString written = run.written;
        const QByteArray listing = code == 0 ? run.listing : QByteArray();
        m_running.reset();
        finishChain(chain, code, written, listing);
        pump();
        return;
    }
    QString line;
    if (!composeStep(steps[run.step], line)) {
        // Nothing is typed, so no echo or prompt will come; the step is settled at once as failed,
        // and mayFail applies to it as to any other failure.
        run.code = SFTPCode::UnsafeName;
        run.echoSeen = true;
        settleStep();
        return;
    }
    // Kept exactly as typed, because handleLine finds the start of the answer by comparing the
    // echo with it.
    run.written = line;
    run.echoSeen = false;
    run.code = 0;
    // One command at a time: the next waits for a new prompt, however late the echo.
    m_atPrompt = false;
    // A failed write closes the connection and finishes the chain from within this call, so run
    // must not be used after it.
    typeText(line.toUtf8(), false);
    emit commandWritten(m_serverID, line);
}

void SFTPCommServer::settleStep()
{
    Running& run = *m_running;
    const QList<SFTPStep>& steps = run.cleaningUp ? run.chain.chain.cleanup : run.chain.chain.steps;
    const SFTPStep& step = steps[run.step];
    int code = run.code;
    // The aim of a removal is that the file is gone, so a missing file counts as done.
    if (step.kind == SFTPStep::Remove && code == SFTPCode::NoSuchFile) code = SFTPCode::Success;
    // During cleanup every failure is passed over, so one failed removal does not keep the rest
    // from running or replace the first error.
    if (code != 0 && !step.mayFail && !run.cleaningUp) {
        SystemLog::trace(
            QStringLiteral("Command Failed: %1 \t with error: %2").arg(run.written).arg(code));
        // cleanupFrom is the first step whose failure needs cleaning up: with the value 1, a
        // failure of step 0 ends the chain at once, while one of step 1 runs the cleanup list from
        // its start.
        if (run.step >= run.chain.chain.cleanupFrom && !run.chain.chain.cleanup.isEmpty()) {
            run.cleaningUp = true;
            run.failure = code;
            run.step = 0;
            writeStep();
            return;
        }
        Chain chain = std::move(run.chain);
        const QString written = run.written;
        m_running.reset();
        finishChain(chain, code, written, QByteArray());
        pump();
        return;
    }
    ++run.step;
    writeStep();
}

void SFTPCommServer::finishChain(Chain& chain, int code, const QString& command,
                                 const QByteArray& listing)
{
    SFTPResult result;
    result.serial = chain.serial;
    result.code = code;
    result.command = command;
    result.listing = listing;
    SystemLog::trace(QStringLiteral("sftp cmd result: %1 %2").arg(chain.serial).arg(code));
    // The board serves a waiting thread and the notice serves listeners; a chain may ask for both,
    // either or neither. The result code and server number are added to a copy of the notice.
    if (chain.chain.awaited) m_board->post(result);
    if (chain.chain.notice) {
        QVariantMap notice = *chain.chain.notice;
        notice.insert(QStringLiteral("commandResultCode"), code);
        notice.insert(QStringLiteral("serverID"), m_serverID);
        emit transferFinished(m_serverID, notice);
    }
}

void SFTPCommServer::failChains(bool sameSiteOnly, int code)
{
    std::deque<Chain> kept;
    while (!m_queue.empty()) {
        Chain chain = std::move(m_queue.front());
        m_queue.pop_front();
        // Chains for other logins stay, in their order. An exit chain is finished as a success
        // whatever its site, since the connection it wanted to end is gone.
        if (sameSiteOnly && !chain.chain.exit && !(chain.chain.site == m_site))
            kept.push_back(std::move(chain));
        else
            finishChain(chain, chain.chain.exit ? SFTPCode::Success : code, QString(),
                        QByteArray());
    }
    m_queue = std::move(kept);
}

void SFTPCommServer::typeText(const QByteArray& text, bool secret)
{
    if (m_master < 0) {
        SystemLog::trace(QStringLiteral("execut cmd failed: No _master>"));
        return;
    }
    SystemLog::trace(secret ? QStringLiteral("telling sftp> (the password)")
                            : QStringLiteral("telling sftp> %1").arg(QString::fromUtf8(text)));
    // Appended rather than written directly, so that text still waiting for room in the terminal
    // goes out first.
    m_pendingWrite += text;
    m_pendingWrite += '\n';
    flushWrites();
}

void SFTPCommServer::flushWrites()
{
    while (!m_pendingWrite.isEmpty() && m_master >= 0) {
        const ssize_t n =
            ::write(m_master, m_pendingWrite.constData(), size_t(m_pendingWrite.size()));
        if (n > 0) {
            // The terminal may take only a part: of 10 bytes with 4 accepted, the other 6 stay for
            // the next round.
            m_pendingWrite.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The terminal is full: the rest goes when it can take it.
            if (m_writeNotifier) m_writeNotifier->setEnabled(true);
            return;
        }
        SystemLog::write(
            QStringLiteral("Write failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        m_pendingWrite.clear();
        killChild();
        return;
    }
    // A terminal with room reports itself as writable over and over, so the notifier is on only
    // while something waits.
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);
}

// Connecting.

void SFTPCommServer::startConnection(const SFTPSite& site)
{
    // Everything that belongs to one connection is reset here, so nothing of the last login, its
    // host key or half-read input reaches the new one. The queue and the serials live on.
    m_site = site;
    m_lastError = 0;
    m_loginFolder.clear();
    m_atPrompt = false;
    m_exitWritten = false;
    m_passwordsTyped = 0;
    m_tailAnswered = false;
    m_questionPending = false;
    m_keyChanged = false;
    m_hostKey = SFTPHostKey();
    m_input.clear();
    m_skipNextLine = false;

    // The version is only traced; the command line below does not depend on it.
    const float version = InstalledSSHVersion();
    if (version < 0)
        SystemLog::trace(QStringLiteral("Couldn't determine SSH version, using default ls format"));
    else if (version < 3.5f)
        SystemLog::trace(QStringLiteral("OpenSSH older than 3.5 detected."));
    else
        SystemLog::trace(QStringLiteral("OpenSSH 3.5 or newer detected."));

    const QString program = sftpProgram();
    if (program.isEmpty()) {
        SystemLog::write(QStringLiteral("Couldn't find sftp binary!"));
        m_status = Failed;
        setLastError(SFTPCode::NotConnected);
        failChains(true, SFTPCode::NotConnected);
        emit errorOccurred(m_serverID, SFTPCode::NotConnected);
        emit connectionEnded(m_serverID, SFTPCode::NotConnected);
        return;
    }

    QStringList arguments;
    const QString config = UserDefaults::standard().stringForKey(SFTPTransfer::ConfigPathKey);
    if (!config.isEmpty()) arguments << QStringLiteral("-F") << config;
    // An unknown host key has to be asked about rather than refused, and a wrong password ends the
    // attempt instead of bringing another prompt for it. A silent server is given up after about 3
    // times 15 s. "--" ends the options, so a user name beginning with "-" is not read as one.
    arguments << QStringLiteral("-oPort=%1").arg(site.port)
              << QStringLiteral("-oStrictHostKeyChecking=ask")
              << QStringLiteral("-oNumberOfPasswordPrompts=1") << QStringLiteral("-oBatchMode=no")
              << QStringLiteral("-oServerAliveInterval=15")
              << QStringLiteral("-oServerAliveCountMax=3") << QStringLiteral("--")
              << QStringLiteral("%1@%2").arg(site.user, site.host);
    SystemLog::trace(QStringLiteral("sftp launch path is %1.").arg(program));
    SystemLog::trace(QStringLiteral("sftp launch args is %1.").arg(arguments.join(u' ')));

    Launch launch;
    launch.strings.push_back(QFile::encodeName(program).toStdString());
    for (const QString& argument : arguments)
        launch.strings.push_back(argument.toStdString());
    // UTF-8 keeps non-ASCII names whole; no display or askpass, so ssh asks on the terminal.
    launch.environment.push_back("LC_ALL=C.UTF-8");
    launch.environment.push_back("TERM=dumb");
    launch.environment.push_back("PATH=/usr/bin:/bin");
    for (const char* name : {"HOME", "USER", "LOGNAME"})
        if (const char* value = ::getenv(name))
            launch.environment.push_back(std::string(name) + '=' + value);
    launch.seal();
    // Made here because the child must not allocate memory between fork and exec.
    const std::string launchError = "Couldn't launch sftp: ";

    struct winsize size
    {
    };
    size.ws_row = 24;
    // Wide enough to keep usual commands and progress lines on one row; handleLine needs the echo
    // of a command as one unbroken line.
    size.ws_col = 512;
    int master = -1;
    // The child gets a session of its own with this terminal as its controlling one. ssh can
    // therefore ask on it, and the process number also names the group that signals are sent to.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        SystemLog::write(
            QStringLiteral("forkpty failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        m_status = Failed;
        setLastError(SFTPCode::ConnectionClosed);
        failChains(true, SFTPCode::ConnectionClosed);
        emit errorOccurred(m_serverID, SFTPCode::ConnectionClosed);
        emit connectionEnded(m_serverID, SFTPCode::ConnectionClosed);
        return;
    }
    if (pid == 0) {
        // The child: only calls that are safe after a fork in a threaded process.
        ::close_range(3, ~0U, 0);
        ::execve(launch.argv[0], launch.argv.data(), launch.envp.data());
        // Reached only when execve failed. The text goes to the terminal and is read like any
        // other start line, and _exit leaves without running the parent's exit handlers.
        const char* reason = strerror(errno);
        (void)!::write(2, launchError.data(), launchError.size());
        (void)!::write(2, reason, strlen(reason));
        (void)!::write(2, "\n", 1);
        ::_exit(2);
    }

    m_master = master;
    m_pid = pid;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // readAvailable reads until nothing is left and flushWrites until the terminal is full; a
    // blocking descriptor would hold up the whole thread at that point.
    if (::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        SystemLog::write(QStringLiteral("fcntl non-block failed: %1")
                             .arg(QString::fromLocal8Bit(strerror(errno))));
    SystemLog::trace(QStringLiteral("Master fd is %1.").arg(master));
    m_status = Starting;

    m_readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SFTPCommServer::readAvailable);
    m_writeNotifier = new QSocketNotifier(master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SFTPCommServer::flushWrites);
    // This descriptor becomes readable when the process ends, which shows the end even if another
    // process keeps the terminal open.
    m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        ::fcntl(m_pidfd, F_SETFD, FD_CLOEXEC);
        m_exitNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        // The number is captured because m_pid may belong to a newer connection by the time this
        // fires; then only the old process is reaped.
        connect(m_exitNotifier, &QSocketNotifier::activated, this, [this, pid] {
            // sftp ended while something else still holds its terminal.
            if (pid == m_pid) childGone();
            reapFinished(pid);
        });
    }
    noteProgress();
}

// Reading.

void SFTPCommServer::readAvailable()
{
    char buffer[4096];
    for (;;) {
        // Checked in each round because handling the input can close the connection.
        if (m_master < 0) return;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            feed(QByteArray(buffer, qsizetype(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // End of file or EIO: every holder of the terminal has gone.
        childGone();
        return;
    }
}

void SFTPCommServer::feed(const QByteArray& bytes)
{
    m_input += bytes;
    for (;;) {
        qsizetype end = -1;
        // A carriage return ends a line too, since the progress meter redraws itself with it.
        // "pwd\r\n" therefore gives "pwd" and an empty piece, which is dropped below.
        for (qsizetype i = 0; i < m_input.size(); ++i)
            if (m_input[i] == '\n' || m_input[i] == '\r') {
                end = i;
                break;
            }
        if (end < 0) break;
        const QByteArray line = m_input.left(end);
        // Taken out before the line is handled, because handling it may close the connection and
        // clear the input.
        m_input.remove(0, end + 1);
        if (!line.isEmpty()) handleLine(decode(line));
        if (m_master < 0) return;
    }
    // Prompts have no line end, so the rest is offered as a tail. It stays in the buffer and is
    // offered again, longer, when more bytes come.
    if (!m_input.isEmpty()) handleTail(decode(m_input));
}

QString SFTPCommServer::redacted(const QString& line) const
{
    // An empty password would be found in every line, so it is ruled out first.
    if (m_site.password.isEmpty() || !line.contains(m_site.password)) return line;
    QString copy = line;
    return copy.replace(m_site.password, QStringLiteral("********"));
}

void SFTPCommServer::handleLine(const QString& line)
{
    // A finished line means that the answered tail is over, so the next prompt may be answered
    // again.
    m_tailAnswered = false;
    if (m_skipNextLine) {
        // What follows a typed password is never traced.
        m_skipNextLine = false;
    } else {
        SystemLog::trace(QStringLiteral("sftp says: %1").arg(redacted(line)));
    }
    if (m_status == Starting) {
        noteProgress();
        handleStartLine(line);
        return;
    }
    if (m_status != Connected) return;
    if (!m_running) {
        // Text without a running command is unexpected and goes to the log, except while sftp is
        // leaving.
        if (!m_exitWritten) SystemLog::write(QStringLiteral("sftp said: %1").arg(redacted(line)));
        noteProgress();
        return;
    }
    Running& run = *m_running;
    // Exactly the echo of what was written, which may come twice: from the
    // terminal when the command arrives before the line editor takes it, and
    // from the line editor. Anything before it is not an answer.
    if (line == run.written || line == Prompt + run.written) {
        run.echoSeen = true;
        noteProgress();
        return;
    }
    if (!run.echoSeen) {
        noteProgress();
        return;
    }
    const QList<SFTPStep>& steps = run.cleaningUp ? run.chain.chain.cleanup : run.chain.chain.steps;
    const SFTPLineMeaning meaning = classifySFTPOutput(steps[run.step].kind, line);
    // A stalled meter keeps printing lines, so those must not restart the timer; otherwise a dead
    // upload would never reach the progress limit.
    if (meaning.kind != SFTPLineMeaning::Stalled) noteProgress();
    switch (meaning.kind) {
    case SFTPLineMeaning::ListingEntry:
        run.listing += line.toUtf8();
        // feed removed the line ends, so they are put back to keep the entries apart.
        run.listing += "\r\n";
        break;
    case SFTPLineMeaning::WorkingDirectory:
        // Only the session's own first "pwd" names the login folder; one in another chain may
        // follow a "cd" and would shift every relative path.
        if (run.chain.internal) m_loginFolder = meaning.value;
        break;
    case SFTPLineMeaning::Error:
        // The first complaint decides; later lines of the same command do not replace its code.
        if (run.code == 0) run.code = meaning.code;
        break;
    default:
        break;
    }
}

void SFTPCommServer::handleStartLine(const QString& line)
{
    const SFTPStartLine start = classifySFTPStartLine(line);
    switch (start.kind) {
    case SFTPStartLine::HostKeyUnknown:
        // Starts afresh so that the type and fingerprint of an earlier question cannot be shown
        // with this host.
        m_hostKey = SFTPHostKey();
        m_hostKey.host = start.value;
        break;
    case SFTPStartLine::HostKeyFingerprint:
        m_hostKey.keyType = start.value;
        m_hostKey.fingerprint = start.second;
        break;
    case SFTPStartLine::HostKeyChanged:
        m_keyChanged = true;
        setLastError(SFTPCode::HostKeyChanged);
        break;
    case SFTPStartLine::HostKeyFailed:
        // Without a changed key this line sets no error of its own, so a question answered with
        // "no" ends as ConnectionClosed unless another cause was noted.
        if (m_keyChanged) setLastError(SFTPCode::HostKeyChanged);
        break;
    case SFTPStartLine::AuthenticationFailed:
        setLastError(SFTPCode::AuthenticationFailed);
        break;
    case SFTPStartLine::Other:
        break;
    }
}

bool SFTPCommServer::echoIsOff() const
{
    // Reads the settings that the child's side of the terminal shares. If they cannot be read,
    // echo counts as on and no password is typed.
    termios settings{};
    if (m_master < 0 || ::tcgetattr(m_master, &settings) != 0) return false;
    return !(settings.c_lflag & ECHO);
}

void SFTPCommServer::handleTail(const QString& tail)
{
    if (tail == Prompt) {
        // Consumed now, so that the next output does not begin with an old prompt. When prompt and
        // echo arrive together this branch is missed, which is why handleLine also accepts the
        // prompt followed by the command.
        m_input.clear();
        noteProgress();
        if (m_status == Starting) {
            m_status = Connected;
            SystemLog::trace(QStringLiteral("sftp connected to %1.").arg(m_site.host));
            emit connected(m_serverID);
            // Every path is written absolute: the login folder comes first.
            Chain where;
            where.internal = true;
            where.serial = m_nextSerial++;
            where.chain.site = m_site;
            where.chain.steps << SFTPStep{SFTPStep::WorkingDir, {}, {}, false};
            // At the front, so that "pwd" runs before the chain that caused the connection, whose
            // relative paths need its answer.
            m_queue.push_front(std::move(where));
        }
        if (m_status != Connected) return;
        // The line editor redraws its prompt (after a stop, say) before the echo
        // of what it has not read yet: only the prompt after the echo ends a command.
        if (m_running && !m_running->echoSeen) return;
        m_atPrompt = true;
        if (m_running) {
            settleStep();
        } else {
            pump();
        }
        // A kept connection that has nothing left to do is not stalled.
        noteProgress();
        return;
    }
    if (m_status != Starting || m_tailAnswered) return;
    if (isSFTPPasswordPrompt(tail)) {
        // Only ssh's own prompt turns the echo off; text that merely looks like one is not
        // answered.
        if (!echoIsOff() || m_passwordsTyped >= 3) return;
        // Bytes that arrive later offer the same tail again, so it is marked before typing. The
        // count allows at most 3 answers per connection, for instance a passphrase followed by a
        // password.
        m_tailAnswered = true;
        ++m_passwordsTyped;
        m_skipNextLine = true;
        typeText(m_site.password.toUtf8(), true);
        noteProgress();
    } else if (isSFTPHostKeyPrompt(tail) && !m_questionPending) {
        m_tailAnswered = true;
        // Set before the timers change: from now on noteProgress keeps the progress timer off, and
        // the longer limit for a person's answer applies.
        m_questionPending = true;
        m_progressTimer->stop();
        m_questionTimer->start(hostKeyLimit());
        SystemLog::trace(QStringLiteral("sftp asks about the host key of %1.").arg(m_hostKey.host));
        // Wakes threads waiting on the board, so that they return instead of waiting for a command
        // that cannot go on before the question is answered.
        m_board->setQuestionPending(true);
        emit hostKeyQuestion(m_serverID, m_hostKey);
    }
}

// Ends.

void SFTPCommServer::noteProgress()
{
    // Busy means connecting, running a chain, or having chains queued for a live process. A kept
    // connection without work is not timed and may stay open.
    const bool busy = m_status == Starting || m_running || (!m_queue.empty() && m_pid > 0);
    // Closing, a child that stops answering is not waited for long.
    if (busy && !m_questionPending)
        m_progressTimer->start(m_shuttingDown ? std::min(progressLimit(), ExitGrace)
                                              : progressLimit());
    else
        m_progressTimer->stop();
}

void SFTPCommServer::stalled()
{
    if (m_pid <= 0 || m_questionPending) return;
    SystemLog::write(QStringLiteral("sftp made no progress for %1 s; the session is ended.")
                         .arg(progressLimit().count() / 1000.0));
    // Reported once, by the end of the connection.
    setLastError(SFTPCode::TimedOut);
    killChild();
}

void SFTPCommServer::questionExpired()
{
    if (!m_questionPending) return;
    SystemLog::write(
        QStringLiteral("The host key of %1 was not accepted in time.").arg(m_hostKey.host));
    // Answering "no" lets ssh end by itself, so the session closes on the usual path rather than
    // by a signal.
    acceptConnection(false);
}

void SFTPCommServer::killChild()
{
    // A stopped process acts on the request to end only after it is continued, hence the second
    // signal.
    if (m_pid > 0) {
        ::kill(-m_pid, SIGTERM);
        ::kill(-m_pid, SIGCONT);
    }
    // The session closes without waiting for the process; reap and the kill timer see to its end.
    closeConnection(m_lastError ? m_lastError : SFTPCode::ConnectionClosed);
}

void SFTPCommServer::childGone()
{
    // The end can be noticed twice, on the terminal and on the process descriptor; the first
    // notice closes the connection and the second finds nothing to do.
    if (m_pid <= 0) return;
    closeConnection(m_lastError ? m_lastError : SFTPCode::ConnectionClosed);
}

void SFTPCommServer::closeConnection(int code)
{
    if (m_pid <= 0 && m_master < 0) return;
    // Read before the flag is cleared below; it decides whether this end is a success or fails the
    // chains.
    const bool expected = m_exitWritten;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
    m_pendingWrite.clear();
    m_input.clear();
    m_progressTimer->stop();
    if (m_questionPending) {
        m_questionPending = false;
        m_board->setQuestionPending(false);
        m_questionTimer->stop();
        emit hostKeyQuestionEnded(m_serverID);
    }
    // Kept because a failure while connecting is always reported as an error, and the status is
    // overwritten next.
    const Status was = m_status;
    m_status = Closed;
    m_atPrompt = false;
    m_exitWritten = false;

    if (m_pid > 0) {
        const pid_t pid = m_pid;
        // The descriptor and its notifier now belong to this entry. With the current fields
        // cleared, pump can start a new connection while the old process is still ending.
        m_dying[pid] = {m_pidfd, m_exitNotifier};
        m_pid = -1;
        m_pidfd = -1;
        m_exitNotifier = nullptr;
        reap(pid, m_dying[pid].first);
    }

    SystemLog::trace(QStringLiteral("sftp connection ended with %1.").arg(expected ? 0 : code));
    if (m_running) {
        // Moved out and reset first, so that the session no longer counts as busy while listeners
        // hear of the result.
        Running run = std::move(*m_running);
        m_running.reset();
        finishChain(run.chain, code, run.written, QByteArray());
    }
    if (!expected) {
        // Chains for this login would only fail the same way.
        failChains(true, code);
        // A kept connection that drops with plain ConnectionClosed and no noted cause is no error
        // for the listeners; they get connectionEnded alone.
        if (was == Starting || code != SFTPCode::ConnectionClosed || m_lastError != 0)
            emit errorOccurred(m_serverID, code);
    } else {
        // The exit that was asked for.
        if (!m_queue.empty() && m_queue.front().chain.exit) {
            Chain chain = std::move(m_queue.front());
            m_queue.pop_front();
            finishChain(chain, SFTPCode::Success, QStringLiteral("exit"), QByteArray());
        }
    }
    emit connectionEnded(m_serverID, expected ? 0 : code);
    if (m_shuttingDown) {
        failChains(false, SFTPCode::ConnectionClosed);
        maybeFinishShutdown();
        return;
    }
    // Comes last, when the old connection is fully put away and reported, because it may start the
    // next one at once.
    pump();
}

void SFTPCommServer::reap(pid_t pid, int pidfd)
{
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        reapFinished(pid);
        return;
    }
    // A running timer is not restarted, so a further ending process cannot lengthen the grace
    // period of an earlier one.
    if (!m_killTimer->isActive()) m_killTimer->start(KillGrace);
    if (pidfd < 0) {
        // Without a process descriptor the end is looked for now and then.
        QTimer::singleShot(50, this, [this, pid] {
            if (m_dying.count(pid)) reap(pid, -1);
        });
    }
}

void SFTPCommServer::reapFinished(pid_t pid)
{
    auto it = m_dying.find(pid);
    // Both the notifier and reap may come for the same process; whoever comes second finds no
    // entry and leaves.
    if (it == m_dying.end()) return;
    if (::waitpid(pid, nullptr, WNOHANG) != pid) {
        // The descriptor said it ended; a blocking wait is brief now.
        if (it->second.first < 0) return;
        ::waitpid(pid, nullptr, 0);
    }
    if (QSocketNotifier* notifier = it->second.second) {
        // This may run inside the notifier's own signal, so it is switched off now and deleted
        // later. It must be off before its descriptor is closed below.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    if (it->second.first >= 0) ::close(it->second.first);
    m_dying.erase(it);
    // The timer is shared by the live and the dying processes, so it stops only when neither is
    // left.
    if (m_dying.empty() && m_pid <= 0) m_killTimer->stop();
    // The process just reaped may be the last one that shutdown was waiting for.
    maybeFinishShutdown();
}
