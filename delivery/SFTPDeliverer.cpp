#include "delivery/SFTPDeliverer.h"

#include "platform/Strings.h"

SFTPDeliverer::SFTPDeliverer() = default;

SFTPDeliverer::~SFTPDeliverer() = default;

QString SFTPDeliverer::displayName() const
{
    return Strings::localized(QStringLiteral("SECURE_DELIVERER_FTP"));
}

bool SFTPDeliverer::transferFile(const QString&, const QString&, bool, bool)
{
    setLastError(NotAvailableError);
    return false;
}

bool SFTPDeliverer::transferTest()
{
    emit transferTestEnded(NotAvailableError, messageForError(NotAvailableError));
    return false;
}

QString SFTPDeliverer::messageForError(qint32 code) const
{
    return code == NotAvailableError ? Strings::localized(QStringLiteral("SFTP_NOT_AVAILABLE"))
                                     : HXDeliverer::messageForError(code);
}

std::shared_ptr<HXDeliverer> SFTPDeliverer::copy() const
{
    auto other = std::make_shared<SFTPDeliverer>();
    copyBaseInto(*other);
    return other;
}
