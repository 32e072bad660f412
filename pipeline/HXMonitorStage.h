#pragma once
// The monitor stage, last in the pipeline: its step does nothing. Its tab shows
// either a live preview that runs the source and overlay stages at a chosen
// rate, or the picture the last delivery run delivered, and the figures of
// that delivery.

#include "pipeline/HXStage.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QTimer>
#include <functional>
#include <vector>

class HXMonitorStage : public HXStage
{
    Q_OBJECT
public:
    enum PreviewMethod
    {
        LivePreview = 0,
        LastDelivered = 1,
    };
    static constexpr int MinimumFrameRate = 1;
    // Each tick captures and composes on the main thread.
    static constexpr int MaximumFrameRate = 60;

    // What the panel tells of itself at a live-preview tick.
    struct PreviewHost
    {
        bool panelInWindow = false;
        bool windowIsMain = false;
    };

    // The four figures of the last delivery, as shown.
    struct Statistics
    {
        QString fileSize;
        QString dimensions;
        QString duration;
        QString dataRate;
    };

    HXMonitorStage();
    ~HXMonitorStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
    void setDocument(CamDocument* document) override;
    void setToDefaults();
    void shutdown() override;

    int previewMethod() const { return m_previewMethod; }
    int frameRate() const { return m_frameRate; }
    QImage lastDeliveredImage() const { return m_lastDeliveredImage; }
    void setLastDeliveredImage(const QImage& image) { m_lastDeliveredImage = image; }

    // Both undoable ("UNDO_MONITOR_PREVIEWMETHOD", "UNDO_MONITOR_FRAMERATE").
    // A method other than 0 and 1, or a rate below MinimumFrameRate, is
    // refused; a rate above MaximumFrameRate is brought down to it.
    void previewMethodChanged(int method);
    void frameRateChanged(int rate);
    // Starts the live-preview timer for the live method when none runs, and
    // stops it for the other; registers nothing.
    void bringPreviewTimerInLine();
    bool previewTimerActive() const { return m_previewTimer.isActive(); }
    int previewTimerInterval() const { return m_previewTimer.interval(); }
    // One live-preview frame: the front of the pipeline runs for preview.
    void previewIdle();
    // The panel's answer at each tick; without one the ticks do nothing.
    void setPreviewHost(std::function<PreviewHost()> host) { m_previewHost = std::move(host); }

    // What the monitor shows when its views are brought up to date: the
    // document's picture when live, else the last delivered picture or "NoUpload".
    QImage imageToShow() const;
    static QImage noUploadImage();
    Statistics statistics() const;
    // The figures changed: the views show statistics() again.
    void updateStatistics() { emit statisticsChanged(); }

    void deliveredImageHasChanged(const Notification& notification);
    void transferHasCompleted() { updateStatistics(); }

    // Scripting. The setters ignore the current value; the rate's whole part is used.
    void setPreviewMethod(int method);
    double refreshRate() const { return m_frameRate; }
    void setRefreshRate(double rate);
    // "{width, height}" of the last delivered picture, the zero size when none.
    QString deliveryDimensions() const;
    double deliveryDuration() const;
    double deliveryRate() const;
    double deliverySize() const;

    // The figures' texts, split out for their own sake.
    static QString durationText(double seconds);

signals:
    // The monitor shows this picture now.
    void monitorImageChanged(const QImage& image);
    void statisticsChanged();

protected:
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    void observe(CamDocument* document);
    void startTimer();

    QTimer m_previewTimer;
    int m_previewMethod = LastDelivered;
    int m_frameRate = 1;
    QImage m_lastDeliveredImage;
    std::function<PreviewHost()> m_previewHost;
    std::vector<ObserverToken> m_observers;
    CamDocument* m_observed = nullptr;
};
