#pragma once
// The segmented tab switch: cells in the order of addition, each with a title
// and an optional image; no cell is selected (-1) until the first selection.

#include <QImage>
#include <QStringList>
#include <QWidget>
#include <vector>

class NVViewSwitch;

class ViewSwitchDelegate
{
public:
    virtual ~ViewSwitchDelegate() = default;
    // Sent after every change of the selected index.
    virtual void viewSwitchSelectionChanged(NVViewSwitch* viewSwitch) {}
};

class NVViewSwitch : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MinimumCellWidth = 26;
    static constexpr int CapWidth = 26;
    static constexpr int DividerWidth = 1;
    static constexpr int FontPointSize = 11;

    explicit NVViewSwitch(QWidget* parent = nullptr);

    void addCell(const QString& title, const QImage& image = QImage());
    ViewSwitchDelegate* delegate() const { return m_myDelegate; }
    void setDelegate(ViewSwitchDelegate* delegate) { m_myDelegate = delegate; }

    int value() const { return m_curValue; }
    void setValue(int index);
    void selectWithTitle(const QString& title);
    QStringList titles() const;
    int cellCount() const { return int(m_cells.size()); }
    int cellWidth(int index) const;
    // The cell under a point, or -1.
    int cellAt(const QPoint& point) const;
    QRect cellRect(int index) const;

    // The width a cell of that title and image takes.
    static int widthForCell(const QString& title, const QImage& image);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Cell
    {
        QString title;
        QImage image;
        int width;
    };

    std::vector<Cell> m_cells;
    int m_curValue = -1;
    int m_curHilight = -1;
    int m_pressedCell = -1;
    ViewSwitchDelegate* m_myDelegate = nullptr;
};
