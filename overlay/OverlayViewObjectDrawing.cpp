// An overlay object's size and drawing: the size its contents need, the
// fit inside the canvas, the date and time texts, and the drawing itself.

#include "overlay/OverlayViewObject.h"

#include "overlay/ImageFetcher.h"
#include "overlay/OverlayArchive.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/FilePaths.h"
#include "platform/Geometry.h"
#include "platform/Strings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryFile>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Measuring and drawing use devices of one resolution, so the text fits its bounds.
const QPaintDevice* measuringDevice()
{
    // One pixel is enough, because only the device's resolution matters for measuring. Being
    // static, it outlives the font metrics built on it.
    static const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    return &device;
}

Qt::Alignment alignmentFlags(qint32 alignment)
{
    // 0 and unlisted codes both mean left. The vertical part is the top throughout, so text starts
    // at the upper edge of its rectangle.
    switch (alignment) {
    case 1:
        return Qt::AlignRight | Qt::AlignTop;
    case 2:
        return Qt::AlignHCenter | Qt::AlignTop;
    default:
        return Qt::AlignLeft | Qt::AlignTop;
    }
}

} // namespace

// Gives the size the contents ask for, without touching the object; the fit methods below apply
// it. A kind without a branch, or one with nothing to show, gives 0 x 0.
QSizeF OverlayViewObject::requiredSize() const
{
    QSizeF size(0, 0);
    if (OverlayKind::isTextKind(m_objectType)) {
        if (!m_objectText.isEmpty()) {
            const QFontMetricsF metrics(m_textAttribs ? m_textAttribs->drawingFont()
                                                      : defaultFont(),
                                        const_cast<QPaintDevice*>(measuringDevice()));
            // Measured around an empty rectangle and without a word-wrap flag, so only line breaks
            // in the text itself start a new line.
            size = metrics.boundingRect(QRectF(), Qt::AlignLeft, m_objectText).size();
            // draw insets the text by 1 on both sides, which these 2 units pay for; right and
            // centred text gets one more. A text measured at 40 thus asks for 42 or 43 before
            // scaling.
            size.rwidth() += m_textAlignment == 0 ? 2 : 3;
        }
    } else if (m_objectType == OverlayKind::Image) {
        if (!m_objectImage.isNull()) size = m_objectImage.size();
    } else if (m_objectType == OverlayKind::Source) {
        if (m_parentView && !m_parentView->backgroundImage().isNull())
            size = m_parentView->backgroundImage().size();
    } else if (m_objectType == OverlayKind::Sensor) {
        // A sensor has no contents to measure, so it keeps the size it has. With either side at
        // zero it starts from 20 x 20, which gives it an area to draw and grab.
        size = (m_bounds.width() == 0 || m_bounds.height() == 0) ? QSizeF(20, 20) : m_bounds.size();
    }
    // Applies to whichever kind was measured above: a 200 x 100 picture at factor 0.5 asks for 100
    // x 50.
    if (m_scalable) size *= m_scaleFactor;
    return size;
}

// Marks the area the frame covers at the moment of the call. Code that moves or resizes therefore
// calls it before the change, to clear the old place, and again after it, to paint the new one.
void OverlayViewObject::setNeedsDisplay() const
{
    if (!m_parentView) return;
    qreal outset = 0;
    // The wider margin goes to the kinds for which knobMask shows knobs, since those sit across
    // the frame's edge.
    if (m_selected)
        outset = (m_objectType == OverlayKind::Sensor ||
                  (m_objectType == OverlayKind::Image && !m_scalable))
                     ? 4
                     : 2;
    m_parentView->setNeedsDisplayInRect(m_frame.adjusted(-outset, -outset, outset, outset));
}

QRectF OverlayViewObject::canvasBounds() const
{
    return m_parentView ? m_parentView->bounds() : QRectF();
}

// Pushes the bounds back inside the canvas by moving them only; the size stays. Each axis is
// handled by itself, and a side longer than the canvas is centred so that it overhangs equally at
// both ends.
void OverlayViewObject::assertParentBounds()
{
    if (!m_parentView) return;
    const QRectF p = canvasBounds();
    QRectF b = m_bounds;
    // On a canvas 640 wide, bounds 800 wide go to x = -80, while bounds that end at 660 are moved
    // 20 to the left.
    if (b.width() > p.width())
        b.moveLeft((p.width() - b.width()) / 2);
    else if (b.right() > p.right())
        b.moveLeft(b.x() - (b.right() - p.right()));
    else if (b.left() < p.left())
        b.moveLeft(p.left());
    // The model has y pointing up, so what QRectF calls top, the smaller y, is the lower edge
    // here, and bottom() is the upper one.
    if (b.height() > p.height())
        b.moveTop((p.height() - b.height()) / 2);
    else if (b.bottom() > p.bottom())
        b.moveTop(b.y() - (b.bottom() - p.bottom()));
    else if (b.top() < p.top())
        b.moveTop(p.top());
    setBounds(b);
}

// Holds the lower-left corner while the size changes, unless the push back into the canvas moves
// it.
void OverlayViewObject::fitKeepingOrigin()
{
    const QSizeF size = requiredSize();
    setBounds(OverlayGeometry::integralRect(QRectF(m_bounds.topLeft(), size)));
    assertParentBounds();
}

// Resizes around the centre: bounds at x 100 and 50 wide whose contents need 30 go to x 110.
// Rounding to whole units comes after the centring.
void OverlayViewObject::refreshSize()
{
    setNeedsDisplay();
    const QSizeF size = requiredSize();
    const QRectF r(m_bounds.x() + (m_bounds.width() - size.width()) / 2,
                   m_bounds.y() + (m_bounds.height() - size.height()) / 2, size.width(),
                   size.height());
    setBounds(OverlayGeometry::integralRect(r));
    assertParentBounds();
    setNeedsDisplay();
}

// Keeps the edge named by the alignment still while the width changes. Starting from x 100 and
// width 50, a new width of 56 gives x 94 for right-aligned text, whose right edge stays at 150,
// and x 97 for centred text.
void OverlayViewObject::fitAnchored(qreal widthBefore)
{
    QRectF r = OverlayGeometry::integralRect(QRectF(m_bounds.topLeft(), requiredSize()));
    const qreal difference = r.width() - widthBefore;
    if (difference != 0) {
        if (m_textAlignment == 1)
            r.moveLeft(r.x() - difference);
        else if (m_textAlignment == 2)
            r.moveLeft(r.x() - difference / 2);
    }
    setBounds(r);
    assertParentBounds();
}

QString OverlayViewObject::dateText(const QDateTime& when, quint32 kind, qint32 style)
{
    // Remains in force for a date style outside the table.
    const char* format = "%m/%d/%y";
    if (kind == OverlayKind::Date) {
        static const char* const formats[] = {
            "%x",       "%m/%d/%y", "%d/%m/%y", "%y/%m/%d", "%m/%y/%d", "%d/%y/%m", "%y/%d/%m",
            "%m-%d-%Y", "%d-%m-%Y", "%Y-%m-%d", "%m-%Y-%d", "%d-%Y-%m", "%Y-%d-%m"};
        // The limit is the last index of the 13 formats above; it has to move with the table.
        if (style >= 0 && style <= 12) format = formats[style];
    } else {
        // Style 0 follows the C locale, 2 is the 24-hour clock and all others the 12-hour one:
        // 13:05:09 becomes "13:05:09" under style 2 and "01:05:09 PM" under style 1 in the plain C
        // locale.
        format = style == 0 ? "%X" : style == 2 ? "%H:%M:%S" : "%I:%M:%S %p";
    }
    const std::time_t seconds = std::time_t(when.toSecsSinceEpoch());
    std::tm local{};
    // Fails for a time whose year does not fit the structure; the caller then gets a null string.
    if (!localtime_r(&seconds, &local)) return QString();
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    // strftime returns 0 when the result does not fit and leaves the buffer undefined. Passing the
    // length explicitly makes that an empty string. The bytes are in the locale's encoding, hence
    // fromLocal8Bit.
    return QString::fromLocal8Bit(buffer, qsizetype(n));
}

void OverlayViewObject::tickle()
{
    if (m_objectType == OverlayKind::Date || m_objectType == OverlayKind::Time) {
        const QString text = dateText(now(), m_objectType, m_formatStyle);
        // Most ticks leave a date as it was, so stopping here saves measuring and repainting until
        // the text really differs.
        if (text == m_objectText) return;
        const qreal widthBefore = m_bounds.width();
        m_objectText = text;
        fitAnchored(widthBefore);
        setNeedsDisplay();
    } else if (m_objectType == OverlayKind::Image && m_dynamicUpdate) {
        refreshImage();
    }
}

// Draws the contents by kind and then the selection marks over them, turning y-up model rectangles
// into device ones by means of the canvas height. When the canvas is composing its image, sensors
// and selection marks are left out.
void OverlayViewObject::draw(QPainter& painter) const
{
    if (!m_parentView) return;
    const qreal height = m_parentView->actualCanvasSize().height();
    const bool composing = m_parentView->composingImage();
    const QRectF device = OverlayGeometry::toDevice(m_bounds, height);
    // While composing, an object being edited is drawn from its stored content.
    if (!m_inEditMode || composing) {
        painter.save();
        if (OverlayKind::isTextKind(m_objectType)) {
            if (m_backgroundColorFlag && m_backgroundColor.isValid())
                painter.fillRect(device, m_backgroundColor);
            if (!m_objectText.isEmpty()) {
                const QFont font = m_textAttribs ? m_textAttribs->drawingFont() : defaultFont();
                // Text takes its colour from its attributes, with black as the fallback;
                // m_foregroundColor plays no part in this branch.
                const QColor foreground = m_textAttribs && m_textAttribs->foreground.isValid()
                                              ? m_textAttribs->foreground
                                              : QColor(Qt::black);
                const Qt::Alignment flags = alignmentFlags(m_textAlignment);
                const QRectF textRect = device.adjusted(1, 0, -1, 0);
                painter.setFont(font);
                if (m_dropshadowColorFlag && m_dropshadowColor.isValid()) {
                    // The shadow is offset by a twelfth of the point size, 2 units for 24 points.
                    // A font sized in pixels reports -1, which selects the fixed offset of 1. The
                    // shadow is drawn first so that the text covers it.
                    const qreal d = font.pointSizeF() > 0 ? font.pointSizeF() / 12 : 1;
                    painter.setPen(m_dropshadowColor);
                    painter.drawText(textRect.translated(d, d), int(flags), m_objectText);
                }
                painter.setPen(foreground);
                painter.drawText(textRect, int(flags), m_objectText);
            }
        } else if (m_objectType == OverlayKind::Image) {
            if (!m_objectImage.isNull() && !device.isEmpty()) {
                painter.setOpacity(qBound(0.0f, m_opacity, 1.0f));
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(device, m_objectImage);
            }
        } else if (m_objectType == OverlayKind::Sensor) {
            if (!composing && !m_bounds.isEmpty()) {
                const qreal x = device.x(), top = device.y(), w = device.width(),
                            h = device.height();
                // Cells are at least 10 units wide and stretched to fill the area: a width of 47
                // gives 4 columns of 11.75. Below 10 the count is 0, and the tests further down
                // then skip the division.
                const double columns = std::floor(w / 10), rows = std::floor(h / 10);
                QColor c = m_motionDetected ? m_backgroundColor : m_foregroundColor;
                if (!c.isValid()) c = m_motionDetected ? QColor(Qt::red) : QColor(Qt::green);
                QColor fill = c;
                fill.setAlphaF(0.5f);
                painter.fillRect(device, fill);
                QColor line = c;
                line.setAlphaF(0.75f);
                painter.setPen(QPen(line, 1));
                if (columns >= 1) {
                    const qreal cw = w / columns;
                    for (qreal lx = x + cw; lx < x + w; lx += cw)
                        painter.drawLine(QPointF(lx, top), QPointF(lx, top + h));
                }
                if (rows >= 1) {
                    // Rows count from the bottom edge in the model.
                    const qreal ch = h / rows;
                    for (qreal ly = ch; ly < h; ly += ch)
                        painter.drawLine(QPointF(x, top + h - ly), QPointF(x + w, top + h - ly));
                }
                painter.drawRect(device.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        } else if (m_objectType == OverlayKind::Source) {
            const QImage picture = m_parentView->backgroundImage();
            if (!picture.isNull()) {
                // Copied unscaled, anchored at its lower-left corner; a picture with
                // alpha lies over the canvas colour instead of punching holes in it.
                if (!picture.hasAlphaChannel())
                    painter.setCompositionMode(QPainter::CompositionMode_Source);
                // Device y runs downwards, so the picture's upper edge is the canvas height less
                // its y and its own height: 480 - 0 - 240 puts it at 240.
                painter.drawImage(QPointF(m_bounds.x(), height - m_bounds.y() - picture.height()),
                                  picture);
            }
        }
        // Also drops the opacity and composition mode set above, which would otherwise affect the
        // selection marks.
        painter.restore();
    }
    if (m_selected && !composing) {
        painter.save();
        const QRectF frame = OverlayGeometry::toDevice(m_frame, height);
        QPen pen(Qt::white, 1);
        pen.setDashPattern({2, 2});
        pen.setDashOffset(0);
        painter.setPen(pen);
        // The white and black dashed rectangles lie one unit apart, so the selection shows on
        // light and dark pictures alike. The half units centre the one-unit pen on a pixel.
        painter.drawRect(frame.adjusted(2.5, 2.5, -2.5, -2.5));
        pen.setColor(Qt::black);
        painter.setPen(pen);
        painter.drawRect(frame.adjusted(1.5, 1.5, -1.5, -1.5));
        painter.restore();
        drawHandles(painter);
    }
}

// Lowers the scale factor in steps of 0.01 until the picture fits both ways; it does not enlarge.
// An 800 x 600 picture at factor 1 on a 640 x 480 canvas ends at about 0.8.
void OverlayViewObject::scaleToFitParentBounds()
{
    if (m_objectType != OverlayKind::Image || m_objectImage.isNull() || !m_parentView) return;
    const QSizeF canvas = m_parentView->actualCanvasSize();
    if (canvas.isEmpty()) return;
    const float w = float(m_objectImage.width()), h = float(m_objectImage.height());
    const float cw = float(canvas.width()), ch = float(canvas.height());
    float s = m_scaleFactor;
    // Bounded: the factor is at most MaximumScaleFactor and never goes below one step.
    for (int i = 0; i < 100000 && s > 0.01f && (w * s > cw || h * s > ch); ++i)
        s = float(double(s) - 0.01);
    // Exact comparison is right here, as s is still the untouched copy if no step was taken. A
    // picture that already fits keeps its scalable flag as it was.
    if (s == m_scaleFactor) return;
    m_scaleFactor = s;
    // Without this flag requiredSize would ignore the new factor.
    m_scalable = true;
    refreshSize();
}
