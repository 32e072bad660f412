#pragma once
// The monitor stage: shows what was last delivered.

#include "pipeline/HXStage.h"

class HXMonitorStage : public HXStage
{
    Q_OBJECT
public:
    HXMonitorStage();
    ~HXMonitorStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
};
