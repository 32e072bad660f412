#pragma once
// A view that accepts dragged items on behalf of another object.

#include <QPointF>
#include <QStringList>
#include <QWidget>

class QMimeData;

class GenericDragTarget
{
public:
    virtual ~GenericDragTarget() = default;
    virtual bool canHandleDrag(const QMimeData* pasteboard) { return false; }
    // `point` is in the view's own coordinates.
    virtual void handleDrag(const QMimeData* pasteboard, const QPointF& point, QWidget* fromView) {}
};

class GenericDragReceiverView : public QWidget, public GenericDragTarget
{
    Q_OBJECT
public:
    static constexpr int HighlightWidth = 3;

    explicit GenericDragReceiverView(QWidget* parent = nullptr);

    // The target is not owned and must outlive the view; only the listed MIME types are offered to
    // it.
    void setupForDragTypes(const QStringList& types, GenericDragTarget* target);
    bool dragHilightState() const { return m_dragHilightState; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool offersType(const QMimeData* data) const;
    void setHilight(bool on);

    GenericDragTarget* m_targetObject = nullptr;
    QStringList m_types;
    bool m_dragHilightState = false;
};
