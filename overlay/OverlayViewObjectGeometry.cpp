// An overlay object's geometry: undoable moves and resizes, plain moves while
// dragging, the resize knobs and their drawing, hit tests.

#include "overlay/OverlayViewObject.h"

#include "overlay/OverlayView.h"
#include "platform/Geometry.h"
#include "platform/Preferences.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <cmath>

// Moves, resizes and hit-tests an overlay object in a model whose y points up. Undoable changes go
// through undoableBounds or nudgeHorizontal, which register the way back before they set the
// bounds; moveBy and resizeByMovingKnob serve dragging and register nothing. Knobs are numbered 1
// to 8 from the lower left, row by row, skipping the centre, and positions, mirroring, mask, hit
// test and drawing all rely on that numbering.
void OverlayViewObject::refreshInspector() const
{
    if (m_parentView) emit m_parentView->objectAttributesChanged();
}

// The registered step calls one of the two setters below, which lead back here and register the
// reverse again, so undo and redo share this path. Without a canvas the bounds are still set, only
// without an undo step.
void OverlayViewObject::undoableBounds(const QString& rect, const char* undoKey)
{
    const bool position = qstrcmp(undoKey, "UNDO_OVERLAY_MOVE") == 0;
    if (OverlayView* canvas = m_parentView) {
        QPointer<OverlayView> c = canvas;
        const OverlayObjectPtr self = shared_from_this();
        const QString previous = Geometry::stringFromRect(m_bounds);
        canvas->registerUndo(
            [c, self, previous, position] {
                if (!c) return;
                if (position)
                    self->setPositionFromString(previous);
                else
                    self->setBoundsFromString(previous);
            },
            QString::fromLatin1(undoKey));
    }
    setNeedsDisplay();
    // Not pushed back into the canvas, so an undo restores the earlier rectangle just as it was.
    setBounds(Geometry::rectFromString(rect));
    setNeedsDisplay();
    refreshInspector();
}

// Applies the whole rectangle, size included; it differs from setBoundsFromString only in the undo
// key, which also decides the setter used on the way back.
void OverlayViewObject::setPositionFromString(const QString& rect)
{
    undoableBounds(rect, "UNDO_OVERLAY_MOVE");
}

void OverlayViewObject::setBoundsFromString(const QString& rect)
{
    undoableBounds(rect, "UNDO_OVERLAY_RESIZE");
}

void OverlayViewObject::moveBy(const QPointF& delta)
{
    // Only the origin is rounded: a fractional drag never grows the object.
    QRectF moved = m_bounds;
    // From x 10, a drag of 2.6 gives 13, with the width unchanged.
    moved.moveTo(std::round(m_bounds.x() + delta.x()), std::round(m_bounds.y() + delta.y()));
    setNeedsDisplay();
    setBounds(moved);
    assertParentBounds();
    setNeedsDisplay();
}

// Moves along both axes; centerVertical uses it with dx at zero.
void OverlayViewObject::nudgeHorizontal(qreal dx, qreal dy)
{
    // A move of nothing would leave an undo step without effect.
    if (dx == 0 && dy == 0) return;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    if (OverlayView* canvas = m_parentView) {
        QPointer<OverlayView> c = canvas;
        const OverlayObjectPtr self = shared_from_this();
        const QString previous = Geometry::stringFromRect(m_bounds);
        canvas->registerUndo(
            [c, self, previous] {
                if (c) self->setPositionFromString(previous);
            },
            QStringLiteral("UNDO_OVERLAY_MOVE"));
    }
    setNeedsDisplay();
    setBounds(m_bounds.translated(dx, dy));
    assertParentBounds();
    setNeedsDisplay();
    refreshInspector();
}

void OverlayViewObject::centerHorizontal()
{
    const QRectF canvas = canvasBounds();
    // Cut to whole units so that the object stays on its grid: a centre at 300.5 on a canvas
    // centred at 320 moves by 19. An offset below 1 becomes 0 and ends in nudgeHorizontal without
    // an undo step.
    nudgeHorizontal(std::trunc(canvas.center().x() - m_bounds.center().x()), 0);
}

void OverlayViewObject::centerVertical()
{
    const QRectF canvas = canvasBounds();
    nudgeHorizontal(0, std::trunc(canvas.center().y() - m_bounds.center().y()));
}

int OverlayViewObject::flipKnob(int knob, bool horizontal)
{
    // Indexed by knob number, with 0 for none. Sideways, 1 swaps with 3 and 2 stays; upside down,
    // 1 swaps with 6 and 4 stays.
    static const int mirroredHorizontally[] = {0, 3, 2, 1, 5, 4, 8, 7, 6};
    static const int mirroredVertically[] = {0, 6, 7, 8, 4, 5, 1, 2, 3};
    if (knob < 0 || knob > 8) return 0;
    return horizontal ? mirroredHorizontally[knob] : mirroredVertically[knob];
}

QPointF OverlayViewObject::knobPosition(int knob) const
{
    const QRectF f = m_frame;
    const qreal left = f.x(), middle = f.x() + f.width() / 2, right = f.x() + f.width();
    const qreal bottom = f.y(), centre = f.y() + f.height() / 2, top = f.y() + f.height();
    switch (knob) {
    case 1:
        return {left, bottom};
    case 2:
        return {middle, bottom};
    case 3:
        return {right, bottom};
    case 4:
        return {left, centre};
    case 5:
        return {right, centre};
    case 6:
        return {left, top};
    case 7:
        return {middle, top};
    case 8:
        return {right, top};
    default:
        return {};
    }
}

// Bit k stands for knob k, and -1 sets them all. Text and scalable pictures get none, as
// requiredSize works out their size from the contents.
qint32 OverlayViewObject::knobMask() const
{
    return (m_objectType == OverlayKind::Sensor ||
            (m_objectType == OverlayKind::Image && !m_scalable))
               ? -1
               : 0;
}

// Returns 0 when no knob is hit. On a small frame the squares can overlap, and the lowest number
// wins.
int OverlayViewObject::knobUnderPoint(const QPointF& point) const
{
    const qint32 mask = knobMask();
    for (int k = 1; k <= 8; ++k) {
        if (!(mask & (1 << k))) continue;
        const QPointF p = knobPosition(k);
        const QRectF square(p.x() - KnobHitSize / 2, p.y() - KnobHitSize / 2, KnobHitSize,
                            KnobHitSize);
        if (square.contains(point)) return k;
    }
    return 0;
}

bool OverlayViewObject::hitTest(const QPointF& point) const
{
    // The knob squares reach beyond the frame, so a point outside it can still belong to a
    // selected object.
    if (m_selected && knobUnderPoint(point) != 0) return true;
    return m_frame.contains(point);
}

// Returns the knob now being held, which changes when the drag crosses the opposite edge; the next
// call has to be given that number. Bad knobs and non-finite points leave the object alone.
int OverlayViewObject::resizeByMovingKnob(int knob, const QPointF& point)
{
    if (knob < 1 || knob > 8 || !std::isfinite(point.x()) || !std::isfinite(point.y())) return knob;
    qreal x = m_frame.x(), y = m_frame.y(), w = m_frame.width(), h = m_frame.height();
    const qreal right = x + w, top = y + h;
    const auto leftColumn = [](int k) { return k == 1 || k == 4 || k == 6; };
    const auto rightColumn = [](int k) { return k == 3 || k == 5 || k == 8; };
    const auto lowerRow = [](int k) { return k == 1 || k == 2 || k == 3; };
    const auto upperRow = [](int k) { return k == 6 || k == 7 || k == 8; };

    if (leftColumn(knob)) {
        x = point.x();
        w = right - point.x();
    } else if (rightColumn(knob)) {
        w = point.x() - x;
    }
    // The drag has passed the opposite edge. A frame at x 100, 50 wide, with knob 5 pulled to 80
    // has width -20: the knob becomes 4, the width 20 and x 80.
    if (w < 0) {
        knob = flipKnob(knob, true);
        w = -w;
        x = x - w;
    }
    // Too narrow: the edge that is not dragged stays, the dragged one gives way.
    if (w < MinimumFrameSide) {
        // Asks about the knob after a possible flip, so the edge being held is the one that gives
        // way.
        if (leftColumn(knob)) x = x + w - MinimumFrameSide;
        w = MinimumFrameSide;
    }
    // A sideways flip leaves a knob in its row, so these tests hold for the new number as well.
    if (lowerRow(knob)) {
        y = point.y();
        h = top - point.y();
    } else if (upperRow(knob)) {
        h = point.y() - y;
    }
    if (h < 0) {
        knob = flipKnob(knob, false);
        h = -h;
        y = y - h;
    }
    if (h < MinimumFrameSide) {
        if (lowerRow(knob)) y = y + h - MinimumFrameSide;
        h = MinimumFrameSide;
    }
    setNeedsDisplay();
    // The knobs drag the frame, but setBounds takes the inner rectangle.
    setBounds(QRectF(x, y, w, h).adjusted(FrameOutset, FrameOutset, -FrameOutset, -FrameOutset));
    m_imageWasResized = true;
    setNeedsDisplay();
    return knob;
}

QRectF OverlayViewObject::visibleFrame() const
{
    const qreal outset = m_selected ? 5 : 1;
    return m_frame.adjusted(-outset, -outset, outset, outset);
}

void OverlayViewObject::drawHandles(QPainter& painter) const
{
    const qint32 mask = knobMask();
    for (int k = 1; k <= 8; ++k)
        if (mask & (1 << k)) drawHandleAtPoint(painter, knobPosition(k));
}

void OverlayViewObject::drawHandleAtPoint(QPainter& painter, const QPointF& point) const
{
    if (!m_parentView) return;
    const qreal height = m_parentView->actualCanvasSize().height();
    auto aligned = [&](const QRectF& model) {
        // Rounds outwards to whole pixels, which keeps the small squares sharp at fractional
        // positions.
        return QRectF(OverlayGeometry::toDevice(model, height).toAlignedRect());
    };
    painter.save();
    const QImage knob = Preferences::shared().handleGraphic();
    if (!knob.isNull()) {
        painter.setOpacity(0.8);
        painter.drawImage(aligned(QRectF(point.x() - 5, point.y() - 6, 10, 10)), knob);
    } else {
        const QPalette palette = QGuiApplication::palette();
        const QRectF square(point.x() - 3, point.y() - 3, 7, 7);
        painter.fillRect(aligned(square), palette.color(QPalette::Shadow));
        // With y pointing up, (-1, -1) shifts the face one unit left and one down, leaving a strip
        // of the shadow visible on the other two sides.
        painter.fillRect(aligned(square.translated(-1, -1)), palette.color(QPalette::Button));
    }
    painter.restore();
    // Set after restore, so the black pen stays with the painter when this returns.
    painter.setPen(Qt::black);
}
