#pragma once
// The main thread's handle on one SFTP session. Creating it starts the
// session's thread; each operation checks every name it would write, looks the
// host up, and queues its commands as one chain. An operation either answers
// at once (its end announced by transferFinished when it carries a notice) or
// waits for its result, at most 20 s (TimedOut), blocking the caller.

#include "delivery/SFTPCommServer.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

// The login of a site: kept apart, so that a password may hold any character.
struct SFTPLogin
{
    QString user;
    QString password;
};

// One rename of the rolling numbering, made after the new file is on the server.
struct SFTPShift
{
    QString from;
    QString to;
};

class SFTPTransfer : public QObject
{
    Q_OBJECT
public:
    // User defaults: the sftp program, and an ssh configuration file for it.
    static inline const QString BinaryPathKey = QStringLiteral("SFTPBinaryPath");
    static inline const QString ConfigPathKey = QStringLiteral("SFTPConfigPath");
    static constexpr double WaitLimit = 20.0;

    SFTPTransfer();
    ~SFTPTransfer() override;

    // Ends a live connection ("exit", or killed when stuck) and the session's thread.
    void shutdown();

    // Recorded only: OpenSSH no longer speaks SSH protocol 1.
    bool forceSSH1() const { return m_useSSH1; }
    void setForceSSH1(bool on) { m_useSSH1 = on; }
    bool abortRequested() const { return m_abortNow; }
    void setAbort(bool on) { m_abortNow = on; }

    // The site operations; folder paths may be empty (the login folder).
    int transferMakeDir(const QString& folderName, const QString& host, const QString& atPath,
                        const SFTPLogin& login, bool wait, bool keepAlive);
    int transferRenameFile(const QString& oldName, const QString& newName, const QString& atPath,
                           const QString& host, const SFTPLogin& login, bool wait, bool keepAlive);
    // put, chmod 644, the shifts, rm and rename, as one chain; the temporary file
    // is removed again when a later step fails.
    int transferUploadFile(const QString& localPath, const QString& host, const QString& atPath,
                           const QString& remoteName, const SFTPLogin& login,
                           const QString& tempName, bool wait, bool keepAlive, int fileID,
                           const QList<SFTPShift>& shifts = {});
    int transferDeleteFile(const QString& name, const QString& host, const QString& atPath,
                           const SFTPLogin& login, bool wait, bool keepAlive);
    // 0 when the folder can be entered.
    int transferPathExists(const QString& folder, const QString& host, const SFTPLogin& login,
                           bool keepAlive);
    // The same without waiting: the answer comes as transferFinished with a
    // notice holding "folderTest" and the caller's `testID` as "serialNo".
    int transferTestFolder(const QString& folder, const QString& host, const SFTPLogin& login,
                           int testID);
    int transferListFolder(const QString& folder, const QString& host, const SFTPLogin& login,
                           bool keepAlive, QByteArray* buffer);
    // Ends the connection with "exit"; waiting, answers its result.
    int transferDisconnect(bool wait = true);
    // 0 when connected or connecting to that site, Connecting when a connection starts.
    int transferConnectToSite(const QString& host, const SFTPLogin& login);
    static bool transferCheckHostname(const QString& host);
    void transferAbort() { setAbort(true); }
    int transferWait(double limit, int serial, QByteArray* buffer);
    void transferAcceptConnection(bool accept);
    int transferServerID() const { return m_serverID; }

    // Tests: the sftp child's process, the session's state.
    pid_t sftpPid() const;
    SFTPCommServer::Status connectionStatus() const;
    bool isShutDown() const { return m_shutDown; }

    // The site of a server setting: "sftp://" dropped, ":port" taken apart.
    static SFTPSite siteFor(const QString& server, const SFTPLogin& login);
    // Text that may go into a command line: no control character, DEL, '"' or '\'.
    static bool isSafeText(const QString& text);
    // A password or user typed at a prompt or given as an argument: no control character.
    static bool isSafeLogin(const QString& text);
    // The remote path of a file: host, folder and name as path components.
    static QString uploadPath(const QString& host, const QString& folder, const QString& name);

signals:
    void connected(int serverID);
    void hostKeyQuestion(int serverID, const SFTPHostKey& key);
    void hostKeyQuestionEnded(int serverID);
    void errorOccurred(int serverID, int code);
    void transferFinished(int serverID, const QVariantMap& notice);
    void connectionEnded(int serverID, int code);
    void commandWritten(int serverID, const QString& command);

private:
    // Checks, looks the host up and queues; answers a serial or a code from 1 to 70.
    int queue(SFTPChain chain, const QString& host, const SFTPLogin& login,
              const QStringList& names, bool keepAlive);
    int queueOnSession(SFTPChain chain);
    int finish(int queued, bool wait, QByteArray* buffer = nullptr);

    std::shared_ptr<SFTPResultBoard> m_board;
    QThread m_thread;
    SFTPCommServer* m_server = nullptr;
    int m_serverID = 0;
    bool m_useSSH1 = false;
    bool m_abortNow = false;
    bool m_shutDown = false;
};

// The installed OpenSSH version, such as 9.2, or -1 when it cannot be told.
float InstalledSSHVersion();
// The same for given ssh programs, tried in order (tests).
float InstalledSSHVersion(const QStringList& programs);
// The version in the text of "ssh -V".
float parseSSHVersion(const QString& text);
