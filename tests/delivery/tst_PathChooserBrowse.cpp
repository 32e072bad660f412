// Browse in the editors that use the path chooser, against a real FTP server
// on 127.0.0.1 (pyftpdlib): the FTP destination chooses a folder (undo brings
// the old one back), the picture importer chooses a picture whose URL then
// fetches it.

#include "delivery/CredentialStore.h"
#include "delivery/CurlFtp.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/RemoteFolderModel.h"
#include "delivery/URLPasswordStore.h"
#include "delivery/ui/PathChooserSheet.h"
#include "fixtures/FtpServer.h"
#include "media/HXImageFileImporter.h"
#include "media/ui/ImageFileImporterEditor.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QColumnView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// The sheet the editor opened on its window (Browse opens it at once).
PathChooserSheet* openedSheet(QWidget& editor)
{
    for (PathChooserSheet* sheet : editor.window()->findChildren<PathChooserSheet*>())
        if (sheet->isVisible()) return sheet;
    return nullptr;
}

void choose(PathChooserSheet* sheet, const QString& browserPath)
{
    auto* model = static_cast<RemoteFolderModel*>(sheet->browser()->model());
    sheet->browser()->setCurrentIndex(model->indexForPath(browserPath));
    QCOMPARE(sheet->browserPath(), browserPath);
    sheet->chooseButton()->click();
}

} // namespace

class TestPathChooserBrowse : public QObject
{
    Q_OBJECT

    FtpServer m_server;

private slots:
    void initTestCase()
    {
        CurlFtpStartup();
        CamDocument::registerArchiveClasses();
        QVERIFY(m_server.start());
        m_server.makeFolder(QStringLiteral("/pub/cam"));
        m_server.makeFolder(QStringLiteral("/pub/new home"));
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        QVERIFY(picture.save(m_server.local(QStringLiteral("/pub/cam shot.png"))));
    }
    void cleanupTestCase() { CurlFtpShutdown(); }
    void init()
    {
        TestSupport::resetPreferences();
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        URLPasswordStore::setShared(std::make_unique<MemoryURLPasswordStore>());
    }

    void ftpDestination()
    {
        CamDocument document;
        auto deliverer = std::make_shared<QRMFTPDeliverer>();
        deliverer->setDocument(&document);
        deliverer->setServerName(QStringLiteral("ftp://") + m_server.host());
        deliverer->setUserName(QStringLiteral("user"));
        deliverer->setPassword(FtpServer::Password);
        deliverer->setFolderName(QStringLiteral("/pub/cam"));
        std::unique_ptr<QWidget> editor(DelivererEditors::createPanelView(*deliverer));
        editor->show();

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

        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        QCOMPARE(deliverer->folderName(), QStringLiteral("/pub/cam"));
        editor.reset();
        deliverer->shutdown();
    }

    void pictureImporter()
    {
        CamDocument document;
        auto* stage = document.stage<HXSourceStage>();
        stage->importerChanged(Strings::localized(QStringLiteral("IMPORTER_IMAGE_FILE")));
        auto* importer = qobject_cast<HXImageFileImporter*>(stage->curImporter());
        QVERIFY(importer);
        importer->retrievalModeChanged(HXImageFileImporter::URLMode);
        QUrl start(QStringLiteral("ftp://127.0.0.1/pub/"));
        start.setPort(m_server.port());
        start.setUserName(QStringLiteral("user"));
        start.setPassword(FtpServer::Password);
        importer->fileURLChanged(start);
        QVERIFY(importer->fileURL().password().isEmpty());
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
        importer->doTest();
        QCOMPARE(importer->urlResourceState(), 1);
        QCOMPARE(importer->importImage().size(), QSize(40, 30));

        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        QCOMPARE(importer->fileURL().path(), QStringLiteral("/pub/"));
    }
};

QTEST_MAIN(TestPathChooserBrowse)
#include "tst_PathChooserBrowse.moc"
