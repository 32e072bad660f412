#pragma once
// The overlay stage: draws the overlay canvas around the picture.

#include "pipeline/HXStage.h"

class HXOverlayStage : public HXStage
{
    Q_OBJECT
public:
    HXOverlayStage();
    ~HXOverlayStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
};
