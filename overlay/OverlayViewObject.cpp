/*
 * Creates overlay objects with the defaults of their kind and guards every later change to their
 * geometry, colours, text style and sensor settings. A change normally passes through a setter
 * that rejects or clamps bad numbers, returns early when nothing differs, stores the value and
 * then asks the canvas to redraw or the object to refit. Bounds are the primary rectangle: setting
 * them derives the frame and discards the sensor's references. Text styling depends on the
 * optional text attributes, which creation fills in for text kinds alone. All objects share one
 * replaceable clock.
 */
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

const QColor Gray = QColor::fromRgbF(0.5f, 0.5f, 0.5f);

// One clock serves all objects. It is built on first use and returned by reference so that
// setClock() can replace it; an empty function means the system clock.
std::function<QDateTime()>& overlayClock()
{
    static std::function<QDateTime()> c;
    return c;
}

// NaN fails every ordering and equality test, so the setters reject it here rather than rely on
// their clamps and unchanged-value checks.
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

// The guarded pointer turns null when the canvas is destroyed first, so an object that outlives
// its canvas skips the redraw.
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
    // A font sized in pixels reports a point size of -1; it gets 12 points instead.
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
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<OverlayViewObject> object(new OverlayViewObject);
    OverlayViewObject& o = *object;
    o.m_parentView = canvas;
    o.m_objectType = kind;
    // These members start at 0 or false, so the values below count as changes and pass the
    // setters' early returns.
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
    // Null differs from empty here: the sensor and image branches leave the text null and so get
    // no text attributes, which later makes setFont() and setObjectUnderline() do nothing.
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
    // Centres the measured size on the point: a 40 x 20 object at (100, 50) gets its origin at
    // (80, 40).
    o.setBounds(QRectF(point.x() - size.width() / 2, point.y() - size.height() / 2, size.width(),
                       size.height()));
    // The adjusted rectangle goes through setBounds() again so that the frame is derived from the
    // final bounds.
    o.setBounds(OverlayGeometry::integralRect(o.m_bounds));
    o.addObservers();
    return object;
}

void OverlayViewObject::addObservers()
{
    auto& center = NotificationCenter::defaultCenter();
    // The handler captures a plain pointer, so being registered does not keep the object alive.
    auto handler = [this](const Notification& n) { onlineOrActiveStateChanged(n); };
    m_onlineObserver = center.addObserver(Notify::OnlineStateChange, nullptr, handler);
    m_activeObserver = center.addObserver(Notify::ActiveStateChanged, nullptr, handler);
}

OverlayView* OverlayViewObject::parentView() const
{
    return m_parentView.data();
}

// Stores the pointer only; it neither refits the object nor requests a redraw.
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

// Changes the frame alone and leaves the bounds as they were. An equal rectangle keeps the
// sensor's references.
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
    // The frame extends 4 points beyond each edge, so 10 x 10 bounds give an 18 x 18 frame.
    m_frame = bounds.adjusted(-FrameOutset, -FrameOutset, FrameOutset, FrameOutset);
    resetSensor();
}

// The caller does not own the result, which is null when no reference is stored. A reset or a
// replacement may free it, so don't hold on to it across geometry changes.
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
    // The visible frame is larger while selected, so a redraw is requested under both the old and
    // the new state.
    setNeedsDisplay();
    m_selected = selected;
    setNeedsDisplay();
}

// The stored colour survives a change of kind; only access to it depends on the current kind.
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

// Unlike the other two colours, this one is not available to sensors.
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
    // Zero is stored as 0.01, so opacity() then answers 0.01.
    if (opacity == 0) opacity = 0.01f;
    if (opacity == m_opacity) return;
    m_opacity = opacity;
    setNeedsDisplay();
}

void OverlayViewObject::setDynamicUpdate(bool on)
{
    if (on == m_dynamicUpdate) return;
    m_dynamicUpdate = on;
    // Switching on fetches at once; switching off leaves the current picture in place.
    if (on) refreshImage();
}

void OverlayViewObject::setScaleFactor(float factor)
{
    if (!finite(factor)) return;
    // A request for 0.1 becomes 0.2. If the factor is already 0.2, the next line returns without
    // refitting or marking the image as resized.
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
    // A font sized in pixels reports -1 and so passes this limit unchanged.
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
    // The underline belongs to the font used for measuring, so the object is fitted again.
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
        // The text attributes hold their own copy of the foreground colour, which must follow;
        // setForegroundColor() alone does not update it.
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

// Flags are answered whatever the kind, unlike the colours, which are filtered by it.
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

qint32 OverlayViewObject::motionThreshold() const
{
    const float area = float(m_bounds.width()) * float(m_bounds.height());
    // Bounds of 100 x 50 at sensitivity 0.05 give 5000 x 3 x 0.05, a threshold of 750.
    const double threshold = std::trunc(double(area) * 3.0 * double(m_sensitivity));
    // Written as a negation so that NaN also ends up as 0.
    if (!(threshold >= 0)) return 0;
    // Converting a double too large for qint32 is undefined, so the result is capped before the
    // cast.
    return threshold >= double(std::numeric_limits<qint32>::max())
               ? std::numeric_limits<qint32>::max()
               : qint32(threshold);
}
