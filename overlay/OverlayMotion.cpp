// The motion test of the sensor areas.

#include "media/MotionUtilities.h"
#include "overlay/OverlayView.h"

#include <QPainter>

// Paints the canvas from the bottom object up into a scratch image and, at each sensor, compares
// what has been painted so far with that sensor's reference. False is also the answer when no
// image can be made.
bool OverlayView::lookForMotion(OverlayViewObject::MotionReference which)
{
    QImage image = newCanvasImage();
    if (image.isNull()) return false;
    bool motion = false;
    const bool wasComposing = m_composingImage;
    m_composingImage = true;
    tickleObjects();
    const qreal height = m_actualCanvasSize.height();
    auto painter = std::make_unique<QPainter>(&image);
    painter->fillRect(QRectF(QPointF(0, 0), m_actualCanvasSize), m_canvasColor);
    painter->setPen(Qt::black);
    const OverlayObjectList objects = m_objects;
    for (const auto& object : objects) {
        if (object->objectType() != OverlayKind::Sensor) {
            object->draw(*painter);
            continue;
        }
        // What lies under the sensor: the picture and the objects below it.
        painter.reset();
        // The flip turns y 10, height 20 on a canvas of 100 into device y 70. A sensor wholly
        // outside the image gets an empty area and no bitmap.
        const QRect area =
            OverlayGeometry::toDevice(OverlayGeometry::integralRect(object->bounds()), height)
                .toAlignedRect()
                .intersected(image.rect());
        std::shared_ptr<PackedBitmap> bitmap;
        if (!area.isEmpty()) {
            bitmap = std::make_shared<PackedBitmap>(PackedBitmap::fromImage(image.copy(area)));
            if (bitmap->byteCount() == 0) bitmap.reset();
        }
        const PackedBitmap* reference = object->referenceBitmap(which);
        bool seen = false;
        // Without a reference of the same size, as on a first pass, nothing counts as motion.
        if (bitmap && reference && reference->width() == bitmap->width() &&
            reference->height() == bitmap->height()) {
            const qint32 threshold = object->motionThreshold();
            seen = CountMotionSamples(reference, bitmap.get(), qint32(object->noise()), threshold) >
                   threshold;
        }
        object->setMotionDetected(seen);
        motion = motion || seen;
        // The new bitmap replaces the reference, so this must follow the count that still reads
        // the old one.
        object->setReferenceBitmap(std::move(bitmap), which);
        painter = std::make_unique<QPainter>(&image);
        painter->setPen(Qt::black);
    }
    painter.reset();
    m_composingImage = wasComposing;
    setNeedsDisplay();
    return motion;
}
