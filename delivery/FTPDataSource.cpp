/*
 * Serves the path chooser's folder requests from an FTP site. The overrides turn a server path
 * into a site string and pass it, with the login and this object's own curl handle, to the FTP
 * command layer, whose result code they return unchanged.
 */
#include "delivery/FTPDataSource.h"

std::unique_ptr<FTPDataSource> FTPDataSource::create(const QString& host,
                                                     const QString& startFolder,
                                                     const CurlFtpOptionalLogin& login,
                                                     bool useEPSV, ErrorSink errors)
{
    std::unique_ptr<FTPDataSource> source(new FTPDataSource(host, login, useEPSV));
    // The sink goes in before the search, so it is already in place if the search fails.
    source->setErrorSink(std::move(errors));
    source->findStartingPath(startFolder);
    return source;
}

FTPDataSource::FTPDataSource(const QString& host, const CurlFtpOptionalLogin& login, bool useEPSV)
    : m_curlHandle(CurlFtpNewHandle()), m_login(login), m_useEPSV(useEPSV)
{
    const qsizetype scheme = host.indexOf(QLatin1String("//"));
    m_ftpDomainName = scheme < 0 ? host : host.mid(scheme + 2);
}

FTPDataSource::~FTPDataSource()
{
    CurlFtpDisposeHandle(m_curlHandle);
}

QString FTPDataSource::site(const QString& serverPath) const
{
    return m_ftpDomainName + QStringLiteral("//") + serverPath;
}

QString FTPDataSource::listingKey(const QString& serverPath) const
{
    return site(serverPath);
}

int FTPDataSource::enterFolder(const QString& serverPath)
{
    if (!m_curlHandle) return CurlFtpAbortedBeforeTransfer;
    // The command layer's last argument is noEPSV, hence the negation.
    return PathExists(site(serverPath), m_login, m_curlHandle.get(), !m_useEPSV);
}

int FTPDataSource::listFolder(const QString& serverPath, QByteArray* listing)
{
    if (!m_curlHandle) return CurlFtpAbortedBeforeTransfer;
    return ListFolder(site(serverPath), m_login, *listing, m_curlHandle.get(), !m_useEPSV);
}

int FTPDataSource::makeFolder(const QString& name, const QString& serverParent)
{
    if (!m_curlHandle) return CurlFtpAbortedBeforeTransfer;
    return MakeDir(name, site(serverParent), m_login, m_curlHandle.get(), !m_useEPSV);
}
