/*
 * Makes a tool button into a drag source: a left press packs dragData() into a QDrag and runs it
 * at once, and the type built from the button's text tells the drop target what to create.
 */
#include "overlay/ui/ButtonWell.h"

#include "overlay/OverlayPasteboard.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

ButtonWell::ButtonWell(const QString& title, const QIcon& icon, QWidget* parent)
    : QToolButton(parent)
{
    setText(title);
    setIcon(icon);
    setIconSize(QSize(32, 32));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
}

QString ButtonWell::pboardType() const
{
    // The type follows the displayed text, so another caption means another type.
    return OverlayPasteboard::toolType(text());
}

// The caller owns the result; mousePressEvent() passes it on to the drag.
QMimeData* ButtonWell::dragData() const
{
    auto* data = new QMimeData;
    data->setData(pboardType(), QByteArray());
    return data;
}

void ButtonWell::mousePressEvent(QMouseEvent* event)
{
    // The well is never pressed: it starts a drag of its kind.
    if (event->button() != Qt::LeftButton) {
        QToolButton::mousePressEvent(event);
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData());
    drag->setPixmap(icon().pixmap(iconSize()));
    drag->setHotSpot(QPoint(iconSize().width() / 2, iconSize().height() / 2));
    // Returns when the drag is over.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
