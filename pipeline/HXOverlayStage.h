#pragma once
// The overlay stage: draws the overlay canvas around the picture.

#include "pipeline/HXStage.h"

#include <QVariantList>

class HXOverlayStage : public HXStage
{
    Q_OBJECT
public:
    HXOverlayStage();
    ~HXOverlayStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;

    // The sensor areas of the overlay canvas, as sensor dictionaries; none
    // while the canvas does not exist.
    virtual QVariantList sensorArray() const { return {}; }
    // The motion test of the sensor areas, asked by the schedule stage's
    // sensor timer: whether any area saw motion. No canvas, no motion.
    virtual bool checkSensors() { return false; }
};
