#pragma once
// The rows of the log window: the log's entries as they were at the last
// reload, never the live log, so the view's row count only changes when the
// model says so.

#include "pipeline/GenericLog.h"

#include <QAbstractListModel>
#include <deque>

class GenericLogListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Drops the rows the log has dropped since and appends the entries it has
    // added; rows that stay keep their place in a selection.
    void reload(const GenericLog& log);
    // The line of a row, empty out of range.
    QString lineAt(int row) const;
    // The lines of the rows in row order, each followed by a line feed.
    QString textOfRows(QList<int> rows) const;

private:
    std::deque<GenericLogEntry> m_rows;
    // The log's number of m_rows.front().
    quint64 m_firstSequence = 0;
};
