#pragma once
// Small path helpers shared by the subsystems.

#include <QString>

namespace FilePaths {

// A leading "~" or "~/" becomes the user's home folder; other paths stay as they are.
QString expandTilde(const QString& path);

} // namespace FilePaths
