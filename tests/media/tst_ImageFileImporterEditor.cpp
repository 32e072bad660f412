// The image-file importer's editor, offscreen, in a document's source panel:
// modes, sizes and the custom-size sheet, drops, undo and browsing.

#include "delivery/URLPasswordStore.h"
#include "media/HXImageFileImporter.h"
#include "media/ui/ImageFileImporterEditor.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ImageSizes.h"
#include "pipeline/ui/HXSourceStagePanel.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

namespace {

QString text(const char* key)
{
    return Strings::localized(QLatin1String(key));
}

void choose(QComboBox* popUp, int index)
{
    popUp->setCurrentIndex(index);
    emit popUp->activated(index);
}

// Drags the data over the view and drops it there, as the window system does.
bool dropOn(QWidget* view, const QMimeData& data)
{
    const QPoint at = view->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    return drop.isAccepted();
}

} // namespace

class TestImageFileImporterEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<CamDocument> m_document;
    HXImageFileImporter* m_importer = nullptr;
    int m_beeps = 0;

    UndoManager& undo() { return m_document->undoManager(); }

private slots:
    void initTestCase()
    {
        Beep::setHandler([this] { ++m_beeps; });
    }

    void init()
    {
        m_document = std::make_unique<CamDocument>();
        auto* stage = m_document->stage<HXSourceStage>();
        stage->importerChanged(text("IMPORTER_IMAGE_FILE"));
        m_importer = qobject_cast<HXImageFileImporter*>(stage->curImporter());
        QVERIFY(m_importer);
        undo().removeAllActions();
        m_beeps = 0;
    }

    void cleanup() { m_document.reset(); }

    // The source panel shows this editor when the importer is chosen.
    void theSourcePanelShowsIt()
    {
        HXSourceStagePanel panel(*m_document->stage<HXSourceStage>());
        QCOMPARE(panel.importerPopUp()->count(), 2);
        QCOMPARE(panel.importerPopUp()->currentText(), text("IMPORTER_IMAGE_FILE"));
        QVERIFY(qobject_cast<ImageFileImporterEditor*>(panel.displayedSubView()));
    }

    void modes()
    {
        ImageFileImporterEditor editor(*m_importer);
        QLineEdit* field = editor.pathOrURLField();
        QCOMPARE(field->placeholderText(), text("PATH_NAME_EDIT2"));
        QCOMPARE(editor.statusField()->text(), text("INVALID_IMAGE_SOURCE"));
        field->setText(QStringLiteral("~/cam.jpg"));
        field->setModified(true);
        emit field->editingFinished();
        undo().closeImplicitGroup();
        QCOMPARE(m_importer->filePath(), QDir::homePath() + QStringLiteral("/cam.jpg"));

        choose(editor.retrievalModePopup(), 1);
        undo().closeImplicitGroup();
        QCOMPARE(m_importer->retrievalMode(), int(HXImageFileImporter::URLMode));
        QCOMPARE(field->placeholderText(), text("URL_STR_EDIT"));
        QCOMPARE(field->text(), QString());
        QCOMPARE(editor.statusField()->text(), text("INVALID_IMAGE_SOURCE"));
        field->setText(QStringLiteral("/srv/pictures/cam.jpg"));
        field->setModified(true);
        emit field->editingFinished();
        undo().closeImplicitGroup();
        QCOMPARE(m_importer->fileURL(),
                 QUrl::fromLocalFile(QStringLiteral("/srv/pictures/cam.jpg")));
        QCOMPARE(editor.statusField()->text(), text("WELL_FORMED_IMAGE_SOURCE"));

        // Each edit is its own undo step.
        QCOMPARE(undo().undoActionName(), text("UNDO_SOURCE_IMAGEFILE_URL"));
        undo().undo();
        QVERIFY(m_importer->fileURL().isEmpty());
        QCOMPARE(field->text(), QString());
        QCOMPARE(undo().undoActionName(), text("UNDO_SOURCE_IMAGEFILE_RETRIEVALMODE"));
        undo().undo();
        QCOMPARE(editor.retrievalModePopup()->currentIndex(), 0);
        QCOMPARE(field->text(), QDir::homePath() + QStringLiteral("/cam.jpg"));
    }

    void controls()
    {
        ImageFileImporterEditor editor(*m_importer);
        QVERIFY(!editor.scalingPopup()->isEnabled()); // the picture's own size
        choose(editor.sizePopUp(), editor.sizePopUp()->findText(text("IMAGE_SIZE_PAL_FULL")));
        undo().closeImplicitGroup();
        QCOMPARE(m_importer->imageSize(), QSizeF(768, 576));
        QVERIFY(editor.scalingPopup()->isEnabled());
        choose(editor.scalingPopup(), 1);
        undo().closeImplicitGroup();
        QCOMPARE(m_importer->scalingMode(), 1);
        choose(editor.rotationPopUp(), editor.rotationPopUp()->findData(180));
        undo().closeImplicitGroup();
        QCOMPARE(m_importer->rotationAngle(), 180.0f);
        editor.retryCountField()->setValue(5);
        undo().closeImplicitGroup();
        QCOMPARE(m_importer->retryCount(), 5);
        for (const char* key :
             {"UNDO_SOURCE_IMAGEFILE_RETRYCOUNT", "UNDO_SOURCE_IMAGEFILE_ROTATION",
              "UNDO_SOURCE_IMAGEFILE_SCALING", "UNDO_SOURCE_IMAGEFILE_SIZE"}) {
            QCOMPARE(undo().undoActionName(), text(key));
            undo().undo();
        }
        QCOMPARE(m_importer->retryCount(), 3);
        QCOMPARE(m_importer->rotationAngle(), 0.0f);
        QCOMPARE(m_importer->scalingMode(), 2);
        QCOMPARE(m_importer->imageSize(), QSizeF(0, 0));
        QCOMPARE(editor.sizePopUp()->currentText(), text("IMAGE_SIZE_NATURAL"));
        QCOMPARE(editor.retryCountField()->value(), 3);
    }

    // Sizes not in the table get an item of their own, and choosing it sets that size.
    void sizesNotInTheTable()
    {
        ImageFileImporterEditor editor(*m_importer);
        QComboBox* popUp = editor.sizePopUp();
        const int items = popUp->count();
        m_importer->imageSizeChanged(QSizeF(500, 0));
        QCOMPARE(popUp->currentText(), QStringLiteral("500 x 0"));
        QCOMPARE(popUp->count(), items + 1);
        m_importer->imageSizeChanged(QSizeF(500, 400));
        QCOMPARE(popUp->count(), items + 2);
        m_importer->imageSizeChanged(QSizeF(0, 0));
        choose(popUp, popUp->findText(QStringLiteral("500 x 400")));
        QCOMPARE(m_importer->imageSize(), QSizeF(500, 400));
    }

    void customSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("16 x 16") << 16 << 16 << true;
        QTest::newRow("9999 x 9999") << 9999 << 9999 << true;
        QTest::newRow("15 wide") << 15 << 100 << false;
        QTest::newRow("10000 high") << 100 << 10000 << false;
        QTest::newRow("0 x 0") << 0 << 0 << false;
    }

    void customSizes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, accepted);
        ImageFileImporterEditor editor(*m_importer);
        editor.show();
        choose(editor.sizePopUp(), editor.sizePopUp()->findText(text("IMAGE_SIZE_CUSTOM")));
        QDialog* sheet = editor.customSizeWindow();
        QVERIFY(sheet->isVisible());
        // A natural size opens the sheet at 320 x 240.
        QCOMPARE(editor.customWidthField()->value(), 320);
        QCOMPARE(editor.customHeightField()->value(), 240);
        editor.customWidthField()->setValue(width);
        editor.customHeightField()->setValue(height);
        auto* buttons = sheet->findChild<QDialogButtonBox*>();
        buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(sheet->isVisible(), !accepted);
        QCOMPARE(m_beeps, accepted ? 0 : 1);
        if (accepted) {
            QCOMPARE(m_importer->imageSize(), QSizeF(width, height));
            QCOMPARE(editor.sizePopUp()->currentText(),
                     QStringLiteral("%1 x %2").arg(width).arg(height));
        } else {
            buttons->button(QDialogButtonBox::Cancel)->click();
            QVERIFY(!sheet->isVisible());
            QCOMPARE(m_importer->imageSize(), QSizeF(0, 0));
            QCOMPARE(editor.sizePopUp()->currentText(), text("IMAGE_SIZE_NATURAL"));
        }
        // Opening the sheet made the undo step, which brings the size back.
        undo().closeImplicitGroup();
        undo().undo();
        QCOMPARE(m_importer->imageSize(), QSizeF(0, 0));
    }

    void drops_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("text"); // plain text instead of URLs
        QTest::addColumn<bool>("accepted");
        const QStringList files{"file:///pics/first.png", "file:///pics/second.png"};
        const QStringList web{"http://example.invalid/cam.jpg"};
        QTest::newRow("files in local mode: the first") << 0 << files << false << true;
        QTest::newRow("a URL in local mode") << 0 << web << false << false;
        QTest::newRow("a file and a URL in local mode")
            << 0 << QStringList{files.first(), web.first()} << false << false;
        QTest::newRow("text in local mode") << 0 << QStringList() << true << false;
        QTest::newRow("a URL in URL mode") << 1 << web << false << true;
        QTest::newRow("a file's URL in URL mode") << 1 << files << false << true;
        QTest::newRow("text in URL mode") << 1 << QStringList() << true << false;
    }

    void drops()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, urls);
        QFETCH(bool, text);
        QFETCH(bool, accepted);
        m_importer->retrievalModeChanged(mode);
        ImageFileImporterEditor editor(*m_importer);
        editor.resize(500, 400);
        editor.show();
        QMimeData data;
        if (text)
            data.setText(QStringLiteral("/pics/first.png"));
        else
            data.setUrls(QList<QUrl>(urls.begin(), urls.end()));
        QCOMPARE(dropOn(editor.localReceiverView(), data), accepted);
        if (!accepted) {
            QVERIFY(m_importer->filePath().isEmpty());
            QVERIFY(m_importer->fileURL().isEmpty());
        } else if (mode == 0) {
            QCOMPARE(m_importer->filePath(), QStringLiteral("/pics/first.png"));
        } else {
            QCOMPARE(m_importer->fileURL(), QUrl(urls.first()));
        }
    }

    // Only the drop area takes drops; another view with the editor as target is ignored.
    void dropOnAnotherView()
    {
        ImageFileImporterEditor editor(*m_importer);
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("file:///pics/first.png"))});
        QWidget other;
        editor.handleDrag(&data, QPointF(), &other);
        QVERIFY(m_importer->filePath().isEmpty());
        editor.handleDrag(&data, QPointF(), editor.localReceiverView());
        QCOMPARE(m_importer->filePath(), QStringLiteral("/pics/first.png"));
    }

    void browsing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("chooser");
        QTest::newRow("ftp") << "ftp://cam%20user@127.0.0.1:2121/pics/a%20b.jpg" << true;
        QTest::newRow("http") << "http://example.invalid/cam.jpg" << false;
        QTest::newRow("FTP in capitals is read as ftp") << "FTP://example.invalid/cam.jpg" << true;
        QTest::newRow("no URL") << QString() << false;
    }

    // In URL mode Browse asks the remote path chooser for an ftp URL, and says
    // why not for any other.
    void browsing()
    {
        QFETCH(QString, url);
        QFETCH(bool, chooser);
        URLPasswordStore::setShared(std::make_unique<MemoryURLPasswordStore>());
        m_importer->retrievalModeChanged(HXImageFileImporter::URLMode);
        if (!url.isEmpty()) m_importer->fileURLChanged(QUrl(url));
        URLPasswordStore::shared().setPassword("ftp", "127.0.0.1", "cam user", "p w%");
        QWidget window;
        auto* editor = new ImageFileImporterEditor(*m_importer, &window);
        window.show();
        QSignalSpy requests(m_importer, &HXImageFileImporter::pathChooserRequested);
        editor->browseButton()->click();
        QCOMPARE(requests.size(), chooser ? 1 : 0);
        auto* alert = window.findChild<QMessageBox*>();
        QCOMPARE(alert != nullptr, !chooser);
        if (alert) {
            QCOMPARE(alert->text(), text("NO_URL_BROWSE_MSG"));
            alert->close();
        }
        if (chooser && url.startsWith(QLatin1String("ftp"))) {
            const QVariantMap site = requests.first().first().toMap();
            QCOMPARE(site.value("schemeNamekey").toString(), QStringLiteral("ftp"));
            QCOMPARE(site.value("serverNamekey").toString(), QStringLiteral("127.0.0.1:2121"));
            QCOMPARE(site.value("userNamekey").toString(), QStringLiteral("cam%20user"));
            QCOMPARE(site.value("passwordkey").toString(), QStringLiteral("p%20w%25"));
            QCOMPARE(site.value("folderNamekey").toString(), QStringLiteral("/pics/a%20b.jpg"));
        }
    }

    // A cancelled chooser leaves its code as the last error and the URL as it was.
    void chooserCancelled()
    {
        m_importer->retrievalModeChanged(HXImageFileImporter::URLMode);
        m_importer->pathChooserSheetComplete(1, QString(), "127.0.0.1", "user", "pw");
        QCOMPARE(m_importer->lastError(), 1);
        QVERIFY(m_importer->fileURL().isEmpty());
    }
};

QTEST_MAIN(TestImageFileImporterEditor)
#include "tst_ImageFileImporterEditor.moc"
