// Editing the overlay as model operations: geometry and knobs, selection,
// the clipboard, stacking, drops and import, in-place text, the inspector's
// actions, the chooser's address and the scripting keys, each with its undo.

#include "delivery/SiteBookmarks.h"
#include "delivery/URLEscaping.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/ImageFetcher.h"
#include "overlay/OverlayFonts.h"
#include "overlay/OverlayPasteboard.h"
#include "overlay/OverlaySiteURL.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/Archive.h"
#include "platform/Beep.h"
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/BeepCounter.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QMimeData>
#include <QPainter>
#include <QtTest>

namespace {

using Kind = quint32;
using Rect = QRectF;

// One flat colour in a format without alpha, so a test can sample whichever pixel suits it and
// compare it exactly with the colour that was asked for.
QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// QImage::save picks the encoder from the suffix in `name`; that is how the drop test gets a PNG,
// a JPEG and a BMP out of this one helper.
QString writePicture(const QString& dir, const QString& name, int w, int h, QColor color)
{
    const QString path = dir + QLatin1Char('/') + name;
    solid(w, h, color).save(path);
    return path;
}

// A canvas of a real document: the overlay stage's, on its undo manager.
struct Canvas
{
    // The expected numbers in the tests rest on this 320 x 240 background: a 20 x 20 object
    // flushed right ends at x = 300, a centred one at 150. The undo stack is emptied last, so that
    // what the setup registered is not counted or undone by a test.
    Canvas()
    {
        canvas = document.stage<HXOverlayStage>()->overlayView();
        canvas->setBackgroundImage(solid(320, 240, Qt::blue));
        undo().removeAllActions();
    }
    UndoManager& undo() { return document.undoManager(); }
    // The end of one user event.
    void endEvent() { undo().closeImplicitGroup(); }
    // Without bounds the object is created around (100, 100) in its default size. With bounds it
    // is created at their centre and given the exact rectangle once it is on the canvas. The event
    // is closed here, so adding is finished as an undo step before the test does anything else,
    // and the new object is left selected.
    OverlayObjectPtr add(Kind kind, const QRectF& bounds = QRectF())
    {
        auto o = OverlayViewObject::create(bounds.isNull() ? QPointF(100, 100) : bounds.center(),
                                           kind, canvas);
        canvas->addObject(o);
        if (!bounds.isNull()) o->setBounds(bounds);
        endEvent();
        return o;
    }
    OverlayViewObject* source() const { return canvas->findSourceImageObject(); }
    // Plain addresses, bottom first, so that tests compare which objects are stacked where and not
    // merely how they look. The pointers are good only while the objects live, so a test keeps its
    // own OverlayObjectPtr to what it deletes.
    std::vector<const OverlayViewObject*> order() const
    {
        std::vector<const OverlayViewObject*> list;
        for (const auto& o : canvas->objects())
            list.push_back(o.get());
        return list;
    }

    CamDocument document;
    OverlayView* canvas = nullptr;
};

// Carries the private object type and nothing else, so a paste has no picture or text to fall back
// on. The caller owns the result.
QMimeData* objectData(const QByteArray& bytes)
{
    auto* data = new QMimeData;
    data->setData(OverlayPasteboard::ObjectType, bytes);
    return data;
}

// The archive of one object of `className` with one level.
QByteArray archiveOf(const QString& className, const QCborMap& level)
{
    // CBOR tag 27 marks a serialised object: its type name, then its contents. Building the body
    // by hand lets a test pair a class name with whatever map it likes, including pairs that
    // encoding a real object would not give.
    QCborArray body{className, level};
    return Archive::encodeRoot(QCborValue(QCborTag(27), body));
}

// A BMP header that promises a picture far beyond the allocation limit.
QByteArray hugeBitmap()
{
    QByteArray bmp;
    // The header is 14 + 40 = 54 bytes, and both the file size and the pixel offset say 54, so no
    // pixel data follows. At 30000 x 30000 with 32 bits a pixel, a decoder that believed it would
    // need 3.6 GB.
    QDataStream out(&bmp, QIODevice::WriteOnly);
    // BMP fields are little-endian, while QDataStream writes big-endian unless told otherwise.
    out.setByteOrder(QDataStream::LittleEndian);
    // Raw bytes, because streaming a C string with << would put a length in front of it and add
    // its terminator.
    out.writeRawData("BM", 2);
    out << quint32(54) << quint32(0) << quint32(54);
    out << quint32(40) << qint32(30000) << qint32(30000) << quint16(1) << quint16(32) << quint32(0)
        << quint32(0) << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    return bmp;
}

// Stands in for the shared fetcher, so URL graphics can be tested without a network. Both kinds of
// request go into the same list in the order they arrive, so a test can count them without knowing
// which kind the object chose.
class RecordingFetcher : public ImageFetcher
{
public:
    // Answers at once with a small green picture, so a caller that waits for the result goes on as
    // after a successful download.
    QImage fetchSynchronously(const QUrl& url) override
    {
        urls << url;
        return solid(10, 10, Qt::green);
    }
    // The completion is dropped without being called: an asynchronous request stays pending for
    // good, and only its address can be checked.
    void fetchAsynchronously(const QUrl& url, QObject*, Completion) override { urls << url; }
    QList<QUrl> urls;
};

// Data rows can carry a string but not conveniently a member pointer, so the action is looked up
// by name. at() throws for a name that is not in the map, so a misspelt row fails instead of
// quietly doing nothing.
static void act(OverlayView* canvas, const QString& action)
{
    const std::map<QString, void (OverlayView::*)()> actions{
        {"nudgeLeft", &OverlayView::nudgeLeft},  {"nudgeUp", &OverlayView::nudgeUp},
        {"nudgeDown", &OverlayView::nudgeDown},  {"flushRight", &OverlayView::flushRight},
        {"flushLeft", &OverlayView::flushLeft},  {"flushDown", &OverlayView::flushDown},
        {"flushUp", &OverlayView::flushUp},      {"centerHoriz", &OverlayView::centerHoriz},
        {"centerVert", &OverlayView::centerVert}};
    (canvas->*actions.at(action))();
}

} // namespace

// Qt Test runs the private slots one after another and takes the rows for a test from the slot
// with the same name plus _data. Tests that need an overlay build their own Canvas, so undo counts
// and object indexes start afresh; preferences, the password store and the shared ImageFetcher are
// common to the whole run.
class OverlayEditingTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. The archive classes are registered before the clipboard
    // tests encode and decode objects by class name, and the replaced password store is the one
    // chooserURL reads back from through chooserSite().
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
        URLPasswordStore::setShared(std::make_unique<MemoryURLPasswordStore>());
    }

    // The y axis points up and knobs count from the lower left: 1, 2, 3 along the bottom, 4 and 5
    // at the sides, 6, 7, 8 along the top. "answer" is the knob the drag goes on with: crossing
    // the opposite edge mirrors it, so 3 becomes 1, 7 becomes 2, and 1 crossing both becomes 8.
    void knobResize_data()
    {
        QTest::addColumn<int>("knob");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<Rect>("frame");
        QTest::addColumn<int>("answer");
        // The frame is (10, 10, 50, 30) each time.
        QTest::newRow("3 across the left edge") << 3 << QPointF(0, 10) << Rect(0, 10, 10, 30) << 1;
        // Knob 7 moves the top edge while the bottom stays at y = 10. Dragged to y = 0 the two
        // change places: the frame now spans 0 to 10 and its held edge is the lower one, knob 2.
        QTest::newRow("7 across the bottom edge")
            << 7 << QPointF(35, 0) << Rect(10, 0, 50, 10) << 2;
        // The corner opposite knob 1 is (60, 40), and it stays put. The point (70, 50) lies 10
        // beyond it both ways, so the frame flips to 10 x 10 starting at that corner.
        QTest::newRow("1 across both") << 1 << QPointF(70, 50) << Rect(60, 40, 10, 10) << 8;
        QTest::newRow("8 across both") << 8 << QPointF(0, 0) << Rect(0, 0, 10, 10) << 1;
        QTest::newRow("6 across both") << 6 << QPointF(70, 0) << Rect(60, 0, 10, 10) << 3;
        QTest::newRow("4 across the right edge")
            << 4 << QPointF(70, 25) << Rect(60, 10, 10, 30) << 5;
        QTest::newRow("5 across the left edge") << 5 << QPointF(0, 25) << Rect(0, 10, 10, 30) << 4;
        QTest::newRow("2 across the top edge") << 2 << QPointF(35, 60) << Rect(10, 40, 50, 20) << 7;
        // Without a crossing the answer is the knob that went in: the corner follows the point to
        // (80, 60) while (10, 10) stays, which gives 70 x 50.
        QTest::newRow("8 grows") << 8 << QPointF(80, 60) << Rect(10, 10, 70, 50) << 8;
        // The frame stays at least 9 x 9: the edge not dragged stays.
        QTest::newRow("3 too narrow") << 3 << QPointF(12, 10) << Rect(10, 10, 9, 30) << 3;
        // The fixed corner is (60, 40) and the point asks for 2 x 2. Both sides are raised to 9,
        // measured back from the fixed corner: 60 - 9 = 51 and 40 - 9 = 31.
        QTest::newRow("1 too small") << 1 << QPointF(58, 38) << Rect(51, 31, 9, 9) << 1;
        // Crossing and minimum together: the left edge at 10 is fixed and the point lies 5 beyond
        // it, so the width is raised to 9 on the far side, from 1 to 10, and the knob still turns
        // from 3 into 1.
        QTest::newRow("3 just across") << 3 << QPointF(5, 10) << Rect(1, 10, 9, 30) << 1;
        QTest::newRow("7 just across") << 7 << QPointF(35, 8) << Rect(10, 1, 50, 9) << 2;
    }

    void knobResize()
    {
        QFETCH(int, knob);
        QFETCH(QPointF, point);
        QFETCH(Rect, frame);
        QFETCH(int, answer);
        Canvas c;
        // A frame lies 4 points outside the bounds on each side, so these bounds give the frame
        // (10, 10, 50, 30) that the rows start from.
        auto sensor = c.add(OverlayKind::Sensor, QRectF(14, 14, 42, 22));
        QCOMPARE(sensor->frame(), QRectF(10, 10, 50, 30));
        QCOMPARE(sensor->resizeByMovingKnob(knob, point), answer);
        QCOMPARE(sensor->frame(), frame);
        // The margin of 4 has to survive every drag. At the smallest frame of 9 x 9 it still
        // leaves bounds of 1 x 1, so the object never becomes empty.
        QCOMPARE(sensor->bounds(), frame.adjusted(4, 4, -4, -4));
        QVERIFY(sensor->imageWasResized());
    }

    // "knob" is what knobUnderPoint() finds, with 0 for none, and "hit" is whether the object
    // takes the click. They are separate columns because they can differ: a point may lie on a
    // knob's place and still miss the object.
    void knobsAndHits_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("knob");
        QTest::addColumn<bool>("hit");
        // Frame (10, 10, 50, 30); knob squares 8 x 8 around their places.
        QTest::newRow("sensor corner")
            << Kind(OverlayKind::Sensor) << true << QPointF(10, 10) << 1 << true;
        // Knob 8 is centred on the frame's corner (60, 40), so its square reaches from 56 to 64
        // and from 36 to 44 and takes in a point just outside the frame.
        QTest::newRow("sensor upper right")
            << Kind(OverlayKind::Sensor) << true << QPointF(61, 41) << 8 << true;
        QTest::newRow("sensor lower middle")
            << Kind(OverlayKind::Sensor) << true << QPointF(35, 12) << 2 << true;
        QTest::newRow("sensor inside")
            << Kind(OverlayKind::Sensor) << true << QPointF(30, 25) << 0 << true;
        // The square of knob 1 covers 6 to 14 both ways, so (7, 7) grabs it although the frame
        // only starts at 10. Without this the outer part of a knob would be visible but could not
        // be grabbed.
        QTest::newRow("knob outside the frame")
            << Kind(OverlayKind::Sensor) << true << QPointF(7, 7) << 1 << true;
        // Same point, not selected: knobUnderPoint() does not look at the selection and still says
        // 1, but hitTest() counts knobs only for a selected object and otherwise goes by the
        // frame.
        QTest::newRow("unselected: frame only")
            << Kind(OverlayKind::Sensor) << false << QPointF(7, 7) << 1 << false;
        QTest::newRow("outside") << Kind(OverlayKind::Sensor) << true << QPointF(100, 100) << 0
                                 << false;
        // A graphic and a text offer no knobs even when selected, so a point on the corner is a
        // plain hit on the object.
        QTest::newRow("scalable graphic")
            << Kind(OverlayKind::Image) << true << QPointF(10, 10) << 0 << true;
        // (60, 40) is the far corner of the frame, and the edge still belongs to the object.
        QTest::newRow("text") << Kind(OverlayKind::Text) << true << QPointF(60, 40) << 0 << true;
    }

    void knobsAndHits()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, selected);
        QFETCH(QPointF, point);
        QFETCH(int, knob);
        QFETCH(bool, hit);
        Canvas c;
        auto o = c.add(kind, QRectF(14, 14, 42, 22));
        // Adding selects the new object, so the rows for an unselected one have to clear the
        // selection explicitly.
        c.canvas->selectObject(selected ? o.get() : nullptr);
        QCOMPARE(o->knobUnderPoint(point), knob);
        QCOMPARE(o->hitTest(point), hit);
        // The canvas must come to the same verdict as the object. On a miss it may well return the
        // picture underneath or nothing, so only "is it this object" is compared.
        QCOMPARE(c.canvas->objectAtPoint(point) == o.get(), hit);
    }

    void knobsAreDrawnOnlyWhenSelected()
    {
        Canvas c;
        // With frames switched off, a knob is the only thing left that could colour the pixel
        // sampled below; the sensor's own bounds start at (54, 54).
        c.canvas->setDrawWithFrame(false);
        auto sensor = c.add(OverlayKind::Sensor, QRectF(54, 54, 42, 22));
        // Draws the way the live view does, into an image that is not filled first, so the blue
        // that is read back has to come from the canvas painting its background.
        auto grab = [&] {
            QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            c.canvas->drawRect(painter, c.canvas->bounds(), false);
            return image;
        };
        // Knob 1 sits at (50, 50): device row 240 - 50.
        c.canvas->selectObject(sensor.get());
        QVERIFY(grab().pixelColor(50, 190) != QColor(Qt::blue));
        c.canvas->selectObject(nullptr);
        QCOMPARE(grab().pixelColor(50, 190), QColor(Qt::blue));
        // The published picture never shows them.
        c.canvas->selectObject(sensor.get());
        QCOMPARE(c.canvas->composeOverlayImage().pixelColor(50, 190), QColor(Qt::blue));
    }

    void movesKeepTheSize()
    {
        Canvas c;
        auto o = c.add(OverlayKind::Sensor, QRectF(100, 100, 20, 20));
        // Counted before the moves, so the comparison at the end covers the small moves as well as
        // the one that is stopped at the edge.
        const int steps = c.undo().undoCount();
        for (int i = 0; i < 10; ++i)
            o->moveBy(QPointF(0.4, 0.6));
        QCOMPARE(o->bounds().size(), QSizeF(20, 20));
        // Each move lands on whole points: 0.4 rounds to 0 and 0.6 to 1. Ten moves therefore add
        // up to (0, 10) and not to (4, 6).
        QCOMPARE(o->bounds().topLeft(), QPointF(100, 110));
        // Past the edge it stops at the edge; a plain move registers nothing.
        o->moveBy(QPointF(1000, -1000));
        // The stop is the canvas less the object's size: 320 - 20 = 300 on the right, and 0 at the
        // bottom because y points up.
        QCOMPARE(o->bounds(), QRectF(300, 0, 20, 20));
        c.endEvent();
        QCOMPARE(c.undo().undoCount(), steps);
    }

    // "step" says whether the action registers an undo step, which is not the same as whether the
    // object moves.
    void nudgesAndCentring_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<Rect>("bounds");
        QTest::addColumn<Rect>("after");
        QTest::addColumn<bool>("step");
        const Rect r(100, 100, 20, 20);
        QTest::newRow("left") << "nudgeLeft" << r << Rect(99, 100, 20, 20) << true;
        QTest::newRow("up") << "nudgeUp" << r << Rect(100, 101, 20, 20) << true;
        QTest::newRow("down") << "nudgeDown" << r << Rect(100, 99, 20, 20) << true;
        QTest::newRow("flush right") << "flushRight" << r << Rect(300, 100, 20, 20) << true;
        QTest::newRow("flush down") << "flushDown" << r << Rect(100, 0, 20, 20) << true;
        // Up means growing y, so the limit is 240 - 20 = 220.
        QTest::newRow("flush up") << "flushUp" << r << Rect(100, 220, 20, 20) << true;
        QTest::newRow("centre horizontally")
            << "centerHoriz" << r << Rect(150, 100, 20, 20) << true;
        // The offset is truncated, not the position: from 100.5 to the centre at 150 is 49.5, cut
        // to 49, which ends at 149.5. The object keeps its fraction of a point.
        QTest::newRow("centre, truncated")
            << "centerHoriz" << Rect(100.5, 0, 20, 20) << Rect(149.5, 0, 20, 20) << true;
        // The centre would be at 110, only 0.5 away. Truncated that is an offset of 0, so nothing
        // moves and no step is registered.
        QTest::newRow("under a point off")
            << "centerVert" << Rect(0, 109.5, 20, 20) << Rect(0, 109.5, 20, 20) << false;
        // The object is already at x = 0 and stays there, yet the step is registered: a step
        // depends on the offset asked for, not on what is left of it after the stop at the edge.
        QTest::newRow("against the edge")
            << "flushLeft" << Rect(0, 10, 20, 20) << Rect(0, 10, 20, 20) << true;
    }

    void nudgesAndCentring()
    {
        QFETCH(QString, action);
        QFETCH(Rect, bounds);
        QFETCH(Rect, after);
        QFETCH(bool, step);
        Canvas c;
        auto o = c.add(OverlayKind::Sensor, bounds);
        c.canvas->selectObject(o.get());
        // Anything the selection may have opened is closed before the steps are counted, so that
        // the action gets a group of its own.
        c.endEvent();
        const int steps = c.undo().undoCount();
        act(c.canvas, action);
        c.endEvent();
        QCOMPARE(o->bounds(), after);
        QCOMPARE(c.undo().undoCount(), steps + (step ? 1 : 0));
        if (step) {
            QCOMPARE(c.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_MOVE"));
            c.undo().undo();
            QCOMPARE(o->bounds(), bounds);
        }
        // No offset, no step.
        o->nudgeHorizontal(0, 0);
        c.endEvent();
        // The same count holds for both kinds of row: either the step was undone just above, or
        // none was registered in the first place.
        QCOMPARE(c.undo().undoCount(), steps);
    }

    void selectAddDeleteAndUndo()
    {
        Canvas c;
        auto lower = c.add(OverlayKind::Text);
        auto upper = c.add(OverlayKind::Sensor);
        // An added object goes on top and takes the selection, so the first of the two is no
        // longer selected.
        QCOMPARE(c.canvas->selectedObject(), upper.get());
        // Deselecting is a step that selects again.
        c.canvas->selectObject(nullptr);
        c.endEvent();
        QCOMPARE(c.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_SELECT"));
        c.undo().undo();
        QCOMPARE(c.canvas->selectedObject(), upper.get());
        // Selecting what is selected changes nothing.
        const int steps = c.undo().undoCount();
        c.canvas->selectObject(upper.get());
        c.endEvent();
        QCOMPARE(c.undo().undoCount(), steps);

        // Deleting the lower object and undoing puts it back at its place.
        c.canvas->selectObject(lower.get());
        // Selecting and deleting are kept apart as two events; otherwise the undo below would take
        // back the selection together with the deletion.
        c.endEvent();
        QVERIFY(c.canvas->deleteSelection());
        c.endEvent();
        QCOMPARE(c.order(), (std::vector<const OverlayViewObject*>{c.source(), upper.get()}));
        c.undo().undo();
        QCOMPARE(c.order(),
                 (std::vector<const OverlayViewObject*>{c.source(), lower.get(), upper.get()}));
        // Undoing the deletion restores the selection as well, not only the place in the stack.
        QCOMPARE(c.canvas->selectedObject(), lower.get());
        c.undo().redo();
        QCOMPARE(c.canvas->objects().size(), size_t(2));

        // Undoing an add removes it; redo brings the same object back on top, selected.
        auto added = c.add(OverlayKind::Date);
        QCOMPARE(c.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_ADD"));
        c.undo().undo();
        // The test's own pointer keeps the object alive after the undo has taken it off the
        // canvas, so it can still be searched for; -1 means it is not there.
        QCOMPARE(c.canvas->indexOfObject(added.get()), -1);
        QCOMPARE(c.canvas->selectedObject(), nullptr);
        c.undo().redo();
        // Index 0 is the picture and 1 the remaining sensor, since the text was deleted again by
        // the redo above.
        QCOMPARE(c.canvas->indexOfObject(added.get()), 2);
        QCOMPARE(c.canvas->selectedObject(), added.get());
    }

    // The picture object is selected like the others but can be neither copied, cut nor deleted. A
    // refusal has to leave the object list and the undo stack untouched.
    void thePictureObjectStays()
    {
        BeepCounter beep;
        Canvas c;
        c.add(OverlayKind::Text);
        c.canvas->selectObject(c.source());
        c.endEvent();
        const int steps = c.undo().undoCount();
        QVERIFY(!c.canvas->canCopy());
        QVERIFY(!c.canvas->copySelection());
        QVERIFY(!c.canvas->cutSelection());
        QVERIFY(!c.canvas->deleteSelection());
        QVERIFY(!c.canvas->deleteObject(c.source()));
        // Five calls are refused and three beeps are heard in all. Comparing the exact number also
        // catches a cut that would beep more than once for its inner steps.
        QCOMPARE(beep.beeps, 3);
        QCOMPARE(c.canvas->objects().size(), size_t(2));
        QCOMPARE(c.undo().undoCount(), steps);
    }

    void cutIsOneStepAndPasteUndoes()
    {
        Canvas c;
        auto text = c.add(OverlayKind::Text, QRectF(200, 150, 100, 30));
        text->setObjectText("Hello");
        // Counted after the text is set, so only the cut is measured.
        const int steps = c.undo().undoCount();
        // The cut hands back the clipboard data and the caller owns it. It stays usable after the
        // cut is undone, which the pastes below rely on.
        std::unique_ptr<QMimeData> data = c.canvas->cutSelection();
        c.endEvent();
        QVERIFY(data && data->hasFormat(OverlayPasteboard::ObjectType));
        QCOMPARE(c.canvas->objects().size(), size_t(1));
        QCOMPARE(c.undo().undoCount(), steps + 1);
        // The step carries the name of the cut and not that of the deletion inside it, and the
        // name moves with it to the redo side.
        QCOMPARE(c.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_CUT"));
        c.undo().undo();
        QCOMPARE(c.canvas->objects().size(), size_t(2));
        QCOMPARE(c.undo().redoActionName(), Strings::localized("UNDO_OVERLAY_CUT"));

        // A paste is a new object with the copied settings, where it was.
        QVERIFY(c.canvas->canPaste(data.get()));
        QVERIFY(c.canvas->paste(data.get()));
        c.endEvent();
        QCOMPARE(c.canvas->objects().size(), size_t(3));
        OverlayViewObject* pasted = c.canvas->selectedObject();
        // A paste must build a new object. Finding the original selected again would mean that the
        // two share their settings.
        QVERIFY(pasted && pasted != text.get());
        QCOMPARE(pasted->objectText(), QString("Hello"));
        QCOMPARE(pasted->bounds(), text->bounds());
        QCOMPARE(c.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_PASTE"));
        c.undo().undo();
        QCOMPARE(c.canvas->objects().size(), size_t(2));

        // Into a smaller canvas it lands inside.
        Canvas small;
        small.canvas->setBackgroundImage(solid(160, 120, Qt::red));
        QVERIFY(small.canvas->paste(data.get()));
        const QRectF inside = small.canvas->selectedObject()->bounds();
        QVERIFY2(small.canvas->bounds().contains(inside),
                 qPrintable(Geometry::stringFromRect(inside)));
    }

    void pastedPictureBecomesAGraphic()
    {
        // The data holds encoded PNG bytes and no object of the private type, as another program
        // would offer a picture.
        Canvas c;
        QMimeData data;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        solid(40, 30, Qt::green).save(&buffer, "PNG");
        data.setData("image/png", png);
        QVERIFY(c.canvas->canPaste(&data));
        QVERIFY(c.canvas->paste(&data));
        OverlayViewObject* graphic = c.canvas->selectedObject();
        QCOMPARE(graphic->objectType(), OverlayKind::Image);
        // There is no file or address behind pasted pixels, so the graphic has to carry the
        // picture itself.
        QCOMPARE(graphic->pathMode(), qint32(OverlayViewObject::PathModeEmbedded));
        // Centred at its own size: (320 - 40) / 2 = 140 and (240 - 30) / 2 = 105.
        QCOMPARE(graphic->bounds(), QRectF(140, 105, 40, 30));
    }

    void hostileClipboard_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        Canvas c;
        auto text = c.add(OverlayKind::Text);
        // The rows that alter `good` change one thing in the settings of a real text object, so a
        // refusal can be put down to that change and not to some other missing key.
        QCborMap good = text->dictRepresentation();
        QTest::newRow("not CBOR") << QByteArray("\xff\xfe not an archive");
        QTest::newRow("empty") << QByteArray();
        // A well-formed archive of an overlay stage, where the paste accepts an object of the
        // overlay only.
        QTest::newRow("other class") << archiveOf("HXOverlayStage", QCborMap());
        QCborMap picture = good;
        // insert() replaces the value of a key that is already there, so only the kind differs. A
        // canvas has one picture object, and a paste must not bring a second.
        picture.insert(QStringLiteral("objectTypekey"), qint64(OverlayKind::Source));
        QTest::newRow("the picture kind") << archiveOf("OverlayViewObject", picture);
        QCborMap unknownKey = good;
        // Here the key is new, so the map holds everything a good object needs plus one entry too
        // many.
        unknownKey.insert(QStringLiteral("evilkey"), 1);
        QTest::newRow("unknown key") << archiveOf("OverlayViewObject", unknownKey);
        QCborMap wrongType = good;
        // The opacity is a number elsewhere; text in its place must refuse the whole object, not
        // fall back on a default.
        wrongType.insert(QStringLiteral("opacitykey"), QStringLiteral("opaque"));
        QTest::newRow("wrong type") << archiveOf("OverlayViewObject", wrongType);
        // Both entries are sound by themselves. What is refused is an array at the root where a
        // single object is expected.
        QCborArray two{Archive::encodeObject(*text), Archive::encodeObject(*text)};
        QTest::newRow("two objects") << Archive::encodeRoot(two);
        // Two maps follow the class name where archiveOf() writes one, so the levels do not match
        // the class.
        QCborArray twoLevels{QStringLiteral("OverlayViewObject"), good, good};
        QTest::newRow("two levels") << Archive::encodeRoot(QCborValue(QCborTag(27), twoLevels));
        QCborMap huge = good;
        huge.insert(QStringLiteral("objectTypekey"), qint64(OverlayKind::Image));
        // The settings are in order and the fault sits inside the picture bytes, so the refusal
        // has to reach down into the decoding of the image.
        huge.insert(QStringLiteral("objectImagekey"), hugeBitmap());
        QTest::newRow("huge picture") << archiveOf("OverlayViewObject", huge);
    }

    void hostileClipboard()
    {
        QFETCH(QByteArray, bytes);
        Canvas c;
        const int steps = c.undo().undoCount();
        std::unique_ptr<QMimeData> data(objectData(bytes));
        // A refusal is a plain false: the picture is still the only object afterwards and no undo
        // step is left behind, not even an empty one.
        QVERIFY(!c.canvas->paste(data.get()));
        c.endEvent();
        QCOMPARE(c.canvas->objects().size(), size_t(1));
        QCOMPARE(c.undo().undoCount(), steps);
    }

    // "selected" is an index into the canvas's list, so 0 is the picture. "canFront" and "canBack"
    // describe the state before the command; the commands that are not offered are still called
    // and must do nothing.
    void stacking_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("canFront");
        QTest::addColumn<bool>("canBack");
        // Objects S (the picture), a, b, c bottom first.
        QTest::newRow("a to front") << 1 << "front"
                                    << "Sbca" << true << false;
        QTest::newRow("a forward") << 1 << "forward"
                                   << "Sbac" << true << false;
        QTest::newRow("a backward: not offered") << 1 << "backward"
                                                 << "Sabc" << true << false;
        QTest::newRow("a to back: not offered") << 1 << "back"
                                                << "Sabc" << true << false;
        // The back is the place just above the picture, not index 0: c ends up between S and a.
        QTest::newRow("c to back") << 3 << "back"
                                   << "Scab" << false << true;
        QTest::newRow("c backward") << 3 << "backward"
                                    << "Sacb" << false << true;
        QTest::newRow("c to front: not offered") << 3 << "front"
                                                 << "Sabc" << false << true;
        QTest::newRow("b forward") << 2 << "forward"
                                   << "Sacb" << true << true;
        // The picture has to stay at the bottom, so it cannot be moved forward, and moving other
        // objects never gets them beneath it.
        QTest::newRow("picture forward: not offered") << 0 << "forward"
                                                      << "Sabc" << false << false;
        QTest::newRow("picture to back") << 0 << "back"
                                         << "Sabc" << false << false;
    }

    void stacking()
    {
        QFETCH(int, selected);
        QFETCH(QString, command);
        QFETCH(QString, order);
        QFETCH(bool, canFront);
        QFETCH(bool, canBack);
        Canvas c;
        std::map<const OverlayViewObject*, QChar> names{{c.source(), 'S'}};
        // The canvas keeps the objects alive, so the pointer that add() returns can be dropped at
        // once and its address used as the key for the letter.
        for (char name : {'a', 'b', 'c'})
            names[c.add(OverlayKind::Sensor).get()] = QLatin1Char(name);
        c.canvas->selectObject(c.canvas->objects()[size_t(selected)].get());
        // Closes the selection as an event of its own, so that the count below holds the command
        // and nothing else.
        c.endEvent();
        QCOMPARE(c.canvas->canBringToFront(), canFront);
        QCOMPARE(c.canvas->canSendToBack(), canBack);
        const int steps = c.undo().undoCount();
        if (command == "front") c.canvas->bringSelectedObjectToFront();
        if (command == "forward") c.canvas->moveSelectedObjectForward();
        if (command == "backward") c.canvas->moveSelectedObjectBackward();
        if (command == "back") c.canvas->sendSelectedObjectToBack();
        c.endEvent();
        // Spells the stack from the bottom up as one string, so that a failing row prints both
        // orders in readable form.
        auto spelled = [&] {
            QString s;
            for (const auto* o : c.order())
                s += names[o];
            return s;
        };
        QCOMPARE(spelled(), order);
        // The starting order is Sabc, so a row that expects it back is one where nothing may
        // happen, and such a row must not leave a step either.
        const bool changed = order != "Sabc";
        QCOMPARE(c.undo().undoCount(), steps + (changed ? 1 : 0));
        if (changed) {
            QCOMPARE(c.undo().undoActionName(), Strings::localized("UNDO_LAYER_CHANGE"));
            c.undo().undo();
            QCOMPARE(spelled(), QString("Sabc"));
        }
    }

    void stageForwardsArrangeAndImport()
    {
        Canvas c;
        auto* stage = c.document.stage<HXOverlayStage>();
        using A = HXStage::Arrangement;
        auto a = c.add(OverlayKind::Text);
        auto b = c.add(OverlayKind::Text);
        // The object added last, b, is on top and selected, so it cannot go further forward. The
        // answer is optional because a stage may have no arranging to offer at all.
        QCOMPARE(stage->canArrange(A::BringToFront), std::optional<bool>(false));
        QCOMPARE(stage->canArrange(A::SendToBack), std::optional<bool>(true));
        stage->arrange(A::SendToBack);
        QCOMPARE(c.order(), (std::vector<const OverlayViewObject*>{c.source(), b.get(), a.get()}));
        // After being sent to the back, b sits directly above the picture: it can rise past a, but
        // backward would put it below the picture.
        QCOMPARE(stage->canArrange(A::MoveForward), std::optional<bool>(true));
        QCOMPARE(stage->canArrange(A::MoveBackward), std::optional<bool>(false));
        QVERIFY(stage->offersImportImage());
        QSignalSpy asked(stage, &HXOverlayStage::importImageRequested);
        // The stage does not import anything by itself here; it emits one signal, and whoever
        // listens is to ask for the file.
        stage->doImportImage();
        QCOMPARE(asked.count(), 1);
    }

    // The order is picture, a, b. Going on from b wraps to the picture and then to a; going back
    // from the picture wraps to b. The picture takes part like any other object.
    void tabCyclesThroughThePicture()
    {
        Canvas c;
        auto a = c.add(OverlayKind::Text);
        auto b = c.add(OverlayKind::Sensor);
        QCOMPARE(c.canvas->selectedObject(), b.get());
        c.canvas->selectNextObject();
        QCOMPARE(c.canvas->selectedObject(), c.source());
        c.canvas->selectNextObject();
        QCOMPARE(c.canvas->selectedObject(), a.get());
        c.canvas->selectPreviousObject();
        QCOMPARE(c.canvas->selectedObject(), c.source());
        c.canvas->selectPreviousObject();
        QCOMPARE(c.canvas->selectedObject(), b.get());
        // Nothing selected: nothing happens.
        c.canvas->selectObject(nullptr);
        c.canvas->selectNextObject();
        QCOMPARE(c.canvas->selectedObject(), nullptr);
    }

    void drops()
    {
        const QString dir = TestSupport::makeDir("drops");
        const QString red = writePicture(dir, "red.png", 30, 20, Qt::red);
        const QString green = writePicture(dir, "green.jpg", 30, 20, Qt::green);
        const QString white = writePicture(dir, "white.bmp", 30, 20, Qt::white);
        // A real file that is not a picture, put between pictures in the drop below, to show that
        // it is skipped without ending the drop.
        QFile text(dir + "/notes.txt");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture");
        text.close();

        Canvas c;
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(red), QUrl::fromLocalFile(text.fileName()),
                       QUrl::fromLocalFile(green), QUrl::fromLocalFile(white)});
        QVERIFY(c.canvas->canHandleDrop(&files, false));
        // The answer is the number of objects made: three of the four files are pictures.
        QCOMPARE(c.canvas->performDrop(&files, QPointF(100, 100), false), 3);
        c.endEvent();
        QCOMPARE(c.canvas->objects().size(), size_t(4));
        for (size_t i = 1; i < 4; ++i) {
            const auto& o = c.canvas->objects()[i];
            QCOMPARE(o->objectType(), OverlayKind::Image);
            // Each picture is centred on the drop point, 100 - 15 = 85 and 100 - 10 = 90, so the
            // three lie exactly on top of each other.
            QCOMPARE(o->bounds(), QRectF(85, 90, 30, 20));
        }
        // The files are added in the order they were listed, so the last picture is on top and
        // selected, and its text is the path it came from.
        QCOMPARE(c.canvas->selectedObject(), c.canvas->objects().back().get());
        QCOMPARE(c.canvas->objects().back()->objectText(), white);
        // One drop, one step.
        c.undo().undo();
        QCOMPARE(c.canvas->objects().size(), size_t(1));

        // Files none of which is a picture are refused, even with picture data beside them.
        QMimeData none;
        none.setUrls({QUrl::fromLocalFile(text.fileName())});
        none.setImageData(solid(5, 5, Qt::red));
        // The last argument says that the drag began in this program. Here it is true, so the
        // refusal comes from the files and not from the origin of the drag.
        QVERIFY(!c.canvas->canHandleDrop(&none, true));
        QCOMPARE(c.canvas->performDrop(&none, QPointF(10, 10), true), 0);

        // A tool well's type makes one object of its kind, only from this program,
        // and a drop near the edge lands inside.
        QMimeData tool;
        // Only the presence of the type counts, so its data can be empty.
        tool.setData(OverlayPasteboard::toolType("Sensor"), QByteArray());
        QVERIFY(!c.canvas->canHandleDrop(&tool, false));
        QCOMPARE(c.canvas->performDrop(&tool, QPointF(100, 100), false), 0);
        QCOMPARE(c.canvas->performDrop(&tool, QPointF(319, 1), true), 1);
        OverlayViewObject* sensor = c.canvas->selectedObject();
        QCOMPARE(sensor->objectType(), OverlayKind::Sensor);
        // Centred on (319, 1) the 20 x 20 sensor would start at (309, -9); it is pushed back to
        // 300 = 320 - 20 and to 0.
        QCOMPARE(sensor->bounds(), QRectF(300, 0, 20, 20));
    }

    void importImage()
    {
        const QString dir = TestSupport::makeDir("import");
        Canvas c;
        // A file that cannot be read gives false; the import after it then starts from an
        // unchanged canvas.
        QVERIFY(!c.canvas->importImage(dir + "/missing.png"));
        QVERIFY(c.canvas->importImage(writePicture(dir, "a.png", 40, 20, Qt::red)));
        OverlayViewObject* graphic = c.canvas->selectedObject();
        // An import takes the pixels into the object, so the graphic no longer depends on the file
        // it was read from.
        QCOMPARE(graphic->pathMode(), qint32(OverlayViewObject::PathModeEmbedded));
        QCOMPARE(graphic->bounds(), QRectF(140, 110, 40, 20));
    }

    void textEditingIsOneStep()
    {
        Canvas c;
        auto text = c.add(OverlayKind::Text, QRectF(10, 100, 100, 20));
        text->setObjectText("Hi");
        QSignalSpy began(c.canvas, &OverlayView::textEditingBegan);
        QSignalSpy ended(c.canvas, &OverlayView::textEditingEnded);
        const int steps = c.undo().undoCount();
        QCOMPARE(text->doubleClicked(), OverlayViewObject::DoubleClick::EditText);
        QCOMPARE(began.count(), 1);
        // The editor lies 1 point inside the frame. The frame starts as the bounds grown by 4, (6,
        // 96, 108, 28), so the editor begins as (7, 97, 106, 26).
        QRectF editor = text->frame().adjusted(1, 1, -1, -1);
        QString typed = "Hi";
        for (int i = 0; i < 10; ++i) {
            typed += QChar('a' + i);
            // The editor grows downwards by a line on the fifth key.
            if (i == 4) editor.adjust(0, -20, 0, 0);
            text->textDidChange(typed, editor);
            // Every key ends its own event, so the keys are not joined by the implicit group. That
            // ten of them still make one step is the work of the edit itself.
            c.endEvent();
        }
        QCOMPARE(c.undo().undoCount(), steps + 1);
        // The top edge stays at 96 + 28 = 124 while the text grows by a line. The editor's y drops
        // by 20 and its height gains 20, so the frame becomes (6, 76, 108, 48).
        QCOMPARE(text->frame().y() + text->frame().height(), 124.0);
        QCOMPARE(text->frame().height(), 48.0);
        text->textDidEndEditing(typed);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(text->objectText(), typed);
        QCOMPARE(c.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_TEXT"));
        c.undo().undo();
        QCOMPARE(text->objectText(), QString("Hi"));
        c.undo().redo();
        QCOMPARE(text->objectText(), typed);

        // Undo while editing ends the edit and restores the text before it.
        QVERIFY(text->beginTextEditing());
        // An edit that is already running cannot be begun a second time.
        QVERIFY(!text->beginTextEditing());
        text->textDidChange("changed", text->frame().adjusted(1, 1, -1, -1));
        c.undo().undo();
        QVERIFY(!text->isInEditMode());
        // textDidEndEditing() was not called this time: the undo itself ended the edit and sent
        // the signal.
        QCOMPARE(ended.count(), 2);
        QCOMPARE(text->objectText(), typed);
        c.undo().redo();
        // The redo brings back what had been typed when the undo came, so the unfinished text was
        // not lost.
        QCOMPARE(text->objectText(), QString("changed"));
    }

    // The enumeration is passed as int because a column's type must be known to the meta-type
    // system. In "mode", 0 is a graphic from a file and 1 one from a URL; -1 is not a path mode to
    // set but tells the test to give the object a picture directly.
    void doubleClicks_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("beeps");
        using D = OverlayViewObject::DoubleClick;
        QTest::newRow("text") << Kind(OverlayKind::Text) << 0 << int(D::EditText) << 0;
        QTest::newRow("date") << Kind(OverlayKind::Date) << 0 << int(D::Nothing) << 1;
        QTest::newRow("time") << Kind(OverlayKind::Time) << 0 << int(D::Nothing) << 1;
        QTest::newRow("sensor") << Kind(OverlayKind::Sensor) << 0 << int(D::Nothing) << 1;
        QTest::newRow("graphic from a file")
            << Kind(OverlayKind::Image) << 0 << int(D::ChooseFile) << 0;
        QTest::newRow("graphic from a URL")
            << Kind(OverlayKind::Image) << 1 << int(D::ChooseSite) << 0;
        // An embedded graphic has nothing to choose but stays silent, unlike the kinds above that
        // beep.
        QTest::newRow("embedded graphic") << Kind(OverlayKind::Image) << -1 << int(D::Nothing) << 0;
    }

    void doubleClicks()
    {
        QFETCH(Kind, kind);
        QFETCH(int, mode);
        QFETCH(int, action);
        QFETCH(int, beeps);
        BeepCounter beep;
        Canvas c;
        auto o = c.add(kind);
        if (mode == -1)
            o->setImage(solid(4, 4, Qt::red));
        else
            o->setPathMode(mode);
        QCOMPARE(int(o->doubleClicked()), action);
        QCOMPARE(beep.beeps, beeps);
        // Checked after the beeps are compared, so it does not matter here whether the picture
        // object beeps when it declines.
        QVERIFY(!c.source() ||
                c.source()->doubleClicked() == OverlayViewObject::DoubleClick::Nothing);
    }

    // "host" left empty marks the rows that must be refused, port -1 is QUrl's value for none
    // given, and "login" says whether user and password are expected in the address. The odd
    // passwords hold characters that would end the login part or begin a query or fragment if they
    // were not escaped.
    void chooserURL_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("host"); // none: refused
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("login");
        QTest::newRow("plain") << "cam.example.org"
                               << "ann"
                               << "secret"
                               << "/pics/a.png"
                               << "cam.example.org" << -1 << true;
        QTest::newRow("at sign") << "cam.example.org"
                                 << "ann"
                                 << "p@ss"
                                 << "/a.png"
                                 << "cam.example.org" << -1 << true;
        // The path has no leading slash here, and one has to be added.
        QTest::newRow("colon and slash") << "cam.example.org"
                                         << "ann"
                                         << "a:b/c"
                                         << "a.png"
                                         << "cam.example.org" << -1 << true;
        QTest::newRow("question mark and more") << "cam.example.org"
                                                << "a n"
                                                << "?x#y%"
                                                << "/d/a%b.png"
                                                << "cam.example.org" << -1 << true;
        // A user without a password is no login: the user name is left out of the address too.
        QTest::newRow("no password") << "cam.example.org"
                                     << "ann"
                                     << ""
                                     << "/a.png"
                                     << "cam.example.org" << -1 << false;
        // The server field may hold a whole address; its host and port are picked out, and the
        // slash at its end does not double the one in the path.
        QTest::newRow("server as address") << "ftp://cam.example.org:2121/"
                                           << ""
                                           << ""
                                           << "/a.png"
                                           << "cam.example.org" << 2121 << false;
        QTest::newRow("server with a user in it") << "x@cam.example.org"
                                                  << ""
                                                  << ""
                                                  << "/a.png"
                                                  << "" << -1 << false;
        QTest::newRow("no server") << ""
                                   << "ann"
                                   << "pw"
                                   << "/a.png"
                                   << "" << -1 << false;
    }

    void chooserURL()
    {
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, path);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, login);
        auto fetcher = std::make_unique<RecordingFetcher>();
        // Ownership goes to the shared fetcher on the next line, so this pointer is good only
        // until setShared() replaces it at the end of the test.
        RecordingFetcher* requests = fetcher.get();
        ImageFetcher::setShared(std::move(fetcher));
        Canvas c;
        auto graphic = c.add(OverlayKind::Image);
        graphic->setPathMode(OverlayViewObject::PathModeURL);
        c.endEvent();
        const int steps = c.undo().undoCount();
        const QString before = graphic->pathString();
        // Switching the graphic to URL mode may have asked for something already; only the
        // requests that follow the chooser are to be counted.
        requests->urls.clear();
        // The chooser hands back server, user and password escaped, as the site carried them.
        graphic->pathChooserSheetComplete(0, path, escapedURLString(server), escapedURLString(user),
                                          escapedURLString(password));
        c.endEvent();
        if (host.isEmpty()) {
            // A refused address must leave no trace: no step, no request and the old path.
            QCOMPARE(c.undo().undoCount(), steps);
            QVERIFY(requests->urls.isEmpty());
            QCOMPARE(graphic->pathString(), before);
            ImageFetcher::setShared(nullptr);
            return;
        }
        QCOMPARE(requests->urls.size(), 1);
        const QUrl fetched = requests->urls.first();
        QCOMPARE(fetched.scheme(), QString("ftp"));
        QCOMPARE(fetched.host(), host);
        QCOMPARE(fetched.port(), port);
        // The request does need the login, so it is compared here fully decoded, which proves that
        // the escaping came out as exactly the characters typed.
        QCOMPARE(fetched.userName(QUrl::FullyDecoded), login ? user : QString());
        QCOMPARE(fetched.password(QUrl::FullyDecoded), login ? password : QString());
        QCOMPARE(fetched.path(QUrl::FullyDecoded), path.startsWith('/') ? path : '/' + path);
        // What is kept and shown has no password.
        const QUrl shown(graphic->pathString());
        QCOMPARE(shown.host(), host);
        QCOMPARE(shown.userName(QUrl::FullyDecoded), login ? user : QString());
        QVERIFY(shown.password().isEmpty());
        QVERIFY(graphic->imageFileURL().password().isEmpty());
        // What goes into an archive is checked separately from what is shown: the password is left
        // out, but the path must be the one that was fetched.
        const QUrl stored(graphic->dictRepresentation().value(QStringLiteral("urlkey")).toString());
        QVERIFY(stored.password().isEmpty());
        QCOMPARE(stored.path(QUrl::FullyDecoded), fetched.path(QUrl::FullyDecoded));
        if (login) {
            // The chooser opens again on the same site, with the password from the store.
            const QVariantMap site = graphic->chooserSite();
            // chooserSite() gives its values escaped, the same form the chooser hands back, so
            // they are decoded before comparing.
            QCOMPARE(unescapedURLString(site.value(SiteKeys::Password).toString()), password);
            QCOMPARE(unescapedURLString(site.value(SiteKeys::UserName).toString()), user);
            QCOMPARE(unescapedURLString(site.value(SiteKeys::ServerName).toString()), host);
        }
        // Undoable, and a cancelled chooser changes nothing.
        QCOMPARE(c.undo().undoCount(), steps + 1);
        const QString chosen = graphic->pathString();
        // A first argument of 1 is a cancelled chooser: its other values are ignored, even though
        // they name a different site.
        graphic->pathChooserSheetComplete(1, "/other.png", "other.example.org", "", "");
        QCOMPARE(graphic->pathString(), chosen);
        c.undo().undo();
        QCOMPARE(graphic->pathString(), before);
        ImageFetcher::setShared(nullptr);
    }

    void inspectorValues()
    {
        Canvas c;
        auto graphic = c.add(OverlayKind::Image);
        graphic->setImage(solid(40, 40, Qt::red));
        c.endEvent();
        c.canvas->scaleChange(0.99f);
        // 0.99 ends as exactly full scale, and 0.05 below is raised to the smallest scale, 0.2.
        QCOMPARE(graphic->scaleFactor(), 1.0f);
        c.canvas->scaleChange(0.05f);
        QCOMPARE(graphic->scaleFactor(), 0.2f);
        c.canvas->opacityChange(0);
        // The opacity does not go down to 0 but stops at 0.01, so a graphic cannot be made wholly
        // invisible.
        QCOMPARE(graphic->opacity(), 0.01f);
        c.endEvent();
        // Scale and opacity were changed within one event, so a single undo takes back both.
        c.undo().undo();
        QCOMPARE(graphic->scaleFactor(), 1.0f);
        QCOMPARE(graphic->opacity(), 1.0f);

        auto sensor = c.add(OverlayKind::Sensor);
        // In float, 1 - 0.8 is not quite 0.2. The comparison works because QCOMPARE allows floats
        // a small tolerance.
        c.canvas->sensitivityChange(1 - 0.8f);
        QCOMPARE(sensor->sensitivity(), 0.2f);
        // Values above the range are capped at 254 and not refused.
        c.canvas->noiseChange(300);
        QCOMPARE(sensor->noise(), 254.0f);
        // A value for another kind changes nothing.
        c.canvas->fontChange(QFont("DejaVu Serif", 30));
        QVERIFY(!sensor->hasFont());

        // A font change is undone with the font before it.
        auto text = c.add(OverlayKind::Text);
        const QFont before = text->font();
        QSignalSpy refreshed(c.canvas, &OverlayView::objectAttributesChanged);
        c.canvas->typefaceChange("DejaVu Serif", 30, true, false);
        c.endEvent();
        QCOMPARE(text->font().family(), QString("DejaVu Serif"));
        QCOMPARE(text->font().pointSizeF(), 30.0);
        QVERIFY(text->font().bold());
        QCOMPARE(c.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_TYPEFACE"));
        // Cleared so that the count below belongs to the undo alone: whoever shows the attributes
        // has to be told to read them again.
        refreshed.clear();
        c.undo().undo();
        QCOMPARE(text->font(), before);
        QVERIFY(refreshed.count() > 0);

        // Alignment 0..2 only; colours by index with their undo.
        c.canvas->alignmentChanged(3);
        // An index outside the range is ignored, not limited to the nearest valid one, so the
        // alignment is still 0.
        QCOMPARE(text->textAlignment(), 0);
        c.canvas->alignmentChanged(2);
        QCOMPARE(text->textAlignment(), 2);
        c.canvas->setObjectColor(3, Qt::yellow);
        c.canvas->setObjectFlag(3, true);
        c.endEvent();
        QCOMPARE(text->getAttributeColor(3), QColor(Qt::yellow));
        // Alignment, colour and flag were set before the event was closed, so one undo has to
        // restore them all.
        c.undo().undo();
        QVERIFY(!text->getAttributeFlag(3));
        QCOMPARE(text->textAlignment(), 0);
    }

    void traitsFollowTheFamilyDrawn()
    {
        // A configured alias is not a family of its own: its traits are those
        // of the family it stands for.
        const QFont alias(QStringLiteral("Sans Serif"), 12);
        QVERIFY(OverlayFonts::withBold(alias, true).bold());
        // No family here has an italic face; none is made up.
        QCOMPARE(OverlayFonts::withItalic(alias, true).italic(),
                 OverlayFonts::doesFontFamilySupportTraits(OverlayFonts::resolvedFamily(alias),
                                                           OverlayFonts::ItalicTrait));
        // The alias is resolved only to look up traits; the font keeps the name that was chosen.
        QCOMPARE(OverlayFonts::withBold(alias, true).family(), alias.family());
        // Sizes are capped at 1000 points, the same limit the scripting key fontSize is tested
        // against.
        QCOMPARE(OverlayFonts::withSize(alias, 5000).pointSizeF(), 1000.0);
        // An unknown family changes nothing.
        QCOMPARE(OverlayFonts::withFamily(alias, QStringLiteral("No Such Family")), alias);
    }

    void canvasSizeChoices()
    {
        BeepCounter beep;
        Canvas c;
        c.canvas->setBackgroundImage(solid(640, 480, Qt::blue));
        int posted = 0;
        auto token = NotificationCenter::defaultCenter().addObserver(
            Notify::CanvasSizeChanged, &c.document, [&](const Notification&) { ++posted; });
        using Choice = OverlayView::SizeChoice;
        // Choosing the custom title changes no size yet; it only tells the caller to ask for one,
        // which then goes through applyCanvasSizeChange().
        QCOMPARE(c.canvas->canvasSizeChanged(Strings::localized("CANVAS_SIZE_CUSTOM")),
                 Choice::Custom);
        // A width of 15 is too small and "abc" is no number. Each refusal beeps once and posts
        // nothing.
        QVERIFY(!c.canvas->applyCanvasSizeChange("15", "200"));
        QVERIFY(!c.canvas->applyCanvasSizeChange("abc", "200"));
        QCOMPARE(beep.beeps, 2);
        QCOMPARE(posted, 0);
        // The size the canvas has keeps it automatic.
        QVERIFY(c.canvas->applyCanvasSizeChange("640", "480"));
        // A preferred size of (0, 0) stands for automatic, where the canvas follows its
        // background. Asking for the size it already has is accepted without leaving that state.
        QCOMPARE(c.canvas->preferedCanvasSize(), QSizeF(0, 0));
        QVERIFY(c.canvas->applyCanvasSizeChange("320", "240"));
        QCOMPARE(c.canvas->preferedCanvasSize(), QSizeF(320, 240));
        QCOMPARE(posted, 1);
        QCOMPARE(OverlayView::canvasSizeTitle(QSizeF(500.7, 300)), QString("500 x 300"));
        // The title is read back into a size, in the form canvasSizeTitle() produces. That
        // function cuts fractions, which is why 500.7 becomes 500.
        QCOMPARE(c.canvas->canvasSizeChanged("500 x 300"), Choice::Applied);
        QCOMPARE(c.canvas->actualCanvasSize(), QSizeF(500, 300));
        QCOMPARE(c.canvas->canvasSizeChanged(Strings::localized("CANVAS_SIZE_AUTO")),
                 Choice::Applied);
        // Automatic returns to the size of the background picture, not to the size chosen before.
        QCOMPARE(c.canvas->actualCanvasSize(), QSizeF(640, 480));
        QCOMPARE(c.canvas->canvasSizeChanged("8 x 8"), Choice::Refused);
        // One notice each for 320 x 240, 500 x 300 and automatic. The size that was already there,
        // the custom title and the refused ones post none.
        QCOMPARE(posted, 3);
    }

    void frameSwitchKeepsTheTriggerReference()
    {
        Canvas c;
        auto sensor = c.add(OverlayKind::Sensor, QRectF(10, 10, 30, 30));
        using Ref = OverlayViewObject::MotionReference;
        // The first look has nothing to compare with: it reports no motion and leaves a trigger
        // reference behind.
        QVERIFY(!c.canvas->lookForMotion(Ref::Trigger));
        const PackedBitmap* trigger = sensor->referenceBitmap(Ref::Trigger);
        QVERIFY(trigger);
        c.canvas->canvasFrameChanged(false);
        // The address is compared, not the content: changing the frame must keep the very same
        // bitmap, since a fresh one would lose what the sensor compares against.
        QCOMPARE(sensor->referenceBitmap(Ref::Trigger), trigger);
        QVERIFY(sensor->referenceBitmap(Ref::Display));
    }

    void dropWellURLInFileMode()
    {
        auto fetcher = std::make_unique<RecordingFetcher>();
        // Installed before the drop, because a graphic that takes on an address asks the shared
        // fetcher for its picture.
        ImageFetcher::setShared(std::move(fetcher));
        Canvas c;
        auto graphic = c.add(OverlayKind::Image);
        const int steps = c.undo().undoCount();
        QMimeData data;
        data.setUrls({QUrl("http://cam.example.org/a.png")});
        QVERIFY(c.canvas->canHandleImagePathDrop(&data));
        QVERIFY(c.canvas->handleImagePathDrop(&data));
        c.endEvent();
        QCOMPARE(graphic->pathMode(), qint32(OverlayViewObject::PathModeURL));
        QCOMPARE(graphic->pathString(), QString("http://cam.example.org/a.png"));
        // Two steps: the address, then the mode.
        QCOMPARE(c.undo().undoCount(), steps + 2);
        // Undo goes backwards: the address is cleared while the mode is still URL, and only the
        // second undo returns to file mode. Hence the mode was switched before the address was
        // set.
        c.undo().undo();
        QCOMPARE(graphic->pathMode(), qint32(OverlayViewObject::PathModeURL));
        QVERIFY(graphic->imageFileURL().isEmpty());
        c.undo().undo();
        QCOMPARE(graphic->pathMode(), qint32(OverlayViewObject::PathModeFile));

        // A file in file mode is its path, one step.
        const QString dir = TestSupport::makeDir("well");
        const QString file = writePicture(dir, "w.png", 8, 8, Qt::red);
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(file)});
        QVERIFY(c.canvas->handleImagePathDrop(&files));
        c.endEvent();
        QCOMPARE(graphic->pathString(), file);
        // The picture is loaded as part of the drop, and PNG keeps the colour exactly, so one
        // pixel is enough to tell.
        QCOMPARE(graphic->objectImage().pixelColor(1, 1), QColor(Qt::red));
        ImageFetcher::setShared(nullptr);
    }

    // "read" is the value expected before the write, and an invalid QVariant leaves it unchecked.
    // "applied" is the answer of setScriptValue(). "undoable" is separate, because several keys
    // change the object without registering a step. The object is (90, 90, 20, 20) in each row.
    void scriptingKeys_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("read");
        QTest::addColumn<QVariant>("write");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<bool>("undoable");
        const Kind text = OverlayKind::Text, date = OverlayKind::Date, image = OverlayKind::Image,
                   sensor = OverlayKind::Sensor;
        QTest::newRow("kind") << text << "kind" << QVariant("'TEXT'") << QVariant("'DATE'") << true
                              << false;
        // The picture kind exists but cannot be given to another object, so the picture stays the
        // only one of its kind.
        QTest::newRow("kind: picture refused")
            << text << "kind" << QVariant("'TEXT'") << QVariant("'SORC'") << false << false;
        QTest::newRow("kind: unknown refused")
            << image << "kind" << QVariant("'IMAG'") << QVariant("'ABCD'") << false << false;
        QTest::newRow("width") << sensor << "width" << QVariant(20.0) << QVariant(30.0) << true
                               << true;
        QTest::newRow("width: negative")
            << sensor << "width" << QVariant(20.0) << QVariant(-3.0) << false << false;
        // Writing the value that is already there counts as not applied and registers nothing.
        QTest::newRow("xPos: unchanged")
            << sensor << "xPos" << QVariant(90.0) << QVariant(90.0) << false << false;
        // 500 is above the top of a 240 point canvas. The row tests that the write is taken and
        // can be undone, not where the object ends up.
        QTest::newRow("yPos") << sensor << "yPos" << QVariant(90.0) << QVariant(500.0) << true
                              << true;
        QTest::newRow("textMessage") << text << "textMessage" << QVariant("Your message here...")
                                     << QVariant("Hi") << true << true;
        QTest::newRow("textMessage of a date")
            << date << "textMessage" << QVariant() << QVariant("Hi") << false << false;
        QTest::newRow("fontSize of a graphic")
            << image << "fontSize" << QVariant(0.0) << QVariant(20.0) << false << false;
        QTest::newRow("fontSize") << text << "fontSize" << QVariant() << QVariant(20.0) << true
                                  << false;
        // Taken but limited: the test below expects 1000 for this row.
        QTest::newRow("fontSize: huge")
            << text << "fontSize" << QVariant() << QVariant(1e9) << true << false;
        QTest::newRow("alignment 3")
            << text << "alignment" << QVariant(0) << QVariant(3) << false << false;
        QTest::newRow("alignment -1")
            << text << "alignment" << QVariant(0) << QVariant(-1) << false << false;
        QTest::newRow("alignment 2")
            << date << "alignment" << QVariant(0) << QVariant(2) << true << false;
        // The address can be written only in URL mode; a graphic starts in file mode, where the
        // key reads as an empty string.
        QTest::newRow("url in file mode")
            << image << "url" << QVariant("") << QVariant("http://x.org/a.png") << false << false;
        // A kind without a picture source reads -1 and refuses a mode.
        QTest::newRow("retrievalMode of a sensor")
            << sensor << "retrievalMode" << QVariant(-1) << QVariant(1) << false << false;
        QTest::newRow("retrievalMode")
            << image << "retrievalMode" << QVariant(0) << QVariant(1) << true << false;
        QTest::newRow("foreColor") << text << "foreColor" << QVariant(QColor(Qt::white))
                                   << QVariant(QColor(Qt::red)) << true << false;
        QTest::newRow("foreColor of a sensor") << sensor << "foreColor" << QVariant(QColor())
                                               << QVariant(QColor(Qt::red)) << false << false;
        QTest::newRow("backColorFlag")
            << text << "backColorFlag" << QVariant(false) << QVariant(true) << true << false;
        QTest::newRow("scale") << image << "scale" << QVariant(1.0) << QVariant(0.5) << true
                               << false;
        QTest::newRow("imageOpacity of text")
            << text << "imageOpacity" << QVariant(0.0) << QVariant(0.5) << false << false;
        // The key is in the published list but not open to writing.
        QTest::newRow("objects") << text << "objects" << QVariant() << QVariant(1) << false
                                 << false;
    }

    void scriptingKeys()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, key);
        QFETCH(QVariant, read);
        QFETCH(QVariant, write);
        QFETCH(bool, applied);
        QFETCH(bool, undoable);
        // Catches a misspelt key in a row, which would otherwise pass in the rows that expect a
        // refusal.
        QVERIFY(OverlayViewObject::kvcKeys().contains(key));
        Canvas c;
        auto o = c.add(kind, QRectF(90, 90, 20, 20));
        if (read.isValid()) QCOMPARE(o->scriptValue(key), read);
        const QVariant before = o->scriptValue(key);
        const int steps = c.undo().undoCount();
        QCOMPARE(o->setScriptValue(key, write), applied);
        c.endEvent();
        QCOMPARE(c.undo().undoCount(), steps + (undoable ? 1 : 0));
        // A refused write must leave the old value, not a partly converted one.
        if (!applied) QCOMPARE(o->scriptValue(key), before);
        if (key == "fontSize" && applied)
            QCOMPARE(o->scriptValue(key).toDouble(), qMin(write.toDouble(), 1000.0));
        if (undoable) {
            c.undo().undo();
            QCOMPARE(o->scriptValue(key), before);
        }
        // The list is the same for each kind, since kvcKeys() belongs to the class. A key added
        // there needs this number raised.
        QCOMPARE(o->kvcKeys().size(), 26);
    }

    // The other direction of the rule in the rows above: the picture object cannot be turned into
    // something else, which would leave the canvas without its picture.
    void scriptedKindNeverTouchesThePicture()
    {
        Canvas c;
        QVERIFY(!c.source()->setScriptValue("kind", "'TEXT'"));
        QCOMPARE(c.source()->objectType(), OverlayKind::Source);
        QCOMPARE(c.source()->scriptValue("kind"), QVariant("'SORC'"));
    }

    void objectSpecifier()
    {
        Canvas c;
        auto a = c.add(OverlayKind::Text);
        QCOMPARE(a->objectSpecifier(), std::optional<int>(1));
        QCOMPARE(c.source()->objectSpecifier(), std::optional<int>(0));
        QVERIFY(c.canvas->deleteObject(a.get()));
        // The specifier is the index in the stack. The deleted object still exists through `a`,
        // but with no place on a canvas it has none to give.
        QCOMPARE(a->objectSpecifier(), std::nullopt);
    }
};

// Supplies main() with the application object that fonts and painting need. The .moc file is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(OverlayEditingTest)
#include "tst_OverlayEditing.moc"
