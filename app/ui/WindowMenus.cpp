/*
 * Adds application-wide commands to the menus of document windows as these appear. An event filter
 * on the application object passes a document window that is being shown to decorate, which finds
 * the Help and Edit menus by their localized titles and appends an item for each callback that is
 * set. A property on the window records that this has been done.
 */
#include "app/ui/WindowMenus.h"

#include "platform/Strings.h"
#include "platform/ui/DocumentWindow.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

namespace {
QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

constexpr const char* DecoratedProperty = "pictavoWindowMenus";

// Compares the exact text, so the menus must have been titled from the same localized strings;
// null when there is no match.
QMenu* menuTitled(QMainWindow& window, const QString& title)
{
    for (QAction* action : window.menuBar()->actions())
        if (action->menu() && action->text() == title) return action->menu();
    return nullptr;
}
} // namespace

WindowMenus::WindowMenus(Actions actions, QObject* parent)
    : QObject(parent), m_actions(std::move(actions))
{
    // The application object must exist by now; otherwise no filter is installed and decorate has
    // to be called directly.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

void WindowMenus::decorate(QMainWindow& window)
{
    if (window.property(DecoratedProperty).toBool()) return;
    // A window is shown again after being hidden, and without this mark its items would double.
    // The mark is set even if a menu is missing, so the menus must be in place before the first
    // call.
    window.setProperty(DecoratedProperty, true);
    if (QMenu* help = menuTitled(window, text("MENU_HELP"))) {
        help->addSeparator();
        // An empty callback gets no item, so the lambda never calls an empty function.
        if (m_actions.checkForUpdates)
            connect(help->addAction(text("MENU_CHECK_FOR_UPDATES")), &QAction::triggered, this,
                    [this] { m_actions.checkForUpdates(); });
        if (m_actions.about) {
            QAction* about =
                help->addAction(text("MENU_ABOUT").arg(QCoreApplication::applicationName()));
            // The roles let Qt move About and Preferences to the application menu on macOS.
            about->setMenuRole(QAction::AboutRole);
            connect(about, &QAction::triggered, this, [this] { m_actions.about(); });
        }
    }
    if (QMenu* edit = menuTitled(window, text("MENU_EDIT")); edit && m_actions.preferences) {
        edit->addSeparator();
        QAction* preferences = edit->addAction(text("MENU_PREFERENCES"));
        preferences->setMenuRole(QAction::PreferencesRole);
        preferences->setShortcut(QKeySequence::Preferences);
        connect(preferences, &QAction::triggered, this, [this] { m_actions.preferences(); });
    }
}

bool WindowMenus::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show)
        if (auto* window = qobject_cast<DocumentWindow*>(watched)) decorate(*window);
    // The event is passed on, so the window still handles its own show event.
    return QObject::eventFilter(watched, event);
}
