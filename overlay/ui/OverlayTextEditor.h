#pragma once
// The in-place editor of a text object on the canvas: plain text, no undo of
// its own (the document's undo reaches the object), ended by Return, Enter,
// Tab or a click elsewhere, but not by the window losing its activation.

#include <QPlainTextEdit>
#include <functional>

class OverlayTextEditor : public QPlainTextEdit
{
    Q_OBJECT
public:
    // Between the text and the editor's edge.
    static constexpr int Inset = 4;

    explicit OverlayTextEditor(QWidget* parent = nullptr);

    // The document's undo and redo, while the editor has the keyboard.
    void setUndoHandlers(std::function<void()> undo, std::function<void()> redo);
    // The size the text needs, at least `minimum` (the text "WW").
    QSize neededSize(const QSizeF& minimum) const;

signals:
    void editingFinished();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;

private:
    std::function<void()> m_undo;
    std::function<void()> m_redo;
    bool m_finished = false;
};
