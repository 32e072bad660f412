/*
 * Draws a row of tabs with titles, images or both, and tracks which one is selected. Adding a cell
 * measures it and fixes the widget's width to the whole row; cellRect() then gives the geometry
 * that both painting and hit testing use. A mouse press marks a cell, moving toggles its
 * highlight, and a release inside it goes through setValue(), which stores the index before
 * telling the delegate.
 */
#include "platform/ui/NVViewSwitch.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// Shared by measuring and painting, so the cell widths fit the text that is drawn.
QFont switchFont()
{
    QFont font;
    font.setPointSize(NVViewSwitch::FontPointSize);
    return font;
}
} // namespace

NVViewSwitch::NVViewSwitch(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(24);
    setFixedWidth(0);
}

int NVViewSwitch::widthForCell(const QString& title, const QImage& image)
{
    int width = 0;
    // The 8 covers the text's side margins and the fraction is cut off: an advance of 40.6 gives
    // 48. A 16 pixel image beside it adds 16 + 4, making 68, unless the minimum is larger.
    if (!title.isEmpty()) width = int(QFontMetricsF(switchFont()).horizontalAdvance(title) + 8);
    if (!image.isNull()) width += image.width() + (title.isEmpty() ? 0 : 4);
    return width <= MinimumCellWidth - 1 ? MinimumCellWidth : width;
}

void NVViewSwitch::addCell(const QString& title, const QImage& image)
{
    m_cells.push_back({title, image, widthForCell(title, image)});
    int total = 0;
    for (const Cell& cell : m_cells)
        total += cell.width;
    // Dividers stand only between cells, so three cells have two.
    total += DividerWidth * (int(m_cells.size()) - 1);
    if (total != width()) setFixedWidth(total);
    update();
}

QSize NVViewSwitch::sizeHint() const
{
    return QSize(width(), height());
}

int NVViewSwitch::cellWidth(int index) const
{
    return index >= 0 && index < cellCount() ? m_cells[size_t(index)].width : 0;
}

QRect NVViewSwitch::cellRect(int index) const
{
    // Cell 2 starts after the widths of cells 0 and 1 and two dividers. An index without a cell
    // gets an empty rectangle.
    int x = 0;
    for (int i = 0; i < cellCount(); ++i) {
        if (i > 0) x += DividerWidth;
        if (i == index) return QRect(x, 0, m_cells[size_t(i)].width, height());
        x += m_cells[size_t(i)].width;
    }
    return QRect();
}

int NVViewSwitch::cellAt(const QPoint& point) const
{
    if (point.y() < 0 || point.y() >= height()) return -1;
    // A point on a divider lies in no cell and gives -1.
    for (int i = 0; i < cellCount(); ++i)
        if (cellRect(i).contains(point)) return i;
    return -1;
}

QStringList NVViewSwitch::titles() const
{
    QStringList list;
    for (const Cell& cell : m_cells)
        list << cell.title;
    return list;
}

void NVViewSwitch::setValue(int index)
{
    // Setting the same index again does not notify the delegate, while a change made from code
    // notifies it just as a click does. An index outside the cells is stored too and leaves no tab
    // selected.
    if (index == m_curValue) return;
    m_curValue = index;
    // A screen reader names the switch by its selected tab.
    setAccessibleName(index >= 0 && index < cellCount() ? m_cells[size_t(index)].title : QString());
    update();
    if (m_myDelegate) m_myDelegate->viewSwitchSelectionChanged(this);
}

void NVViewSwitch::selectWithTitle(const QString& title)
{
    // The first match wins, and an unknown title keeps the current selection.
    for (int i = 0; i < cellCount(); ++i)
        if (m_cells[size_t(i)].title.compare(title, Qt::CaseInsensitive) == 0) {
            setValue(i);
            return;
        }
}

void NVViewSwitch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    m_pressedCell = cellAt(event->position().toPoint());
    m_curHilight = m_pressedCell;
    update();
}

void NVViewSwitch::mouseMoveEvent(QMouseEvent* event)
{
    // The press missed the cells, so there is nothing to track.
    if (m_pressedCell < 0) return;
    // Only the pressed cell can light up: dragging off it clears the highlight and returning
    // restores it, but a neighbour never takes over.
    const int hilight =
        cellRect(m_pressedCell).contains(event->position().toPoint()) ? m_pressedCell : -1;
    if (hilight != m_curHilight) {
        m_curHilight = hilight;
        update();
    }
}

void NVViewSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_pressedCell < 0) return;
    // The press state is copied and cleared before setValue(), so the delegate is called with no
    // press in progress.
    const int pressed = m_pressedCell;
    const bool inside = cellRect(pressed).contains(event->position().toPoint());
    m_pressedCell = -1;
    m_curHilight = -1;
    if (inside && pressed != m_curValue) setValue(pressed);
    update();
}

void NVViewSwitch::changeEvent(QEvent* event)
{
    // The colours depend on whether the window is active and on the palette, so these changes need
    // a repaint.
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

void NVViewSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const bool key = isActiveWindow();
    // The half-pixel inset puts the one-pixel outline on whole pixels.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(outline, 5, 5);
    painter.fillPath(frame, pal.button());
    // Clips the square end cells to the rounded corners.
    painter.setClipPath(frame);
    for (int i = 0; i < cellCount(); ++i) {
        const QRect r = cellRect(i);
        const bool selected = i == m_curValue;
        const bool pressed = i == m_curHilight;
        // Selected in the key window: the highlight; selected elsewhere or pressed: a darker
        // button.
        QColor fill = pal.button().color();
        QColor text = pal.buttonText().color();
        if (selected && (key || pressed)) {
            // A pressed selected cell keeps the highlight colour, darkened, even in an inactive
            // window.
            fill = pressed ? pal.highlight().color().darker(120) : pal.highlight().color();
            text = pal.highlightedText().color();
        } else if (selected || pressed) {
            fill = pal.button().color().darker(125);
        }
        painter.fillRect(r, fill);
        if (i > 0)
            painter.fillRect(QRect(r.left() - DividerWidth, 0, DividerWidth, height()), pal.mid());
        const Cell& cell = m_cells[size_t(i)];
        // The end cells give up 2 more pixels on their outer side. A first cell 60 wide and 24
        // high, with others after it, leaves a slot at (4, 2) of 54x20.
        QRect slot =
            r.adjusted(i == 0 ? 2 : 0, 0, i == cellCount() - 1 ? -2 : 0, 0).adjusted(2, 2, -2, -2);
        if (!cell.image.isNull()) {
            const QSize size = cell.image.size();
            const int x = cell.title.isEmpty() ? slot.center().x() - size.width() / 2 : slot.left();
            painter.drawImage(QPoint(x, slot.center().y() - size.height() / 2), cell.image);
            // The gap of 4 matches the one counted in widthForCell().
            if (!cell.title.isEmpty()) slot.setLeft(slot.left() + size.width() + 4);
        }
        if (!cell.title.isEmpty()) {
            painter.setFont(switchFont());
            painter.setPen(text);
            painter.drawText(slot, Qt::AlignCenter, cell.title);
        }
    }
    // The outline runs along the clip's edge, so clipping would cut off its outer half.
    painter.setClipping(false);
    painter.setPen(pal.mid().color());
    painter.drawPath(frame);
}
