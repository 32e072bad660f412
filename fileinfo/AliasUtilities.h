#pragma once
// Alias records: a persistent reference to a file or folder that finds it again
// after it was renamed or moved, kept as opaque bytes in documents and settings.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <memory>

// The notification by which a request reaches the alias resolver. Its user
// information holds ResolveAliasRequestKey: an AliasRequest whose dictionary carries
// "alias" (the record, set by the requester) and "aliasPath" (set by the
// resolver, only on success).
inline const QString HXSResolveAliasNotify = QStringLiteral("HXSResolveAliasNotify");
inline const QString ResolveAliasRequestKey = QStringLiteral("request");
inline const QString ResolveAliasKey = QStringLiteral("alias");
inline const QString ResolveAliasPathKey = QStringLiteral("aliasPath");
using AliasRequest = QVariantMap;

// The alias record of the existing file or folder at `path`; none for a null or
// empty path or when nothing is there. Holds the file lock.
QByteArray AU_CreateAliasObjectFromPath(const QString& path);
// The current path of the record's file; none when it cannot be found, when the
// record cannot be read, or when the process has no alias resolver. Holds the
// file lock for the whole exchange with the resolver.
QString AU_GetPathFromAliasObject(const QByteArray& alias);

// The folder searched for a file that is neither at its path nor in its old
// folder; an empty path means the user's home folder.
void AU_SetAliasSearchRoot(const QString& folder);
QString AU_AliasSearchRoot();

namespace AliasRecord {

// The record of `path` (already absolute and clean); none when nothing is there.
QByteArray make(const QString& absolutePath);
// Finds the record's file: at its path, then by identity in its old folder, then
// by a bounded search of the search root. None when not found or not a record.
QString resolve(const QByteArray& record);

} // namespace AliasRecord

Q_DECLARE_METATYPE(std::shared_ptr<AliasRequest>)
