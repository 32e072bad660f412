// The source stage with the video-digitizer importer over a stand-in camera,
// and a second, stand-in importer.

#include "media/FakeCameraBackend.h"
#include "media/HXVideoDigitizerImporter.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXSourceStage.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

const QString CamA = QStringLiteral("Fake Camera A");

// A second picture source: a fixed red picture.
class StillImporter : public HXImporter
{
    Q_OBJECT
public:
    StillImporter() = default;
    QImage importImage() override
    {
        QImage picture(40, 30, QImage::Format_RGB888);
        picture.fill(Qt::red);
        return picture;
    }
    QString displayName() const override { return QStringLiteral("Still"); }
    std::shared_ptr<HXImporter> copy() const override { return std::make_shared<StillImporter>(); }
    // Steps past two class levels without looking at what they hold, so a StillImporter read back
    // from an archive starts with its defaults. The stored levels must number at least two.
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder)
    {
        auto importer = std::make_shared<StillImporter>();
        decoder.nextLevel();
        decoder.nextLevel();
        return importer;
    }
};

// Appends a still importer behind the ones the stage already has, without making it current. The
// list is edited as a local copy, so the stage learns of the new importer through setImporters.
void addStill(HXSourceStage& stage)
{
    ImporterList list = stage.importers();
    auto still = std::make_shared<StillImporter>();
    still->setContainer(&stage);
    list.push_back(still);
    stage.setImporters(list);
}

} // namespace

class TestSourceStage : public QObject
{
    Q_OBJECT
    std::shared_ptr<FakeCameraBackend> cameras;

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
        Archive::registerClass(QStringLiteral("StillImporter"), &StillImporter::decode);
        FakeCameraBackend::Camera a;
        a.name = CamA;
        cameras = std::make_shared<FakeCameraBackend>(std::vector<FakeCameraBackend::Camera>{a});
        CaptureBackend::setCurrent(cameras);
    }

    void cleanupTestCase()
    {
        Digitizer::shutdownAllVDigs();
        CaptureBackend::setCurrent(nullptr);
    }

    void newStage()
    {
        CamDocument document;
        HXSourceStage* stage = document.stage<HXSourceStage>();
        QVERIFY(stage);
        // The camera, then the image file or URL.
        QCOMPARE(stage->importers().size(), size_t(2));
        HXImporter* video = stage->importers().front().get();
        QVERIFY(qobject_cast<HXVideoDigitizerImporter*>(video));
        QCOMPARE(stage->curImporter(), video);
        QCOMPARE(video->container(), stage);
        QCOMPARE(video->document(), &document);
        QCOMPARE(video->scriptingIndex(), 0);
        QCOMPARE(stage->importerWithName(QStringLiteral("nothing")), nullptr);

        stage->doIt(false);
        QCOMPARE(document.image().size(), QSize(320, 240));
        QVERIFY(FakeCameraBackend::frameNumberOf(document.image()) > 0);
    }

    // Follows one switch of importer through undo and redo. The document pointer marks the current
    // importer: the still has none until the switch gives it one.
    void switchWithUndoAndRedo()
    {
        CamDocument document;
        HXSourceStage* stage = document.stage<HXSourceStage>();
        addStill(*stage);
        HXImporter* video = stage->curImporter();
        HXImporter* still = stage->importers().back().get();
        QCOMPARE(still->document(), nullptr); // not current yet
        UndoManager& undo = document.undoManager();

        stage->setActiveImporter(video); // the current one: nothing
        QVERIFY(!undo.canUndo());

        stage->importerChanged(QStringLiteral("Still"));
        // Ends the undo group that the switch was recorded in, so that the action name and the
        // undo below work on a finished step.
        undo.closeImplicitGroup();
        QCOMPARE(stage->curImporter(), still);
        QCOMPARE(still->document(), &document);
        QCOMPARE(undo.undoActionName(), Strings::localized(QStringLiteral("UNDO_SOURCE_IMPORTER")));
        // The still picture measures 40 by 30 and the camera frame 320 by 240, so the size tells
        // which importer delivered the image.
        stage->doIt(true);
        QCOMPARE(document.image().size(), QSize(40, 30));

        undo.undo();
        QCOMPARE(stage->curImporter(), video);
        QCOMPARE(undo.redoActionName(), Strings::localized(QStringLiteral("UNDO_SOURCE_IMPORTER")));
        undo.redo();
        QCOMPARE(stage->curImporter(), still);
    }

    // The stage passes the error code on to its current importer and reads it back from there. The
    // message is looked up in the importers' string table under a key made from the code, here
    // "Error Code: -43".
    void errorsLiveInTheCurrentImporter()
    {
        HXSourceStage stage;
        stage.setLastError(-43);
        QCOMPARE(stage.curImporter()->lastError(), -43);
        QCOMPARE(stage.lastError(), -43);
        QCOMPARE(stage.messageForError(-43),
                 Strings::lookup(HXImporter::StringsTable, QStringLiteral("Error Code: -43")));
        stage.clearLastError();
        QCOMPARE(stage.curImporter()->lastError(), 0);
    }

    // The flag says which importer is current when the document is written: the built-in video
    // importer at index 0 or the appended still at index 2.
    void storedImporterReadsBackCurrent_data()
    {
        QTest::addColumn<bool>("still");
        QTest::newRow("video digitizer") << false;
        QTest::newRow("appended importer") << true;
    }
    void storedImporterReadsBackCurrent()
    {
        QFETCH(bool, still);
        CamDocument document;
        HXSourceStage* stage = document.stage<HXSourceStage>();
        addStill(*stage);
        auto* video = qobject_cast<HXVideoDigitizerImporter*>(stage->curImporter());
        // Both values differ from the defaults, which are 2 for the scaling mode and 0 for the
        // angle, so the checks at the end can tell a stored setting from a fresh one.
        video->setScalingMode(0);
        video->setRotationAngle(90);
        if (still) stage->importerChanged(QStringLiteral("Still"));

        CamDocument reread;
        QString error;
        QVERIFY2(reread.readRoot(document.encodeRoot(), &error), qPrintable(error));
        HXSourceStage* read = reread.stage<HXSourceStage>();
        // A new document brings two importers of its own. A stored still is added as a third,
        // while with the video importer current the appended still is not written and the count
        // stays at 2.
        QCOMPARE(read->importers().size(), size_t(still ? 3 : 2));
        HXImporter* current = read->curImporter();
        QCOMPARE(current->displayName(), still ? QStringLiteral("Still") : video->displayName());
        QCOMPARE(current, read->importers()[still ? 2 : 0].get());
        QCOMPARE(current->container(), read);
        QCOMPARE(current->document(), &reread);
        auto* readVideo = qobject_cast<HXVideoDigitizerImporter*>(read->importers().front().get());
        // Only the current importer is stored; the others read with their defaults.
        QCOMPARE(readVideo->scalingMode(), still ? 2 : 0);
        QCOMPARE(readVideo->rotationAngle(), still ? 0.0f : 90.0f);
    }

    // The same size is set first on the appended importer and then on the current one; the stage
    // asks its views to refresh for the second alone.
    void sizeChangeOfAnotherImporterChangesNothing()
    {
        HXSourceStage stage;
        addStill(stage);
        int refreshed = 0;
        connect(&stage, &HXStage::viewsNeedRefresh, this, [&] { ++refreshed; });
        stage.importers().back()->setImageSizeStr(QStringLiteral("{10, 10}"));
        QCOMPARE(refreshed, 0);
        stage.curImporter()->setImageSizeStr(QStringLiteral("{10, 10}"));
        QCOMPARE(refreshed, 1);
    }
};

QTEST_MAIN(TestSourceStage)
#include "tst_SourceStage.moc"
