#include "pipeline/HXScheduleStage.h"

#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

HXScheduleStage::HXScheduleStage() = default;

HXScheduleStage::~HXScheduleStage() = default;

QString HXScheduleStage::displayName() const { return Strings::localized(TabLabel::Schedule); }

std::shared_ptr<HXStage> HXScheduleStage::copy() const
{
    auto other = std::make_shared<HXScheduleStage>();
    copyBaseInto(*other);
    return other;
}
