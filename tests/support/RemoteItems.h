#pragma once
// Remote folder items as short strings that checks compare.

#include "delivery/RemoteListing.h"

#include <QStringList>

// "d:name" for a folder, "f:name" for anything else, in the items' order.
inline QStringList describedInOrder(const QList<RemoteItem>& items)
{
    QStringList out;
    for (const RemoteItem& item : items)
        out << (item.folder ? QStringLiteral("d:") : QStringLiteral("f:")) + item.name;
    return out;
}

// The same sorted: what a folder holds, whatever order the server sent it in.
inline QStringList described(const QList<RemoteItem>& items)
{
    QStringList out = describedInOrder(items);
    out.sort();
    return out;
}
