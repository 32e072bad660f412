#include "delivery/SFTPDeliverer.h"

#include "platform/Strings.h"

SFTPDeliverer::SFTPDeliverer() = default;

SFTPDeliverer::~SFTPDeliverer() = default;

QString SFTPDeliverer::displayName() const
{
    return Strings::localized(QStringLiteral("SECURE_DELIVERER_FTP"));
}

std::shared_ptr<HXDeliverer> SFTPDeliverer::copy() const
{
    auto other = std::make_shared<SFTPDeliverer>();
    copyBaseInto(*other);
    return other;
}
