/*
 * Adjusts the standard item delegate so rows have a minimum height and icons a fixed size, leaving
 * the painting to the base class.
 */
#include "delivery/ui/FSBrowserCell.h"

QSize FSBrowserCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize standard = QStyledItemDelegate::sizeHint(option, index);
    // RowHeight is a minimum: a standard height of 17 becomes 20, while 26 stays 26, so large
    // fonts are not cut off.
    return QSize(standard.width() + 8, qMax(standard.height(), RowHeight));
}

void FSBrowserCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Set after the base call, which fills the option from the model and could otherwise replace
    // the size.
    option->decorationSize = QSize(IconSide, IconSide);
}
