// The overlay inspector (offscreen): the groups that fit the selected kind,
// the mapping of sliders and fields to the model, one undo step per slider
// drag or colour choice, the canvas size pop-up and its custom-size sheet.

#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "overlay/ui/ColorWell.h"
#include "overlay/ui/OverlayInspector.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/Beep.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/BeepCounter.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

namespace {

using Kind = quint32;

// Format_RGB32 has no alpha, so the picture is opaque and one colour throughout; a test can
// identify it by sampling a single pixel.
QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The fixture for one test: a document, its overlay stage and canvas, and an inspector showing
// them. Stage and canvas are plain pointers obtained from the document, so they are usable only
// while the document lives.
struct Inspector
{
    Inspector()
    {
        stage = document.stage<HXOverlayStage>();
        canvas = stage->overlayView();
        // This size matters to canvasSizes, which expects an automatic canvas to read "640 x 480"
        // and the custom sheet to start at width 640.
        canvas->setBackgroundImage(solid(640, 480, Qt::blue));
        inspector = std::make_unique<OverlayInspector>(*stage);
        inspector->resize(320, 900);
        inspector->show();
        // Comes last so that nothing done during set-up stays on the undo stack.
        document.undoManager().removeAllActions();
    }
    // Looks a control up by object name and type together, so the right name with the wrong class
    // also counts as missing. A miss aborts the whole run through qFatal, which is why callers use
    // the result without a null check.
    template <class T> T* get(const char* name) const
    {
        T* control = inspector->findChild<T*>(QString::fromLatin1(name));
        if (!control) qFatal("no control %s", name);
        return control;
    }
    // isVisibleTo asks whether the control would show if the inspector did, so a hidden group also
    // hides the controls inside it.
    bool shown(const char* name) const { return get<QWidget>(name)->isVisibleTo(inspector.get()); }
    // Adds an object and closes the implicit undo group, so the addition is not merged with the
    // edits a test makes next. The tests go straight on to the inspector's controls, relying on
    // the new object being the selection.
    OverlayObjectPtr add(Kind kind)
    {
        auto o = OverlayViewObject::create(QPointF(200, 200), kind, canvas);
        canvas->addObject(o);
        undo().closeImplicitGroup();
        return o;
    }
    UndoManager& undo() { return document.undoManager(); }

    // Declared first because members are destroyed in reverse order: the inspector goes before the
    // document whose stage it refers to.
    CamDocument document;
    HXOverlayStage* stage = nullptr;
    OverlayView* canvas = nullptr;
    std::unique_ptr<OverlayInspector> inspector;
};

} // namespace

// Each test builds its own Inspector, so selection, undo steps and canvas size do not carry over
// from one test to the next.
class OverlayInspectorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    // The "shown" column lists, separated by spaces, the controls that must be visible; those
    // checked but not listed must be hidden. "what" is a kind code, or one of the words none,
    // embedded and fixed, which groupsPerKind treats specially.
    void groupsPerKind_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("positions");
        QTest::newRow("nothing selected") << "none"
                                          << "" << false;
        QTest::newRow("date") << "DATE"
                              << "_typefaceGroup _textSubView _dateFormatView" << true;
        QTest::newRow("time") << "TIME"
                              << "_typefaceGroup _textSubView _timeFormatView" << true;
        QTest::newRow("text") << "TEXT"
                              << "_typefaceGroup" << true;
        QTest::newRow("sensor") << "SNSR"
                                << "_sensorGroup" << true;
        QTest::newRow("graphic from a file")
            << "IMAG"
            << "_imagePathGroup _imagePathKindPopUp _imagePathField _imagePathBrowse "
               "_imageDynamicSwitch"
            << true;
        QTest::newRow("graphic of picture data") << "embedded"
                                                 << "_imagePathGroup" << true;
        QTest::newRow("picture, automatic canvas") << "SORC"
                                                   << "" << false;
        QTest::newRow("picture, fixed canvas") << "fixed"
                                               << "" << true;
    }

    void groupsPerKind()
    {
        QFETCH(QString, what);
        QFETCH(QString, shown);
        QFETCH(bool, positions);
        Inspector i;
        // The source picture is not added but found on the canvas, which already has it. For
        // "fixed" the canvas size is set before selecting; only then are the position buttons
        // expected to be enabled.
        if (what == "SORC" || what == "fixed") {
            if (what == "fixed") QVERIFY(i.canvas->setPreferedCanvasSize(QSizeF(800, 600)));
            i.canvas->selectObject(i.canvas->findSourceImageObject());
        } else if (what == "embedded") {
            i.add(OverlayKind::Image)->setImage(solid(10, 10, Qt::red));
            // The picture was set on the object directly, so the signal is emitted by hand to make
            // the inspector read the object again.
            emit i.canvas->objectAttributesChanged();
        } else if (what != "none") {
            i.add(*OverlayKind::fromText(what));
        }
        // Splitting into a list makes contains() compare whole names. An empty column gives an
        // empty list, so every name below must then be hidden.
        const QStringList expected = shown.split(' ', Qt::SkipEmptyParts);
        for (const char* name :
             {"_typefaceGroup", "_imagePathGroup", "_sensorGroup", "_textSubView",
              "_dateFormatView", "_timeFormatView", "_imagePathKindPopUp", "_imagePathField",
              "_imagePathBrowse", "_imageDynamicSwitch"})
            QVERIFY2(i.shown(name) == expected.contains(name), name);
        for (QToolButton* button : i.get<QGroupBox>("positionGroup")->findChildren<QToolButton*>())
            QCOMPARE(button->isEnabled(), positions);
    }

    void slidersAndFields()
    {
        Inspector i;
        auto graphic = i.add(OverlayKind::Image);
        graphic->setImage(solid(40, 40, Qt::red));
        emit i.canvas->objectAttributesChanged();
        auto* scale = i.get<QSlider>("_imageScaleSlider");
        // Slider values are thousandths. 990 would be 0.99, but close to full size it snaps to
        // 1.0, and the slider itself is moved on to 1000.
        scale->setValue(990);
        QCOMPARE(graphic->scaleFactor(), 1.0f);
        QCOMPARE(i.get<QLabel>("_imageScaleValue")->text(), QString("100"));
        QCOMPARE(scale->value(), 1000);
        // At least 0.2, whatever the slider says.
        scale->setValue(scale->minimum());
        QCOMPARE(graphic->scaleFactor(), 0.2f);
        auto* opacity = i.get<QSlider>("_imageOpacitySlider");
        // Opacity has a floor as well: slider 0 gives 0.01, which the label shows as 1 percent.
        opacity->setValue(0);
        QCOMPARE(graphic->opacity(), 0.01f);
        QCOMPARE(i.get<QLabel>("_imageOpacityValue")->text(), QString("1"));

        // The sensitivity slider shows 1 minus the factor.
        auto sensor = i.add(OverlayKind::Sensor);
        QCOMPARE(sensor->sensitivity(), 0.05f);
        auto* sensitivity = i.get<QSlider>("_sensorSensitivitySlider");
        // Sensitivity 0.05 shows as (1 - 0.05) * 1000 = 950; in the other direction, 800 gives 1 -
        // 0.8 = 0.2.
        QCOMPARE(sensitivity->value(), 950);
        sensitivity->setValue(800);
        QCOMPARE(sensor->sensitivity(), 0.2f);
    }

    void oneStepPerDragAndColour()
    {
        Inspector i;
        auto graphic = i.add(OverlayKind::Image);
        graphic->setImage(solid(40, 40, Qt::red));
        emit i.canvas->objectAttributesChanged();
        const int steps = i.undo().undoCount();
        auto* opacity = i.get<QSlider>("_imageOpacitySlider");
        // Pressing and releasing the slider brackets the seven values from 900 down to 300, which
        // together must make one undo step.
        opacity->setSliderDown(true);
        for (int v = 900; v >= 300; v -= 100) {
            opacity->setValue(v);
            // Events are handled between the values, as in a real drag, so the single step cannot
            // merely come from all values arriving in one pass.
            QCoreApplication::processEvents();
        }
        opacity->setSliderDown(false);
        QCOMPARE(i.undo().undoCount(), steps + 1);
        QCOMPARE(i.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_OPACITY"));
        // One undo must return to the opacity before the drag, 1.0, not to the previous value of
        // 0.4, and the slider must follow the model back.
        i.undo().undo();
        QCOMPARE(graphic->opacity(), 1.0f);
        QCOMPARE(opacity->value(), 1000);

        // A colour chosen in the dialog is one step.
        auto text = i.add(OverlayKind::Text);
        auto* shadow = i.get<ColorWell>("_dropshadowColorWell");
        QVERIFY(shadow->isEnabled());
        const int before = i.undo().undoCount();
        shadow->click();
        QTRY_VERIFY(shadow->dialog());
        // The dialog's signal is emitted directly, so no colour has to be picked on screen. The
        // shadow well writes attribute 2, the same index its switch turns off below.
        emit shadow->dialog()->colorSelected(Qt::yellow);
        i.undo().closeImplicitGroup();
        QCOMPARE(text->getAttributeColor(2), QColor(Qt::yellow));
        QCOMPARE(i.undo().undoCount(), before + 1);
        // Its switch off disables the well.
        i.get<QCheckBox>("_dropshadowColorSwitch")->click();
        QVERIFY(!text->getAttributeFlag(2));
        QVERIFY(!shadow->isEnabled());
    }

    void fontChangeUndoes()
    {
        Inspector i;
        auto text = i.add(OverlayKind::Text);
        const QString family = text->font().family();
        auto* fonts = i.get<QComboBox>("_fontPopUp");
        QCOMPARE(fonts->currentText(), family);
        const int serif = fonts->findText("DejaVu Serif");
        // findText gives -1 when the family is not listed, so this test needs DejaVu Serif
        // installed.
        QVERIFY(serif >= 0);
        fonts->setCurrentIndex(serif);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so
        // the test emits it itself.
        emit fonts->activated(serif);
        QCOMPARE(text->font().family(), QString("DejaVu Serif"));
        i.undo().closeImplicitGroup();
        QCOMPARE(i.undo().undoActionName(), Strings::localized("UNDO_OVERLAY_TYPEFACE"));
        i.undo().undo();
        QCOMPARE(text->font().family(), family);
        QCOMPARE(fonts->currentText(), family);
    }

    void canvasSizes()
    {
        BeepCounter beep;
        Inspector i;
        int posted = 0;
        // The observer listens to this document only and counts into a local variable, so the test
        // can tell a refused size from an applied one.
        auto token = NotificationCenter::defaultCenter().addObserver(
            Notify::CanvasSizeChanged, &i.document, [&](const Notification&) { ++posted; });
        auto* sizes = i.get<QComboBox>("_canvasSizePopup");
        QCOMPARE(sizes->currentText(), Strings::localized("CANVAS_SIZE_AUTO"));
        QCOMPARE(i.get<QLineEdit>("_canvasSizeField")->text(), QString("640 x 480"));
        const int custom = sizes->findText(Strings::localized("CANVAS_SIZE_CUSTOM"));
        sizes->setCurrentIndex(custom);
        emit sizes->activated(custom);
        QDialog* sheet = i.inspector->customSizeSheet();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        QCOMPARE(i.inspector->customWidthField()->text(), QString("640"));
        auto apply = sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply);
        // 15 x 200 is refused as a whole: one beep, the sheet stays open and no notification is
        // posted.
        i.inspector->customWidthField()->setText("15");
        i.inspector->customHeightField()->setText("200");
        apply->click();
        QCOMPARE(beep.beeps, 1);
        QVERIFY(sheet->isVisible());
        QCOMPARE(posted, 0);
        i.inspector->customWidthField()->setText("320");
        i.inspector->customHeightField()->setText("240");
        apply->click();
        QCOMPARE(posted, 1);
        // The sheet may take a moment to go, hence the wait; the local sheet pointer must not be
        // used after this.
        QTRY_VERIFY(!i.inspector->customSizeSheet());
        QCOMPARE(i.canvas->preferedCanvasSize(), QSizeF(320, 240));
        QCOMPARE(sizes->currentText(), QString("320 x 240"));
        QVERIFY(i.get<QLineEdit>("_canvasSizeField")->text().isEmpty());

        // A size the pop-up does not list is added last and selected.
        QVERIFY(i.canvas->setPreferedCanvasSize(QSizeF(500, 300)));
        QCOMPARE(sizes->currentIndex(), sizes->count() - 1);
        QCOMPARE(sizes->currentText(), QString("500 x 300"));
    }

    void dropWellSwitchesToAnAddress()
    {
        Inspector i;
        auto graphic = i.add(OverlayKind::Image);
        auto* well = i.get<GenericDragReceiverView>("_imagePathDrop");
        const QString dir = TestSupport::makeDir("well");
        // PNG is lossless, so the pixel read back after the drop can be compared with pure green.
        QVERIFY(solid(8, 8, Qt::green).save(dir + "/g.png"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir + "/g.png")});
        QVERIFY(i.inspector->canHandleDrag(&data));
        // The handler is called directly with the well as the target; the path must reach the
        // field and the picture must be loaded into the selected graphic.
        i.inspector->handleDrag(&data, QPointF(), well);
        QCOMPARE(i.get<QLineEdit>("_imagePathField")->text(), dir + "/g.png");
        QCOMPARE(graphic->objectImage().pixelColor(1, 1), QColor(Qt::green));
        // A drop anywhere else does nothing.
        QMimeData other;
        other.setUrls({QUrl::fromLocalFile(dir + "/none.png")});
        // With no target the drop is ignored, so the graphic keeps the path from the first drop.
        i.inspector->handleDrag(&other, QPointF(), nullptr);
        QCOMPARE(graphic->objectText(), dir + "/g.png");
        QCOMPARE(i.get<QComboBox>("_imagePathKindPopUp")->currentIndex(), 0);
    }
};

// Provides main() with an application object. The moc include after it is needed because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(OverlayInspectorTest)
#include "tst_OverlayInspector.moc"
