// The system's capture devices: V4L2 cameras found by our own scan of
// /dev/video*, read through FFmpeg's video4linux2 input, and the synthetic
// "Test Pattern" through FFmpeg's lavfi input, built from our own constants.

#include "media/CaptureBackend.h"
#include "media/CaptureFFmpeg.h"
#include "media/ImageUtilities.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

// Finds V4L2 capture nodes, gives each a unique display name, and opens either one of them or a
// generated test pattern as a stream of FFmpeg packets. No device table is kept: a request by name
// scans the nodes again, maps the name to a path and queries the device there through short-lived
// descriptors. Opening checks the wanted settings against those fresh capabilities, turns them
// into FFmpeg options and sets the controls once the stream is open. The test pattern's name is
// tested before any scan, so it never reaches the V4L2 code.
void CaptureFFmpeg::initialise()
{
    // FFmpegSource::open calls this each time, and call_once makes repeated or concurrent calls
    // harmless. The device inputs must be registered before av_find_input_format can find them by
    // name.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        avdevice_register_all();
    });
}

namespace {

// Counted in UTF-8 bytes, not characters, and including any suffix that scanV4l2 adds.
constexpr int MaximumDeviceNameBytes = 63;
const QSize TestPatternSize(640, 480);
// The test pattern's frame rates; the lavfi graph is built from these numbers only.
constexpr int TestPatternRates[] = {15, 30, 60};
// Used when the settings name none of the rates listed above.
constexpr int TestPatternDefaultRate = 30;

// Owns one descriptor for a scope. Opening may fail, so callers test ok() first. O_NONBLOCK keeps
// calls on the node from waiting for a frame.
class Fd
{
public:
    explicit Fd(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return m_fd >= 0; }
    // Repeats a call that a signal interrupted, so false means the driver really refused. The
    // enumeration loops take false as the end of their list.
    template <class T> bool ioctl(unsigned long request, T* arg) const
    {
        int rc;
        do
            rc = ::ioctl(m_fd, request, arg);
        while (rc < 0 && errno == EINTR);
        return rc == 0;
    }

private:
    int m_fd;
};

// V4L2 text fields have a fixed size. strnlen stops at the terminator or at the end of the field,
// so a full field without a terminator isn't read past.
QString fromFixed(const unsigned char* text, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text),
                             qsizetype(strnlen(reinterpret_cast<const char*>(text), size)));
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
QString cutUtf8(const QString& text, int bytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= bytes) return text;
    // The byte at `end` is the first one dropped. While it is a continuation byte the cut lies
    // inside a character, so it moves back to that character's start. Cutting "aé" (61 C3 A9) to 2
    // bytes finds A9 at index 2, steps back to C3 and keeps just "a".
    qsizetype end = bytes;
    while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(utf8.left(end));
}

// The first character is in the lowest byte: 0x56595559 gives "YUYV". fourCCCode is the reverse.
QString fourCCString(quint32 code)
{
    QString s;
    for (int i = 0; i < 4; ++i)
        s += QChar(char((code >> (8 * i)) & 0xff));
    return s;
}

// Gives 0 for text that isn't exactly four characters, the empty string included. v4l2SourceSize
// takes 0 as no format chosen.
quint32 fourCCCode(const QString& s)
{
    const QByteArray b = s.toLatin1();
    if (b.size() != 4) return 0;
    return v4l2_fourcc(b[0], b[1], b[2], b[3]);
}

struct V4l2Node
{
    QString path;
    QString name;
};

// Capture nodes only (a camera's metadata node is left out), sorted by number,
// each named by its card name, made unique with its bus.
std::vector<V4l2Node> scanV4l2()
{
    static const QRegularExpression nodeName(QStringLiteral("^video([0-9]{1,4})$"));
    // Paired with the number so that the sort is numeric: video2 comes before video10, which
    // sorting by name would reverse.
    std::vector<std::pair<int, QString>> nodes;
    for (const QString& entry :
         QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System)) {
        const auto m = nodeName.match(entry);
        if (m.hasMatch())
            nodes.emplace_back(m.captured(1).toInt(), QStringLiteral("/dev/") + entry);
    }
    std::sort(nodes.begin(), nodes.end());

    struct Found
    {
        QString path, card, bus;
    };
    std::vector<Found> found;
    for (const auto& [number, path] : nodes) {
        Fd fd(path);
        // A node that can't be opened or queried is left out, and the scan goes on with the
        // others.
        if (!fd.ok()) continue;
        v4l2_capability cap{};
        if (!fd.ioctl(VIDIOC_QUERYCAP, &cap)) continue;
        // `capabilities` covers the whole physical device, while `device_caps` covers just this
        // node. Without the choice, a camera's metadata node would pass as a capture node because
        // its sibling can capture.
        const quint32 caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
        found.push_back({path, fromFixed(cap.card, sizeof cap.card),
                         fromFixed(cap.bus_info, sizeof cap.bus_info)});
    }

    // A second pass is needed because whether a card name is shared is known only once all nodes
    // have been found.
    std::vector<V4l2Node> result;
    for (const auto& f : found) {
        // A camera whose card name equals the test pattern's also gets a suffix, as the plain name
        // would always select the pattern.
        const bool shared = f.card == TestPatternDeviceName || f.card.isEmpty() ||
                            std::count_if(found.begin(), found.end(),
                                          [&](const Found& o) { return o.card == f.card; }) > 1;
        QString name = cutUtf8(f.card, MaximumDeviceNameBytes);
        if (shared) {
            const QString suffix = QStringLiteral(" (%1)").arg(f.bus.isEmpty() ? f.path : f.bus);
            // The card name is shortened rather than the suffix, since the suffix tells the
            // devices apart. Two cards "Cam" on buses "usb-1" and "usb-2" become "Cam (usb-1)" and
            // "Cam (usb-2)".
            name = cutUtf8(f.card, MaximumDeviceNameBytes - int(suffix.toUtf8().size())) + suffix;
            name = cutUtf8(name, MaximumDeviceNameBytes);
        }
        // Still the same as an earlier one: number it.
        for (int n = 2; std::any_of(result.begin(), result.end(),
                                    [&](const V4l2Node& r) { return r.name == name; });
             ++n)
            name = cutUtf8(f.card, MaximumDeviceNameBytes - 4) + QStringLiteral(" #%1").arg(n);
        // The numbering above starts from the card name again and drops the bus: a second "Cam"
        // node on "usb-1" is "Cam #2". Names in the result are therefore unique, which nodeForName
        // relies on.
        result.push_back({f.path, name});
    }
    return result;
}

// Gives an empty string when no device has the name. A name holds only for the devices present at
// the scan: plugging in a second camera with the same card name gives both a suffix, and the plain
// name then finds nothing.
QString nodeForName(const QString& name)
{
    for (const auto& n : scanV4l2())
        if (n.name == name) return n.path;
    return QString();
}

// Fills what the driver reports and leaves the rest empty; a node that can't be opened gives empty
// capabilities.
CaptureCapabilities v4l2Capabilities(const QString& path)
{
    CaptureCapabilities caps;
    Fd fd(path);
    if (!fd.ok()) return caps;
    // The driver ends a list by refusing an index. The limit of 64 stops the loop if a driver
    // never does. As nothing is skipped, a position in `inputs` equals the driver's input index.
    for (quint32 i = 0; i < 64; ++i) {
        v4l2_input input{};
        input.index = i;
        if (!fd.ioctl(VIDIOC_ENUMINPUT, &input)) break;
        caps.inputs << fromFixed(input.name, sizeof input.name);
    }
    for (quint32 i = 0; i < 64; ++i) {
        v4l2_standard standard{};
        standard.index = i;
        if (!fd.ioctl(VIDIOC_ENUMSTD, &standard)) break;
        caps.standards << fromFixed(standard.name, sizeof standard.name);
    }
    quint32 firstFormat = 0;
    for (quint32 i = 0; i < 64; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (!fd.ioctl(VIDIOC_ENUM_FMT, &desc)) break;
        // Kept as the driver's code for the frame rate query below; it stays 0 if the driver lists
        // no formats.
        if (i == 0) firstFormat = desc.pixelformat;
        caps.pixelFormats << fourCCString(desc.pixelformat);
    }
    // Frame rates of the first format at its first size.
    if (firstFormat) {
        v4l2_frmsizeenum size{};
        size.pixel_format = firstFormat;
        // `size.index` is still 0, so this is the first size. A driver that reports ranges instead
        // of discrete sizes gets no frame rates here.
        if (fd.ioctl(VIDIOC_ENUM_FRAMESIZES, &size) && size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            for (quint32 i = 0; i < 64; ++i) {
                v4l2_frmivalenum ival{};
                ival.index = i;
                ival.pixel_format = firstFormat;
                ival.width = size.discrete.width;
                ival.height = size.discrete.height;
                if (!fd.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &ival) ||
                    ival.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                    break;
                // The driver gives the time per frame, so the fraction is turned over: an interval
                // of 1/30 s becomes "30/1". A zero on either side is skipped.
                if (ival.discrete.numerator && ival.discrete.denominator) {
                    const QString rate = QStringLiteral("%1/%2")
                                             .arg(ival.discrete.denominator)
                                             .arg(ival.discrete.numerator);
                    if (!caps.frameRates.contains(rate)) caps.frameRates << rate;
                }
            }
        }
    }
    v4l2_queryctrl query{};
    // With this flag the driver returns the next control after the given id, so gaps between ids
    // need no probing.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    for (int guard = 0; guard < 512 && fd.ioctl(VIDIOC_QUERYCTRL, &query); ++guard) {
        // The driver has replaced the id by that of the control it found. It is saved before the
        // flag goes back in, and the flag is set before any `continue`, or a skipped control would
        // end the walk.
        const quint32 id = query.id;
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) continue;
        CaptureControl c;
        c.id = id;
        c.name = fromFixed(query.name, sizeof query.name);
        c.minimum = query.minimum;
        c.maximum = query.maximum;
        // A step of zero or less is reported as 1.
        c.step = query.step > 0 ? query.step : 1;
        c.defaultValue = query.default_value;
        if (query.type == V4L2_CTRL_TYPE_INTEGER) {
            c.type = CaptureControl::Integer;
        } else if (query.type == V4L2_CTRL_TYPE_BOOLEAN) {
            c.type = CaptureControl::Boolean;
        } else if (query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
            c.type = CaptureControl::Menu;
            // At most 256 entries are tried. Menus may have holes, so a refused index is skipped
            // rather than ending the list, and the driver's index is stored with the title.
            for (qint32 v = query.minimum; v <= query.maximum && v - query.minimum < 256; ++v) {
                v4l2_querymenu item{};
                item.id = id;
                item.index = quint32(v);
                if (!fd.ioctl(VIDIOC_QUERYMENU, &item)) continue;
                const QString title = query.type == V4L2_CTRL_TYPE_MENU
                                          ? fromFixed(item.name, sizeof item.name)
                                          : QString::number(item.value);
                c.menu.append({v, title});
            }
        } else {
            // Other kinds, such as buttons and strings, are not offered.
            continue;
        }
        caps.controls.push_back(c);
    }
    return caps;
}

// Gives the largest discrete size for the chosen pixel format, or for the driver's first format
// when none is chosen. Failing that, it gives the size the device is set to now, and an empty size
// if even that can't be read.
QSize v4l2SourceSize(const QString& path, const CaptureSettings& settings)
{
    Fd fd(path);
    if (!fd.ok()) return QSize();
    quint32 format = fourCCCode(settings.pixelFormat);
    if (!format) {
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (fd.ioctl(VIDIOC_ENUM_FMT, &desc)) format = desc.pixelformat;
    }
    QSize best;
    for (quint32 i = 0; format && i < 256; ++i) {
        v4l2_frmsizeenum size{};
        size.index = i;
        size.pixel_format = format;
        if (!fd.ioctl(VIDIOC_ENUM_FRAMESIZES, &size) || size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
            break;
        const QSize s(int(size.discrete.width), int(size.discrete.height));
        // Compared by area in 64 bits, so 1280x720 (921600) replaces 640x480 (307200); on a tie
        // the earlier size stays. An empty `best` must be tested separately, as a default QSize is
        // -1 by -1 and has a product of 1.
        if (qint64(s.width()) * s.height() > qint64(best.width()) * best.height() || best.isEmpty())
            best = s;
    }
    if (!best.isEmpty()) return best;
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (fd.ioctl(VIDIOC_G_FMT, &current))
        return QSize(int(current.fmt.pix.width), int(current.fmt.pix.height));
    return QSize();
}

// FFmpeg's names for the pixel formats it can be asked for.
const char* ffmpegInputFormat(const QString& fourCC)
{
    static const std::pair<const char*, const char*> table[] = {
        {"MJPG", "mjpeg"},   {"JPEG", "mjpeg"},   {"YUYV", "yuyv422"},
        {"UYVY", "uyvy422"}, {"YU12", "yuv420p"}, {"NV12", "nv12"},
        {"RGB3", "rgb24"},   {"BGR3", "bgr24"},   {"GREY", "gray"},
    };
    for (const auto& [code, name] : table)
        if (fourCC == QLatin1String(code)) return name;
    // openSource then leaves `input_format` out and the choice to FFmpeg.
    return nullptr;
}

// Exists only with an open context whose stream 0 is video: the constructor is private, and `open`
// checks this before making the object.
class FFmpegSource : public FrameSource
{
public:
    ~FFmpegSource() override { avformat_close_input(&m_context); }

    // `queues`: a device that keeps frames for its reader (a camera), not one
    // that makes them when asked.
    static std::unique_ptr<FFmpegSource> open(const char* inputFormat, const QByteArray& url,
                                              AVDictionary** options, bool queues, int* error)
    {
        CaptureFFmpeg::initialise();
        const AVInputFormat* input = av_find_input_format(inputFormat);
        if (!input) {
            *error = AVERROR_DEMUXER_NOT_FOUND;
            // On each failure `error` holds a negative FFmpeg code and the result is null; on
            // success it is 0.
            return nullptr;
        }
        AVFormatContext* context = avformat_alloc_context();
        if (!context) {
            *error = AVERROR(ENOMEM);
            return nullptr;
        }
        // Never block inside the driver: the reader must always be stoppable.
        context->flags |= AVFMT_FLAG_NONBLOCK;
        // On failure FFmpeg frees the context itself, so the return below must not. On success
        // `options` keeps the entries that were not used, and the caller frees them.
        int rc = avformat_open_input(&context, url.constData(), input, options);
        if (rc < 0) {
            *error = rc;
            return nullptr;
        }
        if (context->nb_streams < 1 ||
            context->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            // From here the context is open and must be closed, not just freed.
            avformat_close_input(&context);
            *error = AVERROR_STREAM_NOT_FOUND;
            return nullptr;
        }
        std::unique_ptr<FFmpegSource> source(new FFmpegSource);
        // The source now owns the context and closes it in its destructor.
        source->m_context = context;
        source->m_queues = queues;
        // The parameters are copied, so a holder of the shared format can keep it after the source
        // is gone.
        auto format = std::make_shared<CaptureFormat>();
        avcodec_parameters_copy(format->parameters, context->streams[0]->codecpar);
        source->m_format = format;
        *error = 0;
        return source;
    }

    // Returns 0 with a packet in `frame`, or a negative FFmpeg code with `frame` untouched. As the
    // context is non-blocking, AVERROR(EAGAIN) means no frame yet rather than the end.
    int read(CaptureFrame& frame) override
    {
        AVPacket* packet = av_packet_alloc();
        if (!packet) return AVERROR(ENOMEM);
        const int rc = av_read_frame(m_context, packet);
        if (rc < 0) {
            av_packet_free(&packet);
            return rc;
        }
        // A packet of another stream is dropped and reported as no frame yet, so the caller can
        // simply read again.
        if (packet->stream_index != 0) {
            av_packet_free(&packet);
            return AVERROR(EAGAIN);
        }
        frame.packet = std::make_shared<CapturePacket>(packet);
        return 0;
    }

    std::shared_ptr<const CaptureFormat> format() const override { return m_format; }
    bool queuesFrames() const override { return m_queues; }

private:
    FFmpegSource() = default;
    AVFormatContext* m_context = nullptr;
    bool m_queues = true;
    std::shared_ptr<const CaptureFormat> m_format;
};

class SystemCaptureBackend : public CaptureBackend
{
public:
    std::vector<CaptureDevice> deviceList() override
    {
        std::vector<CaptureDevice> list;
        for (const auto& n : scanV4l2())
            list.push_back({n.name, false});
        // Added last and without a scan, so the list is never empty.
        list.push_back({TestPatternDeviceName, false});
        return list;
    }

    CaptureCapabilities capabilities(const QString& name) override
    {
        if (name == TestPatternDeviceName) {
            CaptureCapabilities caps;
            // Written as "15/1", "30/1" and "60/1", the form that openSource compares with.
            for (int rate : TestPatternRates)
                caps.frameRates << QStringLiteral("%1/1").arg(rate);
            return caps;
        }
        const QString path = nodeForName(name);
        return path.isEmpty() ? CaptureCapabilities() : v4l2Capabilities(path);
    }

    QSize sourceSize(const QString& name, const CaptureSettings& settings) override
    {
        if (name == TestPatternDeviceName) return TestPatternSize;
        const QString path = nodeForName(name);
        return path.isEmpty() ? QSize() : v4l2SourceSize(path, settings);
    }

    std::unique_ptr<FrameSource> openSource(const QString& name, const CaptureSettings& settings,
                                            QSize size, int* error) override
    {
        int rc = -1;
        std::unique_ptr<FFmpegSource> source;
        if (name == TestPatternDeviceName) {
            int rate = TestPatternDefaultRate;
            for (int r : TestPatternRates)
                if (settings.frameRate == QStringLiteral("%1/1").arg(r)) rate = r;
            // Made at the size asked for, rather than scaled to it from its own;
            // in even numbers, as its pixel format halves the colour planes.
            const bool fits = size.width() > 1 && size.height() > 1 &&
                              size.width() <= MaximumBufferSide &&
                              size.height() <= MaximumBufferSide;
            // Clearing the lowest bit rounds down: 641x481 becomes 640x480. A side of 1 would
            // become 0, which is why `fits` asks for more than 1.
            const QSize made =
                fits ? QSize(size.width() & ~1, size.height() & ~1) : TestPatternSize;
            // `realtime` paces the frames by the clock; without it the generator would run as fast
            // as it is read.
            const QByteArray graph = QStringLiteral("testsrc2=size=%1x%2:rate=%3,realtime")
                                         .arg(made.width())
                                         .arg(made.height())
                                         .arg(rate)
                                         .toLatin1();
            source = FFmpegSource::open("lavfi", graph, nullptr, false, &rc);
        } else {
            const QString path = nodeForName(name);
            if (path.isEmpty()) {
                *error = AVERROR(ENODEV);
                return nullptr;
            }
            // Pixel format, rate, standard, input and controls are taken from `checked`, not from
            // `settings`. The size comes from the argument.
            const CaptureSettings checked = settings.checkedAgainst(v4l2Capabilities(path));
            AVDictionary* options = nullptr;
            if (size.width() > 0 && size.height() > 0)
                av_dict_set(&options, "video_size",
                            QStringLiteral("%1x%2")
                                .arg(size.width())
                                .arg(size.height())
                                .toLatin1()
                                .constData(),
                            0);
            if (const char* f = ffmpegInputFormat(checked.pixelFormat))
                av_dict_set(&options, "input_format", f, 0);
            if (!checked.frameRate.isEmpty())
                av_dict_set(&options, "framerate", checked.frameRate.toLatin1().constData(), 0);
            if (!checked.standard.isEmpty())
                av_dict_set(&options, "standard", checked.standard.toUtf8().constData(), 0);
            // Tests whether an input was chosen, not its number, so input 0 is passed on too.
            if (checked.input) av_dict_set_int(&options, "channel", *checked.input, 0);
            source =
                FFmpegSource::open("video4linux2", QFile::encodeName(path), &options, true, &rc);
            // Needed whether or not the open succeeded, as entries may be left in either case.
            av_dict_free(&options);
            // Controls go through a second descriptor, since V4L2 lets a node be opened more than
            // once. A refused control doesn't fail the open.
            if (source && !checked.controls.empty()) {
                Fd fd(path);
                for (const auto& [id, value] : checked.controls) {
                    v4l2_control control{id, value};
                    fd.ioctl(VIDIOC_S_CTRL, &control);
                }
            }
        }
        *error = rc;
        return source;
    }
};

} // namespace

std::shared_ptr<CaptureBackend> MakeSystemCaptureBackend()
{
    return std::make_shared<SystemCaptureBackend>();
}
