#pragma once
// The programs this account chose to run around deliveries. A document names
// its delivery scripts by path, and a document can come from anywhere: a
// script runs only when the user of this account chose that very file (the
// panel, a drop or scripting), recorded by its real path and file identity,
// so a symlink or file swapped in later is not run.

#include <QString>

namespace ScriptTrust {

inline const QString TrustedScriptsKey = QStringLiteral("TrustedDeliveryScripts");

// Records the file now at `path` as chosen; false when there is no such file.
bool trust(const QString& path);
// Whether the file now at `path` is one this account chose.
bool isTrusted(const QString& path);

} // namespace ScriptTrust
