#pragma once
// The overlay stage: in every run, preview or upload, replaces the document's
// picture with the overlay canvas's composition of it; offers the schedule
// stage the motion test of the sensor areas; drives the live preview.

#include "pipeline/HXStage.h"
#include "pipeline/MotionSensing.h"

#include <QImage>
#include <QTimer>
#include <QVariantList>
#include <functional>

class OverlayView;
class OverlayViewObject;

class HXOverlayStage : public HXStage, public MotionSensing
{
    Q_OBJECT
public:
    static constexpr int MinimumFrameRate = 1;
    // The preview runs the source stage on the main thread at every tick.
    static constexpr int MaximumFrameRate = 60;
    // The stage's error when the composed picture cannot be made (not enough memory).
    static constexpr qint32 ComposeFailedError = -108;

    // What the panel tells of itself at a live-preview tick.
    struct PreviewHost
    {
        bool panelInWindow = false;
        bool windowIsMain = false;
    };

    HXOverlayStage();
    ~HXOverlayStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
    void setDocument(CamDocument* document) override;
    void setToDefaults();

    // The canvas; it exists from the stage's creation, so runs and sensor
    // checks compose whether or not the panel was ever shown.
    OverlayView* overlayView() const { return m_overlayView.get(); }

    // The sensor areas of the canvas, as sensor dictionaries.
    QVariantList sensorArray() const override;
    // The motion test asked by the schedule stage's sensor timer: runs the stages
    // before this one for preview and answers whether any area saw motion. It
    // keeps its own reference pictures, which the live preview never uses up.
    bool checkSensors() override;
    // The canvas's composition of its current picture.
    QImage compositeImage();

    void doIt(bool forUpload) override;
    void shutdown() override;

    // The window's import and arrange commands reach the canvas through these.
    bool offersImportImage() const override { return true; }
    // Asks the panel for its file dialog; without a panel nothing happens.
    void doImportImage() override { emit importImageRequested(); }
    std::optional<bool> canArrange(Arrangement arrangement) const override;
    void arrange(Arrangement arrangement) override;

    // The panel brings itself up to date: the canvas gets the captured picture,
    // and the live preview starts when it is on.
    void refreshPanel();

    bool liveRefresh() const { return m_liveRefresh; }
    int frameRate() const { return m_frameRate; }
    // Both undoable ("UNDO_OVERLAY_REFRESH", "UNDO_OVERLAY_FRAMERATE"); a rate is
    // brought into MinimumFrameRate..MaximumFrameRate.
    void livePreviewChanged(bool on);
    void frameRateChanged(int rate);
    void createTimer();
    void destroyTimer();
    bool previewTimerActive() const { return m_previewTimer.isActive(); }
    int previewTimerInterval() const { return m_previewTimer.interval(); }
    void previewIdle();
    // The panel's answer at each tick; without one the ticks do nothing.
    void setPreviewHost(std::function<PreviewHost()> host) { m_previewHost = std::move(host); }

    // Scripting.
    QString preferredCanvasSizeStr() const;
    // Answers false, changing nothing, for text that is no valid canvas size.
    bool setPreferredCanvasSizeStr(const QString& text);
    QString actualCanvasSizeStr() const;
    QColor canvasColor() const;
    void setCanvasColor(const QColor& color);
    bool frameCanvasFlag() const;
    void setFrameCanvasFlag(bool on);
    bool refreshFlag() const { return m_liveRefresh; }
    void setRefreshFlag(bool on);
    double refreshRate() const { return m_frameRate; }
    void setRefreshRate(double rate);
    int countOfObjects() const;
    OverlayViewObject* valueInObjectsAtIndex(int index) const;
    // Index 0 belongs to the captured picture's object: these refuse it, a
    // picture object and any index out of range.
    bool insertInObjects(const std::shared_ptr<OverlayViewObject>& object, int index);
    bool replaceInObjects(const std::shared_ptr<OverlayViewObject>& object, int index);
    bool removeFromObjects(int index);
    // The create command: a kind as "'TEXT'" and a point as "{x, y}". Refuses
    // the picture kind, unknown kinds and unreadable points.
    bool handleCreateScriptCommand(const QString& kind, const QString& at);

signals:
    // The canvas changed its picture or its objects' state at a preview tick.
    void previewUpdated();
    void importImageRequested();

protected:
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    void giveCanvasThePicture();

    std::unique_ptr<OverlayView> m_overlayView;
    QTimer m_previewTimer;
    bool m_liveRefresh = true;
    int m_frameRate = 1;
    std::function<PreviewHost()> m_previewHost;
    // The last composition this stage made, told apart from a captured picture.
    qint64 m_composedKey = 0;
};
