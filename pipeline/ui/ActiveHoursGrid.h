#pragma once
// The active-hours grid: one row per day (Sunday at the top), one column per
// hour. Pressing and dragging selects the run of cells between the two, in
// reading order; a press with Control adds or removes a run, one with Shift
// extends the selection from the last press.

#include "pipeline/HXScheduleStage.h"

#include <QWidget>

class ActiveHoursGrid : public QWidget
{
    Q_OBJECT
public:
    static constexpr int CellSize = 15;

    explicit ActiveHoursGrid(QWidget* parent = nullptr);

    HXScheduleStage::Week week() const { return m_week; }
    void setWeek(const HXScheduleStage::Week& week);

    // The cell under a point of the widget, or -1 outside the cells.
    int cellAt(const QPoint& point) const;
    // The centre of a cell, in widget coordinates.
    QPoint cellCenter(int hour, int day) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The user changed the selection; sent once, when the mouse is released.
    void weekEdited(const HXScheduleStage::Week& week);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect cellRect(int index) const;
    int clampedCellAt(const QPoint& point) const;
    void select(int to);

    HXScheduleStage::Week m_week;
    HXScheduleStage::Week m_base;
    int m_anchor = -1;
    bool m_adding = true;
    bool m_tracking = false;
    int m_left = 0;
    int m_top = 0;
};
