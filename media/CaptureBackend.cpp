/*
 * Turns channel settings into JSON bytes and back, records from a device on a background thread,
 * and decodes recorded packets into pixels. Settings pass two gates: fromBytes checks their
 * structure, then checkedAgainst drops what the device does not offer. startRecord opens a source
 * and starts a Reader, whose thread keeps one newest frame under its mutex; idle picks that frame
 * up and passes it on undecoded. FrameDecoder works apart from the channel and needs the format
 * that sampleDescription gives while recording. The channel's own members have no lock, so calls
 * on one channel must not overlap.
 */
#include "media/CaptureBackend.h"

#include "media/CaptureFFmpeg.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <atomic>
#include <chrono>

using namespace std::chrono_literals;

// ---- capabilities and settings ----

const CaptureControl* CaptureCapabilities::control(quint32 id) const
{
    for (const auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

namespace {
const QString FormatKey = QStringLiteral("format");
const QString DeviceKey = QStringLiteral("device");
const QString InputKey = QStringLiteral("input");
const QString StandardKey = QStringLiteral("standard");
const QString PixelFormatKey = QStringLiteral("pixelFormat");
const QString FrameRateKey = QStringLiteral("frameRate");
const QString ControlsKey = QStringLiteral("controls");

constexpr int MaximumNameLength = 255;
constexpr int MaximumControls = 256;

bool isWholeNumber(const QJsonValue& v, double lo, double hi)
{
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    // The range test comes first because converting a double outside the range of qint64 is
    // undefined. The round trip then rejects fractions: 30.5 becomes 30 and no longer matches.
    return d >= lo && d <= hi && d == double(qint64(d));
}
} // namespace

QByteArray CaptureSettings::toBytes() const
{
    QJsonObject o;
    o.insert(FormatKey, FormatVersion);
    // Unset values are left out rather than written as empty, so fromBytes finds no key and leaves
    // the field at its default.
    if (!device.isEmpty()) o.insert(DeviceKey, device);
    if (input) o.insert(InputKey, *input);
    if (!standard.isEmpty()) o.insert(StandardKey, standard);
    if (!pixelFormat.isEmpty()) o.insert(PixelFormatKey, pixelFormat);
    if (!frameRate.isEmpty()) o.insert(FrameRateKey, frameRate);
    if (!controls.empty()) {
        QJsonObject c;
        for (const auto& [id, value] : controls)
            c.insert(QString::number(id), value);
        o.insert(ControlsKey, c);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<CaptureSettings> CaptureSettings::fromBytes(const QByteArray& bytes)
{
    // The size limit is applied before parsing, so oversized input costs no parsing work.
    if (bytes.isEmpty() || bytes.size() > MaximumBytes) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    // A missing or different version rejects the whole document, unlike the values below, which
    // are dropped one by one.
    if (!isWholeNumber(o.value(FormatKey), FormatVersion, FormatVersion)) return std::nullopt;

    // Only the keys below are read; a value of the wrong kind is left out.
    CaptureSettings s;
    const QJsonValue device = o.value(DeviceKey);
    if (device.isString() && device.toString().size() <= MaximumNameLength)
        s.device = device.toString();
    const QJsonValue input = o.value(InputKey);
    if (isWholeNumber(input, 0, 255)) s.input = input.toInt();
    const QJsonValue standard = o.value(StandardKey);
    if (standard.isString() && standard.toString().size() <= MaximumNameLength)
        s.standard = standard.toString();
    static const QRegularExpression fourCC(QStringLiteral("^[0-9A-Za-z _]{4}$"));
    const QJsonValue pixelFormat = o.value(PixelFormatKey);
    if (pixelFormat.isString() && fourCC.match(pixelFormat.toString()).hasMatch())
        s.pixelFormat = pixelFormat.toString();
    static const QRegularExpression rate(QStringLiteral("^[1-9][0-9]{0,5}/[1-9][0-9]{0,5}$"));
    const QJsonValue frameRate = o.value(FrameRateKey);
    if (frameRate.isString() && rate.match(frameRate.toString()).hasMatch())
        s.frameRate = frameRate.toString();
    const QJsonValue controls = o.value(ControlsKey);
    if (controls.isObject()) {
        const QJsonObject c = controls.toObject();
        // The limit counts accepted entries, so malformed ones do not use up places.
        for (auto it = c.begin(); it != c.end() && int(s.controls.size()) < MaximumControls; ++it) {
            bool ok = false;
            const quint32 id = it.key().toUInt(&ok);
            if (ok && isWholeNumber(it.value(), INT32_MIN, INT32_MAX))
                s.controls[id] = qint32(it.value().toDouble());
        }
    }
    return s;
}

CaptureSettings CaptureSettings::checkedAgainst(const CaptureCapabilities& caps) const
{
    CaptureSettings s;
    s.device = device;
    // With two inputs, 0 and 1 pass and 2 is dropped, which leaves the input unset.
    if (input && *input < caps.inputs.size()) s.input = input;
    if (caps.standards.contains(standard)) s.standard = standard;
    if (caps.pixelFormats.contains(pixelFormat)) s.pixelFormat = pixelFormat;
    if (caps.frameRates.contains(frameRate)) s.frameRate = frameRate;
    for (const auto& [id, value] : controls) {
        const CaptureControl* c = caps.control(id);
        // A value out of range is dropped, not clamped: for a range of 0 to 100, 120 leaves the
        // control out of the result. The step is not checked.
        if (!c || value < c->minimum || value > c->maximum) continue;
        // A menu may have gaps between its minimum and maximum, so being in range is not enough;
        // the value must be one of the listed entries.
        if (c->type == CaptureControl::Menu) {
            bool listed = false;
            for (const auto& item : c->menu)
                listed = listed || item.first == value;
            if (!listed) continue;
        }
        s.controls[id] = value;
    }
    return s;
}

// ---- the back end in use ----

namespace {
std::mutex g_backendMutex;
std::shared_ptr<CaptureBackend> g_backend;
} // namespace

std::shared_ptr<CaptureBackend> CaptureBackend::current()
{
    std::lock_guard lock(g_backendMutex);
    // Made on first use and under the lock, so threads that arrive together share one back end.
    // After setCurrent with null, the next call makes the system's again.
    if (!g_backend) g_backend = MakeSystemCaptureBackend();
    return g_backend;
}

void CaptureBackend::setCurrent(std::shared_ptr<CaptureBackend> backend)
{
    std::lock_guard lock(g_backendMutex);
    g_backend = std::move(backend);
}

bool CaptureBackend::hasDevice(const QString& name)
{
    if (name.isEmpty()) return false;
    for (const auto& d : deviceList())
        if (d.name == name) return true;
    return false;
}

std::unique_ptr<CaptureChannel> CaptureBackend::newChannel()
{
    // shared_from_this requires the back end to be owned by a shared_ptr already. The channel's
    // reference then keeps it alive even after setCurrent has replaced it.
    return std::make_unique<CaptureChannel>(shared_from_this());
}

// ---- channel and reader thread ----

struct CaptureChannel::Reader
{
    std::unique_ptr<FrameSource> source;
    std::thread thread;
    // Atomic because the loop condition reads it without the mutex.
    std::atomic<bool> stopping = false;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    std::optional<CaptureFrame> newest;
    // Counts the frames stored in newest; delivered holds the count at the last hand-over. If
    // sequence is 7 and delivered is 4, idle hands out the seventh frame and the two before it are
    // skipped.
    quint64 sequence = 0;
    quint64 delivered = 0;
    // Stays set until idle collects it; a later error overwrites an earlier one.
    int error = 0;
    qint64 drained = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    void run()
    {
        while (!stopping) {
            // A source that makes frames on request can sleep through a pause. One that queues
            // them falls through and keeps reading, or its queue would fill with old pictures.
            if (!source->queuesFrames()) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !paused || stopping; });
                if (stopping) break;
            }
            // The read runs without the mutex, so a slow device does not hold up idle or
            // setPaused.
            CaptureFrame frame;
            const int rc = source->read(frame);
            if (rc == 0) {
                // The clock keeps running during a pause, so frame times jump ahead by the length
                // of the pause after a resume.
                frame.time = qint32(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count());
                std::lock_guard lock(mutex);
                // Paused: the frame is read and dropped, so nothing old waits for the resume.
                if (paused) {
                    ++drained;
                } else {
                    newest = std::move(frame);
                    ++sequence;
                }
                changed.notify_all();
            } else if (rc == AVERROR(EAGAIN)) {
                // No frame is ready yet; the short sleep keeps a non-blocking source from spinning
                // the processor.
                std::this_thread::sleep_for(5ms);
            } else {
                {
                    std::lock_guard lock(mutex);
                    // Trouble does not end the thread. It is reported and the read is tried again
                    // after a pause, until stop is called.
                    error = rc;
                    changed.notify_all();
                }
                std::this_thread::sleep_for(20ms);
            }
        }
    }
};

CaptureChannel::CaptureChannel(std::shared_ptr<CaptureBackend> backend)
    : m_backend(std::move(backend))
{
    const auto devices = m_backend->deviceList();
    if (!devices.empty()) m_settings.device = devices.front().name;
}

CaptureChannel::~CaptureChannel()
{
    stop();
}

int CaptureChannel::setDevice(const QString& name)
{
    if (!m_backend->hasDevice(name)) return -1;
    // Selecting the same device again keeps its settings. Another device starts from defaults,
    // since inputs, formats and control ids belong to the device they were set for.
    if (name != m_settings.device) {
        m_settings = CaptureSettings();
        m_settings.device = name;
    }
    return 0;
}

QSize CaptureChannel::sourceBounds() const
{
    if (m_settings.device.isEmpty()) return QSize();
    return m_backend->sourceSize(m_settings.device, m_settings);
}

int CaptureChannel::setBounds(const QSize& bounds)
{
    if (bounds.width() <= 0 || bounds.height() <= 0) return -50;
    m_bounds = bounds;
    return 0;
}

int CaptureChannel::applySettings(const QByteArray& bytes)
{
    const auto parsed = CaptureSettings::fromBytes(bytes);
    if (!parsed) return -50;
    // The device named in the bytes is never selected: a channel stays on the
    // device it was made for, whatever a document says.
    const QString device = m_settings.device;
    if (device.isEmpty()) return -1;
    CaptureSettings checked = parsed->checkedAgainst(m_backend->capabilities(device));
    // checkedAgainst carries over the device name from the bytes, so the channel's own must be put
    // back before the settings are stored. A recording in progress is not touched; the new values
    // reach the device at the next startRecord.
    checked.device = device;
    m_settings = checked;
    return 0;
}

int CaptureChannel::startRecord()
{
    if (m_reader) return 0;
    if (m_settings.device.isEmpty()) return -1;
    int error = -1;
    // Bounds that were never set are an invalid QSize, and the source's own size is used instead.
    const QSize size = m_bounds.isValid() ? m_bounds : sourceBounds();
    auto source = m_backend->openSource(m_settings.device, m_settings, size, &error);
    // A back end that fails but reports code 0 must not look like success, so -1 stands in.
    if (!source) return error ? error : -1;
    m_format = source->format();
    auto reader = std::make_unique<Reader>();
    reader->source = std::move(source);
    // The thread uses this plain pointer, which stays valid because stop joins the thread before
    // the Reader is destroyed.
    Reader* r = reader.get();
    reader->thread = std::thread([r] { r->run(); });
    m_reader = std::move(reader);
    return 0;
}

void CaptureChannel::stop()
{
    if (!m_reader) return;
    {
        // The flag is set under the mutex although it is atomic. Otherwise it could change between
        // the reader's test of the wait condition and its falling asleep; the notification would
        // be lost and the join would hang.
        std::lock_guard lock(m_reader->mutex);
        m_reader->stopping = true;
    }
    m_reader->changed.notify_all();
    // The join must come before the reset: destroying a std::thread that is still joinable ends
    // the program.
    if (m_reader->thread.joinable()) m_reader->thread.join();
    m_reader.reset();
    m_format.reset();
}

void CaptureChannel::setPaused(bool paused)
{
    if (!m_reader) return;
    {
        std::lock_guard lock(m_reader->mutex);
        // On a real change from paused to running, the frame left from before the pause is
        // discarded, so idle waits for a fresh one. Calling this with false while already running
        // loses nothing.
        if (m_reader->paused && !paused) m_reader->newest.reset();
        m_reader->paused = paused;
    }
    m_reader->changed.notify_all();
}

bool CaptureChannel::isPaused() const
{
    if (!m_reader) return false;
    std::lock_guard lock(m_reader->mutex);
    return m_reader->paused;
}

int CaptureChannel::idle(const std::function<int(const CaptureFrame&)>& dataProc)
{
    if (!m_reader) return 0;
    Reader& r = *m_reader;
    std::optional<CaptureFrame> frame;
    int error = 0;
    {
        std::unique_lock lock(r.mutex);
        auto ready = [&] {
            // An error ends the wait even while paused; a frame counts only when running and not
            // yet delivered.
            return r.error != 0 || (!r.paused && r.newest && r.sequence != r.delivered);
        };
        // Waits at most 10 ms. A timeout also answers 0, so a caller learns of a new frame only
        // through dataProc.
        r.changed.wait_for(lock, 10ms, ready);
        error = r.error;
        r.error = 0;
        if (!r.paused && r.newest && r.sequence != r.delivered) {
            // The copy shares the packet through its shared_ptr, so the reader may replace newest
            // while dataProc still uses this one.
            frame = r.newest;
            r.delivered = r.sequence;
        }
    }
    // Runs on the caller's thread with the mutex released, so a slow dataProc does not block the
    // reader. A frame is handed over even when the same call returns an error.
    if (frame && dataProc) dataProc(*frame);
    return error;
}

std::shared_ptr<const CaptureFormat> CaptureChannel::sampleDescription() const
{
    return m_format;
}

qint64 CaptureChannel::framesDrained() const
{
    if (!m_reader) return 0;
    std::lock_guard lock(m_reader->mutex);
    return m_reader->drained;
}

// ---- decoding ----

struct FrameDecoder::Private
{
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;

    ~Private()
    {
        // These three calls accept null, so a decoder that begin gives up halfway is released
        // properly.
        sws_freeContext(scaler);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
};

// Defined here, where Private is complete, because the unique_ptr member needs the full type to
// delete it.
FrameDecoder::~FrameDecoder() = default;

std::unique_ptr<FrameDecoder> FrameDecoder::begin(const CaptureFormat& format, int* error)
{
    CaptureFFmpeg::initialise();
    auto fail = [&](int code) {
        if (error) *error = code;
        return std::unique_ptr<FrameDecoder>();
    };
    const AVCodec* codec = avcodec_find_decoder(format.parameters->codec_id);
    if (!codec) return fail(AVERROR_DECODER_NOT_FOUND);
    std::unique_ptr<FrameDecoder> decoder(new FrameDecoder);
    decoder->d = std::make_unique<Private>();
    Private& p = *decoder->d;
    p.codec = avcodec_alloc_context3(codec);
    p.frame = av_frame_alloc();
    if (!p.codec || !p.frame) return fail(AVERROR(ENOMEM));
    int rc = avcodec_parameters_to_context(p.codec, format.parameters);
    if (rc < 0) return fail(rc);
    // One thread: frame threading would hold frames back.
    p.codec->thread_count = 1;
    rc = avcodec_open2(p.codec, codec, nullptr);
    if (rc < 0) return fail(rc);
    if (error) *error = 0;
    return decoder;
}

int FrameDecoder::decode(const CapturePacket& packet, unsigned char* pixels, int rowBytes,
                         int width, int height)
{
    // The caller's buffer must hold height rows of rowBytes each, and a row needs 4 bytes a pixel:
    // at least 2560 for a width of 640.
    if (!pixels || width <= 0 || height <= 0) return AVERROR(EINVAL);
    int rc = avcodec_send_packet(d->codec, packet.packet);
    if (rc < 0) return rc;
    // A packet may yield no picture or several. Each is drawn over the one before, so the last
    // remains; with none, the pixels stay untouched and the result is still 0.
    for (;;) {
        rc = avcodec_receive_frame(d->codec, d->frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) return rc;
        AVFrame* f = d->frame;
        // The scaler is reused while sizes and pixel format stay the same and rebuilt when a frame
        // differs, so the stream may change its size midway.
        d->scaler =
            sws_getCachedContext(d->scaler, f->width, f->height, AVPixelFormat(f->format), width,
                                 height, AV_PIX_FMT_0RGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!d->scaler) {
            av_frame_unref(f);
            return AVERROR(EINVAL);
        }
        uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
        int dstStride[4] = {rowBytes, 0, 0, 0};
        sws_scale(d->scaler, f->data, f->linesize, 0, f->height, dst, dstStride);
        av_frame_unref(f);
    }
    return 0;
}
