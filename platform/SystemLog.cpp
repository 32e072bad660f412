#include "platform/SystemLog.h"

#include "platform/InfoDictionary.h"

#include <mutex>
#include <syslog.h>

namespace SystemLog {

void write(const QString& message)
{
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("pictavo", LOG_PID, LOG_USER); });
    syslog(LOG_NOTICE, "%s", message.toUtf8().constData());
}

void trace(const QString& message)
{
    if (InfoDictionary::verboseLogging()) write(message);
}

} // namespace SystemLog
