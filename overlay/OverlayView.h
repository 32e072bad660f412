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
class QMimeData;
class UndoManager;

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
    // The undoable removal ("UNDO_OVERLAY_DELETE"); undo puts the object back
    // at its place in the stacking order. The picture object is never deleted.
    bool deleteObject(const OverlayViewObject* object);
    int indexOfObject(const OverlayViewObject* object) const;
    OverlayObjectPtr objectPtr(const OverlayViewObject* object) const;
    // At most one object is selected; a change is undoable ("UNDO_OVERLAY_SELECT").
    void selectObject(OverlayViewObject* object);
    OverlayViewObject* selectedObject() const;
    // The next object up (down), wrapping through the picture object.
    void selectNextObject();
    void selectPreviousObject();
    // The topmost object hit at a model point, or none.
    OverlayViewObject* objectAtPoint(const QPointF& point) const;

    // The document's undo manager, or none without a document.
    UndoManager* undoManager() const;
    // Registers an undo step on this canvas's document, named by a string-table
    // key unless the step is being undone or redone.
    void registerUndo(std::function<void()> action, const QString& undoKey);
    void nameUndo(const QString& undoKey);

    // The Edit menu. Copy and cut refuse the picture object (a beep) and answer none.
    bool canCopy() const;
    bool canPaste(const QMimeData* pasteboard) const;
    std::unique_ptr<QMimeData> copySelection();
    std::unique_ptr<QMimeData> cutSelection();
    bool deleteSelection();
    // Adds the one object the pasteboard holds, or a graphic of its picture;
    // answers whether anything was added.
    bool paste(const QMimeData* pasteboard);

    // Stacking order; index 0 stays the picture object's.
    bool canBringToFront() const;
    bool canSendToBack() const;
    void bringSelectedObjectToFront();
    void moveSelectedObjectForward();
    void moveSelectedObjectBackward();
    void sendSelectedObjectToBack();
    // Undoable ("UNDO_LAYER_CHANGE"); only a reordering of the objects there are.
    void setObjectsForLayering(const OverlayObjectList& objects);

    // Position actions on the selected object.
    void nudgeLeft();
    void nudgeRight();
    void nudgeUp();
    void nudgeDown();
    void flushLeft();
    void flushRight();
    void flushUp();
    void flushDown();
    void centerVert();
    void centerHoriz();

    // Drops. `fromThisProcess`: tool wells are taken only from this program.
    bool canHandleDrop(const QMimeData* pasteboard, bool fromThisProcess) const;
    // Adds what the drop carries, centred on the model point; answers how many
    // objects were added.
    int performDrop(const QMimeData* pasteboard, const QPointF& point, bool fromThisProcess);
    static bool isImageFile(const QString& path);
    // A graphic of the picture in the file, at the canvas centre; false when
    // the file gives no picture.
    bool importImage(const QString& path);

    // The inspector's actions on the selected object, each undoable.
    void alignmentChanged(int alignment);
    void fontChange(const QFont& font);
    void underlineChange(bool on);
    // The selected object's font converted to the family, size and traits.
    void typefaceChange(const QString& family, qreal pointSize, bool bold, bool italic);
    void setObjectFlag(int index, bool on);
    void setObjectColor(int index, const QColor& color);
    void imagePathPopUpChange(int mode);
    // Nothing when the text is the graphic's path or URL already.
    void imagePathFieldChange(const QString& text);
    void imagePathFieldChangeFor(const OverlayObjectPtr& object, const QString& text);
    void opacityChange(float opacity);
    // A factor from 0.98 up to 1.02 becomes 1.0.
    void scaleChange(float factor);
    static float snappedScale(float factor);
    void scaleSwitchChange(bool on);
    void dynamicSwitchChange(bool on);
    void sensitivityChange(float sensitivity);
    void noiseChange(float noise);
    void formatStyleChange(int style);
    // The canvas size pop-up: "%d x %d", the automatic and the custom titles.
    static QString canvasSizeTitle(const QSizeF& size);
    enum class SizeChoice
    {
        Applied,
        Custom,
        Refused
    };
    SizeChoice canvasSizeChanged(const QString& title);
    // The custom-size sheet's fields; false (a beep) outside 16..9999.
    bool applyCanvasSizeChange(const QString& width, const QString& height);
    void canvasFrameChanged(bool on);
    // The inspector's drop well: a file or a URL for the selected graphic.
    bool canHandleImagePathDrop(const QMimeData* pasteboard) const;
    bool handleImagePathDrop(const QMimeData* pasteboard);
    // The path chooser's answer for the selected graphic.
    void pathChooserSheetComplete(int code, const QString& path, const QString& server,
                                  const QString& user, const QString& password);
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
    // The inspector shows the selected object again.
    void objectAttributesChanged();
    // The editor takes the keyboard focus back.
    void focusRequested();
    // The editor opens or closes its in-place text editor on the object.
    void textEditingBegan(OverlayViewObject* object);
    void textEditingEnded(OverlayViewObject* object);

private:
    // One undoable setting of an object: read, written, named.
    struct ObjectEdit
    {
        QString undoKey;
        std::function<QVariant(const OverlayViewObject&)> get;
        std::function<void(OverlayViewObject&, const QVariant&)> set;
    };
    void applyEdit(const OverlayObjectPtr& object, const std::shared_ptr<const ObjectEdit>& edit,
                   const QVariant& value);
    OverlayObjectPtr selectedPtr() const;
    void insertObject(const OverlayObjectPtr& object, size_t index);
    void addDropped(const OverlayObjectPtr& object);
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
