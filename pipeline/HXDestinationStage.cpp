#include "pipeline/HXDestinationStage.h"

#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

HXDestinationStage::HXDestinationStage() = default;

HXDestinationStage::~HXDestinationStage() = default;

QString HXDestinationStage::displayName() const { return Strings::localized(TabLabel::Destination); }

std::shared_ptr<HXStage> HXDestinationStage::copy() const
{
    auto other = std::make_shared<HXDestinationStage>();
    copyBaseInto(*other);
    return other;
}
