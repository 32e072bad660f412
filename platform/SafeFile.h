#pragma once
// Writing a whole file so that a failure keeps what was there: the bytes go to
// a new file beside the target, which replaces it only once it is complete on
// the disk. A failure is described by its cause, for the user.

#include <QByteArray>
#include <QString>

namespace SafeFile {

// Writes `bytes` to `path`; an existing file keeps its permissions. On failure
// the old file is untouched, nothing is left beside it, and `error` names the cause.
bool write(const QString& path, const QByteArray& bytes, QString* error);

// The user's text for a failed write of `path` with the system's error number.
QString describeWriteError(int errorNumber, const QString& path);

} // namespace SafeFile
