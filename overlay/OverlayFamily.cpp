/*
 * Registers the overlay's archive classes and its stage once per process, however often it is
 * called; std::call_once makes a second thread wait until the first has finished, so neither
 * returns half registered.
 */
#include "overlay/OverlayFamily.h"

#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayArchive.h"
#include "pipeline/FamilyRegistry.h"
#include "platform/Archive.h"

#include <mutex>

void RegisterOverlayFamily()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OverlayArchive::registerClasses();
        Archive::registerClass(QStringLiteral("HXOverlayStage"),
                               &HXStage::decodeStage<HXOverlayStage>);
        FamilyRegistry::registerStage(QStringLiteral("HXOverlayStage"),
                                      [] { return std::make_shared<HXOverlayStage>(); });
    });
}
