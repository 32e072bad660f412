/*
 * Tests the HXOverlayStage inside a complete CamDocument. A picture is put in with setImage, the
 * stage composes it with the objects on its canvas, and the result is read back from the document,
 * or the failure from lastError and the log. Further tests cover the preview timer and its ticks,
 * the sensor check, archiving and the scripting calls. The document hands out the stage as a plain
 * pointer, so the tests use it only while that document lives.
 */
#include "app/AppDelegate.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "platform/Strings.h"
#include "support/StillSource.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

using TestSupport::keepPictures;

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The block covers rows and columns 10 to 39, counted from the top left. Passing dark grey gives a
// picture without a visible block, which serves as the unchanged state.
QImage withBlock(QColor color)
{
    QImage image = solid(96, 64, Qt::darkGray);
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 40; ++x)
            image.setPixelColor(x, y, color);
    return image;
}

// create() only centres the object on a point at its default size, so the exact bounds are set
// afterwards. The canvas shares ownership, and callers may ignore the returned pointer.
OverlayObjectPtr addAt(OverlayView& canvas, quint32 kind, const QRectF& bounds)
{
    auto o = OverlayViewObject::create(bounds.center(), kind, &canvas);
    canvas.addObject(o);
    o->setBounds(bounds);
    return o;
}

} // namespace

class OverlayStageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    void runComposes_data()
    {
        QTest::addColumn<bool>("forUpload");
        QTest::addColumn<bool>("withObjects");
        QTest::newRow("preview, new canvas") << false << false;
        QTest::newRow("upload, new canvas") << true << false;
        QTest::newRow("preview, canvas with a text") << false << true;
        QTest::newRow("upload, canvas with a text") << true << true;
    }

    void runComposes()
    {
        QFETCH(bool, forUpload);
        QFETCH(bool, withObjects);
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        if (withObjects) {
            OverlayView& canvas = *stage->overlayView();
            canvas.setBackgroundImage(solid(64, 48, Qt::blue));
            auto text = addAt(canvas, OverlayKind::Text, QRectF(4, 4, 20, 10));
            // A single blank draws no glyph that could cover the pixel probed below. The red comes
            // from the flag and colour at index 3.
            text->setObjectText(" ");
            text->setAttributeFlag(3, true);
            text->setAttributeColor(3, Qt::red);
        }
        document.setImage(solid(64, 48, Qt::blue));
        stage->doIt(forUpload);
        const QImage composed = document.image();
        QCOMPARE(composed.size(), QSize(64, 48));
        QCOMPARE(composed.pixelColor(0, 0), QColor(Qt::black)); // the frame
        // This pixel lies outside the text, which spans x 4 to 24, so the blue picture must show
        // through.
        QCOMPARE(composed.pixelColor(32, 20), QColor(Qt::blue));
        // Image row 48 - 8 = 40 is about 8 points above the bottom, inside the text's 4 to 14.
        // Comparing with withObjects also checks that the pixel is not red when there is no text.
        QCOMPARE(composed.pixelColor(10, 48 - 8) == QColor(Qt::red), withObjects);
        QCOMPARE(stage->lastError(), 0);
    }

    void failedCompositionPublishesNothing()
    {
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        // A picture wider than any composition may be.
        document.setImage(QImage(40000, 1, QImage::Format_RGB32));
        stage->doIt(true);
        // After a failure the document holds no picture at all, not even the one that went in, so
        // nothing without its overlay is passed on.
        QVERIFY(!document.hasImage());
        QCOMPARE(stage->lastError(), HXOverlayStage::ComposeFailedError);
        const auto entries = document.log()->entries();
        QVERIFY(!entries.empty());
        // The localized text is a format string. Only the part before its first % can be compared,
        // because the logged line has the values filled in.
        QVERIFY(entries.back().message().startsWith(
            Strings::localized("LOG_OVERLAY_COMPOSE_FAILED").section('%', 0, 0)));
    }

    // Writes a document to a file, reads it into a new one and composes without ever calling
    // refreshPanel(). The first document is destroyed at the end of its block, so whatever the
    // second one shows came from the file.
    void documentFromFileComposesWithoutPanel()
    {
        const QString path = TestSupport::makeDir("stage") + "/camera.pictavo";
        {
            CamDocument document;
            OverlayView& canvas = *document.stage<HXOverlayStage>()->overlayView();
            canvas.setBackgroundImage(solid(64, 48, Qt::blue));
            auto graphic = addAt(canvas, OverlayKind::Image, QRectF(30, 20, 10, 10));
            graphic->setImage(solid(10, 10, Qt::green));
            // Set again because assigning a picture can change the size of the object.
            graphic->setBounds(QRectF(30, 20, 10, 10));
            addAt(canvas, OverlayKind::Sensor, QRectF(0, 0, 20, 20));
            document.stage<HXOverlayStage>()->frameRateChanged(4);
            QVERIFY(document.writeToFile(path, CamDocument::FileType));
        }
        CamDocument document;
        QVERIFY2(document.readFromFile(path, CamDocument::FileType),
                 qPrintable(document.lastFileError()));
        keepPictures(document);
        auto* stage = document.stage<HXOverlayStage>();
        QCOMPARE(stage->frameRate(), 4);
        // Only the sensor is listed; the graphic and the picture object are not.
        QCOMPARE(stage->sensorArray().size(), 1);
        // White differs from the blue background used when saving, so an old background would show
        // up in the check at (50, 10).
        document.setImage(solid(64, 48, Qt::white));
        document.processToStage(document.stages().at(2).get(), true);
        // The graphic spans y 20 to 30 in the model, and row 48 - 25 = 23 falls inside it.
        QCOMPARE(document.image().pixelColor(35, 48 - 25), QColor(Qt::green));
        QCOMPARE(document.image().pixelColor(50, 10), QColor(Qt::white));
    }

    void frameRateAndLivePreview_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("stored");
        QTest::newRow("five") << 5 << 5;
        QTest::newRow("zero is raised to one") << 0 << 1;
        QTest::newRow("negative is raised to one") << -3 << 1;
        QTest::newRow("too many") << 100000 << HXOverlayStage::MaximumFrameRate;
    }

    void frameRateAndLivePreview()
    {
        QFETCH(int, rate);
        QFETCH(int, stored);
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        QVERIFY(stage->liveRefresh());
        QCOMPARE(stage->frameRate(), 1);
        stage->refreshPanel();
        QVERIFY(stage->previewTimerActive());
        QCOMPARE(stage->previewTimerInterval(), 1000);
        // Closing the group after each change makes two separate steps, so the undo below goes
        // back to 2 and not to the initial 1.
        stage->frameRateChanged(2);
        document.undoManager().closeImplicitGroup();
        stage->frameRateChanged(rate);
        document.undoManager().closeImplicitGroup();
        QCOMPARE(stage->frameRate(), stored);
        // The interval follows the stored rate, not the requested one: 5 gives 200 ms, while 0 is
        // stored as 1 and gives 1000 ms.
        QCOMPARE(stage->previewTimerInterval(), 1000 / stored);
        document.undoManager().undo();
        QCOMPARE(stage->frameRate(), 2);
        QCOMPARE(stage->previewTimerInterval(), 500);
        // The same rate registers nothing.
        const int steps = document.undoManager().undoCount();
        // The undo above has restored 2, so this changes nothing. Closing the group must not leave
        // an empty step behind either.
        stage->frameRateChanged(2);
        document.undoManager().closeImplicitGroup();
        QCOMPARE(document.undoManager().undoCount(), steps);

        stage->livePreviewChanged(false);
        document.undoManager().closeImplicitGroup();
        QVERIFY(!stage->previewTimerActive());
        // Undo restores the setting and also starts the timer again.
        document.undoManager().undo();
        QVERIFY(stage->liveRefresh());
        QVERIFY(stage->previewTimerActive());
    }

    // Preview ticks and the sensor check look at the same canvas. If they shared one reference, a
    // tick would take in the change first and the check after it would miss the motion.
    void previewTicksLeaveTheSensorCheckItsMotion()
    {
        CamDocument document;
        keepPictures(document);
        auto* stage = document.stage<HXOverlayStage>();
        int ticksShown = 0;
        stage->setPreviewHost([&] {
            ++ticksShown;
            return HXOverlayStage::PreviewHost{true, true};
        });
        OverlayView& canvas = *stage->overlayView();
        canvas.setBackgroundImage(withBlock(Qt::darkGray));
        addAt(canvas, OverlayKind::Sensor, QRectF(0, 0, 60, 60));

        document.setImage(withBlock(Qt::darkGray));
        // The first check only stores its reference. It has to come before the picture changes, or
        // there would be nothing to compare with.
        QVERIFY(!stage->checkSensors());
        stage->previewIdle();
        // The change comes between two checks, while the preview ticks.
        document.setImage(withBlock(Qt::white));
        stage->previewIdle();
        QVERIFY(canvas.findSourceImageObject());
        stage->previewIdle();
        // The host is asked once for each tick, and all three ticks ran.
        QCOMPARE(ticksShown, 3);
        // Two ticks have already seen the white block, yet the check still reports it. The next
        // check finds the same picture and answers false.
        QVERIFY(stage->checkSensors());
        QVERIFY(!stage->checkSensors());
    }

    void previewTicksWaitForThePanel()
    {
        // Preferences are shared by the whole process, so this test sets them back before relying
        // on them.
        TestSupport::resetPreferences();
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        QSignalSpy updates(stage, &HXOverlayStage::previewUpdated);
        stage->previewIdle(); // no panel
        bool inWindow = false;
        // The lambda reads inWindow by reference, so changing the variable takes effect at the
        // next tick.
        stage->setPreviewHost([&] { return HXOverlayStage::PreviewHost{inWindow, false}; });
        stage->previewIdle();
        QCOMPARE(updates.count(), 0);
        inWindow = true;
        // With this preference on, a host whose second value is false gets no update even though
        // the first is true.
        AppDelegate::shared().setPreferencesBOOL(true, prefLivePreviewOnlyInMain);
        stage->previewIdle();
        QCOMPARE(updates.count(), 0);
        AppDelegate::shared().setPreferencesBOOL(false, prefLivePreviewOnlyInMain);
        stage->previewIdle();
        QCOMPARE(updates.count(), 1);
    }

    void archive()
    {
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        // Live refresh off and a rate of 3 both differ from the defaults of on and 1, so a value
        // lost in the archive would be noticed.
        stage->livePreviewChanged(false);
        stage->frameRateChanged(3);
        QVERIFY(stage->handleCreateScriptCommand("'TEXT'", "{100, 80}"));
        const QCborValue encoded = Archive::encodeObject(*stage);
        ArchiveReader reader;
        auto copy = reader.readObject<HXOverlayStage>(encoded, "stage");
        QVERIFY2(copy, qPrintable(reader.error()));
        QCOMPARE(copy->liveRefresh(), false);
        QCOMPARE(copy->frameRate(), 3);
        QCOMPARE(copy->overlayView()->dictRepresentation(),
                 stage->overlayView()->dictRepresentation());
    }

    // The kind may come with or without single quotes, but the point needs its braces. The picture
    // kind is known and still refused.
    void scripting_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("created");
        QTest::newRow("text") << "'TEXT'"
                              << "{100, 80}" << true;
        QTest::newRow("sensor") << "SNSR"
                                << "{10.5, 20}" << true;
        QTest::newRow("picture kind") << "'SORC'"
                                      << "{100, 80}" << false;
        QTest::newRow("unknown kind") << "'ABCD'"
                                      << "{100, 80}" << false;
        QTest::newRow("bad point") << "'TEXT'"
                                   << "100, 80" << false;
    }

    void scripting()
    {
        QFETCH(QString, kind);
        QFETCH(QString, at);
        QFETCH(bool, created);
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        // Setting a background creates the picture's own object, so the count starts at 1 and a
        // created object makes it 2.
        stage->overlayView()->setBackgroundImage(solid(320, 240, Qt::blue));
        QCOMPARE(stage->handleCreateScriptCommand(kind, at), created);
        document.undoManager().closeImplicitGroup();
        QCOMPARE(stage->countOfObjects(), created ? 2 : 1);
        if (created) {
            document.undoManager().undo();
            QCOMPARE(stage->countOfObjects(), 1);
        }
        // Index 0 is the picture's object; nothing out of range is touched.
        QVERIFY(!stage->removeFromObjects(0));
        // Only indexes 0 and 1 can exist at this point, so 5 and -1 are out of range and must be
        // refused without a crash.
        QVERIFY(!stage->removeFromObjects(5));
        QVERIFY(!stage->valueInObjectsAtIndex(-1));
        QVERIFY(!stage->insertInObjects(
            OverlayViewObject::create(QPointF(), OverlayKind::Source, nullptr), 1));
        // A refused size returns false. An accepted one can be read back in the same braces
        // notation.
        QVERIFY(!stage->setPreferredCanvasSizeStr("{5, 5}"));
        QVERIFY(stage->setPreferredCanvasSizeStr("{160, 120}"));
        QCOMPARE(stage->actualCanvasSizeStr(), QString("{160, 120}"));
    }
};

QTEST_MAIN(OverlayStageTest)
#include "tst_OverlayStage.moc"
