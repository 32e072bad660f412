/*
 * Opens video devices, keeps one shared object per device in a process-wide registry, and answers
 * still pictures from them. A device needs a backend, a channel and a grab record; sequenceGrabber
 * reopens them when one is missing and leaves the channel recording but paused. A grab resumes the
 * channel and pumps it, and the frame callback decodes each packet into the record's offscreen
 * buffer, from which the picture is taken. Size changes and waking rebuild channel and record from
 * the stored name and settings. A busy count keeps grabs, sleep and wake away while a dialog or a
 * resize is running.
 */
#include "media/Digitizer.h"

#include "pipeline/ImageSizes.h"
#include "platform/Geometry.h"
#include "platform/InfoDictionary.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

#include <chrono>

namespace {

const QString NameKey = QStringLiteral("vDigNameKey");
const QString ConfigKey = QStringLiteral("vDigConfigKey");
const QString FrameBufferKey = QStringLiteral("vDigFrameBufferKey");
const QString SourcesKey = QStringLiteral("PictavoSources");
constexpr auto GrabTimeout = std::chrono::milliseconds(500);

std::vector<Digitizer::Ptr>& registry()
{
    static std::vector<Digitizer::Ptr> devices;
    return devices;
}

Digitizer::AlertHandler& alertHandler()
{
    static Digitizer::AlertHandler handler;
    return handler;
}

Digitizer::SettingsDialog& settingsDialog()
{
    static Digitizer::SettingsDialog dialog;
    return dialog;
}

std::optional<QJsonObject>& sourcesOverride()
{
    static std::optional<QJsonObject> sources;
    return sources;
}

QJsonObject sourcesDictionary()
{
    if (sourcesOverride()) return *sourcesOverride();
    return InfoDictionary::value(SourcesKey).toObject();
}

void logStep(const char* step, int error)
{
    SystemLog::write(QStringLiteral("%1: %2").arg(QLatin1String(step)).arg(error));
}

// Ties the count to a scope, so each early return in the methods that use it also lowers it again.
struct BusyScope
{
    int& count;
    explicit BusyScope(int& c) : count(c) { ++count; }
    ~BusyScope() { --count; }
};

} // namespace

// Defined here because the header only forward declares FrameDecoder, and deleting through a
// unique_ptr needs the complete type.
GrabRecord::~GrabRecord() = default;

// ---- registry ----

const std::vector<Digitizer::Ptr>& Digitizer::registeredDevices()
{
    return registry();
}

// A null name and an empty one differ: null takes the first registered device, while an empty name
// is compared like any other. A device that fails to open is not registered, so the next call
// tries again.
Digitizer::Ptr Digitizer::vDigWithName(const QString& name)
{
    auto& devices = registry();
    for (const auto& d : devices)
        if (!name.isNull() && d->deviceName() == name) return d;
    if (name.isNull() && !devices.empty()) return devices.front();
    Ptr device = create(name);
    if (device) devices.push_back(device);
    return device;
}

// Asks the registry, not the stream: a registered device that is asleep still counts as open.
bool Digitizer::vDigIsOpen(const QString& name)
{
    if (name.isNull()) return false;
    for (const auto& d : registry())
        if (d->deviceName() == name) return true;
    return false;
}

void Digitizer::shutdownAllVDigs()
{
    auto& devices = registry();
    while (!devices.empty()) {
        // Documents are not closed at quit: stop every stream now, not when the last holder lets
        // go.
        devices.back()->tearDownSequenceGrabber();
        devices.pop_back();
    }
}

// Walks a copy of the registry, so the devices stay alive and the iterators valid if the registry
// changes on the way. Busy devices are passed over, which keeps the channel in place under an open
// settings dialog.
void Digitizer::sleepAllVDigs()
{
    const auto devices = registry();
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        if (!(*it)->isBusy()) (*it)->sleep();
}

void Digitizer::awakeAllVDigs()
{
    const auto devices = registry();
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        if (!(*it)->isBusy()) (*it)->awake();
}

void Digitizer::setAlertHandler(AlertHandler handler)
{
    alertHandler() = std::move(handler);
}

void Digitizer::setSettingsDialog(SettingsDialog dialog)
{
    settingsDialog() = std::move(dialog);
}

void Digitizer::setSourcesDictionary(std::optional<QJsonObject> sources)
{
    sourcesOverride() = std::move(sources);
}

// An entry that is an object but has no usable factor gives 1 and does not fall back to "Default".
// Fractions are cut, so 2.9 gives 2; anything outside 1 to 64 gives 1 rather than the nearest
// limit, so 100 also gives 1.
int Digitizer::scalingFactor(const QJsonObject& sources, const QString& deviceName)
{
    QJsonValue entry = sources.value(deviceName);
    if (!entry.isObject()) entry = sources.value(QStringLiteral("Default"));
    if (!entry.isObject()) return 1;
    const QJsonValue factor = entry.toObject().value(QStringLiteral("ScalingFactor"));
    const double f = factor.isDouble() ? factor.toDouble() : 0;
    return f >= 1 && f <= 64 ? int(f) : 1;
}

// ---- life ----

Digitizer::Digitizer() = default;

// The 320 by 240 sizes must be set before the channel is opened, since makeSequenceGrabChannel
// asks the channel for the frame buffer size.
Digitizer::Ptr Digitizer::create(const QString& name)
{
    Ptr device(new Digitizer);
    device->m_videoSize = QSizeF(320, 240);
    device->m_frameBufferSize = QSizeF(320, 240);
    if (!name.isNull()) device->m_deviceName = name;
    if (!device->initSequenceGrabberWithName(name)) return nullptr;
    return device;
}

Digitizer::~Digitizer()
{
    tearDownSequenceGrabber();
}

// May be called repeatedly: without a backend it returns at once, as in the destructor after
// shutdownAllVDigs. The channel stops before the record goes and is released before the backend
// that made it. Name, sizes and settings stay, so sequenceGrabber can open the same device later.
void Digitizer::tearDownSequenceGrabber()
{
    if (!m_seqGrabber) return;
    if (m_videoChannel) m_videoChannel->stop();
    disposeGrabRecord();
    m_videoChannel.reset();
    m_seqGrabber.reset();
}

bool Digitizer::makeSequenceGrabber()
{
    if (!m_seqGrabber) m_seqGrabber = CaptureBackend::current();
    return m_seqGrabber != nullptr;
}

// Leaves a channel with device and bounds set but not started; on failure there is no channel. The
// caller must then make a matching grab record.
bool Digitizer::makeSequenceGrabChannel(const QString& name)
{
    if (!m_seqGrabber) return false;
    m_videoChannel = m_seqGrabber->newChannel();
    if (!m_videoChannel) return false;
    // The stored settings go in before the device is set, so a name passed in has the last word on
    // the device.
    applyConfig();
    if (!name.isNull()) {
        if (m_videoChannel->setDevice(name) != 0) {
            m_videoChannel.reset();
            return false;
        }
    } else if (!m_videoChannel->device().isEmpty()) {
        m_deviceName = m_videoChannel->device();
    }
    // An empty device list: there is nothing to capture from.
    if (m_videoChannel->device().isEmpty()) {
        m_videoChannel.reset();
        return false;
    }

    const QSize source = m_videoChannel->sourceBounds();
    QSize chosen = source;
    int rc = -1;
    // A side that is not positive keeps the source's own: a 640 by 0 frame buffer on a 1280 by 720
    // source asks for 640 by 720. If the channel refuses the size, the full source bounds are
    // tried next.
    if (!m_frameBufferSize.isNull()) {
        QSize r = source;
        if (m_frameBufferSize.width() > 0) r.setWidth(int(m_frameBufferSize.width()));
        if (m_frameBufferSize.height() > 0) r.setHeight(int(m_frameBufferSize.height()));
        rc = m_videoChannel->setBounds(r);
        if (rc == 0) chosen = r;
    }
    if (m_frameBufferSize.isNull() || rc != 0) {
        rc = m_videoChannel->setBounds(source);
        chosen = source;
    }
    m_videoSize = QSizeF(chosen);
    if (rc != 0) {
        m_videoChannel.reset();
        return false;
    }
    return true;
}

bool Digitizer::initSequenceGrabberWithName(const QString& name)
{
    tearDownSequenceGrabber();
    if (!makeSequenceGrabber()) return false;
    if (!makeSequenceGrabChannel(name)) {
        tearDownSequenceGrabber();
        return false;
    }
    // Read only now because, for a null name, m_deviceName was filled in while the channel was
    // made. With factor 2, bounds of 320 by 240 become 160 by 120. The record is then sized from
    // the bounds the channel reports, not from those asked for.
    const int factor = scalingFactor(sourcesDictionary(), m_deviceName);
    const QSize bounds = m_videoChannel->bounds();
    m_videoChannel->setBounds(QSize(bounds.width() / factor, bounds.height() / factor));
    m_mungData = newGrabRecord(m_videoChannel->bounds());
    return m_mungData != nullptr;
}

// Pausing comes after a successful start; a failed start leaves the pause state alone and hands
// its code to the caller.
int Digitizer::startPaused()
{
    const int rc = m_videoChannel->startRecord();
    if (rc == 0) m_videoChannel->setPaused(true);
    return rc;
}

// A non-null answer means that backend, channel and record all exist and the channel is recording,
// which snapshot relies on when it reads the record straight afterwards. A null m_deviceName opens
// the default device.
CaptureChannel* Digitizer::sequenceGrabber()
{
    if (!(m_seqGrabber && m_videoChannel && m_mungData)) {
        if (!initSequenceGrabberWithName(m_deviceName)) return nullptr;
    }
    // Open and paused means recording: start it when it has not started yet.
    if (!m_videoChannel->isRecording() && startPaused() != 0) {
        tearDownSequenceGrabber();
        return nullptr;
    }
    return m_videoChannel.get();
}

std::unique_ptr<GrabRecord> Digitizer::newGrabRecord(const QSize& bounds) const
{
    // The sides are checked before they are narrowed to 16 bits below. A zero side, which the
    // division by the scaling factor can produce, is refused here as well.
    if (bounds.width() <= 0 || bounds.height() <= 0 || bounds.width() > MaximumBufferSide ||
        bounds.height() > MaximumBufferSide)
        return nullptr;
    auto record = std::make_unique<GrabRecord>();
    record->bounds = GWorldRect{0, 0, qint16(bounds.height()), qint16(bounds.width())};
    try {
        // Zero-filled: black.
        record->offscreen = std::make_unique<PixelBuffer32>(record->bounds);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return record;
}

void Digitizer::disposeGrabRecord()
{
    m_mungData.reset();
}

// Settings are applied to a stopped channel. A channel that was recording is started again and
// gets its earlier pause state back, so a change during a grab does not leave it paused. A new
// channel that is not yet recording just takes the settings.
void Digitizer::applyConfig()
{
    if (!m_channelSettings || m_channelSettings->isEmpty() || !m_seqGrabber || !m_videoChannel)
        return;
    const bool recording = m_videoChannel->isRecording();
    const bool paused = m_videoChannel->isPaused();
    if (recording) m_videoChannel->stop();
    m_videoChannel->applySettings(*m_channelSettings);
    if (recording) {
        if (m_videoChannel->startRecord() == 0) m_videoChannel->setPaused(paused);
    }
}

void Digitizer::recordConfig()
{
    if (!m_seqGrabber || !m_videoChannel) return;
    m_channelSettings = m_videoChannel->settings();
}

// Reads the live channel when there is one, else answers the last stored bytes. An unset value
// becomes an empty array first, so the final dereference holds; from then on encodeLevels writes a
// config entry even if it is empty.
QByteArray Digitizer::getConfig()
{
    if (!m_channelSettings) m_channelSettings = QByteArray();
    recordConfig();
    return *m_channelSettings;
}

void Digitizer::setConfig(const std::optional<QByteArray>& bytes)
{
    if (!m_channelSettings) m_channelSettings = QByteArray();
    // Equal bytes end here, which spares a running stream the stop and restart in applyConfig.
    if (!bytes || *bytes == *m_channelSettings) return;
    // Bytes that are not our settings (a foreign or damaged document) change nothing.
    if (!CaptureSettings::fromBytes(*bytes)) return;
    m_channelSettings = *bytes;
    applyConfig();
}

// The record goes together with the channel because its buffer must match the new bounds, so the
// picture starts black again. If the channel cannot be made or started, everything is torn down
// and the next sequenceGrabber call opens the device afresh.
void Digitizer::rebuildVideoChannel()
{
    if (m_videoChannel) {
        m_videoChannel->stop();
        m_videoChannel.reset();
    }
    disposeGrabRecord();
    if (!makeSequenceGrabChannel(m_deviceName)) {
        tearDownSequenceGrabber();
        return;
    }
    m_mungData = newGrabRecord(m_videoChannel->bounds());
    if (m_mungData && startPaused() != 0) tearDownSequenceGrabber();
}

// Drops channel and record but keeps the backend, which awake needs to make a new channel.
// Settings changed on the channel but never recorded are not saved here.
void Digitizer::sleep()
{
    if (m_asleep) return;
    m_asleep = true;
    if (m_videoChannel) {
        m_videoChannel->stop();
        m_videoChannel.reset();
    }
    disposeGrabRecord();
}

void Digitizer::awake()
{
    if (!m_asleep) return;
    rebuildVideoChannel();
    // Cleared whether or not the rebuild succeeded, so that a later snapshot may try to open the
    // device again.
    m_asleep = false;
}

std::optional<QByteArray> Digitizer::currentSettings() const
{
    if (!m_seqGrabber || !m_videoChannel) return std::nullopt;
    return m_videoChannel->settings();
}

void Digitizer::setSourceSize(const QSizeF& size)
{
    BusyScope busy(m_inSettings);
    const QSizeF s = ImageSizes::clamped(size);
    if (s == m_videoSize) return;
    m_videoSize = s;
    rebuildVideoChannel();
    NotificationCenter::defaultCenter().post(ReconfiguredNotification, this);
}

void Digitizer::setFrameBufferSize(const QSizeF& size)
{
    BusyScope busy(m_inSettings);
    const QSizeF s = ImageSizes::clamped(size);
    if (s == m_frameBufferSize) return;
    m_frameBufferSize = s;
    rebuildVideoChannel();
    NotificationCenter::defaultCenter().post(ReconfiguredNotification, this);
}

QStringList Digitizer::availableDevices(int* selected) const
{
    if (selected) *selected = -1;
    QStringList names;
    // Without a channel (asleep or closed) the device list cannot be read.
    if (!m_seqGrabber || !m_videoChannel) return names;
    for (const auto& d : m_seqGrabber->deviceList()) {
        // A device reported unavailable is still listed when it is in our own registry, since
        // documents share that open device.
        if (d.unavailable && !vDigIsOpen(d.name)) continue;
        if (selected && d.name == m_videoChannel->device()) *selected = int(names.size());
        names << d.name;
    }
    return names;
}

// Busy for as long as the dialog is up, so snapshot answers an empty image and the sleep and wake
// walks skip this device.
bool Digitizer::select(QByteArray* settings, QString* device)
{
    BusyScope busy(m_inSettings);
    if (!sequenceGrabber()) return false;
    if (settings) setConfig(*settings);
    const QByteArray kept = m_videoChannel->settings();
    const SettingsDialog& dialog = settingsDialog();
    if (!dialog) return false;
    DeviceSettingsRequest request{m_seqGrabber, availableDevices(), m_deviceName, kept};
    const auto answer = dialog(request);
    // Backend and channel are tested again because they may have been torn down while the dialog
    // ran.
    if (!answer || !m_seqGrabber || !m_videoChannel) return false;
    // The chosen name stands only when the device list has it.
    if (!request.devices.contains(answer->device)) return false;
    if (answer->device == m_deviceName) {
        setConfig(answer->settings);
        // Reads the settings back from the channel, so the caller gets what the channel holds
        // rather than what the dialog answered. The device argument stays untouched when the
        // device is the same.
        recordConfig();
        if (settings) *settings = m_channelSettings.value_or(QByteArray());
        return true;
    }
    // Another device: its name and settings go to the caller; ours never changed.
    if (device) *device = answer->device;
    if (settings) {
        const auto parsed = CaptureSettings::fromBytes(answer->settings);
        // The answered settings are checked against what the other device can do; bytes that do
        // not parse give default settings. The device name is then written over whatever the
        // settings named.
        CaptureSettings other =
            parsed ? parsed->checkedAgainst(m_seqGrabber->capabilities(answer->device))
                   : CaptureSettings();
        other.device = answer->device;
        *settings = other.toBytes();
    }
    return true;
}

// Runs from the channel's idle call in snapshot, and its result goes back there. Frames are
// counted even without a packet, because snapshot waits for the count to change.
int Digitizer::grabberDataProc(const CaptureFrame& frame)
{
    GrabRecord* record = m_mungData.get();
    if (!record) return -1;
    // Time running backwards means a new stream, so counting begins again: a count of 7 becomes 1
    // with this frame.
    if (record->lastTime > frame.time) {
        record->frameCount = 0;
        record->lastTime = 0;
    }
    ++record->frameCount;
    if (!record->offscreen) {
        record->lastTime = frame.time;
        return 0;
    }
    // Formats are compared by pointer, not by content. The record holds a reference to the format
    // its decoder was begun for, so that address cannot be reused by a newer format and mistaken
    // for it.
    const auto format = m_videoChannel ? m_videoChannel->sampleDescription() : nullptr;
    // A restarted stream may carry another format: begin again for it.
    if (record->decompressionSequence && format != record->sequenceFormat)
        record->decompressionSequence.reset();
    bool ready = true;
    if (!record->decompressionSequence) {
        if (!format) {
            record->lastError = -1;
            logStep("SGGetChannelSampleDescription", record->lastError);
            ready = false;
        } else {
            int error = 0;
            record->decompressionSequence = FrameDecoder::begin(*format, &error);
            record->sequenceFormat = format;
            record->lastError = error;
            // With no decoder kept, the next frame tries to begin one again.
            if (!record->decompressionSequence) {
                logStep("GWorldDecompressSequenceBeginS", error);
                ready = false;
            }
        }
    }
    if (ready && frame.packet) {
        PixelBuffer32& pixels = *record->offscreen;
        record->lastError = record->decompressionSequence->decode(
            *frame.packet, pixels.baseAddress(), pixels.rowBytes(), pixels.width(),
            pixels.height());
        if (record->lastError != 0) logStep("GWorldDecompressSequenceFrameWhen", record->lastError);
    }
    record->lastTime = frame.time;
    return record->lastError;
}

// The busy test comes before this method raises the count itself; the other way round it would
// always refuse.
QImage Digitizer::snapshot(const std::optional<QByteArray>& settings)
{
    if (isBusy() || m_asleep) return QImage();
    if (!sequenceGrabber()) return QImage();
    BusyScope busy(m_inSettings);
    if (settings) setConfig(*settings);
    if (!m_videoChannel || !m_mungData) return QImage();

    m_videoChannel->setPaused(false);
    const qint32 remembered = m_mungData->frameCount;
    const auto start = std::chrono::steady_clock::now();
    bool fresh = false;
    const auto dataProc = [this](const CaptureFrame& frame) { return grabberDataProc(frame); };
    for (;;) {
        if (!sequenceGrabber()) break;
        // Tests for a difference, not an increase, because the callback may have restarted the
        // count: from 7 to 1 is still a new frame.
        if (m_mungData->frameCount != remembered) {
            fresh = true;
            break;
        }
        // Measured from the start of the grab and checked between idle calls, so restarting a
        // failed stream below does not extend the wait.
        if (std::chrono::steady_clock::now() - start >= GrabTimeout) break;
        if (m_videoChannel->idle(dataProc) != 0 && m_mungData && m_seqGrabber) {
            m_videoChannel->stop();
            m_videoChannel->startRecord();
        }
    }
    QImage picture;
    // After a timeout this is the last decoded picture, or black if the record has not had a frame
    // yet.
    if (m_mungData && m_mungData->offscreen) picture = ImageFromPixMap(m_mungData->offscreen.get());
    if (!fresh)
        SystemLog::write(
            QStringLiteral(
                "%1: no new frame within half a second; the previous picture is answered")
                .arg(m_deviceName));
    if (m_videoChannel) m_videoChannel->setPaused(true);
    return picture;
}

// ---- archive ----

void Digitizer::encodeLevels(QCborArray& levels) const
{
    QCborMap level;
    if (!m_deviceName.isEmpty()) level.insert(NameKey, m_deviceName);
    if (m_channelSettings) level.insert(ConfigKey, *m_channelSettings);
    level.insert(FrameBufferKey, Geometry::stringFromSize(m_frameBufferSize));
    levels.append(level);
}

std::shared_ptr<Archivable> Digitizer::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    const std::optional<QString> name = level.string(NameKey);
    const std::optional<QByteArray> config = level.bytes(ConfigKey);
    const std::optional<QString> frameBuffer = level.string(FrameBufferKey);
    if (decoder.reader().failed()) return nullptr;

    // The name is only ever matched against the registry and the device list.
    Ptr device = vDigWithName(name ? *name : QString());
    if (!device) {
        if (const AlertHandler& alert = alertHandler())
            alert(QStringLiteral("VIDEO_DEVICE_NA_TITLE"), QStringLiteral("VIDEO_DEVICE_NA_MSG"));
        device = vDigWithName(QString());
    }
    // This device stays out of the registry, so other documents do not share it. Its settings are
    // stored directly and not through setConfig, hence the separate check of the bytes.
    if (!device) {
        // Nothing opens: a private device that tries again on each grab.
        device.reset(new Digitizer);
        if (name) device->m_deviceName = *name;
        device->m_frameBufferSize = ImageSizes::clamped(
            frameBuffer ? Geometry::sizeFromString(*frameBuffer) : QSizeF(0, 0));
        if (config && CaptureSettings::fromBytes(*config)) device->m_channelSettings = *config;
        return device;
    }
    // The shared device takes the stored settings only once the whole document
    // is accepted: a refused file changes nothing for the documents using it.
    const QSizeF size = frameBuffer ? Geometry::sizeFromString(*frameBuffer) : QSizeF(0, 0);
    // The closure holds the device by shared pointer, so it lives until the document is accepted
    // or the closure is dropped.
    decoder.reader().deferUntilAccepted([device, size, config] {
        device->setFrameBufferSize(size);
        if (config) {
            device->setConfig(*config);
            if (device->m_videoChannel)
                device->setSourceSize(QSizeF(device->m_videoChannel->bounds()));
        }
    });
    return device;
}
