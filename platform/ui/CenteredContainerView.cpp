/*
 * Keeps one child widget centred in a scroll area's viewport and paints a shadow behind it.
 * Resizes of the viewport and of the child both arrive in eventFilter() and lead to
 * frameChanged(), which sizes the container and then centres the child. The filter on the viewport
 * is installed by makeScrollArea(), the one on the child by setContainedView().
 */
#include "platform/ui/CenteredContainerView.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

CenteredContainerView::CenteredContainerView(QWidget* parent) : QWidget(parent) {}

CenteredContainerView::~CenteredContainerView()
{
    if (m_containedView) m_containedView->removeEventFilter(this);
}

QScrollArea* CenteredContainerView::makeScrollArea(CenteredContainerView* container,
                                                   QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    // The container chooses its own size in frameChanged(), so the area must not resize it.
    area->setWidgetResizable(false);
    area->setWidget(container);
    area->viewport()->installEventFilter(container);
    container->frameChanged();
    return area;
}

QScrollArea* CenteredContainerView::scrollArea() const
{
    QWidget* viewport = parentWidget();
    return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

void CenteredContainerView::setContainedView(QWidget* view)
{
    if (view == m_containedView) return;
    if (m_containedView) {
        m_containedView->removeEventFilter(this);
        m_containedView->hide();
        m_containedView->setParent(nullptr);
        // Deletion is deferred so that a call made from one of the old view's own handlers can
        // still return into it.
        m_containedView->deleteLater();
    }
    m_containedView = view;
    if (view) {
        view->setParent(this);
        view->installEventFilter(this);
        view->show();
    }
    frameChanged();
}

void CenteredContainerView::frameChanged()
{
    QSize size = parentWidget() ? parentWidget()->size() : this->size();
    // Takes the larger value in each direction: a viewport of 800x600 and a view of 1000x400 give
    // 1000x600, with the view then placed at (0, 100).
    if (m_containedView) size = size.expandedTo(m_containedView->size());
    if (size != this->size()) resize(size);
    centerContainedView();
}

void CenteredContainerView::centerContainedView()
{
    if (!m_containedView) return;
    const QSize view = m_containedView->size();
    m_containedView->move((width() - view.width()) / 2, (height() - view.height()) / 2);
    if (QScrollArea* area = scrollArea()) {
        // Compares with the area's outer size, which stays the same when a scroll bar appears. The
        // viewport shrinks then, and measuring against it could make the bars switch back and
        // forth.
        area->setHorizontalScrollBarPolicy(view.width() > area->width() ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(view.height() > area->height() ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAlwaysOff);
    }
    update();
}

bool CenteredContainerView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == parentWidget())
            frameChanged();
        else if (watched == m_containedView)
            frameChanged();
    }
    return QWidget::eventFilter(watched, event);
}

void CenteredContainerView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().button());
    if (!m_containedView) return;
    // A soft shadow: the frame moved 2 right and 2 down, strokes of growing width.
    QRectF shadow = QRectF(m_containedView->geometry()).translated(2, 2);
    // With the shift above, the top edge lies 17 below the view's top, so even the widest stroke,
    // reaching 8 outwards, does not show above the view.
    shadow.setTop(shadow.top() + 15);
    painter.setRenderHint(QPainter::Antialiasing);
    // The translucent strokes share one centre line and add up, so the shadow is darkest there and
    // fades outwards. The view is a child and covers the part beneath it.
    for (int width : {0, 4, 8, 12, 16}) {
        QPen pen(QColor(0, 0, 0, int(255 * 0.075)), width);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawRect(shadow);
    }
}
