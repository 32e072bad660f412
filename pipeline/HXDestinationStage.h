#pragma once
// The destination stage: delivers the encoded files.

#include "pipeline/HXStage.h"

class HXDestinationStage : public HXStage
{
    Q_OBJECT
public:
    HXDestinationStage();
    ~HXDestinationStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;

    // Set while the stage delivers; the format stage adds nothing to a file in delivery.
    bool transferInProgress() const { return m_transferInProgress; }
    void setTransferInProgress(bool inProgress) { m_transferInProgress = inProgress; }

private:
    bool m_transferInProgress = false;
};
