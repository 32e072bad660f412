/*
 * Owns the one shared delegate, made by the first shared() call or handed in by setShared.
 * Replacing it destroys the previous one, so references taken from shared() earlier end there. The
 * busy cursor is undone on destruction.
 */
#include "app/AppDelegate.h"

#include "app/PowerEvents.h"
#include "app/ServiceProvider.h"
#include "app/scripting/ScriptingTree.h"
#include "fileinfo/AliasResolver.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>

namespace {
std::unique_ptr<AppDelegate> g_shared;
}

AppDelegate& AppDelegate::shared()
{
    if (!g_shared) g_shared = std::make_unique<AppDelegate>();
    return *g_shared;
}

void AppDelegate::setShared(std::unique_ptr<AppDelegate> delegate)
{
    g_shared = std::move(delegate);
}

AppDelegate::AppDelegate(UserDefaults* defaults)
    : m_defaults(defaults ? defaults : &UserDefaults::standard())
{
}

AppDelegate::~AppDelegate()
{
    *m_alive = false;
    if (m_waitCursorShown) waitCursor(false);
}

void AppDelegate::waitCursor(bool busy)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    // The flag keeps at most one override of ours on Qt's cursor stack: after two busy calls, a
    // single call with false restores the cursor.
    if (busy && !m_waitCursorShown)
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    else if (!busy && m_waitCursorShown)
        QGuiApplication::restoreOverrideCursor();
    m_waitCursorShown = busy;
}

QImage AppDelegate::handleGraphic() const
{
    static const QImage knob(QStringLiteral(":/images/HandleGraphic.png"));
    return knob;
}
