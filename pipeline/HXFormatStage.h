#pragma once
// The format stage: encodes the picture through its current composer.

#include "pipeline/HXStage.h"

class HXFormatStage : public HXStage
{
    Q_OBJECT
public:
    HXFormatStage();
    ~HXFormatStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
};
