#include "pipeline/HXFormatStage.h"

#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

HXFormatStage::HXFormatStage() = default;

HXFormatStage::~HXFormatStage() = default;

QString HXFormatStage::displayName() const { return Strings::localized(TabLabel::Format); }

std::shared_ptr<HXStage> HXFormatStage::copy() const
{
    auto other = std::make_shared<HXFormatStage>();
    copyBaseInto(*other);
    return other;
}
