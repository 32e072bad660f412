/*
 * Registers each deliverer class under its name twice: with the archive, so saved settings can be
 * decoded into it, and with the family registry, as a ranked factory that makes new ones.
 */
#include "delivery/DeliveryFamily.h"

#include "delivery/LocalFileDeliverer.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/SFTPDeliverer.h"
#include "pipeline/FamilyRegistry.h"
#include "platform/Archive.h"

#include <mutex>

namespace {
template <class T> void registerDeliverer(int rank, const QString& className)
{
    Archive::registerClass(className, &HXDeliverer::decodeDeliverer<T>);
    FamilyRegistry::registerDeliverer(rank, className, [] { return std::make_shared<T>(); });
}
} // namespace

void RegisterDeliveryFamily()
{
    // The once flag makes later calls do nothing, so no class is registered twice.
    static std::once_flag once;
    std::call_once(once, [] {
        registerDeliverer<QRMFTPDeliverer>(0, QStringLiteral("QRMFTPDeliverer"));
        registerDeliverer<SFTPDeliverer>(10, QStringLiteral("SFTPDeliverer"));
        registerDeliverer<LocalFileDeliverer>(20, QStringLiteral("LocalFileDeliverer"));
    });
}
