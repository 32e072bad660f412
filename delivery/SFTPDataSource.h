#pragma once
// The path chooser's view of an SFTP site, through the SFTP deliverer's own
// session (its SFTPTransfer), so the site is browsed as the deliverer logs in.
// Listings are kept under their server path.

#include "delivery/PathChooserDataSource.h"
#include "delivery/SFTPTransfer.h"

#include <QPointer>
#include <memory>

class SFTPDataSource : public PathChooserDataSource
{
public:
    // `host` as the deliverer's server setting; a user without a password
    // logs in with the session's key. Finds the starting path from `startFolder`.
    static std::unique_ptr<SFTPDataSource> create(SFTPTransfer* transfer, const QString& host,
                                                  const QString& startFolder,
                                                  const SFTPLogin& login, ErrorSink errors = {});

    Kind kind() const override { return SFTP; }

protected:
    QString listingKey(const QString& serverPath) const override { return serverPath; }
    int enterFolder(const QString& serverPath) override;
    int listFolder(const QString& serverPath, QByteArray* listing) override;
    // The session is not kept after it: the next listing connects anew.
    int makeFolder(const QString& name, const QString& serverParent) override;
    int unsafeNameCode() const override { return SFTPCode::UnsafeName; }

private:
    SFTPDataSource(SFTPTransfer* transfer, const QString& host, const SFTPLogin& login);

    QPointer<SFTPTransfer> m_sftpServer;
    QString m_ftpDomainName;
    SFTPLogin m_login;
};
