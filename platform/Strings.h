#pragma once
// String tables: one JSON file per table with our English texts. Formats use
// QString::arg; text from outside is never used as a format.

#include <QString>

namespace Strings {

inline const QString MainTable = QStringLiteral("main");

// The text of `key` in `table`; `found` tells whether the table has it.
// A missing key answers the key itself.
QString lookup(const QString& table, const QString& key, bool* found = nullptr);

// The main table's text of `key`.
QString localized(const QString& key);

// "Error Code: %ld" filled with `code` in signed decimal.
QString errorCodeKey(const QString& prefix, qint64 code);

// The message for an error code in a table whose keys have the form
// "<prefix>: <code>", or the main table's "UNKNOWN_ERROR" when it has no entry.
QString errorMessage(const QString& table, const QString& prefix, qint64 code);

// Adds or replaces texts at run time (tests and plug-ins).
void addText(const QString& table, const QString& key, const QString& text);

} // namespace Strings
