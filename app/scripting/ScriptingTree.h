#pragma once
// The program's scripting tree on the session bus, under the program's bus
// name:
//
//   /Application                               the program: its documents
//   /Documents                                 the object manager of the tree
//   /Documents/<n>                             an open document, numbered from 1
//   /Documents/<n>/Stages/<k>                  its stages, by index
//   /Documents/<n>/Stages/<k>/Importers/<i>    the elements of a stage, by index
//                             Composers/<i>, Deliverers/<i>, Objects/<i>
//
// A document keeps its number while it is open; numbers are not used again.
// Element paths are positions: after a list changed, the list property tells
// what each path now names. The object manager announces every path that
// appears or goes (InterfacesAdded, InterfacesRemoved).
//
// Every call runs on the main thread. A change is refused, with an error that
// names the reason, while the document delivers, shows a sheet or is being
// closed; reads always answer.

#include "app/scripting/ScriptInterface.h"
#include "platform/NotificationCenter.h"

#include <QDBusVirtualObject>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <vector>

class Document;
class QDBusConnection;
class QDBusMessage;

class ScriptingTree : public QDBusVirtualObject
{
    Q_OBJECT
public:
    static inline const QString ApplicationPath = QStringLiteral("/Application");
    static inline const QString DocumentsPath = QStringLiteral("/Documents");
    static inline const QString ObjectManagerInterface =
        QStringLiteral("org.freedesktop.DBus.ObjectManager");

    explicit ScriptingTree(QObject* parent = nullptr);
    ~ScriptingTree() override;

    // Registers /Application and the /Documents tree on the connection.
    bool registerOn(QDBusConnection& connection);

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

    // The path of an open document, or empty when it is not open.
    QString documentPath(const Document* document);
    QStringList documentPaths();

    // The node of a path; kind None with `error` set when no object has it.
    ScriptNode resolve(const QString& path, ScriptError* error = nullptr);
    // The names below a path, for introspection; none when the tree has no such path.
    std::optional<QStringList> childNames(const QString& path);
    // The interfaces a node answers, in order.
    std::vector<const ScriptInterface*> interfacesOf(const ScriptNode& node) const;
    // Every object of the tree below /Documents, with its interfaces' properties.
    QMap<QString, QMap<QString, QVariantMap>> managedObjects();

    // Whether the node's document takes changes now; the error names the reason.
    static ScriptOutcome mayChange(const ScriptNode& node, ScriptMethod::DuringRun duringRun);

    // Announces the paths that appeared or went since the last time. Runs on
    // its own shortly after each change of the documents or their lists.
    void publishChanges();

private:
    struct Numbered
    {
        QPointer<Document> document;
        int number = 0;
    };

    void syncDocuments();
    Document* documentNumbered(int number);
    void reply(const QDBusMessage& message, const QDBusConnection& connection,
               const QVariantList& arguments);
    void replyError(const QDBusMessage& message, const QDBusConnection& connection,
                    const ScriptError& error);
    bool handleProperties(const ScriptNode& node, const QDBusMessage& message,
                          const QDBusConnection& connection);
    bool handleObjectManager(const QDBusMessage& message, const QDBusConnection& connection);
    bool handleMethod(const ScriptNode& node, const QDBusMessage& message,
                      const QDBusConnection& connection);
    QVariantMap propertiesOf(const ScriptNode& node, const ScriptInterface& interface) const;
    void collect(const QString& path, QMap<QString, QMap<QString, QVariantMap>>& objects);
    QMap<QString, QStringList> currentInterfaces();
    void schedulePublish();
    void watchDocuments();

    std::vector<Numbered> m_numbers;
    int m_nextNumber = 1;
    QMap<QString, QStringList> m_published;
    // The stage folders of documents whose stages were replaced since the last announcement.
    QStringList m_replaced;
    bool m_publishPending = false;
    ObserverToken m_documentsObserver;
    std::vector<QMetaObject::Connection> m_watches;
    QString m_connectionName;
};
