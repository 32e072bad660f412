#pragma once
// The destination stage: delivers the encoded files.

#include "delivery/HXDeliverer.h"
#include "pipeline/HXStage.h"

class HXDestinationStage : public HXStage
{
    Q_OBJECT
public:
    HXDestinationStage();
    ~HXDestinationStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
    // Shuts every deliverer down, so none reports to a document that is gone.
    void shutdown() override;

    // The deliverer list; a deliverer's scripting index is its place here.
    const DelivererList& deliverers() const { return m_deliverers; }
    // Keeps the new list and shuts down every deliverer that the new list lacks.
    void setDeliverers(DelivererList deliverers);

    // Set while the stage delivers; the format stage adds nothing to a file in delivery.
    bool transferInProgress() const { return m_transferInProgress; }
    void setTransferInProgress(bool inProgress) { m_transferInProgress = inProgress; }

private:
    DelivererList m_deliverers;
    bool m_transferInProgress = false;
};
