#include "pipeline/HXSourceStage.h"

#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

HXSourceStage::HXSourceStage() = default;

HXSourceStage::~HXSourceStage() = default;

QString HXSourceStage::displayName() const { return Strings::localized(TabLabel::Source); }

std::shared_ptr<HXStage> HXSourceStage::copy() const
{
    auto other = std::make_shared<HXSourceStage>();
    copyBaseInto(*other);
    return other;
}
