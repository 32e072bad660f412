#pragma once
// The overlay stage's panel: the tool wells and the canvas, edited in place.
// Its inspector, with the live preview switch, is the stage's options view.

#include <QPointer>
#include <QWidget>
#include <memory>

class ButtonWell;
class HXOverlayStage;
class OverlayCanvasWidget;
class OverlayView;
class QFileDialog;
namespace Ui {
class HXOverlayStagePanel;
}

class HXOverlayStagePanel : public QWidget
{
    Q_OBJECT
public:
    explicit HXOverlayStagePanel(HXOverlayStage& stage, QWidget* parent = nullptr);
    ~HXOverlayStagePanel() override;

    OverlayCanvasWidget* canvasView() const { return m_canvas; }
    // The wells, in the order date, time, text, graphic, sensor.
    const QList<ButtonWell*>& toolWells() const { return m_wells; }
    // The import dialog while it is open.
    QFileDialog* importDialog() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void importImage();

    std::unique_ptr<Ui::HXOverlayStagePanel> m_ui;
    QPointer<HXOverlayStage> m_stage;
    OverlayCanvasWidget* m_canvas = nullptr;
    QList<ButtonWell*> m_wells;
    QPointer<QFileDialog> m_importDialog;
};
