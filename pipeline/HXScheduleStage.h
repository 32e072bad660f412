#pragma once
// The schedule stage: decides when uploads run.

#include "pipeline/HXStage.h"

class HXScheduleStage : public HXStage
{
    Q_OBJECT
public:
    HXScheduleStage();
    ~HXScheduleStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
};
