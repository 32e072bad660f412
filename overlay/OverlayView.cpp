/*
 * Holds the canvas: an ordered list of objects, bottom first, with its size, colour, frame and
 * captured picture. Edits change the list or a setting, register the opposite edit with the
 * document's undo manager and emit signals for the editor and inspector. Painting and composing
 * share drawRect, with m_composingImage telling objects which of the two is running. The captured
 * picture is represented by one source object that stays at the bottom and cannot be deleted.
 * Archiving writes the same state, and reading checks it completely before changing the canvas.
 */
#include "overlay/OverlayView.h"

#include "overlay/OverlayArchive.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"

#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// These strings are the archive's keys, written by dictRepresentation and looked up by
// initWithRepresentation. A changed spelling would leave the value in existing archives unread.
const QString ObjectsKey = QStringLiteral("objectskey");
const QString BackgroundImageKey = QStringLiteral("backgroundImagekey");
const QString PreferedCanvasSizeKey = QStringLiteral("preferedCanvasSizeKey");
const QString CanvasColorKey = QStringLiteral("canvasColorKey");
const QString CanvasPlacementKey = QStringLiteral("canvasPlacementKey");
const QString CanvasFrameKey = QStringLiteral("canvasFrameKey");
} // namespace

OverlayView::OverlayView(QObject* parent) : QObject(parent)
{
    setup();
}

// Pending undo steps are removed from the document, and objects that live on through other owners
// lose their pointer to this canvas.
OverlayView::~OverlayView()
{
    if (m_parentDocument) m_parentDocument->undoManager().removeAllActions(this);
    for (const auto& object : m_objects)
        object->setParentView(nullptr);
}

void OverlayView::setup()
{
    if (!m_canvasColor.isValid()) m_canvasColor = QColor(Qt::white);
    m_canvasPlacementMode = 0;
    m_drawWithFrame = true;
    m_setUp = true;
}

CamDocument* OverlayView::document() const
{
    return m_parentDocument.data();
}

// Steps registered with the old document act on this canvas, so they are removed before it moves
// to another one.
void OverlayView::setDocument(CamDocument* document)
{
    if (m_parentDocument && m_parentDocument != document)
        m_parentDocument->undoManager().removeAllActions(this);
    m_parentDocument = document;
}

UndoManager* OverlayView::undoManager() const
{
    return m_parentDocument ? &m_parentDocument->undoManager() : nullptr;
}

// Without a document nothing is recorded, and the edit itself still goes ahead. Actions capture
// the canvas as a QPointer, so a step that outlives it does nothing.
void OverlayView::registerUndo(std::function<void()> action, const QString& undoKey)
{
    UndoManager* undo = undoManager();
    if (!undo) return;
    undo->registerUndo(this, std::move(action));
    nameUndo(undoKey);
}

void OverlayView::nameUndo(const QString& undoKey)
{
    UndoManager* undo = undoManager();
    // An undone or redone step keeps the name of the step it came from.
    if (undo && !undo->isUndoing() && !undo->isRedoing())
        undo->setActionName(Strings::localized(undoKey));
}

// Replaces the whole list without an undo step. The old objects are detached before the new ones
// are attached, so an object present in both lists ends with this canvas as its parent.
void OverlayView::setObjects(OverlayObjectList objects)
{
    for (const auto& object : m_objects)
        object->setParentView(nullptr);
    m_objects = std::move(objects);
    for (const auto& object : m_objects)
        object->setParentView(this);
    emit objectsChanged();
}

int OverlayView::indexOfObject(const OverlayViewObject* object) const
{
    for (size_t i = 0; i < m_objects.size(); ++i)
        if (m_objects[i].get() == object) return int(i);
    return -1;
}

// Turns a bare pointer into a shared one by looking it up in the list; a pointer that is not on
// the canvas gives null.
OverlayObjectPtr OverlayView::objectPtr(const OverlayViewObject* object) const
{
    const int index = indexOfObject(object);
    return index < 0 ? nullptr : m_objects[size_t(index)];
}

OverlayObjectPtr OverlayView::selectedPtr() const
{
    return objectPtr(selectedObject());
}

void OverlayView::addObject(const OverlayObjectPtr& object)
{
    insertObject(object, m_objects.size());
}

// Null, an object already on the canvas and an unknown kind are ignored. The undo of an insertion
// is deleteObject, whose own undo is insertObject again, so the pair also serves redo.
void OverlayView::insertObject(const OverlayObjectPtr& object, size_t index)
{
    if (!object || indexOfObject(object.get()) >= 0 || !OverlayKind::isKnown(object->objectType()))
        return;
    object->setParentView(this);
    // Above the picture object, wherever the stored place was.
    const size_t lowest =
        (!m_objects.empty() && m_objects.front()->objectType() == OverlayKind::Source) ? 1 : 0;
    // With the picture object at the bottom, index 0 becomes 1; an index past the end becomes the
    // end.
    index = std::clamp(index, std::min(lowest, m_objects.size()), m_objects.size());
    m_objects.insert(m_objects.begin() + qsizetype(index), object);
    // Selecting registers and names a step of its own, so it comes before the add step, whose name
    // is then the last one set.
    selectObject(object.get());
    object->setNeedsDisplay();
    // The step holds the object: a deleted object lives on in the undo stack.
    QPointer<OverlayView> canvas = this;
    registerUndo(
        [canvas, object] {
            if (canvas) canvas->deleteObject(object.get());
        },
        QStringLiteral("UNDO_OVERLAY_ADD"));
    emit objectsChanged();
    emit objectAttributesChanged();
    emit focusRequested();
}

// The undoable removal; removeObject below does the bare work. The source object and objects not
// on this canvas are refused.
bool OverlayView::deleteObject(const OverlayViewObject* object)
{
    const int index = indexOfObject(object);
    if (index < 0 || object->objectType() == OverlayKind::Source) return false;
    // This reference keeps the object alive once it has left the list, and the undo step takes a
    // copy of it.
    const OverlayObjectPtr removed = m_objects[size_t(index)];
    // Ends a running edit while the object is still on the canvas, so its current text is handed
    // over before the removal.
    if (removed->isInEditMode()) removed->textDidEndEditing(removed->currentText());
    QPointer<OverlayView> canvas = this;
    registerUndo(
        [canvas, removed, index] {
            if (canvas) canvas->insertObject(removed, size_t(index));
        },
        QStringLiteral("UNDO_OVERLAY_DELETE"));
    // The area is taken before the object is detached from the canvas.
    setNeedsDisplayInRect(removed->visibleFrame());
    removeObject(removed.get());
    emit objectAttributesChanged();
    return true;
}

// Takes the object out without an undo step. Its parent is cleared last, after the redraw request
// and the change to the list.
bool OverlayView::removeObject(const OverlayViewObject* object)
{
    const int index = indexOfObject(object);
    if (index < 0 || object->objectType() == OverlayKind::Source) return false;
    const OverlayObjectPtr removed = m_objects[size_t(index)];
    removed->setSelected(false);
    removed->setNeedsDisplay();
    m_objects.erase(m_objects.begin() + index);
    removed->setParentView(nullptr);
    emit objectsChanged();
    return true;
}

// Makes `object` the only selected one; null, or an object not in the list, leaves nothing
// selected. The walk goes from the top, so `previous` is the uppermost other object that was
// selected.
void OverlayView::selectObject(OverlayViewObject* object)
{
    OverlayViewObject* previous = nullptr;
    bool unchanged = true;
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
        OverlayViewObject* o = it->get();
        if (o == object) {
            unchanged = unchanged && o->selected();
            o->setSelected(true);
        } else {
            if (o->selected()) {
                if (!previous) previous = o;
                unchanged = false;
            }
            o->setSelected(false);
        }
    }
    // The first test holds when null is asked for and nothing was selected, the second when the
    // object was already the only selection. Neither makes an undo step or a signal.
    if (object == previous || (unchanged && object)) return;
    UndoManager* undo = undoManager();
    if (!undo) {
        emit objectAttributesChanged();
        return;
    }
    QPointer<OverlayView> canvas = this;
    // A shared pointer, since the step may run after the object has left the canvas; the step then
    // clears the selection instead.
    const OverlayObjectPtr before = objectPtr(previous);
    undo->registerUndo(this, [canvas, before] {
        if (canvas)
            canvas->selectObject(canvas->indexOfObject(before.get()) >= 0 ? before.get() : nullptr);
    });
    if (!undo->isUndoing() && !undo->isRedoing())
        undo->setActionName(Strings::localized(QStringLiteral("UNDO_OVERLAY_SELECT")));
    // The inspector follows the selection, also when undo brings it back.
    emit objectAttributesChanged();
}

// Searches from the top, so the uppermost object wins if more than one is marked.
OverlayViewObject* OverlayView::selectedObject() const
{
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        if ((*it)->selected()) return it->get();
    return nullptr;
}

OverlayViewObject* OverlayView::findSourceImageObject() const
{
    for (const auto& o : m_objects)
        if (o->objectType() == OverlayKind::Source) return o.get();
    return nullptr;
}

void OverlayView::tickleObjects()
{
    // A copy: a refresh may reach back into the list.
    const OverlayObjectList objects = m_objects;
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        (*it)->tickle();
}

void OverlayView::assertObjectsInBounds()
{
    // Works on a copy, as tickleObjects does, so a change to the list during the calls cannot
    // upset the loop.
    const OverlayObjectList objects = m_objects;
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        (*it)->assertParentBounds();
}

// Zero by zero stands for the automatic size, while a single zero side goes on to the range test.
// NaN and infinity fail that test.
bool OverlayView::isValidCanvasSize(const QSizeF& size)
{
    if (size.width() == 0 && size.height() == 0) return true;
    auto side = [](qreal v) {
        return std::isfinite(v) && v >= MinimumCanvasSide && v <= MaximumCanvasSide;
    };
    return side(size.width()) && side(size.height());
}

// Takes text such as "{640, 480}". False means the text or size was refused and nothing changed;
// the size already set gives true without an undo step.
bool OverlayView::setPreferedCanvasSizeWithString(const QString& text)
{
    // The parser reads unreadable text as 0 x 0, which must not pass for automatic.
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*\{\s*[-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?\s*,\s*[-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?\s*\}\s*$)"));
    if (!form.match(text).hasMatch()) return false;
    const QSizeF size = Geometry::sizeFromString(text);
    if (!isValidCanvasSize(size)) return false;
    if (size == m_preferedCanvasSize) return true;
    // The step keeps the old size as text and comes back through this method, which then registers
    // the way forward again.
    const QString previous = Geometry::stringFromSize(m_preferedCanvasSize);
    QPointer<OverlayView> canvas = this;
    registerUndo(
        [canvas, previous] {
            if (canvas) canvas->setPreferedCanvasSizeWithString(previous);
        },
        QStringLiteral("UNDO_OVERLAY_CANVAS_SIZE"));
    m_preferedCanvasSize = size;
    adjustCanvasSize();
    emit canvasAttributesChanged();
    NotificationCenter::defaultCenter().post(Notify::CanvasSizeChanged, m_parentDocument.data());
    if (m_parentDocument)
        m_parentDocument->undoManager().setActionName(
            Strings::localized(QStringLiteral("UNDO_OVERLAY_CANVAS_SIZE")));
    return true;
}

// Goes through the text form so that undo, signals and the notification stay in one place.
bool OverlayView::setPreferedCanvasSize(const QSizeF& size)
{
    if (!isValidCanvasSize(size)) return false;
    return setPreferedCanvasSizeWithString(Geometry::stringFromSize(size));
}

// Works out the actual size from the preferred one and the picture: with an automatic size and a
// picture of 800 x 600 it is 800 x 600, with a preferred size it is that. Without a picture the
// actual size stays as it was, but the signal, the bounds check and the redraw still happen.
void OverlayView::adjustCanvasSize()
{
    if (!m_backgroundImage.isNull()) {
        m_actualCanvasSize = m_preferedCanvasSize == QSizeF(0, 0) ? QSizeF(m_backgroundImage.size())
                                                                  : m_preferedCanvasSize;
    }
    // The editor takes the new size from this signal; objects stay inside.
    emit canvasAttributesChanged();
    assertObjectsInBounds();
    setNeedsDisplay();
}

// Sets the colour without undo or signal; canvasColorChanged wraps it for edits that need both.
void OverlayView::setCanvasColor(const QColor& color)
{
    if (color == m_canvasColor || !color.isValid()) return;
    m_canvasColor = color;
    setNeedsDisplay();
}

void OverlayView::canvasColorChanged(const QColor& color)
{
    if (!color.isValid()) return;
    // Read before the change, since the undo step has to carry the old colour.
    const QColor previous = m_canvasColor;
    QPointer<OverlayView> canvas = this;
    registerUndo(
        [canvas, previous] {
            if (canvas) canvas->canvasColorChanged(previous);
        },
        QStringLiteral("UNDO_OVERLAY_CANVAS_COLOR"));
    setCanvasColor(color);
    emit canvasAttributesChanged();
}

// Registers a step even when the value stays the same, so a caller that wants none has to compare
// first.
void OverlayView::setDrawWithFrame(bool on)
{
    const bool previous = m_drawWithFrame;
    QPointer<OverlayView> canvas = this;
    registerUndo(
        [canvas, previous] {
            if (canvas) canvas->setDrawWithFrame(previous);
        },
        QStringLiteral("UNDO_OVERLAY_FRAME"));
    m_drawWithFrame = on;
    emit canvasAttributesChanged();
    setNeedsDisplay();
}

// A null picture clears the stored one and stops there, leaving the canvas size and the source
// object as they are.
void OverlayView::setBackgroundImage(const QImage& picture)
{
    m_backgroundImage = picture;
    if (picture.isNull()) return;
    // The canvas size is settled before the source object is refreshed or made.
    adjustCanvasSize();
    if (OverlayViewObject* source = findSourceImageObject()) {
        source->refreshSize();
    } else {
        const QRectF b = bounds();
        auto object = OverlayViewObject::create(b.center(), OverlayKind::Source, this);
        // Put in at the front directly instead of through insertObject, so a newly captured
        // picture makes no undo step and does not take the selection.
        m_objects.insert(m_objects.begin(), object);
        emit objectsChanged();
    }
}

// `rect` is in y-up model points and is flipped for the background fill. When composing, objects
// are drawn whether or not they meet `rect`; otherwise those outside it are skipped.
void OverlayView::drawRect(QPainter& painter, const QRectF& rect, bool composing)
{
    const bool wasComposing = m_composingImage;
    m_composingImage = composing;
    const qreal height = m_actualCanvasSize.height();
    painter.fillRect(OverlayGeometry::toDevice(rect, height), m_canvasColor);
    painter.setPen(Qt::black);
    const OverlayObjectList objects = m_objects;
    for (const auto& object : objects)
        if (composing || object->frame().intersects(rect)) object->draw(painter);
    // Set again because an object may have left another pen behind.
    painter.setPen(Qt::black);
    if (m_drawWithFrame) {
        // A brush left by an object would otherwise fill the frame and cover the canvas. The
        // half-point inset centres the line on the outer pixels: 640 wide runs from 0.5 to 639.5.
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(
            QRectF(0.5, 0.5, m_actualCanvasSize.width() - 1, m_actualCanvasSize.height() - 1));
    }
    // Restores the earlier value instead of false, so a drawing nested in a composition does not
    // end it.
    m_composingImage = wasComposing;
}

// Rounds fractions up, so 100.2 points need 101 pixels. An empty or oversized canvas and a failed
// allocation all give a null image, which callers must test. The pixels start uninitialised and
// have to be filled before use.
QImage OverlayView::newCanvasImage() const
{
    const QSize size(int(std::ceil(m_actualCanvasSize.width())),
                     int(std::ceil(m_actualCanvasSize.height())));
    if (size.isEmpty() || size.width() > OverlayArchive::MaximumPictureSide ||
        size.height() > OverlayArchive::MaximumPictureSide)
        return QImage();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull()) image.setDevicePixelRatio(1);
    return image;
}

QImage OverlayView::composeOverlayImage()
{
    QImage image = newCanvasImage();
    if (image.isNull()) return QImage();
    // Objects are refreshed before the painter is opened, so the drawing shows their current
    // content.
    tickleObjects();
    // The composing flag hides selection marks and sensors; the selection itself is left alone.
    QPainter painter(&image);
    drawRect(painter, bounds(), true);
    painter.end();
    return image;
}

// Lists the sensors from the bottom up with their settings. The motion entry is written as false
// whatever lookForMotion last found.
QVariantList OverlayView::sensorArray() const
{
    QVariantList sensors;
    for (const auto& o : m_objects) {
        if (o->objectType() != OverlayKind::Sensor) continue;
        QVariantMap sensor;
        sensor.insert(QStringLiteral("sensorBoundsKey"), Geometry::stringFromRect(o->bounds()));
        sensor.insert(QStringLiteral("sensorSensitivityFactorKey"), o->sensitivity());
        sensor.insert(QStringLiteral("sensorNoiseLevelKey"), o->noise());
        sensor.insert(QStringLiteral("sensorMotionDetectedKey"), false);
        sensors.append(sensor);
    }
    return sensors;
}

void OverlayView::resetSensors()
{
    for (const auto& o : m_objects)
        if (o->objectType() == OverlayKind::Sensor) o->resetSensor();
}

// The picture key is left out when there is no picture, and the reader takes its absence as no
// change.
QCborMap OverlayView::dictRepresentation() const
{
    QCborMap d;
    d.insert(ObjectsKey, Archive::encodeObjectList(m_objects));
    if (!m_backgroundImage.isNull())
        d.insert(BackgroundImageKey, OverlayArchive::encodeImage(m_backgroundImage));
    d.insert(PreferedCanvasSizeKey, Geometry::stringFromSize(m_preferedCanvasSize));
    d.insert(CanvasColorKey, OverlayArchive::encodeColor(m_canvasColor));
    d.insert(CanvasPlacementKey, m_canvasPlacementMode);
    d.insert(CanvasFrameKey, m_drawWithFrame);
    return d;
}

// Reads in two phases: values are decoded with faults gathered in the reader, then applied if
// there were none. A missing key keeps the present value, except the frame, which becomes true.
void OverlayView::initWithRepresentation(const DictReader& dict)
{
    ArchiveReader& reader = dict.reader();
    const QString context = QStringLiteral("overlay canvas");
    // Everything is read and checked first; a fault changes nothing.
    const auto frame = dict.boolean(CanvasFrameKey);
    std::optional<QColor> color;
    if (dict.has(CanvasColorKey))
        color = OverlayArchive::decodeColor(dict.raw(CanvasColorKey), reader,
                                            context + QLatin1Char('.') + CanvasColorKey);
    const auto placement = dict.integer(CanvasPlacementKey);
    const auto sizeText = dict.string(PreferedCanvasSizeKey);
    auto objects = dict.objectList<OverlayViewObject>(ObjectsKey);
    std::optional<QImage> picture;
    if (dict.has(BackgroundImageKey))
        picture = OverlayArchive::decodeImage(dict.raw(BackgroundImageKey), reader,
                                              context + QLatin1Char('.') + BackgroundImageKey);
    // The archive's integer can be wider than the 32-bit member, so it is checked here before the
    // narrowing below.
    if (placement && (*placement < std::numeric_limits<qint32>::min() ||
                      *placement > std::numeric_limits<qint32>::max()))
        reader.fail(QStringLiteral("%1.%2: value out of range").arg(context, CanvasPlacementKey));
    if (objects && !reader.failed()) {
        int sources = 0;
        for (const auto& o : *objects)
            sources += o->objectType() == OverlayKind::Source;
        // Allows no source object, or one as the first entry. front() is reached only after a
        // source was counted, so the list is not empty there.
        if (sources > 1 || (sources == 1 && objects->front()->objectType() != OverlayKind::Source))
            reader.fail(
                QStringLiteral("%1.%2: the captured picture's object is not alone at the bottom")
                    .arg(context, ObjectsKey));
    }
    if (reader.failed()) return;

    m_drawWithFrame = frame.value_or(true);
    if (color) m_canvasColor = *color;
    if (placement) m_canvasPlacementMode = qint32(*placement);
    if (sizeText) {
        const QSizeF size = Geometry::sizeFromString(*sizeText);
        // A size out of range is read as automatic.
        m_preferedCanvasSize = isValidCanvasSize(size) ? size : QSizeF(0, 0);
        adjustCanvasSize();
    }
    // Objects go in before the picture, because setBackgroundImage looks for a source object: it
    // refreshes the restored one and would otherwise insert another.
    if (objects) setObjects(std::move(*objects));
    if (picture) setBackgroundImage(*picture);
    emit canvasAttributesChanged();
}
