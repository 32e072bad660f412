#pragma once
// The overlay canvas on screen: paints the model exactly as it is composed
// (with selection marks and sensor areas), and edits it with the mouse, the
// keys, drops and the Edit menu. Each press to release is one undo step; a
// text object is typed into in place.

#include "overlay/OverlayViewObject.h"
#include "platform/ui/EditActions.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class OverlayView;
class OverlayTextEditor;
class QFileDialog;

class OverlayCanvasWidget : public QWidget, public EditActionTarget
{
    Q_OBJECT
public:
    explicit OverlayCanvasWidget(OverlayView& canvas, QWidget* parent = nullptr);
    ~OverlayCanvasWidget() override;

    OverlayView* canvas() const;
    // The in-place editor while a text is being edited, else none.
    OverlayTextEditor* textEditor() const { return m_editor; }
    // The open file dialog of a graphic's double click, else none.
    QFileDialog* fileDialog() const;

    // Model (y up) and widget (y down) coordinates.
    QPointF toModel(const QPointF& point) const;
    QRectF toWidget(const QRectF& modelRect) const;

    bool validateEditAction(EditAction action) const override;
    void performEditAction(EditAction action) override;

    // Ends a text edit in progress with the editor's text.
    void endTextEditing();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum class Tracking
    {
        None,
        Moving,
        Resizing
    };
    void followCanvasSize();
    void redraw(const QRectF& modelRect);
    QPointF clampedModelPoint(const QPointF& widgetPoint) const;
    void endTracking();
    void beginEditor(OverlayViewObject* object);
    void editorTextChanged();
    void dropEditor(OverlayViewObject* object);
    void chooseFileFor(const OverlayObjectPtr& object);
    void selectionChanged();

    QPointer<OverlayView> m_canvas;
    Tracking m_tracking = Tracking::None;
    OverlayObjectPtr m_tracked;
    QPointF m_lastPoint;
    int m_knob = 0;
    bool m_changed = false;
    bool m_groupOpen = false;
    OverlayTextEditor* m_editor = nullptr;
    OverlayObjectPtr m_editing;
    QPointer<QFileDialog> m_fileDialog;
};
