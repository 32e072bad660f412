#include "fileinfo/StartupItem.h"

#include <mutex>

namespace {
const QString AliasKey = QStringLiteral("ItemAliasKey");
const QString PathKey = QStringLiteral("ItemPathKey");
const QString NameKey = QStringLiteral("ItemNameKey");
const QString KindKey = QStringLiteral("ItemKindKey");
} // namespace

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
    if (m_itemKind.isNull() || other.m_itemKind.isNull()) return false;
    return m_itemPath == other.m_itemPath && m_itemKind == other.m_itemKind;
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
    return decoder.reader().failed() ? nullptr : item;
}

void StartupItem::registerArchiveClass()
{
    static std::once_flag once;
    std::call_once(once, [] { Archive::registerClass(QStringLiteral("StartupItem"), &StartupItem::decode); });
}
