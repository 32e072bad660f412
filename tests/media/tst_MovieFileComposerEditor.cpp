/*
 * Drives the movie composer's editor through its widgets, by clicks and finished text edits, and
 * then compares the exporter, the undo history and the widgets with each other. Tests that need
 * undo build a CamDocument and take the composer of its format stage, while the test of the limit
 * controls works on a bare composer. Undo steps are closed by hand, because the tests check what
 * one step takes back. The beep counter runs on through the whole run, so a test has to compare it
 * with the value it had at its own start.
 */
#include "media/MovieFileComposer.h"
#include "media/ui/MovieFileComposerEditor.h"
#include "media/ui/MovieSettingsDialog.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

namespace {

// Switches the document's format stage to the movie composer and returns the composer the stage
// then holds, so the document must outlive the reference.
MovieFileComposer& movieComposerOf(CamDocument& document)
{
    auto* stage = document.stage<HXFormatStage>();
    stage->composerChanged(Strings::localized("COMPOSER_MOVIE_FILE"));
    // Switching the composer can itself leave an undo action. Dropping the stage's actions lets
    // the tests read canUndo() as "the editor registered something".
    document.undoManager().removeAllActions(stage);
    return *qobject_cast<MovieFileComposer*>(stage->curComposer());
}

// Finds a widget by object name at any depth below the editor, so renaming a widget in the editor
// breaks these tests. Q_ASSERT is compiled out of release builds, where a missing name would give
// a null pointer to the caller.
template <class T> T* child(QWidget& editor, const char* name)
{
    T* widget = editor.findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT(widget);
    return widget;
}

} // namespace

class MovieFileComposerEditorTest : public QObject
{
    Q_OBJECT

    int m_beeps = 0;

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        // Counts beeps instead of sounding them, which lets a test check that a refusal was
        // audible.
        Beep::setHandler([this] { ++m_beeps; });
    }

    void madeThroughTheRegistry()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        std::unique_ptr<QWidget> editor(CreateComposerEditor(composer, nullptr));
        QVERIFY(qobject_cast<MovieFileComposerEditor*>(editor.get()));
        QCOMPARE(child<QLineEdit>(*editor, "fileNameEditField")->text(), "camfile.mov");
        QCOMPARE(child<QLabel>(*editor, "settingsField")->text(),
                 composer.imageExporter()->description());
        QCOMPARE(child<QLabel>(*editor, "movieDurationField")->text(),
                 Strings::localized("NO_CACHED_MOVIE"));
        QVERIFY(!child<QPushButton>(*editor, "clearMovieButton")->isEnabled());

        // A movie of 61 frames of one second.
        document.setOnline(true);
        QImage picture(16, 16, QImage::Format_RGB888);
        picture.fill(Qt::blue);
        for (int i = 0; i < 61; ++i)
            QVERIFY(composer.composeImage(picture));
        // The label is read only after the views were asked to refresh. The 61 seconds must carry
        // into the minutes: the text gets 0, "01" and "01", the first part without padding and the
        // other two with two digits.
        composer.refreshViews();
        QCOMPARE(child<QLabel>(*editor, "movieDurationField")->text(),
                 Strings::localized("CACHED_MOVIE_DURATION").arg(0).arg("01").arg("01"));
        QVERIFY(child<QPushButton>(*editor, "clearMovieButton")->isEnabled());
        child<QPushButton>(*editor, "clearMovieButton")->click();
        // The button has to empty the exporter as well as reset the label, so both are checked
        // after the click.
        QVERIFY(!composer.imageExporter()->canDispose());
        QCOMPARE(child<QLabel>(*editor, "movieDurationField")->text(),
                 Strings::localized("NO_CACHED_MOVIE"));
    }

    // The size fields need the limit on and type 0, the duration fields the limit on and type 1.
    // The overwrite choice needs just the limit, and the permutations switch needs the limit
    // together with complete delivery, which is why the last row turns that one control off.
    void limitControlsFollowTheSwitches_data()
    {
        QTest::addColumn<bool>("limit");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("deliverComplete");
        QTest::addColumn<bool>("sizeOn");
        QTest::addColumn<bool>("durationOn");
        QTest::addColumn<bool>("actionsOn");
        QTest::addColumn<bool>("permutationsOn");
        QTest::newRow("limit off") << false << 1 << true << false << false << false << false;
        QTest::newRow("size") << true << 0 << true << true << false << true << true;
        QTest::newRow("duration") << true << 1 << true << false << true << true << true;
        QTest::newRow("deliver complete off")
            << true << 1 << false << false << true << true << false;
    }
    void limitControlsFollowTheSwitches()
    {
        QFETCH(bool, limit);
        QFETCH(int, type);
        QFETCH(bool, deliverComplete);
        QFETCH(bool, sizeOn);
        QFETCH(bool, durationOn);
        QFETCH(bool, actionsOn);
        QFETCH(bool, permutationsOn);
        MovieFileComposer composer;
        // The exporter is set up before the editor exists, so this checks the state the editor
        // takes over when it is built, not its reaction to later changes.
        composer.imageExporter()->setLimitEnabled(limit);
        composer.imageExporter()->setLimitType(type);
        composer.imageExporter()->setDeliverComplete(deliverComplete);
        MovieFileComposerEditor editor(composer);
        QCOMPARE(child<QCheckBox>(editor, "limitSwitch")->isChecked(), limit);
        // The radio button shows the stored type even while the limit is off: the "limit off" row
        // has type 1 and still expects the duration button to be checked.
        QCOMPARE(child<QRadioButton>(editor, type == 0 ? "limitSizeCell" : "limitDurationCell")
                     ->isChecked(),
                 true);
        QCOMPARE(child<QLineEdit>(editor, "limitFileSizeField")->isEnabled(), sizeOn);
        QCOMPARE(child<QComboBox>(editor, "limitFileSizeUnitPopUp")->isEnabled(), sizeOn);
        QCOMPARE(child<QLineEdit>(editor, "limitDurationField")->isEnabled(), durationOn);
        QCOMPARE(child<QComboBox>(editor, "limitDurationUnitsPopUp")->isEnabled(), durationOn);
        QCOMPARE(child<QRadioButton>(editor, "limitOverwriteCell")->isEnabled(), actionsOn);
        QCOMPARE(child<QRadioButton>(editor, "limitSizeCell")->isEnabled(), limit);
        QCOMPARE(child<QLabel>(editor, "limitReachedLabel")->isEnabled(), limit);
        QCOMPARE(child<QCheckBox>(editor, "deliverCompleteSwitch")->isEnabled(), limit);
        QCOMPARE(child<QCheckBox>(editor, "allowPermutationsSwitch")->isEnabled(), permutationsOn);
    }

    void controlsGoThroughUndoableActions()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        MovieExporter& writer = *composer.imageExporter();
        UndoManager& undo = document.undoManager();
        MovieFileComposerEditor editor(composer);

        // The chosen limit type again is no change.
        child<QRadioButton>(editor, "limitDurationCell")->click();
        QVERIFY(!undo.canUndo());
        child<QRadioButton>(editor, "limitSizeCell")->click();
        // Ends the current undo group, so that the next change becomes a step of its own instead
        // of joining this one.
        undo.closeImplicitGroup();
        QCOMPARE(writer.limitType(), 0);
        QVERIFY(child<QLineEdit>(editor, "limitFileSizeField")->isEnabled());

        QLineEdit* size = child<QLineEdit>(editor, "limitFileSizeField");
        size->setText("1.5");
        // QLineEdit::setText() clears the modified flag, so it is set again to make the text look
        // typed. The signal is emitted by hand because no key press or loss of focus happens here.
        size->setModified(true);
        emit size->editingFinished();
        undo.closeImplicitGroup();
        // This second edit is left without editingFinished on purpose, so that the click below
        // finds it still pending.
        size->setText("2");
        size->setModified(true);
        // Another control commits the pending edit before it acts.
        child<QRadioButton>(editor, "limitDropFirstCell")->click();
        undo.closeImplicitGroup();
        QCOMPARE(writer.limitSize(), 2.0f);
        QCOMPARE(writer.limitAction(), 2);
        // The committed size and the new action share one group, so a single undo takes back both:
        // the action from 2 to 1 and the size from 2 to 1.5, the value of the step before.
        undo.undo();
        QCOMPARE(writer.limitAction(), 1);
        QCOMPARE(writer.limitSize(), 1.5f);
        QCOMPARE(size->text(), "1.5");

        child<QCheckBox>(editor, "webOptimizeSwitch")->click();
        undo.closeImplicitGroup();
        QVERIFY(!writer.webOptimize());
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_WEBOPTIMIZE"));
        undo.undo();
        QVERIFY(child<QCheckBox>(editor, "webOptimizeSwitch")->isChecked());
    }

    void pathNamesRefused()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        QWidget window;
        // The window owns the editor, and it is also where the message box is looked up below.
        auto* editor = new MovieFileComposerEditor(composer, &window);
        QLineEdit* name = child<QLineEdit>(*editor, "fileNameEditField");
        const int beeps = m_beeps;
        name->setText("../outside.mov");
        name->setModified(true);
        // The checks run straight after this signal, so the warning must be shown without
        // blocking, and the field must already be back at the old name.
        emit name->editingFinished();
        QCOMPARE(composer.fileName(), "camfile.mov");
        QCOMPARE(name->text(), "camfile.mov");
        QCOMPARE(m_beeps, beeps + 1);
        QVERIFY(window.findChild<QMessageBox*>());
        QVERIFY(!document.undoManager().canUndo());
    }

    void settingsDialog()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        MovieExporter& writer = *composer.imageExporter();
        UndoManager& undo = document.undoManager();
        QWidget window;
        auto* editor = new MovieFileComposerEditor(composer, &window);
        // Clicks the settings button and returns the dialog found under the window. The click must
        // not block until the dialog closes, or the test could not operate it.
        auto openDialog = [&] {
            child<QPushButton>(*editor, "settingsButton")->click();
            return window.findChild<MovieSettingsDialog*>();
        };

        MovieSettingsDialog* cancelled = openDialog();
        QVERIFY(cancelled);
        cancelled->findChild<QSlider*>("qualitySlider")->setValue(100);
        cancelled->reject();
        // The rejected dialog goes away only once events are processed. Waiting for that matters,
        // since otherwise the next lookup could return the old dialog instead of the new one.
        QTRY_VERIFY(!window.findChild<MovieSettingsDialog*>());
        QVERIFY(!undo.canUndo());
        QCOMPARE(writer.codecQuality(), 512);

        MovieSettingsDialog* dialog = openDialog();
        QVERIFY(dialog);
        dialog->findChild<QSlider*>("qualitySlider")->setValue(900);
        dialog->findChild<QComboBox*>("frameRatePopUp")->setEditText("0");
        dialog->accept(); // refused: no frame rate
        QVERIFY(dialog->isVisible());
        dialog->findChild<QComboBox*>("frameRatePopUp")->setEditText("15");
        dialog->accept();
        undo.closeImplicitGroup();
        QCOMPARE(writer.codecQuality(), 900);
        // Durations count 600 units to the second, so 15 frames a second give 600 / 15 = 40 units
        // a frame. The 600 expected after the undo is one frame a second.
        QCOMPARE(writer.sampleDuration(), 40);
        QCOMPARE(child<QLabel>(*editor, "settingsField")->text(), writer.description());
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_FORMATOPTIONS"));
        // Accepting the dialog is one step, so one undo brings back both the quality and the frame
        // duration.
        undo.undo();
        QCOMPARE(writer.codecQuality(), 512);
        QCOMPARE(writer.sampleDuration(), 600);
    }
};

QTEST_MAIN(MovieFileComposerEditorTest)
#include "tst_MovieFileComposerEditor.moc"
