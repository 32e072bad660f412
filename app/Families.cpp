/*
 * Connects the preferences service to the shared delegate and registers the pipeline's class
 * families.
 */
#include "app/Families.h"

#include "app/AppDelegate.h"
#include "delivery/DeliveryFamily.h"
#include "media/MediaFamily.h"
#include "overlay/OverlayFamily.h"
#include "pipeline/CamDocument.h"
#include "webpages/WebFamily.h"
#include "webpages/WebTemplate.h"

void RegisterFamilies()
{
    // The lambda looks the delegate up whenever it is called; a stored reference would dangle
    // after setShared.
    Preferences::setProvider([]() -> Preferences& { return AppDelegate::shared(); });
    CamDocument::registerArchiveClasses();
    RegisterMediaFamily();
    RegisterDeliveryFamily();
    RegisterOverlayFamily();
    RegisterWebFamily();
    // Read on first use, after the launch installed the shipped templates.
    WebTemplateManager::setTemplatesFolder(AppDelegate::templatesFolder());
}
