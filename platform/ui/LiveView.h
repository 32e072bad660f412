#pragma once
// The monitor's picture view: shows its picture unscaled and takes its size.

#include <QImage>
#include <QWidget>

class LiveView : public QWidget
{
    Q_OBJECT
public:
    explicit LiveView(QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    // A picture of another size than the view resizes the view and redraws its parent.
    void setImage(const QImage& image);

signals:
    // The view moved or changed size.
    void frameChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QImage m_image;
};
