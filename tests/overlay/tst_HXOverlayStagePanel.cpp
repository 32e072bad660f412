/*
 * Checks that showing the overlay panel puts the document's picture on the canvas and starts the
 * preview, and that the option controls write back to the same stage. Panel and inspector are
 * separate widgets that meet in the stage, so a change made in one is read from the stage and not
 * from the other. The preferences are reset and the archive classes registered before a document
 * is made.
 */
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "overlay/ui/HXOverlayStagePanel.h"
#include "overlay/ui/OverlayCanvasWidget.h"
#include "overlay/ui/OverlayInspector.h"
#include "pipeline/CamDocument.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

class HXOverlayStagePanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    void showsTheCanvasAndItsOptions()
    {
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        document.setImage(picture);
        HXOverlayStagePanel panel(*stage);
        // The live preview switch and rate are in the stage's options view.
        OverlayInspector options(*stage);
        auto* livePreviewSwitch = options.findChild<QCheckBox*>("livePreviewSwitch");
        auto* frameRateComboBox = options.findChild<QComboBox*>("frameRateComboBox");
        panel.resize(400, 300);
        panel.show();
        // The checks below depend on what showing the panel sets off, so they wait until the
        // window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Showing the panel gives the canvas the picture and starts the preview.
        QCOMPARE(panel.canvasView()->size(), QSize(120, 80));
        QVERIFY(stage->previewTimerActive());
        const QImage shown = panel.canvasView()->grab().toImage();
        QCOMPARE(shown.pixelColor(60, 40), QColor(Qt::blue));
        // The picture is blue throughout, so a black corner pixel comes from the frame drawn over
        // it.
        QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::black));

        QVERIFY(livePreviewSwitch->isChecked());
        // click() toggles the box and sends its signals as a user's click would. The timer has to
        // stop even though the panel is still shown.
        livePreviewSwitch->click();
        QVERIFY(!stage->liveRefresh());
        QVERIFY(!stage->previewTimerActive());

        // A typed rate below one is refused; a valid one is taken.
        frameRateComboBox->lineEdit()->setText("0");
        // Setting the text from code does not send editingFinished, so it is emitted by hand.
        // After the refused 0 the stage keeps its rate of 1, and the field goes back to showing
        // it.
        emit frameRateComboBox->lineEdit()->editingFinished();
        QCOMPARE(stage->frameRate(), 1);
        QCOMPARE(frameRateComboBox->currentText(), QString("1"));
        frameRateComboBox->lineEdit()->setText("10");
        emit frameRateComboBox->lineEdit()->editingFinished();
        QCOMPARE(stage->frameRate(), 10);
    }
};

QTEST_MAIN(HXOverlayStagePanelTest)
#include "tst_HXOverlayStagePanel.moc"
