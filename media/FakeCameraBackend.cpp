/*
 * Simulates cameras in memory, with frames that come from the clock rather than from a thread. One
 * State, shared by the backend and the sources it opens, holds the scripted cameras, the count of
 * live streams and the start of the clock, all under one mutex. openSource checks the camera,
 * records the request and returns a FakeSource with a frame queue of its own. Each read then works
 * out which frames have come due since the last one, queues them and hands out the oldest. A
 * source holds the State by shared pointer, so it can outlive the backend.
 */
#include "media/FakeCameraBackend.h"

#include "media/CaptureFFmpeg.h"

#include <deque>

struct FakeCameraBackend::State
{
    struct Entry
    {
        Camera camera;
        bool delivering = true;
        bool openable = true;
        bool plugged = true;
        int failingReads = 0;
        int opens = 0;
        CaptureSettings lastSettings;
        QSize lastSize;
    };
    // find and frameNumber take no lock themselves: callers hold this mutex first, and it is not
    // recursive.
    mutable std::mutex mutex;
    std::vector<Entry> cameras;
    int streams = 0;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();

    // Sees plugged cameras only, so reads, opens and scripting calls treat an unplugged one as
    // unknown. The pointer leads into a vector that grows only in the backend's constructor, so it
    // stays good.
    Entry* find(const QString& name)
    {
        for (auto& e : cameras)
            if (e.camera.name == name && e.plugged) return &e;
        return nullptr;
    }
    qint64 frameNumber(const Entry& e) const
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - epoch);
        // At a 10 ms interval, 250 ms after the epoch gives frame 1025. The 1000 leaves room below
        // the present number for stale frames, and qMax keeps a zero interval from dividing by
        // zero.
        return qint64(ms.count()) / qMax(1, e.camera.frameIntervalMs) + 1000;
    }
};

namespace {

class FakeSource : public FrameSource
{
public:
    FakeSource(std::shared_ptr<FakeCameraBackend::State> state, QString name, QSize size, int stale)
        : m_state(std::move(state)), m_name(std::move(name)), m_size(size)
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->streams;
        const auto* e = m_state->find(m_name);
        m_captured = e ? m_state->frameNumber(*e) : 0;
        // With frame 1025 at open, three stale frames are 25, 26 and 27. QueueDepth is not applied
        // here, so 32 or more of them keep new frames out until reads make room.
        for (int i = 0; i < stale; ++i)
            m_queue.push_back(qMax<qint64>(0, m_captured - 1000 + i));
        auto format = std::make_shared<CaptureFormat>();
        AVCodecParameters* p = format->parameters;
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = AV_CODEC_ID_RAWVIDEO;
        p->format = AV_PIX_FMT_RGB24;
        p->width = size.width();
        p->height = size.height();
        m_format = format;
    }
    ~FakeSource() override
    {
        std::lock_guard lock(m_state->mutex);
        --m_state->streams;
    }

    int read(CaptureFrame& frame) override
    {
        qint64 number = 0;
        {
            std::lock_guard lock(m_state->mutex);
            auto* e = m_state->find(m_name);
            if (!e) return AVERROR(ENODEV);
            // Returns before the clock is looked at, so frames due meanwhile are queued by the
            // next read that gets past this point.
            if (e->failingReads > 0) {
                --e->failingReads;
                return AVERROR(EIO);
            }
            // m_captured moves on even when a frame is not queued, so such frames are lost, not
            // delivered later. After 500 ms without a read at a 10 ms interval, 50 frames are due
            // and an empty queue keeps the first 32. The delivering flag found now applies to the
            // whole gap.
            const qint64 now = m_state->frameNumber(*e);
            // The camera captures on its clock; the queue keeps the oldest frames when full.
            for (; m_captured < now; ++m_captured)
                if (e->delivering && int(m_queue.size()) < FakeCameraBackend::QueueDepth)
                    m_queue.push_back(m_captured);
            if (m_queue.empty()) return AVERROR(EAGAIN);
            number = m_queue.front();
            m_queue.pop_front();
        }
        const int bytes = m_size.width() * m_size.height() * 3;
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, bytes) < 0) {
            av_packet_free(&packet);
            return AVERROR(ENOMEM);
        }
        // Frame 1025 is 4 * 256 + 1, so red is 1 and green is 4. Only the low 16 bits fit.
        packet->data[0] = uint8_t(number & 0xff);
        packet->data[1] = uint8_t((number >> 8) & 0xff);
        packet->data[2] = 200;
        // Doubles the filled part on each pass, and qMin trims the last copy: 15 bytes are filled
        // by copies of 3, 6 and 3. Source and target never overlap, as memcpy requires.
        for (int filled = 3; filled < bytes; filled *= 2)
            memcpy(packet->data + filled, packet->data, size_t(qMin(filled, bytes - filled)));
        frame.packet = std::make_shared<CapturePacket>(packet);
        return 0;
    }

    std::shared_ptr<const CaptureFormat> format() const override { return m_format; }

private:
    std::shared_ptr<FakeCameraBackend::State> m_state;
    QString m_name;
    QSize m_size;
    qint64 m_captured = 0;
    std::deque<qint64> m_queue;
    std::shared_ptr<const CaptureFormat> m_format;
};

} // namespace

FakeCameraBackend::FakeCameraBackend(std::vector<Camera> cameras)
    : m_state(std::make_shared<State>())
{
    for (auto& c : cameras) {
        State::Entry entry;
        entry.camera = std::move(c);
        m_state->cameras.push_back(std::move(entry));
    }
}

FakeCameraBackend::~FakeCameraBackend() = default;

void FakeCameraBackend::setDelivering(const QString& name, bool delivering)
{
    std::lock_guard lock(m_state->mutex);
    if (auto* e = m_state->find(name)) e->delivering = delivering;
}

void FakeCameraBackend::failReads(const QString& name, int count)
{
    std::lock_guard lock(m_state->mutex);
    if (auto* e = m_state->find(name)) e->failingReads = count;
}

int FakeCameraBackend::failingReads(const QString& name) const
{
    std::lock_guard lock(m_state->mutex);
    auto* e = m_state->find(name);
    return e ? e->failingReads : 0;
}

void FakeCameraBackend::setOpenable(const QString& name, bool openable)
{
    std::lock_guard lock(m_state->mutex);
    if (auto* e = m_state->find(name)) e->openable = openable;
}

void FakeCameraBackend::unplug(const QString& name)
{
    std::lock_guard lock(m_state->mutex);
    if (auto* e = m_state->find(name)) e->plugged = false;
}

int FakeCameraBackend::openCount(const QString& name) const
{
    // Searches without find so that the count can still be read after the camera is unplugged.
    std::lock_guard lock(m_state->mutex);
    for (const auto& e : m_state->cameras)
        if (e.camera.name == name) return e.opens;
    return 0;
}

int FakeCameraBackend::openStreams() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->streams;
}

CaptureSettings FakeCameraBackend::lastOpenSettings(const QString& name) const
{
    std::lock_guard lock(m_state->mutex);
    for (const auto& e : m_state->cameras)
        if (e.camera.name == name) return e.lastSettings;
    return {};
}

QSize FakeCameraBackend::lastOpenSize(const QString& name) const
{
    std::lock_guard lock(m_state->mutex);
    for (const auto& e : m_state->cameras)
        if (e.camera.name == name) return e.lastSize;
    return {};
}

qint64 FakeCameraBackend::frameNumberNow(const QString& name) const
{
    std::lock_guard lock(m_state->mutex);
    auto* e = m_state->find(name);
    return e ? m_state->frameNumber(*e) : -1;
}

qint64 FakeCameraBackend::frameNumberOf(const QImage& picture)
{
    if (picture.isNull()) return -1;
    // One pixel is enough because the whole frame has one colour. The result stays below 65536, so
    // it matches frameNumberNow only up to there, about 645 seconds at a 10 ms interval.
    const QRgb p = picture.pixel(0, 0);
    return qint64(qRed(p)) | (qint64(qGreen(p)) << 8);
}

std::vector<CaptureDevice> FakeCameraBackend::deviceList()
{
    std::lock_guard lock(m_state->mutex);
    std::vector<CaptureDevice> list;
    for (const auto& e : m_state->cameras)
        if (e.plugged) list.push_back({e.camera.name, false});
    return list;
}

CaptureCapabilities FakeCameraBackend::capabilities(const QString& name)
{
    std::lock_guard lock(m_state->mutex);
    auto* e = m_state->find(name);
    return e ? e->camera.capabilities : CaptureCapabilities();
}

QSize FakeCameraBackend::sourceSize(const QString& name, const CaptureSettings&)
{
    std::lock_guard lock(m_state->mutex);
    auto* e = m_state->find(name);
    return e ? e->camera.size : QSize();
}

std::unique_ptr<FrameSource> FakeCameraBackend::openSource(const QString& name,
                                                           const CaptureSettings& settings,
                                                           QSize size, int* error)
{
    QSize frameSize;
    {
        std::lock_guard lock(m_state->mutex);
        auto* e = m_state->find(name);
        // A refused open is not counted and leaves the last settings and size as they were.
        if (!e || !e->openable) {
            *error = AVERROR(ENODEV);
            return nullptr;
        }
        ++e->opens;
        e->lastSettings = settings.checkedAgainst(e->camera.capabilities);
        // The requested size is only recorded; the frames keep the camera's own size.
        e->lastSize = size;
        frameSize = e->camera.size;
    }
    *error = 0;
    CaptureFFmpeg::initialise();
    // The lock must be released by now, because the FakeSource constructor takes the same mutex.
    return std::make_unique<FakeSource>(m_state, name, frameSize, m_staleAtOpen);
}
