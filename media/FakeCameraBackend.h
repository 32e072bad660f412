#pragma once
// A stand-in for cameras, for tests: in-process devices that capture solid
// frames on a clock, whatever the reader does, into a driver-like queue of 32
// frames. A frame's number is in its colour (red the low byte, green the high
// byte). Behaviour is scripted per camera: no frames, failing reads, no open.

#include "media/CaptureBackend.h"

#include <QImage>
#include <chrono>

class FakeCameraBackend : public CaptureBackend
{
public:
    static constexpr int QueueDepth = 32;

    struct Camera
    {
        QString name;
        QSize size = QSize(320, 240);
        int frameIntervalMs = 10;
        CaptureCapabilities capabilities;
    };

    explicit FakeCameraBackend(std::vector<Camera> cameras);
    ~FakeCameraBackend() override;

    // The camera stops (false) or resumes (true) capturing frames.
    void setDelivering(const QString& name, bool delivering);
    // The next `count` reads of the camera fail.
    void failReads(const QString& name, int count);
    // The reads still to fail.
    int failingReads(const QString& name) const;
    void setOpenable(const QString& name, bool openable);
    // The camera is unplugged: it leaves the device list.
    void unplug(const QString& name);
    // Frames queued at open, as if captured long ago.
    void setStaleFramesAtOpen(int count) { m_staleAtOpen = count; }

    int openCount(const QString& name) const;
    int openStreams() const;
    CaptureSettings lastOpenSettings(const QString& name) const;
    QSize lastOpenSize(const QString& name) const;
    // The number of the frame the camera is capturing now.
    qint64 frameNumberNow(const QString& name) const;
    // The number a picture of a fake frame carries.
    static qint64 frameNumberOf(const QImage& picture);

    std::vector<CaptureDevice> deviceList() override;
    CaptureCapabilities capabilities(const QString& name) override;
    QSize sourceSize(const QString& name, const CaptureSettings& settings) override;
    std::unique_ptr<FrameSource> openSource(const QString& name, const CaptureSettings& settings,
                                            QSize size, int* error) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
    int m_staleAtOpen = 0;
};
