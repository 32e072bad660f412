#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "overlay/ui/HXOverlayStagePanel.h"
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
        panel.resize(400, 300);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Showing the panel gives the canvas the picture and starts the preview.
        QCOMPARE(panel.canvasView()->size(), QSize(120, 80));
        QVERIFY(stage->previewTimerActive());
        const QImage shown = panel.canvasView()->grab().toImage();
        QCOMPARE(shown.pixelColor(60, 40), QColor(Qt::blue));
        QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::black));

        QVERIFY(panel.livePreviewSwitch()->isChecked());
        panel.livePreviewSwitch()->click();
        QVERIFY(!stage->liveRefresh());
        QVERIFY(!stage->previewTimerActive());

        // A typed rate below one is refused; a valid one is taken.
        panel.frameRateComboBox()->lineEdit()->setText("0");
        emit panel.frameRateComboBox()->lineEdit()->editingFinished();
        QCOMPARE(stage->frameRate(), 1);
        QCOMPARE(panel.frameRateComboBox()->currentText(), QString("1"));
        panel.frameRateComboBox()->lineEdit()->setText("10");
        emit panel.frameRateComboBox()->lineEdit()->editingFinished();
        QCOMPARE(stage->frameRate(), 10);
    }
};

QTEST_MAIN(HXOverlayStagePanelTest)
#include "tst_HXOverlayStagePanel.moc"
