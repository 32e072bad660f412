/*
 * Shows an OverlayView and turns mouse, keyboard, drop and clipboard events into calls on it. The
 * objects and the selection live in the OverlayView, whose signals bring back size changes,
 * repaints and the start and end of text editing. A left press opens an undo group that
 * endTracking() closes, so selecting and dragging undo together. Text is edited in a child editor
 * laid over the object, and the object decides the frame. Model y runs upward and widget y
 * downward, so points and rectangles pass through toModel() and toWidget().
 */
#include "overlay/ui/OverlayCanvasWidget.h"

#include "overlay/OverlayView.h"
#include "overlay/ui/OverlayTextEditor.h"
#include "overlay/ui/PictureFileDialog.h"
#include "platform/Beep.h"
#include "platform/Geometry.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "platform/ui/DocumentWindow.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QScrollArea>
#include <cmath>

namespace {

// The update area of an object also covers its knobs, which reach past its frame.
constexpr int RedrawPadding = 8;

} // namespace

OverlayCanvasWidget::OverlayCanvasWidget(OverlayView& canvas, QWidget* parent)
    : QWidget(parent), m_canvas(&canvas)
{
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setMouseTracking(false);
    connect(&canvas, &OverlayView::canvasAttributesChanged, this,
            &OverlayCanvasWidget::followCanvasSize);
    connect(&canvas, &OverlayView::needsDisplay, this, &OverlayCanvasWidget::redraw);
    connect(&canvas, &OverlayView::objectsChanged, this, qOverload<>(&QWidget::update));
    connect(&canvas, &OverlayView::focusRequested, this, [this] {
        // While the editor is open it keeps the focus; taking it away would disturb the edit.
        if (!m_editor) setFocus(Qt::OtherFocusReason);
    });
    connect(&canvas, &OverlayView::textEditingBegan, this, &OverlayCanvasWidget::beginEditor);
    connect(&canvas, &OverlayView::textEditingEnded, this, &OverlayCanvasWidget::dropEditor);
    connect(&canvas, &OverlayView::objectAttributesChanged, this,
            &OverlayCanvasWidget::selectionChanged);
    // The signal reports later changes only, so the first size is taken here.
    followCanvasSize();
}

// The OverlayView can outlive this widget, so the open undo group is closed and the text typed so
// far is handed to its object.
OverlayCanvasWidget::~OverlayCanvasWidget()
{
    endTracking();
    if (m_editing && m_editor) m_editing->textDidEndEditing(m_editor->toPlainText());
}

OverlayView* OverlayCanvasWidget::canvas() const
{
    return m_canvas;
}

QFileDialog* OverlayCanvasWidget::fileDialog() const
{
    return m_fileDialog;
}

// Flips y about the canvas height: at a height of 480, widget y 100 is model y 380. Without a
// canvas the point comes back unchanged.
QPointF OverlayCanvasWidget::toModel(const QPointF& point) const
{
    return m_canvas ? OverlayGeometry::toModel(point, m_canvas->actualCanvasSize().height())
                    : point;
}

QRectF OverlayCanvasWidget::toWidget(const QRectF& modelRect) const
{
    return m_canvas ? OverlayGeometry::toDevice(modelRect, m_canvas->actualCanvasSize().height())
                    : modelRect;
}

void OverlayCanvasWidget::followCanvasSize()
{
    if (!m_canvas) return;
    const QSizeF size = m_canvas->actualCanvasSize();
    // Rounded up, so a canvas 320.5 wide gets 321 pixels and its last fraction isn't cut off.
    setFixedSize(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
    update();
}

// toAlignedRect() rounds outwards, so pixels that are partly covered are repainted too.
void OverlayCanvasWidget::redraw(const QRectF& modelRect)
{
    if (!m_canvas) return;
    update(toWidget(modelRect).toAlignedRect().adjusted(-RedrawPadding, -RedrawPadding,
                                                        RedrawPadding, RedrawPadding));
}

void OverlayCanvasWidget::selectionChanged()
{
    // The Edit menu follows the selection.
    if (auto* window = qobject_cast<DocumentWindow*>(this->window())) window->updateEditActions();
}

void OverlayCanvasWidget::paintEvent(QPaintEvent* event)
{
    if (!m_canvas) return;
    QPainter painter(this);
    // The bottom left corner becomes the model rectangle's origin, as model y grows upward.
    // QRect's bottom is the last row inside: for 50 rows from the top of a 480 high canvas it is
    // 49, giving model y 431 instead of 430. The padding of 8 more than covers that row.
    const QRectF device = event->rect();
    // The damaged part, widened by the knobs' reach, in model coordinates.
    const QRectF model =
        QRectF(toModel(device.bottomLeft()), device.size())
            .adjusted(-RedrawPadding, -RedrawPadding, RedrawPadding, RedrawPadding);
    painter.setClipRect(device);
    m_canvas->drawRect(painter, model, false);
}

// Keeps a drag that leaves the widget on the canvas: with a left edge at 0, a pointer at x -15
// counts as 0. Drops use the plain point instead.
QPointF OverlayCanvasWidget::clampedModelPoint(const QPointF& widgetPoint) const
{
    const QPointF p = toModel(widgetPoint);
    if (!m_canvas) return p;
    const QRectF b = m_canvas->bounds();
    return QPointF(std::clamp(p.x(), b.left(), b.right()), std::clamp(p.y(), b.top(), b.bottom()));
}

// QWidget::event() would try to use Tab for moving the focus, so the key is taken out before it
// gets there.
bool OverlayCanvasWidget::event(QEvent* event)
{
    // Tab and Shift-Tab walk through the objects rather than the window's controls.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

bool OverlayCanvasWidget::focusNextPrevChild(bool)
{
    return false;
}

// Selects what lies under the pointer and prepares a move or a resize; nothing moves until
// mouseMoveEvent().
void OverlayCanvasWidget::mousePressEvent(QMouseEvent* event)
{
    if (!m_canvas || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // Closes the group of an earlier press whose release never came, before another one is opened.
    endTracking();
    // Everything from here to the release is one step: the selection and the move.
    if (UndoManager* undo = m_canvas->undoManager()) {
        undo->beginUndoGrouping();
        m_groupOpen = true;
    }
    const QPointF point = clampedModelPoint(event->position());
    OverlayViewObject* hit = m_canvas->objectAtPoint(point);
    // A press on empty canvas clears the selection. Tracking stays off, but the undo group remains
    // open until the release.
    if (!hit) {
        m_canvas->selectObject(nullptr);
        emit m_canvas->objectAttributesChanged();
        return;
    }
    if (!hit->selected()) {
        m_canvas->selectObject(hit);
        emit m_canvas->objectAttributesChanged();
    }
    // The shared pointer keeps the object alive through the drag, even if it leaves the canvas
    // meanwhile.
    m_tracked = m_canvas->objectPtr(hit);
    m_lastPoint = point;
    m_changed = false;
    // A knob number of 0 means that the point is on no knob, so the object is moved.
    m_knob = hit->knobUnderPoint(point);
    m_tracking = m_knob != 0 ? Tracking::Resizing : Tracking::Moving;
}

void OverlayCanvasWidget::mouseMoveEvent(QMouseEvent* event)
{
    // An object removed from the canvas during the drag is no longer moved.
    if (!m_canvas || m_tracking == Tracking::None || !m_tracked ||
        m_canvas->indexOfObject(m_tracked.get()) < 0)
        return;
    const QPointF point = clampedModelPoint(event->position());
    if (point == m_lastPoint) return;
    if (m_tracking == Tracking::Moving) {
        // Measured from the last point that was applied: after a skipped offset of 0.6, a pointer
        // 1.2 from the start moves the object by the full 1.2.
        const QPointF delta = point - m_lastPoint;
        // Smaller offsets gather until they make a whole point.
        if (std::abs(delta.x()) < 1 && std::abs(delta.y()) < 1) return;
        // The first step writes the unchanged bounds through the undoable setter, which records
        // where the drag began. Doing so once lets undo return there and not to some point along
        // the way.
        if (!m_changed)
            m_tracked->setPositionFromString(Geometry::stringFromRect(m_tracked->bounds()));
        m_changed = true;
        m_lastPoint = point;
        m_tracked->moveBy(delta);
    } else {
        if (!m_changed)
            m_tracked->setBoundsFromString(Geometry::stringFromRect(m_tracked->bounds()));
        m_changed = true;
        // The resize returns the knob to go on with, and the next move must use that one.
        m_knob = m_tracked->resizeByMovingKnob(m_knob, point);
        m_lastPoint = point;
    }
    // The part being dragged stays in sight.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            const QPointF where = toWidget(QRectF(point, QSizeF())).topLeft();
            area->ensureWidgetVisible(this, 0, 0);
            area->ensureVisible(int(where.x()) + pos().x(), int(where.y()) + pos().y(), 10, 10);
            break;
        }
}

void OverlayCanvasWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    endTracking();
}

// Ends a drag and may be called at any time, even with none under way: press, release, hiding and
// the destructor all come here. The undo name is chosen while m_tracking still tells a resize from
// a move, and it is set before the group closes.
void OverlayCanvasWidget::endTracking()
{
    if (m_canvas && m_changed)
        m_canvas->nameUndo(m_tracking == Tracking::Resizing ? QStringLiteral("UNDO_OVERLAY_RESIZE")
                                                            : QStringLiteral("UNDO_OVERLAY_MOVE"));
    if (m_changed && m_canvas) emit m_canvas->objectAttributesChanged();
    m_tracking = Tracking::None;
    m_tracked.reset();
    m_changed = false;
    if (m_groupOpen) {
        // Cleared before the group is ended, so a nested call can't end it twice.
        m_groupOpen = false;
        if (m_canvas)
            if (UndoManager* undo = m_canvas->undoManager()) undo->endUndoGrouping();
    }
}

void OverlayCanvasWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_canvas || event->button() != Qt::LeftButton) return;
    // The first click has selected; only a selected object takes the double click.
    OverlayViewObject* hit = m_canvas->objectAtPoint(clampedModelPoint(event->position()));
    if (!hit || !hit->selected()) return;
    // Held as a shared pointer because the file dialog may stay open longer than the object stays
    // on the canvas.
    const OverlayObjectPtr object = m_canvas->objectPtr(hit);
    switch (hit->doubleClicked()) {
    case OverlayViewObject::DoubleClick::ChooseFile:
        chooseFileFor(object);
        break;
    case OverlayViewObject::DoubleClick::ChooseSite:
        // Browsing an FTP site comes with the path chooser; until then, a beep.
        Beep::beep();
        break;
    default:
        break;
    }
}

// Returns as soon as the dialog is open; the choice arrives later. The handler therefore keeps the
// object alive itself and checks that the canvas still exists.
void OverlayCanvasWidget::chooseFileFor(const OverlayObjectPtr& object)
{
    QFileDialog* dialog = PictureFileDialog::make(window(), QStringLiteral("SELECT_IMG_FILE"),
                                                  QStringLiteral("SELECT"));
    m_fileDialog = dialog;
    QPointer<OverlayView> canvas = m_canvas;
    connect(dialog, &QFileDialog::fileSelected, this, [this, canvas, object](const QString& path) {
        if (!canvas || path.isEmpty()) return;
        canvas->imagePathFieldChangeFor(object, path);
        emit canvas->objectAttributesChanged();
        setFocus(Qt::OtherFocusReason);
    });
    dialog->open();
}

// Control with an arrow key moves the selection to an edge, a plain arrow nudges by 1 and Shift
// makes that 10. Unknown keys beep, and apart from bare modifier keys each key is accepted here
// and goes no further.
void OverlayCanvasWidget::keyPressEvent(QKeyEvent* event)
{
    if (!m_canvas) return;
    OverlayViewObject* selected = m_canvas->selectedObject();
    const bool command = event->modifiers() & Qt::ControlModifier;
    const qreal step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        m_canvas->deleteSelection();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected)
            selected->beginTextEditing();
        else
            Beep::beep();
        break;
    // Shift-Tab can arrive as Tab with a modifier or as Backtab, and both select the previous
    // object.
    case Qt::Key_Tab:
        if (event->modifiers() & Qt::ShiftModifier)
            m_canvas->selectPreviousObject();
        else
            m_canvas->selectNextObject();
        break;
    case Qt::Key_Backtab:
        m_canvas->selectPreviousObject();
        break;
    case Qt::Key_Left:
        if (command)
            m_canvas->flushLeft();
        else if (selected)
            selected->nudgeHorizontal(-step, 0);
        break;
    case Qt::Key_Right:
        if (command)
            m_canvas->flushRight();
        else if (selected)
            selected->nudgeHorizontal(step, 0);
        break;
    // Down is a negative step and Up a positive one, because model y runs upward.
    case Qt::Key_Down:
        if (command)
            m_canvas->flushDown();
        else if (selected)
            selected->nudgeHorizontal(0, -step);
        break;
    case Qt::Key_Up:
        if (command)
            m_canvas->flushUp();
        else if (selected)
            selected->nudgeHorizontal(0, step);
        break;
    // Pressing a modifier alone begins a shortcut, so it must not reach the beep in the default
    // case.
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
        QWidget::keyPressEvent(event);
        return;
    default:
        Beep::beep();
        break;
    }
    event->accept();
}

void OverlayCanvasWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // Tool wells count only from this program: their drags have a source here.
    if (m_canvas && m_canvas->canHandleDrop(event->mimeData(), event->source() != nullptr)) {
        // Copy is set explicitly, so the source isn't told to remove what was dragged.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Qt asks again as the pointer moves, so the answer has to match the one given on entry.
void OverlayCanvasWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_canvas && m_canvas->canHandleDrop(event->mimeData(), event->source() != nullptr)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void OverlayCanvasWidget::dropEvent(QDropEvent* event)
{
    if (!m_canvas) return;
    const int added = m_canvas->performDrop(event->mimeData(), toModel(event->position()),
                                            event->source() != nullptr);
    // When nothing was added the drop is refused, so the source doesn't take it as done.
    if (added == 0) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Keys then act on the canvas right after the drop.
    setFocus(Qt::OtherFocusReason);
}

void OverlayCanvasWidget::hideEvent(QHideEvent* event)
{
    // A drag that never sees its release still ends its step.
    endTracking();
    QWidget::hideEvent(event);
}

// Cut, Copy and Delete share one condition, whether there is something to copy; Paste depends on
// the clipboard alone.
bool OverlayCanvasWidget::validateEditAction(EditAction action) const
{
    if (!m_canvas) return false;
    if (action == EditAction::Paste)
        return m_canvas->canPaste(QGuiApplication::clipboard()->mimeData());
    return m_canvas->canCopy();
}

void OverlayCanvasWidget::performEditAction(EditAction action)
{
    if (!m_canvas) return;
    switch (action) {
    case EditAction::Cut:
        // The clipboard takes ownership, hence release(). When the cut yields nothing, the
        // clipboard keeps its former content.
        if (auto data = m_canvas->cutSelection())
            QGuiApplication::clipboard()->setMimeData(data.release());
        break;
    case EditAction::Copy:
        if (auto data = m_canvas->copySelection())
            QGuiApplication::clipboard()->setMimeData(data.release());
        break;
    case EditAction::Paste:
        m_canvas->paste(QGuiApplication::clipboard()->mimeData());
        break;
    case EditAction::Delete:
        m_canvas->deleteSelection();
        break;
    }
    // Pasting or deleting can change what the menu should offer, so it is updated after each
    // action.
    selectionChanged();
}

// Answers textEditingBegan by laying an editor over the object. Only one can be open: a second
// request is ignored until dropEditor() has run.
void OverlayCanvasWidget::beginEditor(OverlayViewObject* object)
{
    if (!m_canvas || m_editor) return;
    m_editing = m_canvas->objectPtr(object);
    if (!m_editing) return;
    m_editor = new OverlayTextEditor(this);
    QFont font = object->textAttribs() ? object->textAttribs()->drawingFont() : object->font();
    m_editor->setFont(font);
    m_editor->setPlainText(object->currentText());
    m_editor->selectAll();
    // One unit inside the frame on each side, so the object's outline remains visible around the
    // editor.
    m_editor->setGeometry(toWidget(object->frame().adjusted(1, 1, -1, -1)).toAlignedRect());
    QPointer<OverlayView> canvas = m_canvas;
    // Undo and redo inside the editor go to the canvas's undo manager, so text edits and object
    // changes share one history.
    m_editor->setUndoHandlers(
        [canvas] {
            if (canvas)
                if (UndoManager* undo = canvas->undoManager()) undo->undo();
        },
        [canvas] {
            if (canvas)
                if (UndoManager* undo = canvas->undoManager()) undo->redo();
        });
    // Connected after the text has been filled in, so the initial text doesn't count as an edit.
    connect(m_editor, &QPlainTextEdit::textChanged, this, &OverlayCanvasWidget::editorTextChanged);
    connect(m_editor, &OverlayTextEditor::editingFinished, this,
            &OverlayCanvasWidget::endTextEditing);
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
    update();
}

// Proposes a size to the object and then follows the frame it returns, so editor and object stay
// aligned even if the object settles on another one.
void OverlayCanvasWidget::editorTextChanged()
{
    if (!m_editor || !m_editing || !m_canvas) return;
    // Grows from its top left corner, as far as the canvas goes.
    const QSize needed = m_editor->neededSize(m_editing->minimumEditSize());
    const QSize canvasSize = size();
    QRect r = m_editor->geometry();
    r.setSize(needed.boundedTo(canvasSize));
    // The flip is its own inverse: widget to model is the same mapping.
    const QRectF frame = m_editing->textDidChange(m_editor->toPlainText(), toWidget(QRectF(r)));
    // Uses the same inset as beginEditor(), so the editor doesn't shift at the first keystroke.
    m_editor->setGeometry(toWidget(frame.adjusted(1, 1, -1, -1)).toAlignedRect());
}

// Hands over the final text only; the editor itself is removed when the canvas announces the end
// and dropEditor() runs.
void OverlayCanvasWidget::endTextEditing()
{
    if (!m_editor || !m_editing) return;
    // dropEditor() may run during the next call and reset m_editing, so a local pointer keeps the
    // object alive until that call returns.
    const OverlayObjectPtr object = m_editing;
    object->textDidEndEditing(m_editor->toPlainText());
}

// The end of editing for any other object is ignored, so it can't close the present editor.
void OverlayCanvasWidget::dropEditor(OverlayViewObject* object)
{
    if (!m_editor || m_editing.get() != object) return;
    OverlayTextEditor* editor = m_editor;
    // The members are cleared before the editor is hidden. Hiding takes the focus from it, and a
    // finish reported at that moment would otherwise end the same edit again.
    m_editor = nullptr;
    m_editing.reset();
    editor->disconnect(this);
    editor->hide();
    // It may be in the middle of its own key handling.
    editor->deleteLater();
    setFocus(Qt::OtherFocusReason);
    update();
}
