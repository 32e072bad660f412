#pragma once
// The source stage: takes the picture through its current importer.

#include "pipeline/HXStage.h"

class HXSourceStage : public HXStage
{
    Q_OBJECT
public:
    HXSourceStage();
    ~HXSourceStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
};
