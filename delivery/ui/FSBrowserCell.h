#pragma once
// How the path chooser's browser draws an item: its 16 x 16 icon in a strip
// at the left, the name beside it, rows 20 points high.

#include <QStyledItemDelegate>

class FSBrowserCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int IconSide = 16;
    static constexpr int RowHeight = 20;

    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
