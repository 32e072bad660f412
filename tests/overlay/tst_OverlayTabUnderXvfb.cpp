// The overlay tab of a real document window on a virtual display: the Test
// Pattern picture, a text and a selected sensor with its knobs, saved as a
// picture for a person to look at; and a tool well dragged onto the canvas
// through the window system's own drag and drop.

#include "app/ui/PictavoApplication.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "overlay/ui/ButtonWell.h"
#include "overlay/ui/HXOverlayStagePanel.h"
#include "overlay/ui/OverlayCanvasWidget.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "pipeline/ui/CamWindowController.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSet>
#include <QtTest>

namespace {

// Counts the drag positions a widget is shown.
class DragMoves : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::DragMove || event->type() == QEvent::DragEnter) ++count;
        return false;
    }
};

} // namespace

class OverlayTabUnderXvfbTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        PictavoApplication::installDocumentHooks();
    }
    // Also after a failed check, so the window goes before the application does.
    void cleanup() { DocumentController::shared().closeAllDocuments(); }

    void overlayTabPicture()
    {
        auto document = std::make_shared<CamDocument>();
        document->setActiveTab(Strings::localized(TabLabel::Overlay));
        DocumentController::shared().addDocument(document);
        document->makeWindowControllers();
        document->showWindows();
        auto* window = dynamic_cast<CamWindowController*>(document->mainController());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        OverlayView* canvas = document->stage<HXOverlayStage>()->overlayView();
        // The source stage's first picture, from the Test Pattern device.
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->backgroundImage().isNull(), 60000);

        const QPointF centre = canvas->bounds().center();
        auto text = OverlayViewObject::create(centre + QPointF(0, 40), OverlayKind::Text, canvas);
        canvas->addObject(text);
        text->undoTextEdit(QStringLiteral("Hello from the overlay"));
        auto sensor =
            OverlayViewObject::create(centre - QPointF(40, 40), OverlayKind::Sensor, canvas);
        canvas->addObject(sensor);
        sensor->setBoundsFromString(
            QStringLiteral("{{%1, %2}, {60, 40}}").arg(centre.x() - 80).arg(centre.y() - 70));
        QCOMPARE(canvas->selectedObject(), sensor.get());

        auto* panel = window->findChild<HXOverlayStagePanel*>();
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        const QImage shot = window->grab().toImage();
        const QString folder =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/overlay-tab.png");
        QVERIFY(shot.save(path));
        qInfo("overlay tab: %s", qPrintable(QDir(folder).absoluteFilePath("overlay-tab.png")));
        // Not blank: the test pattern alone has many colours.
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 3)
            for (int x = 0; x < shot.width(); x += 3)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));

        // A tool well dragged onto the canvas by the window system. The drop
        // waits for the second position the canvas sees: the drag protocol sends
        // it only once the canvas's answer to the first has come back.
        ButtonWell* textWell = panel->toolWells().at(2);
        OverlayCanvasWidget* widget = panel->canvasView();
        DragMoves moves;
        widget->installEventFilter(&moves);
        const QPoint target = widget->mapTo(window, QPoint(40, 40));
        const size_t before = canvas->objects().size();
        QTimer::singleShot(0, this, [&] {
            QWindow* handle = window->windowHandle();
            for (int step = 1; moves.count < 2 && step <= 20; ++step) {
                QTest::mouseMove(handle, target + QPoint(step, 0));
                (void)QTest::qWaitFor([&] { return moves.count >= std::min(step, 2); }, 30000);
            }
            QTest::mouseRelease(handle, Qt::LeftButton, {}, target + QPoint(2, 0));
        });
        QTest::mousePress(textWell, Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->objects().size(), before + 1, 60000);
        QCOMPARE(canvas->selectedObject()->objectType(), OverlayKind::Text);
    }
};

QTEST_MAIN(OverlayTabUnderXvfbTest)
#include "tst_OverlayTabUnderXvfb.moc"
