/*
 * Registers the web classes once per process, even under concurrent calls. The stage goes into the
 * archive table, for decoding by class name, and into the family registry, which creates new
 * stages.
 */
#include "webpages/WebFamily.h"

#include "pipeline/FamilyRegistry.h"
#include "platform/Archive.h"
#include "webpages/HXPageFormatStage.h"
#include "webpages/WebTemplate.h"

#include <mutex>

void RegisterWebFamily()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterWebTemplateClasses();
        Archive::registerClass(QStringLiteral("HXPageFormatStage"),
                               &HXStage::decodeStage<HXPageFormatStage>);
        FamilyRegistry::registerStage(QStringLiteral("HXPageFormatStage"),
                                      [] { return std::make_shared<HXPageFormatStage>(); });
    });
}
