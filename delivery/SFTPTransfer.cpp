/*
 * Turns each remote operation into a chain of sftp steps and hands it to a session object that
 * lives on its own thread. The request methods build the chain, queue() checks its texts and the
 * host and passes it on, and finish() either waits for the result on the shared board or returns
 * once the chain is queued. Where a call needs an answer from the session it blocks until that
 * thread gives one, so it must not be made from that thread. The free functions at the end find
 * out the version of the installed ssh.
 */
#include "delivery/SFTPTransfer.h"

#include "platform/SystemLog.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>
#include <netdb.h>

namespace {

// Server IDs: one process-wide counter, from 0.
std::atomic<int> g_nextServerID{0};

// Both "/pub" and "/pub/" with "a.jpg" give "/pub/a.jpg". An empty folder leaves the name alone,
// without a leading slash that would make it absolute.
QString joined(const QString& folder, const QString& name)
{
    if (folder.isEmpty()) return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

SFTPTransfer::SFTPTransfer() : m_board(std::make_shared<SFTPResultBoard>())
{
    m_serverID = g_nextServerID.fetch_add(1);
    m_server = new SFTPCommServer(m_board, m_serverID);
    // The session object has no parent, since Qt does not move an object that has one. It is
    // deleted through its thread's finished signal instead.
    m_server->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    // The sender lives on the session thread, so these signals are queued and emitted again on
    // this object's thread. They are connected before the thread starts, so none is missed.
    connect(m_server, &SFTPCommServer::connected, this, &SFTPTransfer::connected);
    connect(m_server, &SFTPCommServer::hostKeyQuestion, this, &SFTPTransfer::hostKeyQuestion);
    connect(m_server, &SFTPCommServer::hostKeyQuestionEnded, this,
            &SFTPTransfer::hostKeyQuestionEnded);
    connect(m_server, &SFTPCommServer::errorOccurred, this, &SFTPTransfer::errorOccurred);
    connect(m_server, &SFTPCommServer::transferFinished, this, &SFTPTransfer::transferFinished);
    connect(m_server, &SFTPCommServer::connectionEnded, this, &SFTPTransfer::connectionEnded);
    connect(m_server, &SFTPCommServer::commandWritten, this, &SFTPTransfer::commandWritten);
    m_thread.setObjectName(QStringLiteral("sftp session %1").arg(m_serverID));
    m_thread.start();
}

SFTPTransfer::~SFTPTransfer()
{
    shutdown();
}

void SFTPTransfer::shutdown()
{
    // After an early shutdown the destructor's call finds nothing left to do.
    if (m_shutDown) return;
    // Raised before the thread ends: a blocking call into a thread without a running event loop
    // would not return.
    m_shutDown = true;
    // Nothing here quits the thread, so the session's own shutdown has to end its event loop.
    QMetaObject::invokeMethod(m_server, &SFTPCommServer::shutdown, Qt::QueuedConnection);
    // The session kills a child that does not end; this only bounds a thread that hangs.
    if (!m_thread.wait(QDeadlineTimer(std::chrono::seconds(30))))
        SystemLog::write(QStringLiteral("The sftp session %1 did not end.").arg(m_serverID));
}

pid_t SFTPTransfer::sftpPid() const
{
    // After shutdown -1 stays the answer, as Closed does in connectionStatus().
    pid_t pid = -1;
    if (!m_shutDown)
        QMetaObject::invokeMethod(
            m_server, [this] { return m_server->sftpPid(); }, Qt::BlockingQueuedConnection, &pid);
    return pid;
}

SFTPCommServer::Status SFTPTransfer::connectionStatus() const
{
    SFTPCommServer::Status status = SFTPCommServer::Closed;
    if (!m_shutDown)
        QMetaObject::invokeMethod(
            m_server, [this] { return m_server->connectionStatus(); }, Qt::BlockingQueuedConnection,
            &status);
    return status;
}

SFTPSite SFTPTransfer::siteFor(const QString& server, const SFTPLogin& login)
{
    SFTPSite site;
    QString host = server.trimmed();
    const qsizetype slashes = host.indexOf(QLatin1String("//"));
    if (slashes >= 0) host = host.mid(slashes + 2);
    // A path after the host is not part of it.
    if (const qsizetype slash = host.indexOf(u'/'); slash >= 0) host.truncate(slash);
    // Outside brackets the host part may hold no colon, so a bare IPv6 address does not match and
    // is not cut at its last group.
    static const QRegularExpression withPort(
        QStringLiteral(R"(^(\[[^\]]+\]|[^:\[\]]+):(\d{1,5})$)"));
    if (const auto match = withPort.match(host); match.hasMatch()) {
        const int port = match.captured(2).toInt();
        // A port of 0 or above 65535 is not split off; the text stays whole.
        if (port > 0 && port < 65536) {
            host = match.captured(1);
            site.port = port;
        }
    }
    // Brackets belong to the written form of an IPv6 address; the name lookup takes it without
    // them.
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    site.host = host;
    site.user = login.user;
    site.password = login.password;
    return site;
}

// Names must pass the login check and also hold no quote or backslash. A password may contain
// both, which is why the two checks are separate.
bool SFTPTransfer::isSafeText(const QString& text)
{
    return isSafeLogin(text) && !text.contains(u'"') && !text.contains(u'\\');
}

// Refuses control characters, among them the newline, which would end a typed line early. Empty
// text passes, so a login without a password is accepted.
bool SFTPTransfer::isSafeLogin(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C1 controls act as controls on a terminal too.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) return false;
    }
    return true;
}

// Builds the path used in records and notices, not one sent to the server. Host "host" and name
// "a.jpg" give "host/pub/a.jpg" for the folder "/pub" or "pub", and "host/a.jpg" for "/" or an
// empty folder.
QString SFTPTransfer::uploadPath(const QString& host, const QString& folder, const QString& name)
{
    QString path = host;
    if (!folder.isEmpty()) path = joined(path, folder.startsWith(u'/') ? folder.mid(1) : folder);
    if (!path.endsWith(u'/')) path += u'/';
    return path + name;
}

// Tells whether the name resolves, to IPv4 or IPv6, and does not connect. The lookup blocks the
// caller for as long as the resolver takes.
bool SFTPTransfer::transferCheckHostname(const QString& host)
{
    const QString name = siteFor(host, {}).host;
    if (name.isEmpty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    if (found) ::freeaddrinfo(found);
    return result == 0;
}

int SFTPTransfer::queueOnSession(SFTPChain chain)
{
    if (m_shutDown) return SFTPCode::NotConnected;
    // This value stands if the call cannot be delivered to the session.
    int serial = SFTPCode::NotConnected;
    QMetaObject::invokeMethod(
        m_server,
        [this, chain = std::move(chain)]() mutable { return m_server->queueChain(chain); },
        Qt::BlockingQueuedConnection, &serial);
    return serial;
}

int SFTPTransfer::queue(SFTPChain chain, const QString& host, const SFTPLogin& login,
                        const QStringList& names, bool keepAlive)
{
    m_abortNow = false;
    // Nothing unsafe reaches the terminal: such a name or password sends nothing at all.
    for (const QString& name : names)
        if (!isSafeText(name)) return SFTPCode::UnsafeName;
    if (!isSafeLogin(login.password) || !isSafeLogin(login.user)) return SFTPCode::UnsafeName;
    chain.site = siteFor(host, login);
    if (!transferCheckHostname(host)) {
        // The request was meant to be the last one, so the session is closed even though nothing
        // was sent.
        if (!keepAlive) transferDisconnect();
        return SFTPCode::HostNotFound;
    }
    const int serial = queueOnSession(std::move(chain));
    // The exit is a chain of its own, queued after the request. Its serial is dropped, because the
    // caller waits for the request's result.
    if (!keepAlive) {
        SFTPChain exit;
        exit.exit = true;
        queueOnSession(std::move(exit));
    }
    return serial;
}

// Values from 1 to 70 are codes that stopped the request before it was queued; any other value is
// taken as a chain's serial, so serials must stay out of that range. Without a wait, Success means
// only that the chain was queued.
int SFTPTransfer::finish(int queued, bool wait, QByteArray* buffer)
{
    if (queued > 0 && queued <= 70) return queued;
    return wait ? transferWait(WaitLimit, queued, buffer) : SFTPCode::Success;
}

int SFTPTransfer::transferMakeDir(const QString& folderName, const QString& host,
                                  const QString& atPath, const SFTPLogin& login, bool wait,
                                  bool keepAlive)
{
    SFTPChain chain;
    // Has to agree with the wait given to finish(), as in the other requests.
    chain.awaited = wait;
    chain.steps << SFTPStep{SFTPStep::MakeDir, joined(atPath, folderName), {}, false};
    return finish(queue(std::move(chain), host, login, {folderName, atPath}, keepAlive), wait);
}

int SFTPTransfer::transferRenameFile(const QString& oldName, const QString& newName,
                                     const QString& atPath, const QString& host,
                                     const SFTPLogin& login, bool wait, bool keepAlive)
{
    SFTPChain chain;
    chain.awaited = wait;
    // The target goes first, since a server may refuse to rename onto an existing file. With an
    // empty old name this removal is all that is sent.
    chain.steps << SFTPStep{SFTPStep::Remove, joined(atPath, newName), {}, false};
    if (!oldName.isEmpty() && !newName.isEmpty())
        chain.steps << SFTPStep{SFTPStep::Rename, joined(atPath, oldName), joined(atPath, newName),
                                false};
    return finish(queue(std::move(chain), host, login, {oldName, newName, atPath}, keepAlive),
                  wait);
}

int SFTPTransfer::transferUploadFile(const QString& localPath, const QString& host,
                                     const QString& atPath, const QString& remoteName,
                                     const SFTPLogin& login, const QString& tempName, bool wait,
                                     bool keepAlive, int fileID, const QList<SFTPShift>& shifts)
{
    // With an empty name the put and the cleanup would address the folder itself.
    if (tempName.isEmpty()) return SFTPCode::UnsafeName;
    const QString temp = joined(atPath, tempName);
    SFTPChain chain;
    chain.awaited = wait;
    // With the shifts 2 to 3 and 1 to 2 the chain is put, chmod, remove 3, rename 2 to 3, remove
    // 2, rename 1 to 2, remove the final name, rename the temporary file. The long step, the put,
    // thus runs while the published file is still in place.
    chain.steps << SFTPStep{SFTPStep::Put, localPath, temp, false}
                << SFTPStep{SFTPStep::Chmod, temp, {}, false};
    QStringList names{localPath, atPath, remoteName, tempName};
    for (const SFTPShift& shift : shifts) {
        // The older numbered files move up only once the new one is safely on the server.
        chain.steps << SFTPStep{SFTPStep::Remove, joined(atPath, shift.to), {}, true}
                    << SFTPStep{SFTPStep::Rename, joined(atPath, shift.from),
                                joined(atPath, shift.to), true};
        // Every name that goes into a step must also be in this list, or queue() would not check
        // it.
        names << shift.from << shift.to;
    }
    // Without a remote name the file stays under its temporary one.
    if (!remoteName.isEmpty()) {
        chain.steps << SFTPStep{SFTPStep::Remove, joined(atPath, remoteName), {}, false}
                    << SFTPStep{SFTPStep::Rename, temp, joined(atPath, remoteName), false};
    }
    // The cleanup names the temporary file alone, so it cannot touch the published or numbered
    // files.
    chain.cleanup << SFTPStep{SFTPStep::Remove, temp, {}, true};
    chain.cleanupFrom = 1;
    // A waited upload gets its result from the board instead. The notice returns the caller's own
    // path and ID, so the caller can match it to its record; the upload path uses the host without
    // scheme or port.
    if (!wait)
        chain.notice = QVariantMap{{QStringLiteral("sourceName"), localPath},
                                   {QStringLiteral("uploadPath"),
                                    uploadPath(siteFor(host, login).host, atPath, remoteName)},
                                   {QStringLiteral("serialNo"), fileID}};
    return finish(queue(std::move(chain), host, login, names, keepAlive), wait);
}

int SFTPTransfer::transferDeleteFile(const QString& name, const QString& host,
                                     const QString& atPath, const SFTPLogin& login, bool wait,
                                     bool keepAlive)
{
    SFTPChain chain;
    chain.awaited = wait;
    chain.steps << SFTPStep{SFTPStep::Remove, joined(atPath, name), {}, false};
    return finish(queue(std::move(chain), host, login, {name, atPath}, keepAlive), wait);
}

// The test is a cd, so success also means that this login may enter the folder.
int SFTPTransfer::transferPathExists(const QString& folder, const QString& host,
                                     const SFTPLogin& login, bool keepAlive)
{
    SFTPChain chain;
    chain.awaited = true;
    chain.steps << SFTPStep{SFTPStep::ChangeDir, folder, {}, false};
    return finish(queue(std::move(chain), host, login, {folder}, keepAlive), true);
}

int SFTPTransfer::transferTestFolder(const QString& folder, const QString& host,
                                     const SFTPLogin& login, int testID)
{
    SFTPChain chain;
    chain.steps << SFTPStep{SFTPStep::ChangeDir, folder, {}, false};
    // The folderTest entry tells the receiver of the shared transferFinished signal that this is
    // not a file's result.
    chain.notice =
        QVariantMap{{QStringLiteral("folderTest"), true}, {QStringLiteral("serialNo"), testID}};
    return finish(queue(std::move(chain), host, login, {folder}, true), false);
}

int SFTPTransfer::transferListFolder(const QString& folder, const QString& host,
                                     const SFTPLogin& login, bool keepAlive, QByteArray* buffer)
{
    SFTPChain chain;
    chain.awaited = true;
    // The list step has no path and shows the folder the cd has just entered, so the two must stay
    // together in this order.
    chain.steps << SFTPStep{SFTPStep::ChangeDir, folder, {}, false}
                << SFTPStep{SFTPStep::List, {}, {}, false};
    return finish(queue(std::move(chain), host, login, {folder}, keepAlive), true, buffer);
}

int SFTPTransfer::transferDisconnect(bool wait)
{
    SFTPCommServer::Status status = connectionStatus();
    // There is nothing to close in any other state. After shutdown the status reads Closed, so
    // this is also the way out then.
    if (status != SFTPCommServer::Starting && status != SFTPCommServer::Connected)
        return SFTPCode::Success;
    SFTPChain exit;
    exit.exit = true;
    exit.awaited = wait;
    return finish(queueOnSession(std::move(exit)), wait);
}

// Makes the same checks as queue() but starts no chain and does not wait for the login. The answer
// may be Connecting, in which case the outcome follows by signal.
int SFTPTransfer::transferConnectToSite(const QString& host, const SFTPLogin& login)
{
    m_abortNow = false;
    if (!isSafeLogin(login.password) || !isSafeLogin(login.user)) return SFTPCode::UnsafeName;
    if (!transferCheckHostname(host)) return SFTPCode::HostNotFound;
    if (m_shutDown) return SFTPCode::NotConnected;
    const SFTPSite site = siteFor(host, login);
    int answer = SFTPCode::NotConnected;
    QMetaObject::invokeMethod(
        m_server, [this, site] { return m_server->connectToSite(site); },
        Qt::BlockingQueuedConnection, &answer);
    return answer;
}

int SFTPTransfer::transferWait(double limit, int serial, QByteArray* buffer)
{
    SystemLog::trace(QStringLiteral(" waiting for results on command %1.").arg(serial));
    // The limit is in seconds, so 2.5 becomes 2500 ms. The steady clock keeps a change of the
    // system time from stretching or cutting the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(limit * 1000.0));
    // A host-key question needs the main thread: the wait gives way to it.
    bool questionPending = false;
    const std::optional<SFTPResult> result = m_board->wait(serial, deadline, &questionPending);
    // No result means that the wait ended, not that the command failed: nothing here withdraws the
    // chain, and it may still complete.
    if (!result) {
        const int code = questionPending ? SFTPCode::HostKeyQuestionPending : SFTPCode::TimedOut;
        SystemLog::trace(QStringLiteral("Wait Expired with result %1").arg(code));
        return code;
    }
    if (result->code != 0) {
        SystemLog::trace(QStringLiteral("Command Failed: %1 \t with error: %2")
                             .arg(result->command)
                             .arg(result->code));
    } else {
        SystemLog::trace(
            QStringLiteral("Command Succeeded: %1 \t with result: 0").arg(result->command));
        // The caller's buffer is written only on success and otherwise keeps what it held.
        if (buffer) *buffer = result->listing;
    }
    return result->code;
}

void SFTPTransfer::transferAcceptConnection(bool accept)
{
    if (m_shutDown) return;
    // Queued without blocking: the caller does not learn here how the connection goes on.
    QMetaObject::invokeMethod(
        m_server, [this, accept] { m_server->acceptConnection(accept); }, Qt::QueuedConnection);
}

// The ssh version.

float parseSSHVersion(const QString& text)
{
    if (!text.contains(QLatin1String("OpenSSH"))) return -1.0f;
    const qsizetype underscore = text.indexOf(u'_');
    if (underscore < 0) return -1.0f;
    bool ok = false;
    // Reads the three characters after the first underscore, enough for a digit, a point and a
    // digit. If they are not a number the answer is -1, as for a program that is not OpenSSH.
    const float version = text.mid(underscore + 1, 3).toFloat(&ok);
    return ok ? version : -1.0f;
}

// The first executable in the list wins, so the order of the paths is the order of preference.
// Each failure gives -1.
float InstalledSSHVersion(const QStringList& programs)
{
    QString program;
    for (const QString& candidate : programs)
        if (QFileInfo(candidate).isExecutable()) {
            program = candidate;
            break;
        }
    if (program.isEmpty()) {
        // Names the last candidate; for an empty list value() gives an empty string instead of
        // reading out of range.
        SystemLog::write(
            QStringLiteral("%1: no such program").arg(programs.value(programs.size() - 1)));
        return -1.0f;
    }
    QProcess ssh;
    // ssh prints its version to standard error, so both channels are read as one.
    ssh.setProcessChannelMode(QProcess::MergedChannels);
    ssh.setProcessEnvironment(QProcessEnvironment());
    ssh.start(program, {QStringLiteral("-V")});
    // Also false when the program could not be started. After the kill the second wait collects
    // the process, so it is not still running when the QProcess is destroyed.
    if (!ssh.waitForFinished(5000)) {
        ssh.kill();
        ssh.waitForFinished(5000);
        SystemLog::write(QStringLiteral("%1 -V did not answer").arg(program));
        return -1.0f;
    }
    const QString text = QString::fromUtf8(ssh.readAll().left(1023));
    SystemLog::trace(text.trimmed());
    return parseSSHVersion(text);
}

float InstalledSSHVersion()
{
    // A locally installed ssh is preferred to the system's.
    return InstalledSSHVersion(
        {QStringLiteral("/usr/local/bin/ssh"), QStringLiteral("/usr/bin/ssh")});
}
