#pragma once
// Every test process runs in a scratch home: its own configuration, data and
// temporary folders, removed when the process ends.

#include <QString>

namespace TestSupport {

// The scratch folder of this process.
QString scratchDir();
// A new empty folder inside the scratch folder.
QString makeDir(const QString& name);
// Fresh user defaults and a fresh application delegate over them.
void resetPreferences();

} // namespace TestSupport
