/*
 * Serves the application and its open documents on D-Bus as a tree of paths, and announces when
 * objects come and go. An incoming call is moved to this object's thread, its path is resolved to
 * a ScriptNode, and the interfaces that apply to that node supply the getter, setter or command to
 * run. Document numbers, kept in m_numbers, tie paths to documents and are brought up to date
 * before paths are resolved or listed. For announcements, model changes schedule one later pass
 * that compares the tree with the snapshot in m_published, sends the differences as signals and
 * renews the watches. Signals go out only after registerOn has stored the connection's name.
 */
#include "app/scripting/ScriptingTree.h"

#include "app/AppDelegate.h"
#include "app/scripting/ScriptInterfaces.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/HXSourceStage.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QThread>
#include <QTimer>
#include <algorithm>

using DBusInterfaceMap = QMap<QString, QVariantMap>;
using DBusManagedObjects = QMap<QDBusObjectPath, DBusInterfaceMap>;
// Lets the map travel inside a QVariant, as reply and signal arguments do; the constructor adds
// the D-Bus marshalling.
Q_DECLARE_METATYPE(DBusInterfaceMap)
Q_DECLARE_METATYPE(DBusManagedObjects)

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString& StagesName = ScriptInterfaces::Stages;

// Written by hand because this interface belongs to the documents folder, which is no ScriptNode
// and so has no entry in the interface tables. The type of "objects" must stay in step with
// DBusManagedObjects.
const char* const ObjectManagerXml =
    "  <interface name=\"org.freedesktop.DBus.ObjectManager\">\n"
    "    <method name=\"GetManagedObjects\">\n"
    "      <arg name=\"objects\" type=\"a{oa{sa{sv}}}\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <signal name=\"InterfacesAdded\">\n"
    "      <arg name=\"object\" type=\"o\"/>\n"
    "      <arg name=\"interfaces\" type=\"a{sa{sv}}\"/>\n"
    "    </signal>\n"
    "    <signal name=\"InterfacesRemoved\">\n"
    "      <arg name=\"object\" type=\"o\"/>\n"
    "      <arg name=\"interfaces\" type=\"as\"/>\n"
    "    </signal>\n"
    "  </interface>\n";

// A decimal index as a path names it: digits only, no leading zero.
std::optional<int> parseIndex(const QString& text)
{
    // Nine digits are at most 999999999, which fits an int, so toInt below cannot overflow.
    if (text.isEmpty() || text.size() > 9) return std::nullopt;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    // "0" passes but "01" does not, so that one element has one path and not several spellings of
    // it.
    if (text.size() > 1 && text.front() == u'0') return std::nullopt;
    return text.toInt();
}

// The name of a stage's element list in paths, and its size; none for a stage without one.
struct ElementList
{
    QString name;
    int count = 0;
};
// Both the listing of children and the resolving of element paths rely on this, so a new stage
// class with elements needs a branch here and one in resolve.
std::optional<ElementList> elementListOf(HXStage* stage)
{
    if (auto* source = dynamic_cast<HXSourceStage*>(stage))
        return ElementList{ScriptInterfaces::Importers, int(source->importers().size())};
    if (auto* format = dynamic_cast<HXFormatStage*>(stage))
        return ElementList{ScriptInterfaces::Composers, int(format->composers().size())};
    if (auto* destination = dynamic_cast<HXDestinationStage*>(stage))
        return ElementList{ScriptInterfaces::Deliverers, int(destination->deliverers().size())};
    if (auto* overlay = dynamic_cast<HXOverlayStage*>(stage))
        return ElementList{ScriptInterfaces::Objects, overlay->countOfObjects()};
    return std::nullopt;
}

QString xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Describes one interface for introspection straight from its table, so the description follows
// what the handlers accept. Arguments are all "in": a command that succeeds replies without
// values.
QString interfaceXml(const ScriptInterface& interface)
{
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(xmlEscaped(interface.name));
    for (const ScriptProperty& p : interface.properties)
        xml += QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
                   .arg(xmlEscaped(p.name), xmlEscaped(p.signature),
                        p.set ? QStringLiteral("readwrite") : QStringLiteral("read"));
    for (const ScriptMethod& m : interface.methods) {
        if (m.arguments.empty()) {
            // A method without arguments is written as one closed element, with no end tag to add.
            xml += QStringLiteral("    <method name=\"%1\"/>\n").arg(xmlEscaped(m.name));
            continue;
        }
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(xmlEscaped(m.name));
        for (const ScriptArgument& a : m.arguments)
            xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                       .arg(xmlEscaped(a.name), xmlEscaped(a.signature));
        xml += QStringLiteral("    </method>\n");
    }
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

QString documentName(const CamDocument* document)
{
    return document ? document->displayName() : QString();
}

} // namespace

ScriptingTree::ScriptingTree(QObject* parent) : QDBusVirtualObject(parent)
{
    // D-Bus can marshal these maps only once they are registered, and both GetManagedObjects and
    // InterfacesAdded send them.
    qDBusRegisterMetaType<DBusInterfaceMap>();
    qDBusRegisterMetaType<DBusManagedObjects>();
    m_documentsObserver = NotificationCenter::defaultCenter().addObserver(
        DocumentController::DocumentsChangedNotification, &DocumentController::shared(),
        [this](const Notification&) {
            // The numbers are settled at once, while the signals wait for the event loop, so a
            // document opened and closed within one turn is not announced.
            syncDocuments();
            schedulePublish();
        });
    syncDocuments();
    // What is open now is the starting point: only later changes are announced.
    m_published = currentInterfaces();
    // Needs the numbers given by syncDocuments above, since the watched paths contain them.
    watchDocuments();
}

ScriptingTree::~ScriptingTree()
{
    // Qt would drop these connections only in the QObject destructor, when m_published, m_replaced
    // and the other members the slots use are already destroyed.
    for (const auto& watch : m_watches)
        disconnect(watch);
}

bool ScriptingTree::registerOn(QDBusConnection& connection)
{
    // Kept because publishChanges gets the connection again by this name; while it is empty, no
    // signal is sent.
    m_connectionName = connection.name();
    // True only when both paths are registered; if the first fails, the second is not tried. The
    // application path is served alone, while the documents path brings in every path below it
    // too.
    return connection.registerVirtualObject(ApplicationPath, this, QDBusConnection::SingleNode) &&
           connection.registerVirtualObject(DocumentsPath, this, QDBusConnection::SubPath);
}

// Documents ---------------------------------------------------------------------

void ScriptingTree::syncDocuments()
{
    // Brings m_numbers in line with the open documents: entries whose document is gone or no
    // longer open are dropped, and new documents get the next number. A number is not given out
    // again, so an old path cannot come to mean another document. With 1 and 2 open and 3 next,
    // closing 1 and opening another document leaves 2 and 3.
    const auto& open = DocumentController::shared().documents();
    std::erase_if(m_numbers, [&open](const Numbered& entry) {
        return !entry.document || std::none_of(open.begin(), open.end(), [&entry](const auto& d) {
            return d.get() == entry.document.data();
        });
    });
    for (const auto& document : open) {
        // A document of another class gets no number, and therefore no path in the tree.
        if (!dynamic_cast<CamDocument*>(document.get())) continue;
        const bool known = std::any_of(m_numbers.begin(), m_numbers.end(), [&](const Numbered& e) {
            return e.document.data() == document.get();
        });
        if (!known) m_numbers.push_back({document.get(), m_nextNumber++});
    }
}

// Does not sync by itself; resolve has done so just before it asks.
Document* ScriptingTree::documentNumbered(int number)
{
    for (const Numbered& entry : m_numbers)
        if (entry.number == number) return entry.document.data();
    return nullptr;
}

QString ScriptingTree::documentPath(const Document* document)
{
    // Syncing first gives a document opened a moment ago its number already. The result is an
    // empty text when the document has none.
    syncDocuments();
    for (const Numbered& entry : m_numbers)
        if (entry.document.data() == document)
            return DocumentsPath + QLatin1Char('/') + QString::number(entry.number);
    return QString();
}

QStringList ScriptingTree::documentPaths()
{
    syncDocuments();
    QStringList paths;
    for (const Numbered& entry : m_numbers)
        paths << DocumentsPath + QLatin1Char('/') + QString::number(entry.number);
    return paths;
}

// Paths -------------------------------------------------------------------------

ScriptNode ScriptingTree::resolve(const QString& path, ScriptError* error)
{
    syncDocuments();
    // A failure yields a fresh node of kind None, which callers test for; the error is filled only
    // when the caller passed a place for it.
    auto missing = [error](const QString& text) {
        if (error) *error = {ScriptErrors::NoSuchElement, text};
        return ScriptNode();
    };
    ScriptNode node;
    node.tree = this;
    node.path = path;
    if (path == ApplicationPath) {
        node.kind = ScriptNode::Kind::Application;
        return node;
    }
    // For the path DocumentsPath + "/2/Stages/0/Importers/1" the parts are the documents folder,
    // 2, Stages, 0, Importers and 1. Objects exist at two, four and six parts; the lengths between
    // them are folders, which childNames handles.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2 || QLatin1Char('/') + parts[0] != DocumentsPath)
        return missing(QStringLiteral("No object has the path %1.").arg(path));

    const auto number = parseIndex(parts[1]);
    // A part that is no index, such as "01" or "abc", ends in the same error as a number that no
    // open document has.
    auto* document = number ? dynamic_cast<CamDocument*>(documentNumbered(*number)) : nullptr;
    if (!document) return missing(QStringLiteral("No document %1 is open.").arg(parts[1]));
    node.document = document;
    if (parts.size() == 2) {
        node.kind = ScriptNode::Kind::Document;
        return node;
    }

    // The Stages folder itself has three parts and is refused here, being no object. The length
    // test also guards the access to parts[3].
    if (parts[2] != StagesName || parts.size() < 4)
        return missing(QStringLiteral("No object has the path %1.").arg(path));
    const auto k = parseIndex(parts[3]);
    HXStage* stage = k ? document->valueInStagesAtIndex(*k) : nullptr;
    if (!stage)
        return missing(QStringLiteral("Stage %1 is outside the %2 stages of “%3”.")
                           .arg(parts[3])
                           .arg(document->stages().size())
                           .arg(documentName(document)));
    // The node keeps its document and stage when it goes on to name an element; mayChange needs
    // the document for every node below it.
    node.stage = stage;
    if (parts.size() == 4) {
        node.kind = ScriptNode::Kind::Stage;
        return node;
    }

    const auto list = elementListOf(stage);
    // The list name must be the one of this stage's own class: Composers below a source stage is
    // refused, as is a path that stops at the list or goes on past the element.
    if (parts.size() != 6 || !list || parts[4] != list->name)
        return missing(QStringLiteral("The stage “%1” has no elements at %2.")
                           .arg(stage->displayName(), path));
    const auto i = parseIndex(parts[5]);
    auto outside = [&] {
        return missing(QStringLiteral("%1 %2 is outside the %3 elements of the stage “%4”.")
                           .arg(list->name, parts[5])
                           .arg(list->count)
                           .arg(stage->displayName()));
    };
    if (!i) return outside();
    // These branches must cover the same stage classes as elementListOf. A class listed there but
    // not here would leave the kind at None with no error text. The kind is set before the null
    // test, which does no harm because outside() returns a new empty node and not this half-filled
    // one.
    if (auto* source = dynamic_cast<HXSourceStage*>(stage)) {
        node.importer = source->valueInImportersAtIndex(*i);
        node.kind = ScriptNode::Kind::Importer;
        if (!node.importer) return outside();
    } else if (auto* format = dynamic_cast<HXFormatStage*>(stage)) {
        node.composer = format->valueInComposersAtIndex(*i);
        node.kind = ScriptNode::Kind::Composer;
        if (!node.composer) return outside();
    } else if (auto* destination = dynamic_cast<HXDestinationStage*>(stage)) {
        node.deliverer = destination->valueInDeliverersAtIndex(*i);
        node.kind = ScriptNode::Kind::Deliverer;
        if (!node.deliverer) return outside();
    } else if (auto* overlay = dynamic_cast<HXOverlayStage*>(stage)) {
        node.object = overlay->valueInObjectsAtIndex(*i);
        node.kind = ScriptNode::Kind::OverlayObject;
        if (!node.object) return outside();
    }
    return node;
}

// Names the next path parts below a path, folders included. No value means that the path names
// nothing, while an empty list means that it exists and has no children; handleMessage depends on
// that difference for introspection.
std::optional<QStringList> ScriptingTree::childNames(const QString& path)
{
    auto indexes = [](int count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << QString::number(i);
        return names;
    };
    // The documents folder is no node, so it is answered before resolve, which would report it as
    // missing.
    if (path == DocumentsPath) {
        syncDocuments();
        QStringList names;
        for (const Numbered& entry : m_numbers)
            names << QString::number(entry.number);
        return names;
    }
    const ScriptNode node = resolve(path);
    if (node.kind == ScriptNode::Kind::Document) return QStringList{StagesName};
    if (node.kind == ScriptNode::Kind::Stage) {
        // A stage has a single child, the folder of its list, even when that list is empty.
        if (const auto list = elementListOf(node.stage)) return QStringList{list->name};
        return QStringList();
    }
    // What remains are the application and the elements of stages, and both are leaves.
    if (node.kind != ScriptNode::Kind::None) return QStringList();
    // The folders between the objects: a document's stages, a stage's elements.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Without a slash, or with one only at the start as in "/Other", there is no parent to look
    // up.
    if (slash <= 0) return std::nullopt;
    // For a path ending in "/2/Stages", the parent is document 2 and the name is Stages; with
    // seven stages the children are "0" to "6".
    const QString parentPath = path.left(slash);
    const QString name = path.mid(slash + 1);
    const ScriptNode parent = resolve(parentPath);
    if (parent.kind == ScriptNode::Kind::Document && name == StagesName)
        return indexes(int(parent.document->stages().size()));
    if (parent.kind == ScriptNode::Kind::Stage)
        if (const auto list = elementListOf(parent.stage); list && list->name == name)
            return indexes(list->count);
    return std::nullopt;
}

// Several interfaces can apply to one node, because appliesTo rests on a dynamic cast and so
// accepts a base class as well as the exact one. They come in the order of
// ScriptInterfaces::all(), and the pointers lead into that lasting list, so they may be kept
// during a call.
std::vector<const ScriptInterface*> ScriptingTree::interfacesOf(const ScriptNode& node) const
{
    std::vector<const ScriptInterface*> found;
    if (node.kind == ScriptNode::Kind::None) return found;
    for (const ScriptInterface& interface : ScriptInterfaces::all())
        if (interface.appliesTo(node)) found.push_back(&interface);
    return found;
}

QString ScriptingTree::introspect(const QString& path) const
{
    // The base class asks for a const method, but resolving a path may renumber the documents
    // through syncDocuments.
    auto* self = const_cast<ScriptingTree*>(this);
    QString xml;
    if (path == DocumentsPath) xml += QLatin1String(ObjectManagerXml);
    for (const ScriptInterface* interface : interfacesOf(self->resolve(path)))
        xml += interfaceXml(*interface);
    // A path that names nothing gives no children and thus an empty description; handleMessage has
    // answered such paths with an error before it comes to this.
    for (const QString& child : self->childNames(path).value_or(QStringList()))
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child);
    return xml;
}

// Messages ----------------------------------------------------------------------

void ScriptingTree::reply(const QDBusMessage& message, const QDBusConnection& connection,
                          const QVariantList& arguments)
{
    connection.send(message.createReply(arguments));
}

void ScriptingTree::replyError(const QDBusMessage& message, const QDBusConnection& connection,
                               const ScriptError& error)
{
    connection.send(message.createErrorReply(error.name, error.message));
}

bool ScriptingTree::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Returning false leaves a message to the connection; returning true means that it has been
    // answered here or will be.
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // The models live on the main thread; a call never touches them from another.
    if (QThread::currentThread() != thread()) {
        // The message and connection are captured by value, because the caller's references end
        // with this call while the queued one runs later. The reply is sent from there.
        QMetaObject::invokeMethod(
            this, [this, message, connection] { handleMessage(message, connection); },
            Qt::QueuedConnection);
        return true;
    }
    const QString path = message.path();
    const QString interface = message.interface();
    if (interface == IntrospectableInterface) {
        ScriptError error;
        const ScriptNode node = resolve(path, &error);
        // A folder such as Stages is no node but does exist, which childNames shows. The test is
        // for a value being present, so an empty folder counts too.
        if (node.kind != ScriptNode::Kind::None || path == DocumentsPath || childNames(path))
            return false; // the connection answers, with introspect() inside
        replyError(message, connection, error);
        return true;
    }
    // Peer calls concern the connection and not an object, so they are left to it whatever the
    // path.
    if (interface == QLatin1String("org.freedesktop.DBus.Peer")) return false;
    // Must come before resolve, for which the documents folder is not an object.
    if (path == DocumentsPath) return handleObjectManager(message, connection);

    ScriptError error;
    const ScriptNode node = resolve(path, &error);
    if (node.kind == ScriptNode::Kind::None) {
        replyError(message, connection, error);
        return true;
    }
    // Any other interface name, an empty one included, is taken as a command call, and
    // handleMethod looks for it among the node's interfaces.
    if (interface == PropertiesInterface) return handleProperties(node, message, connection);
    return handleMethod(node, message, connection);
}

ScriptOutcome ScriptingTree::mayChange(const ScriptNode& node, ScriptMethod::DuringRun duringRun)
{
    // Tells whether a change may go ahead; no value means yes. The application has no document, so
    // its commands are not held back here.
    CamDocument* document = node.document;
    if (!document) return std::nullopt;
    const QString name = document->displayName();
    // Closing and an open sheet refuse every change. A command marked Allowed is spared only the
    // delivery test further down, which is how one can still act on a run in progress.
    if (document->isClosing())
        return ScriptError{ScriptErrors::Closing,
                           QStringLiteral("The document “%1” is being closed.").arg(name)};
    if (document->hasModalSession())
        return ScriptError{ScriptErrors::SheetOpen,
                           QStringLiteral("A sheet is open in the window of “%1”; it takes no "
                                          "changes until the sheet is closed.")
                               .arg(name)};
    if (duringRun == ScriptMethod::DuringRun::Refused)
        if (auto* destination = document->stage<HXDestinationStage>();
            destination && destination->runInProgress())
            return ScriptError{ScriptErrors::Delivering,
                               QStringLiteral("The document “%1” is delivering; it takes no "
                                              "changes until the run has ended.")
                                   .arg(name)};
    return std::nullopt;
}

QVariantMap ScriptingTree::propertiesOf(const ScriptNode& node,
                                        const ScriptInterface& interface) const
{
    // Runs every getter of the interface, which can be costly; currentInterfaces avoids it for
    // that reason.
    QVariantMap values;
    for (const ScriptProperty& p : interface.properties)
        values.insert(p.name, p.get(node));
    return values;
}

bool ScriptingTree::handleProperties(const ScriptNode& node, const QDBusMessage& message,
                                     const QDBusConnection& connection)
{
    const QString member = message.member();
    const QVariantList args = message.arguments();
    // value() gives an empty QVariant for a missing argument, so reading is fine before the
    // signature has been checked.
    const QString interfaceName = args.value(0).toString();
    const auto interfaces = interfacesOf(node);
    const ScriptInterface* interface = nullptr;
    for (const ScriptInterface* candidate : interfaces)
        if (candidate->name == interfaceName) interface = candidate;

    // D-Bus lets a caller leave the interface name empty. The first of the node's interfaces with
    // that key then answers; a given name limits the search to that one interface.
    auto findProperty = [&](const QString& key) -> const ScriptProperty* {
        if (interface) return interface->property(key);
        if (!interfaceName.isEmpty()) return nullptr;
        for (const ScriptInterface* candidate : interfaces)
            if (const ScriptProperty* p = candidate->property(key)) return p;
        return nullptr;
    };
    if (!interfaceName.isEmpty() && !interface) {
        replyError(message, connection,
                   {ScriptErrors::UnknownInterface,
                    QStringLiteral("%1 has no interface %2.").arg(node.path, interfaceName)});
        return true;
    }

    // With an empty interface name, the properties of all the node's interfaces go into one map.
    if (member == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
        QVariantMap values;
        for (const ScriptInterface* candidate : interfaces)
            if (!interface || candidate == interface) values.insert(propertiesOf(node, *candidate));
        reply(message, connection, {values});
        return true;
    }
    if (member == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
        const QString key = args.value(1).toString();
        const ScriptProperty* p = findProperty(key);
        if (!p) {
            replyError(message, connection,
                       {ScriptErrors::UnknownProperty,
                        QStringLiteral("%1 has no property %2.").arg(node.path, key)});
            return true;
        }
        // The reply must have the signature "v", so the value is wrapped and not sent as its own
        // type.
        reply(message, connection, {QVariant::fromValue(QDBusVariant(p->get(node)))});
        return true;
    }
    if (member == QLatin1String("Set") && message.signature() == QLatin1String("ssv")) {
        const QString key = args.value(1).toString();
        const ScriptProperty* p = findProperty(key);
        if (!p) {
            replyError(message, connection,
                       {ScriptErrors::UnknownProperty,
                        QStringLiteral("%1 has no property %2.").arg(node.path, key)});
            return true;
        }
        // The lasting reasons come first, an unknown or read-only property, then the document's
        // passing state, and the value last. The setter is reached only when a change is allowed.
        if (!p->set) {
            replyError(message, connection,
                       {ScriptErrors::PropertyReadOnly,
                        QStringLiteral("The property %1 is read-only.").arg(key)});
            return true;
        }
        if (const auto refused = mayChange(node, ScriptMethod::DuringRun::Refused)) {
            replyError(message, connection, *refused);
            return true;
        }
        // The third argument arrives as a QDBusVariant. It is unwrapped because the setters check
        // the metatype of the value inside it.
        const QVariant value = args.value(2).value<QDBusVariant>().variant();
        if (const auto failed = p->set(node, value)) {
            // The setter does not name its property in every message, so the key is put in front:
            // "key: The value must be a text."
            replyError(message, connection,
                       {failed->name, QStringLiteral("%1: %2").arg(key, failed->message)});
            return true;
        }
        // A scripted change is one undo step of its own.
        if (node.document) node.document->undoManager().closeImplicitGroup();
        reply(message, connection, {});
        return true;
    }
    // Reached by an unknown member and also by Get, Set or GetAll with the wrong signature, which
    // is why the text names both.
    replyError(
        message, connection,
        {ScriptErrors::UnknownMethod, QStringLiteral("No method %1 with the signature “%2” in %3.")
                                          .arg(member, message.signature(), PropertiesInterface)});
    return true;
}

bool ScriptingTree::handleMethod(const ScriptNode& node, const QDBusMessage& message,
                                 const QDBusConnection& connection)
{
    const QString interfaceName = message.interface();
    const QString member = message.member();
    const ScriptMethod* method = nullptr;
    // Keeps two errors apart: a named interface the node lacks, and a member that none of the
    // searched interfaces has. With no name given, only the second can occur.
    bool interfaceFound = interfaceName.isEmpty();
    for (const ScriptInterface* interface : interfacesOf(node)) {
        if (!interfaceName.isEmpty() && interface->name != interfaceName) continue;
        interfaceFound = true;
        // Stops at the first match, so without an interface name the order of the interfaces
        // decides between equal members.
        if ((method = interface->method(member))) break;
    }
    if (!interfaceFound) {
        replyError(message, connection,
                   {ScriptErrors::UnknownInterface,
                    QStringLiteral("%1 has no interface %2.").arg(node.path, interfaceName)});
        return true;
    }
    if (!method) {
        replyError(message, connection,
                   {ScriptErrors::UnknownMethod,
                    QStringLiteral("%1 has no method %2.").arg(node.path, member)});
        return true;
    }
    // The expected signature is the arguments' own joined together: "s" and "i" give "si". The
    // match must be exact, so a command can rely on the number and D-Bus types of its arguments.
    QString signature;
    for (const ScriptArgument& argument : method->arguments)
        signature += argument.signature;
    if (message.signature() != signature) {
        replyError(message, connection,
                   ScriptErrors::invalid(QStringLiteral("%1 takes the arguments “%2”, not “%3”.")
                                             .arg(member, signature, message.signature())));
        return true;
    }
    // Asked after the signature check, so a badly formed call gets the same error whatever state
    // the document is in.
    if (const auto refused = mayChange(node, method->duringRun)) {
        replyError(message, connection, *refused);
        return true;
    }
    // The node may not outlive the command (a closed document): nothing is used after it.
    CamDocument* document = node.document;
    // Becomes null if the command destroys the document, and closing the undo group is then
    // skipped. The application has no document, so it is null from the start there.
    QPointer<CamDocument> alive(document);
    if (const auto failed = method->call(node, message.arguments())) {
        replyError(message, connection, *failed);
        return true;
    }
    if (alive) alive->undoManager().closeImplicitGroup();
    reply(message, connection, {});
    return true;
}

bool ScriptingTree::handleObjectManager(const QDBusMessage& message,
                                        const QDBusConnection& connection)
{
    const QString interface = message.interface();
    const QString member = message.member();
    // The interface name may be left out, as D-Bus allows for any method call.
    if ((interface == ObjectManagerInterface || interface.isEmpty()) &&
        member == QLatin1String("GetManagedObjects") && message.signature().isEmpty()) {
        DBusManagedObjects objects;
        const auto managed = managedObjects();
        // The texts become QDBusObjectPath keys here, since the reply's type has "o" and not "s"
        // for them.
        for (auto it = managed.begin(); it != managed.end(); ++it)
            objects.insert(QDBusObjectPath(it.key()), it.value());
        reply(message, connection, {QVariant::fromValue(objects)});
        return true;
    }
    // The manager has no properties of its own; an empty map lets a client that reads the
    // properties of each path go on without an error.
    if (interface == PropertiesInterface && member == QLatin1String("GetAll")) {
        reply(message, connection, {QVariantMap()});
        return true;
    }
    replyError(message, connection,
               {ScriptErrors::UnknownMethod,
                QStringLiteral("%1 has no method %2.").arg(DocumentsPath, member)});
    return true;
}

// The object manager --------------------------------------------------------------

void ScriptingTree::collect(const QString& path, QMap<QString, QMap<QString, QVariantMap>>& objects)
{
    // Walks the tree depth first. A folder resolves to no node and is left out of the result, but
    // its children are still visited: the Stages folder adds nothing itself and leads on to stage
    // 0.
    const ScriptNode node = resolve(path);
    if (node.kind != ScriptNode::Kind::None) {
        QMap<QString, QVariantMap> interfaces;
        for (const ScriptInterface* interface : interfacesOf(node))
            interfaces.insert(interface->name, propertiesOf(node, *interface));
        if (!interfaces.isEmpty()) objects.insert(path, interfaces);
    }
    for (const QString& child : childNames(path).value_or(QStringList()))
        collect(path + QLatin1Char('/') + child, objects);
}

QMap<QString, QMap<QString, QVariantMap>> ScriptingTree::managedObjects()
{
    QMap<QString, QMap<QString, QVariantMap>> objects;
    // Starts at the documents folder, so the application object is not among the managed ones.
    collect(DocumentsPath, objects);
    return objects;
}

QMap<QString, QStringList> ScriptingTree::currentInterfaces()
{
    // Names only: reading every property here would encode every picture.
    QMap<QString, QStringList> current;
    // Visits the same paths as collect. It is a std::function because it has to call itself.
    std::function<void(const QString&)> walk = [&](const QString& path) {
        const ScriptNode node = resolve(path);
        QStringList names;
        // The names follow the fixed order of ScriptInterfaces::all(), so publishChanges can
        // compare two lists as they are.
        for (const ScriptInterface* interface : interfacesOf(node))
            names << interface->name;
        if (!names.isEmpty()) current.insert(path, names);
        for (const QString& child : childNames(path).value_or(QStringList()))
            walk(path + QLatin1Char('/') + child);
    };
    walk(DocumentsPath);
    return current;
}

void ScriptingTree::schedulePublish()
{
    // However many changes come in one turn of the event loop, they lead to a single pass, which
    // runs once control has returned to the loop. With this object as context, the timer does
    // nothing if the object is gone by then.
    if (m_publishPending) return;
    m_publishPending = true;
    QTimer::singleShot(0, this, [this] { publishChanges(); });
}

void ScriptingTree::watchDocuments()
{
    // All watches are made anew each time. Without this removal, every pass would add another
    // connection per document, and views of replaced stages would stay watched.
    for (const auto& watch : m_watches)
        disconnect(watch);
    m_watches.clear();
    for (const Numbered& entry : m_numbers) {
        auto* document = qobject_cast<CamDocument*>(entry.document.data());
        if (!document) continue;
        // New stages under the old paths: announced as gone and come again.
        const QString stages = DocumentsPath + QLatin1Char('/') + QString::number(entry.number) +
                               QLatin1Char('/') + StagesName;
        // When a stage is replaced by one of the same class, path and interface names stay the
        // same and the comparison in publishChanges would find no change. Noting the folder in
        // m_replaced forces the announcement.
        m_watches.push_back(connect(document, &CamDocument::stagesChanged, this, [this, stages] {
            m_replaced << stages;
            schedulePublish();
        }));
        // The overlay view belongs to the present stage. After the stages are replaced, the new
        // view is picked up by the call at the end of publishChanges.
        if (auto* overlay = document->stage<HXOverlayStage>(); overlay && overlay->overlayView())
            m_watches.push_back(connect(overlay->overlayView(), &OverlayView::objectsChanged, this,
                                        [this] { schedulePublish(); }));
    }
}

void ScriptingTree::publishChanges()
{
    // Cleared before the work, so that a change arriving during this pass schedules another one
    // and is not lost.
    m_publishPending = false;
    syncDocuments();
    const QMap<QString, QStringList> current = currentInterfaces();
    QDBusConnection connection(m_connectionName);
    // The added slash limits this to paths below the folder: with ".../1/Stages" noted,
    // ".../1/Stages/0" counts as replaced, but document ".../1" does not.
    auto replaced = [this](const QString& path) {
        for (const QString& below : std::as_const(m_replaced))
            if (path.startsWith(below + QLatin1Char('/'))) return true;
        return false;
    };
    auto emitSignal = [&](const QString& member, const QVariantList& arguments) {
        // Before registerOn there is nobody to tell, but the snapshot below still moves on, so
        // these changes are not announced later.
        if (m_connectionName.isEmpty()) return;
        QDBusMessage signal =
            QDBusMessage::createSignal(DocumentsPath, ObjectManagerInterface, member);
        signal.setArguments(arguments);
        connection.send(signal);
    };
    // Gone first, the deepest paths before their parents.
    for (auto it = m_published.constEnd(); it != m_published.constBegin();) {
        --it;
        // A parent's path is the beginning of its child's and sorts before it in the map, so going
        // backwards meets children first. A path that is gone gives an empty list from value(),
        // which differs from the names it was published with. One whose interfaces changed is
        // removed with its old names and added again below.
        if (current.value(it.key()) != it.value() || replaced(it.key()))
            emitSignal(QStringLiteral("InterfacesRemoved"),
                       {QVariant::fromValue(QDBusObjectPath(it.key())), it.value()});
    }
    // Going forwards announces parents before their children, the reverse of the removals.
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        if (m_published.value(it.key()) == it.value() && !replaced(it.key())) continue;
        // The snapshot holds names only, so the node is looked up again, and properties are read
        // just for the paths being announced.
        const ScriptNode node = resolve(it.key());
        DBusInterfaceMap interfaces;
        for (const ScriptInterface* interface : interfacesOf(node))
            interfaces.insert(interface->name, propertiesOf(node, *interface));
        emitSignal(
            QStringLiteral("InterfacesAdded"),
            {QVariant::fromValue(QDBusObjectPath(it.key())), QVariant::fromValue(interfaces)});
    }
    // Comes after both loops, which still need the old snapshot and m_replaced. Renewing the
    // watches last connects the stages and documents that have just been announced.
    m_published = current;
    m_replaced.clear();
    watchDocuments();
}
