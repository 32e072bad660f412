#pragma once
// The startup-item pane's list edits, apart from the widgets: each takes a
// copy of the list and answers the changed copy, or nothing when refused.

#include "fileinfo/StartupItem.h"

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <optional>

namespace StartupListEdits {

inline const QString RowMimeType = QStringLiteral("application/x-pictavo-startup-item-row");

// A dragged row travels as its index in four bytes of the machine's order.
QByteArray encodeRow(int row);
// The row of a payload: exactly four bytes, within the list; else none.
std::optional<int> decodeRow(const QByteArray& payload, int count);

// Moves the item at `source` to the gap before `dropRow` (-1: the end).
std::optional<StartupItemList> moveRow(const StartupItemList& list, int source, int dropRow);

using ItemMaker = std::function<std::shared_ptr<StartupItem>(const QString& path)>;
// Inserts the valid files, in order, at the gap before `dropRow` (-1: the end),
// passing over invalid files, files no item can be made of, and those already
// listed. None when no valid file was met at all.
std::optional<StartupItemList> insertFiles(const StartupItemList& list, const QStringList& paths,
                                           int dropRow, const ItemMaker& make);

// An existing file that is not a folder.
bool isValidStartupDropFile(const QString& path);
// The add dialog's first filter: folders (to open them) and our documents.
bool showsInDocumentsMode(const QString& path);
bool contains(const StartupItemList& list, const StartupItem& item);

} // namespace StartupListEdits
