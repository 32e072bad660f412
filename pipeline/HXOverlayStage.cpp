/*
 * Supplies the overlay tab's name and copies the stage: copy() fills a fresh instance through
 * copyBaseInto() and adds no settings.
 */
#include "pipeline/HXOverlayStage.h"

#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

HXOverlayStage::HXOverlayStage() = default;

HXOverlayStage::~HXOverlayStage() = default;

QString HXOverlayStage::displayName() const { return Strings::localized(TabLabel::Overlay); }

std::shared_ptr<HXStage> HXOverlayStage::copy() const
{
    auto other = std::make_shared<HXOverlayStage>();
    copyBaseInto(*other);
    return other;
}
