/*
 * Tests single overlay objects: defaults for each kind, clamped settings, date and time texts,
 * scaling, pictures from files and URLs, sensor references, and undo. Pictures from URLs come from
 * a FakeFetcher, which init() installs as the shared fetcher before each test. A test sets its
 * answer for synchronous loads and calls complete() to deliver an asynchronous one at a moment of
 * its choosing. The fetcher, the password store and the clock are shared by all objects, so init()
 * replaces all three to keep one test from affecting the next.
 */
#include "overlay/ImageFetcher.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

using Kind = quint32;

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Answers what the test put in; remembers each URL it was asked for.
class FakeFetcher : public ImageFetcher
{
public:
    // Returns at once with the prepared answer, which is a null image until a test sets one.
    QImage fetchSynchronously(const QUrl& url) override
    {
        requests.append(url);
        return answer;
    }
    // Only queues the request. Nothing is delivered before complete() runs, so a test can change
    // the object while its fetch is still out.
    void fetchAsynchronously(const QUrl& url, QObject* context, Completion done) override
    {
        requests.append(url);
        pending.append({QPointer<QObject>(context), std::move(done)});
    }
    // Delivers the oldest pending answer.
    void complete(const QImage& picture)
    {
        // takeFirst() needs a non-empty list, so a test may call this only while a request is
        // pending.
        auto [context, done] = pending.takeFirst();
        // The QPointer turns null when the context object is destroyed. The completion is then
        // dropped, as it may refer to that object.
        if (context) done(picture);
    }

    QImage answer;
    // Holds synchronous and asynchronous requests together, in the order they were made.
    QList<QUrl> requests;
    QList<std::pair<QPointer<QObject>, Completion>> pending;
};

} // namespace

class OverlayObjectTest : public QObject
{
    Q_OBJECT

    FakeFetcher* m_fetcher = nullptr;

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    // QtTest runs this before each test function and again before each row of a data-driven one.
    void init()
    {
        auto fetcher = std::make_unique<FakeFetcher>();
        // The raw pointer must be taken before the move, which leaves the local unique_ptr empty.
        // The shared fetcher slot owns the object from then on; m_fetcher only borrows it.
        m_fetcher = fetcher.get();
        ImageFetcher::setShared(std::move(fetcher));
        URLPasswordStore::setShared(std::make_unique<MemoryURLPasswordStore>());
        // Removes a clock left by an earlier test. The one in dateRefreshKeepsItsAnchor() refers
        // to a local variable that is gone once that test returns.
        OverlayViewObject::setClock(nullptr);
    }

    void defaults_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("dropshadow");
        QTest::addColumn<bool>("hasFont");
        // The grey is given as 0.5 because QColor keeps 16 bits for each component and compares
        // them all; an 8-bit 128 would not be equal.
        QTest::newRow("text") << OverlayKind::Text << "Your message here..." << QColor(Qt::white)
                              << QColor::fromRgbF(0.5f, 0.5f, 0.5f) << QColor(Qt::black) << true;
        // An invalid QColor() stands for a colour that this kind does not have.
        QTest::newRow("sensor") << OverlayKind::Sensor << QString() << QColor(Qt::green)
                                << QColor(Qt::red) << QColor() << false;
        QTest::newRow("graphic") << OverlayKind::Image << QString() << QColor() << QColor()
                                 << QColor() << false;
        QTest::newRow("picture") << OverlayKind::Source << QString() << QColor() << QColor()
                                 << QColor() << false;
    }

    void defaults()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, text);
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        QFETCH(QColor, dropshadow);
        QFETCH(bool, hasFont);
        OverlayView canvas;
        const auto o = OverlayViewObject::create(QPointF(100, 100), kind, &canvas);
        QVERIFY(o);
        QCOMPARE(o->objectText(), text);
        QCOMPARE(o->foregroundColor(), foreground);
        QCOMPARE(o->backgroundColor(), background);
        QCOMPARE(o->dropshadowColor(), dropshadow);
        QCOMPARE(o->textAttribs().has_value(), hasFont);
        QCOMPARE(o->opacity(), 1.0f);
        QCOMPARE(o->scaleFactor(), 1.0f);
        QCOMPARE(o->sensitivity(), 0.05f);
        QCOMPARE(o->noise(), 16.0f);
        QVERIFY(o->scalable());
        QVERIFY(o->imageWasResized());
        // The frame reaches 4 points beyond the bounds on every side.
        QCOMPARE(o->frame(), o->bounds().adjusted(-4, -4, 4, 4));
        // Centred on the point, rounded outward; a picture object without a picture has no size
        // yet.
        const QRectF b = o->bounds();
        if (kind != OverlayKind::Source)
            QVERIFY(qAbs(b.center().x() - 100) <= 1 && qAbs(b.center().y() - 100) <= 1);
        // Rounding the bounds again changes nothing, which shows that they already lie on whole
        // points.
        QCOMPARE(b, OverlayGeometry::integralRect(b));
    }

    void sensorPlacementAndUnknownKind()
    {
        // A null canvas is accepted here, so an object can be made before it belongs to one.
        const auto sensor =
            OverlayViewObject::create(QPointF(100, 100), OverlayKind::Sensor, nullptr);
        // A new sensor is 20 x 20 around its point: 100 - 10 = 90. The frame then starts at 90 - 4
        // = 86 and measures 20 + 2 x 4 = 28.
        QCOMPARE(sensor->bounds(), QRectF(90, 90, 20, 20));
        QCOMPARE(sensor->frame(), QRectF(86, 86, 28, 28));
        // A code that matches no known kind yields a null pointer, which callers have to check.
        QVERIFY(!OverlayViewObject::create(QPointF(), OverlayKind::code("ABCD"), nullptr));
    }

    // Values out of range are moved to the nearest limit instead of being refused. The limits
    // checked are 0.01 at the low end for opacity, 0 to 1 for sensitivity, 1 to 254 for noise, and
    // 0.2 up to MaximumScaleFactor for scale.
    void clamps()
    {
        const auto o = OverlayViewObject::create(QPointF(50, 50), OverlayKind::Text, nullptr);
        o->setOpacity(0);
        QCOMPARE(o->opacity(), 0.01f);
        o->setOpacity(0.5f);
        QCOMPARE(o->opacity(), 0.5f);
        o->setSensitivity(-1);
        QCOMPARE(o->sensitivity(), 0.0f);
        o->setSensitivity(2);
        QCOMPARE(o->sensitivity(), 1.0f);
        o->setNoise(0);
        QCOMPARE(o->noise(), 1.0f);
        o->setNoise(300);
        QCOMPARE(o->noise(), 254.0f);
        o->setScaleFactor(0.1f);
        QCOMPARE(o->scaleFactor(), 0.2f);
        // Without a canvas the constant is the upper limit. With one, the size of the canvas can
        // lower it further, as scaleFitsTheCanvas() shows.
        o->setScaleFactor(1e9f);
        QCOMPARE(o->scaleFactor(), OverlayViewObject::MaximumScaleFactor);
        // Guards: a sensor has no drop shadow; index 4 names nothing.
        const auto sensor =
            OverlayViewObject::create(QPointF(50, 50), OverlayKind::Sensor, nullptr);
        sensor->setDropshadowColor(Qt::blue);
        QVERIFY(!sensor->dropshadowColor().isValid());
        QVERIFY(!o->getAttributeColor(4).isValid());
        // Setting the flag at index 0 has no effect and raises no error; it still reads false.
        o->setAttributeFlag(0, true);
        QCOMPARE(o->getAttributeFlag(0), false);
    }

    // The day 17 cannot be mistaken for a month, and hour 14 differs from its 12-hour form 02, so
    // each text shows plainly which order or style was used.
    void dateAndTimeTexts_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("text");
        QTest::newRow("time 24 h") << OverlayKind::Time << 2 << "14:05:09";
        QTest::newRow("time 12 h") << OverlayKind::Time << 1 << "02:05:09 PM";
        QTest::newRow("time system") << OverlayKind::Time << 0 << "14:05:09";
        QTest::newRow("date system") << OverlayKind::Date << 0 << "12/17/26";
        QTest::newRow("date 2") << OverlayKind::Date << 2 << "17/12/26";
        QTest::newRow("date 6") << OverlayKind::Date << 6 << "26/17/12";
        QTest::newRow("date 9") << OverlayKind::Date << 9 << "2026-12-17";
        QTest::newRow("date 12") << OverlayKind::Date << 12 << "2026-17-12";
        // Styles outside the known range give the same text as style 0, on both ends.
        QTest::newRow("date 13 falls back") << OverlayKind::Date << 13 << "12/17/26";
        QTest::newRow("date -1 falls back") << OverlayKind::Date << -1 << "12/17/26";
    }

    void dateAndTimeTexts()
    {
        QFETCH(Kind, kind);
        QFETCH(int, style);
        QFETCH(QString, text);
        // A fixed clock makes the expected texts independent of the time at which the test runs.
        OverlayViewObject::setClock([] { return QDateTime(QDate(2026, 12, 17), QTime(14, 5, 9)); });
        OverlayView canvas;
        const auto o = OverlayViewObject::create(QPointF(100, 100), kind, &canvas);
        o->setFormatStyle(style);
        o->tickle();
        QCOMPARE(o->objectText(), text);
    }

    void dateRefreshKeepsItsAnchor_data()
    {
        QTest::addColumn<int>("alignment");
        QTest::newRow("left edge") << 0;
        QTest::newRow("right edge") << 1;
        QTest::newRow("centre") << 2;
    }

    // When a refreshed text has another width, the object has to stay put at the edge or centre
    // named by its alignment. The test goes from a ten-character date to an eight-character one
    // and compares the bounds.
    void dateRefreshKeepsItsAnchor()
    {
        QFETCH(int, alignment);
        QDateTime when(QDate(2026, 12, 17), QTime(14, 5, 9));
        OverlayViewObject::setClock([&when] { return when; });
        OverlayView canvas;
        canvas.setBackgroundImage(solid(640, 480, Qt::black));
        const auto o = OverlayViewObject::create(QPointF(300, 200), OverlayKind::Date, &canvas);
        canvas.addObject(o);
        o->setTextAlignment(alignment);
        o->setFormatStyle(7); // 12-17-2026
        o->tickle();
        const QRectF before = o->bounds();
        o->setFormatStyle(1); // 12/17/26: narrower
        o->tickle();
        const QRectF after = o->bounds();
        // Makes sure the width really changed; with equal widths the checks below would pass
        // without proving anything.
        QVERIFY(after.width() < before.width());
        if (alignment == 0) QCOMPARE(after.left(), before.left());
        if (alignment == 1) QCOMPARE(after.right(), before.right());
        // Edges on whole points cannot split an odd change of width evenly, so the centre may
        // shift by half a point.
        if (alignment == 2) QVERIFY(qAbs(after.center().x() - before.center().x()) <= 0.5);

        // The same text again neither resizes nor asks for a redraw.
        QSignalSpy redraws(&canvas, &OverlayView::needsDisplay);
        // The spy was created after the layout changes above, so it counts only redraws requested
        // by this tickle.
        o->tickle();
        QCOMPARE(o->bounds(), after);
        QCOMPARE(redraws.count(), 0);
    }

    void scaleFitsTheCanvas()
    {
        OverlayView canvas;
        canvas.setBackgroundImage(solid(320, 240, Qt::black));
        const auto o = OverlayViewObject::create(QPointF(160, 120), OverlayKind::Image, &canvas);
        canvas.addObject(o);
        o->setImage(solid(640, 480, Qt::red));
        // 320 / 640 = 0.5 would fill the canvas exactly. The factor ends just below, at 0.49:
        // 313.6 x 235.2 still fits after rounding outward to whole points.
        QCOMPARE(o->scaleFactor(), 0.49f);
        QVERIFY(o->scalable());
        QVERIFY(o->bounds().width() <= 320 && o->bounds().height() <= 240);

        // The largest factor still ends at a fitting size.
        o->setScaleFactor(1e9f);
        // The canvas limits the factor here, well before MaximumScaleFactor would.
        QVERIFY(o->scaleFactor() <= 0.5f);
    }

    void graphicFromMissingFile()
    {
        OverlayView canvas;
        canvas.setBackgroundImage(solid(320, 240, Qt::black));
        const auto o = OverlayViewObject::create(QPointF(160, 120), OverlayKind::Image, &canvas);
        const QString dir = TestSupport::makeDir("graphic");
        o->setImageByPath(dir + "/missing.png");
        QCOMPARE(o->objectImage(), OverlayViewObject::brokenImage());
        // Refreshing while the file is still missing must keep the placeholder and not leave the
        // object without a picture.
        o->refreshImage();
        QCOMPARE(o->objectImage(), OverlayViewObject::brokenImage());

        // A dynamic graphic picks a replaced file up at the next refresh.
        const QString path = dir + "/picture.png";
        // PNG is lossless, so the pixel read back can be compared for exact equality.
        QVERIFY(solid(30, 20, Qt::green).save(path));
        o->setImageByPath(path);
        QCOMPARE(o->objectImage().pixelColor(5, 5), QColor(Qt::green));
        o->setDynamicUpdate(true);
        QVERIFY(solid(30, 20, Qt::blue).save(path));
        o->tickle();
        QCOMPARE(o->objectImage().pixelColor(5, 5), QColor(Qt::blue));
    }

    void urlPasswordStaysInTheStore()
    {
        CamDocument document;
        OverlayView canvas;
        // The object finds the document through its canvas; the failed fetch below writes to that
        // document's log.
        canvas.setDocument(&document);
        const auto o = OverlayViewObject::create(QPointF(100, 100), OverlayKind::Image, &canvas);
        canvas.addObject(o);
        o->setPathMode(OverlayViewObject::PathModeURL);
        // The URL is put together from parts because the password holds characters that separate
        // parts of a URL. FullyEncoded escapes them below, so the text parses back into the same
        // parts.
        QUrl url;
        url.setScheme("ftp");
        url.setHost("cam.example.org");
        url.setUserName("ann");
        url.setPassword("p/a?s@s:w");
        url.setPath("/pics/a b.png");
        m_fetcher->answer = solid(10, 10, Qt::red);
        o->setImageByPath(url.toString(QUrl::FullyEncoded));
        // Setting the path makes one synchronous request. It carries the full password, while the
        // object's own URL, path text and archive go without it.
        QCOMPARE(m_fetcher->requests.size(), 1);
        QCOMPARE(m_fetcher->requests.last().password(), QString("p/a?s@s:w"));
        QCOMPARE(m_fetcher->requests.last().path(), QString("/pics/a b.png"));
        QVERIFY(o->imageFileURL().password().isEmpty());
        QVERIFY(!o->pathString().contains("p/a"));
        const QCborMap dict = o->dictRepresentation();
        QVERIFY(!dict.value(QStringLiteral("urlkey")).toString().contains("p/a"));
        // The stored URL reads back, a space in it too.
        ArchiveReader reader;
        const auto back =
            reader.readObject<OverlayViewObject>(Archive::encodeObject(*o), QStringLiteral("test"));
        QVERIFY2(back, qPrintable(reader.error()));
        QCOMPARE(back->imageFileURL(), o->imageFileURL());

        // The next fetch still logs in; a failed one logs a line without the password.
        o->refreshImage();
        // refreshImage() asks asynchronously: the request is recorded straight away, but its
        // answer waits for complete().
        QCOMPARE(m_fetcher->requests.last().password(), QString("p/a?s@s:w"));
        // A null image is how a failed fetch reports itself.
        m_fetcher->complete(QImage());
        const auto lines = document.log()->entries();
        QVERIFY(!lines.empty());
        QVERIFY(lines.back().message().contains("cam.example.org"));
        QVERIFY(!lines.back().message().contains("p/a"));
    }

    // An answer that arrives after the source has changed must not overwrite the newer picture.
    // Here blue arrives for the first URL when green from the second is already showing.
    void staleFetchIsDropped()
    {
        OverlayView canvas;
        const auto o = OverlayViewObject::create(QPointF(100, 100), OverlayKind::Image, &canvas);
        o->setPathMode(OverlayViewObject::PathModeURL);
        m_fetcher->answer = solid(10, 10, Qt::red);
        o->setImageByPath("http://one.example.org/a.png");
        o->refreshImage();
        o->refreshImage(); // not started twice while one is pending
        QCOMPARE(m_fetcher->pending.size(), 1);
        // The source changes while the fetch is out.
        m_fetcher->answer = solid(10, 10, Qt::green);
        // This load is synchronous and finishes at once, while the refresh of the first URL is
        // still pending.
        o->setImageByPath("http://two.example.org/b.png");
        m_fetcher->complete(solid(10, 10, Qt::blue));
        QCOMPARE(o->objectImage().pixelColor(1, 1), QColor(Qt::green));
    }

    // A sensor keeps its reference bitmap when the same bounds are set again or another document
    // changes state. It drops the bitmap when its own document's state changes or its bounds
    // become different, since the old picture no longer serves for comparison.
    void sensorReferences()
    {
        CamDocument document, other;
        OverlayView canvas;
        canvas.setDocument(&document);
        const auto sensor =
            OverlayViewObject::create(QPointF(100, 100), OverlayKind::Sensor, &canvas);
        canvas.addObject(sensor);
        // Matches the 20 x 20 points of a new sensor, with three samples for each pixel.
        auto reference = std::make_shared<PackedBitmap>(20, 20, 3);
        sensor->setReferenceBitmap(reference);
        sensor->setBounds(sensor->bounds());
        QVERIFY(sensor->referenceBitmap());
        NotificationCenter::defaultCenter().post(Notify::OnlineStateChange, &other);
        QVERIFY(sensor->referenceBitmap());
        NotificationCenter::defaultCenter().post(Notify::ActiveStateChanged, &document);
        QVERIFY(!sensor->referenceBitmap());
        sensor->setReferenceBitmap(reference);
        sensor->setBounds(QRectF(0, 0, 30, 30));
        QVERIFY(!sensor->referenceBitmap());
    }

    void undoOfAddAfterTheCanvasClosed()
    {
        CamDocument document;
        auto canvas = std::make_unique<OverlayView>();
        canvas->setDocument(&document);
        auto o = OverlayViewObject::create(QPointF(100, 100), OverlayKind::Text, canvas.get());
        canvas->addObject(o);
        // Steps collect in an implicit group. Closing it makes the addition a finished step that
        // undo() can take back.
        document.undoManager().closeImplicitGroup();
        QVERIFY(document.undoManager().canUndo());
        document.undoManager().undo();
        QCOMPARE(canvas->objects().size(), size_t(0));
        document.undoManager().redo();
        QCOMPARE(canvas->objects().size(), size_t(1));
        // A closed canvas takes its steps with it; undo then does nothing harmful.
        canvas->addObject(
            OverlayViewObject::create(QPointF(10, 10), OverlayKind::Sensor, canvas.get()));
        document.undoManager().closeImplicitGroup();
        // The canvas goes before the document, whose undo manager is still in use below. Steps
        // that still pointed at the canvas would now reach a destroyed object.
        canvas.reset();
        o.reset();
        // There is no comparison here: the test passes if the loop ends without a crash.
        while (document.undoManager().canUndo())
            document.undoManager().undo();
    }
};

QTEST_MAIN(OverlayObjectTest)
#include "tst_OverlayObject.moc"
