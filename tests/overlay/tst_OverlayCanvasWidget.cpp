// The canvas editor under real mouse, key and drag events (offscreen): drags
// and knob resizes as one undo step, the keys, double clicks, the in-place
// text editor, drops, and the Edit menu of the document window.

#include "app/ui/PictavoApplication.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayPasteboard.h"
#include "overlay/OverlayView.h"
#include "overlay/ui/ButtonWell.h"
#include "overlay/ui/HXOverlayStagePanel.h"
#include "overlay/ui/OverlayCanvasWidget.h"
#include "overlay/ui/OverlayTextEditor.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/PipelineNames.h"
#include "pipeline/ui/CamWindowController.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "support/BeepCounter.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QDockWidget>
#include <QFileDialog>
#include <QMimeData>
#include <QScrollArea>
#include <QtTest>

namespace {

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A document's canvas (320 x 240, y up) in its editor widget, shown.
struct Editor
{
    // Without a picture the canvas keeps its first size and has no picture object.
    explicit Editor(bool picture = true)
    {
        // The canvas belongs to the document's stage, and this struct just points to it.
        canvas = document.stage<HXOverlayStage>()->overlayView();
        if (picture) canvas->setBackgroundImage(solid(320, 240, Qt::blue));
        area.setAlignment(Qt::AlignCenter);
        // The scroll area takes ownership of the widget in setWidget, so the widget is not deleted
        // here.
        widget = new OverlayCanvasWidget(*canvas);
        area.setWidget(widget);
        area.resize(400, 300);
        area.show();
        // Key events and focus need an active window. The result of the wait is dropped, so a
        // failed activation shows up later in the checks that depend on focus.
        area.activateWindow();
        (void)QTest::qWaitForWindowActive(&area);
        // Setting the picture may have recorded steps, so the history is emptied before a test
        // counts its own.
        undo().removeAllActions();
    }
    UndoManager& undo() { return document.undoManager(); }
    // Adding an object also selects it, which several tests rely on. The group is closed at the
    // end so that the next action becomes a step of its own and does not join the setup.
    OverlayObjectPtr add(quint32 kind, const QRectF& bounds)
    {
        auto o = OverlayViewObject::create(bounds.center(), kind, canvas);
        canvas->addObject(o);
        o->setBounds(bounds);
        undo().closeImplicitGroup();
        return o;
    }
    // The widget point of a model point.
    QPoint at(qreal x, qreal y) const { return QPoint(int(x), int(240 - y)); }
    // Sends the move straight to the widget with the left button held. QTest::mouseMove takes
    // whole points, while the tests need fractions of a point and places outside the widget.
    void moveTo(const QPointF& widgetPoint)
    {
        QMouseEvent move(QEvent::MouseMove, widgetPoint, widget->mapToGlobal(widgetPoint),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }

    // Members are destroyed in reverse order, so the area and the widget in it go before the
    // document whose canvas the widget uses. Keep the document first.
    CamDocument document;
    OverlayView* canvas = nullptr;
    QScrollArea area;
    OverlayCanvasWidget* widget = nullptr;
};

} // namespace

class OverlayCanvasWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    void clickAndDragIsOneStep()
    {
        // There is no picture object here, so the click at (300, 200) further down meets bare
        // canvas.
        Editor e(false);
        auto sensor = e.add(OverlayKind::Sensor, QRectF(100, 100, 20, 20));
        auto text = e.add(OverlayKind::Text, QRectF(10, 10, 80, 20));
        QCOMPARE(e.canvas->selectedObject(), text.get());
        const int steps = e.undo().undoCount();
        // The canvas is 240 high, so model point (110, 110) is widget point (110, 130). The press
        // also moves the selection from the text to the sensor.
        QTest::mousePress(e.widget, Qt::LeftButton, {}, e.at(110, 110));
        QTest::mouseMove(e.widget, e.at(125, 100));
        QTest::mouseMove(e.widget, e.at(140, 90));
        QTest::mouseRelease(e.widget, Qt::LeftButton, {}, e.at(140, 90));
        // From (110, 110) to (140, 90) the pointer moves by +30 and -20, which takes the origin
        // from (100, 100) to (130, 80).
        QCOMPARE(sensor->bounds(), QRectF(130, 80, 20, 20));
        QCOMPARE(e.canvas->selectedObject(), sensor.get());
        // The change of selection, both moves and the release share one step, so a single undo
        // brings back the old place and the old selection together.
        QCOMPARE(e.undo().undoCount(), steps + 1);
        QCOMPARE(e.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_MOVE"));
        e.undo().undo();
        QCOMPARE(sensor->bounds(), QRectF(100, 100, 20, 20));
        QCOMPARE(e.canvas->selectedObject(), text.get());
        e.undo().redo();
        QCOMPARE(sensor->bounds(), QRectF(130, 80, 20, 20));

        // A click on the empty canvas deselects, undoably.
        QTest::mouseClick(e.widget, Qt::LeftButton, {}, e.at(300, 200));
        QCOMPARE(e.canvas->selectedObject(), nullptr);
        QCOMPARE(e.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_SELECT"));
        e.undo().undo();
        QCOMPARE(e.canvas->selectedObject(), sensor.get());
    }

    void smallDragsAndTheEdge()
    {
        Editor e;
        auto sensor = e.add(OverlayKind::Sensor, QRectF(100, 100, 20, 20));
        const int steps = e.undo().undoCount();
        // Under a point in both directions: nothing moves, nothing is recorded.
        QTest::mousePress(e.widget, Qt::LeftButton, {}, e.at(110, 110));
        // These are widget coordinates. The press was at (110, 130), so the pointer has moved by
        // 0.6 in x and -0.6 in y.
        e.moveTo(QPointF(110.6, 129.4));
        QTest::mouseRelease(e.widget, Qt::LeftButton, {}, e.at(110, 110));
        QCOMPARE(sensor->bounds(), QRectF(100, 100, 20, 20));
        QCOMPARE(e.undo().undoCount(), steps);
        // Far beyond the canvas: the point stops at the edge, the object inside.
        QTest::mousePress(e.widget, Qt::LeftButton, {}, e.at(110, 110));
        e.moveTo(QPointF(-500, -500));
        QTest::mouseRelease(e.widget, Qt::LeftButton, {}, QPoint(0, 0));
        // The pointer stops at the top left corner, model (0, 240). The sensor was gripped 10 in
        // from its left and lower edges, which would put its origin at (-10, 230). Keeping it
        // inside then gives x 0 and y 240 - 20 = 220.
        QCOMPARE(sensor->bounds(), QRectF(0, 220, 20, 20));
        QCOMPARE(e.undo().undoCount(), steps + 1);
    }

    void knobAcrossTheOppositeEdge()
    {
        Editor e;
        auto sensor = e.add(OverlayKind::Sensor, QRectF(100, 100, 20, 20));
        const int steps = e.undo().undoCount();
        // Knob 3, lower right, at (124, 96), dragged past the left edge; the
        // drag goes on with knob 1, so the old left edge stays.
        QTest::mousePress(e.widget, Qt::LeftButton, {}, e.at(124, 96));
        QTest::mouseMove(e.widget, e.at(60, 96));
        // The frame lies 4 outside the bounds, so it starts as (96, 96, 28, 28). With the knob at
        // x 60 it reaches from there to the old left edge at 96, a width of 36.
        QCOMPARE(sensor->frame(), QRectF(60, 96, 36, 28));
        QTest::mouseMove(e.widget, e.at(50, 80));
        QTest::mouseRelease(e.widget, Qt::LeftButton, {}, e.at(50, 80));
        // The edges at x 96 and y 124 stay fixed while the knob goes to (50, 80), which gives a
        // width of 96 - 50 = 46 and a height of 124 - 80 = 44.
        QCOMPARE(sensor->frame(), QRectF(50, 80, 46, 44));
        // Changing over to the other knob in the middle of the drag must not split the undo step.
        QCOMPARE(e.undo().undoCount(), steps + 1);
        QCOMPARE(e.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_RESIZE"));
        e.undo().undo();
        QCOMPARE(sensor->bounds(), QRectF(100, 100, 20, 20));
    }

    // A plain arrow moves by 1, Shift by 10, and Ctrl goes to the edge. For an object of 20 x 20
    // on a canvas of 320 x 240 the far limits are 300 and 220. Up raises y because the model's y
    // axis points upwards.
    void moveKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("origin");
        const int shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
        QTest::newRow("left") << int(Qt::Key_Left) << 0 << QPointF(99, 100);
        QTest::newRow("shift left") << int(Qt::Key_Left) << shift << QPointF(90, 100);
        QTest::newRow("ctrl left") << int(Qt::Key_Left) << ctrl << QPointF(0, 100);
        QTest::newRow("right") << int(Qt::Key_Right) << 0 << QPointF(101, 100);
        QTest::newRow("ctrl right") << int(Qt::Key_Right) << ctrl << QPointF(300, 100);
        QTest::newRow("up adds") << int(Qt::Key_Up) << 0 << QPointF(100, 101);
        QTest::newRow("shift up") << int(Qt::Key_Up) << shift << QPointF(100, 110);
        QTest::newRow("ctrl up") << int(Qt::Key_Up) << ctrl << QPointF(100, 220);
        QTest::newRow("down") << int(Qt::Key_Down) << 0 << QPointF(100, 99);
        QTest::newRow("ctrl down") << int(Qt::Key_Down) << ctrl << QPointF(100, 0);
    }

    void moveKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QPointF, origin);
        Editor e;
        auto sensor = e.add(OverlayKind::Sensor, QRectF(100, 100, 20, 20));
        e.widget->setFocus();
        const int steps = e.undo().undoCount();
        QTest::keyClick(e.widget, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // QRectF calls the corner with the smallest x and y topLeft. With y up, that is the lower
        // left corner on the canvas.
        QCOMPARE(sensor->bounds().topLeft(), origin);
        // A key press leaves its undo group open, so it is closed before the steps are counted.
        e.undo().closeImplicitGroup();
        QCOMPARE(e.undo().undoCount(), steps + 1);
        e.undo().undo();
        QCOMPARE(sensor->bounds().topLeft(), QPointF(100, 100));
    }

    void otherKeys()
    {
        BeepCounter beep;
        Editor e;
        auto a = e.add(OverlayKind::Sensor, QRectF(10, 10, 20, 20));
        auto b = e.add(OverlayKind::Sensor, QRectF(100, 100, 20, 20));
        e.widget->setFocus();
        // The sensor added last is selected and is at the end of the list, so Tab wraps round to
        // the picture at the front and Backtab returns from there to the end.
        QTest::keyClick(e.widget, Qt::Key_Tab);
        QCOMPARE(e.canvas->selectedObject(), e.canvas->findSourceImageObject());
        // Tab would normally pass the focus to another widget. The canvas has to keep it, or the
        // following keys would not arrive.
        QVERIFY(e.widget->hasFocus());
        QTest::keyClick(e.widget, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(e.canvas->selectedObject(), b.get());
        QTest::keyClick(e.widget, Qt::Key_Backspace);
        QCOMPARE(e.canvas->indexOfObject(b.get()), -1);
        // Return on a sensor beeps; so do keys without an action; Shift alone does not.
        e.canvas->selectObject(a.get());
        QTest::keyClick(e.widget, Qt::Key_Return);
        QTest::keyClick(e.widget, Qt::Key_A);
        QCOMPARE(beep.beeps, 2);
        QTest::keyClick(e.widget, Qt::Key_Shift);
        QCOMPARE(beep.beeps, 2);
        // The picture object is never deleted.
        e.canvas->selectObject(e.canvas->findSourceImageObject());
        QTest::keyClick(e.widget, Qt::Key_Delete);
        QCOMPARE(beep.beeps, 3);
        // What remains is the picture and the first sensor.
        QCOMPARE(e.canvas->objects().size(), size_t(2));
    }

    void doubleClickOnAnUnselectedObject()
    {
        Editor e;
        auto text = e.add(OverlayKind::Text, QRectF(40, 100, 120, 24));
        auto sensor = e.add(OverlayKind::Sensor, QRectF(200, 100, 20, 20));
        QCOMPARE(e.canvas->selectedObject(), sensor.get());
        // As the window system sends it: a click, then the double click.
        QTest::mouseClick(e.widget, Qt::LeftButton, {}, e.at(60, 110));
        // The first click just selects the text. The editor must not open before the double click.
        QVERIFY(!e.widget->textEditor());
        QTest::mouseDClick(e.widget, Qt::LeftButton, {}, e.at(60, 110));
        QTest::mouseRelease(e.widget, Qt::LeftButton, {}, e.at(60, 110));
        QCOMPARE(e.canvas->selectedObject(), text.get());
        QVERIFY(e.widget->textEditor());
        QVERIFY(text->isInEditMode());
        e.widget->endTextEditing();
        QVERIFY(!e.widget->textEditor());

        // A graphic from a file opens the file dialog; cancelling it changes nothing.
        auto graphic = e.add(OverlayKind::Image, QRectF(200, 20, 40, 40));
        QTest::mouseClick(e.widget, Qt::LeftButton, {}, e.at(220, 40));
        QTest::mouseDClick(e.widget, Qt::LeftButton, {}, e.at(220, 40));
        QTest::mouseRelease(e.widget, Qt::LeftButton, {}, e.at(220, 40));
        // The dialog may appear after the double click has been handled, so the check keeps trying
        // until it is visible.
        QTRY_VERIFY(e.widget->fileDialog() && e.widget->fileDialog()->isVisible());
        const QString before = graphic->pathString();
        e.widget->fileDialog()->reject();
        QCOMPARE(graphic->pathString(), before);
    }

    void typingInPlace()
    {
        Editor e;
        auto text = e.add(OverlayKind::Text, QRectF(40, 100, 160, 24));
        const QString original = text->objectText();
        e.widget->setFocus();
        const int steps = e.undo().undoCount();
        // The text is selected from being added, and Return opens the editor on the selected text.
        QTest::keyClick(e.widget, Qt::Key_Return);
        OverlayTextEditor* editor = e.widget->textEditor();
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());
        // Ten keystrokes, each its own pass of the event loop: one step.
        for (char c = 'a'; c < 'a' + 10; ++c) {
            QTest::keyClick(editor, c);
            QCoreApplication::processEvents();
        }
        // None of the original text is left, so the first key replaced all of it and the others
        // were appended.
        QCOMPARE(editor->toPlainText(), QString("abcdefghij"));
        QCOMPARE(e.undo().undoCount(), steps + 1);
        // A new line grows the object downwards: its top edge stays.
        const qreal top = text->frame().y() + text->frame().height();
        // With y up, the top edge is y plus height. For it to stay in place while the text grows,
        // y has to go down by as much as the height goes up.
        const qreal height = text->frame().height();
        // Return alone ends the edit, so a new line is typed with Alt.
        QTest::keyClick(editor, Qt::Key_Return, Qt::AltModifier);
        QTest::keyClick(editor, 'z');
        QCOMPARE(text->frame().y() + text->frame().height(), top);
        QVERIFY(text->frame().height() > height);
        // The editor follows the grown frame, one point inside it on each side, after conversion
        // to widget coordinates.
        QCOMPARE(editor->geometry(),
                 e.widget->toWidget(text->frame().adjusted(1, 1, -1, -1)).toAlignedRect());
        // Return ends the edit.
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(!e.widget->textEditor());
        QCOMPARE(text->objectText(), QString("abcdefghij\nz"));
        // The new line and the letter after it belong to the same edit, so the count has not moved
        // since the first ten keys.
        QCOMPARE(e.undo().undoCount(), steps + 1);
        e.undo().undo();
        QCOMPARE(text->objectText(), original);
        e.undo().redo();
        QCOMPARE(text->objectText(), QString("abcdefghij\nz"));

        // Ctrl+Z while typing reaches the document: the edit ends, the text goes back.
        QTest::keyClick(e.widget, Qt::Key_Return);
        editor = e.widget->textEditor();
        QVERIFY(editor);
        QTest::keyClick(editor, 'q');
        QCoreApplication::processEvents();
        // A text field would normally use Ctrl+Z for its own undo. Here it also closes the editor,
        // so the pointer is fetched again before its next use.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!e.widget->textEditor());
        QVERIFY(!text->isInEditMode());
        QCOMPARE(text->objectText(), QString("abcdefghij\nz"));

        // Losing the window's activation leaves the edit open.
        QTest::keyClick(e.widget, Qt::Key_Return);
        editor = e.widget->textEditor();
        // The focus events are made by hand because the reason they carry decides the outcome: a
        // change of active window keeps the editor, a mouse click elsewhere ends it.
        QFocusEvent deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(editor, &deactivated);
        QVERIFY(e.widget->textEditor());
        QFocusEvent clickedAway(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(editor, &clickedAway);
        QVERIFY(!e.widget->textEditor());
    }

    void dropsOfFiles()
    {
        const QString dir = TestSupport::makeDir("widget-drops");
        const QString picture = dir + "/p.png";
        QVERIFY(solid(20, 20, Qt::red).save(picture));
        Editor e;
        QMimeData data;
        // The events below keep a pointer to this data and do not own it, so it has to outlive
        // them.
        data.setUrls({QUrl::fromLocalFile(picture)});
        QDragEnterEvent enter(e.at(60, 60), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(e.widget, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(e.at(60, 60)), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(e.widget, &drop);
        QVERIFY(drop.isAccepted());
        // The picture is centred on the drop point, so 60 - 10 = 50 in both directions. The new
        // object is also selected, which is how the test reaches it.
        QCOMPARE(e.canvas->selectedObject()->bounds(), QRectF(50, 50, 20, 20));

        // A tool type from another program is refused.
        QMimeData tool;
        // An event built by hand has no source widget, just as a drag from another program has
        // none. Files are accepted without one, but a tool type is not.
        tool.setData(OverlayPasteboard::toolType("Text"), QByteArray());
        QDragEnterEvent foreign(e.at(60, 60), Qt::CopyAction, &tool, Qt::LeftButton, {});
        QApplication::sendEvent(e.widget, &foreign);
        QVERIFY(!foreign.isAccepted());
    }

    void wellsAndTheirData()
    {
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        document.setImage(solid(320, 240, Qt::blue));
        HXOverlayStagePanel panel(*stage);
        panel.resize(600, 400);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QStringList titles;
        for (ButtonWell* well : panel.toolWells())
            titles << well->text();
        // The order matters for the next line, which takes the last well to be the sensor's.
        QCOMPARE(titles, QStringList({"Date", "Time", "Text", "Graphic", "Sensor"}));
        ButtonWell* sensorWell = panel.toolWells().last();
        // The caller owns the data that dragData returns, so a scoped pointer deletes it. It lives
        // until the end of the test and so outlasts the event that refers to it.
        QScopedPointer<QMimeData> carried(sensorWell->dragData());
        QCOMPARE(carried->formats(), QStringList{OverlayPasteboard::toolType("Sensor")});

        // What the well carries is refused when it comes from elsewhere: a drag
        // from this program has a source (the drag itself runs under a display).
        QDragEnterEvent foreign(QPoint(10, 10), Qt::CopyAction, carried.get(), Qt::LeftButton, {});
        QApplication::sendEvent(panel.canvasView(), &foreign);
        QVERIFY(!foreign.isAccepted());
    }

    void importThroughThePanel()
    {
        BeepCounter beep;
        const QString dir = TestSupport::makeDir("panel-import");
        QVERIFY(solid(30, 20, Qt::green).save(dir + "/g.png"));
        QFile broken(dir + "/broken.png");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
        // The file is closed so that its contents are on disk before the import reads it. Its name
        // looks like a picture, and only its contents give it away.
        broken.close();
        CamDocument document;
        auto* stage = document.stage<HXOverlayStage>();
        document.setImage(solid(320, 240, Qt::blue));
        HXOverlayStagePanel panel(*stage);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The request goes to the stage, and the panel answers it by opening the dialog.
        stage->doImportImage();
        QFileDialog* dialog = panel.importDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        // Every picture type at once comes first.
        QVERIFY(dialog->selectedNameFilter().contains("*.png"));
        QVERIFY(dialog->selectedNameFilter().contains("*.jpg"));
        // The choice is signalled directly, without operating the dialog's own controls. reject()
        // then closes it without choosing a second file.
        emit dialog->fileSelected(dir + "/g.png");
        dialog->reject();
        OverlayViewObject* graphic = stage->overlayView()->selectedObject();
        QVERIFY(graphic);
        // The picture is placed at the middle of the canvas, (160, 120). With a size of 30 x 20
        // that gives 160 - 15 = 145 and 120 - 10 = 110.
        QCOMPARE(graphic->bounds(), QRectF(145, 110, 30, 20));

        // A file that gives no picture adds nothing, with a beep and a log line.
        const auto lines = document.log()->entries().size();
        stage->doImportImage();
        QTRY_VERIFY(panel.importDialog());
        emit panel.importDialog()->fileSelected(dir + "/broken.png");
        panel.importDialog()->reject();
        // These are the document's picture and the graphic from the first import.
        QCOMPARE(stage->overlayView()->objects().size(), size_t(2));
        QCOMPARE(beep.beeps, 1);
        QCOMPARE(document.log()->entries().size(), lines + 1);
        QVERIFY(document.log()->entries().back().message().contains("broken.png"));
    }

    void editMenuFollowsTheCanvas()
    {
        PictavoApplication::installDocumentHooks();
        auto document = std::make_shared<CamDocument>();
        // The overlay tab is chosen before the windows are made, because the canvas widget has to
        // be visible to take the focus below.
        document->setActiveTab(Strings::localized(TabLabel::Overlay));
        DocumentController::shared().addDocument(document);
        document->makeWindowControllers();
        document->showWindows();
        auto* window = dynamic_cast<CamWindowController*>(document->mainController());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* stage = document->stage<HXOverlayStage>();
        OverlayView* canvas = stage->overlayView();
        canvas->setBackgroundImage(solid(320, 240, Qt::blue));
        auto* widget = window->findChild<OverlayCanvasWidget*>();
        QVERIFY(widget);
        widget->setFocus();
        QTRY_VERIFY(widget->hasFocus());

        auto text = OverlayViewObject::create(QPointF(100, 100), OverlayKind::Text, canvas);
        canvas->addObject(text);
        QAction* cut = window->editAction(EditAction::Cut);
        QAction* copy = window->editAction(EditAction::Copy);
        QAction* paste = window->editAction(EditAction::Paste);
        // Adding the text selected it, so there is something to cut and copy.
        QVERIFY(cut->isEnabled() && copy->isEnabled());
        canvas->selectObject(canvas->findSourceImageObject());
        // The signal is emitted by hand after the change of selection, so that the menu actions
        // are up to date when they are checked.
        emit canvas->objectAttributesChanged();
        // The picture object can be neither cut nor copied, just as it cannot be deleted.
        QVERIFY(!cut->isEnabled() && !copy->isEnabled());
        canvas->selectObject(text.get());
        emit canvas->objectAttributesChanged();
        copy->trigger();
        // Paste depends on the clipboard, whose change may be reported through the event loop, so
        // the check waits for it.
        QTRY_VERIFY(paste->isEnabled());
        paste->trigger();
        QCOMPARE(canvas->objects().size(), size_t(3));
        // The arrange items keep their own enabling.
        QVERIFY(window->validateItemTag(CamWindowController::TagMoveBackward));
        // The pasted object is selected and lies on top. It can therefore go backward, but it is
        // already in front of everything.
        QVERIFY(!window->validateItemTag(CamWindowController::TagBringToFront));

        // A drop opens the options drawer for the time being.
        window->optionsDrawer()->hide();
        // The drawer is hidden first, so the drop has to open it. drawerMustClose turns from false
        // to true to record that it was opened just for the drop.
        QMimeData tool;
        QVERIFY(!window->drawerMustClose());
        const QString dir = TestSupport::makeDir("menu-drop");
        QVERIFY(solid(10, 10, Qt::red).save(dir + "/d.png"));
        tool.setUrls({QUrl::fromLocalFile(dir + "/d.png")});
        QCOMPARE(canvas->performDrop(&tool, QPointF(50, 50), false), 1);
        QVERIFY(window->drawerMustClose());
        QVERIFY(window->optionsDrawer()->isVisible());
        // The shared controller holds the document and outlives this test, so the document is
        // closed here and does not stay open behind it.
        DocumentController::shared().closeAllDocuments();
    }
};

QTEST_MAIN(OverlayCanvasWidgetTest)
#include "tst_OverlayCanvasWidget.moc"
