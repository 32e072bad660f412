/*
 * Takes a frame from a video digitizer, puts a blank picture in its place when none comes, then
 * rotates it and crops or scales it to the image size. The held device, its name and its settings
 * belong together: assigning another device resets the settings to that device's own, so code with
 * settings to keep assigns them afterwards. Edits register their inverse with the document's undo
 * manager, change the state and refresh the views, and several scripting setters filter their
 * input and then go through these edits. A custom size is edited in steps: beginCustomSize comes
 * before applyImageSizeChange or cancelImageSizeChange.
 */
#include "media/HXVideoDigitizerImporter.h"

#include "media/ImageUtilities.h"
#include "pipeline/CamDocument.h"
#include "pipeline/ImageSizes.h"
#include "platform/Geometry.h"
#include "platform/Strings.h"

#include <QGuiApplication>
#include <cmath>

namespace {
// These keys name the entries in saved archives; encodeOwnLevel and decode must agree on them, and
// changing one makes the value in existing archives unfindable.
const QString DigitizerKey = QStringLiteral("VideoImporterDigitizerKey");
const QString ScalingModeKey = QStringLiteral("VideoImporterScalingModeKey");
const QString RotationAngleKey = QStringLiteral("VideoImporterRotationAngleKey");
const QString SettingsKey = QStringLiteral("VideoImporterDigitizerSettingsKey");
constexpr qint64 RegrabAfterSeconds = 5;

// Rounds down, so 319.9 becomes 319 and a side below 1 becomes 0 or less, which the callers test
// for before they scale or crop.
QSize wholeSize(const QSizeF& s)
{
    return QSize(int(std::floor(s.width())), int(std::floor(s.height())));
}
} // namespace

HXVideoDigitizerImporter::HXVideoDigitizerImporter()
{
    setToDefaults();
    // The cast gives null when there is no GUI application, and then nothing is connected. Passing
    // this as the context lets Qt drop the connection when the importer is destroyed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_activation = connect(app, &QGuiApplication::applicationStateChanged, this,
                               [this](Qt::ApplicationState state) {
                                   if (state == Qt::ApplicationActive) refreshViews();
                               });
    }
}

// Starts bare, without choosing a device or setting defaults; copy and decode fill in the state
// themselves.
HXVideoDigitizerImporter::HXVideoDigitizerImporter(FromArchive tag) : HXImporter(tag) {}

HXVideoDigitizerImporter::~HXVideoDigitizerImporter()
{
    // The undo actions capture this as a raw pointer, so they must leave the undo manager before
    // the object goes.
    if (CamDocument* doc = document()) doc->undoManager().removeAllActions(this);
}

QString HXVideoDigitizerImporter::nonApplicable() const
{
    return Strings::localized(QStringLiteral("NON_APPLICABLE"));
}

// Keeps a device that is already held and looks one up only when there is none. The settings are
// read again at the end because setVideoDigitizer does not run for a kept device.
void HXVideoDigitizerImporter::setToDefaults()
{
    if (!m_videoDigitizer) setVideoDigitizer(Digitizer::vDigWithName(QString()));
    m_vDigName = m_videoDigitizer ? m_videoDigitizer->deviceName() : nonApplicable();
    setImageSize(QSizeF(0, 0));
    m_scalingMode = ScaleFill;
    m_rotationAngle = 0;
    m_digitizerSettings = m_videoDigitizer ? m_videoDigitizer->currentSettings() : std::nullopt;
    setPreviousImage(QImage());
}

// Answers 1 only when a device is held and the one named m_vDigName is open, otherwise 0.
int HXVideoDigitizerImporter::verifySource() const
{
    return m_videoDigitizer && Digitizer::vDigIsOpen(m_vDigName) ? 1 : 0;
}

// Does not touch m_vDigName, so callers set the name themselves. Assigning the same device again
// changes nothing and keeps the chosen settings.
void HXVideoDigitizerImporter::setVideoDigitizer(Digitizer::Ptr device)
{
    if (device == m_videoDigitizer) return;
    m_videoDigitizer = std::move(device);
    // The old observer goes first, so a reconfiguration of the former device no longer reaches
    // this importer.
    m_deviceObserver.reset();
    if (m_videoDigitizer)
        m_deviceObserver = NotificationCenter::defaultCenter().addObserver(
            Digitizer::ReconfiguredNotification, m_videoDigitizer.get(),
            [this](const Notification&) { digitizerUpdated(); });
    m_digitizerSettings = m_videoDigitizer ? m_videoDigitizer->currentSettings() : std::nullopt;
}

QString HXVideoDigitizerImporter::displayName() const
{
    return Strings::localized(QStringLiteral("IMPORTER_VIDEO_DIGITIZER"));
}

QImage HXVideoDigitizerImporter::importImage()
{
    QImage picture;
    if (m_videoDigitizer) picture = m_videoDigitizer->snapshot(m_digitizerSettings);
    // Taken before the waiting time is tested, and kept as the time of this import. With a limit
    // of 5, a gap of 5 whole seconds grabs once and a gap of 6 grabs again.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A device idle for a while may first give a frame from before: grab again.
    if (!m_lastProcessed.isValid() || m_lastProcessed.secsTo(now) > RegrabAfterSeconds)
        picture = m_videoDigitizer ? m_videoDigitizer->snapshot(m_digitizerSettings) : QImage();

    if (picture.isNull()) {
        picture = CamDocument::blankImage();
        if (m_videoDigitizer) {
            // The blank picture takes the device's source size, so the rotation and sizing below
            // start from the dimensions a real frame would have. An empty source size leaves the
            // blank picture at its own size.
            const QSize size = wholeSize(m_videoDigitizer->sourceSize());
            if (size.width() > 0 && size.height() > 0)
                picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    // The angle is cut to whole degrees, so 0.9 means no rotation. Rotation comes before sizing,
    // so the target size applies to the turned picture.
    if (int(m_rotationAngle) != 0) {
        // A rotation that cannot be made keeps the picture as it is: the answer is never none.
        const QImage rotated = RotateImage(picture, int(m_rotationAngle));
        if (!rotated.isNull()) picture = rotated;
    }
    const QSizeF target = imageSize();
    // A QSizeF is null only when both sides are 0, which here means keeping the picture's own
    // size. A target of 0 x 240 passes this test, but in ScaleNone mode it gives a width of 0 and
    // the picture stays as it is.
    if (!target.isNull() && !picture.isNull()) {
        const QSizeF own = picture.size();
        QImage scaled;
        // Crops from the top left corner and never enlarges: a target of 320 x 240 cuts a 640 x
        // 480 picture to 320 x 240, while a 160 x 120 picture keeps its size.
        if (m_scalingMode == ScaleNone) {
            const QSize s = wholeSize(
                QSizeF(qMin(target.width(), own.width()), qMin(target.height(), own.height())));
            if (s.width() >= 1 && s.height() >= 1)
                scaled = picture.copy(0, 0, s.width(), s.height());
        } else if (m_scalingMode == ScaleFit || m_scalingMode == ScaleFill) {
            const QSize s =
                wholeSize(m_scalingMode == ScaleFit ? FitSizeKeepingAspect(own, target)
                                                    : MatchSizeOrientation(own, target));
            if (s.width() >= 1 && s.height() >= 1)
                scaled = picture.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        if (!scaled.isNull()) picture = scaled;
    }
    // Also set when the blank picture was used, so another import within the next 5 seconds grabs
    // only once.
    m_lastProcessed = now;
    return picture;
}

// Without a document no step is registered, but the caller's change still takes place.
void HXVideoDigitizerImporter::registerUndo(std::function<void()> action, const QString& actionKey)
{
    CamDocument* doc = document();
    if (!doc) return;
    doc->undoManager().registerUndo(this, std::move(action));
    doc->undoManager().setActionName(Strings::localized(actionKey));
}

void HXVideoDigitizerImporter::selectDigitizer(const QString& name)
{
    selectDigitizerDevice(Digitizer::vDigWithName(name));
}

// The undo action holds the previous device itself, which may be none, and calls this same method,
// so undoing registers the opposite step in turn.
void HXVideoDigitizerImporter::selectDigitizerDevice(Digitizer::Ptr device)
{
    Digitizer::Ptr previous = m_videoDigitizer;
    registerUndo([this, previous] { selectDigitizerDevice(previous); },
                 QStringLiteral("UNDO_SOURCE_VIDEO_DIGITIZER"));
    setVideoDigitizer(std::move(device));
    m_vDigName = m_videoDigitizer ? m_videoDigitizer->deviceName() : nonApplicable();
    refreshViews();
}

// Passes copies of the settings and the name to the device's select call, which may change both.
// False means that there is no device or that select refused, and the importer's own state is then
// unchanged.
bool HXVideoDigitizerImporter::changeDigitizerSettings()
{
    if (!m_videoDigitizer) return false;
    QByteArray settings = m_digitizerSettings.value_or(QByteArray());
    QString name = m_vDigName;
    if (!m_videoDigitizer->select(&settings, &name)) return false;
    if (name != m_videoDigitizer->deviceName()) {
        if (Digitizer::Ptr other = Digitizer::vDigWithName(name)) {
            setVideoDigitizer(other);
            m_vDigName = name;
        }
    }
    // Must follow the device switch, because setVideoDigitizer has just replaced the settings with
    // the new device's current ones.
    if (settings != m_digitizerSettings) m_digitizerSettings = settings;
    refreshViews();
    return true;
}

// The frame buffer size lives in the device, not in the importer, so without a device there is
// nothing to change or undo. The present size is captured as text before the change.
void HXVideoDigitizerImporter::frameBufferSizeChanged(const QSizeF& size)
{
    if (!m_videoDigitizer) return;
    const QString present = Geometry::stringFromSize(m_videoDigitizer->frameBufferSize());
    registerUndo([this, present] { frameBufferSizeChanged(Geometry::sizeFromString(present)); },
                 QStringLiteral("UNDO_SOURCE_VIDEO_FRAME_SIZE"));
    m_videoDigitizer->setFrameBufferSize(ImageSizes::clamped(size));
    refreshViews();
}

void HXVideoDigitizerImporter::imageSizeChanged(const QSizeF& size)
{
    const QString present = imageSizeStr();
    registerUndo([this, present] { imageSizeChanged(Geometry::sizeFromString(present)); },
                 QStringLiteral("UNDO_SOURCE_VIDEO_SIZE"));
    setImageSize(ImageSizes::clamped(size));
    refreshViews();
}

void HXVideoDigitizerImporter::scalingModeChanged(int mode)
{
    const int present = m_scalingMode;
    registerUndo([this, present] { scalingModeChanged(present); },
                 QStringLiteral("UNDO_SOURCE_VIDEO_SCALING"));
    m_scalingMode = mode;
    refreshViews();
}

void HXVideoDigitizerImporter::rotationAngleChanged(float angle)
{
    const float present = m_rotationAngle;
    registerUndo([this, present] { rotationAngleChanged(present); },
                 QStringLiteral("UNDO_SOURCE_VIDEO_ROTATION"));
    m_rotationAngle = angle;
    refreshViews();
}

// Registers the undo step when editing starts, while the old size is still known;
// applyImageSizeChange therefore registers none. A request for the frame buffer size without a
// device falls back to editing the image size.
QSizeF HXVideoDigitizerImporter::beginCustomSize(SizeHint hint)
{
    m_sizeHint = hint;
    if (hint == EditingFrameBufferSize && m_videoDigitizer) {
        const QString present = Geometry::stringFromSize(m_videoDigitizer->frameBufferSize());
        registerUndo([this, present] { frameBufferSizeChanged(Geometry::sizeFromString(present)); },
                     QStringLiteral("UNDO_SOURCE_VIDEO_FRAME_SIZE"));
        return m_videoDigitizer->frameBufferSize();
    }
    m_sizeHint = EditingImageSize;
    const QString present = imageSizeStr();
    registerUndo([this, present] { imageSizeChanged(Geometry::sizeFromString(present)); },
                 QStringLiteral("UNDO_SOURCE_VIDEO_SIZE"));
    return imageSize();
}

bool HXVideoDigitizerImporter::applyImageSizeChange(int width, int height)
{
    auto inRange = [](int v) {
        return v >= ImageSizes::MinimumCustomSide && v <= ImageSizes::MaximumCustomSide;
    };
    // A refused size leaves m_sizeHint alone, so another attempt still goes to the same target.
    if (!inRange(width) || !inRange(height)) return false;
    if (m_sizeHint == EditingFrameBufferSize) {
        if (m_videoDigitizer) m_videoDigitizer->setFrameBufferSize(QSizeF(width, height));
    } else {
        setImageSize(QSizeF(width, height));
    }
    refreshViews();
    m_sizeHint = EditingImageSize;
    return true;
}

void HXVideoDigitizerImporter::cancelImageSizeChange()
{
    m_sizeHint = EditingImageSize;
    refreshViews();
}

// Runs when the held device reports a reconfiguration; the device's current settings replace those
// the importer had chosen.
void HXVideoDigitizerImporter::digitizerUpdated()
{
    m_vDigName = m_videoDigitizer ? m_videoDigitizer->deviceName() : nonApplicable();
    m_digitizerSettings = m_videoDigitizer ? m_videoDigitizer->currentSettings() : std::nullopt;
    refreshViews();
}

QStringList HXVideoDigitizerImporter::availableDigitizers() const
{
    return m_videoDigitizer ? m_videoDigitizer->availableDevices() : QStringList();
}

// The current name is ignored, so setting it again adds no undo step.
void HXVideoDigitizerImporter::setDigitizer(const QString& name)
{
    if (name != m_vDigName) selectDigitizer(name);
}

// The range test is made here because scalingModeChanged accepts any number; a mode of 3 is
// ignored.
void HXVideoDigitizerImporter::setScaling(int mode)
{
    if (mode != m_scalingMode && mode >= ScaleNone && mode <= ScaleFill) scalingModeChanged(mode);
}

// Accepts quarter turns only, with -90 stored as 270; an angle such as 45 is ignored.
void HXVideoDigitizerImporter::setRotation(float angle)
{
    if (angle == m_rotationAngle) return;
    if (angle == 0 || angle == 90 || angle == 180 || angle == 270)
        rotationAngleChanged(angle);
    else if (angle == -90)
        rotationAngleChanged(270);
}

QString HXVideoDigitizerImporter::frameBufferSizeStr() const
{
    return Geometry::stringFromSize(m_videoDigitizer ? m_videoDigitizer->frameBufferSize()
                                                     : QSizeF(0, 0));
}

void HXVideoDigitizerImporter::setFrameBufferSizeStr(const QString& text)
{
    if (!m_videoDigitizer) return;
    const QSizeF size = ImageSizes::clamped(Geometry::sizeFromString(text));
    // Compared after clamping, so a text that clamps to the present size changes nothing and posts
    // no notification.
    if (size == m_videoDigitizer->frameBufferSize()) return;
    m_videoDigitizer->setFrameBufferSize(size);
    NotificationCenter::defaultCenter().post(SizeChangeNotification, this);
}

std::shared_ptr<HXImporter> HXVideoDigitizerImporter::copy() const
{
    auto other =
        std::shared_ptr<HXVideoDigitizerImporter>(new HXVideoDigitizerImporter(FromArchive{}));
    copyBaseInto(*other);
    // The copy shares the device and gets its own observer here. This comes before the settings
    // are copied, since it would overwrite them.
    other->setVideoDigitizer(m_videoDigitizer);
    other->m_vDigName = m_vDigName;
    other->m_digitizerSettings = m_digitizerSettings;
    other->m_scalingMode = m_scalingMode;
    other->m_rotationAngle = m_rotationAngle;
    other->m_lastProcessed = m_lastProcessed;
    other->m_sizeHint = m_sizeHint;
    return other;
}

QCborMap HXVideoDigitizerImporter::encodeOwnLevel() const
{
    QCborMap level;
    // The device and the settings are left out when absent, and decode takes a missing key as
    // none.
    if (m_videoDigitizer) level.insert(DigitizerKey, Archive::encodeObject(*m_videoDigitizer));
    level.insert(ScalingModeKey, m_scalingMode);
    level.insert(RotationAngleKey, double(m_rotationAngle));
    if (m_digitizerSettings) level.insert(SettingsKey, *m_digitizerSettings);
    return level;
}

std::shared_ptr<Archivable> HXVideoDigitizerImporter::decode(ArchiveDecoder& decoder)
{
    auto importer =
        std::shared_ptr<HXVideoDigitizerImporter>(new HXVideoDigitizerImporter(FromArchive{}));
    // Levels are read in order, the base class's first and then this class's own; swapping the
    // calls would hand each the wrong data.
    importer->decodeBaseLevel(decoder.nextLevel());
    if (decoder.reader().failed()) return nullptr;
    const DictReader level = decoder.nextLevel();
    const auto device = level.object<Digitizer>(DigitizerKey);
    const auto settings = level.bytes(SettingsKey);
    const auto mode = level.integer(ScalingModeKey);
    const auto angle = level.number(RotationAngleKey);
    if (decoder.reader().failed()) return nullptr;

    if (device) {
        importer->setVideoDigitizer(device);
        // Saved settings win over those that setVideoDigitizer has just read from the device.
        importer->m_digitizerSettings = settings ? settings : device->currentSettings();
    } else {
        // With no device in the archive one is looked up. This also resets the image size, scaling
        // and rotation, so the saved mode and angle are applied after it.
        importer->setToDefaults();
    }
    importer->m_vDigName = importer->m_videoDigitizer ? importer->m_videoDigitizer->deviceName()
                                                      : importer->nonApplicable();
    // Bounded before the narrowing cast: 4294967297 becomes 2147483647 instead of wrapping round
    // to 1. importImage matches no scaling mode to that value and leaves the picture's size alone.
    if (mode) importer->m_scalingMode = int(qBound(qint64(INT32_MIN), *mode, qint64(INT32_MAX)));
    // An infinite angle or NaN is ignored, and 400 becomes 360. Angles other than quarter turns
    // are kept here, unlike in setRotation.
    if (angle && std::isfinite(*angle))
        importer->m_rotationAngle = float(qBound(-360.0, *angle, 360.0));
    return importer;
}
