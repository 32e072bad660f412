#pragma once
// A file the program opens after it has launched, usually a saved capture
// document: its alias record, path, display name and kind.

#include "platform/Archive.h"

#include <QByteArray>
#include <QString>
#include <memory>

class StartupItem : public Archivable
{
public:
    StartupItem() = default;

    QByteArray alias() const { return m_itemAlias; }
    QString path() const { return m_itemPath; }
    QString name() const { return m_itemName; }
    QString kind() const { return m_itemKind; }
    void setFields(const QByteArray& alias, const QString& path, const QString& name,
                   const QString& kind);

    // Equal when both paths and both kinds are equal; an item without a kind equals none.
    bool isEqual(const StartupItem& other) const;

    QString archiveClassName() const override { return QStringLiteral("StartupItem"); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);
    static void registerArchiveClass();

private:
    QByteArray m_itemAlias;
    QString m_itemPath;
    QString m_itemName;
    QString m_itemKind;
};

using StartupItemList = std::vector<std::shared_ptr<StartupItem>>;
