#include "platform/ui/NVRollingView.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

NVRollingView::NVRollingView(const QSize& size, const QString& html, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(size);
    QTextDocument text;
    text.setDefaultFont(font());
    text.setTextWidth(size.width());
    if (html.isEmpty())
        text.setPlainText(QStringLiteral("NVRollingView\nready for action!"));
    else
        text.setHtml(html);
    const int height = size.height() + int(text.size().height());
    m_fullTextRect = QRect(0, 0, size.width(), height);
    m_fullTextImage = QImage(m_fullTextRect.size(), QImage::Format_ARGB32_Premultiplied);
    m_fullTextImage.fill(palette().color(QPalette::Window));
    QPainter painter(&m_fullTextImage);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    text.documentLayout()->draw(&painter, context);
    reset();
}

// Rectangles here run downwards (widget coordinates): "below the view" is a
// top edge at the view's height, and rolling up lowers the top edge.
void NVRollingView::reset()
{
    m_displayRect = m_fullTextRect.translated(0, height());
    update();
}

void NVRollingView::roll()
{
    m_displayRect.translate(0, -1);
    // Once the image's lower edge (the end of its empty view height) has risen
    // above the view's bottom, the text has left at the top: moving the image
    // down by its height brings the first line back to the bottom edge.
    if (m_displayRect.top() + m_fullTextRect.height() < height())
        m_displayRect.translate(0, m_fullTextRect.height());
    update();
}

void NVRollingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.drawImage(m_displayRect.topLeft(), m_fullTextImage);
}
