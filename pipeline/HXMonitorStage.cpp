#include "pipeline/HXMonitorStage.h"

#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

HXMonitorStage::HXMonitorStage() = default;

HXMonitorStage::~HXMonitorStage() = default;

QString HXMonitorStage::displayName() const
{
    return Strings::localized(TabLabel::Monitor);
}

std::shared_ptr<HXStage> HXMonitorStage::copy() const
{
    auto other = std::make_shared<HXMonitorStage>();
    copyBaseInto(*other);
    return other;
}
