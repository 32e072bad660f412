/*
 * Checks the overlay canvas without a widget: what it composes, which sizes it takes, and how it
 * is archived and read back. Most tests put objects on a canvas through the helpers, compose the
 * published picture and compare single pixels at model points, where y grows upwards. The archive
 * tests turn a canvas into a dictionary, pass it on as bytes or with one entry altered, and read
 * it into a second canvas. A failed read has to leave that second canvas as it was. The clock is
 * fixed for the whole run, so date and time objects draw the same text whenever they are composed.
 */
#include "overlay/OverlayArchive.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

// A new QImage has undefined pixels, so it is filled before use. The format has no transparency,
// which lets the tests compare colours exactly.
QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The composed colour at a model point (y up), as the published picture holds it.
QColor at(const QImage& composed, int x, int modelY)
{
    // Image rows count downwards from 0. In a picture 100 high, model y 10 is row 100 - 1 - 10 =
    // 89.
    return composed.pixelColor(x, composed.height() - 1 - modelY);
}

// Compares red, green and blue separately and ignores alpha. The tolerance takes up the rounding
// of a blend, where half of 255 may come out as 127 or 128.
bool near(QColor a, QColor b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// create() is given just a centre point, so the exact rectangle is set afterwards. The object
// stays in the canvas, and the returned pointer lets a test go on changing it.
OverlayObjectPtr addAt(OverlayView& canvas, quint32 kind, const QRectF& bounds)
{
    auto o = OverlayViewObject::create(bounds.center(), kind, &canvas);
    canvas.addObject(o);
    o->setBounds(bounds);
    return o;
}

// Gives the error text on failure and nothing on success, so a result that tests as true means the
// read failed. The reader collects the error while the canvas reads, which is why it is asked
// afterwards.
std::optional<QString> readCanvas(OverlayView& canvas, const QCborMap& dict)
{
    ArchiveReader reader;
    canvas.initWithRepresentation(DictReader(dict, reader, QStringLiteral("canvas")));
    if (reader.failed()) return reader.error();
    return std::nullopt;
}

} // namespace

class OverlayCanvasTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
        // The round trip test composes two canvases one after the other and compares them pixel by
        // pixel. With a running clock the time text could change between the two.
        OverlayViewObject::setClock([] { return QDateTime(QDate(2026, 12, 17), QTime(14, 5, 9)); });
    }

    void eachKindAtItsPlace()
    {
        OverlayView canvas;
        canvas.setDrawWithFrame(false);
        canvas.setBackgroundImage(solid(200, 100, Qt::blue));
        // No preferred size was set, so the canvas takes the size of its picture.
        QCOMPARE(canvas.actualCanvasSize(), QSizeF(200, 100));

        // A text's background near the bottom edge: y up puts it in the last rows.
        auto text = addAt(canvas, OverlayKind::Text, QRectF(10, 0, 40, 20));
        // A single space draws no glyphs, so the background colour is all that shows inside the
        // text's bounds.
        text->setObjectText(QStringLiteral(" "));
        text->setAttributeFlag(3, true);
        text->setAttributeColor(3, Qt::red);
        // A graphic at half opacity over the blue picture.
        auto graphic = addAt(canvas, OverlayKind::Image, QRectF(100, 50, 20, 20));
        graphic->setImage(solid(20, 20, Qt::green));
        // The bounds are given again after the image, so the pixel checks hold whatever setImage
        // does to them.
        graphic->setBounds(QRectF(100, 50, 20, 20));
        graphic->setOpacity(0.5f);
        // A sensor leaves no trace, and neither does the selection.
        addAt(canvas, OverlayKind::Sensor, QRectF(150, 10, 30, 30));
        canvas.selectObject(text.get());

        const QImage composed = canvas.composeOverlayImage();
        QCOMPARE(composed.size(), QSize(200, 100));
        // The text covers model y 0 to 20, which is rows 80 to 99. Model y 10 is row 89 and lies
        // inside it, while y 30 is row 69 and still shows the picture.
        QCOMPARE(at(composed, 30, 10), QColor(Qt::red));
        QCOMPARE(at(composed, 30, 30), QColor(Qt::blue));
        // Half of green over half of blue gives 127.5 in both channels, so the result is compared
        // with a tolerance.
        QVERIFY(near(at(composed, 110, 60), QColor(0, 128, 127)));
        QCOMPARE(at(composed, 110, 80), QColor(Qt::blue));
        QCOMPARE(at(composed, 165, 25), QColor(Qt::blue));
        QCOMPARE(at(composed, 8, 10), QColor(Qt::blue)); // no dashed selection mark
        // Composing leaves the selection out of the picture but must not clear it on the canvas.
        QCOMPARE(canvas.selectedObject(), text.get());
    }

    void textIsDrawnInsideItsBounds()
    {
        OverlayView canvas;
        canvas.setDrawWithFrame(false);
        canvas.setBackgroundImage(solid(200, 100, Qt::black));
        auto text = addAt(canvas, OverlayKind::Text, QRectF());
        text->setObjectText(QStringLiteral("WWWW"));
        text->setAttributeFlag(2, false);
        // The required size depends on the text, so it is measured after the text has been set.
        text->setBounds(
            OverlayGeometry::integralRect(QRectF(QPointF(20, 10), text->requiredSize())));
        // The canvas height of 100 is needed to turn the y-up bounds into image rows.
        // toAlignedRect rounds outwards, so a pixel that the bounds only partly cover counts as
        // inside.
        const QRect inside = OverlayGeometry::toDevice(text->bounds(), 100).toAlignedRect();
        const QImage composed = canvas.composeOverlayImage();
        int white = 0, outside = 0;
        for (int y = 0; y < composed.height(); ++y)
            for (int x = 0; x < composed.width(); ++x)
                if (composed.pixelColor(x, y).lightness() > 128)
                    (inside.contains(x, y) ? white : outside)++;
        // Without this lower limit, a text that was not drawn at all would pass the check for
        // stray pixels.
        QVERIFY(white > 20);
        QCOMPARE(outside, 0);

        // An object being edited in place is still drawn in the published picture.
        text->setInEditMode(true);
        QCOMPARE(canvas.composeOverlayImage(), composed);
    }

    void zOrderFrameAndColour()
    {
        OverlayView canvas;
        QVERIFY(canvas.setPreferedCanvasSize(QSizeF(100, 100)));
        canvas.canvasColorChanged(Qt::yellow);
        // Before any picture: the canvas colour and the frame.
        QImage composed = canvas.composeOverlayImage();
        // The preferred 100 x 100 was accepted but is not yet in force. Until there is a picture,
        // the composition keeps its first size.
        QCOMPARE(composed.size(), QSize(320, 240));
        canvas.setBackgroundImage(solid(100, 50, Qt::blue));
        auto lower = addAt(canvas, OverlayKind::Image, QRectF(10, 10, 40, 40));
        lower->setImage(solid(40, 40, Qt::red));
        lower->setBounds(QRectF(10, 10, 40, 40));
        auto upper = addAt(canvas, OverlayKind::Image, QRectF(30, 30, 40, 40));
        upper->setImage(solid(40, 40, Qt::green));
        upper->setBounds(QRectF(30, 30, 40, 40));
        composed = canvas.composeOverlayImage();
        // The picture is 100 x 50 on a canvas of 100 x 100, so centring puts it at model y 25 to
        // 75. The point (50, 95) is therefore bare canvas, and (90, 30) is picture to the right of
        // both graphics.
        QCOMPARE(composed.size(), QSize(100, 100));
        QCOMPARE(at(composed, 0, 50), QColor(Qt::black));   // frame
        QCOMPARE(at(composed, 50, 95), QColor(Qt::yellow)); // canvas above the picture
        QCOMPARE(at(composed, 50, 50), QColor(Qt::green));  // the upper one wins
        QCOMPARE(at(composed, 20, 20), QColor(Qt::red));
        QCOMPARE(at(composed, 90, 30), QColor(Qt::blue)); // the picture, centred
        canvas.setDrawWithFrame(false);
        // Column 0 was black while the frame was on. At y 95 it lies above the picture, so the
        // canvas colour appears there and not blue.
        QCOMPARE(at(canvas.composeOverlayImage(), 0, 95), QColor(Qt::yellow));
    }

    void pictureSmallerAndLargerThanTheCanvas()
    {
        // Top half red, bottom half green, so the flip shows.
        QImage picture = solid(200, 100, Qt::red);
        for (int y = 50; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                picture.setPixelColor(x, y, Qt::green);
        OverlayView canvas;
        canvas.setDrawWithFrame(false);
        canvas.canvasColorChanged(Qt::white);
        QVERIFY(canvas.setPreferedCanvasSize(QSizeF(400, 200)));
        canvas.setBackgroundImage(picture);
        // Centring gives (400 - 200) / 2 = 100 and (200 - 100) / 2 = 50. The picture covers model
        // y 50 to 150 and changes colour at 100, so y 140 is red and y 60 is green.
        QCOMPARE(canvas.findSourceImageObject()->bounds(), QRectF(100, 50, 200, 100));
        QImage composed = canvas.composeOverlayImage();
        QCOMPARE(at(composed, 10, 10), QColor(Qt::white));
        QCOMPARE(at(composed, 200, 140), QColor(Qt::red));
        QCOMPARE(at(composed, 200, 60), QColor(Qt::green));

        // Smaller canvas: the middle part of the picture.
        QVERIFY(canvas.setPreferedCanvasSize(QSizeF(100, 50)));
        // A centred picture 100 high on a canvas 50 high reaches from y -25 to 75, with the colour
        // change at 25. Red at 40 and green at 10 show that it is cropped on both sides and not
        // scaled or moved.
        composed = canvas.composeOverlayImage();
        QCOMPARE(composed.size(), QSize(100, 50));
        QCOMPARE(at(composed, 50, 40), QColor(Qt::red));
        QCOMPARE(at(composed, 50, 10), QColor(Qt::green));
        // The picture is itself an entry in the object list, and changing the canvas size must not
        // add another.
        QCOMPARE(canvas.objects().size(), size_t(1));
    }

    // A size of {0, 0} stands for automatic and is taken although both sides are below 16.
    // Otherwise one side out of range is enough to refuse the size, as {15, 200} shows.
    void canvasSizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("automatic") << "{0, 0}" << true;
        QTest::newRow("smallest") << "{16, 16}" << true;
        QTest::newRow("largest") << "{9999, 9999}" << true;
        QTest::newRow("too small") << "{15, 200}" << false;
        QTest::newRow("too large") << "{100000, 100000}" << false;
        QTest::newRow("negative") << "{-320, 240}" << false;
        QTest::newRow("garbage") << "abc" << false;
    }

    void canvasSizes()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        CamDocument document;
        OverlayView canvas;
        canvas.setDocument(&document);
        canvas.setPreferedCanvasSize(QSizeF(320, 240));
        // The starting size registers an undo step of its own. Closing the group keeps the change
        // under test from joining it, and the observer is added later so that this first change is
        // not counted.
        document.undoManager().closeImplicitGroup();
        int posted = 0;
        auto token = NotificationCenter::defaultCenter().addObserver(
            Notify::CanvasSizeChanged, &document, [&](const Notification&) { ++posted; });
        const int steps = document.undoManager().undoCount();
        QCOMPARE(canvas.setPreferedCanvasSizeWithString(text), accepted);
        document.undoManager().closeImplicitGroup();
        // A refused text leaves no trace: no notification, no undo step and the old size of 320 x
        // 240.
        QCOMPARE(posted, accepted ? 1 : 0);
        QCOMPARE(document.undoManager().undoCount(), steps + (accepted ? 1 : 0));
        QCOMPARE(canvas.preferedCanvasSize(),
                 accepted ? Geometry::sizeFromString(text) : QSizeF(320, 240));
        if (accepted) {
            document.undoManager().undo();
            QCOMPARE(canvas.preferedCanvasSize(), QSizeF(320, 240));
            // Undo is a size change too and posts again, so the count goes from 1 to 2.
            QCOMPARE(posted, 2);
        }
        // The size already set registers nothing.
        QVERIFY(canvas.setPreferedCanvasSize(canvas.preferedCanvasSize()));
        document.undoManager().closeImplicitGroup();
        // Setting the current size again returns true, yet the count stays at 2 after an undo or
        // at 0 after a refusal.
        QCOMPARE(posted, accepted ? 2 : 0);
    }

    void archiveRoundTrip()
    {
        OverlayView canvas;
        QVERIFY(canvas.setPreferedCanvasSize(QSizeF(160, 120)));
        canvas.canvasColorChanged(QColor(10, 20, 30));
        canvas.setDrawWithFrame(false);
        auto text = addAt(canvas, OverlayKind::Text, QRectF(5, 5, 80, 20));
        text->setTag(7);
        auto date = addAt(canvas, OverlayKind::Date, QRectF(5, 30, 80, 20));
        date->setFormatStyle(9);
        date->setTextAlignment(1);
        addAt(canvas, OverlayKind::Time, QRectF(5, 60, 80, 20))->setFormatStyle(2);
        auto graphic = addAt(canvas, OverlayKind::Image, QRectF(90, 10, 20, 20));
        graphic->setImage(solid(20, 20, Qt::magenta));
        graphic->setOpacity(0.25f);
        auto sensor = addAt(canvas, OverlayKind::Sensor, QRectF(90, 60, 30, 30));
        sensor->setSensitivity(0.3f);
        sensor->setNoise(40);
        canvas.setBackgroundImage(solid(160, 120, Qt::cyan));
        // The picture was set last but stands first in the list, below the other objects.
        // hostileDictionaries relies on this order when it changes entry 1.
        QCOMPARE(canvas.objects().front()->objectType(), OverlayKind::Source);

        // Going through encoded bytes, and not handing the dictionary over directly, also tests
        // that the values survive encoding.
        const QByteArray bytes = Archive::encodeRoot(canvas.dictRepresentation());
        QString error;
        const auto root = Archive::decodeRoot(bytes, &error);
        QVERIFY2(root, qPrintable(error));
        OverlayView copy;
        const auto failure = readCanvas(copy, root->toMap());
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        QCOMPARE(copy.objects().size(), canvas.objects().size());
        QCOMPARE(copy.findSourceImageObject(), copy.objects().front().get());
        // The dictionaries are compared as well as the pictures, because a tag or a sensor's
        // settings cannot be seen in the composed image.
        QCOMPARE(copy.dictRepresentation(), canvas.dictRepresentation());
        QCOMPARE(copy.composeOverlayImage(), canvas.composeOverlayImage());
        QCOMPARE(copy.drawWithFrame(), false);

        // A dictionary without the frame key reads as on.
        QCborMap withoutFrame = canvas.dictRepresentation();
        // The stored value here is off, so reading it as on can only come from the default for a
        // missing key.
        withoutFrame.remove(QStringLiteral("canvasFrameKey"));
        OverlayView another;
        QVERIFY(!readCanvas(another, withoutFrame));
        QCOMPARE(another.drawWithFrame(), true);
    }

    // Each row damages one entry. The first pair of columns replaces a value of the canvas itself,
    // the second a value inside the text object, and the pair not in use has an empty key, so its
    // value is never inserted.
    void hostileDictionaries_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QString>("objectKey");
        QTest::addColumn<QCborValue>("objectValue");
        const QCborValue none;
        QTest::newRow("objects not a list")
            << "objectskey" << QCborValue(QStringLiteral("x")) << QString() << none;
        QTest::newRow("colour of five")
            << "canvasColorKey" << QCborValue(QCborArray{0, 0, 0, 1, 1}) << QString() << none;
        QTest::newRow("colour out of range")
            << "canvasColorKey" << QCborValue(QCborArray{2, 0, 0, 1}) << QString() << none;
        QTest::newRow("picture not a picture")
            << "backgroundImagekey" << QCborValue(QByteArray("not a png")) << QString() << none;
        QTest::newRow("frame of wrong type")
            << "canvasFrameKey" << QCborValue(QStringLiteral("yes")) << QString() << none;
        QTest::newRow("unknown kind")
            << QString() << none << "objectTypekey" << QCborValue(qint64(0x41424344));
        // The source canvas already has a picture object at index 0, so turning the text into one
        // makes two.
        QTest::newRow("second picture object")
            << QString() << none << "objectTypekey" << QCborValue(qint64(OverlayKind::Source));
        QTest::newRow("huge bounds") << QString() << none << "boundskey"
                                     << QCborValue(QStringLiteral("{{0, 0}, {1e30, 1e30}}"));
        QTest::newRow("unreadable bounds")
            << QString() << none << "boundskey" << QCborValue(QStringLiteral("{{a}}"));
        QTest::newRow("opacity not finite")
            << QString() << none << "opacitykey" << QCborValue(qQNaN());
        // The altered object is a text, so this value has to be checked even on an object that is
        // not a sensor.
        QTest::newRow("noise as text")
            << QString() << none << "noiseKey" << QCborValue(QStringLiteral("16"));
        QTest::newRow("text attributes as list")
            << QString() << none << "textAttribskey" << QCborValue(QCborArray{});
    }

    void hostileDictionaries()
    {
        QFETCH(QString, key);
        QFETCH(QCborValue, value);
        QFETCH(QString, objectKey);
        QFETCH(QCborValue, objectValue);
        OverlayView source;
        source.setBackgroundImage(solid(64, 48, Qt::blue));
        addAt(source, OverlayKind::Text, QRectF(1, 1, 30, 10));
        QCborMap dict = source.dictRepresentation();
        if (!key.isEmpty()) dict.insert(key, value);
        if (!objectKey.isEmpty()) {
            // Change the text object's own dictionary inside its archived form.
            QCborArray objects = dict.value(QStringLiteral("objectskey")).toArray();
            // Entry 0 is the picture and entry 1 the text. The archived form is a tagged list
            // whose second element holds the object's own keys.
            QCborValue tagged = objects.at(1);
            QCborArray levels = tagged.taggedValue().toArray();
            QCborMap level = levels.at(1).toMap();
            level.insert(objectKey, objectValue);
            // Qt's CBOR containers are values, so the code above changed copies. Each level has to
            // be put back into the one around it, and the tag is kept so that the entry still has
            // its archived form.
            levels[1] = level;
            objects[1] = QCborValue(tagged.tag(), levels);
            dict.insert(QStringLiteral("objectskey"), objects);
        }
        OverlayView canvas;
        // The receiving canvas starts with a picture unlike the source's, so even a partly applied
        // read would show up in the comparison with its earlier dictionary.
        canvas.setBackgroundImage(solid(10, 10, Qt::red));
        const QCborMap before = canvas.dictRepresentation();
        const auto failure = readCanvas(canvas, dict);
        QVERIFY(failure);
        QVERIFY(!failure->isEmpty());
        QCOMPARE(canvas.dictRepresentation(), before);
    }

    // Unlike a damaged entry, a stored size beyond the limit does not make the read fail. The
    // canvas loads and falls back to {0, 0}.
    void oversizedStoredCanvasReadsAsAutomatic()
    {
        OverlayView source;
        QCborMap dict = source.dictRepresentation();
        dict.insert(QStringLiteral("preferedCanvasSizeKey"), QStringLiteral("{100000, 100000}"));
        OverlayView canvas;
        QVERIFY(!readCanvas(canvas, dict));
        QCOMPARE(canvas.preferedCanvasSize(), QSizeF(0, 0));
    }

    void sensorArray()
    {
        OverlayView canvas;
        QVERIFY(canvas.sensorArray().isEmpty());
        canvas.setBackgroundImage(solid(200, 100, Qt::blue));
        addAt(canvas, OverlayKind::Sensor, QRectF(40, 30, 100, 50));
        addAt(canvas, OverlayKind::Text, QRectF(0, 0, 10, 10));
        addAt(canvas, OverlayKind::Sensor, QRectF(0, 0, 20, 20))->setSensitivity(0.5f);
        const QVariantList sensors = canvas.sensorArray();
        // The text between the two sensors is skipped and the order of the objects is kept, so the
        // second sensor is entry 1.
        QCOMPARE(sensors.size(), 2);
        const QVariantMap first = sensors.at(0).toMap();
        // The bounds are given as text in model coordinates, without the flip used for drawing.
        QCOMPARE(first.value("sensorBoundsKey").toString(), QString("{{40, 30}, {100, 50}}"));
        QCOMPARE(first.value("sensorMotionDetectedKey").toBool(), false);
        QCOMPARE(sensors.at(1).toMap().value("sensorSensitivityFactorKey").toFloat(), 0.5f);
    }
};

QTEST_MAIN(OverlayCanvasTest)
#include "tst_OverlayCanvas.moc"
