#pragma once
// The SFTP session: OpenSSH's sftp program driven on a pseudo-terminal, as a
// person would type at it, on a thread of its own. The front end
// (SFTPTransfer) queues chains of commands; the session connects to the
// chain's site when it must, writes one command at a time, each only at a
// fresh prompt, skips exactly the echo of what it wrote, classifies the lines
// up to the next prompt, and ends a chain at its first failure. Results of
// awaited chains go to a result board the front end waits on; a chain that
// carries a notice announces its end with transferFinished.
//
// The session answers password prompts only while it connects and only at a
// prompt that reads with the terminal's echo off, asks the user about an
// unknown host key, reaps its child on every end of a connection, and ends
// every chain: by its result, by the end of the connection, or with
// TimedOut when the child makes no progress for a while.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// Result codes of the session and its front end: 0 success, 1 to 70 errors,
// so that they never meet a command's serial number (1000 and up).
namespace SFTPCode {
enum : int
{
    Success = 0,
    ConnectionClosed = 1,
    FolderNotCreated = 5,
    HostNotFound = 6,
    PermissionDenied = 9,
    AuthenticationFailed = 10,
    TemporarilyUnavailable = 11,
    HostKeyChanged = 12,
    HostKeyQuestionPending = 14,
    ListingFailed = 26,
    ListingStalled = 28,
    NoSuchFile = 37,
    UnsafeName = 43,
    NotConnected = 66,
    Failure = 67,
    TimedOut = 68,
    Connecting = 69
};
} // namespace SFTPCode

// Where a session logs in. Any difference means another connection.
struct SFTPSite
{
    QString host;
    int port = 22;
    QString user;
    QString password;
    bool operator==(const SFTPSite& other) const = default;
};

// What ssh shows about a host key it does not know yet.
struct SFTPHostKey
{
    QString host;
    QString keyType;
    QString fingerprint;
};

// One command of a chain. Paths are absolute or relative to the login folder;
// the session writes them absolute, each between double quotes.
struct SFTPStep
{
    enum Kind
    {
        Put,       // put "first (local)" "second"
        Chmod,     // chmod 644 "first"
        Remove,    // rm "first"; a missing file is no failure
        Rename,    // rename "first" "second"
        ChangeDir, // cd "first"
        MakeDir,   // mkdir "first"
        List,      // ls -l
        WorkingDir // pwd
    };
    Kind kind = Put;
    QString first;
    QString second;
    // Its failure is ignored and the chain goes on.
    bool mayFail = false;
};

// Commands that succeed or fail together: the first failure drops the rest.
struct SFTPChain
{
    QList<SFTPStep> steps;
    // Run, failure ignored, when a step from index `cleanupFrom` on fails.
    QList<SFTPStep> cleanup;
    int cleanupFrom = 0;
    SFTPSite site;
    // The chain ends the connection ("exit") instead of using one.
    bool exit = false;
    // The front end waits for the result.
    bool awaited = false;
    // Announced with the result code and the server ID when the chain ends.
    std::optional<QVariantMap> notice;
};

struct SFTPResult
{
    int serial = 0;
    int code = 0;
    QString command; // the last command written for the chain
    QByteArray listing;
};

// Results of awaited chains, shared by the session and its front end.
class SFTPResultBoard
{
public:
    void await(int serial);
    // Keeps the result only while someone waits for it.
    void post(const SFTPResult& result);
    // The result, or none when the deadline passes or a host-key question is
    // pending (`questionPending` tells which); either way the serial is forgotten.
    std::optional<SFTPResult> wait(int serial, std::chrono::steady_clock::time_point deadline,
                                   bool* questionPending = nullptr);
    void forget(int serial);
    // A waiter gives way to the host-key question, which needs the main thread.
    void setQuestionPending(bool pending);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_questionPending = false;
    std::set<int> m_awaited;
    std::map<int, SFTPResult> m_results;
};

// What a line printed by sftp means for the command that is running.
struct SFTPLineMeaning
{
    enum Kind
    {
        Information,
        Progress,
        Stalled,
        ListingEntry,
        WorkingDirectory,
        Error
    };
    Kind kind = Information;
    int code = 0;
    QString value; // the folder of a WorkingDirectory line
};
// The classification of OpenSSH 9.2's sftp output after a command's echo.
SFTPLineMeaning classifySFTPOutput(SFTPStep::Kind step, const QString& line);

// What sftp and ssh print before the first prompt.
struct SFTPStartLine
{
    enum Kind
    {
        Other,
        HostKeyUnknown,     // value: the host
        HostKeyFingerprint, // value: key type, second: fingerprint
        HostKeyChanged,
        HostKeyFailed,
        AuthenticationFailed
    };
    Kind kind = Other;
    QString value;
    QString second;
};
SFTPStartLine classifySFTPStartLine(const QString& line);
// Prompts, seen as the unterminated end of the output.
bool isSFTPPasswordPrompt(const QString& tail);
bool isSFTPHostKeyPrompt(const QString& tail);

// The session's own records of queued and running chains.
struct SFTPQueuedChain
{
    SFTPChain chain;
    int serial = 0;
    bool internal = false;
};
struct SFTPRunningChain
{
    SFTPQueuedChain chain;
    int step = 0;
    bool cleaningUp = false;
    int failure = 0; // the code the chain ends with after its cleanup
    bool echoSeen = false;
    int code = 0;    // the running step's first error
    QString written; // the command line written
    QByteArray listing;
};

class SFTPCommServer : public QObject
{
    Q_OBJECT
public:
    enum Status
    {
        Closed = 0,
        Starting = 1,
        Failed = 2,
        Connected = 3
    };

    // Limits, changeable for tests.
    static std::chrono::milliseconds progressLimit();
    static void setProgressLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds hostKeyLimit();
    static void setHostKeyLimit(std::chrono::milliseconds limit);

    SFTPCommServer(std::shared_ptr<SFTPResultBoard> board, int serverID);
    ~SFTPCommServer() override;

    // Everything below runs on the session's thread.

    // Queues a chain; answers the serial number of its result.
    int queueChain(SFTPChain chain);
    // Starts connecting unless connected or connecting to that site: 0 or Connecting.
    int connectToSite(const SFTPSite& site);
    // The user's answer to the host-key question.
    void acceptConnection(bool accept);
    // Ends the child (exit when idle, else killed) and then the thread.
    void shutdown();

    int serverID() const { return m_serverID; }
    Status connectionStatus() const { return m_status; }
    bool hostKeyQuestionPending() const { return m_questionPending; }
    pid_t sftpPid() const { return m_pid; }
    QString loginFolder() const { return m_loginFolder; }
    int lastError() const { return m_lastError; }
    bool atPrompt() const { return m_atPrompt; }

signals:
    void connected(int serverID);
    void hostKeyQuestion(int serverID, const SFTPHostKey& key);
    void hostKeyQuestionEnded(int serverID);
    void errorOccurred(int serverID, int code);
    void transferFinished(int serverID, const QVariantMap& notice);
    void connectionEnded(int serverID, int code);
    // A command line went to the child (tests follow the dialogue with it).
    void commandWritten(int serverID, const QString& command);
    void shutDown();

private:
    using Chain = SFTPQueuedChain;
    using Running = SFTPRunningChain;

    void pump();
    void startConnection(const SFTPSite& site);
    void writeStep();
    void settleStep();
    void finishChain(Chain& chain, int code, const QString& command, const QByteArray& listing);
    void failChains(bool sameSiteOnly, int code);
    bool composeStep(const SFTPStep& step, QString& line) const;
    QString absolute(const QString& path, bool* ok) const;

    void readAvailable();
    void feed(const QByteArray& bytes);
    void handleLine(const QString& line);
    void handleStartLine(const QString& line);
    void handleTail(const QString& tail);
    void typeText(const QByteArray& text, bool secret);
    void flushWrites();
    bool echoIsOff() const;
    QString redacted(const QString& line) const;

    void noteProgress();
    void stalled();
    void questionExpired();
    void childGone();
    void closeConnection(int code);
    void killChild();
    void reap(pid_t pid, int pidfd);
    void reapFinished(pid_t pid);
    void maybeFinishShutdown();
    void setLastError(int code);

    std::shared_ptr<SFTPResultBoard> m_board;
    const int m_serverID;
    Status m_status = Closed;
    SFTPSite m_site;
    QString m_loginFolder;
    int m_lastError = 0;
    int m_nextSerial = 1000;

    int m_master = -1;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QSocketNotifier* m_exitNotifier = nullptr;
    QByteArray m_pendingWrite;
    QByteArray m_input;
    bool m_skipNextLine = false;

    std::deque<Chain> m_queue;
    std::optional<Running> m_running;
    bool m_atPrompt = false;
    bool m_exitWritten = false;

    int m_passwordsTyped = 0;
    bool m_tailAnswered = false;
    bool m_questionPending = false;
    bool m_keyChanged = false;
    SFTPHostKey m_hostKey;

    QTimer* m_progressTimer;
    QTimer* m_questionTimer;
    QTimer* m_killTimer;
    // Children that are ending: pid and the descriptor that reports their end.
    std::map<pid_t, std::pair<int, QSocketNotifier*>> m_dying;
    bool m_shuttingDown = false;
};
