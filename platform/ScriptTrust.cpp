#include "platform/ScriptTrust.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString PathKey = QStringLiteral("path");
const QString DeviceKey = QStringLiteral("device");
const QString InodeKey = QStringLiteral("inode");
const QString BornKey = QStringLiteral("born");

struct Identity
{
    QString path;
    qint64 device = 0;
    qint64 inode = 0;
    // Birth time in nanoseconds where the file system keeps it: an inode number
    // is reused at once for the next file made.
    qint64 born = 0;
};

// The real path and identity of the file at `path`; links are followed.
bool identify(const QString& path, Identity* out)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) return false;
    struct statx st;
    if (::statx(AT_FDCWD, QFile::encodeName(real).constData(), 0,
                STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return false;
    const qint64 device = qint64(makedev(st.stx_dev_major, st.stx_dev_minor));
    const qint64 born = (st.stx_mask & STATX_BTIME)
                            ? qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec
                            : 0;
    *out = {real, device, qint64(st.stx_ino), born};
    return true;
}

bool same(const QVariantMap& entry, const Identity& id)
{
    return entry.value(PathKey).toString() == id.path &&
           entry.value(DeviceKey).toLongLong() == id.device &&
           entry.value(InodeKey).toLongLong() == id.inode &&
           entry.value(BornKey).toLongLong() == id.born;
}

} // namespace

namespace ScriptTrust {

bool trust(const QString& path)
{
    Identity id;
    if (!identify(path, &id)) return false;
    UserDefaults& defaults = UserDefaults::standard();
    QVariantList kept;
    for (const QVariant& v : defaults.object(TrustedScriptsKey).toList()) {
        const QVariantMap entry = v.toMap();
        // One entry a path: a file chosen again at the same place replaces the old one.
        if (entry.value(PathKey).toString() == id.path) continue;
        kept.append(entry);
    }
    kept.append(QVariantMap{
        {PathKey, id.path}, {DeviceKey, id.device}, {InodeKey, id.inode}, {BornKey, id.born}});
    defaults.setObject(TrustedScriptsKey, kept);
    return true;
}

bool isTrusted(const QString& path)
{
    Identity id;
    if (!identify(path, &id)) return false;
    const QVariantList entries = UserDefaults::standard().object(TrustedScriptsKey).toList();
    for (const QVariant& v : entries)
        if (same(v.toMap(), id)) return true;
    return false;
}

} // namespace ScriptTrust
