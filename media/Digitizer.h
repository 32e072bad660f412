#pragma once
// A capture device: one open video source shared by every document through a
// process-wide registry keyed by device name. The channel records paused
// between grabs; a grab resumes it for at most half a second and answers the
// frame buffer, which the frame callback keeps filled with the newest frame.
// Main thread only.

#include "media/CaptureBackend.h"
#include "media/ImageUtilities.h"
#include "platform/Archive.h"

#include <QImage>
#include <QJsonObject>
#include <QSizeF>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class FrameDecoder;

// The frame record shared by the grab and the frame callback.
struct GrabRecord
{
    GWorldRect bounds;
    GWorldPtr offscreen;
    std::unique_ptr<FrameDecoder> decompressionSequence;
    std::shared_ptr<const CaptureFormat> sequenceFormat; // what the decoder was begun for
    qint32 lastTime = 0;
    qint32 frameCount = 0;
    int lastError = 0;

    ~GrabRecord();
};

// What the settings dialog is shown with, and what it answers.
struct DeviceSettingsRequest
{
    std::shared_ptr<CaptureBackend> backend;
    QStringList devices;
    QString device;
    QByteArray settings;
};
struct DeviceSettingsAnswer
{
    QString device;
    QByteArray settings;
};

class Digitizer : public Archivable
{
public:
    using Ptr = std::shared_ptr<Digitizer>;
    using AlertHandler = std::function<void(const QString& titleKey, const QString& messageKey)>;
    using SettingsDialog =
        std::function<std::optional<DeviceSettingsAnswer>(const DeviceSettingsRequest&)>;

    static inline const QString ReconfiguredNotification =
        QStringLiteral("DigitizerReconfiguredNotification");
    static inline const QString ArchiveClass = QStringLiteral("Digitizer");

    // ---- the registry ----
    // The registered device of that name, or (no name) the first registered one;
    // else a new device opened by that name (none: the default device), registered.
    static Ptr vDigWithName(const QString& name);
    static bool vDigIsOpen(const QString& name);
    // Tears every device down (reader threads joined, streams closed), last
    // first, and empties the registry.
    static void shutdownAllVDigs();
    static void sleepAllVDigs();
    static void awakeAllVDigs();
    static const std::vector<Ptr>& registeredDevices();

    // ---- hooks the program (or a test) installs ----
    // Shows the alert of a device named by a document that is not there.
    static void setAlertHandler(AlertHandler handler);
    static void setSettingsDialog(SettingsDialog dialog);
    // Replaces the information dictionary's "PictavoSources" (tests); none restores it.
    static void setSourcesDictionary(std::optional<QJsonObject> sources);
    // The "ScalingFactor" for the device: its own entry, else "Default"; missing or below 1 is 1.
    static int scalingFactor(const QJsonObject& sources, const QString& deviceName);

    // initByName: none when the device cannot be opened.
    static Ptr create(const QString& name);
    ~Digitizer() override;
    Digitizer(const Digitizer&) = delete;
    Digitizer& operator=(const Digitizer&) = delete;

    void tearDownSequenceGrabber();
    bool initSequenceGrabberWithName(const QString& name);
    bool makeSequenceGrabber();
    // The open channel, recording and paused; reopens the device when needed.
    CaptureChannel* sequenceGrabber();
    bool makeSequenceGrabChannel(const QString& name);
    void applyConfig();
    void recordConfig();
    QByteArray getConfig();
    void setConfig(const std::optional<QByteArray>& bytes);
    void rebuildVideoChannel();
    void sleep();
    void awake();
    std::optional<QByteArray> currentSettings() const;

    QSizeF sourceSize() const { return m_videoSize; }
    void setSourceSize(const QSizeF& size);
    QSizeF frameBufferSize() const { return m_frameBufferSize; }
    void setFrameBufferSize(const QSizeF& size);
    QString deviceName() const { return m_deviceName; }
    void setDeviceName(const QString& name) { m_deviceName = name; }

    // The settings dialog. Answers false when cancelled; else the chosen device
    // name and settings go out through the arguments.
    bool select(QByteArray* settings, QString* device);
    // The usable devices in list order; the channel's device is at `selected` (-1: not listed).
    QStringList availableDevices(int* selected = nullptr) const;

    // The grab: none when busy, asleep or closed.
    QImage snapshot(const std::optional<QByteArray>& settings);

    bool isBusy() const { return m_inSettings > 0; }
    bool isAsleep() const { return m_asleep; }
    bool isOpen() const { return m_seqGrabber != nullptr; }
    CaptureChannel* videoChannel() const { return m_videoChannel.get(); }
    const GrabRecord* grabRecord() const { return m_mungData.get(); }

    QString archiveClassName() const override { return ArchiveClass; }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    Digitizer();
    int grabberDataProc(const CaptureFrame& frame);
    std::unique_ptr<GrabRecord> newGrabRecord(const QSize& bounds) const;
    void disposeGrabRecord();
    int startPaused();

    std::shared_ptr<CaptureBackend> m_seqGrabber;
    std::unique_ptr<CaptureChannel> m_videoChannel;
    std::optional<QByteArray> m_channelSettings;
    QSizeF m_videoSize;
    QSizeF m_frameBufferSize;
    QString m_deviceName;
    std::unique_ptr<GrabRecord> m_mungData;
    int m_inSettings = 0; // a count, so a nested change cannot end the dialog's busy state
    bool m_asleep = false;
};
