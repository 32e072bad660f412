/*
 * Drives the schedule panel with simulated mouse and keyboard input and checks that the right
 * values, and no others, reach the stage behind it. Each test builds a Panel first, adjusts the
 * stage or the overlay where needed, and only then constructs and shows the view, so the widgets
 * start from the state under test. Input then goes to widgets looked up by name, and the checks
 * compare widget text, stage values, the upload timer and the undo stack. Time passes only where a
 * test advances the fixture's clock, which makes exact timer values comparable.
 */
#include "overlay/HXOverlayStage.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/ui/ActiveHoursGrid.h"
#include "pipeline/ui/HXScheduleStagePanel.h"
#include "platform/Strings.h"
#include "support/FakeScheduleClock.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

// Reports one sensor area or none. The flag is read on each call, so a test can change the answer
// after the document is built.
class StandInOverlay : public HXOverlayStage
{
public:
    QVariantList sensorArray() const override
    {
        return hasSensors ? QVariantList{QVariantMap{{"bounds", "{{0, 0}, {10, 10}}"}}}
                          : QVariantList();
    }
    bool hasSensors = false;
};

// A document on a clock that stands still, with the stand-in overlay stage.
struct Panel
{
    std::shared_ptr<FakeScheduleClock> clock =
        std::make_shared<FakeScheduleClock>(QDateTime(QDate(2027, 1, 4), QTime(10, 0)));
    std::unique_ptr<CamDocument> document;
    // Neither pointer owns its stage: the document's stage list does, so both are valid only as
    // long as the document lives.
    HXScheduleStage* stage = nullptr;
    StandInOverlay* overlay = nullptr;

    Panel()
    {
        // The clock has to be installed before the document and its stages are built, because it
        // is taken out again at the end of this constructor. Later calls to advance() reach the
        // timer only if the stage picked the clock up in between.
        ScheduleClock::setShared(clock);
        document = std::make_unique<CamDocument>();
        StageList stages = CamDocument::buildStagesArray(document.get());
        auto standIn = std::make_shared<StandInOverlay>();
        standIn->setDocument(document.get());
        overlay = standIn.get();
        stages[1] = standIn;
        document->setStages(std::move(stages));
        // Looked up after setStages(), so the pointer refers to a stage in the list the document
        // finally holds.
        stage = document->stage<HXScheduleStage>();
        ScheduleClock::setShared(nullptr);
    }
};

void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    // Without the selection the keys would be inserted into the old text instead of replacing it.
    // Return then commits the edit.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// The panel's controls by their names in the interface file.
struct Controls
{
    explicit Controls(QWidget& view) : view(view) {}
    template <class T = QWidget> T* get(const char* name) const
    {
        T* child = view.findChild<T*>(QString::fromLatin1(name));
        // A missing name or a wrong widget type ends the whole run here, so callers can use the
        // result without a null check.
        if (!child) qFatal("no control %s", name);
        return child;
    }
    QWidget& view;
};

// A click on a check box's indicator: the box itself may be wider than its text.
void click(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

} // namespace

class HXScheduleStageViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    // Each control applies its own value: a rounded display never flows back.
    void controlsApplyOnlyTheirOwnValue()
    {
        Panel panel;
        HXScheduleStage& s = *panel.stage;
        // Set before the view is built, so that the sensor controls are shown and can be clicked
        // further down.
        panel.overlay->hasSensors = true;
        HXScheduleStagePanel view(&s);
        view.show();
        Controls ui(view);
        QCOMPARE(ui.get<QLineEdit>("uploadRateField")->text(), QString("4"));

        type(ui.get<QLineEdit>("uploadRateField"), "2.5");
        // The field counts minutes here: 2.5 * 60 = 150 seconds. With 100 of them gone on the
        // clock, 50 must remain.
        QCOMPARE(s.uploadInterval(), 150.0);
        panel.clock->advance(100);
        QCOMPARE(s.deliverTimer()->secondsToNextTick(), 50.0);

        ui.get<QComboBox>("timeUnitPopUp")->setCurrentIndex(HXScheduleStage::Hours);
        // QComboBox emits activated() only for a choice by the user, not for setCurrentIndex(), so
        // the signal is sent by hand.
        emit ui.get<QComboBox>("timeUnitPopUp")->activated(HXScheduleStage::Hours);
        QCOMPARE(s.timeUnit(), qint32(HXScheduleStage::Hours));
        // 150 / 3600 is 0.041666..., shown as 0.0417. Read back, that text would give 150.12
        // seconds, so the exact 150 below proves that the display was not applied.
        QCOMPARE(ui.get<QLineEdit>("uploadRateField")->text(), QString("0.0417"));
        QCOMPARE(s.uploadInterval(), 150.0);

        // Leaving the field untouched, and editing other controls, keep 150 seconds.
        emit ui.get<QLineEdit>("uploadRateField")->editingFinished();
        click(ui.get<QCheckBox>("useSensorsSwitch"));
        QVERIFY(s.useSensors());
        ui.get<ActiveHoursGrid>("scheduleMatrix")->setFocus();
        QTest::mouseClick(ui.get<ActiveHoursGrid>("scheduleMatrix"), Qt::LeftButton, {},
                          ui.get<ActiveHoursGrid>("scheduleMatrix")->cellCenter(10, 1));
        ui.get<QComboBox>("sensorPostTriggerActionPopUp")
            ->setCurrentIndex(HXScheduleStage::KeepUploading);
        emit ui.get<QComboBox>("sensorPostTriggerActionPopUp")
            ->activated(HXScheduleStage::KeepUploading);
        QCOMPARE(ui.get<QLineEdit>("sensorPostTriggerTimeField")->text(), QString("1"));
        type(ui.get<QLineEdit>("sensorPostTriggerTimeField"), "1.5");
        // This field stays in minutes although the upload rate is now shown in hours: 1.5 * 60 =
        // 90.
        QCOMPARE(s.sensorsUploadDuration(), 90.0);
        QCOMPARE(s.sensorsResetDelayInterval(), 3.0);
        QCOMPARE(s.uploadInterval(), 150.0);
        // The clock has not moved since the last timer check. Had one of these edits restarted the
        // timer, a full 150 seconds would remain.
        QCOMPARE(s.deliverTimer()->secondsToNextTick(), 50.0);

        // A half-typed value is applied before another control acts.
        ui.get<QLineEdit>("checkSensorsRateField")->setFocus();
        ui.get<QLineEdit>("checkSensorsRateField")->selectAll();
        // No Return follows, so the 5 is still an uncommitted edit when the click arrives. Both
        // the interval and the switch must come out changed.
        QTest::keyClicks(ui.get<QLineEdit>("checkSensorsRateField"), "5");
        click(ui.get<QCheckBox>("useTimeIntervalSwitch"));
        QCOMPARE(s.checkSensorsInterval(), 5.0);
        QVERIFY(!s.useTimeInterval());
    }

    void refreshingChangesNoSetting_data()
    {
        QTest::addColumn<bool>("useTime");
        QTest::addColumn<bool>("useSensors");
        QTest::addColumn<bool>("hasSensors");
        // The first three columns are input, this one and the next are expectations. The group is
        // shown if there are sensor areas or the sensor trigger is on, so a stage already using
        // sensors keeps its controls even while the overlay reports none.
        QTest::addColumn<bool>("sensorGroupShown");
        QTest::addColumn<bool>("timeSwitchEnabled");
        QTest::newRow("motion only, canvas not loaded") << false << true << false << true << true;
        // A checked switch is never greyed, not even as the only trigger.
        QTest::newRow("time only, no sensor areas") << true << false << false << false << true;
        QTest::newRow("time only, sensor areas") << true << false << true << true << true;
        QTest::newRow("nothing, no sensor areas") << false << false << false << false << true;
        QTest::newRow("nothing, sensor areas") << false << false << true << true << true;
    }

    void refreshingChangesNoSetting()
    {
        QFETCH(bool, useTime);
        QFETCH(bool, useSensors);
        QFETCH(bool, hasSensors);
        QFETCH(bool, sensorGroupShown);
        QFETCH(bool, timeSwitchEnabled);
        Panel panel;
        HXScheduleStage& s = *panel.stage;
        // These direct setter calls are covered by the undo and edited checks below too: they must
        // leave no undo step either.
        s.setUseTimeInterval(useTime);
        s.setUseSensors(useSensors);
        panel.overlay->hasSensors = hasSensors;
        // Only the timer's existence is recorded, whatever it is for this row; a refresh may
        // neither create nor drop it.
        const bool hadDeliverTimer = s.deliverTimer();

        HXScheduleStagePanel view(&s);
        view.show();
        s.refreshViews();
        Controls ui(view);
        QCOMPARE(s.useTimeInterval(), useTime);
        QCOMPARE(s.useSensors(), useSensors);
        QCOMPARE(bool(s.deliverTimer()), hadDeliverTimer);
        QVERIFY(!panel.document->undoManager().canUndo());
        QVERIFY(!panel.document->isDocumentEdited());
        // isHidden() tells whether this widget itself was hidden, regardless of whether its
        // parents are on screen.
        QCOMPARE(!ui.get<QWidget>("sensorSettingsView")->isHidden(), sensorGroupShown);
        QCOMPARE(ui.get<QCheckBox>("useTimeIntervalSwitch")->isChecked(), useTime);
        QCOMPARE(ui.get<QCheckBox>("useTimeIntervalSwitch")->isEnabled(), timeSwitchEnabled);
        QCOMPARE(ui.get<QLineEdit>("uploadRateField")->isEnabled(), useTime);
        QCOMPARE(ui.get<QLineEdit>("checkSensorsRateField")->isEnabled(), useSensors);

        // The warning belongs to a stage with neither trigger. One click on the time switch must
        // then clear both text and icon.
        const bool warned = !useTime && !useSensors;
        QCOMPARE(ui.get<QLabel>("alertTextField")->text(),
                 warned ? Strings::localized("MSG_NOT_CONFIG") : QString());
        QCOMPARE(ui.get<QLabel>("alertIcon")->pixmap().isNull(), !warned);
        if (warned) {
            click(ui.get<QCheckBox>("useTimeIntervalSwitch"));
            QVERIFY(s.useTimeInterval());
            QVERIFY(ui.get<QLabel>("alertTextField")->text().isEmpty());
            QVERIFY(ui.get<QLabel>("alertIcon")->pixmap().isNull());
        }
    }

    void theGrid()
    {
        Panel panel;
        HXScheduleStage& s = *panel.stage;
        HXScheduleStagePanel view(&s);
        view.show();
        ActiveHoursGrid* grid = Controls(view).get<ActiveHoursGrid>("scheduleMatrix");
        UndoManager& undo = panel.document->undoManager();
        const QStringList original = s.activePeriods();

        // A plain click selects that cell alone; the list is rebuilt from the grid.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellCenter(9, 1));
        undo.closeImplicitGroup();
        // The hour comes first in a period string, then the day.
        QCOMPARE(s.activePeriods(), QStringList{"{9, 1}"});
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_SCHEDULE_ACTIVE"));
        undo.undo();
        QCOMPARE(s.activePeriods(), original);
        // Undo changes the stage without a click, so the grid has to follow the stage.
        QCOMPARE(grid->week(), s.activeWeek());
        undo.redo();
        QCOMPARE(s.activePeriods(), QStringList{"{9, 1}"});

        // A drag selects the run between the two cells in reading order, across days.
        QTest::mousePress(grid, Qt::LeftButton, Qt::ControlModifier, grid->cellCenter(22, 1));
        QTest::mouseMove(grid, grid->cellCenter(3, 1));
        // The first move goes back to hour 3, the second on to the next day. None of hours 3 to 21
        // may stay selected, so the run is worked out anew from the pressed cell at each move.
        // Control keeps the earlier cell {9, 1}.
        QTest::mouseMove(grid, grid->cellCenter(1, 2));
        QTest::mouseRelease(grid, Qt::LeftButton, Qt::ControlModifier, grid->cellCenter(1, 2));
        QCOMPARE(s.activePeriods(),
                 QStringList({"{9, 1}", "{22, 1}", "{23, 1}", "{0, 2}", "{1, 2}"}));

        // Control on a selected cell removes; Shift extends from the last press.
        QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, grid->cellCenter(23, 1));
        QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, grid->cellCenter(1, 1));
        QStringList expected;
        // The last press was on hour 23, which it had just removed. Extending from there to hour 1
        // brings 23 back and fills the day except hour 0, while the two cells of the next day
        // stay.
        for (int hour = 1; hour <= 23; ++hour)
            expected << HXScheduleStage::periodString(hour, 1);
        expected << "{0, 2}"
                 << "{1, 2}";
        QCOMPARE(s.activePeriods(), expected);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(HXScheduleStageViewTest)
#include "tst_HXScheduleStagePanel.moc"
