#pragma once
// What the schedule stage asks of the stage that holds the sensor areas.

#include <QVariantList>

class MotionSensing
{
public:
    virtual ~MotionSensing() = default;
    // The sensor areas, as sensor dictionaries.
    virtual QVariantList sensorArray() const = 0;
    // Runs the motion test of the sensor areas; true when any saw motion.
    virtual bool checkSensors() = 0;
};
