#pragma once
// The path chooser's view of an FTP site, through the FTP command layer on a
// handle of its own. Listings are kept under "host//path".

#include "delivery/CurlFtp.h"
#include "delivery/PathChooserDataSource.h"

#include <memory>

class FTPDataSource : public PathChooserDataSource
{
public:
    // `host` may carry "ftp://" before it and ":port" after it; no login
    // logs in anonymously. Finds the starting path from `startFolder`.
    static std::unique_ptr<FTPDataSource> create(const QString& host, const QString& startFolder,
                                                 const CurlFtpOptionalLogin& login, bool useEPSV,
                                                 ErrorSink errors = {});
    ~FTPDataSource() override;

    Kind kind() const override { return FTP; }
    QString ftpDomainName() const { return m_ftpDomainName; }

protected:
    QString listingKey(const QString& serverPath) const override;
    int enterFolder(const QString& serverPath) override;
    int listFolder(const QString& serverPath, QByteArray* listing) override;
    int makeFolder(const QString& name, const QString& serverParent) override;
    int unsafeNameCode() const override { return CurlFtpUnsafeName; }

private:
    FTPDataSource(const QString& host, const CurlFtpOptionalLogin& login, bool useEPSV);
    QString site(const QString& serverPath) const;

    CurlFtpHandlePtr m_curlHandle;
    QString m_ftpDomainName;
    CurlFtpOptionalLogin m_login;
    bool m_useEPSV;
};
