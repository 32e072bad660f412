/*
 * Key presses go through event() to keyPressEvent(), which sends undo and redo to the two stored
 * handlers, turns Return, Enter and Tab into the end of the edit and leaves other keys to the base
 * class. A loss of focus can end the edit as well. Both routes share m_finished, which nothing
 * here resets, so an editor emits editingFinished at most once. neededSize() only measures;
 * resizing the widget is left to its owner.
 */
#include "overlay/ui/OverlayTextEditor.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>
#include <cmath>

OverlayTextEditor::OverlayTextEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
    document()->setDocumentMargin(Inset);
    // Fixed colours keep the editor black on white even when the application runs with a dark
    // palette.
    QPalette p = palette();
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
}

void OverlayTextEditor::setUndoHandlers(std::function<void()> undo, std::function<void()> redo)
{
    m_undo = std::move(undo);
    m_redo = std::move(redo);
}

// Takes the larger of text and minimum in each direction, rounds up, then adds the margins. Text
// of 30.4 by 15 with a minimum of 20 by 16 gives 31 + 8 + 2 = 41 wide and 16 + 8 = 24 high.
QSize OverlayTextEditor::neededSize(const QSizeF& minimum) const
{
    const QFontMetricsF metrics(font());
    QString text = toPlainText();
    // A last empty line counts as a line.
    if (text.isEmpty() || text.endsWith(QLatin1Char('\n'))) text += QLatin1Char(' ');
    QSizeF size = metrics.boundingRect(QRectF(), Qt::AlignLeft, text).size();
    size = size.expandedTo(minimum);
    // Room for the cursor beside the last character.
    return QSize(int(std::ceil(size.width())) + 2 * Inset + 2,
                 int(std::ceil(size.height())) + 2 * Inset);
}

bool OverlayTextEditor::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The window's Undo and Redo take these: the step belongs to the document.
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) {
            // Ignoring the event leaves the key free for a window shortcut, and returning here
            // keeps the base class from claiming it. If no shortcut takes it, it comes back as a
            // key press for the handlers.
            event->ignore();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The base class would use Tab and Backtab to move the focus, so they are handed over
        // before it sees them.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void OverlayTextEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Undo)) {
        if (m_undo) m_undo();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        if (m_redo) m_redo();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // As in a field editor, Alt or Ctrl with Return starts a new line.
        if (event->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) {
            insertPlainText(QStringLiteral("\n"));
            return;
        }
        [[fallthrough]];
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // The flag is set before the signal: a slot that hides the editor causes a focus loss,
        // which must not emit again.
        if (!m_finished) {
            m_finished = true;
            emit editingFinished();
        }
        return;
    default:
        QPlainTextEdit::keyPressEvent(event);
    }
}

void OverlayTextEditor::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    // A window losing its activation, or a menu opening, leaves the edit open.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
        reason == Qt::MenuBarFocusReason)
        return;
    if (!m_finished) {
        m_finished = true;
        emit editingFinished();
    }
}

bool OverlayTextEditor::canInsertFromMimeData(const QMimeData* source) const
{
    return source && source->hasText();
}

void OverlayTextEditor::insertFromMimeData(const QMimeData* source)
{
    // Plain text only: no pictures, no formatting.
    if (source && source->hasText()) insertPlainText(source->text());
}
