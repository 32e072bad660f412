// Editing the overlay canvas: selection, the Edit menu's operations on the
// clipboard's data, the stacking order, position actions, drops and import.
// Each is a model operation that registers its own undo step.

#include "overlay/OverlayView.h"

#include "overlay/OverlayArchive.h"
#include "overlay/OverlayPasteboard.h"
#include "pipeline/CamDocument.h"
#include "pipeline/CamWindowLink.h"
#include "platform/Beep.h"
#include "platform/Geometry.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <cmath>

namespace {

// The object moved so that its centre lies on the point, in whole points.
void centreOn(OverlayViewObject& object, const QPointF& point)
{
    // Only the origin is rounded and the size is kept, so the true centre can be half a point off.
    // A 101-wide object centred on x = 160 starts at round(109.5) = 110 and has its centre at
    // 160.5.
    const QRectF b = object.bounds();
    object.setBounds(QRectF(std::round(point.x() - b.width() / 2),
                            std::round(point.y() - b.height() / 2), b.width(), b.height()));
}

} // namespace

void OverlayView::selectNextObject()
{
    const int index = indexOfObject(selectedObject());
    if (index < 0) return;
    // The top object is followed by index 0. With three objects, index 2 gives 3 >= 3 and wraps to
    // 0; a lone object follows itself.
    const int next = size_t(index + 1) >= m_objects.size() ? 0 : index + 1;
    selectObject(m_objects[size_t(next)].get());
    emit objectAttributesChanged();
}

void OverlayView::selectPreviousObject()
{
    const int index = indexOfObject(selectedObject());
    if (index < 0) return;
    // The mirror of selectNextObject(): below index 0 comes the top, so with three objects index 0
    // leads to index 2.
    const int previous = index == 0 ? int(m_objects.size()) - 1 : index - 1;
    selectObject(m_objects[size_t(previous)].get());
    emit objectAttributesChanged();
}

OverlayViewObject* OverlayView::objectAtPoint(const QPointF& point) const
{
    // The list is stored bottom first, so walking it backwards makes the first hit the topmost
    // one. The picture object at index 0 is asked last and answers only where nothing above it is
    // hit.
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        if ((*it)->hitTest(point)) return it->get();
    return nullptr;
}

// The Edit menu.

bool OverlayView::canCopy() const
{
    // The same test copySelection() makes, but without the beep, so it can be asked just to enable
    // a menu item.
    const OverlayViewObject* selected = selectedObject();
    return selected && selected->objectType() != OverlayKind::Source;
}

bool OverlayView::canPaste(const QMimeData* pasteboard) const
{
    // Looks only at the formats on offer. paste() can still answer false when the object data does
    // not decode or the picture is null.
    return pasteboard && (pasteboard->hasFormat(OverlayPasteboard::ObjectType) ||
                          OverlayPasteboard::offersImage(pasteboard));
}

std::unique_ptr<QMimeData> OverlayView::copySelection()
{
    const OverlayViewObject* selected = selectedObject();
    if (!selected) return nullptr;
    if (selected->objectType() == OverlayKind::Source) {
        Beep::beep();
        return nullptr;
    }
    auto data = std::make_unique<QMimeData>();
    // The object is written out as bytes, so later edits to it on the canvas do not alter what was
    // copied.
    data->setData(OverlayPasteboard::ObjectType, OverlayPasteboard::encodeObject(*selected));
    return data;
}

std::unique_ptr<QMimeData> OverlayView::cutSelection()
{
    // Copying comes first: when it gives nothing, the object stays on the canvas. The refusal of
    // the picture object, with its beep, also comes from there.
    auto data = copySelection();
    if (!data) return nullptr;
    deleteSelection();
    // The deletion has just registered its step under its own name, so the renaming must follow it
    // for the menu to speak of a cut.
    nameUndo(QStringLiteral("UNDO_OVERLAY_CUT"));
    return data;
}

bool OverlayView::deleteSelection()
{
    const OverlayViewObject* selected = selectedObject();
    if (!selected) return false;
    if (selected->objectType() == OverlayKind::Source) {
        Beep::beep();
        return false;
    }
    return deleteObject(selected);
}

bool OverlayView::paste(const QMimeData* pasteboard)
{
    if (!pasteboard) return false;
    // An object takes precedence over a picture. If its data cannot be decoded the paste ends
    // there, even when the pasteboard offers a picture too.
    if (pasteboard->hasFormat(OverlayPasteboard::ObjectType)) {
        const OverlayObjectPtr object =
            OverlayPasteboard::decodeObject(pasteboard->data(OverlayPasteboard::ObjectType), this);
        if (!object) return false;
        addObject(object);
        // Copied from a larger canvas, it would lie partly outside this one.
        object->assertParentBounds();
        // addObject() names the step as an addition; this must come after it to replace that name.
        nameUndo(QStringLiteral("UNDO_OVERLAY_PASTE"));
        return true;
    }
    if (!OverlayPasteboard::offersImage(pasteboard)) return false;
    const QImage picture = OverlayPasteboard::image(pasteboard);
    if (picture.isNull()) return false;
    const QPointF centre = bounds().center();
    auto object = OverlayViewObject::create(centre, OverlayKind::Image, this);
    // The picture is set before centring because centreOn() works from the bounds the object has
    // at that moment.
    object->setImage(picture);
    centreOn(*object, centre);
    addObject(object);
    object->assertParentBounds();
    return true;
}

// Stacking order.

bool OverlayView::canBringToFront() const
{
    const int index = indexOfObject(selectedObject());
    // Index 0 is the picture object and a negative index means no selection; both are ruled out,
    // as is the object already on top. With four objects only indices 1 and 2 qualify.
    return index > 0 && size_t(index) + 1 < m_objects.size();
}

bool OverlayView::canSendToBack() const
{
    // Index 1 is the lowest place an object can take above the picture object, so only those from
    // index 2 up can go further down.
    return indexOfObject(selectedObject()) > 1;
}

void OverlayView::setObjectsForLayering(const OverlayObjectList& objects)
{
    // Undo hands back an earlier order of the same objects; anything else is refused.
    if (objects.size() != m_objects.size()) return;
    for (const auto& o : objects)
        if (indexOfObject(o.get()) < 0) return;
    // An unchanged order leaves before the registration, so it adds no undo step.
    if (objects == m_objects) return;
    const OverlayObjectList previous = m_objects;
    QPointer<OverlayView> canvas = this;
    // Undo calls this same method with the earlier order, and that call registers the order it
    // replaces, which is what makes redo work. The guarded pointer turns the step into a no-op
    // once the canvas is gone.
    registerUndo(
        [canvas, previous] {
            if (canvas) canvas->setObjectsForLayering(previous);
        },
        QStringLiteral("UNDO_LAYER_CHANGE"));
    m_objects = objects;
    if (OverlayViewObject* selected = selectedObject()) selected->setNeedsDisplay();
    setNeedsDisplay();
    emit objectsChanged();
}

void OverlayView::bringSelectedObjectToFront()
{
    if (!canBringToFront()) return;
    const int index = indexOfObject(selectedObject());
    OverlayObjectList order = m_objects;
    // Keeps hold of the object while it is out of the list. With P as the picture object, [P, A,
    // B, C] and A selected become [P, B, C, A].
    const OverlayObjectPtr object = order[size_t(index)];
    order.erase(order.begin() + index);
    order.push_back(object);
    setObjectsForLayering(order);
}

void OverlayView::moveSelectedObjectForward()
{
    if (!canBringToFront()) return;
    const int index = indexOfObject(selectedObject());
    OverlayObjectList order = m_objects;
    // canBringToFront() has made sure that a neighbour above exists, so index + 1 stays within the
    // list.
    std::swap(order[size_t(index)], order[size_t(index) + 1]);
    setObjectsForLayering(order);
}

void OverlayView::moveSelectedObjectBackward()
{
    if (!canSendToBack()) return;
    const int index = indexOfObject(selectedObject());
    OverlayObjectList order = m_objects;
    // The index is at least 2 here, so the neighbour below is at least index 1 and the picture
    // object keeps its place.
    std::swap(order[size_t(index)], order[size_t(index) - 1]);
    setObjectsForLayering(order);
}

void OverlayView::sendSelectedObjectToBack()
{
    if (!canSendToBack() || m_objects.size() <= 2) return;
    const int index = indexOfObject(selectedObject());
    OverlayObjectList order = m_objects;
    const OverlayObjectPtr object = order[size_t(index)];
    order.erase(order.begin() + index);
    // Position 1 is directly above the picture object: [P, A, B, C] with C selected becomes [P, C,
    // A, B].
    order.insert(order.begin() + 1, object);
    setObjectsForLayering(order);
}

// Position actions.

void OverlayView::nudgeLeft()
{
    // Despite its name, nudgeHorizontal() takes both a horizontal and a vertical distance.
    if (OverlayViewObject* o = selectedObject()) o->nudgeHorizontal(-1, 0);
}

void OverlayView::nudgeRight()
{
    if (OverlayViewObject* o = selectedObject()) o->nudgeHorizontal(1, 0);
}

void OverlayView::nudgeUp()
{
    // A positive vertical distance means up: y grows upwards in model coordinates, unlike in a
    // QImage.
    if (OverlayViewObject* o = selectedObject()) o->nudgeHorizontal(0, 1);
}

void OverlayView::nudgeDown()
{
    if (OverlayViewObject* o = selectedObject()) o->nudgeHorizontal(0, -1);
}

void OverlayView::flushLeft()
{
    const QRectF b = bounds();
    // Shifts by the whole canvas width, -320 on a canvas of 320, which is enough from any place
    // inside. Nothing here limits the move, so the stop at the edge is left to nudgeHorizontal();
    // the other flush actions work the same way.
    if (OverlayViewObject* o = selectedObject()) o->nudgeHorizontal(-(b.x() + b.width()), 0);
}

void OverlayView::flushRight()
{
    const QRectF b = bounds();
    if (OverlayViewObject* o = selectedObject()) o->nudgeHorizontal(b.x() + b.width(), 0);
}

void OverlayView::flushUp()
{
    const QRectF b = bounds();
    if (OverlayViewObject* o = selectedObject()) o->nudgeHorizontal(0, b.y() + b.height());
}

void OverlayView::flushDown()
{
    const QRectF b = bounds();
    if (OverlayViewObject* o = selectedObject()) o->nudgeHorizontal(0, -(b.y() + b.height()));
}

void OverlayView::centerVert()
{
    if (OverlayViewObject* o = selectedObject()) o->centerVertical();
}

void OverlayView::centerHoriz()
{
    if (OverlayViewObject* o = selectedObject()) o->centerHorizontal();
}

// Drops and import.

bool OverlayView::isImageFile(const QString& path)
{
    // The list of formats is asked for once and kept for the life of the process.
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toUtf8();
    // The suffix is compared in lower case, so "photo.PNG" passes. The disk is consulted last, and
    // only to rule out missing files and folders; the content is not looked at.
    return !suffix.isEmpty() && formats.contains(suffix) && QFileInfo(path).isFile();
}

bool OverlayView::canHandleDrop(const QMimeData* pasteboard, bool fromThisProcess) const
{
    if (!pasteboard) return false;
    // A tool decides the answer alone: one from another program is refused whatever else the drop
    // offers.
    if (OverlayPasteboard::toolKind(pasteboard)) return fromThisProcess;
    if (pasteboard->hasUrls()) {
        // One usable file is enough to accept the drop; performDrop() passes over the others. A
        // drop with URLs but no image file is refused without a look at its picture data.
        for (const QString& path : OverlayPasteboard::filePaths(pasteboard))
            if (isImageFile(path)) return true;
        return false;
    }
    return OverlayPasteboard::offersImage(pasteboard);
}

void OverlayView::addDropped(const OverlayObjectPtr& object)
{
    addObject(object);
    // Centred on a point near the edge, it would lie partly outside.
    object->assertParentBounds();
}

int OverlayView::performDrop(const QMimeData* pasteboard, const QPointF& point,
                             bool fromThisProcess)
{
    // Asked again here, so a caller that skipped the question gets 0 instead of a partial drop.
    // The branches below follow the same order: tool, files, picture data.
    if (!canHandleDrop(pasteboard, fromThisProcess)) return 0;
    int added = 0;
    if (const auto kind = OverlayPasteboard::toolKind(pasteboard)) {
        if (auto object = OverlayViewObject::create(point, *kind, this)) {
            addDropped(object);
            ++added;
        }
    } else if (!pasteboard->hasUrls() && OverlayPasteboard::offersImage(pasteboard)) {
        const QImage picture = OverlayPasteboard::image(pasteboard);
        if (!picture.isNull()) {
            auto object = OverlayViewObject::create(point, OverlayKind::Image, this);
            object->setImage(picture);
            centreOn(*object, point);
            addDropped(object);
            ++added;
        }
    } else {
        // Each image file becomes an object of its own, all centred on the same point. Since
        // addObject() puts each on top and selects it, the last file ends up uppermost and
        // selected.
        for (const QString& path : OverlayPasteboard::filePaths(pasteboard)) {
            if (!isImageFile(path)) continue;
            auto object = OverlayViewObject::create(point, OverlayKind::Image, this);
            object->setImageByPath(path);
            centreOn(*object, point);
            addDropped(object);
            ++added;
        }
    }
    // The options appear only when something was added; a canvas without a document, or a document
    // without a window, just skips this.
    if (added > 0 && m_parentDocument)
        if (CamWindowLink* window = m_parentDocument->mainController())
            window->showOptionsTemporary();
    return added;
}

bool OverlayView::importImage(const QString& path)
{
    QImageReader reader(path);
    // The size is read before the pixels are decoded, so an oversized picture is turned away
    // without the memory for it being allocated. A file whose reader reports no size is refused as
    // well.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > OverlayArchive::MaximumPictureSide ||
        size.height() > OverlayArchive::MaximumPictureSide)
        return false;
    const QImage picture = reader.read();
    // A readable size does not prove that the rest can be decoded, so the result is tested again.
    if (picture.isNull()) return false;
    const QPointF centre = bounds().center();
    auto object = OverlayViewObject::create(centre, OverlayKind::Image, this);
    object->setImage(picture);
    centreOn(*object, centre);
    addObject(object);
    object->assertParentBounds();
    emit objectAttributesChanged();
    emit focusRequested();
    return true;
}
