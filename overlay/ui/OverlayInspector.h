#pragma once
// The overlay stage's options view: the inspector of the canvas (size,
// colour, frame) and of the selected object (position, then the text, picture
// or sensor settings that fit its kind), with the live preview switch. Every
// control hands its value to a canvas operation, which keeps the undo.

#include "platform/ui/GenericDragReceiverView.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class HXOverlayStage;
class OverlayView;
class QDialog;
class QFileDialog;
class QLineEdit;
class QSlider;
namespace Ui {
class OverlayInspector;
}

class OverlayInspector : public QWidget, public GenericDragTarget
{
    Q_OBJECT
public:
    explicit OverlayInspector(HXOverlayStage& stage, QWidget* parent = nullptr);
    ~OverlayInspector() override;

    QDialog* customSizeSheet() const;
    QLineEdit* customWidthField() const { return m_customWidth; }
    QLineEdit* customHeightField() const { return m_customHeight; }
    QFileDialog* browseDialog() const;

    // The selected object's controls, and the canvas's.
    void updateAttributes();
    void updateCanvasAttributes();
    void refreshOptionView();

    // The drop well.
    bool canHandleDrag(const QMimeData* pasteboard) override;
    void handleDrag(const QMimeData* pasteboard, const QPointF& point, QWidget* fromView) override;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void setupControls();
    void connectCanvasControls();
    void connectObjectControls();
    void bindSlider(QSlider* slider, std::function<void(int)> apply);
    void beginSliderStep();
    void endSliderStep();
    void setTypefaceGroupState(bool shown);
    void setImagePathGroupState(bool shown);
    void setSensorGroupState(bool shown);
    void setPositionButtonsEnabled(bool enabled);
    void deactivateColorWells();
    void typefaceChange();
    void canvasSizeChosen(int index);
    void openCustomSizeSheet();
    void browse();
    void applyFrameRate();

    std::unique_ptr<Ui::OverlayInspector> m_ui;
    QPointer<HXOverlayStage> m_stage;
    QPointer<OverlayView> m_canvas;
    // Set while the controls are filled from the model: their signals then change nothing.
    bool m_updating = false;
    bool m_sliderStepOpen = false;
    QPointer<QDialog> m_customSheet;
    QLineEdit* m_customWidth = nullptr;
    QLineEdit* m_customHeight = nullptr;
    QPointer<QFileDialog> m_browseDialog;
};
