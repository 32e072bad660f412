#include "delivery/QRMFTPDeliverer.h"

#include "platform/Strings.h"

QRMFTPDeliverer::QRMFTPDeliverer() = default;

QRMFTPDeliverer::~QRMFTPDeliverer() = default;

QString QRMFTPDeliverer::displayName() const { return Strings::localized(QStringLiteral("QRM_DELIVERER_FTP")); }

std::shared_ptr<HXDeliverer> QRMFTPDeliverer::copy() const
{
    auto other = std::make_shared<QRMFTPDeliverer>();
    copyBaseInto(*other);
    return other;
}
