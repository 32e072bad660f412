#pragma once
// The overlay stage's panel: the canvas as it is composed, with the live
// preview switch and frame rate. Editing on the canvas comes with its editor.

#include <QPointer>
#include <QWidget>
#include <memory>

class HXOverlayStage;
class OverlayView;
class QCheckBox;
class QComboBox;
namespace Ui {
class HXOverlayStagePanel;
}

// Paints the canvas model at its actual size.
class OverlayCanvasPreview : public QWidget
{
    Q_OBJECT
public:
    explicit OverlayCanvasPreview(OverlayView& canvas, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void followCanvasSize();
    void redraw(const QRectF& modelRect);

    QPointer<OverlayView> m_canvas;
};

class HXOverlayStagePanel : public QWidget
{
    Q_OBJECT
public:
    explicit HXOverlayStagePanel(HXOverlayStage& stage, QWidget* parent = nullptr);
    ~HXOverlayStagePanel() override;

    QCheckBox* livePreviewSwitch() const;
    QComboBox* frameRateComboBox() const;
    OverlayCanvasPreview* canvasView() const { return m_preview; }

    void refreshOptionView();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyFrameRate();

    std::unique_ptr<Ui::HXOverlayStagePanel> m_ui;
    QPointer<HXOverlayStage> m_stage;
    OverlayCanvasPreview* m_preview = nullptr;
};
