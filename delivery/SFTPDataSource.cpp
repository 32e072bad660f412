/*
 * Forwards the path chooser's folder requests to the SFTP session as blocking calls and hands the
 * session's code back. The session is held by a guarded pointer, so each request first checks that
 * it still exists and answers NotConnected if not. Construction goes through create(), which sets
 * the error sink before it looks for the starting path.
 */
#include "delivery/SFTPDataSource.h"

#include "platform/InfoDictionary.h"
#include "platform/SystemLog.h"

std::unique_ptr<SFTPDataSource> SFTPDataSource::create(SFTPTransfer* transfer, const QString& host,
                                                       const QString& startFolder,
                                                       const SFTPLogin& login, ErrorSink errors)
{
    std::unique_ptr<SFTPDataSource> source(new SFTPDataSource(transfer, host, login));
    source->setErrorSink(std::move(errors));
    source->findStartingPath(startFolder.isEmpty() ? QStringLiteral("//") : startFolder);
    return source;
}

SFTPDataSource::SFTPDataSource(SFTPTransfer* transfer, const QString& host, const SFTPLogin& login)
    : m_sftpServer(transfer), m_ftpDomainName(host), m_login(login)
{
}

int SFTPDataSource::enterFolder(const QString& serverPath)
{
    if (!m_sftpServer) return SFTPCode::NotConnected;
    return m_sftpServer->transferPathExists(serverPath, m_ftpDomainName, m_login, true);
}

int SFTPDataSource::listFolder(const QString& serverPath, QByteArray* listing)
{
    if (!m_sftpServer) return SFTPCode::NotConnected;
    const int code =
        m_sftpServer->transferListFolder(serverPath, m_ftpDomainName, m_login, true, listing);
    // The session fills the listing only on code 0, so it is read only then.
    if (code == 0 && InfoDictionary::verboseLogging())
        for (const QByteArray& line : listing->split('\n'))
            SystemLog::trace(QString::fromUtf8(line.trimmed()));
    return code;
}

int SFTPDataSource::makeFolder(const QString& name, const QString& serverParent)
{
    if (!m_sftpServer) return SFTPCode::NotConnected;
    // Waits for the result; the last argument queues an exit behind the command.
    return m_sftpServer->transferMakeDir(name, m_ftpDomainName, serverParent, m_login, true, false);
}
