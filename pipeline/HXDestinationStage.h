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
};
