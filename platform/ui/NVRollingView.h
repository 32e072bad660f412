#pragma once
// Credits that roll upward without end: the text is rendered once into an
// image one view height taller than the text, which moves up a point a roll
// and starts again from below the view when it has passed.

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

class NVRollingView : public QWidget
{
    Q_OBJECT
public:
    // `html` is the credits text; none gives the two fallback lines.
    explicit NVRollingView(const QSize& size, const QString& html, QWidget* parent = nullptr);

    // Starts the credits again from below the view.
    void reset();
    // Moves the credits up by one point.
    void roll();

    QRect fullTextRect() const { return m_fullTextRect; }
    QRect displayRect() const { return m_displayRect; }
    const QImage& fullTextImage() const { return m_fullTextImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect m_fullTextRect;
    QRect m_displayRect;
    QImage m_fullTextImage;
};
