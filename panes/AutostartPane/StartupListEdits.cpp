/*
 * Edits a startup list by value for drag and drop. A dragged row is packed into bytes, read back
 * with a bounds check and then moved; dropped files are filtered and inserted one after another.
 * The work is done on a copy, so the caller's list keeps its entries and order, and an empty
 * optional means the edit was refused.
 */
#include "panes/AutostartPane/StartupListEdits.h"

#include <QFileInfo>
#include <cstring>

namespace StartupListEdits {

QByteArray encodeRow(int row)
{
    const qint32 value = row;
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

std::optional<int> decodeRow(const QByteArray& payload, int count)
{
    qint32 value = -1;
    if (payload.size() != qsizetype(sizeof value)) return std::nullopt;
    // Copying the bytes out puts no alignment demand on the payload. With a count of 3, rows 0 to
    // 2 pass the check below, while -1 and 3 are refused.
    std::memcpy(&value, payload.constData(), sizeof value);
    if (value < 0 || value >= count) return std::nullopt;
    return value;
}

bool contains(const StartupItemList& list, const StartupItem& item)
{
    for (const auto& other : list)
        if (other && other->isEqual(item)) return true;
    return false;
}

std::optional<StartupItemList> moveRow(const StartupItemList& list, int source, int dropRow)
{
    const int count = int(list.size());
    if (source < 0 || source >= count || dropRow < -1 || dropRow > count) return std::nullopt;
    StartupItemList moved = list;
    const auto copy = list[size_t(source)]->copy();
    // For A, B, C, source 0 with dropRow 2 inserts at 2, then erases index 0: B, A, C. Source 2
    // with dropRow 0 erases index 3: C, A, B.
    const int at = dropRow == -1 ? count : dropRow;
    moved.insert(moved.begin() + at, copy);
    // The old entry moved one down when the copy went in before it.
    moved.erase(moved.begin() + (source >= at ? source + 1 : source));
    return moved;
}

std::optional<StartupItemList> insertFiles(const StartupItemList& list, const QStringList& paths,
                                           int dropRow, const ItemMaker& make)
{
    StartupItemList changed = list;
    int at = dropRow < 0 || dropRow > int(list.size()) ? -1 : dropRow;
    bool valid = false;
    for (const QString& path : paths) {
        if (!isValidStartupDropFile(path)) continue;
        valid = true;
        const auto item = make(path);
        // The check runs against the growing copy, so an item equal to one just inserted is passed
        // over too. When every valid file is skipped here, the list still comes back, unchanged.
        if (!item || contains(changed, *item)) continue;
        if (at == -1) {
            changed.push_back(item);
        } else {
            changed.insert(changed.begin() + at, item);
            // Stepping past the new item keeps the dropped files in their given order.
            ++at;
        }
    }
    if (!valid) return std::nullopt;
    return changed;
}

bool isValidStartupDropFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool showsInDocumentsMode(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) return false;
    if (info.isDir()) return true;
    return info.suffix().compare(StartupItem::OwnDocumentSuffix, Qt::CaseInsensitive) == 0;
}

} // namespace StartupListEdits
