#pragma once
// The document window's toolbar: its items, the default and allowed sets, the
// user's configuration kept under the toolbar's identifier, and the sheet that
// customizes it.

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class DocumentWindow;
class QAction;
class QToolBar;

class CamWindowToolbar : public QObject
{
    Q_OBJECT
public:
    static inline const QString Identifier =
        QStringLiteral("com.norvanelabs.pictavo.camdoctoolbar");
    static inline const QString FlexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");
    static inline const QString Space = QStringLiteral("NSToolbarSpaceItem");
    static inline const QString Separator = QStringLiteral("NSToolbarSeparatorItem");

    explicit CamWindowToolbar(DocumentWindow& window);

    QToolBar* toolbar() const { return m_toolbar; }
    // An item of the allowed set; the action belongs to the window. Its icon is
    // the desktop theme's `iconName`, or else our own icon `ownIcon` (resources/icons).
    QAction* addItem(const QString& identifier, const QString& label, const QString& toolTip,
                     const QString& iconName, const QString& ownIcon, std::function<void()> action);
    QAction* item(const QString& identifier) const { return m_items.value(identifier); }

    static QStringList defaultItemIdentifiers();
    static QStringList allowedItemIdentifiers();
    QStringList itemIdentifiers() const { return m_identifiers; }
    // Keeps the allowed identifiers (each item once), stores them and shows them.
    void setItemIdentifiers(const QStringList& identifiers);
    // The stored configuration and display mode, or the default set.
    void restoreConfiguration();
    void customize();

private:
    void rebuild();
    void setDisplayMode(qint64 mode);

    DocumentWindow& m_window;
    QToolBar* m_toolbar = nullptr;
    QMap<QString, QAction*> m_items;
    QStringList m_identifiers;
};
