/*
 * Hands each message to the observer, if one is set, and then to syslog; trace() does so only when
 * verbose logging is on.
 */
#include "platform/SystemLog.h"

#include "platform/InfoDictionary.h"

#include <mutex>
#include <syslog.h>

namespace SystemLog {

namespace {
std::mutex g_observerMutex;
std::function<void(const QString&)> g_observer;
} // namespace

void setObserver(std::function<void(const QString&)> observer)
{
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

void write(const QString& message)
{
    {
        std::lock_guard lock(g_observerMutex);
        // Called with the mutex held, so an observer must not call write() or setObserver(): it
        // would lock the same mutex twice.
        if (g_observer) g_observer(message);
    }
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("pictavo", LOG_PID, LOG_USER); });
    syslog(LOG_NOTICE, "%s", message.toUtf8().constData());
}

void trace(const QString& message)
{
    if (InfoDictionary::verboseLogging()) write(message);
}

} // namespace SystemLog
