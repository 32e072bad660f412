/*
 * Draws a week as a grid of hour cells and lets the mouse edit it. A press fixes the starting
 * week, the anchor cell and whether cells are set or cleared; each move rebuilds the selection
 * from that starting week, and the release reports the result. Cell numbers run along a day's
 * hours and then on to the next day, so a run can cross rows. setWeek changes the shown week
 * without sending the signal.
 */
#include "pipeline/ui/ActiveHoursGrid.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {
constexpr int Columns = HXScheduleStage::HoursPerDay;
constexpr int Rows = HXScheduleStage::DaysPerWeek;
} // namespace

ActiveHoursGrid::ActiveHoursGrid(QWidget* parent) : QWidget(parent)
{
    const QFontMetrics metrics(font());
    // QLocale numbers Monday 1 to Sunday 7, so row 0, Sunday, asks for 7. The widest name sets the
    // left margin.
    for (int day = 0; day < Rows; ++day)
        m_left = std::max(m_left, metrics.horizontalAdvance(
                                      QLocale().dayName(day == 0 ? 7 : day, QLocale::ShortFormat)));
    m_left += 6;
    m_top = metrics.height() + 2;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ActiveHoursGrid::setWeek(const HXScheduleStage::Week& week)
{
    if (week == m_week) return;
    m_week = week;
    update();
}

QSize ActiveHoursGrid::sizeHint() const
{
    return QSize(m_left + Columns * CellSize + 1, m_top + Rows * CellSize + 1);
}

QRect ActiveHoursGrid::cellRect(int index) const
{
    const int hour = index % Columns;
    const int day = index / Columns;
    return QRect(m_left + hour * CellSize, m_top + day * CellSize, CellSize, CellSize);
}

int ActiveHoursGrid::cellAt(const QPoint& point) const
{
    const int x = point.x() - m_left;
    const int y = point.y() - m_top;
    // The negative test comes before the division, which rounds toward zero: -5 / 15 is 0 and
    // would pass for the first column.
    if (x < 0 || y < 0 || x >= Columns * CellSize || y >= Rows * CellSize) return -1;
    return HXScheduleStage::cellIndex(x / CellSize, y / CellSize);
}

int ActiveHoursGrid::clampedCellAt(const QPoint& point) const
{
    const int hour = std::clamp((point.x() - m_left) / CellSize, 0, Columns - 1);
    const int day = std::clamp((point.y() - m_top) / CellSize, 0, Rows - 1);
    return HXScheduleStage::cellIndex(hour, day);
}

QPoint ActiveHoursGrid::cellCenter(int hour, int day) const
{
    return cellRect(HXScheduleStage::cellIndex(hour, day)).center();
}

void ActiveHoursGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colors = palette();
    painter.setPen(colors.color(QPalette::WindowText));
    for (int day = 0; day < Rows; ++day) {
        const QRect row(0, m_top + day * CellSize, m_left - 4, CellSize);
        painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter,
                         QLocale().dayName(day == 0 ? 7 : day, QLocale::ShortFormat));
    }
    for (int hour = 0; hour < Columns; hour += 6)
        painter.drawText(QRect(m_left + hour * CellSize, 0, 3 * CellSize, m_top),
                         Qt::AlignLeft | Qt::AlignBottom, QString::number(hour));

    painter.fillRect(QRect(m_left, m_top, Columns * CellSize + 1, Rows * CellSize + 1), Qt::gray);
    const QColor on = isEnabled() ? colors.color(QPalette::Highlight)
                                  : colors.color(QPalette::Disabled, QPalette::Highlight);
    // Leaves the top and left pixel of each cell gray, which draws the grid lines.
    for (int i = 0; i < HXScheduleStage::HoursPerWeek; ++i)
        painter.fillRect(cellRect(i).adjusted(1, 1, 0, 0),
                         m_week.test(size_t(i)) ? on : QColor(Qt::white));
}

void ActiveHoursGrid::mousePressEvent(QMouseEvent* event)
{
    const int cell = cellAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || cell < 0) return;
    const auto modifiers = event->modifiers();
    // Without an earlier press there is no anchor, and Shift falls through to the cases below.
    // With one, the anchor stays put.
    if (modifiers & Qt::ShiftModifier && m_anchor >= 0) {
        m_base = m_week;
        m_adding = true;
    } else if (modifiers & Qt::ControlModifier) {
        m_base = m_week;
        m_adding = !m_week.test(size_t(cell));
        m_anchor = cell;
    } else {
        m_base.reset();
        m_adding = true;
        m_anchor = cell;
    }
    m_tracking = true;
    select(cell);
}

void ActiveHoursGrid::mouseMoveEvent(QMouseEvent* event)
{
    if (m_tracking) select(clampedCellAt(event->position().toPoint()));
}

void ActiveHoursGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_tracking || event->button() != Qt::LeftButton) return;
    m_tracking = false;
    emit weekEdited(m_week);
}

void ActiveHoursGrid::select(int to)
{
    // Starts over from m_base, so dragging back undoes cells passed before: with the anchor at 30,
    // going to 35 and back to 32 returns 33 to 35 to their earlier state.
    HXScheduleStage::Week week = m_base;
    for (int i = std::min(m_anchor, to); i <= std::max(m_anchor, to); ++i)
        week.set(size_t(i), m_adding);
    if (week == m_week) return;
    m_week = week;
    update();
}
