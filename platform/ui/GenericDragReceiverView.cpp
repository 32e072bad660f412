/*
 * Filters drags by MIME type and by asking the target, then passes an accepted drop to it. The
 * answer given when a drag enters is kept as the highlight flag, which steers both the later move
 * events and the painted frame. Leaving or dropping clears the flag.
 */
#include "platform/ui/GenericDragReceiverView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>

GenericDragReceiverView::GenericDragReceiverView(QWidget* parent) : QWidget(parent) {}

void GenericDragReceiverView::setupForDragTypes(const QStringList& types, GenericDragTarget* target)
{
    m_types = types;
    m_targetObject = target;
    setAcceptDrops(true);
}

bool GenericDragReceiverView::offersType(const QMimeData* data) const
{
    if (!data) return false;
    // One matching type is enough; an empty list refuses the drag.
    for (const QString& type : m_types)
        if (data->hasFormat(type)) return true;
    return false;
}

void GenericDragReceiverView::setHilight(bool on)
{
    if (on == m_dragHilightState) return;
    m_dragHilightState = on;
    update();
}

void GenericDragReceiverView::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_targetObject && offersType(event->mimeData()) &&
        m_targetObject->canHandleDrag(event->mimeData())) {
        setHilight(true);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void GenericDragReceiverView::dragMoveEvent(QDragMoveEvent* event)
{
    // The highlight doubles as the answer from the enter event, so the target is not asked on each
    // move.
    if (m_dragHilightState)
        event->acceptProposedAction();
    else
        event->ignore();
}

void GenericDragReceiverView::dragLeaveEvent(QDragLeaveEvent*)
{
    setHilight(false);
}

void GenericDragReceiverView::dropEvent(QDropEvent* event)
{
    setHilight(false);
    // The target is asked again: it may decline now.
    if (!m_targetObject || !offersType(event->mimeData()) ||
        !m_targetObject->canHandleDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_targetObject->handleDrag(event->mimeData(), event->position(), this);
}

void GenericDragReceiverView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_dragHilightState) return;
    QPainter painter(this);
    QPen pen(palette().highlight().color(), HighlightWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // The pen straddles its path, so the inset keeps the frame inside: at width 3 it is 1.5, and
    // the stroke covers pixels 0 to 3.
    const qreal half = HighlightWidth / 2.0;
    painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}
