// Browse in the editors that use the path chooser, against real servers on
// 127.0.0.1 (pyftpdlib, sshd): the FTP and SFTP destinations choose a folder
// (undo brings the old one back), the picture importer chooses a picture
// whose URL then fetches it, and so does a graphic of the overlay.

#include "delivery/CredentialStore.h"
#include "delivery/CurlFtp.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/RemoteFolderModel.h"
#include "delivery/SFTPDeliverer.h"
#include "delivery/URLPasswordStore.h"
#include "delivery/ui/PathChooserSheet.h"
#include "fixtures/FtpServer.h"
#include "fixtures/SshServer.h"
#include "media/HXImageFileImporter.h"
#include "media/ui/ImageFileImporterEditor.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "overlay/ui/OverlayCanvasWidget.h"
#include "overlay/ui/OverlayInspector.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QColumnView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

namespace {

// The sheet the editor opened on its window (Browse opens it at once).
PathChooserSheet* openedSheet(QWidget& editor)
{
    // Searches the whole window, as the sheet need not be a child of the editor itself. Hidden
    // sheets are passed over, so one that was closed but not yet deleted is not taken for the open
    // one.
    for (PathChooserSheet* sheet : editor.window()->findChildren<PathChooserSheet*>())
        if (sheet->isVisible()) return sheet;
    // Null means that Browse opened nothing; callers check for it before they use the sheet.
    return nullptr;
}

// Selects a path in the browser and presses Choose, as a user would. The path is compared first,
// because a selection that ended elsewhere would hand the editor the wrong folder. A failed
// QCOMPARE returns from this helper, leaving the click undone, but not from the calling test.
void choose(PathChooserSheet* sheet, const QString& browserPath)
{
    auto* model = static_cast<RemoteFolderModel*>(sheet->browser()->model());
    sheet->browser()->setCurrentIndex(model->indexForPath(browserPath));
    QCOMPARE(sheet->browserPath(), browserPath);
    sheet->chooseButton()->click();
}

} // namespace

// One FTP server with a fixed tree serves the whole class, while the tests build their own
// document and editor. They share a pattern: set a starting place, press Browse, choose something
// else, then look at what the edited object holds.
class TestPathChooserBrowse : public QObject
{
    Q_OBJECT

    FtpServer m_server;

private slots:
    void initTestCase()
    {
        // Comes before any transfer and is paired with the shutdown in cleanupTestCase().
        CurlFtpStartup();
        CamDocument::registerArchiveClasses();
        QVERIFY(m_server.start());
        m_server.makeFolder(QStringLiteral("/pub/cam"));
        // The space in this folder name, and in the picture's below, shows that paths survive
        // escaping on the way to the server and back.
        m_server.makeFolder(QStringLiteral("/pub/new home"));
        // pictureImporter() recognises the fetched picture by this size, 40 by 30.
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        QVERIFY(picture.save(m_server.local(QStringLiteral("/pub/cam shot.png"))));
    }
    void cleanupTestCase() { CurlFtpShutdown(); }
    void init()
    {
        // Fresh preferences and stores before each test keep a password saved by one from helping
        // the next to log in.
        TestSupport::resetPreferences();
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        URLPasswordStore::setShared(std::make_unique<MemoryURLPasswordStore>());
    }

    // Browse from the FTP panel: the sheet starts in the deliverer's folder, and choosing changes
    // the folder alone.
    void ftpDestination()
    {
        CamDocument document;
        auto deliverer = std::make_shared<QRMFTPDeliverer>();
        deliverer->setDocument(&document);
        deliverer->setServerName(QStringLiteral("ftp://") + m_server.host());
        deliverer->setUserName(QStringLiteral("user"));
        deliverer->setPassword(FtpServer::Password);
        deliverer->setFolderName(QStringLiteral("/pub/cam"));
        // The panel belongs to the test and works on the deliverer by reference, so it is reset
        // before the deliverer is shut down.
        std::unique_ptr<QWidget> editor(DelivererEditors::createPanelView(*deliverer));
        editor->show();

        // The sheet is already open when click() returns, and its first listing is done: the path
        // and error are read without waiting.
        editor->findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
        PathChooserSheet* sheet = openedSheet(*editor);
        QVERIFY(sheet);
        QCOMPARE(sheet->browserPath(), QStringLiteral("/pub/cam"));
        QCOMPARE(sheet->lastError(), 0);
        choose(sheet, QStringLiteral("/pub/new home"));
        QCOMPARE(deliverer->folderName(), QStringLiteral("/pub/new home"));
        // The site came back as it went: nothing else changed.
        QCOMPARE(deliverer->serverName(), QStringLiteral("ftp://") + m_server.host());
        QCOMPARE(deliverer->password(), FtpServer::Password);

        // Closes the group holding the choice, so that a single undo brings back "/pub/cam".
        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        QCOMPARE(deliverer->folderName(), QStringLiteral("/pub/cam"));
        editor.reset();
        deliverer->shutdown();
    }

    // The SFTP destination browses through its own session, once it is connected.
    void sftpDestination()
    {
        SshServer server;
        QString why;
        // A machine on which the server cannot start skips the test, with the reason, instead of
        // failing it.
        if (!server.start(&why)) QSKIP(qPrintable(why));
        // Space, ":" and "#" all have a meaning of their own in a URL or are not allowed there, so
        // a password that was escaped wrongly would not come back equal.
        const QString password = QStringLiteral("s3cret pw:#1");
        QVERIFY(server.setPassword(password));
        // init() has just reset the preferences, so the path is set here, and it must be there
        // before Browse connects.
        UserDefaults::standard().setString(
            SFTPTransfer::ConfigPathKey,
            server.clientConfig(SshServer::Key::None, SshServer::HostKey::Known));
        server.makeFolder(QStringLiteral("pub"));
        server.makeFolder(QStringLiteral("pub/new home"));

        CamDocument document;
        auto deliverer = std::make_shared<SFTPDeliverer>();
        deliverer->setDocument(&document);
        deliverer->setServerName(server.host());
        deliverer->setUserName(server.user());
        deliverer->setPassword(password);
        deliverer->setFolderName(server.local(QStringLiteral("pub")));
        std::unique_ptr<QWidget> editor(DelivererEditors::createPanelView(*deliverer));
        editor->show();

        editor->findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
        // Connecting takes time and the sheet appears only afterwards, unlike in the FTP test. The
        // macro keeps the event loop running and asks again for up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(openedSheet(*editor), 30000);
        PathChooserSheet* sheet = openedSheet(*editor);
        QCOMPARE(sheet->dataSourceKind(), PathChooserDataSource::SFTP);
        QCOMPARE(sheet->lastError(), 0);
        QCOMPARE(sheet->browserPath(), server.local(QStringLiteral("pub")));
        // The session is the deliverer's: no FTP address takes it elsewhere.
        QSignalSpy alerts(sheet, &PathChooserSheet::alertShown);
        // An FTP address must raise one alert and leave the server as it was.
        sheet->gotoUrlChanged(QStringLiteral("ftp://") + server.host() + QStringLiteral("/"));
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(sheet->serverName(), server.host());
        choose(sheet, server.local(QStringLiteral("pub/new home")));
        QCOMPARE(deliverer->folderName(), server.local(QStringLiteral("pub/new home")));
        QCOMPARE(deliverer->serverName(), server.host());
        QCOMPARE(deliverer->password(), password);

        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        QCOMPARE(deliverer->folderName(), server.local(QStringLiteral("pub")));
        editor.reset();
        deliverer->shutdown();
    }

    // A graphic from an address opens the chooser on its site, port and
    // stored password included, from the inspector's Browse and from a double
    // click on the canvas, and takes the chosen picture's address.
    void overlayGraphic_data()
    {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("the inspector's Browse") << false;
        QTest::newRow("a double click") << true;
    }

    void overlayGraphic()
    {
        QFETCH(bool, doubleClick);
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        OverlayView* canvas = stage->overlayView();
        QImage background(320, 240, QImage::Format_RGB32);
        background.fill(Qt::blue);
        canvas->setBackgroundImage(background);
        // The bounds set below, 40 by 40 from (200, 20), have their middle at (220, 40), the point
        // the double click aims at.
        auto graphic = OverlayViewObject::create(QPointF(220, 40), OverlayKind::Image, canvas);
        canvas->addObject(graphic);
        graphic->setBounds(QRectF(200, 20, 40, 40));
        // The two path changes below name no graphic, so the one they are meant for is selected
        // first.
        canvas->selectObject(graphic.get());
        canvas->imagePathPopUpChange(OverlayViewObject::PathModeURL);
        QUrl start(QStringLiteral("ftp://127.0.0.1/pub/"));
        start.setPort(m_server.port());
        start.setUserName(QStringLiteral("user"));
        start.setPassword(FtpServer::Password);
        canvas->imagePathFieldChange(start.toString(QUrl::FullyEncoded));
        // The password was in the typed address but must not stay in the graphic's URL. The
        // chooser can log in later only if it was kept elsewhere.
        QVERIFY(graphic->imageFileURL().password().isEmpty());

        QScrollArea area;
        // Built for both rows but shown only for its own. Like the scroll area, it is declared
        // outside the branches, because the sheet opened on its window is used after them.
        OverlayInspector inspector(*stage);
        if (doubleClick) {
            // setWidget() hands the canvas widget to the scroll area, which deletes it.
            auto* widget = new OverlayCanvasWidget(*canvas);
            area.setWidget(widget);
            area.resize(400, 300);
            area.show();
            // The canvas is 240 high with y up: model (220, 40) is widget (220, 200).
            QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(220, 200));
            QTest::mouseDClick(widget, Qt::LeftButton, {}, QPoint(220, 200));
            QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(220, 200));
        } else {
            inspector.show();
            inspector.findChild<QPushButton*>(QStringLiteral("_imagePathBrowse"))->click();
        }
        // Both arms of the conditional need one type, hence the cast of the scroll area to
        // QWidget&.
        PathChooserSheet* sheet =
            openedSheet(doubleClick ? static_cast<QWidget&>(area) : inspector);
        QVERIFY(sheet);
        QVERIFY(sheet->chooseFiles());
        QCOMPARE(sheet->lastError(), 0);
        // The address ended in a slash, "/pub/", while the browser gives the folder without it.
        QCOMPARE(sheet->browserPath(), QStringLiteral("/pub"));
        choose(sheet, QStringLiteral("/pub/cam shot.png"));

        // Site, port and user come back with the chosen picture, again without the password.
        const QUrl chosen(graphic->pathString());
        QCOMPARE(chosen.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(chosen.port(), int(m_server.port()));
        QCOMPARE(chosen.userName(), QStringLiteral("user"));
        QVERIFY(chosen.password().isEmpty());
        // Compared decoded, as the space in "cam shot.png" may be written as %20 in the URL.
        QVERIFY(chosen.path(QUrl::FullyDecoded).endsWith(QStringLiteral("/pub/cam shot.png")));
    }

    // Goes one step further than the other editors: the chosen URL is used to fetch the picture,
    // which proves that it is complete although the password is not in it.
    void pictureImporter()
    {
        CamDocument document;
        auto* stage = document.stage<HXSourceStage>();
        stage->importerChanged(Strings::localized(QStringLiteral("IMPORTER_IMAGE_FILE")));
        // The cast gives null if another importer is current, for instance when the localized name
        // matched none, so it is checked before use.
        auto* importer = qobject_cast<HXImageFileImporter*>(stage->curImporter());
        QVERIFY(importer);
        importer->retrievalModeChanged(HXImageFileImporter::URLMode);
        QUrl start(QStringLiteral("ftp://127.0.0.1/pub/"));
        start.setPort(m_server.port());
        start.setUserName(QStringLiteral("user"));
        start.setPassword(FtpServer::Password);
        importer->fileURLChanged(start);
        QVERIFY(importer->fileURL().password().isEmpty());
        // Ends the group of the setup. Without this the choice could join it, and the undo at the
        // end would take back the starting URL as well.
        document.undoManager().closeImplicitGroup();

        ImageFileImporterEditor editor(*importer);
        editor.show();
        editor.browseButton()->click();
        PathChooserSheet* sheet = openedSheet(editor);
        QVERIFY(sheet);
        QVERIFY(sheet->chooseFiles());
        QCOMPARE(sheet->lastError(), 0);
        choose(sheet, QStringLiteral("/pub/cam shot.png"));

        const QUrl chosen = importer->fileURL();
        QCOMPARE(chosen.scheme(), QStringLiteral("ftp"));
        QCOMPARE(chosen.port(), int(m_server.port()));
        QCOMPARE(chosen.userName(), QStringLiteral("user"));
        QVERIFY(chosen.password().isEmpty());
        // The URL carries no password, so the login has to find it by site and user.
        importer->doTest();
        QCOMPARE(importer->urlResourceState(), 1);
        QCOMPARE(importer->importImage().size(), QSize(40, 30));

        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        // Undo restores the starting URL as it was given, trailing slash included.
        QCOMPARE(importer->fileURL().path(), QStringLiteral("/pub/"));
    }
};

// Real widgets are shown and clicked, so this needs the full application object.
QTEST_MAIN(TestPathChooserBrowse)
#include "tst_PathChooserBrowse.moc"
