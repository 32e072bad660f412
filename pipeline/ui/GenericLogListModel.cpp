/*
 * Serves a copy of a log's entries as list rows and brings it up to date on reload by comparing
 * the log's sequence numbers with the rows held. Row r holds the entry numbered m_firstSequence +
 * r, which removals and insertions have to preserve.
 */
#include "pipeline/ui/GenericLogListModel.h"

#include <algorithm>

int GenericLogListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GenericLogListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() != 0) return QVariant();
    return lineAt(index.row());
}

QString GenericLogListModel::lineAt(int row) const
{
    if (row < 0 || size_t(row) >= m_rows.size()) return QString();
    return m_rows[size_t(row)].description();
}

QString GenericLogListModel::textOfRows(QList<int> rows) const
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString text;
    for (int row : rows)
        if (row >= 0 && size_t(row) < m_rows.size())
            text += m_rows[size_t(row)].description() + QLatin1Char('\n');
    return text;
}

void GenericLogListModel::reload(const GenericLog& log)
{
    // One past the last row held: with first number 10 and five rows, end is 15. If the log's
    // oldest entry is now 12, two rows go from the front before the new entries are appended.
    const quint64 end = m_firstSequence + m_rows.size();
    GenericLogSnapshot snapshot = log.snapshotSince(end);
    if (m_rows.empty()) {
        m_firstSequence = snapshot.firstSequence;
    } else if (snapshot.oldestSequence >= end) {
        // Every row is gone: one reset instead of removing and inserting them all.
        beginResetModel();
        m_rows.assign(snapshot.entries.begin(), snapshot.entries.end());
        m_firstSequence = snapshot.firstSequence;
        endResetModel();
        return;
    }
    if (snapshot.oldestSequence > m_firstSequence) {
        const int dropped = int(snapshot.oldestSequence - m_firstSequence);
        beginRemoveRows(QModelIndex(), 0, dropped - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + dropped);
        m_firstSequence = snapshot.oldestSequence;
        endRemoveRows();
    }
    if (!snapshot.entries.empty()) {
        const int first = int(m_rows.size());
        // The last argument is inclusive, hence the -1; the check for entries above keeps the
        // range from being empty.
        beginInsertRows(QModelIndex(), first, first + int(snapshot.entries.size()) - 1);
        m_rows.insert(m_rows.end(), std::make_move_iterator(snapshot.entries.begin()),
                      std::make_move_iterator(snapshot.entries.end()));
        endInsertRows();
    }
}
