#pragma once
// A file the program opens after it has launched, usually a saved capture
// document: its alias record, path, display name and kind.

#include "platform/Archive.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class StartupItem : public Archivable
{
public:
    // Opens one of our own capture documents; answers whether it was opened.
    using OpenDocumentHook = std::function<bool(const QString& path)>;
    static inline const QString OwnDocumentSuffix = QStringLiteral("pictavo");

    StartupItem() = default;

    // An item for the file at `path`; none when no alias record can be made of it.
    static std::shared_ptr<StartupItem> create(const QString& path);
    std::shared_ptr<StartupItem> copy() const;

    QByteArray alias() const { return m_itemAlias; }
    QString path() const { return m_itemPath; }
    QString name() const { return m_itemName; }
    QString kind() const { return m_itemKind; }
    void setFields(const QByteArray& alias, const QString& path, const QString& name,
                   const QString& kind);

    // Equal when both paths and both kinds are equal; an item without a kind equals none.
    bool isEqual(const StartupItem& other) const;

    // Opens the file at the stored path: our own documents through the open-document
    // hook, anything else with the desktop's default application. False when there
    // is no file there or it could not be opened. Callable from any thread.
    bool open() const;

    // Installed by the program once it can open documents itself; none restores
    // the default, which hands the document to the desktop like any other file.
    static void setOpenOwnDocumentHook(OpenDocumentHook hook);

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
