/*
 * Calls the application's session bus service from a second connection inside the same process and
 * checks the replies and the documents they leave behind. initTestCase() registers the service and
 * runs the launch steps once, and the tests then share that one AppDelegate and
 * DocumentController. Their order matters: the first expects no document and leaves one open, the
 * second closes it and takes the document factory away for a while. Caller and service share a
 * thread, so calls are sent asynchronously and the event loop runs until the answer is in.
 */
#include "app/AppDelegate.h"
#include "app/ServiceProvider.h"
#include "app/ui/PictavoApplication.h"
#include "media/HXVideoDigitizerImporter.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ui/CamWindowController.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImageReader>
#include <QtTest>

class ServiceProviderTest : public QObject
{
    Q_OBJECT

    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client");

    // Calls the Services command as another program does, without blocking this one.
    QDBusMessage callService()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            AppDelegate::ServiceName, AppDelegate::ServicesPath, "com.norvanelabs.pictavo.Services",
            "captureImageService");
        // A blocking call would stall the very event loop that has to deliver the request to the
        // service.
        QDBusPendingCallWatcher watcher(client.asyncCall(call, 20000));
        // On a timeout the empty message has the type InvalidMessage, so a caller's comparison of
        // reply types fails instead of hanging.
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 20000)) return {};
        return watcher.reply();
    }

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        PictavoApplication::installDocumentHooks();
        AppDelegate& app = AppDelegate::shared();
        app.setResourcesFolder(TestSupport::makeDir("resources"));
        app.setPowerBusName("no such bus");
        // Needs a session bus and a free service name. If this fails, Qt Test runs none of the
        // test functions.
        QVERIFY(app.registerSessionService());
        app.applicationWillFinishLaunching();
        app.applicationDidFinishLaunching();
    }

    // Runs while the application object still exists, which any remaining windows need in order to
    // be closed.
    void cleanupTestCase() { DocumentController::shared().closeAllDocuments(); }

    void withNoDocumentOneIsMadeAndItsPictureAnswered()
    {
        // Holds only while this test runs before others that open documents; Qt Test runs the
        // slots in the order they are declared.
        QVERIFY(DocumentController::shared().documents().empty());
        const QDBusMessage reply = callService();
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(DocumentController::shared().documents().size(), size_t(1));
        auto* document =
            dynamic_cast<CamDocument*>(DocumentController::shared().documents().front().get());
        QVERIFY(document);
        // The document got its window like any untitled document.
        QVERIFY(document->mainController());

        QByteArray tiff = reply.arguments().value(0).toByteArray();
        // QBuffer keeps a pointer to the array, so the array must be a local variable that
        // outlives it. A reply without arguments gives an empty array, which the format check
        // catches.
        QBuffer buffer(&tiff);
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("tiff"));
        const QImage picture = reader.read();
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.size(), document->image().size());
        // A fresh picture from the "Test Pattern" device, not the grey "Blank" stand-in:
        // its bars give many colours along a row.
        auto* importer = dynamic_cast<HXVideoDigitizerImporter*>(
            document->stage<HXSourceStage>()->curImporter());
        QVERIFY(importer && importer->videoDigitizer());
        QCOMPARE(importer->videoDigitizer()->deviceName(), QStringLiteral("Test Pattern"));
        // Samples every fourth pixel of the middle row: a width of 640 gives 160 samples, and a
        // plain grey picture would leave one colour in the set.
        QSet<QRgb> colours;
        for (int x = 0; x < picture.width(); x += 4)
            colours.insert(picture.pixel(x, picture.height() / 2));
        QVERIFY2(colours.size() > 4, qPrintable(QString::number(colours.size())));

        // A second call uses the open document.
        QCOMPARE(callService().type(), QDBusMessage::ReplyMessage);
        QCOMPARE(DocumentController::shared().documents().size(), size_t(1));
    }

    void withoutADocumentTypeTheErrorIsAnswered()
    {
        DocumentController::shared().closeAllDocuments();
        // With no open document and no factory, the service can neither use a document nor make
        // one.
        DocumentController::shared().setDocumentFactory({});
        const QDBusMessage reply = callService();
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorMessage(), Strings::localized("CAPTURE_FAIL2"));
        // Puts the document hooks back for whatever runs next.
        PictavoApplication::installDocumentHooks();
    }

    void aLaterStartHandsItsFilesOver()
    {
        QStringList handed;
        AppDelegate::shared().setOpenFilesHandler(
            [&](const QStringList& files) { handed = files; });
        // Another program start: the name is taken, so it forwards its files.
        QVERIFY(!QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second")
                     .registerService(AppDelegate::ServiceName));
        QDBusMessage call =
            QDBusMessage::createMethodCall(AppDelegate::ServiceName, AppDelegate::ApplicationPath,
                                           "com.norvanelabs.pictavo.Application", "Open");
        // The list goes in as one argument, an array of strings, and not as one argument per file.
        call << QStringList{"/tmp/a.pictavo"};
        QDBusPendingCallWatcher watcher(client.asyncCall(call));
        QTRY_VERIFY(watcher.isFinished());
        QCOMPARE(handed, QStringList{"/tmp/a.pictavo"});
    }
};

QTEST_MAIN(ServiceProviderTest)
#include "tst_ServiceProvider.moc"
