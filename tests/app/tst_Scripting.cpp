// The scripting tree as another program on the session bus meets it: every
// call goes through a second connection of this process to a real bus
// (dbus-run-session), while the program's objects answer on the main loop.

#include "app/AppDelegate.h"
#include "app/scripting/ScriptingTree.h"
#include "app/ui/PictavoApplication.h"
#include "delivery/LocalFileDeliverer.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayTypes.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayViewObject.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentUI.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QXmlStreamReader>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The closing dot lets an interface name or an error name such as Error.SheetOpen be appended
// directly.
const QString Prefix = QStringLiteral("com.norvanelabs.pictavo.");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString InvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString NoSuchElement = QStringLiteral("com.norvanelabs.pictavo.Error.NoSuchElement");

// A value as text, whatever form the bus gave it.
QString text(const QVariant& value)
{
    // An object path has its own type on the bus and QVariant::toString does not convert it, so it
    // is unwrapped before the general case at the end.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    // Qt hands over containers it has no ready type for as an undecoded QDBusArgument. A list of
    // object paths is decoded here; for another container the signature in angle brackets stands
    // in, so that a comparison fails with a readable text.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("ao")) {
            QStringList paths;
            for (const QDBusObjectPath& p : qdbus_cast<QList<QDBusObjectPath>>(argument))
                paths << p.path();
            // The bar cannot occur in an object path, so joined lists compare without ambiguity,
            // and the order of the entries counts.
            return paths.join(QLatin1Char('|'));
        }
        return QStringLiteral("<%1>").arg(argument.currentSignature());
    }
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char('|'));
    // Whole doubles lose their fraction in this form: 270.0 becomes 270 and 0.5 stays 0.5, which
    // is how the expected texts in the tables are written.
    if (value.metaType().id() == QMetaType::Double) return QString::number(value.toDouble());
    // Bytes are given by their count, since their contents would not make a useful text.
    if (value.metaType().id() == QMetaType::QByteArray)
        return QStringLiteral("%1 bytes").arg(value.toByteArray().size());
    // Booleans become true or false here. An invalid QVariant, which value() returns after an
    // error reply, becomes an empty string.
    return value.toString();
}

// Gives the type a value has on the bus, for comparison with the type the introspection declares.
// An undecoded container knows its own signature; for a value Qt has already converted, the
// signature is worked out from its C++ type.
QString signatureOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
}

// The interfaces, properties (name: signature) and child nodes of an introspection.
struct Introspection
{
    // The outer key is the interface name and the inner one the property name. QMap sorts its
    // keys, so a list of property names taken from here can be compared directly with the sorted
    // keys of a QVariantMap.
    QMap<QString, QMap<QString, QString>> properties;
    QMap<QString, QStringList> methods;
    QStringList nodes;
    bool valid = false;
};

// Reads the XML in one pass and keeps the name of the interface last opened, to which the
// properties and methods that follow are assigned. Elements of other names, such as a method's
// arguments, pass by and count for the depth alone.
Introspection parseIntrospection(const QString& xml)
{
    Introspection result;
    QXmlStreamReader reader(xml);
    QString interface;
    int depth = 0;
    // The reader also reports its end when the XML is malformed, so the loop stops in that case
    // too and the valid flag set afterwards tells the two apart.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            const auto name = reader.name();
            const QString attribute = reader.attributes().value("name").toString();
            if (name == QLatin1String("interface")) interface = attribute;
            if (name == QLatin1String("property"))
                result.properties[interface][attribute] =
                    reader.attributes().value("type").toString();
            if (name == QLatin1String("method")) result.methods[interface] << attribute;
            // The outermost node describes the object itself and is at depth 1, so its direct
            // children are at depth 2. Without the check, the object's own element would be listed
            // as a child, and the walk over the tree would follow it.
            if (name == QLatin1String("node") && depth == 2) result.nodes << attribute;
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    result.valid = !reader.hasError();
    return result;
}

// Keeps the signals that reach it.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    // Holds whole messages, because the tests need the arguments after the path as well. A test
    // clears it between steps, so that later checks cannot be met by earlier signals.
    QList<QDBusMessage> messages;
    QStringList paths() const
    {
        // Both signals recorded here carry the object path as their first argument. The result has
        // one entry per message in the same order, so an index found in it is also an index into
        // messages.
        QStringList found;
        for (const QDBusMessage& m : messages)
            found << m.arguments().value(0).value<QDBusObjectPath>().path();
        return found;
    }
public slots:
    void take(const QDBusMessage& message) { messages << message; }
};

} // namespace

// Drives the scripting tree from outside while looking at the same models from inside. The helpers
// send a call over the client connection and wait for its reply with the event loop running. Tests
// then compare that reply with the document's own stages, its undo manager or files on disk. Qt
// Test runs init() and cleanup() around each test and each data row, so changes made to one
// document do not reach the next row.
class ScriptingTest : public QObject
{
    Q_OBJECT

    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client");
    // Created by init() and let go by cleanup(). Its path is kept beside it because the number in
    // the path differs from one document to the next and cannot be written into the tests.
    std::shared_ptr<CamDocument> document;
    QString documentPath;

    // A call as another program makes it, without blocking this one.
    QDBusMessage call(const QString& path, const QString& interface, const QString& member,
                      const QVariantList& arguments = {})
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(AppDelegate::ServiceName, path, interface, member);
        message.setArguments(arguments);
        // A blocking call would stop the thread whose event loop has to answer it, and would end
        // in a timeout. The asynchronous call with a watcher leaves that loop free.
        QDBusPendingCallWatcher watcher(client.asyncCall(message, 60000));
        // On a timeout the result is a default message, which is neither a reply nor an error.
        // Tests that ask for either type therefore fail on it.
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 60000)) return {};
        return watcher.reply();
    }
    QDBusMessage get(const QString& path, const QString& interface, const QString& key)
    {
        return call(path, Properties, "Get", {interface, key});
    }
    // Get wraps its result in a variant, which is taken off here. An error reply gives an invalid
    // QVariant, so a test about the error itself must use get() with errorOf().
    QVariant value(const QString& path, const QString& interface, const QString& key)
    {
        const QDBusMessage reply = get(path, interface, key);
        if (reply.type() != QDBusMessage::ReplyMessage) return QVariant();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // Set takes two strings and a variant. Without the QDBusVariant wrapper the bare value would
    // go out, and the message would not have that signature.
    QDBusMessage set(const QString& path, const QString& interface, const QString& key,
                     const QVariant& v)
    {
        return call(path, Properties, "Set",
                    {interface, key, QVariant::fromValue(QDBusVariant(v))});
    }
    // Empty for a successful reply, and also for a call that timed out, so a comparison with an
    // expected error name fails in both cases.
    static QString errorOf(const QDBusMessage& reply)
    {
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
    }

    // The cast gives null if the controller made a document of another class or none at all;
    // init() checks for this before the tests use the result.
    std::shared_ptr<CamDocument> newDocument()
    {
        return std::dynamic_pointer_cast<CamDocument>(DocumentController::shared().newDocument());
    }
    // Dereferenced without a check, which relies on initTestCase() having registered the service
    // and found the tree.
    ScriptingTree& tree() { return *AppDelegate::shared().scriptingTree(); }
    // Relies on the local folder deliverer being at index 2 of the destination stage, the same
    // position the paths ending in /Deliverers/2 use. If that list is reordered, both have to
    // change together.
    LocalFileDeliverer& localDeliverer()
    {
        auto* destination = document->stage<HXDestinationStage>();
        return *dynamic_cast<LocalFileDeliverer*>(destination->valueInDeliverersAtIndex(2));
    }

private slots:
    // Runs once, before the first document exists. The preferences are reset before the shared
    // AppDelegate is fetched, and the service must be registered before a test can call it, since
    // call() addresses it by its service name.
    void initTestCase()
    {
        TestSupport::resetPreferences();
        PictavoApplication::installDocumentHooks();
        AppDelegate& app = AppDelegate::shared();
        app.setResourcesFolder(TestSupport::makeDir("resources"));
        app.setPowerBusName("no such bus");
        QVERIFY(app.registerSessionService());
        QVERIFY(app.scriptingTree());
    }

    void init()
    {
        document = newDocument();
        QVERIFY(document && document->mainController());
        // An empty path would mean that the tree does not know the document, and the calls built
        // on it would then go to wrong places, so the test stops here instead.
        documentPath = tree().documentPath(document.get());
        QVERIFY(!documentPath.isEmpty());
    }

    void cleanup()
    {
        // Documents are closed while this object still holds its reference, which is dropped
        // afterwards. A test's second or third document is closed here as well.
        DocumentController::shared().closeAllDocuments();
        document.reset();
        // One turn of the event loop handles what closing has posted, including deferred
        // deletions, before the next document is made.
        QTest::qWait(0);
    }

    void theApplicationListsItsDocumentsAndEachItsStagesAndElements()
    {
        const auto second = newDocument();
        const QString secondPath = tree().documentPath(second.get());
        // The documents are listed in the order they were created, so the one from init() comes
        // first.
        QCOMPARE(text(value("/Application", Prefix + "Application", "documents")),
                 documentPath + "|" + secondPath);

        // A stage is addressed by its position, 0 to 6. The same numbers are used against the
        // model just below, which ties the paths to the order of the document's own list.
        QStringList stages;
        for (int k = 0; k < 7; ++k)
            stages << documentPath + "/Stages/" + QString::number(k);
        QCOMPARE(text(value(documentPath, Prefix + "Document", "stages")), stages.join("|"));
        QCOMPARE(text(value(documentPath, Prefix + "Document", "name")), document->displayName());
        for (int k = 0; k < 7; ++k)
            QCOMPARE(text(value(stages[k], Prefix + "Stage", "displayName")),
                     document->valueInStagesAtIndex(k)->displayName());

        // Each stage's elements, in the order of its list.
        QCOMPARE(text(value(stages[2], Prefix + "FormatStage", "composers")),
                 stages[2] + "/Composers/0|" + stages[2] + "/Composers/1");
        QCOMPARE(text(value(stages[5], Prefix + "DestinationStage", "deliverers")),
                 stages[5] + "/Deliverers/0|" + stages[5] + "/Deliverers/1|" + stages[5] +
                     "/Deliverers/2");
        // The active element is given as a full object path that can be used in the next call, not
        // as an index or a name.
        QCOMPARE(text(value(stages[5], Prefix + "DestinationStage", "activeDeliverer")),
                 stages[5] + "/Deliverers/0");
        QCOMPARE(text(value(stages[0], Prefix + "SourceStage", "activeImporter")),
                 stages[0] + "/Importers/0");
        // The captured picture's object comes with the first picture; then the user's on top.
        auto* overlay = document->stage<HXOverlayStage>();
        // A picture of any size will do: setting it makes the overlay stage add its source object,
        // which gets index 0 because the list is still empty.
        overlay->overlayView()->setBackgroundImage(QImage(64, 48, QImage::Format_RGB888));
        QCOMPARE(overlay->countOfObjects(), 1);
        QCOMPARE(text(value(stages[1], Prefix + "OverlayStage", "objects")),
                 stages[1] + "/Objects/0");
        QCOMPARE(text(value(stages[1] + "/Objects/0", Prefix + "OverlayObject", "kind")),
                 QStringLiteral("'SORC'"));
        // Each element answers the interfaces of its class.
        QCOMPARE(text(value(stages[0] + "/Importers/0", Prefix + "Importer", "displayName")),
                 document->stage<HXSourceStage>()->valueInImportersAtIndex(0)->displayName());
        // The object exists but does not have this interface, and the error says so; NoSuchElement
        // is kept for paths that lead nowhere. Deliverer 1 has the shared site interface but not
        // the FTP one, while deliverer 0 has both.
        QCOMPARE(errorOf(get(stages[5] + "/Deliverers/2", Prefix + "FTPDeliverer", "siteHost")),
                 QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"));
        QCOMPARE(errorOf(get(stages[5] + "/Deliverers/1", Prefix + "FTPDeliverer",
                             "siteAnonymousLogin")),
                 QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"));
        QCOMPARE(text(value(stages[5] + "/Deliverers/1", Prefix + "SiteDeliverer", "siteHost")),
                 QString());
    }

    // Each settable key: the value set reads back, a bad one is refused and
    // leaves the model alone, and undo takes back exactly the changes the
    // model makes undoable.
    void settingsAreChangedThroughTheModels_data()
    {
        // The path is added to the document's own, so an empty one means the document itself. A
        // good or bad value left invalid skips that half of the test.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("good");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QVariant>("bad");
        QTest::addColumn<bool>("undoable");

        const QVariant none;
        auto path = [](const char* p) { return QString::fromLatin1(p); };
        // These paths are relative to the row's object, because the document's number is not known
        // while the table is built. The test completes them, and also replaces the @ at the start
        // of an expected text with the object's path.
        auto objectPath = [](const char* p) { return QVariant::fromValue(QDBusObjectPath(p)); };
        // The text "yes" is refused for a boolean: values are not converted from one type to
        // another to make them fit.
        QTest::newRow("document online")
            << ""
            << "Document"
            << "online" << QVariant(true) << "true" << QVariant("yes") << false;
        QTest::newRow("importer size") << "/Stages/0/Importers/0"
                                       << "Importer"
                                       << "imageSizeStr" << QVariant("{352, 288}") << "{352, 288}"
                                       << QVariant("{abc}") << false;
        // The second size has the right form but is too large, so this row tests the limit, while
        // the row above tests the parsing.
        QTest::newRow("importer size too large") << "/Stages/0/Importers/0"
                                                 << "Importer"
                                                 << "imageSizeStr" << QVariant("{16, 16}")
                                                 << "{16, 16}" << QVariant("{100000, 10}") << false;
        QTest::newRow("video scaling") << "/Stages/0/Importers/0"
                                       << "VideoDigitizerImporter"
                                       << "scaling" << QVariant(1) << "1" << QVariant(3) << true;
        // Angles are brought into the range of one full turn, so -90 + 360 reads back as 270. 45
        // is refused because it is not a quarter turn.
        QTest::newRow("video rotation -90 is 270")
            << "/Stages/0/Importers/0"
            << "VideoDigitizerImporter"
            << "rotation" << QVariant(-90.0) << "270" << QVariant(45.0) << true;
        // /dev/zero is a real device file but no camera. It has to be refused because it is not
        // among the devices offered, even though the path exists.
        QTest::newRow("video device from the list only")
            << "/Stages/0/Importers/0"
            << "VideoDigitizerImporter"
            << "digitizer" << none << "" << QVariant("/dev/zero") << false;
        QTest::newRow("active importer")
            << "/Stages/0"
            << "SourceStage"
            << "activeImporter" << objectPath("/Importers/1") << path("@/Importers/1")
            << objectPath("/Importers/2") << true;
        // The image-file importer is not the current one: its changes have no undo.
        QTest::newRow("picture file") << "/Stages/0/Importers/1"
                                      << "ImageFileImporter"
                                      << "pathname" << QVariant("/srv/pictures/cam.jpg")
                                      << "/srv/pictures/cam.jpg" << QVariant("cam.jpg") << false;
        QTest::newRow("picture address")
            << "/Stages/0/Importers/1"
            << "ImageFileImporter"
            << "url" << QVariant("https://example.org/cam.jpg") << "https://example.org/cam.jpg"
            << QVariant("dict://example.org/cam") << false;
        // Without a good value the expected text is not looked at; the row just checks the
        // refusal.
        QTest::newRow("picture address that does not parse")
            << "/Stages/0/Importers/1"
            << "ImageFileImporter"
            << "url" << none << "" << QVariant("http://exa mple.org/%zz") << false;
        QTest::newRow("picture from a URL")
            << "/Stages/0/Importers/1"
            << "ImageFileImporter"
            << "retrievalMode" << QVariant(1) << "1" << QVariant(2) << false;
        QTest::newRow("picture rotation")
            << "/Stages/0/Importers/1"
            << "ImageFileImporter"
            << "rotation" << QVariant(180.0) << "180" << QVariant(30.0) << false;
        QTest::newRow("picture scaling")
            << "/Stages/0/Importers/1"
            << "ImageFileImporter"
            << "scaling" << QVariant(0) << "0" << QVariant(-1) << false;
        QTest::newRow("canvas size") << "/Stages/1"
                                     << "OverlayStage"
                                     << "preferredCanvasSizeStr" << QVariant("{400, 300}")
                                     << "{400, 300}" << QVariant("{5, 5}") << true;
        QTest::newRow("canvas colour")
            << "/Stages/1"
            << "OverlayStage"
            << "canvasColor" << QVariant("#ff0000") << "#ff0000" << QVariant("no colour") << true;
        QTest::newRow("overlay live preview")
            << "/Stages/1"
            << "OverlayStage"
            << "refreshFlag" << QVariant(false) << "false" << QVariant(1) << true;
        // The fraction is dropped, so 5.7 is kept as 5. The whole part of 0.5 is 0, which is no
        // usable rate, and it is refused.
        QTest::newRow("overlay rate, whole part")
            << "/Stages/1"
            << "OverlayStage"
            << "refreshRate" << QVariant(5.7) << "5" << QVariant(0.5) << true;
        QTest::newRow("active composer")
            << "/Stages/2"
            << "FormatStage"
            << "activeComposer" << objectPath("/Composers/1") << path("@/Composers/1")
            << objectPath("/Composers/2") << true;
        // A file name must not contain a folder part; with one, the written file could end up
        // outside its folder. The movie composer's row checks the same rule.
        QTest::newRow("image file name") << "/Stages/2/Composers/0"
                                         << "ImageFileComposer"
                                         << "filename" << QVariant("shot.jpg") << "shot.jpg"
                                         << QVariant("../../shot.jpg") << true;
        QTest::newRow("image format")
            << "/Stages/2/Composers/0"
            << "ImageFileComposer"
            << "fileFormat" << QVariant("PNG") << "PNG" << QVariant("GIF") << true;
        QTest::newRow("colour profile")
            << "/Stages/2/Composers/0"
            << "ImageFileComposer"
            << "embedColorSync" << QVariant(false) << "false" << QVariant("no") << true;
        // Only the current composer and deliverer have the document (and are kept in
        // its file): the others' changes have no undo.
        QTest::newRow("movie file name")
            << "/Stages/2/Composers/1"
            << "MovieFileComposer"
            << "filename" << QVariant("film.mov") << "film.mov" << QVariant("a/film.mov") << false;
        // Each entry is an hour followed by a day of the week, so {9, 1} is nine o'clock on day 1.
        // In {25, 1} the hour is out of range.
        QTest::newRow("active hours")
            << "/Stages/4"
            << "ScheduleStage"
            << "activeHours" << QVariant(QStringList{"{9, 1}", "{10, 1}"}) << "{9, 1}|{10, 1}"
            << QVariant(QStringList{"{25, 1}"}) << true;
        QTest::newRow("trigger") << "/Stages/4"
                                 << "ScheduleStage"
                                 << "triggerMethod" << QVariant(1) << "1" << QVariant(2) << true;
        QTest::newRow("interval") << "/Stages/4"
                                  << "ScheduleStage"
                                  << "interval" << QVariant(qlonglong(60)) << "60" << QVariant(-5)
                                  << true;
        QTest::newRow("unit") << "/Stages/4"
                              << "ScheduleStage"
                              << "unit" << QVariant(2) << "2" << QVariant(3) << true;
        QTest::newRow("active deliverer")
            << "/Stages/5"
            << "DestinationStage"
            << "activeDeliverer" << objectPath("/Deliverers/2") << path("@/Deliverers/2")
            << objectPath("/Deliverers/3") << true;
        QTest::newRow("ftp host") << "/Stages/5/Deliverers/0"
                                  << "SiteDeliverer"
                                  << "siteHost" << QVariant("ftp.example.org") << "ftp.example.org"
                                  << QVariant(21) << true;
        QTest::newRow("ftp user") << "/Stages/5/Deliverers/0"
                                  << "SiteDeliverer"
                                  << "siteUsername" << QVariant("camera") << "camera" << none
                                  << true;
        // The key accepts a password but gives back an empty text, before and after the change
        // alike. The undo count is therefore what shows that the value reached the model.
        QTest::newRow("ftp password reads back empty")
            << "/Stages/5/Deliverers/0"
            << "SiteDeliverer"
            << "sitePassword" << QVariant("s3cret") << "" << none << true;
        QTest::newRow("ftp folder")
            << "/Stages/5/Deliverers/0"
            << "SiteDeliverer"
            << "sitePathname" << QVariant("/www/cam") << "/www/cam" << none << true;
        QTest::newRow("ftp keep connection")
            << "/Stages/5/Deliverers/0"
            << "SiteDeliverer"
            << "siteMaintainConnection" << QVariant(false) << "false" << none << false;
        QTest::newRow("ftp anonymous")
            << "/Stages/5/Deliverers/0"
            << "FTPDeliverer"
            << "siteAnonymousLogin" << QVariant(true) << "true" << none << false;
        QTest::newRow("ftp passive mode")
            << "/Stages/5/Deliverers/0"
            << "FTPDeliverer"
            << "siteUseEPSV" << QVariant(false) << "false" << none << false;
        QTest::newRow("sftp host") << "/Stages/5/Deliverers/1"
                                   << "SiteDeliverer"
                                   << "siteHost" << QVariant("sftp.example.org")
                                   << "sftp.example.org" << QVariant(true) << false;
        QTest::newRow("sftp password reads back empty")
            << "/Stages/5/Deliverers/1"
            << "SiteDeliverer"
            << "sitePassword" << QVariant("s3cret") << "" << QVariant(7) << false;
        QTest::newRow("numbering mode")
            << "/Stages/5/Deliverers/0"
            << "Numbering"
            << "permutationMode" << QVariant(1) << "1" << QVariant(4) << false;
        // 2 to the power of 40 does not fit a 32-bit integer. Cut down to 32 bits it would become
        // 0 and might pass as a normal value, so the range must be checked before the number is
        // narrowed.
        QTest::newRow("numbering to") << "/Stages/5/Deliverers/2"
                                      << "Numbering"
                                      << "permutationRangeHigh" << QVariant(9) << "9"
                                      << QVariant(qlonglong(1) << 40) << false;
        QTest::newRow("local folder") << "/Stages/5/Deliverers/2"
                                      << "LocalFileDeliverer"
                                      << "pathname" << QVariant("/srv/cam") << "/srv/cam"
                                      << QVariant("relative/cam") << false;
        QTest::newRow("monitor method")
            << "/Stages/6"
            << "MonitorStage"
            << "previewMethod" << QVariant(0) << "0" << QVariant(2) << true;
        // The good value is sent as an integer, where the overlay's rate is sent as a double; a
        // script may use either kind of number.
        QTest::newRow("monitor rate")
            << "/Stages/6"
            << "MonitorStage"
            << "refreshRate" << QVariant(10) << "10" << QVariant(0.0) << true;
    }
    void settingsAreChangedThroughTheModels()
    {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, key);
        QFETCH(QVariant, good);
        QFETCH(QString, readBack);
        QFETCH(QVariant, bad);
        QFETCH(bool, undoable);
        const QString object = documentPath + path;
        interface = Prefix + interface;
        if (readBack.startsWith('@')) readBack = object + readBack.mid(1);
        if (good.metaType() == QMetaType::fromType<QDBusObjectPath>())
            good =
                QVariant::fromValue(QDBusObjectPath(object + good.value<QDBusObjectPath>().path()));
        if (bad.metaType() == QMetaType::fromType<QDBusObjectPath>())
            bad =
                QVariant::fromValue(QDBusObjectPath(object + bad.value<QDBusObjectPath>().path()));

        UndoManager& undo = document->undoManager();
        // Read before the change, because undo has to bring back exactly this text.
        const QString before = text(value(object, interface, key));
        if (good.isValid()) {
            // The comparison is relative: the document may already have undo steps, and just the
            // one added by this call matters. A change without undo must leave the count as it
            // was.
            const int steps = undo.undoCount();
            const QDBusMessage reply = set(object, interface, key, good);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            QCOMPARE(text(value(object, interface, key)), readBack);
            QCOMPARE(undo.undoCount(), steps + (undoable ? 1 : 0));
            if (undoable) {
                undo.undo();
                QCOMPARE(text(value(object, interface, key)), before);
                // Redo leaves the good value in place, so the second half of the test starts from
                // a known change and not from the default.
                undo.redo();
                QCOMPARE(text(value(object, interface, key)), readBack);
            }
        }
        if (bad.isValid()) {
            // Read again here, since the good value is now current. The refused set must leave
            // that value, not the one from the start of the row.
            const QString current = text(value(object, interface, key));
            const int steps = undo.undoCount();
            const QDBusMessage reply = set(object, interface, key, bad);
            QVERIFY(reply.type() == QDBusMessage::ErrorMessage);
            // A value of the wrong type or range gives InvalidArgs, while an object path to an
            // element that does not exist gives NoSuchElement. The table holds bad values of both
            // kinds.
            QVERIFY2(reply.errorName() == InvalidArgs || reply.errorName() == NoSuchElement,
                     qPrintable(reply.errorName()));
            QVERIFY(!reply.errorMessage().isEmpty());
            QCOMPARE(text(value(object, interface, key)), current);
            QCOMPARE(undo.undoCount(), steps);
        }
    }

    // An overlay object's keys by kind: a key of another kind is refused, as is a
    // bad value; sizes, positions and the text are undoable, the rest not.
    void overlayObjectsAreChangedByKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("good");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QVariant>("bad");
        QTest::addColumn<bool>("undoable");
        const QVariant none;
        QTest::newRow("text") << "'TEXT'"
                              << "textMessage" << QVariant("Hello") << "Hello" << QVariant(5)
                              << true;
        QTest::newRow("x") << "'TEXT'"
                           << "xPos" << QVariant(40.0) << "40" << QVariant("left") << true;
        QTest::newRow("width") << "'TEXT'"
                               << "width" << QVariant(150) << "150" << QVariant(0.0) << true;
        QTest::newRow("colour") << "'TEXT'"
                                << "foreColor" << QVariant("#00ff00") << "#00ff00"
                                << QVariant("no colour") << false;
        QTest::newRow("font size") << "'TEXT'"
                                   << "fontSize" << QVariant(30.0) << "30" << none << false;
        QTest::newRow("alignment") << "'TEXT'"
                                   << "alignment" << QVariant(2) << "2" << QVariant(3) << false;
        QTest::newRow("underline")
            << "'TEXT'"
            << "fontUnderline" << QVariant(true) << "true" << QVariant("yes") << false;
        // A text object can be turned into a time object, but not into the captured picture, which
        // the stage supplies itself.
        QTest::newRow("kind") << "'TEXT'"
                              << "kind" << QVariant("'TIME'") << "'TIME'" << QVariant("'SORC'")
                              << false;
        // A key that does not belong to the object's kind can still be read and gives 0; setting
        // it is what gets refused. The row for a graphic's font size is the same case the other
        // way round.
        QTest::newRow("a graphic's key on a text")
            << "'TEXT'"
            << "scale" << none << "0" << QVariant(2.0) << false;
        // A date's text is the date of now ("*": not compared).
        QTest::newRow("the text of a date")
            << "'DATE'"
            << "textMessage" << none << "*" << QVariant("Monday") << false;
        QTest::newRow("a text's key on a graphic")
            << "'IMAG'"
            << "fontSize" << none << "0" << QVariant(12.0) << false;
        QTest::newRow("opacity") << "'IMAG'"
                                 << "imageOpacity" << QVariant(0.5) << "0.5" << QVariant("half")
                                 << false;
        QTest::newRow("picture from a URL")
            << "'IMAG'"
            << "retrievalMode" << QVariant(1) << "1" << QVariant(5) << false;
    }
    void overlayObjectsAreChangedByKind()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QVariant, good);
        QFETCH(QString, readBack);
        QFETCH(QVariant, bad);
        QFETCH(bool, undoable);
        auto* overlay = document->stage<HXOverlayStage>();
        // The object is made directly on the model, so that a fault in the Create command would
        // not affect these rows. It is added at the end of the list, hence the last index below.
        QVERIFY(overlay->handleCreateScriptCommand(kind, "{100, 100}"));
        const QString object =
            documentPath + "/Stages/1/Objects/" + QString::number(overlay->countOfObjects() - 1);
        const QString interface = Prefix + "OverlayObject";
        UndoManager& undo = document->undoManager();
        // Creating the object is undoable as well. Closing its group makes the following change a
        // step of its own; otherwise both could share one step, and undo would take away the
        // object along with the value.
        undo.closeImplicitGroup();

        const QString before = text(value(object, interface, key));
        if (good.isValid()) {
            const int steps = undo.undoCount();
            const QDBusMessage reply = set(object, interface, key, good);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            QCOMPARE(text(value(object, interface, key)), readBack);
            QCOMPARE(undo.undoCount(), steps + (undoable ? 1 : 0));
            if (undoable) {
                undo.undo();
                QCOMPARE(text(value(object, interface, key)), before);
            }
            // The value it has already is no error.
            QVERIFY(set(object, interface, key, value(object, interface, key)).type() ==
                    QDBusMessage::ReplyMessage);
        } else if (readBack != "*") {
            QCOMPARE(before, readBack);
        }
        if (bad.isValid()) {
            const QString current = text(value(object, interface, key));
            const int steps = undo.undoCount();
            const QDBusMessage reply = set(object, interface, key, bad);
            // The keys tried here take plain values and no object paths, so NoSuchElement is not a
            // possible answer, unlike in the settings test.
            QCOMPARE(errorOf(reply), InvalidArgs);
            QCOMPARE(text(value(object, interface, key)), current);
            QCOMPARE(undo.undoCount(), steps);
        }
    }

    void readOnlyKeysAreRefusedAndUnknownOnesNamed()
    {
        const QString stage = documentPath + "/Stages/1";
        // The actual canvas size is a result of the stage's work, so it can be read but not set,
        // even with a well-formed size.
        QCOMPARE(
            errorOf(set(stage, Prefix + "OverlayStage", "actualCanvasSizeStr", QString("{1, 1}"))),
            QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"));
        // The value also has the wrong type, as stages is a list of paths. The read-only error
        // must win over the complaint about the type.
        QCOMPARE(errorOf(set(documentPath, Prefix + "Document", "stages", QString())),
                 QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"));
        QCOMPARE(errorOf(get(stage, Prefix + "OverlayStage", "noSuchKey")),
                 QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"));
        QCOMPARE(errorOf(call(stage, Prefix + "OverlayStage", "NoSuchCommand")),
                 QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        // A command with the wrong arguments is refused before it runs.
        const int entries = document->log()->logEntryCount();
        // PostToLog takes a text and is given a number. The entry count taken before shows that
        // the refusal came before the command had any effect.
        QCOMPARE(errorOf(call(documentPath, Prefix + "Document", "PostToLog", {42})), InvalidArgs);
        QCOMPARE(document->log()->logEntryCount(), entries);
    }

    void indexesOutsideTheirListsAreErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no such document") << "/Documents/99";
        // The second mark stands for the document's own number, so document 3 would be tried as
        // /Documents/03. Refusing this spelling leaves each document with a single path.
        QTest::newRow("a number is written plainly") << "/Documents/0%2";
        QTest::newRow("stage past the end") << "%1/Stages/7";
        QTest::newRow("a stage has no name path") << "%1/Stages/Source";
        QTest::newRow("importer past the end") << "%1/Stages/0/Importers/5";
        // The stage exists and has a list, but overlay objects are under Objects. The name of the
        // list must match as well as the index.
        QTest::newRow("a stage's list by another name") << "%1/Stages/1/Composers/0";
        QTest::newRow("a stage without elements") << "%1/Stages/4/Objects/0";
        QTest::newRow("below an element") << "%1/Stages/5/Deliverers/0/Deliverers/0";
        QTest::newRow("overlay object past the end") << "%1/Stages/1/Objects/1";
    }
    void indexesOutsideTheirListsAreErrors()
    {
        QFETCH(QString, path);
        // The last part of the document's path is its number. Rows without a mark pass through
        // unchanged.
        path.replace("%1", documentPath).replace("%2", documentPath.section('/', -1));
        // The path is looked up before the interface or the member, so reading one property,
        // reading all, running a command and introspecting must give the same error.
        for (const QDBusMessage& reply :
             {get(path, Prefix + "Stage", "displayName"), call(path, Properties, "GetAll", {""}),
              call(path, Prefix + "Stage", "Execute"),
              call(path, "org.freedesktop.DBus.Introspectable", "Introspect")}) {
            QCOMPARE(errorOf(reply), NoSuchElement);
            QVERIFY(!reply.errorMessage().isEmpty());
        }
        // An element of another document is not one of this one's.
        const auto other = newDocument();
        // This path leads to an existing object, so a lookup alone would accept it. The setter
        // also has to check that the deliverer is in this stage's list.
        const QString foreign = tree().documentPath(other.get()) + "/Stages/5/Deliverers/2";
        const QDBusMessage reply =
            set(documentPath + "/Stages/5", Prefix + "DestinationStage", "activeDeliverer",
                QVariant::fromValue(QDBusObjectPath(foreign)));
        QCOMPARE(errorOf(reply), NoSuchElement);
        // The first deliverer is still the active one, so the refused call changed nothing.
        QCOMPARE(document->stage<HXDestinationStage>()->curDeliverer()->scriptingIndex(), 0);
    }

    void uploadNowWritesThePictureIntoTheLocalFolder()
    {
        const QString folder = TestSupport::makeDir("published");
        const QString destination = documentPath + "/Stages/5";
        // The folder is set before the deliverer becomes active and before the upload starts,
        // because the run needs both.
        QVERIFY(
            set(destination + "/Deliverers/2", Prefix + "LocalFileDeliverer", "pathname", folder)
                .type() == QDBusMessage::ReplyMessage);
        QVERIFY(set(destination, Prefix + "DestinationStage", "activeDeliverer",
                    QVariant::fromValue(QDBusObjectPath(destination + "/Deliverers/2")))
                    .type() == QDBusMessage::ReplyMessage);
        // The reply says that the run has started, not that it is done; the waits below follow its
        // result.
        const QDBusMessage reply = call(documentPath, Prefix + "Document", "UploadNow");
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // The run captures from the test pattern, encodes and copies: a real picture file.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + "/camfile.jpg"), 60000);
        // The file can exist before the run has ended. Waiting for the end makes sure that the
        // picture is complete and the time of the upload is recorded before they are read.
        QTRY_VERIFY_WITH_TIMEOUT(!document->stage<HXDestinationStage>()->runInProgress(), 60000);
        QImage published(folder + "/camfile.jpg");
        QVERIFY(!published.isNull());
        QVERIFY(!text(value(documentPath, Prefix + "Document", "lastUploaded")).isEmpty());
        // The image key gives the picture as PNG bytes, whatever format the upload used. Just the
        // size is compared with the document's image.
        const QByteArray png = value(documentPath, Prefix + "Document", "image").toByteArray();
        QCOMPARE(QImage::fromData(png, "PNG").size(), document->image().size());
    }

    void theDocumentsCommands()
    {
        // Post to log adds the line.
        QVERIFY(call(documentPath, Prefix + "Document", "PostToLog", {"from a script"}).type() ==
                QDBusMessage::ReplyMessage);
        const auto entries = document->log()->entries();
        QVERIFY(!entries.empty());
        QCOMPARE(entries.back().message(), QStringLiteral("from a script"));

        // Reset the timer: the schedule stage hears it.
        int resets = 0;
        ObserverToken token = NotificationCenter::defaultCenter().addObserver(
            Notify::ResetTransferTimer, document.get(), [&](const Notification&) { ++resets; });
        QVERIFY(call(documentPath, Prefix + "Document", "ResetTimer").type() ==
                QDBusMessage::ReplyMessage);
        // No waiting is needed: the notification has been posted by the time the reply arrives.
        QCOMPARE(resets, 1);

        // The active stage by its display name: the window shows its tab.
        const QString monitor = document->valueInStagesAtIndex(6)->displayName();
        // A stage is made active by its display name, whereas importers, composers and deliverers
        // are given by object path. The window's tab must follow at once.
        QVERIFY(set(documentPath, Prefix + "Document", "activeStage", monitor).type() ==
                QDBusMessage::ReplyMessage);
        QCOMPARE(text(value(documentPath, Prefix + "Document", "activeStage")), monitor);
        QCOMPARE(document->activeTab(), monitor);

        // The schedule command: one hour of the week, no other change.
        const QString schedule = documentPath + "/Stages/4";
        // The command takes the day first and the hour second, the reverse of the stored entry:
        // day 0 and hour 3 become {3, 0}.
        QVERIFY(call(schedule, Prefix + "ScheduleStage", "Schedule", {0, 3, true}).type() ==
                QDBusMessage::ReplyMessage);
        QVERIFY(value(schedule, Prefix + "ScheduleStage", "activeHours")
                    .toStringList()
                    .contains("{3, 0}"));
        const QStringList hours =
            value(schedule, Prefix + "ScheduleStage", "activeHours").toStringList();
        // Days run from 0 to 6, so 7 is refused, and the whole list must afterwards equal the copy
        // taken before the call.
        QCOMPARE(errorOf(call(schedule, Prefix + "ScheduleStage", "Schedule", {7, 3, true})),
                 InvalidArgs);
        QCOMPARE(value(schedule, Prefix + "ScheduleStage", "activeHours").toStringList(), hours);

        // The execute command runs that stage's step alone: the source stage takes a
        // picture, then the format stage writes its file.
        QVERIFY(!document->hasImage());
        QVERIFY(call(documentPath + "/Stages/0", Prefix + "Stage", "Execute").type() ==
                QDBusMessage::ReplyMessage);
        QVERIFY(document->hasImage());
        // Still no file, which shows that executing the source stage did not carry on to the
        // stages after it.
        QVERIFY(document->files().isEmpty());
        QVERIFY(call(documentPath + "/Stages/2", Prefix + "Stage", "Execute").type() ==
                QDBusMessage::ReplyMessage);
        QCOMPARE(document->files().size(), 1);
        QVERIFY(QFile::exists(document->files().front()));

        // A bookmark that does not exist is named.
        const QDBusMessage reply = call(documentPath + "/Stages/5/Deliverers/0",
                                        Prefix + "SiteDeliverer", "SelectBookmark", {"nowhere"});
        QCOMPARE(errorOf(reply), InvalidArgs);
        QVERIFY(reply.errorMessage().contains("nowhere"));
    }

    void createMakesAnObjectAtThePoint()
    {
        auto* overlay = document->stage<HXOverlayStage>();
        const QString stage = documentPath + "/Stages/1";
        const int count = overlay->countOfObjects();
        QDBusMessage reply =
            call(stage, Prefix + "OverlayStage", "Create", {"'TEXT'", "{100, 80}"});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCOMPARE(overlay->countOfObjects(), count + 1);
        // The count from before the call is the new object's index, since objects are added at the
        // end.
        OverlayViewObject* created = overlay->valueInObjectsAtIndex(count);
        QCOMPARE(created->objectType(), OverlayKind::Text);
        // The point given is the centre of the new object, not its corner. A difference of less
        // than one unit is allowed for rounding.
        QVERIFY(qAbs(created->frame().center().x() - 100) < 1);
        QVERIFY(qAbs(created->frame().center().y() - 80) < 1);
        QCOMPARE(text(value(stage + "/Objects/" + QString::number(count), Prefix + "OverlayObject",
                            "kind")),
                 QStringLiteral("'TEXT'"));
        // Adding the object is one undoable step.
        document->undoManager().undo();
        QCOMPARE(overlay->countOfObjects(), count);

        // Delete takes an object off; the captured picture's object stays.
        overlay->overlayView()->setBackgroundImage(QImage(64, 48, QImage::Format_RGB888));
        QVERIFY(call(stage, Prefix + "OverlayStage", "Create", {"'TIME'", "{20, 20}"}).type() ==
                QDBusMessage::ReplyMessage);
        // The captured picture is at index 0 and the time object above it at 1, so the two
        // deletions below address a removable object and the fixed one.
        QCOMPARE(overlay->countOfObjects(), 2);
        QVERIFY(call(stage + "/Objects/1", Prefix + "OverlayObject", "Delete").type() ==
                QDBusMessage::ReplyMessage);
        QCOMPARE(overlay->countOfObjects(), 1);
        QCOMPARE(errorOf(call(stage + "/Objects/0", Prefix + "OverlayObject", "Delete")),
                 InvalidArgs);
        QCOMPARE(overlay->countOfObjects(), 1);
        QCOMPARE(overlay->valueInObjectsAtIndex(0)->objectType(), OverlayKind::Source);
        // The count is now 1. The refused calls below are measured against it.
        const int withPicture = overlay->countOfObjects();

        // In order: a kind that a script may not create, an unknown kind, a point with a word in
        // place of a number, and a point without its braces.
        for (const auto& [kind, at] :
             std::vector<std::pair<QString, QString>>{{"'SORC'", "{10, 10}"},
                                                      {"'XXXX'", "{10, 10}"},
                                                      {"'TEXT'", "{ten, 10}"},
                                                      {"'TEXT'", "10, 10"}}) {
            reply = call(stage, Prefix + "OverlayStage", "Create", {kind, at});
            QCOMPARE(errorOf(reply), InvalidArgs);
            QCOMPARE(overlay->countOfObjects(), withPicture);
        }
    }

    void deliverCopiesAFileThroughTheDeliverer()
    {
        const QString folder = TestSupport::makeDir("delivered");
        // The source is in another folder than the target, so finding the file in the target
        // proves that it was copied.
        const QString source = TestSupport::makeDir("source") + "/report.txt";
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("seven bytes");
        // Closing writes out what is still buffered; the deliverer reads the file by its path and
        // would otherwise find it short or empty.
        file.close();
        const QString deliverer = documentPath + "/Stages/5/Deliverers/2";

        // Without a folder the deliverer's own error comes back.
        QDBusMessage reply = call(deliverer, Prefix + "Deliverer", "Deliver", {source});
        QCOMPARE(errorOf(reply), Prefix + "Error.Failed");
        QVERIFY(reply.errorMessage().contains(
            localDeliverer().messageForError(LocalFileDeliverer::ErrorNotFound)));

        localDeliverer().setFilePath(folder);
        reply = call(deliverer, Prefix + "Deliverer", "Deliver", {source});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // The copy keeps its own file name and does not take the camera picture's.
        QFile delivered(folder + "/report.txt");
        QVERIFY(delivered.open(QIODevice::ReadOnly));
        QCOMPARE(delivered.readAll(), QByteArray("seven bytes"));

        // A relative path is refused, then a file that does not exist, then a folder. These are
        // faults of the caller and give InvalidArgs, where a failed delivery gives Error.Failed.
        for (const QString& bad : {QString("report.txt"), source + ".missing", folder}) {
            reply = call(deliverer, Prefix + "Deliverer", "Deliver", {bad});
            QCOMPARE(errorOf(reply), InvalidArgs);
        }
    }

    // Changes wait while the document is busy; reads answer all the same.
    void aBusyDocumentRefusesChangesAndNamesWhy()
    {
        const QString schedule = documentPath + "/Stages/4";
        const QString key = "triggerMethod";
        const QString interface = Prefix + "ScheduleStage";

        // A sheet is open on the window.
        document->beginModalSession();
        QDBusMessage reply = set(schedule, interface, key, 1);
        QCOMPARE(errorOf(reply), Prefix + "Error.SheetOpen");
        // Commands that would change the document are held back in the same way as settings.
        QCOMPARE(errorOf(call(documentPath, Prefix + "Document", "UploadNow")),
                 Prefix + "Error.SheetOpen");
        QCOMPARE(text(value(schedule, interface, key)), QStringLiteral("0"));
        // The session has to end before the next case, or the open sheet would still be reported
        // in place of the pending close.
        document->endModalSession();

        // The unsaved-changes question of a close.
        document->postLog("an edit");
        // A document without changes would close without a question, so it is marked as edited
        // first.
        document->updateChangeCount(Document::ChangeDone);
        // The main controller is not declared as a widget, so the cast goes across to the window's
        // QWidget side, which the question uses as its parent.
        auto* window = dynamic_cast<QWidget*>(document->mainController());
        DocumentUI::closeDocument(*document, window);
        QMessageBox* question = nullptr;
        // closeDocument returns while its question is still open, so the box is looked for until
        // it appears among the window's children.
        QTRY_VERIFY((question = window->findChild<QMessageBox*>()));
        reply = set(schedule, interface, key, 1);
        QCOMPARE(errorOf(reply), Prefix + "Error.Closing");
        QVERIFY(reply.errorMessage().contains(document->displayName()));
        QCOMPARE(text(value(schedule, interface, key)), QStringLiteral("0"));
        question->reject(); // cancelled: the document stays and takes changes again
        QVERIFY(set(schedule, interface, key, 1).type() == QDBusMessage::ReplyMessage);

        // A delivery run, held in its pre-delivery script until the test lets it go.
        const QString folder = TestSupport::makeDir("held");
        const QString fifo = folder + "/go";
        // Opening a named pipe for reading blocks until someone opens it for writing. The script
        // therefore stops at its read, and the delivery run stays in progress as long as the test
        // needs it.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString script = folder + "/wait.sh";
        QFile body(script);
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write(QByteArray("#!/bin/sh\nread line < '") + QFile::encodeName(fifo) + "'\n");
        // The file must be closed before it is run: its text may still be buffered, and Linux
        // refuses to execute a file that is open for writing.
        body.close();
        QVERIFY(body.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        auto* destination = document->stage<HXDestinationStage>();
        destination->setPreDeliveryScriptPath(script);
        localDeliverer().setFilePath(folder);
        destination->delivererChanged(localDeliverer().displayName());
        QVERIFY(call(documentPath, Prefix + "Document", "UploadNow").type() ==
                QDBusMessage::ReplyMessage);
        // The reply to UploadNow does not guarantee that the run is already in progress, so its
        // start is waited for before the refusals are tested.
        QTRY_VERIFY(destination->runInProgress());
        reply = set(schedule, interface, key, 0);
        QCOMPARE(errorOf(reply), Prefix + "Error.Delivering");
        QCOMPARE(errorOf(call(documentPath + "/Stages/2", Prefix + "Stage", "Execute")),
                 Prefix + "Error.Delivering");
        QCOMPARE(text(value(schedule, interface, key)), QStringLiteral("1"));
        // A delivery script may still write to the log.
        QVERIFY(call(documentPath, Prefix + "Document", "PostToLog", {"from the script"}).type() ==
                QDBusMessage::ReplyMessage);
        int writer = -1;
        // Without a reader, opening the pipe in this mode fails at once, so the attempts repeat
        // until the script has reached its read. A blocking open would stop the main thread and
        // with it the loop that drives the run.
        QTRY_VERIFY((writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK)) >=
                    0);
        // The newline completes the line that the script's read is waiting for.
        QCOMPARE(::write(writer, "go\n", 3), ssize_t(3));
        ::close(writer);
        QTRY_VERIFY_WITH_TIMEOUT(!destination->runInProgress(), 60000);
        // The same change that was refused during the run now goes through, so the block ends with
        // the run.
        QVERIFY(set(schedule, interface, key, 0).type() == QDBusMessage::ReplyMessage);
    }

    void objectsComeAndGoWithDocumentsAndLists()
    {
        SignalRecorder added, removed;
        // The objects are served on this process's main session connection; its unique name is
        // used as the sender to listen to.
        const QString service = QDBusConnection::sessionBus().baseService();
        // Subscribed before the second document is made, because signals sent earlier would not be
        // delivered later.
        QVERIFY(client.connect(service, "/Documents", ScriptingTree::ObjectManagerInterface,
                               "InterfacesAdded", &added, SLOT(take(QDBusMessage))));
        QVERIFY(client.connect(service, "/Documents", ScriptingTree::ObjectManagerInterface,
                               "InterfacesRemoved", &removed, SLOT(take(QDBusMessage))));

        // A new document appears with all its stages and elements.
        auto second = newDocument();
        const QString secondPath = tree().documentPath(second.get());
        // Signals from one sender arrive in the order they were sent. The document is announced
        // before its parts, so once this deliverer has appeared the document's own path can be
        // checked without waiting.
        QTRY_VERIFY(added.paths().contains(secondPath + "/Stages/5/Deliverers/2"));
        QVERIFY(added.paths().contains(secondPath));
        // The second argument maps each interface to its properties and arrives undecoded. The
        // position in paths() finds the message it belongs to.
        const QDBusArgument interfaces = added.messages[added.paths().indexOf(secondPath)]
                                             .arguments()
                                             .value(1)
                                             .value<QDBusArgument>();
        const auto map = qdbus_cast<QMap<QString, QVariantMap>>(interfaces);
        QVERIFY(map.contains(Prefix + "Document"));
        QCOMPARE(map.value(Prefix + "Document").value("online").toBool(), false);

        // An overlay object made by the create command appears at its place.
        added.messages.clear();
        QVERIFY(call(secondPath + "/Stages/1", Prefix + "OverlayStage", "Create",
                     {"'DATE'", "{50, 50}"})
                    .type() == QDBusMessage::ReplyMessage);
        // The whole list is compared, so just one object may be announced. It gets index 0 because
        // this document has no captured picture.
        QTRY_COMPARE(added.paths(), QStringList{secondPath + "/Stages/1/Objects/0"});

        // A revert replaces the stages: their paths go and come again.
        const QString file = TestSupport::makeDir("saved") + "/camera.pictavo";
        // A revert reads the document back from its file, so it has to be saved first. The date
        // object is saved with it.
        QVERIFY(second->saveDocumentTo(file));
        added.messages.clear();
        QVERIFY(second->revertDocumentToSaved());
        QTRY_VERIFY(added.paths().contains(secondPath + "/Stages/5/Deliverers/2"));
        QVERIFY(removed.paths().contains(secondPath + "/Stages/0"));
        QVERIFY(added.paths().contains(secondPath + "/Stages/0"));
        // The document itself stays the same object through a revert, so a script may go on using
        // its path.
        QVERIFY(!removed.paths().contains(secondPath));
        // Cleared so that the checks after closing cannot be met by the removals of the revert.
        removed.messages.clear();

        // Closing takes the document and everything below it away; the other keeps its number.
        DocumentController::shared().closeDocument(second.get());
        second.reset();
        QTRY_VERIFY(removed.paths().contains(secondPath));
        // The date object came back with the revert and is now removed as part of the document.
        QVERIFY(removed.paths().contains(secondPath + "/Stages/1/Objects/0"));
        QVERIFY(!removed.paths().contains(documentPath));
        // A path that was valid before must answer like one that never existed.
        QCOMPARE(errorOf(get(secondPath, Prefix + "Document", "online")), NoSuchElement);
        QCOMPARE(tree().documentPath(document.get()), documentPath);
        // A number is not given again.
        auto third = newDocument();
        // A script that kept the path of a closed document must not reach a different one by it.
        QVERIFY(tree().documentPath(third.get()) != secondPath);

        const QDBusMessage managed =
            call("/Documents", ScriptingTree::ObjectManagerInterface, "GetManagedObjects");
        QCOMPARE(managed.type(), QDBusMessage::ReplyMessage);
        // From the outside in, this maps object paths to interfaces and those to their properties,
        // the form the standard object manager interface prescribes.
        QCOMPARE(managed.signature(), QStringLiteral("a{oa{sa{sv}}}"));
    }

    // Every path's introspection parses, declares each property with the type
    // its value really has, and lists the paths below it.
    void introspectionDescribesWhatTheObjectsAnswer()
    {
        // The walk starts from these two roots and adds the children of each object to the end of
        // the list, so it ends when no object names a further child.
        QStringList pending{"/Application", "/Documents"};
        int objects = 0;
        while (!pending.isEmpty()) {
            const QString path = pending.takeFirst();
            const QDBusMessage reply =
                call(path, "org.freedesktop.DBus.Introspectable", "Introspect");
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            const Introspection found = parseIntrospection(reply.arguments().value(0).toString());
            QVERIFY2(found.valid, qPrintable(path));
            for (const QString& node : found.nodes)
                pending << path + "/" + node;
            for (auto it = found.properties.begin(); it != found.properties.end(); ++it) {
                // The standard interfaces are skipped; the comparison of properties is about the
                // program's own.
                if (!it.key().startsWith(Prefix)) continue;
                ++objects;
                const QDBusMessage all = call(path, Properties, "GetAll", {it.key()});
                QCOMPARE(all.type(), QDBusMessage::ReplyMessage);
                const QVariantMap values =
                    qdbus_cast<QVariantMap>(all.arguments().value(0).value<QDBusArgument>());
                // Both sides are sorted by name, so this finds a property that is declared but not
                // answered as well as one that is answered but not declared.
                QCOMPARE(QStringList(values.keys()), QStringList(it.value().keys()));
                for (auto p = it.value().begin(); p != it.value().end(); ++p)
                    QVERIFY2(signatureOf(values.value(p.key())) == p.value(),
                             qPrintable(path + " " + p.key() + " " +
                                        signatureOf(values.value(p.key()))));
            }
        }
        // Counts interfaces, not paths. It guards against a walk that passes because it found
        // hardly anything to check.
        QVERIFY(objects > 15);

        // The desktop's own tool reads it too.
        QProcess gdbus;
        gdbus.start("gdbus", {"introspect", "--session", "--dest",
                              QDBusConnection::sessionBus().baseService(), "--object-path",
                              documentPath + "/Stages/5/Deliverers/0"});
        // The tool calls back into this process, so the event loop has to run while it works;
        // QProcess::waitForFinished would block the answers the tool is waiting for.
        QTRY_COMPARE_WITH_TIMEOUT(gdbus.state(), QProcess::NotRunning, 30000);
        QCOMPARE(gdbus.exitCode(), 0);
        const QString out = QString::fromUtf8(gdbus.readAllStandardOutput());
        QVERIFY2(out.contains("interface com.norvanelabs.pictavo.FTPDeliverer"), qPrintable(out));
        // The tool prints current values too, so this also shows that the password is given as
        // empty.
        QVERIFY(out.contains("readwrite s sitePassword = ''"));
        // The two spaces are how gdbus lines up the directions in and out in its listing.
        QVERIFY(out.contains("Deliver(in  s FromPath)"));
    }
};

// The tests open windows and a message box, so they need a QApplication, which this macro creates
// when the widgets module is linked in.
QTEST_MAIN(ScriptingTest)
#include "tst_Scripting.moc"
