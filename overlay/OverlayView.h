#pragma once
// The overlay canvas as a model: the objects bottom first (the captured
// picture's object at index 0), the picture, the canvas sizes, colour and
// frame. It composes into a QImage and runs the motion test without any
// window; the editor widget paints through drawRect().

#include "overlay/OverlayViewObject.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QVariantList>

class CamDocument;
class HXOverlayStage;

class OverlayView : public QObject
{
    Q_OBJECT
public:
    // The size before the first picture arrives.
    static constexpr QSizeF InitialCanvasSize{320, 240};
    // A chosen canvas size is 0 x 0 (automatic) or each side in this range.
    static constexpr int MinimumCanvasSide = 16;
    static constexpr int MaximumCanvasSide = 9999;

    explicit OverlayView(QObject* parent = nullptr);
    ~OverlayView() override;

    // One-time set-up; safe to call twice.
    void setup();

    CamDocument* document() const;
    void setDocument(CamDocument* document);
    HXOverlayStage* container() const { return m_container; }
    void setContainer(HXOverlayStage* stage) { m_container = stage; }

    const OverlayObjectList& objects() const { return m_objects; }
    void setObjects(OverlayObjectList objects);
    // Appends the object on top and selects it; undoable ("UNDO_OVERLAY_ADD").
    void addObject(const OverlayObjectPtr& object);
    // Takes the object out (no undo); the picture object is never removed this way.
    bool removeObject(const OverlayViewObject* object);
    int indexOfObject(const OverlayViewObject* object) const;
    void selectObject(OverlayViewObject* object);
    OverlayViewObject* selectedObject() const;
    OverlayViewObject* findSourceImageObject() const;
    void tickleObjects();
    void assertObjectsInBounds();

    QSizeF actualCanvasSize() const { return m_actualCanvasSize; }
    QSizeF preferedCanvasSize() const { return m_preferedCanvasSize; }
    QRectF bounds() const { return QRectF(QPointF(0, 0), m_actualCanvasSize); }
    static bool isValidCanvasSize(const QSizeF& size);
    // The undoable size change; answers false, changing nothing, for a size
    // outside the valid range or an unreadable text.
    bool setPreferedCanvasSize(const QSizeF& size);
    bool setPreferedCanvasSizeWithString(const QString& text);
    void adjustCanvasSize();

    QColor canvasColor() const { return m_canvasColor; }
    void setCanvasColor(const QColor& color);
    // The undoable colour change ("UNDO_OVERLAY_CANVAS_COLOR").
    void canvasColorChanged(const QColor& color);
    bool drawWithFrame() const { return m_drawWithFrame; }
    // The undoable frame switch ("UNDO_OVERLAY_FRAME").
    void setDrawWithFrame(bool on);
    qint32 canvasPlacementMode() const { return m_canvasPlacementMode; }

    QImage backgroundImage() const { return m_backgroundImage; }
    void setBackgroundImage(const QImage& picture);

    bool composingImage() const { return m_composingImage; }
    // Draws the canvas part `rect` (model coordinates) onto a device of the
    // canvas size; `composing` hides selection marks and sensor areas.
    void drawRect(QPainter& painter, const QRectF& rect, bool composing);
    // The picture of the canvas size, or none when it cannot be made.
    QImage composeOverlayImage();

    // The motion test over the sensor areas; answers whether any saw motion.
    bool lookForMotion(
        OverlayViewObject::MotionReference which = OverlayViewObject::MotionReference::Trigger);
    QVariantList sensorArray() const;
    // Every sensor forgets its references.
    void resetSensors();

    QCborMap dictRepresentation() const;
    // Applies a canvas dictionary read from an archive. A value of a wrong type
    // fails `dict`'s reader; nothing is changed then.
    void initWithRepresentation(const DictReader& dict);
    // Asks the editor to redraw a part of the canvas (model coordinates).
    void setNeedsDisplayInRect(const QRectF& rect) { emit needsDisplay(rect); }
    void setNeedsDisplay() { emit needsDisplay(bounds()); }

signals:
    void needsDisplay(const QRectF& rect);
    void canvasAttributesChanged();
    void objectsChanged();

private:
    void registerUndo(std::function<void()> action, const QString& actionName);
    QImage newCanvasImage() const;

    OverlayObjectList m_objects;
    QImage m_backgroundImage;
    QSizeF m_actualCanvasSize = InitialCanvasSize;
    QSizeF m_preferedCanvasSize{0, 0};
    QColor m_canvasColor;
    qint32 m_canvasPlacementMode = 0;
    QPointer<CamDocument> m_parentDocument;
    HXOverlayStage* m_container = nullptr;
    bool m_drawWithFrame = true;
    bool m_composingImage = false;
    bool m_setUp = false;
};
