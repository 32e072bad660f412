/*
 * Feeds the document's picture to a canvas and puts the canvas's composition back into the
 * document. Three paths lead to the canvas: a run through doIt, a sensor check, and the
 * timer-driven preview; the last two first process the document up to this stage, then hand the
 * picture over. The key of the last composition is remembered so that refreshPanel does not feed
 * the stage's own output back in. User changes to the preview register their undo before the new
 * value is stored, and script calls pass through range and duplicate checks before they touch the
 * canvas.
 */
#include "overlay/HXOverlayStage.h"

#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/Geometry.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"

#include <QRegularExpression>
#include <cmath>

namespace {
const QString OverlayViewKey = QStringLiteral("overlayViewkey");
const QString LivePreviewKey = QStringLiteral("HXOverlayStageLivePreviewKey");
const QString FrameRateKey = QStringLiteral("HXOverlayStageFrameRateKey");

// Cuts the fraction, then limits to 1..60: 24.9 gives 24, 0.5 gives 1 and 500 gives 60. The limits
// are applied while the value is still a double, because converting a huge double to int is
// undefined; NaN and infinity give the minimum for the same reason.
int boundedRate(double rate)
{
    if (!std::isfinite(rate)) return HXOverlayStage::MinimumFrameRate;
    return int(qBound(double(HXOverlayStage::MinimumFrameRate), std::trunc(rate),
                      double(HXOverlayStage::MaximumFrameRate)));
}
} // namespace

HXOverlayStage::HXOverlayStage() : m_overlayView(std::make_unique<OverlayView>())
{
    m_overlayView->setContainer(this);
    m_previewTimer.setSingleShot(false);
    connect(&m_previewTimer, &QTimer::timeout, this, &HXOverlayStage::previewIdle);
    // Leaves live preview on but starts no timer; that waits for refreshPanel or
    // livePreviewChanged.
    setToDefaults();
}

HXOverlayStage::~HXOverlayStage()
{
    releaseViews();
    destroyTimer();
}

QString HXOverlayStage::displayName() const
{
    return Strings::localized(TabLabel::Overlay);
}

void HXOverlayStage::setToDefaults()
{
    m_liveRefresh = true;
    m_frameRate = 1;
}

void HXOverlayStage::setDocument(CamDocument* document)
{
    HXStage::setDocument(document);
    m_overlayView->setDocument(document);
}

// Builds an independent stage with the same canvas content and preview settings. The preview host
// is not handed on, so the copy's ticks do nothing until it gets a host of its own.
std::shared_ptr<HXStage> HXOverlayStage::copy() const
{
    auto other = std::make_shared<HXOverlayStage>();
    copyBaseInto(*other);
    other->m_overlayView->setDocument(document());
    other->m_liveRefresh = m_liveRefresh;
    other->m_frameRate = m_frameRate;
    // The live canvas, through its archive form: a copy shares no object.
    const QCborMap dict = m_overlayView->dictRepresentation();
    ArchiveReader reader;
    other->m_overlayView->initWithRepresentation(
        DictReader(dict, reader, QStringLiteral("overlay canvas")));
    return other;
}

QVariantList HXOverlayStage::sensorArray() const
{
    return m_overlayView->sensorArray();
}

void HXOverlayStage::giveCanvasThePicture()
{
    // A stage outside a document has no picture to give, and the canvas keeps what it had.
    CamDocument* doc = document();
    if (!doc) return;
    // Without a picture the canvas keeps its size and composes colour and objects.
    m_overlayView->setBackgroundImage(doc->hasImage() ? doc->image() : QImage());
}

bool HXOverlayStage::checkSensors()
{
    CamDocument* doc = document();
    if (!doc) return false;
    // Runs the earlier stages first, so the canvas compares a fresh picture and not the one from
    // the last run or tick.
    doc->processToStage(this, false);
    giveCanvasThePicture();
    // The Trigger reference is separate from the Display one used by previewIdle. With a shared
    // one, a preview tick could absorb the change this test should see.
    return m_overlayView->lookForMotion(OverlayViewObject::MotionReference::Trigger);
}

// Composes from what the canvas holds now; unlike doIt, it neither fetches the document's picture
// nor stores the result.
QImage HXOverlayStage::compositeImage()
{
    return m_overlayView->composeOverlayImage();
}

// Replaces the document's picture with the composition, the same way for an upload and a preview.
// A null composition empties the document's picture, records the error and logs it; a good one
// clears an earlier error.
void HXOverlayStage::doIt(bool forUpload)
{
    CamDocument* doc = document();
    if (!doc) return;
    giveCanvasThePicture();
    const QImage composed = m_overlayView->composeOverlayImage();
    if (composed.isNull()) {
        // No picture goes on, so nothing is published as if it were this run's.
        setLastError(ComposeFailedError);
        doc->setImage(QImage());
        m_composedKey = 0;
        doc->postLog(Strings::localized(QStringLiteral("LOG_OVERLAY_COMPOSE_FAILED"))
                         .arg(messageForError(ComposeFailedError)));
        return;
    }
    clearLastError();
    // QImage copies share this key until one is modified, so it identifies the composition without
    // comparing pixels. It is stored before the document receives the picture, so a refreshPanel
    // caused by setImage would already recognise it.
    m_composedKey = composed.cacheKey();
    doc->setImage(composed);
}

void HXOverlayStage::shutdown()
{
    destroyTimer();
    // These actions point at the canvas this stage owns, so they must leave the document's undo
    // manager before the canvas can go.
    if (CamDocument* doc = document()) doc->undoManager().removeAllActions(m_overlayView.get());
    HXStage::shutdown();
}

// One answer serves both forward commands and one both backward commands, since an object that can
// move a step can also go all the way.
std::optional<bool> HXOverlayStage::canArrange(Arrangement arrangement) const
{
    switch (arrangement) {
    case Arrangement::BringToFront:
    case Arrangement::MoveForward:
        return m_overlayView->canBringToFront();
    case Arrangement::MoveBackward:
    case Arrangement::SendToBack:
        return m_overlayView->canSendToBack();
    }
    return std::nullopt;
}

void HXOverlayStage::arrange(Arrangement arrangement)
{
    switch (arrangement) {
    case Arrangement::BringToFront:
        m_overlayView->bringSelectedObjectToFront();
        break;
    case Arrangement::MoveForward:
        m_overlayView->moveSelectedObjectForward();
        break;
    case Arrangement::MoveBackward:
        m_overlayView->moveSelectedObjectBackward();
        break;
    case Arrangement::SendToBack:
        m_overlayView->sendSelectedObjectToBack();
        break;
    }
}

void HXOverlayStage::refreshPanel()
{
    CamDocument* doc = document();
    // The document's picture after a run is this stage's composition; the canvas
    // keeps the captured picture rather than showing the overlays twice.
    if (doc && doc->hasImage() && doc->image().cacheKey() != m_composedKey) giveCanvasThePicture();
    if (m_liveRefresh && !m_previewTimer.isActive()) createTimer();
    refreshViews();
}

// An active timer is left alone with its old interval, so a new rate needs destroyTimer first.
void HXOverlayStage::createTimer()
{
    if (m_previewTimer.isActive()) return;
    // Whole milliseconds: a rate of 1 gives 1000, 30 gives 33 and 60 gives 16. The inner max
    // prevents a division by zero.
    m_previewTimer.start(std::max(1, 1000 / std::max(1, m_frameRate)));
}

void HXOverlayStage::destroyTimer()
{
    m_previewTimer.stop();
}

// One preview tick. The cheap tests come first, because processing the earlier stages is the
// costly part: without a document, a host or a panel in a window nothing runs, and a preference
// can limit the preview to the main window. The signal goes out last, when the canvas is up to
// date.
void HXOverlayStage::previewIdle()
{
    CamDocument* doc = document();
    if (!doc || !m_previewHost) return;
    const PreviewHost host = m_previewHost();
    if (!host.panelInWindow) return;
    if (!host.windowIsMain && Preferences::shared().preferencesBOOLFor(prefLivePreviewOnlyInMain))
        return;
    doc->processToStage(this, false);
    giveCanvasThePicture();
    m_overlayView->tickleObjects();
    m_overlayView->lookForMotion(OverlayViewObject::MotionReference::Display);
    m_overlayView->setNeedsDisplay();
    emit previewUpdated();
}

// Starts or stops the timer at once and registers an undo that calls this method with the old
// state. Undoing therefore registers an action of its own.
void HXOverlayStage::livePreviewChanged(bool on)
{
    if (on)
        createTimer();
    else
        destroyTimer();
    // Must be read before the assignment below, or undo would restore the new state.
    const bool previous = m_liveRefresh;
    registerUndo([this, previous] { livePreviewChanged(previous); },
                 QStringLiteral("UNDO_OVERLAY_REFRESH"));
    m_liveRefresh = on;
    refreshViews();
}

void HXOverlayStage::frameRateChanged(int rate)
{
    // Limited before the comparison, so asking for 100 while at 60 changes nothing and leaves no
    // undo action.
    rate = boundedRate(rate);
    if (rate == m_frameRate) return;
    const int previous = m_frameRate;
    registerUndo([this, previous] { frameRateChanged(previous); },
                 QStringLiteral("UNDO_OVERLAY_FRAMERATE"));
    m_frameRate = rate;
    // The running timer has to be stopped for createTimer to take the new interval. A stopped one
    // stays stopped.
    if (m_previewTimer.isActive()) {
        destroyTimer();
        createTimer();
    }
    refreshViews();
}

QString HXOverlayStage::preferredCanvasSizeStr() const
{
    return Geometry::stringFromSize(m_overlayView->preferedCanvasSize());
}

bool HXOverlayStage::setPreferredCanvasSizeStr(const QString& text)
{
    const bool done = m_overlayView->setPreferedCanvasSizeWithString(text);
    // A redraw is requested only when the text was accepted.
    if (done) m_overlayView->setNeedsDisplay();
    return done;
}

QString HXOverlayStage::actualCanvasSizeStr() const
{
    return Geometry::stringFromSize(m_overlayView->actualCanvasSize());
}

QColor HXOverlayStage::canvasColor() const
{
    return m_overlayView->canvasColor();
}

// An invalid colour or the present one is ignored, so a script repeating a value causes no change.
void HXOverlayStage::setCanvasColor(const QColor& color)
{
    if (color.isValid() && color != m_overlayView->canvasColor())
        m_overlayView->canvasColorChanged(color);
}

bool HXOverlayStage::frameCanvasFlag() const
{
    return m_overlayView->drawWithFrame();
}

void HXOverlayStage::setFrameCanvasFlag(bool on)
{
    if (on != m_overlayView->drawWithFrame()) m_overlayView->setDrawWithFrame(on);
}

// Goes through livePreviewChanged only for a real change, which keeps repeated script calls out of
// the undo list.
void HXOverlayStage::setRefreshFlag(bool on)
{
    if (on != m_liveRefresh) livePreviewChanged(on);
}

void HXOverlayStage::setRefreshRate(double rate)
{
    // Scripts are treated more strictly than frameRateChanged: 0.5 is ignored here, not raised to
    // 1. Values above the maximum are still brought down to it.
    if (!std::isfinite(rate) || rate < MinimumFrameRate) return;
    const int whole = boundedRate(rate);
    if (whole != m_frameRate) frameRateChanged(whole);
}

int HXOverlayStage::countOfObjects() const
{
    return int(m_overlayView->objects().size());
}

// The pointer is borrowed from the canvas's list; it is null for an index outside the list.
OverlayViewObject* HXOverlayStage::valueInObjectsAtIndex(int index) const
{
    const auto& objects = m_overlayView->objects();
    if (index < 0 || size_t(index) >= objects.size()) return nullptr;
    return objects[size_t(index)].get();
}

// Adds an object of a user kind that is not yet on the canvas. With three objects, index 1 puts it
// right above the picture's object and index 3 appends it.
bool HXOverlayStage::insertInObjects(const std::shared_ptr<OverlayViewObject>& object, int index)
{
    if (!object || !OverlayKind::isUserKind(object->objectType()) || index < 1 ||
        m_overlayView->indexOfObject(object.get()) >= 0)
        return false;
    // A copy is edited and handed over whole, so the canvas never shows a half-changed list.
    OverlayObjectList objects = m_overlayView->objects();
    if (size_t(index) >= objects.size())
        objects.push_back(object);
    else
        objects.insert(objects.begin() + index, object);
    m_overlayView->setObjects(std::move(objects));
    m_overlayView->setNeedsDisplay();
    return true;
}

// The index must name an existing object. An object already on the canvas is refused even for its
// own place, so none can appear twice.
bool HXOverlayStage::replaceInObjects(const std::shared_ptr<OverlayViewObject>& object, int index)
{
    OverlayObjectList objects = m_overlayView->objects();
    if (!object || !OverlayKind::isUserKind(object->objectType()) || index < 1 ||
        size_t(index) >= objects.size() || m_overlayView->indexOfObject(object.get()) >= 0)
        return false;
    objects[size_t(index)] = object;
    m_overlayView->setObjects(std::move(objects));
    m_overlayView->setNeedsDisplay();
    return true;
}

bool HXOverlayStage::removeFromObjects(int index)
{
    OverlayViewObject* object = valueInObjectsAtIndex(index);
    // The lookup has already turned away indexes outside the list; this adds index 0.
    if (!object || index < 1) return false;
    const bool removed = m_overlayView->removeObject(object);
    m_overlayView->setNeedsDisplay();
    return removed;
}

bool HXOverlayStage::handleCreateScriptCommand(const QString& kindText, const QString& at)
{
    const auto kind = OverlayKind::fromText(kindText);
    if (!kind || !OverlayKind::isUserKind(*kind)) return false;
    // Two decimal numbers in braces, with optional sign, fraction and exponent: "{120, 45.5}" and
    // "{.5, -3e2}" match, "120, 45" does not.
    static const QRegularExpression point(QStringLiteral(
        R"(^\s*\{\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*,\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*\}\s*$)"));
    const auto match = point.match(at);
    if (!match.hasMatch()) return false;
    const double x = match.captured(1).toDouble(), y = match.captured(2).toDouble();
    // Well-formed text can still be too large: 1e400 becomes infinity. Coordinates beyond a
    // million either way are refused too.
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6)
        return false;
    auto object = OverlayViewObject::create(QPointF(x, y), *kind, m_overlayView.get());
    if (!object) return false;
    m_overlayView->addObject(object);
    m_overlayView->setNeedsDisplay();
    return true;
}

QCborMap HXOverlayStage::encodeOwnLevel() const
{
    QCborMap level;
    level.insert(OverlayViewKey, m_overlayView->dictRepresentation());
    // Written as an integer because decodeOwnLevel reads it as one.
    level.insert(LivePreviewKey, m_liveRefresh ? 1 : 0);
    level.insert(FrameRateKey, m_frameRate);
    return level;
}

// Starts from the defaults, so a missing entry means preview on and rate 1. A stored rate is
// limited again: 0 becomes 1 and 500 becomes 60.
void HXOverlayStage::decodeOwnLevel(const DictReader& level)
{
    setToDefaults();
    if (const auto canvas = level.dictionary(OverlayViewKey))
        m_overlayView->initWithRepresentation(*canvas);
    if (const auto live = level.integer(LivePreviewKey)) m_liveRefresh = *live != 0;
    if (const auto rate = level.integer(FrameRateKey)) m_frameRate = boundedRate(double(*rate));
}
