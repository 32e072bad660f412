/*
 * Checks when an OverlayView reports motion under a sensor object, by feeding it background
 * pictures and calling lookForMotion between them. A check compares the present picture with the
 * one an earlier check left as reference, so the first check on a new canvas answers false and
 * only supplies that reference. One test runs table rows of such steps; the others cover the
 * threshold, the stacking order and the two separate references.
 */
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

// A grey frame with an optional block of another grey at model (x, y).
QImage frame(int block = -1, int value = 0, QRect area = QRect(20, 20, 25, 25))
{
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor(100, 100, 100));
    // A negative block leaves the frame plain. Model y counts upward and image rows downward,
    // hence 63 - y: the default area's y 20 lands in row 43 and y 44 in row 19. QRect's bottom()
    // and right() are inclusive, so the loops paint 25 x 25 pixels.
    if (block >= 0)
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                image.setPixelColor(x, 63 - y, QColor(value, value, value));
    return image;
}

enum Step
{
    Same,
    Changed,
    Noise,
    Moved,
    Offline
};

} // namespace

Q_DECLARE_METATYPE(QList<int>)

class OverlayMotionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    // Both lists of a row must have the same length, since sequences() uses one index for both.
    // The entry for an Offline step is not read.
    void sequences_data()
    {
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QList<bool>>("motion");
        QTest::newRow("first test") << QList<int>{Changed} << QList<bool>{false};
        QTest::newRow("identical frames")
            << QList<int>{Same, Same, Same} << QList<bool>{false, false, false};
        // Step 1 goes from grey 100 to 250 and step 2 from 250 to 0. Each changes 25 x 25 x 3 =
        // 1875 samples, against a threshold of 93 at the default 5 %.
        QTest::newRow("change over the threshold")
            << QList<int>{Same, Changed, Changed} << QList<bool>{false, true, true};
        // 110 against 100 is a difference of 10, under the default noise level of 16, so no sample
        // counts as changed.
        QTest::newRow("noise below the level")
            << QList<int>{Same, Noise, Same} << QList<bool>{false, false, false};
        QTest::newRow("moved sensor starts afresh")
            << QList<int>{Same, Moved, Changed} << QList<bool>{false, false, true};
        QTest::newRow("offline and back resets")
            << QList<int>{Same, Offline} << QList<bool>{false, false};
    }

    void sequences()
    {
        QFETCH(QList<int>, steps);
        QFETCH(QList<bool>, motion);
        CamDocument document;
        OverlayView canvas;
        canvas.setDocument(&document);
        canvas.setBackgroundImage(frame());
        // 25 points wide: a row of 75 bytes, so padding would show as motion.
        auto sensor = OverlayViewObject::create(QPointF(32.5, 32.5), OverlayKind::Sensor, &canvas);
        canvas.addObject(sensor);
        sensor->setBounds(QRectF(20, 20, 25, 25));
        for (int i = 0; i < steps.size(); ++i) {
            switch (steps[i]) {
            case Same:
                canvas.setBackgroundImage(frame());
                break;
            case Changed:
                // Odd steps paint 250 and even ones 0, so two Changed steps in a row differ from
                // each other.
                canvas.setBackgroundImage(frame(1, i % 2 ? 250 : 0));
                break;
            case Noise:
                canvas.setBackgroundImage(frame(1, 110));
                break;
            case Moved:
                // Only the position changes, by one point. Without a fresh start, the 24 block
                // columns still covered would count as 24 x 25 x 3 = 1800 changed samples.
                sensor->setBounds(QRectF(21, 20, 25, 25));
                canvas.setBackgroundImage(frame(1, 250));
                break;
            case Offline:
                document.setOnline(true);
                document.setOnline(false);
                canvas.setBackgroundImage(frame(1, 250));
                break;
            }
            if (steps[i] == Offline) {
                // The notifications dropped the reference; a change right after is no motion.
                QCOMPARE(canvas.lookForMotion(), false);
                continue;
            }
            QCOMPARE(canvas.lookForMotion(), motion[i]);
            QCOMPARE(sensor->motionDetected(), motion[i]);
        }
    }

    void thresholdAndSensitivity()
    {
        OverlayView canvas;
        canvas.setBackgroundImage(frame());
        auto sensor = OverlayViewObject::create(QPointF(50, 50), OverlayKind::Sensor, &canvas);
        canvas.addObject(sensor);
        sensor->setBounds(QRectF(0, 0, 96, 64));
        QCOMPARE(sensor->motionThreshold(), qint32(96 * 64 * 3 * 0.05f));
        // A 25 x 25 block is 1875 changed samples: under 5 % of 18432 is 921.
        canvas.lookForMotion();
        canvas.setBackgroundImage(frame(1, 250));
        QVERIFY(canvas.lookForMotion());
        // The block's 1875 samples now change back to grey, which stays under 20 % of 18432.
        sensor->setSensitivity(0.2f); // threshold 3686
        canvas.setBackgroundImage(frame());
        QVERIFY(!canvas.lookForMotion());
    }

    void onlyObjectsBelowTheSensorCount()
    {
        OverlayView canvas;
        canvas.setBackgroundImage(frame());
        auto sensor = OverlayViewObject::create(QPointF(32, 32), OverlayKind::Sensor, &canvas);
        canvas.addObject(sensor);
        sensor->setBounds(QRectF(20, 20, 25, 25));
        auto above = OverlayViewObject::create(QPointF(32, 32), OverlayKind::Image, &canvas);
        canvas.addObject(above);
        QImage white(25, 25, QImage::Format_RGB32);
        white.fill(Qt::white);
        // Takes the reference while the upper object has no picture yet. Were the white picture
        // counted in the next check, it would change the sensor's whole area.
        canvas.lookForMotion();
        above->setImage(white);
        above->setBounds(QRectF(20, 20, 25, 25));
        QVERIFY(!canvas.lookForMotion());
    }

    void previewKeepsItsOwnReferences()
    {
        OverlayView canvas;
        canvas.setBackgroundImage(frame());
        auto sensor = OverlayViewObject::create(QPointF(32, 32), OverlayKind::Sensor, &canvas);
        canvas.addObject(sensor);
        sensor->setBounds(QRectF(20, 20, 25, 25));
        using R = OverlayViewObject::MotionReference;
        QVERIFY(!canvas.lookForMotion(R::Trigger));
        QVERIFY(!canvas.lookForMotion(R::Display));
        canvas.setBackgroundImage(frame(1, 250));
        // This check also replaces the Display reference with the new picture, so the next one
        // finds nothing changed.
        QVERIFY(canvas.lookForMotion(R::Display));
        QVERIFY(!canvas.lookForMotion(R::Display));
        // The check still compares against its own previous picture.
        QVERIFY(canvas.lookForMotion(R::Trigger));
    }
};

QTEST_MAIN(OverlayMotionTest)
#include "tst_OverlayMotion.moc"
