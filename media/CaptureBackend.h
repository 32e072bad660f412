#pragma once
// The capture back end behind the capture devices: the list of devices, what
// each offers, and channels that record from one device on a reader thread.
//
// A device is only ever named by its entry in deviceList(); a name that is not
// there is no device. No name is ever used as a path or as an FFmpeg input.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The name of the built-in synthetic device; documents store it, so it is not localized.
inline const QString TestPatternDeviceName = QStringLiteral("Test Pattern");

struct CaptureDevice
{
    QString name;
    bool unavailable = false;
};

// A camera control (V4L2 control) as the device describes it.
struct CaptureControl
{
    enum Type
    {
        Integer,
        Boolean,
        Menu
    };
    quint32 id = 0;
    QString name;
    Type type = Integer;
    qint32 minimum = 0;
    qint32 maximum = 0;
    qint32 step = 1;
    qint32 defaultValue = 0;
    QList<QPair<qint32, QString>> menu; // value, title
};

// What a device offers; settings are checked against it.
struct CaptureCapabilities
{
    QStringList inputs;       // by index
    QStringList standards;    // names
    QStringList pixelFormats; // four-character codes
    QStringList frameRates;   // "n/d" frames a second
    std::vector<CaptureControl> controls;

    const CaptureControl* control(quint32 id) const;
};

// The channel settings, stored as versioned JSON bytes:
// {"format":1,"device":…,"input":n,"standard":…,"pixelFormat":"MJPG",
//  "frameRate":"30/1","controls":{"<id>":value}}. Every key is optional.
struct CaptureSettings
{
    static constexpr int FormatVersion = 1;
    static constexpr qsizetype MaximumBytes = 64 * 1024;

    QString device;
    std::optional<int> input;
    QString standard;
    QString pixelFormat;
    QString frameRate;
    std::map<quint32, qint32> controls;

    QByteArray toBytes() const;
    // The structure of the bytes only: none when they are not our settings.
    static std::optional<CaptureSettings> fromBytes(const QByteArray& bytes);
    // Only the values the device offers; the device name is kept as it is.
    CaptureSettings checkedAgainst(const CaptureCapabilities& caps) const;
    bool operator==(const CaptureSettings&) const = default;
};

// Opaque FFmpeg data: one undecoded frame and the description of a stream's frames.
struct CapturePacket;
struct CaptureFormat;

struct CaptureFrame
{
    std::shared_ptr<const CapturePacket> packet;
    qint32 time = 0; // milliseconds since recording started
};

// Reads frames from one open device; used on its reader thread only.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    // 0 with a frame; AVERROR(EAGAIN) when none is ready yet; another code on trouble.
    virtual int read(CaptureFrame& frame) = 0;
    virtual std::shared_ptr<const CaptureFormat> format() const = 0;
    // Whether frames pile up in the device while nobody reads them (a camera's
    // driver queue). Such a source is read without pause, also while paused; a
    // source that makes its frames when asked is not read while paused.
    virtual bool queuesFrames() const { return true; }
};

class CaptureChannel;

class CaptureBackend : public std::enable_shared_from_this<CaptureBackend>
{
public:
    virtual ~CaptureBackend() = default;

    // The back end every device uses; the system's unless a test installed another.
    static std::shared_ptr<CaptureBackend> current();
    static void setCurrent(std::shared_ptr<CaptureBackend> backend);

    // The usable devices in a fixed order.
    virtual std::vector<CaptureDevice> deviceList() = 0;
    bool hasDevice(const QString& name);
    virtual CaptureCapabilities capabilities(const QString& name) = 0;
    // The largest picture the device gives with these settings.
    virtual QSize sourceSize(const QString& name, const CaptureSettings& settings) = 0;
    // Opens the device for reading at about `size`; none with an error code on failure.
    virtual std::unique_ptr<FrameSource>
    openSource(const QString& name, const CaptureSettings& settings, QSize size, int* error) = 0;

    // A new channel on the first device of the list.
    std::unique_ptr<CaptureChannel> newChannel();
};

// One channel: a selected device, its capture bounds and settings, and while
// recording a reader thread that drains the device and keeps only the newest
// frame.
class CaptureChannel
{
public:
    explicit CaptureChannel(std::shared_ptr<CaptureBackend> backend);
    ~CaptureChannel();
    CaptureChannel(const CaptureChannel&) = delete;
    CaptureChannel& operator=(const CaptureChannel&) = delete;

    CaptureBackend& backend() const { return *m_backend; }

    // Selects a device of the list; non-zero when there is none of that name.
    int setDevice(const QString& name);
    QString device() const { return m_settings.device; }

    QSize sourceBounds() const;
    int setBounds(const QSize& bounds);
    QSize bounds() const { return m_bounds; }

    // The settings as bytes, with the selected device.
    QByteArray settings() const { return m_settings.toBytes(); }
    // Applies settings bytes to the selected device; non-zero when they are not
    // our settings. Values the device does not offer are dropped.
    int applySettings(const QByteArray& bytes);
    const CaptureSettings& parsedSettings() const { return m_settings; }

    int startRecord();
    void stop();
    void setPaused(bool paused);
    bool isRecording() const { return m_reader != nullptr; }
    bool isPaused() const;

    // Waits briefly for a frame newer than the last one delivered and hands it to
    // `dataProc`. Answers non-zero when the reader met trouble since the last call.
    int idle(const std::function<int(const CaptureFrame&)>& dataProc);
    std::shared_ptr<const CaptureFormat> sampleDescription() const;

    // Frames that the reader read and dropped while paused (for tests).
    qint64 framesDrained() const;

private:
    struct Reader;

    std::shared_ptr<CaptureBackend> m_backend;
    CaptureSettings m_settings;
    QSize m_bounds;
    std::unique_ptr<Reader> m_reader;
    std::shared_ptr<const CaptureFormat> m_format;
};

// Decodes frames of one format into a 0, R, G, B buffer, scaled to its size.
class FrameDecoder
{
public:
    ~FrameDecoder();
    // None with an error code when the format cannot be decoded.
    static std::unique_ptr<FrameDecoder> begin(const CaptureFormat& format, int* error);
    // Decodes the frame into `pixels` (width x height pixels, `rowBytes` a row).
    int decode(const CapturePacket& packet, unsigned char* pixels, int rowBytes, int width,
               int height);

private:
    FrameDecoder() = default;
    struct Private;
    std::unique_ptr<Private> d;
};

// The device list of the system: V4L2 cameras, then the synthetic "Test Pattern".
std::shared_ptr<CaptureBackend> MakeSystemCaptureBackend();
