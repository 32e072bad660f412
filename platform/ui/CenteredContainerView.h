#pragma once
// The widget of a scroll area that keeps one view centred with a soft shadow:
// as large as the visible area, larger where the view is, with a scroll bar
// only in a direction where the view does not fit.

#include <QPointer>
#include <QWidget>

class QScrollArea;

class CenteredContainerView : public QWidget
{
    Q_OBJECT
public:
    explicit CenteredContainerView(QWidget* parent = nullptr);
    ~CenteredContainerView() override;

    // Makes a scroll area holding a new container.
    static QScrollArea* makeScrollArea(CenteredContainerView* container, QWidget* parent = nullptr);

    QWidget* containedView() const { return m_containedView; }
    // The view becomes the only contained view (kept: owned by the container).
    void setContainedView(QWidget* view);
    // Lays out again; call after resizing the contained view.
    void frameChanged();
    void centerContainedView();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollArea* scrollArea() const;

    QPointer<QWidget> m_containedView;
};

// The same container under the names the monitor's and the overlay stage's forms use.
class MonitorContainerView : public CenteredContainerView
{
    Q_OBJECT
public:
    using CenteredContainerView::CenteredContainerView;
};

class OverlayContainerView : public CenteredContainerView
{
    Q_OBJECT
public:
    using CenteredContainerView::CenteredContainerView;
};
