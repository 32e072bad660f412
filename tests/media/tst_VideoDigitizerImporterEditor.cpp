// The video-digitizer importer's panel, offscreen, over a stand-in camera.

#include "media/FakeCameraBackend.h"
#include "media/HXVideoDigitizerImporter.h"
#include "media/ui/VideoDigitizerImporterEditor.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ui/HXSourceStagePanel.h"
#include "platform/Strings.h"

#include <QComboBox>
#include <QLabel>
#include <QtTest>

// One fake backend with a single camera serves the whole run. Each test builds its own importer or
// stage and then a panel over it, so the tests share no panel state.
class TestVideoDigitizerImporterEditor : public QObject
{
    Q_OBJECT
    std::shared_ptr<FakeCameraBackend> cameras;

private slots:
    // The backend is process-wide, so it is installed here before a test builds its importer.
    void initTestCase()
    {
        FakeCameraBackend::Camera a;
        a.name = QStringLiteral("Fake Camera A");
        cameras = std::make_shared<FakeCameraBackend>(std::vector<FakeCameraBackend::Camera>{a});
        CaptureBackend::setCurrent(cameras);
    }
    // The digitizers are shut down while the backend they were given is still current. Clearing it
    // first would change the backend under running digitizers.
    void cleanupTestCase()
    {
        Digitizer::shutdownAllVDigs();
        CaptureBackend::setCurrent(nullptr);
    }

    // A size reported by the importer that has no row yet gets one of its own. With n rows before,
    // there are n + 1 after, and the new row has index (n + 1) - 3, above the last two entries.
    void sizeNotInTheTable()
    {
        HXVideoDigitizerImporter importer;
        VideoDigitizerImporterEditor panel(importer);
        QComboBox* popUp = panel.frameBufferSizePopUp();
        const int items = popUp->count();
        importer.frameBufferSizeChanged(QSizeF(352, 288));
        QCOMPARE(popUp->count(), items + 1);
        QCOMPARE(popUp->currentIndex(),
                 popUp->count() - 3); // just before the separator and "Custom…"
        QCOMPARE(popUp->currentText(), QStringLiteral("352 x 288"));
        // Moving to another size first makes the later choice of 352 x 288 a real change. The
        // added row has to survive this move, or findText would return -1.
        importer.frameBufferSizeChanged(QSizeF(640, 480));
        popUp->setCurrentIndex(popUp->findText(QStringLiteral("352 x 288")));
        // QComboBox does not send activated when code sets the index, so the user's choice is
        // completed by hand.
        emit popUp->activated(popUp->currentIndex());
        QCOMPARE(importer.videoDigitizer()->frameBufferSize(), QSizeF(352, 288));
        // Choosing the added size reuses its row and does not insert a second one.
        QCOMPARE(popUp->count(), items + 1);
    }

    void noUsableDevice()
    {
        HXVideoDigitizerImporter importer;
        VideoDigitizerImporterEditor panel(importer);
        QVERIFY(panel.vDigPopUp()->isEnabled());
        QCOMPARE(panel.statusField()->text(),
                 Strings::localized(QStringLiteral("VALID_IMAGE_SOURCE")));
        importer.videoDigitizer()->sleep(); // no channel: the device list cannot be read
        panel.refreshViews();
        QCOMPARE(panel.vDigPopUp()->count(), 1);
        QCOMPARE(panel.vDigPopUp()->currentText(),
                 Strings::localized(QStringLiteral("NON_APPLICABLE")));
        QVERIFY(!panel.vDigPopUp()->isEnabled());
        QVERIFY(!panel.frameBufferSizePopUp()->isEnabled());
        importer.videoDigitizer()->awake();
    }

    void stagePanelShowsTheCurrentImporter()
    {
        HXSourceStage stage;
        HXSourceStagePanel panel(stage);
        QCOMPARE(panel.importerPopUp()->count(), 2);
        QVERIFY(qobject_cast<VideoDigitizerImporterEditor*>(panel.displayedSubView()));
        // With no importers and no current one, a newly built panel falls back to a single
        // placeholder row and has no subview.
        stage.setImporters({});
        stage.setCurImporter(nullptr);
        HXSourceStagePanel empty(stage);
        QCOMPARE(empty.importerPopUp()->count(), 1);
        QCOMPARE(empty.importerPopUp()->itemText(0),
                 Strings::localized(QStringLiteral("NON_APPLICABLE")));
        QVERIFY(!empty.displayedSubView());
    }
};

QTEST_MAIN(TestVideoDigitizerImporterEditor)
#include "tst_VideoDigitizerImporterEditor.moc"
