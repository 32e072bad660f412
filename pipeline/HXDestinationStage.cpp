#include "pipeline/HXDestinationStage.h"

#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

#include <algorithm>
#include <utility>

HXDestinationStage::HXDestinationStage() = default;

HXDestinationStage::~HXDestinationStage() = default;

QString HXDestinationStage::displayName() const { return Strings::localized(TabLabel::Destination); }

std::shared_ptr<HXStage> HXDestinationStage::copy() const
{
    auto other = std::make_shared<HXDestinationStage>();
    copyBaseInto(*other);
    return other;
}

void HXDestinationStage::setDeliverers(DelivererList deliverers)
{
    const DelivererList old = std::exchange(m_deliverers, std::move(deliverers));
    for (const auto& deliverer : old)
        if (deliverer && std::find(m_deliverers.begin(), m_deliverers.end(), deliverer) == m_deliverers.end())
            deliverer->shutdown();
}

void HXDestinationStage::shutdown()
{
    HXStage::shutdown();
    for (const auto& deliverer : m_deliverers)
        if (deliverer) deliverer->shutdown();
}
