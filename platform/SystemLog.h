#pragma once
// The system log (syslog). Text is always passed as data, never as a format.

#include <QString>

namespace SystemLog {

void write(const QString& message);
// Written only when the information dictionary's "VerboseLogging" is on.
void trace(const QString& message);

} // namespace SystemLog
