/*
 * Builds the About panel on first use and keeps it for later showings. showPanel creates the
 * picture, the credits view and the panel, then starts the timer that advances the credits;
 * hidePanel stops the timer and hides the panel. The panel does not hide itself on a click or key:
 * it emits dismissed, which is connected to hidePanel, so the timer stops along with it.
 */
#include "app/ui/SplashPanelController.h"

#include "platform/InfoDictionary.h"
#include "platform/ui/NVRollingView.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int PictureWidth = 360;
constexpr int PictureHeight = 200;
constexpr int CreditsHeight = 140;
} // namespace

SplashPanel::SplashPanel(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Closing must only hide the panel, since the controller shows the same one again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(content);
    setStyleSheet(QStringLiteral("SplashPanel { border: 1px solid palette(mid); }"));
}

void SplashPanel::mousePressEvent(QMouseEvent*)
{
    emit dismissed();
}

void SplashPanel::keyPressEvent(QKeyEvent*)
{
    emit dismissed();
}

// The instance is never destroyed, so its destructor does not try to delete a widget after the
// application object is gone at exit.
SplashPanelController& SplashPanelController::sharedInstance()
{
    static SplashPanelController* shared = new SplashPanelController;
    return *shared;
}

SplashPanelController::SplashPanelController()
{
    // One roll step per 50 ms, about 20 a second. The timer is only set up here; showPanel starts
    // it.
    m_rollingTimer.setInterval(50);
    connect(&m_rollingTimer, &QTimer::timeout, this, [this] {
        if (m_splashCreditsView) m_splashCreditsView->roll();
    });
}

SplashPanelController::~SplashPanelController()
{
    delete m_panelToDisplay;
}

// Draws with the palette and font in force at the call. showPanel calls it only when it creates
// the panel, so a later theme change does not reach the picture already shown.
QImage SplashPanelController::aboutPicture()
{
    QImage picture(PictureWidth, PictureHeight, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QApplication::palette().color(QPalette::Window));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The window icon stands in when the theme has none; if that is null too, the icon's place
    // stays empty.
    const QIcon icon = QIcon::fromTheme(QStringLiteral("pictavo"), QApplication::windowIcon());
    const QRect iconRect(24, (PictureHeight - 96) / 2, 96, 96);
    if (!icon.isNull()) icon.paint(&painter, iconRect);
    QFont title = QApplication::font();
    title.setPointSizeF(title.pointSizeF() * 2.4);
    title.setBold(true);
    painter.setFont(title);
    // The icon covers x 24 to 119, as right() is the last column inside. The text thus starts at
    // 139 and is 360 - 119 - 32 = 209 wide, which leaves 12 pixels at the right edge.
    const QRect textRect(iconRect.right() + 20, 0, PictureWidth - iconRect.right() - 32,
                         PictureHeight);
    // Both lines are centred vertically in shifted rectangles: the name in 0 to 170, around 85,
    // the version in 40 to 200, around 120.
    painter.drawText(textRect.adjusted(0, 0, 0, -30), Qt::AlignLeft | Qt::AlignVCenter,
                     QCoreApplication::applicationName());
    painter.setFont(QApplication::font());
    painter.drawText(textRect.adjusted(0, 40, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("%1 (%2)").arg(InfoDictionary::version(),
                                                   QString::number(InfoDictionary::buildNumber())));
    return picture;
}

void SplashPanelController::showPanel()
{
    if (!m_panelToDisplay) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* picture = new QLabel(content);
        picture->setPixmap(QPixmap::fromImage(aboutPicture()));
        layout->addWidget(picture);
        QFile credits(QStringLiteral(":/Credits.html"));
        // If the credits cannot be opened, the view gets an empty text and the panel still
        // appears.
        const QString html =
            credits.open(QIODevice::ReadOnly) ? QString::fromUtf8(credits.readAll()) : QString();
        m_splashCreditsView = new NVRollingView(QSize(PictureWidth, CreditsHeight), html, content);
        layout->addWidget(m_splashCreditsView);
        m_panelToDisplay = new SplashPanel(content);
        connect(m_panelToDisplay, &SplashPanel::dismissed, this, &SplashPanelController::hidePanel);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // The size must be settled before the move, because the centre is worked out from the
            // panel's own rectangle.
            m_panelToDisplay->adjustSize();
            const QRect area = screen->availableGeometry();
            m_panelToDisplay->move(area.center() - m_panelToDisplay->rect().center());
        }
    }
    if (!m_rollingTimer.isActive()) m_rollingTimer.start();
    // Each showing starts the credits afresh, also when the panel is already visible.
    m_splashCreditsView->reset();
    m_panelToDisplay->show();
    m_panelToDisplay->raise();
    m_panelToDisplay->activateWindow();
}

// Can be called before the first showPanel: the timer is idle and the panel pointer null.
void SplashPanelController::hidePanel()
{
    m_rollingTimer.stop();
    if (m_panelToDisplay) m_panelToDisplay->hide();
}
