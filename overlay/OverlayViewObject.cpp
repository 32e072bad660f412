#include "overlay/OverlayViewObject.h"

#include "platform/FilePaths.h"

#include "overlay/ImageFetcher.h"
#include "overlay/OverlayArchive.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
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

const QString FrameKey = QStringLiteral("framekey");
const QString BoundsKey = QStringLiteral("boundskey");
const QString ObjectTypeKey = QStringLiteral("objectTypekey");
const QString ObjectTextKey = QStringLiteral("objectTextkey");
const QString TextAttribsKey = QStringLiteral("textAttribskey");
const QString ObjectImageKey = QStringLiteral("objectImagekey");
const QString ForegroundFlagKey = QStringLiteral("foregroundColorFlagkey");
const QString DropshadowFlagKey = QStringLiteral("dropshadowColorFlagkey");
const QString BackgroundFlagKey = QStringLiteral("_backgroundColorFlagkey");
const QString ForegroundColorKey = QStringLiteral("foregroundColorkey");
const QString DropshadowColorKey = QStringLiteral("dropshadowColorkey");
const QString BackgroundColorKey = QStringLiteral("backgroundColorkey");
const QString OpacityKey = QStringLiteral("opacitykey");
const QString PathModeKey = QStringLiteral("pathmodekey");
const QString URLKey = QStringLiteral("urlkey");
const QString ScalableKey = QStringLiteral("scalablekey");
const QString ScaleFactorKey = QStringLiteral("scaleFactorkey");
const QString ImageResizedKey = QStringLiteral("imageresizedkey");
const QString DynamicUpdateKey = QStringLiteral("dynamicUpdatekey");
const QString TextAlignmentKey = QStringLiteral("textalignmentkey");
const QString TagValueKey = QStringLiteral("tagValueKey");
const QString SensitivityKey = QStringLiteral("sensitivityKey");
const QString NoiseKey = QStringLiteral("noiseKey");
const QString FormatStyleKey = QStringLiteral("formatStyleKey");

const QColor Gray = QColor::fromRgbF(0.5f, 0.5f, 0.5f);

std::function<QDateTime()>& overlayClock()
{
    static std::function<QDateTime()> c;
    return c;
}

// Measuring and drawing use devices of one resolution, so the text fits its bounds.
const QPaintDevice* measuringDevice()
{
    static const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    return &device;
}

Qt::Alignment alignmentFlags(qint32 alignment)
{
    switch (alignment) {
    case 1:
        return Qt::AlignRight | Qt::AlignTop;
    case 2:
        return Qt::AlignHCenter | Qt::AlignTop;
    default:
        return Qt::AlignLeft | Qt::AlignTop;
    }
}

bool finite(float v)
{
    return std::isfinite(v);
}

} // namespace

QFont TextAttributes::drawingFont() const
{
    QFont f = font;
    f.setUnderline(underline);
    return f;
}

OverlayViewObject::OverlayViewObject() = default;

OverlayViewObject::~OverlayViewObject()
{
    if (m_parentView) setNeedsDisplay();
}

void OverlayViewObject::setClock(std::function<QDateTime()> c)
{
    overlayClock() = std::move(c);
}

QDateTime OverlayViewObject::now()
{
    return overlayClock() ? overlayClock()() : QDateTime::currentDateTime();
}

QFont OverlayViewObject::defaultFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (font.pointSizeF() <= 0) font.setPointSizeF(12);
    return font;
}

QImage OverlayViewObject::brokenImage()
{
    static const QImage broken(QStringLiteral(":/images/BrokenImage.png"));
    return broken;
}

std::shared_ptr<OverlayViewObject> OverlayViewObject::create(const QPointF& point, quint32 kind,
                                                             OverlayView* canvas)
{
    if (!OverlayKind::isKnown(kind)) return nullptr;
    std::shared_ptr<OverlayViewObject> object(new OverlayViewObject);
    OverlayViewObject& o = *object;
    o.m_parentView = canvas;
    o.m_objectType = kind;
    o.setOpacity(1.0f);
    o.setScaleFactor(1.0f);
    o.setSensitivity(0.05f);
    o.setNoise(16.0f);
    o.setScalable(true);
    if (kind == OverlayKind::Sensor) {
        o.m_foregroundColor = QColor(Qt::green);
        o.m_backgroundColor = QColor(Qt::red);
    } else if (kind == OverlayKind::Text) {
        o.m_objectText = QStringLiteral("Your message here...");
    } else if (kind == OverlayKind::Date || kind == OverlayKind::Time) {
        o.m_objectText = QStringLiteral("-");
    } else if (kind == OverlayKind::Image) {
        o.m_objectImage = brokenImage();
    }
    if (!o.m_objectText.isNull()) {
        o.m_foregroundColor = QColor(Qt::white);
        o.m_dropshadowColor = QColor(Qt::black);
        o.m_backgroundColor = Gray;
        o.m_foregroundColorFlag = true;
        o.m_dropshadowColorFlag = true;
        o.m_backgroundColorFlag = false;
        o.m_textAlignment = 0;
        o.m_textAttribs = TextAttributes{defaultFont(), QColor(Qt::white), 0, false};
    }
    o.tickle();
    const QSizeF size = o.requiredSize();
    o.setBounds(QRectF(point.x() - size.width() / 2, point.y() - size.height() / 2, size.width(),
                       size.height()));
    o.setBounds(OverlayGeometry::integralRect(o.m_bounds));
    o.addObservers();
    return object;
}

void OverlayViewObject::addObservers()
{
    auto& center = NotificationCenter::defaultCenter();
    auto handler = [this](const Notification& n) { onlineOrActiveStateChanged(n); };
    m_onlineObserver = center.addObserver(Notify::OnlineStateChange, nullptr, handler);
    m_activeObserver = center.addObserver(Notify::ActiveStateChanged, nullptr, handler);
}

OverlayView* OverlayViewObject::parentView() const
{
    return m_parentView.data();
}

void OverlayViewObject::setParentView(OverlayView* canvas)
{
    m_parentView = canvas;
}

void OverlayViewObject::resetSensor()
{
    m_referenceBitmap.reset();
    m_displayReferenceBitmap.reset();
    m_motionDetected = false;
}

void OverlayViewObject::setFrame(const QRectF& frame)
{
    if (frame == m_frame) return;
    m_frame = frame;
    resetSensor();
}

void OverlayViewObject::setBounds(const QRectF& bounds)
{
    if (bounds == m_bounds) return;
    m_bounds = bounds;
    m_frame = bounds.adjusted(-FrameOutset, -FrameOutset, FrameOutset, FrameOutset);
    resetSensor();
}

const PackedBitmap* OverlayViewObject::referenceBitmap(MotionReference which) const
{
    return (which == MotionReference::Trigger ? m_referenceBitmap : m_displayReferenceBitmap).get();
}

void OverlayViewObject::setReferenceBitmap(std::shared_ptr<const PackedBitmap> bitmap,
                                           MotionReference which)
{
    (which == MotionReference::Trigger ? m_referenceBitmap : m_displayReferenceBitmap) =
        std::move(bitmap);
}

void OverlayViewObject::setTextAlignment(qint32 alignment)
{
    if (alignment == m_textAlignment) return;
    m_textAlignment = alignment;
    if (m_textAttribs) m_textAttribs->alignment = alignment;
    setNeedsDisplay();
}

void OverlayViewObject::setSelected(bool selected)
{
    if (selected == m_selected) return;
    setNeedsDisplay();
    m_selected = selected;
    setNeedsDisplay();
}

QColor OverlayViewObject::foregroundColor() const
{
    return (OverlayKind::isTextKind(m_objectType) || m_objectType == OverlayKind::Sensor)
               ? m_foregroundColor
               : QColor();
}

void OverlayViewObject::setForegroundColor(const QColor& color)
{
    if (OverlayKind::isTextKind(m_objectType) || m_objectType == OverlayKind::Sensor)
        m_foregroundColor = color;
}

QColor OverlayViewObject::dropshadowColor() const
{
    return OverlayKind::isTextKind(m_objectType) ? m_dropshadowColor : QColor();
}

void OverlayViewObject::setDropshadowColor(const QColor& color)
{
    if (OverlayKind::isTextKind(m_objectType)) m_dropshadowColor = color;
}

QColor OverlayViewObject::backgroundColor() const
{
    return (OverlayKind::isTextKind(m_objectType) || m_objectType == OverlayKind::Sensor)
               ? m_backgroundColor
               : QColor();
}

void OverlayViewObject::setBackgroundColor(const QColor& color)
{
    if (OverlayKind::isTextKind(m_objectType) || m_objectType == OverlayKind::Sensor)
        m_backgroundColor = color;
}

void OverlayViewObject::setOpacity(float opacity)
{
    if (!finite(opacity)) return;
    if (opacity == 0) opacity = 0.01f;
    if (opacity == m_opacity) return;
    m_opacity = opacity;
    setNeedsDisplay();
}

void OverlayViewObject::setDynamicUpdate(bool on)
{
    if (on == m_dynamicUpdate) return;
    m_dynamicUpdate = on;
    if (on) refreshImage();
}

void OverlayViewObject::setScaleFactor(float factor)
{
    if (!finite(factor)) return;
    factor = qBound(MinimumScaleFactor, factor, MaximumScaleFactor);
    if (factor == m_scaleFactor) return;
    m_scaleFactor = factor;
    scaleToFitParentBounds();
    refreshSize();
    m_imageWasResized = true;
}

void OverlayViewObject::setScalable(bool on)
{
    if (on == m_scalable) return;
    setNeedsDisplay();
    m_scalable = on;
    if (on)
        refreshSize();
    else
        setNeedsDisplay();
}

void OverlayViewObject::setSensitivity(float sensitivity)
{
    if (!finite(sensitivity)) return;
    sensitivity = qBound(0.0f, sensitivity, 1.0f);
    if (sensitivity == m_sensitivity) return;
    m_sensitivity = sensitivity;
    setNeedsDisplay();
}

void OverlayViewObject::setNoise(float noise)
{
    if (!finite(noise)) return;
    noise = qBound(1.0f, noise, 254.0f);
    if (noise == m_noise) return;
    m_noise = noise;
    setNeedsDisplay();
}

QFont OverlayViewObject::font() const
{
    return m_textAttribs ? m_textAttribs->font : defaultFont();
}

void OverlayViewObject::setFont(const QFont& font)
{
    if (!m_textAttribs) return;
    setNeedsDisplay();
    QFont f = font;
    if (f.pointSizeF() > MaximumFontSize) f.setPointSizeF(MaximumFontSize);
    m_textAttribs->font = f;
    fitKeepingOrigin();
    setNeedsDisplay();
}

void OverlayViewObject::setObjectUnderline(bool on)
{
    if (!m_textAttribs) return;
    setNeedsDisplay();
    m_textAttribs->underline = on;
    fitKeepingOrigin();
    setNeedsDisplay();
}

QColor OverlayViewObject::getAttributeColor(qint32 index) const
{
    switch (index) {
    case 1:
        return foregroundColor();
    case 2:
        return dropshadowColor();
    case 3:
        return backgroundColor();
    default:
        return QColor();
    }
}

void OverlayViewObject::setAttributeColor(qint32 index, const QColor& color)
{
    switch (index) {
    case 1:
        setForegroundColor(color);
        if (m_textAttribs) m_textAttribs->foreground = color;
        break;
    case 2:
        setDropshadowColor(color);
        break;
    case 3:
        setBackgroundColor(color);
        break;
    default:
        break;
    }
    setNeedsDisplay();
}

bool OverlayViewObject::getAttributeFlag(qint32 index) const
{
    switch (index) {
    case 1:
        return m_foregroundColorFlag;
    case 2:
        return m_dropshadowColorFlag;
    case 3:
        return m_backgroundColorFlag;
    default:
        return false;
    }
}

void OverlayViewObject::setAttributeFlag(qint32 index, bool on)
{
    switch (index) {
    case 1:
        m_foregroundColorFlag = on;
        break;
    case 2:
        m_dropshadowColorFlag = on;
        break;
    case 3:
        m_backgroundColorFlag = on;
        break;
    default:
        break;
    }
    setNeedsDisplay();
}

QSizeF OverlayViewObject::requiredSize() const
{
    QSizeF size(0, 0);
    if (OverlayKind::isTextKind(m_objectType)) {
        if (!m_objectText.isEmpty()) {
            const QFontMetricsF metrics(m_textAttribs ? m_textAttribs->drawingFont()
                                                      : defaultFont(),
                                        const_cast<QPaintDevice*>(measuringDevice()));
            size = metrics.boundingRect(QRectF(), Qt::AlignLeft, m_objectText).size();
            size.rwidth() += m_textAlignment == 0 ? 2 : 3;
        }
    } else if (m_objectType == OverlayKind::Image) {
        if (!m_objectImage.isNull()) size = m_objectImage.size();
    } else if (m_objectType == OverlayKind::Source) {
        if (m_parentView && !m_parentView->backgroundImage().isNull())
            size = m_parentView->backgroundImage().size();
    } else if (m_objectType == OverlayKind::Sensor) {
        size = (m_bounds.width() == 0 || m_bounds.height() == 0) ? QSizeF(20, 20) : m_bounds.size();
    }
    if (m_scalable) size *= m_scaleFactor;
    return size;
}

void OverlayViewObject::setNeedsDisplay() const
{
    if (!m_parentView) return;
    qreal outset = 0;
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

void OverlayViewObject::assertParentBounds()
{
    if (!m_parentView) return;
    const QRectF p = canvasBounds();
    QRectF b = m_bounds;
    if (b.width() > p.width())
        b.moveLeft((p.width() - b.width()) / 2);
    else if (b.right() > p.right())
        b.moveLeft(b.x() - (b.right() - p.right()));
    else if (b.left() < p.left())
        b.moveLeft(p.left());
    if (b.height() > p.height())
        b.moveTop((p.height() - b.height()) / 2);
    else if (b.bottom() > p.bottom())
        b.moveTop(b.y() - (b.bottom() - p.bottom()));
    else if (b.top() < p.top())
        b.moveTop(p.top());
    setBounds(b);
}

void OverlayViewObject::fitKeepingOrigin()
{
    const QSizeF size = requiredSize();
    setBounds(OverlayGeometry::integralRect(QRectF(m_bounds.topLeft(), size)));
    assertParentBounds();
}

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
    const char* format = "%m/%d/%y";
    if (kind == OverlayKind::Date) {
        static const char* const formats[] = {
            "%x",       "%m/%d/%y", "%d/%m/%y", "%y/%m/%d", "%m/%y/%d", "%d/%y/%m", "%y/%d/%m",
            "%m-%d-%Y", "%d-%m-%Y", "%Y-%m-%d", "%m-%Y-%d", "%d-%Y-%m", "%Y-%d-%m"};
        if (style >= 0 && style <= 12) format = formats[style];
    } else {
        format = style == 0 ? "%X" : style == 2 ? "%H:%M:%S" : "%I:%M:%S %p";
    }
    const std::time_t seconds = std::time_t(when.toSecsSinceEpoch());
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return QString();
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return QString::fromLocal8Bit(buffer, qsizetype(n));
}

void OverlayViewObject::tickle()
{
    if (m_objectType == OverlayKind::Date || m_objectType == OverlayKind::Time) {
        const QString text = dateText(now(), m_objectType, m_formatStyle);
        if (text == m_objectText) return;
        const qreal widthBefore = m_bounds.width();
        m_objectText = text;
        fitAnchored(widthBefore);
        setNeedsDisplay();
    } else if (m_objectType == OverlayKind::Image && m_dynamicUpdate) {
        refreshImage();
    }
}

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
                const QColor foreground = m_textAttribs && m_textAttribs->foreground.isValid()
                                              ? m_textAttribs->foreground
                                              : QColor(Qt::black);
                const Qt::Alignment flags = alignmentFlags(m_textAlignment);
                const QRectF textRect = device.adjusted(1, 0, -1, 0);
                painter.setFont(font);
                if (m_dropshadowColorFlag && m_dropshadowColor.isValid()) {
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
                painter.drawImage(QPointF(m_bounds.x(), height - m_bounds.y() - picture.height()),
                                  picture);
            }
        }
        painter.restore();
    }
    if (m_selected && !composing) {
        painter.save();
        const QRectF frame = OverlayGeometry::toDevice(m_frame, height);
        QPen pen(Qt::white, 1);
        pen.setDashPattern({2, 2});
        pen.setDashOffset(0);
        painter.setPen(pen);
        painter.drawRect(frame.adjusted(2.5, 2.5, -2.5, -2.5));
        pen.setColor(Qt::black);
        painter.setPen(pen);
        painter.drawRect(frame.adjusted(1.5, 1.5, -1.5, -1.5));
        painter.restore();
    }
}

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
    if (s == m_scaleFactor) return;
    m_scaleFactor = s;
    m_scalable = true;
    refreshSize();
}

QString OverlayViewObject::expandedPath() const
{
    return FilePaths::expandTilde(m_objectText);
}

QImage OverlayViewObject::loadFile(const QString& path) const
{
    if (path.isEmpty()) return QImage();
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > OverlayArchive::MaximumPictureSide ||
        size.height() > OverlayArchive::MaximumPictureSide)
        return QImage();
    return reader.read();
}

void OverlayViewObject::setImage(const QImage& picture)
{
    if (m_objectType != OverlayKind::Image) return;
    ++m_sourceGeneration;
    m_fetchPending = false;
    m_pathMode = PathModeEmbedded;
    setNeedsDisplay();
    m_objectImage = picture;
    fitKeepingOrigin();
    scaleToFitParentBounds();
    assertParentBounds();
    setNeedsDisplay();
}

void OverlayViewObject::setImageByPath(const QString& pathOrURL)
{
    if (m_objectType != OverlayKind::Image) return;
    ++m_sourceGeneration;
    m_fetchPending = false;
    QImage picture;
    if (m_pathMode == PathModeFile) {
        m_objectText = pathOrURL;
        picture = loadFile(expandedPath());
    } else if (m_pathMode == PathModeURL) {
        if (!pathOrURL.isEmpty()) {
            const QUrl url = pathOrURL.startsWith(QLatin1Char('/'))
                                 ? QUrl::fromLocalFile(pathOrURL)
                                 : QUrl(pathOrURL, QUrl::StrictMode);
            if (url.isValid()) {
                setImageFileURL(url);
                picture = ImageFetcher::shared().fetchSynchronously(
                    URLPasswordStore::withPassword(m_imageFileURL));
            }
        }
    }
    if (picture.isNull()) picture = brokenImage();
    setNeedsDisplay();
    m_objectImage = picture;
    if (!(m_imageWasResized && !m_scalable)) {
        fitKeepingOrigin();
        scaleToFitParentBounds();
        assertParentBounds();
        setNeedsDisplay();
    }
}

void OverlayViewObject::setPathMode(qint32 mode)
{
    if (m_objectType != OverlayKind::Image || mode == m_pathMode) return;
    m_pathMode = mode;
    ++m_sourceGeneration;
    m_fetchPending = false;
    if (mode == PathModeFile)
        setImageByPath(m_objectText);
    else if (mode == PathModeURL)
        setImageByPath(m_imageFileURL.isEmpty() ? m_objectText : m_imageFileURL.toString());
}

void OverlayViewObject::setImageFileURL(const QUrl& url)
{
    const QUrl bare = url.isEmpty() ? QUrl() : URLPasswordStore::withoutPassword(url);
    if (bare == m_imageFileURL) return;
    m_imageFileURL = bare;
    ++m_sourceGeneration;
    m_fetchPending = false;
}

QString OverlayViewObject::pathString() const
{
    if (m_pathMode == PathModeFile)
        return m_objectText.isEmpty() ? Strings::localized(QStringLiteral("PATH_NAME_EDIT2"))
                                      : m_objectText;
    if (m_pathMode == PathModeURL)
        return m_imageFileURL.isEmpty() ? Strings::localized(QStringLiteral("URL_STR_EDIT"))
                                        : m_imageFileURL.toString();
    return QString();
}

void OverlayViewObject::refreshImage()
{
    if (m_objectType != OverlayKind::Image) return;
    QImage picture;
    if (m_pathMode == PathModeFile) {
        const QString path = expandedPath();
        const QString suffix = QFileInfo(path).suffix();
        // A private copy, so a file being rewritten is never read half-way.
        for (int attempt = 0; attempt < 5 && picture.isNull() && !path.isEmpty(); ++attempt) {
            QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/overlay-XXXXXX") +
                                (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
            if (!copy.open()) continue;
            QFile source(path);
            if (!source.open(QIODevice::ReadOnly)) continue;
            const QByteArray bytes = source.read(qint64(CurlImageFetcher::MaximumBytes) + 1);
            if (bytes.size() > CurlImageFetcher::MaximumBytes || copy.write(bytes) != bytes.size())
                continue;
            copy.flush();
            picture = loadFile(copy.fileName());
        }
    } else if (m_pathMode == PathModeURL && !m_imageFileURL.isEmpty()) {
        if (m_fetchPending) return;
        m_fetchPending = true;
        const quint64 generation = m_sourceGeneration;
        std::weak_ptr<OverlayViewObject> weak = weak_from_this();
        QObject* context = m_parentView ? static_cast<QObject*>(m_parentView.data())
                                        : QCoreApplication::instance();
        ImageFetcher::shared().fetchAsynchronously(
            URLPasswordStore::withPassword(m_imageFileURL), context,
            [weak, generation](const QImage& result) {
                const auto self = weak.lock();
                // An answer for a source that has changed since is dropped.
                if (!self || self->m_sourceGeneration != generation) return;
                self->m_fetchPending = false;
                self->imageRetrieved(result);
            });
        return;
    }
    if (picture.isNull()) picture = brokenImage();
    setNeedsDisplay();
    m_objectImage = picture;
}

void OverlayViewObject::logRetrievalFailure() const
{
    CamDocument* document = m_parentView ? m_parentView->document() : nullptr;
    if (!document) return;
    if (m_pathMode == PathModeFile && !m_objectText.isEmpty())
        document->postLog(
            Strings::localized(QStringLiteral("LOCAL_IMAGE_RETRIEVAL_ERR")).arg(m_objectText));
    else if (m_pathMode == PathModeURL && !m_imageFileURL.isEmpty())
        document->postLog(Strings::localized(QStringLiteral("URL_IMAGE_RETRIEVAL_ERR"))
                              .arg(m_imageFileURL.toDisplayString(QUrl::RemovePassword)));
    else if (m_pathMode == PathModeFile || m_pathMode == PathModeURL)
        document->postLog(Strings::localized(QStringLiteral("IMAGE_RETRIEVAL_ERR")));
}

void OverlayViewObject::imageRetrieved(const QImage& picture)
{
    if (!m_parentView || m_objectType != OverlayKind::Image) return;
    if (!picture.isNull())
        m_objectImage = picture;
    else
        logRetrievalFailure();
    setNeedsDisplay();
}

void OverlayViewObject::onlineOrActiveStateChanged(const Notification& notification)
{
    if (m_objectType != OverlayKind::Sensor || !m_parentView) return;
    const CamDocument* document = m_parentView->document();
    if (document && notification.object == document) resetSensor();
}

qint32 OverlayViewObject::motionThreshold() const
{
    const float area = float(m_bounds.width()) * float(m_bounds.height());
    const double threshold = std::trunc(double(area) * 3.0 * double(m_sensitivity));
    if (!(threshold >= 0)) return 0;
    return threshold >= double(std::numeric_limits<qint32>::max())
               ? std::numeric_limits<qint32>::max()
               : qint32(threshold);
}

QCborMap OverlayViewObject::dictRepresentation() const
{
    QCborMap d;
    d.insert(FrameKey, Geometry::stringFromRect(m_frame));
    d.insert(BoundsKey, Geometry::stringFromRect(m_bounds));
    d.insert(ObjectTypeKey, qint64(m_objectType));
    if (!m_objectText.isNull()) d.insert(ObjectTextKey, m_objectText);
    if (m_textAttribs)
        d.insert(TextAttribsKey, OverlayArchive::encodeTextAttributes(*m_textAttribs));
    if (!m_objectImage.isNull())
        d.insert(ObjectImageKey, OverlayArchive::encodeImage(m_objectImage));
    d.insert(ForegroundFlagKey, m_foregroundColorFlag);
    d.insert(DropshadowFlagKey, m_dropshadowColorFlag);
    d.insert(BackgroundFlagKey, m_backgroundColorFlag);
    if (m_foregroundColor.isValid())
        d.insert(ForegroundColorKey, OverlayArchive::encodeColor(m_foregroundColor));
    if (m_dropshadowColor.isValid())
        d.insert(DropshadowColorKey, OverlayArchive::encodeColor(m_dropshadowColor));
    if (m_backgroundColor.isValid())
        d.insert(BackgroundColorKey, OverlayArchive::encodeColor(m_backgroundColor));
    d.insert(OpacityKey, double(m_opacity));
    d.insert(PathModeKey, m_pathMode);
    if (!m_imageFileURL.isEmpty()) d.insert(URLKey, m_imageFileURL.toString(QUrl::RemovePassword));
    d.insert(ScalableKey, m_scalable);
    d.insert(ScaleFactorKey, double(m_scaleFactor));
    d.insert(ImageResizedKey, m_imageWasResized);
    d.insert(DynamicUpdateKey, m_dynamicUpdate);
    d.insert(TextAlignmentKey, m_textAlignment);
    d.insert(TagValueKey, m_tagValue);
    d.insert(SensitivityKey, double(m_sensitivity));
    d.insert(NoiseKey, double(m_noise));
    d.insert(FormatStyleKey, m_formatStyle);
    return d;
}

void OverlayViewObject::encodeLevels(QCborArray& levels) const
{
    levels.append(dictRepresentation());
}

std::shared_ptr<Archivable> OverlayViewObject::decode(ArchiveDecoder& decoder)
{
    std::shared_ptr<OverlayViewObject> object(new OverlayViewObject);
    object->initWithRepresentation(decoder.nextLevel());
    if (decoder.reader().failed()) return nullptr;
    object->addObservers();
    return object;
}

void OverlayViewObject::initWithRepresentation(const DictReader& dict)
{
    ArchiveReader& reader = dict.reader();
    const QString context = QStringLiteral("overlay object");
    auto failIf = [&](bool bad, const QString& key) {
        if (bad && !reader.failed())
            reader.fail(QStringLiteral("%1.%2: value out of range").arg(context, key));
        return !bad;
    };
    // A number of a 32-bit field; non-finite or far out of range fails the read.
    auto number = [&](const QString& key, double low, double high) -> std::optional<double> {
        const auto v = dict.number(key);
        if (!v) return std::nullopt;
        if (!failIf(!std::isfinite(*v), key)) return std::nullopt;
        return qBound(low, *v, high);
    };
    auto integer = [&](const QString& key) -> std::optional<qint32> {
        const auto v = dict.integer(key);
        if (!v) return std::nullopt;
        if (!failIf(*v < std::numeric_limits<qint32>::min() ||
                        *v > std::numeric_limits<qint32>::max(),
                    key))
            return std::nullopt;
        return qint32(*v);
    };
    // Older documents hold these switches as numbers; non-zero is on.
    auto flag = [&](const QString& key) -> std::optional<bool> {
        const QCborValue raw = dict.raw(key);
        if (raw.isBool()) return raw.toBool();
        if (const auto v = number(key, -1e9, 1e9)) return std::trunc(*v) != 0;
        return std::nullopt;
    };
    auto color = [&](const QString& key) -> std::optional<QColor> {
        if (!dict.has(key)) return std::nullopt;
        return OverlayArchive::decodeColor(dict.raw(key), reader, context + QLatin1Char('.') + key);
    };

    if (const auto r = OverlayArchive::decodeRect(dict, FrameKey, context)) m_frame = *r;
    if (const auto r = OverlayArchive::decodeRect(dict, BoundsKey, context)) m_bounds = *r;
    if (const auto kind = dict.integer(ObjectTypeKey)) {
        if (failIf(*kind < 0 || !OverlayKind::isKnown(quint32(*kind)), ObjectTypeKey))
            m_objectType = quint32(*kind);
    } else if (!reader.failed()) {
        reader.fail(QStringLiteral("%1: no kind").arg(context));
    }
    if (const auto v = dict.string(ObjectTextKey)) m_objectText = *v;
    if (dict.has(TextAttribsKey)) {
        m_textAttribs = OverlayArchive::decodeTextAttributes(
            dict.value(TextAttribsKey), reader, context + QLatin1Char('.') + TextAttribsKey);
    }
    if (dict.has(ObjectImageKey)) {
        if (const auto picture = OverlayArchive::decodeImage(
                dict.raw(ObjectImageKey), reader, context + QLatin1Char('.') + ObjectImageKey))
            m_objectImage = *picture;
    }
    if (const auto v = dict.boolean(ForegroundFlagKey)) m_foregroundColorFlag = *v;
    if (const auto v = dict.boolean(DropshadowFlagKey)) m_dropshadowColorFlag = *v;
    if (const auto v = dict.boolean(BackgroundFlagKey)) m_backgroundColorFlag = *v;
    if (const auto c = color(ForegroundColorKey)) m_foregroundColor = *c;
    if (const auto c = color(DropshadowColorKey)) m_dropshadowColor = *c;
    if (const auto c = color(BackgroundColorKey)) m_backgroundColor = *c;
    if (const auto v = number(OpacityKey, 0, 1)) m_opacity = float(*v);
    if (const auto v = integer(PathModeKey)) m_pathMode = *v;
    if (const auto v = dict.string(URLKey)) {
        const QUrl url(*v, QUrl::StrictMode);
        if (failIf(!url.isValid(), URLKey)) m_imageFileURL = URLPasswordStore::withoutPassword(url);
    }
    if (const auto v = flag(ScalableKey)) m_scalable = *v;
    if (const auto v = number(ScaleFactorKey, 0, MaximumScaleFactor)) m_scaleFactor = float(*v);
    if (const auto v = dict.boolean(ImageResizedKey)) m_imageWasResized = *v;
    if (const auto v = flag(DynamicUpdateKey)) m_dynamicUpdate = *v;
    if (const auto v = integer(TextAlignmentKey)) m_textAlignment = (*v >= 0 && *v <= 2) ? *v : 0;
    if (const auto v = integer(TagValueKey)) m_tagValue = *v;
    if (const auto v = number(SensitivityKey, 0, 1)) m_sensitivity = float(*v);
    if (const auto v = number(NoiseKey, 0, 254)) m_noise = float(*v);
    if (const auto v = integer(FormatStyleKey)) m_formatStyle = *v;
}
