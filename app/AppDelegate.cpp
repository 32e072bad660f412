#include "app/AppDelegate.h"

#include "app/PowerEvents.h"
#include "app/ServiceProvider.h"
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

QString AppDelegate::preferredDateFormatter()
{
    m_defaults->synchronize();
    const QLocale locale;
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.timeFormat(QLocale::ShortFormat);
}

QString AppDelegate::formatDate(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime(), shared().preferredDateFormatter());
}

void AppDelegate::waitCursor(bool busy)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (busy && !m_waitCursorShown)
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    else if (!busy && m_waitCursorShown)
        QGuiApplication::restoreOverrideCursor();
    m_waitCursorShown = busy;
}

QString AppDelegate::fileSizeString(qint64 bytes) const
{
    const QLocale locale;
    if (bytes == 0) return QStringLiteral("--");
    if (bytes <= 1023)
        return locale.toString(bytes) + Strings::localized(QStringLiteral("BYTE_VALUE_TYPE"));
    if (bytes <= 1048575)
        return locale.toString(double(bytes) / 1024.0, 'f', 1) +
               Strings::localized(QStringLiteral("KBYTE_VALUE_TYPE"));
    return locale.toString(double(bytes) / 1048576.0, 'f', 2) +
           Strings::localized(QStringLiteral("MBYTE_VALUE_TYPE"));
}
