#pragma once
// The system log (syslog). Text is always passed as data, never as a format.

#include <QString>
#include <functional>

namespace SystemLog {

void write(const QString& message);
// Written only when the information dictionary's "VerboseLogging" is on.
void trace(const QString& message);
// Also hands every written line to `observer` (tests read what was logged); none stops it.
void setObserver(std::function<void(const QString&)> observer);

} // namespace SystemLog
