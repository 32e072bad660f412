#pragma once
// Every test process runs in a scratch home: its own configuration, data and
// temporary folders, removed when the process ends.

#include <QByteArray>
#include <QString>

namespace TestSupport {

// The scratch folder of this process.
QString scratchDir();
// A new empty folder inside the scratch folder.
QString makeDir(const QString& name);
// Fresh user defaults and a fresh application delegate over them.
void resetPreferences();
// Writes a file (with `mode`, when one is given); its path, or empty on failure.
QString writeFile(const QString& path, const QByteArray& bytes, int mode = -1);
// A file's permission bits, or -1.
int fileMode(const QString& path);

} // namespace TestSupport
