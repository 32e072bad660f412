/*
 * Shows an image at its logical size, resizing the view to match and repainting just the exposed
 * area. Moves and resizes are both announced through frameChanged(). A null image leaves the size
 * alone and paints the window background.
 */
#include "platform/ui/LiveView.h"

#include <QPaintEvent>
#include <QPainter>

LiveView::LiveView(QWidget* parent) : QWidget(parent) {}

void LiveView::setImage(const QImage& image)
{
    if (!image.isNull()) {
        // An 800x600 image with a pixel ratio of 2 gives a 400x300 view.
        const QSize size = image.deviceIndependentSize().toSize();
        if (size != this->size()) {
            resize(size);
            if (QWidget* parent = parentWidget()) parent->update();
        }
    }
    m_image = image;
    update();
}

void LiveView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    if (m_image.isNull()) {
        painter.fillRect(area, palette().window());
        return;
    }
    // The part of the picture under the area, unscaled, replacing what was there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal ratio = m_image.devicePixelRatio();
    // Source coordinates are in image pixels: at ratio 2, an area at x 10 and 50 wide reads from x
    // 20, 100 wide.
    const QRectF source(area.x() * ratio, area.y() * ratio, area.width() * ratio,
                        area.height() * ratio);
    painter.drawImage(QRectF(area), m_image, source);
}

void LiveView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit frameChanged();
}

void LiveView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    emit frameChanged();
}
