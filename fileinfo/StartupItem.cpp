/*
 * Describes a file to be opened after launch, stores that description in an archive and opens the
 * file on request. An item made by create needs an alias record, while its name and kind are
 * filled in only if the file's attributes can be read. The null state of a field carries meaning:
 * it is left out of the archive and comes back as null. The open-document hook is shared by all
 * items and guarded by its own mutex.
 */
#include "fileinfo/StartupItem.h"

#include "fileinfo/AliasUtilities.h"
#include "fileinfo/FileAttributeInfo.h"
#include "platform/SystemLog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <mutex>

namespace {
const QString AliasKey = QStringLiteral("ItemAliasKey");
const QString PathKey = QStringLiteral("ItemPathKey");
const QString NameKey = QStringLiteral("ItemNameKey");
const QString KindKey = QStringLiteral("ItemKindKey");

std::mutex g_hookMutex;
StartupItem::OpenDocumentHook g_openOwnDocument;

bool openWithDesktop(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
} // namespace

std::shared_ptr<StartupItem> StartupItem::create(const QString& path)
{
    const QByteArray alias = AU_CreateAliasObjectFromPath(path);
    if (alias.isEmpty()) return nullptr;
    auto item = std::make_shared<StartupItem>();
    item->m_itemAlias = alias;
    item->m_itemPath = path;
    // Without a readable attribute record the item is still returned, with a null name and kind.
    if (auto info = LocalFileAttributeInfo::fileAttributesInfoWithPath(path)) {
        item->m_itemName = info->fileDisplayName();
        item->m_itemKind = info->fileKind();
    }
    return item;
}

std::shared_ptr<StartupItem> StartupItem::copy() const
{
    return std::make_shared<StartupItem>(*this);
}

void StartupItem::setFields(const QByteArray& alias, const QString& path, const QString& name,
                            const QString& kind)
{
    m_itemAlias = alias;
    m_itemPath = path;
    m_itemName = name;
    m_itemKind = kind;
}

bool StartupItem::isEqual(const StartupItem& other) const
{
    // An item whose kind is null does not even equal itself.
    if (m_itemKind.isNull() || other.m_itemKind.isNull()) return false;
    // The shown kind is a localized text that changes with the language; the
    // MIME type's name does not.
    const QMimeDatabase types;
    // MatchExtension goes by the file name alone, so the file is not read and need not exist.
    return m_itemPath == other.m_itemPath &&
           types.mimeTypeForFile(m_itemPath, QMimeDatabase::MatchExtension).name() ==
               types.mimeTypeForFile(other.m_itemPath, QMimeDatabase::MatchExtension).name();
}

bool StartupItem::open() const
{
    // The desktop would accept a missing file and fail later, out of sight.
    if (m_itemPath.isEmpty() || !QFileInfo::exists(m_itemPath)) {
        SystemLog::write(
            QStringLiteral("The startup item %1 cannot be opened: there is no file there.")
                .arg(m_itemPath));
        return false;
    }
    bool opened = false;
    // Only the part after the last dot counts, in either case: "Shot.PICTAVO" goes to the hook,
    // "shot.pictavo.zip" to the desktop.
    if (QFileInfo(m_itemPath).suffix().compare(OwnDocumentSuffix, Qt::CaseInsensitive) == 0) {
        OpenDocumentHook hook;
        {
            // The hook is copied under the lock and called after its release. The mutex is not
            // recursive, so a hook that installed another one from inside the call would otherwise
            // deadlock.
            std::lock_guard lock(g_hookMutex);
            hook = g_openOwnDocument;
        }
        opened = hook ? hook(m_itemPath) : openWithDesktop(m_itemPath);
    } else {
        opened = openWithDesktop(m_itemPath);
    }
    if (!opened)
        SystemLog::write(
            QStringLiteral("The startup item %1 could not be opened.").arg(m_itemPath));
    return opened;
}

void StartupItem::setOpenOwnDocumentHook(OpenDocumentHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_openOwnDocument = std::move(hook);
}

void StartupItem::encodeLevels(QCborArray& levels) const
{
    QCborMap level;
    if (!m_itemAlias.isNull()) level.insert(AliasKey, m_itemAlias);
    if (!m_itemPath.isNull()) level.insert(PathKey, m_itemPath);
    if (!m_itemName.isNull()) level.insert(NameKey, m_itemName);
    if (!m_itemKind.isNull()) level.insert(KindKey, m_itemKind);
    levels.append(level);
}

std::shared_ptr<Archivable> StartupItem::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    auto item = std::make_shared<StartupItem>();
    if (auto v = level.bytes(AliasKey)) item->m_itemAlias = *v;
    if (auto v = level.string(PathKey)) item->m_itemPath = *v;
    if (auto v = level.string(NameKey)) item->m_itemName = *v;
    if (auto v = level.string(KindKey)) item->m_itemKind = *v;
    // The failure check comes after the last read, so trouble in any of the reads discards the
    // half-filled item.
    return decoder.reader().failed() ? nullptr : item;
}

void StartupItem::registerArchiveClass()
{
    static std::once_flag once;
    std::call_once(
        once, [] { Archive::registerClass(QStringLiteral("StartupItem"), &StartupItem::decode); });
}
