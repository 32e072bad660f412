#pragma once
// The About panel: a frameless panel with the program's picture and, below
// it, credits that roll while the panel is shown. Any click or key closes it.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class NVRollingView;

class SplashPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SplashPanel(QWidget* content);

signals:
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class SplashPanelController : public QObject
{
    Q_OBJECT
public:
    static SplashPanelController& sharedInstance();
    SplashPanelController();
    ~SplashPanelController() override;

    void showSplashPanel() { showPanel(); }
    void dismissSplashPanel() { hidePanel(); }
    void showPanel();
    void hidePanel();

    SplashPanel* panel() const { return m_panelToDisplay; }
    NVRollingView* creditsView() const { return m_splashCreditsView; }
    const QTimer& rollingTimer() const { return m_rollingTimer; }

    // The About picture: the program's icon, name and version.
    static QImage aboutPicture();

private:
    QPointer<SplashPanel> m_panelToDisplay;
    NVRollingView* m_splashCreditsView = nullptr;
    QTimer m_rollingTimer;
};
