/*
 * Shows either a live preview, produced by a repeating timer that runs the pipeline up to the
 * format stage, or the last delivered picture, received by notification. The timer belongs to the
 * live method, and its interval comes from the frame rate. Controls and scripting change both
 * settings through undoable methods, whereas defaults and archive reading write the fields
 * directly and leave the timer alone. The delivery figures combine the last delivered picture with
 * the upload size and duration held by the document.
 */
#include "pipeline/HXMonitorStage.h"

#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Geometry.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"

#include <QPointer>
#include <cmath>

namespace {
const QString PreviewMethodKey = QStringLiteral("HXMonitorStagePreviewMethodKey");
const QString FrameRateKey = QStringLiteral("HXMonitorStageFrameRateKey");

// Takes 64 bits so that an archived number is checked before it is narrowed to int.
bool validMethod(qint64 method)
{
    return method == HXMonitorStage::LivePreview || method == HXMonitorStage::LastDelivered;
}

QString fileSizeText(qint64 bytes)
{
    return Preferences::shared().fileSizeString(bytes);
}
} // namespace

HXMonitorStage::HXMonitorStage()
{
    m_previewTimer.setSingleShot(false);
    connect(&m_previewTimer, &QTimer::timeout, this, &HXMonitorStage::previewIdle);
    setToDefaults();
}

HXMonitorStage::~HXMonitorStage()
{
    releaseViews();
    m_observers.clear();
    m_previewTimer.stop();
}

QString HXMonitorStage::displayName() const
{
    return Strings::localized(TabLabel::Monitor);
}

// Preview method, frame rate and last delivered picture are not carried over; the copy starts with
// the defaults.
std::shared_ptr<HXStage> HXMonitorStage::copy() const
{
    auto other = std::make_shared<HXMonitorStage>();
    copyBaseInto(*other);
    return other;
}

void HXMonitorStage::setToDefaults()
{
    m_previewMethod = LastDelivered;
    m_frameRate = 1;
}

void HXMonitorStage::setDocument(CamDocument* document)
{
    // Observing the same document again would move this stage behind later observers.
    if (document != m_observed) observe(document);
    HXStage::setDocument(document);
}

void HXMonitorStage::observe(CamDocument* document)
{
    // Dropping the tokens ends the observation of the previous document, so its deliveries no
    // longer reach this stage.
    m_observers.clear();
    m_observed = document;
    if (!document) return;
    auto& center = NotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(
        Notify::LastImageDelivered, document,
        [this](const Notification& notification) { deliveredImageHasChanged(notification); }));
    m_observers.push_back(
        center.addObserver(Notify::AllFilesDelivered, document,
                           [this](const Notification&) { transferHasCompleted(); }));
}

void HXMonitorStage::shutdown()
{
    m_observers.clear();
    // Forgetting the document lets a later setDocument() with the same one observe it again.
    m_observed = nullptr;
    m_previewTimer.stop();
    if (CamDocument* doc = document()) doc->undoManager().removeAllActions(this);
    HXStage::shutdown();
}

void HXMonitorStage::startTimer()
{
    // The interval is in whole milliseconds: 3 frames a second give 1000 / 3 = 333. A running
    // timer is left as it is, so a new rate takes effect only after a stop.
    if (!m_previewTimer.isActive()) m_previewTimer.start(std::max(1, 1000 / m_frameRate));
}

void HXMonitorStage::bringPreviewTimerInLine()
{
    if (m_previewMethod == LivePreview)
        startTimer();
    else
        m_previewTimer.stop();
}

void HXMonitorStage::previewMethodChanged(int method)
{
    if (!validMethod(method)) return;
    // The timer is set before the test for an unchanged method, because a method read from an
    // archive does not start it. Choosing the live method again then still gets it running.
    if (method == LivePreview)
        startTimer();
    else
        m_previewTimer.stop();
    if (method == m_previewMethod) return;
    const int previous = m_previewMethod;
    // The old value is captured before the change. The action holds a plain pointer to this stage,
    // which is why shutdown() removes the stage's actions from the undo manager.
    registerUndo([this, previous] { previewMethodChanged(previous); },
                 QStringLiteral("UNDO_MONITOR_PREVIEWMETHOD"));
    m_previewMethod = method;
    refreshViews();
}

void HXMonitorStage::frameRateChanged(int rate)
{
    // No interval comes of a rate below one frame a second.
    if (rate < MinimumFrameRate) return;
    // Limiting before the comparison means that a too high rate registers no undo step when the
    // maximum is already set.
    rate = std::min(rate, MaximumFrameRate);
    if (rate == m_frameRate) return;
    const int previous = m_frameRate;
    registerUndo([this, previous] { frameRateChanged(previous); },
                 QStringLiteral("UNDO_MONITOR_FRAMERATE"));
    m_frameRate = rate;
    // Going from 2 to 5 frames a second shortens the interval from 500 to 200 ms, which needs a
    // restart. A stopped timer stays stopped.
    if (m_previewTimer.isActive()) {
        m_previewTimer.stop();
        startTimer();
    }
    refreshViews();
}

void HXMonitorStage::previewIdle()
{
    CamDocument* doc = document();
    if (!doc || !m_previewHost) return;
    // The host is asked on each tick, since the panel or the main window may have changed since
    // the last one. Skipped ticks do not stop the timer, so the preview resumes by itself.
    const PreviewHost host = m_previewHost();
    if (!host.panelInWindow) return;
    if (!host.windowIsMain && Preferences::shared().preferencesBOOLFor(prefLivePreviewOnlyInMain))
        return;
    // Passing false composes no files and delivers nothing; the pipeline runs as far as the format
    // stage to bring the document's image up to date.
    doc->processToStageWithName(Strings::localized(TabLabel::Format), false);
    emit monitorImageChanged(doc->image());
}

QImage HXMonitorStage::noUploadImage()
{
    // Loaded on first use and then kept for later calls.
    static const QImage image(QStringLiteral(":/images/NoUpload.png"));
    return image;
}

QImage HXMonitorStage::imageToShow() const
{
    if (m_previewMethod == LivePreview) {
        if (const CamDocument* doc = document()) return doc->image();
        return CamDocument::blankImage();
    }
    return m_lastDeliveredImage.isNull() ? noUploadImage() : m_lastDeliveredImage;
}

void HXMonitorStage::deliveredImageHasChanged(const Notification& notification)
{
    // A notification without a picture clears the stored one, after which statistics() answers
    // "not applicable" throughout. The view is not told in that case.
    m_lastDeliveredImage =
        notification.userInfo.value(HXDestinationStage::LastImageKey).value<QImage>();
    if (!m_lastDeliveredImage.isNull() && m_previewMethod == LastDelivered)
        emit monitorImageChanged(m_lastDeliveredImage);
}

QString HXMonitorStage::durationText(double seconds)
{
    // Rounded first: 2.3 s is 2299.999... ms.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The cap of 1e12 seconds keeps the product within 64 bits. For example, 125.25 s become
    // 125250 ms and read "02:05.250". Minutes are not folded into hours, so 3600 s read
    // "60:00.000".
    const qint64 ms = std::llround(std::min(seconds, 1e12) * 1000.0);
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

HXMonitorStage::Statistics HXMonitorStage::statistics() const
{
    const QString na = Strings::localized(QStringLiteral("NON_APPLICABLE"));
    // Each figure starts as "not applicable" and is replaced only when its own data is there.
    Statistics figures{na, na, na, na};
    const CamDocument* doc = document();
    if (!doc || m_lastDeliveredImage.isNull()) return figures;
    const qint64 size = doc->uploadSize();
    const double duration = doc->uploadDuration();
    if (!doc->files().isEmpty()) figures.fileSize = fileSizeText(size);
    figures.dimensions = QStringLiteral("%1 x %2")
                             .arg(m_lastDeliveredImage.width())
                             .arg(m_lastDeliveredImage.height());
    if (size > 0) {
        // Whole bytes a second, within what a 64-bit count holds.
        const qint64 rate =
            duration > 0 ? qint64(std::min(std::floor(double(size) / duration), 9.0e18)) : 0;
        figures.duration = durationText(duration);
        figures.dataRate =
            Strings::localized(QStringLiteral("DATA_RATE_FORMAT")).arg(fileSizeText(rate));
    }
    return figures;
}

void HXMonitorStage::setPreviewMethod(int method)
{
    // Unlike the control's action, setting the present method again does nothing here, not even to
    // the timer.
    if (method != m_previewMethod && validMethod(method)) previewMethodChanged(method);
}

void HXMonitorStage::setRefreshRate(double rate)
{
    if (!std::isfinite(rate) || rate < MinimumFrameRate) return;
    // Fractions are cut off, so 2.9 becomes 2. The limit is applied while the value is still a
    // double, because a huge one would not fit an int.
    const int whole = int(std::min(std::trunc(rate), double(MaximumFrameRate)));
    if (whole != m_frameRate) frameRateChanged(whole);
}

QString HXMonitorStage::deliveryDimensions() const
{
    // Before the first delivery the picture is null and its size is 0 x 0.
    return Geometry::stringFromSize(QSizeF(m_lastDeliveredImage.size()));
}

double HXMonitorStage::deliverySize() const
{
    const CamDocument* doc = document();
    return doc ? double(doc->uploadSize()) : 0;
}

double HXMonitorStage::deliveryDuration() const
{
    const CamDocument* doc = document();
    // Without delivered bytes the duration counts as 0, matching statistics(), which then shows
    // none.
    return doc && deliverySize() > 0 ? doc->uploadDuration() : 0;
}

double HXMonitorStage::deliveryRate() const
{
    const CamDocument* doc = document();
    // The quotient is not rounded down, so it can differ by a fraction from the figure in
    // statistics().
    return doc && doc->uploadDuration() > 0 ? deliverySize() / doc->uploadDuration() : 0;
}

QCborMap HXMonitorStage::encodeOwnLevel() const
{
    QCborMap level;
    level.insert(PreviewMethodKey, m_previewMethod);
    level.insert(FrameRateKey, m_frameRate);
    return level;
}

void HXMonitorStage::decodeOwnLevel(const DictReader& level)
{
    // Values no control can show keep their defaults.
    setToDefaults();
    if (const auto method = level.integer(PreviewMethodKey); method && validMethod(*method))
        m_previewMethod = int(*method);
    // A rate above the maximum is lowered to it, while one below the minimum is ignored and the
    // default stays.
    if (const auto rate = level.integer(FrameRateKey); rate && *rate >= MinimumFrameRate)
        m_frameRate = int(std::min<qint64>(*rate, MaximumFrameRate));
}
