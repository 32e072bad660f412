/*
 * Drives the schedule stage through a whole document on a fake clock and checks what it does as a
 * list of strings. Rig builds that document, swaps in its own overlay and destination stages, and
 * turns notifications and log entries into "event@seconds" entries. Tables supply settings, clock
 * steps and the expected entries, so a test configures first, then runs the steps, then compares.
 * Other tests cover calendar strings, undo, scripting and the archive, including values that are
 * out of range or of the wrong type. The last ones check the order of observers and the end of all
 * timers on shutdown.
 */
#include "app/AppDelegate.h"
#include "overlay/HXOverlayStage.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Archive.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/FakeScheduleClock.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>

namespace {

// Calendar tests read local time: one zone with summer time for all of them.
[[maybe_unused]] const bool g_zone = (qputenv("TZ", "Europe/Berlin"), tzset(), true);

// Expected texts go through the same lookup as the shown ones, so the tests compare like with like
// in whatever language is loaded.
QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}
// Fifteen digits in 'g' format drop trailing zeros and hide binary noise: 240.0 becomes "240",
// 240.5 stays "240.5". Timeline entries and settings strings depend on this spelling.
QString num(double v)
{
    return QString::number(v, 'g', 15);
}

// Monday 4 January 2027 at the given time.
QDateTime monday(int hour, int minute = 0, int second = 0)
{
    // This is local time. Monday is day 1 in the "{hour, day}" strings, because they count days
    // from Sunday as 0.
    return QDateTime(QDate(2027, 1, 4), QTime(hour, minute, second));
}

// The overlay stage as the schedule stage sees it: motion at the whole seconds
// of the clock that the test names, and sensor areas when asked for.
class StandInOverlay : public HXOverlayStage
{
public:
    // Must be the clock the Rig moves, since motion is looked up by its elapsed seconds.
    explicit StandInOverlay(std::shared_ptr<ScheduleClock> clock) : m_clock(std::move(clock)) {}
    QVariantList sensorArray() const override
    {
        if (!hasSensors) return {};
        return {QVariantMap{{QStringLiteral("bounds"), QStringLiteral("{{0, 0}, {10, 10}}")}}};
    }
    bool checkSensors() override
    {
        // Counted on every call, with or without motion, so the shutdown test can prove that
        // checking has stopped.
        ++checks;
        // Rounding to the nearest second absorbs small errors from advancing in fractions: a check
        // at 4.9999999 s still counts as second 5.
        const auto second = std::llround(double(m_clock->monotonicNanoseconds()) / 1e9);
        return motionAt.count(second) > 0;
    }
    // Seconds since the start of the clock at which a check reports motion. It is a set, so naming
    // a second twice changes nothing.
    std::set<long long> motionAt;
    bool hasSensors = false;
    int checks = 0;

private:
    std::shared_ptr<ScheduleClock> m_clock;
};

// A document on a hand-moved clock, with the stand-in overlay stage and a
// timeline of what the schedule stage did, as "event@seconds".
// A destination stage that leaves requests unanswered: the timeline says when runs end.
class StandInDestination : public HXDestinationStage
{
public:
    // Calls the HXStage version directly and passes over the one in HXDestinationStage, so nothing
    // that one sets up takes part. A run then ends only when a step posts "done" or "skipped".
    void setDocument(CamDocument* document) override { HXStage::setDocument(document); }
};

// The raw stage pointers refer to stages held by the document, so they are valid only while it
// lives and keeps this stage list. One Rig serves one test row, which keeps rows independent of
// each other.
struct Rig
{
    std::shared_ptr<FakeScheduleClock> clock;
    std::unique_ptr<CamDocument> document;
    HXScheduleStage* schedule = nullptr;
    StandInOverlay* overlay = nullptr;
    // The timeline in the order things happened. Entries from the "line" and "duration" steps
    // carry no time.
    QStringList events;
    // Keep the observers registered; clearing the list ends them.
    std::vector<ObserverToken> tokens;

    explicit Rig(const QDateTime& start)
    {
        clock = std::make_shared<FakeScheduleClock>(start);
        // The clock is shared just while the document and its stages are being built, so that they
        // take this one, and is withdrawn at the end of that block to keep it out of other tests.
        ScheduleClock::setShared(clock);
        document = std::make_unique<CamDocument>();
        StageList stages = CamDocument::buildStagesArray(document.get());
        auto overlayStage = std::make_shared<StandInOverlay>(clock);
        overlayStage->setDocument(document.get());
        overlay = overlayStage.get();
        // Slots are fixed: 1 is the overlay stage, 4 the schedule stage, 5 the destination stage.
        // Each replacement is linked to the document before it goes into the list.
        stages[1] = overlayStage;
        auto destination = std::make_shared<StandInDestination>();
        destination->setDocument(document.get());
        stages[5] = destination;
        document->setStages(std::move(stages));
        // Looked up after setStages, so the pointer is the stage the document now holds.
        schedule = document->stage<HXScheduleStage>();
        ScheduleClock::setShared(nullptr);

        auto& center = NotificationCenter::defaultCenter();
        auto record = [this](const QString& what) {
            // The stamp is elapsed time, so stepping the wall clock does not shift later entries.
            events << QStringLiteral("%1@%2").arg(what, num(seconds()));
        };
        // The flag in the notification separates the two sources: the stage's own requests carry
        // scheduledTransfer as true, while the "upload-now" step sends false. A missing flag reads
        // as false too.
        tokens.push_back(
            center.addObserver(Notify::DeliverNow, document.get(), [record](const Notification& n) {
                record(n.userInfo.value("scheduledTransfer").toBool() ? "request" : "upload-now");
            }));
        tokens.push_back(center.addObserver(Notify::ActiveStateChanged, document.get(),
                                            [record](const Notification&) { record("active"); }));
        tokens.push_back(center.addObserver(Notify::ResetTransferTimer, document.get(),
                                            [record](const Notification&) { record("reset"); }));
        // Entering and leaving the active hours are recorded from the log, so these entries also
        // prove that the log lines were written and at which point among the other events.
        tokens.push_back(center.addObserver(
            Notify::LogEntriesChanged, document->log().get(), [this, record](const Notification&) {
                // Only the newest entry is read, and it is matched by its ending because text may
                // stand before the message. Entries with other endings leave no trace in the
                // timeline.
                const QString last =
                    document->log()->logEntryAtIndex(document->log()->logEntryCount() - 1);
                if (last.endsWith(text("LOG_ACTIVEPERIOD_ENTER"))) record("enter");
                if (last.endsWith(text("LOG_ACTIVEPERIOD_LEAVE"))) record("leave");
            }));
    }
    // Observers go first: the log observer reads through document, and reset() clears that pointer
    // before deleting the object, so a notification sent during the teardown would meet a null
    // pointer.
    ~Rig()
    {
        tokens.clear();
        document.reset();
    }

    double seconds() const { return double(clock->monotonicNanoseconds()) / 1e9; }
    // Turns an absolute time into the distance still to go, so the steps of a row must be in
    // ascending order.
    void advanceTo(double t) { clock->advance(t - seconds()); }
    // The document is the sender, which is what the observers above filter on.
    void post(const QString& name, const QVariantMap& info = {})
    {
        NotificationCenter::defaultCenter().post(name, document.get(), info);
    }

    // Settings "name=value" separated by blanks.
    void configure(const QString& settings)
    {
        // Settings that are not named keep their defaults, and an empty string changes nothing.
        // Values cannot contain blanks, which is why hours are written "6,1;7,1" and expanded
        // below.
        for (const QString& item : settings.split(' ', Qt::SkipEmptyParts)) {
            const QString name = item.section('=', 0, 0);
            const QString value = item.section('=', 1);
            if (name == "time")
                schedule->setUseTimeInterval(value.toInt());
            else if (name == "trigger")
                schedule->setUploadTriggerType(value.toInt());
            else if (name == "interval")
                schedule->setUploadInterval(value.toDouble());
            else if (name == "sensors")
                schedule->setUseSensors(value.toInt());
            else if (name == "action")
                schedule->setSensorPostTriggerAction(value.toInt());
            else if (name == "window")
                schedule->setSensorsUploadDuration(value.toDouble());
            else if (name == "hours") {
                // Each "hour,day" pair becomes the stored form: "6,1" turns into "{6, 1}".
                QStringList periods;
                for (const QString& p : value.split(';', Qt::SkipEmptyParts))
                    periods << QStringLiteral("{%1}").arg(QString(p).replace(',', ", "));
                // Cell i counts the hours of the week from Sunday midnight: i = 30 gives hour 30 %
                // 24 = 6 on day 30 / 24 = 1, which is Monday at 6:00.
                if (value == "all")
                    for (int i = 0; i < HXScheduleStage::HoursPerWeek; ++i)
                        periods << HXScheduleStage::periodString(i % 24, i / 24);
                // "none" needs its own word, since it has to clear the list and not be taken for a
                // period.
                schedule->setActivePeriods(value == "none" ? QStringList() : periods);
            } else if (name == "motion") {
                // Ranges include both ends: "5-9,15" stands for the seconds 5, 6, 7, 8, 9 and 15.
                for (const QString& s : value.split(',')) {
                    if (s.contains('-'))
                        for (int t = s.section('-', 0, 0).toInt(); t <= s.section('-', 1).toInt();
                             ++t)
                            overlay->motionAt.insert(t);
                    else
                        overlay->motionAt.insert(s.toInt());
                }
            } else
                QFAIL(qPrintable("unknown setting " + name));
        }
    }

    // Steps "<seconds> <verb> [argument]": the clock runs to the time, then the verb acts.
    void run(const QStringList& steps)
    {
        // Timers due up to and including the named second fire before the verb acts. So "7
        // offline" still lets the check at second 7 send its request.
        for (const QString& step : steps) {
            const QStringList parts = step.split(' ');
            advanceTo(parts[0].toDouble());
            // value() yields an empty string when a step has no verb, which then ends in the
            // "unknown step" failure and not in an access past the list.
            const QString verb = parts.value(1);
            // The verbs stand for the world around the stage: the connection, the wall clock, a
            // request by hand and the answers of the destination. "end" does nothing beyond moving
            // the clock.
            if (verb == "online")
                document->setOnline(true);
            else if (verb == "offline")
                document->setOnline(false);
            else if (verb == "wall")
                clock->stepWall(parts[2].toDouble());
            else if (verb == "upload-now")
                post(Notify::DeliverNow, {{"scheduledTransfer", false}});
            else if (verb == "done")
                post(Notify::AllFilesDelivered);
            else if (verb == "skipped")
                post(Notify::DeliverySkipped);
            else if (verb == "duration")
                events << QStringLiteral("duration=%1").arg(num(document->uploadDuration()));
            else if (verb == "line")
                events << QStringLiteral("line=%1").arg(document->nextUpload());
            else if (verb != "end")
                QFAIL(qPrintable("unknown step " + step));
        }
    }
};

// Both ends are included: requests(5, 7) gives request@5, request@6 and request@7.
QStringList requests(int from, int to)
{
    QStringList list;
    for (int t = from; t <= to; ++t)
        list << QStringLiteral("request@%1").arg(t);
    return list;
}

// The stage's own keys in the order they are written; the round-trip test compares the order as
// well. The mix of "key" and "Key" belongs to the stored names and must stay as it is.
const QStringList ScheduleKeys{"activePeriodskey",
                               "useTimeIntervalKey",
                               "uploadTriggerTypekey",
                               "uploadIntervalkey",
                               "uploadIntervalUnitskey",
                               "useSensorsKey",
                               "checkSensorsIntervalKey",
                               "checkSensorsIntervalUnitKey",
                               "sensorPostTriggerActionKey",
                               "sensorsResetDelayIntervalKey",
                               "sensorsResetDelayIntervalUnitKey",
                               "sensorsUploadDurationKey",
                               "sensorsUploadDurationUnitKey"};

// One string for all settings except the active hours, so a single comparison also shows an
// unwanted change elsewhere. Tests that care about the hours append them. Several names here, such
// as "unit" and "check", are not understood by configure.
QString settingsOf(const HXScheduleStage& s)
{
    return QStringList{"time=" + num(s.useTimeInterval()),
                       "trigger=" + num(s.uploadTriggerType()),
                       "interval=" + num(s.uploadInterval()),
                       "unit=" + num(s.timeUnit()),
                       "sensors=" + num(s.useSensors()),
                       "check=" + num(s.checkSensorsInterval()),
                       "checkUnit=" + num(s.checkSensorsIntervalUnit()),
                       "action=" + num(s.sensorPostTriggerAction()),
                       "ignore=" + num(s.sensorsResetDelayInterval()),
                       "ignoreUnit=" + num(s.sensorsResetDelayIntervalUnit()),
                       "window=" + num(s.sensorsUploadDuration()),
                       "windowUnit=" + num(s.sensorsUploadDurationUnit())}
        .join(' ');
}

// Durations are held in seconds whatever the unit says: interval=240 with unit=1 is four minutes,
// and the timer runs at 240. Units are 0 for seconds, 1 for minutes and 2 for hours.
const QString DefaultSettings = QStringLiteral(
    "time=1 trigger=0 interval=240 unit=1 sensors=0 check=1 checkUnit=0 action=0 ignore=3 "
    "ignoreUnit=0 window=60 windowUnit=1");

} // namespace

// Holds no state of its own; whatever a test needs is built inside its slot. A slot whose name
// ends in _data fills the table for the slot of the same name, which then runs once per row.
class HXScheduleStageTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. Preferences are reset so that values from an earlier run
    // cannot colour the defaults, and the archive classes are registered before a test reads a
    // document.
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    // The rows sit on the edges of the default hours, 6:00 to 19:00: the first second of an hour
    // belongs to it, and the period ends with 18:59:59.
    void defaultsAndTheActiveTest_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<bool>("active");
        QTest::newRow("Sunday 5:59") << QDateTime(QDate(2027, 1, 3), QTime(5, 59, 59)) << false;
        QTest::newRow("Sunday 6:00") << QDateTime(QDate(2027, 1, 3), QTime(6, 0)) << true;
        QTest::newRow("Saturday 18:59") << QDateTime(QDate(2027, 1, 9), QTime(18, 59, 59)) << true;
        QTest::newRow("Saturday 19:00") << QDateTime(QDate(2027, 1, 9), QTime(19, 0)) << false;
        // The zone is one hour ahead of UTC in January, so 11:00 UTC is noon here. Moments must be
        // converted to local time before the hour is looked up.
        QTest::newRow("Monday 12:00 in UTC")
            << QDateTime(QDate(2027, 1, 4), QTime(11, 0), Qt::UTC) << true;
        // Read without conversion, 18:30 would still be active; the local 19:30 is not.
        QTest::newRow("Monday 18:30 in UTC is 19:30 here")
            << QDateTime(QDate(2027, 1, 4), QTime(18, 30), Qt::UTC) << false;
    }

    void defaultsAndTheActiveTest()
    {
        QFETCH(QDateTime, moment);
        QFETCH(bool, active);
        HXScheduleStage stage;
        // 13 hours (6 to 18) on 7 days make 91 entries, ordered by day and then by hour.
        QCOMPARE(stage.activePeriods().size(), 91);
        QCOMPARE(stage.activePeriods().first(), QString("{6, 0}"));
        QCOMPARE(stage.activePeriods().last(), QString("{18, 6}"));
        QCOMPARE(settingsOf(stage), DefaultSettings);
        // Timers exist right after construction, without a document. There is no sensor timer
        // because sensors are off by default.
        QVERIFY(stage.deliverTimer());
        QCOMPARE(stage.deliverTimer()->interval(), 240.0);
        QVERIFY(stage.heartbeatTimer());
        QVERIFY(!stage.sensorTimer());
        QCOMPARE(stage.isDateInActivePeriod(moment), active);
    }

    // An empty second column means that the entry is dropped. Blanks and whole decimals are
    // tolerated and rewritten to "{h, d}", while a fraction, a value off the grid or text after
    // the brace rejects the entry.
    void periodStrings_data()
    {
        QTest::addColumn<QVariant>("entry");
        QTest::addColumn<QString>("kept");
        QTest::newRow("canonical") << QVariant("{6, 0}") << "{6, 0}";
        QTest::newRow("no blank") << QVariant("{6,0}") << "{6, 0}";
        QTest::newRow("extra blanks") << QVariant("  { 7 ,  1 } ") << "{7, 1}";
        QTest::newRow("whole number as decimal") << QVariant("{23.0, 6}") << "{23, 6}";
        QTest::newRow("fraction") << QVariant("{6.5, 0}") << "";
        QTest::newRow("hour 24") << QVariant("{24, 0}") << "";
        QTest::newRow("negative hour") << QVariant("{-1, 0}") << "";
        QTest::newRow("day 7") << QVariant("{0, 7}") << "";
        QTest::newRow("far out of the grid") << QVariant("{30, 9}") << "";
        QTest::newRow("trailing text") << QVariant("{6, 0} and more") << "";
        QTest::newRow("three numbers") << QVariant("{6, 0, 1}") << "";
        QTest::newRow("empty") << QVariant("") << "";
        QTest::newRow("huge number") << QVariant("{99999999999999999999, 0}") << "";
        QTest::newRow("not a string") << QVariant(42) << "";
        QTest::newRow("a list") << QVariant(QVariantList{6, 0}) << "";
    }

    // One rule for the file, the scripting and the grid: what is kept is what fires.
    void periodStrings()
    {
        QFETCH(QVariant, entry);
        QFETCH(QString, kept);
        // The entry is given twice, so a result of one string also shows that duplicates collapse.
        const QStringList valid = HXScheduleStage::validPeriods({entry, entry});
        QCOMPARE(valid, kept.isEmpty() ? QStringList() : QStringList{kept});

        HXScheduleStage stage;
        stage.setActiveHours({entry});
        QCOMPARE(stage.activeHours(), valid);
        if (!kept.isEmpty()) {
            // The optional is read without a check, which holds because kept is one of the
            // canonical strings in the table.
            const auto cell = HXScheduleStage::parsePeriod(kept);
            // 3 January 2027 is a Sunday, day 0, so adding the day number lands on the right
            // weekday: "{7, 1}" gives Monday the 4th at 7:00.
            const QDateTime start(QDate(2027, 1, 3).addDays(cell->second), QTime(cell->first, 0));
            QCOMPARE(stage.periodContainingDate(start), kept);
            QVERIFY(stage.isDateInActivePeriod(start));
            // A single entry must switch on exactly one cell of the week.
            QCOMPARE(int(stage.activeWeek().count()), 1);
        }
    }

    // An invalid date in the last column means that there is no next start.
    void nextActivePeriod_data()
    {
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("next");
        QTest::newRow("single hour, an hour after it")
            << "6,1" << monday(7) << QDateTime(QDate(2027, 1, 11), QTime(6, 0));
        QTest::newRow("single hour, an hour before it") << "6,1" << monday(5) << monday(6);
        // From inside a period the answer is the next start and not the current one, here a full
        // week later.
        QTest::newRow("inside it")
            << "6,1" << monday(6, 30) << QDateTime(QDate(2027, 1, 11), QTime(6, 0));
        // Adjacent hours form one period: at 12:30 the answer is Tuesday 6:00, although Monday
        // 13:00 is an active hour too. An empty first column keeps the default hours.
        QTest::newRow("default hours at noon")
            << "" << monday(12, 30) << QDateTime(QDate(2027, 1, 5), QTime(6, 0));
        // The search must wrap from day 6 to day 0: Saturday night leads to Sunday morning.
        QTest::newRow("default hours on Saturday night")
            << "" << QDateTime(QDate(2027, 1, 9), QTime(22, 15))
            << QDateTime(QDate(2027, 1, 10), QTime(6, 0));
        // When each hour is active the period has no beginning, so there is no next start, just as
        // with no active hour.
        QTest::newRow("every hour") << "all" << monday(12) << QDateTime();
        QTest::newRow("no hour") << "none" << monday(12) << QDateTime();
        // 2:00 on 28 March 2027 does not exist here: the hour starts at 3:00 summer time.
        QTest::newRow("an hour that summer time skips")
            << "2,0" << QDateTime(QDate(2027, 3, 27), QTime(12, 0))
            << QDateTime(QDate(2027, 3, 28), QTime(1, 0), Qt::UTC);
    }

    void nextActivePeriod()
    {
        QFETCH(QString, hours);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, next);
        Rig rig(now);
        if (!hours.isEmpty()) rig.configure("hours=" + hours);
        const QDateTime answer = rig.schedule->dateOfNextActivePeriod(rig.clock->now());
        // Validity is compared first; the instants only mean something when both dates are valid.
        QCOMPARE(answer.isValid(), next.isValid());
        if (next.isValid()) QCOMPARE(answer.toUTC(), next.toUTC());
    }

    // Fractions are cut off and not rounded, so 59.9 shows 59 seconds. Hours do not roll over into
    // days: 90061 s is 25 h, 1 min and 1 s. Below one second, and when overdue, the text for "now"
    // takes over.
    void countdown_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("over an hour") << 3725.6 << "01:02:05";
        QTest::newRow("under a minute") << 59.9 << "00:00:59";
        QTest::newRow("a day and more") << 90061.0 << "25:01:01";
        QTest::newRow("under a second") << 0.4 << text("STATUS_NOW");
        QTest::newRow("overdue") << -3.0 << text("STATUS_NOW");
    }

    void countdown()
    {
        QFETCH(double, seconds);
        QFETCH(QString, shown);
        QCOMPARE(HXScheduleStage::countdownText(seconds), shown);
    }

    // The schedule as a state machine: settings, a start, steps on the clock,
    // and the timeline of requests, active-state changes, resets and log lines.
    void stateMachine_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("timeline");

        // The usual opening inside the active hours: going online resets the timer at once, and
        // the calendar check half a second later enters the period and resets it again. Intervals
        // therefore count from 0.5.
        const QStringList enterAt0 = {"reset@0", "active@0.5", "reset@0.5", "enter@0.5"};

        // 0.5 + 240 gives 240.5, then one request every 240 s. No step answers the first request,
        // and still the interval goes on asking.
        QTest::newRow("interval uploads online")
            << monday(10) << "" << QStringList{"0 online", "1000 end"}
            << enterAt0 +
                   QStringList{"request@240.5", "request@480.5", "request@720.5", "request@960.5"};
        // Without a connection nothing is recorded at all, not even entering the period.
        QTest::newRow("interval uploads offline")
            << monday(10) << "" << QStringList{"1000 end"} << QStringList();
        // Coming back at 300 restarts the interval, so requests fall at 540 and 780. There is no
        // second "active" or "enter", because a short loss of connection does not leave the
        // period.
        QTest::newRow("going online resets the timer")
            << monday(10) << "" << QStringList{"0 online", "200 offline", "300 online", "800 end"}
            << enterAt0 + QStringList{"reset@300", "request@540", "request@780"};
        // Going online still resets the timer, but outside the hours its ticks lead to no request.
        QTest::newRow("outside the active hours")
            << monday(20) << "" << QStringList{"0 online", "1 line", "1000 end"}
            << QStringList{"reset@0", "line=" + text("STATUS_SUSPENDED")};
        // 18:50 plus 600 s is 19:00, where the period ends; the request that would be due at 720.5
        // no longer comes.
        QTest::newRow("leaving the active hours")
            << monday(18, 50) << "" << QStringList{"0 online", "1000 end"}
            << enterAt0 + QStringList{"request@240.5", "request@480.5", "active@600", "leave@600"};
        // 5:58 plus 120 s is 6:00. The reset on entering makes the first request fall a full
        // interval later, at 120 + 240 = 360.
        QTest::newRow("entering the active hours")
            << monday(5, 58) << "" << QStringList{"0 online", "400 end"}
            << QStringList{"reset@0", "active@120", "reset@120", "enter@120", "request@360"};
        // One request for the whole period: 7:00 passes at 3660 s without another, since it is not
        // a new start.
        QTest::newRow("period-start upload")
            << monday(5, 59) << "trigger=1" << QStringList{"0 online", "7200 end"}
            << QStringList{"reset@0", "active@60", "reset@60", "enter@60", "request@60"};
        // 7200 s after 5:00 is 7:00, an hour into the period. The start was missed while offline,
        // so the upload is made up as soon as the period is entered.
        QTest::newRow("period-start upload after coming back online")
            << monday(5) << "trigger=1"
            << QStringList{"0 online", "1 offline", "7200 online", "7300 end"}
            << QStringList{"reset@0",      "reset@7200",   "active@7200.5",
                           "reset@7200.5", "enter@7200.5", "request@7200.5"};
        // With no gap between periods there is one upload on first entering and none later. The
        // "done" step is needed, as the line would otherwise report the unfinished upload.
        QTest::newRow("period-start upload with every hour active")
            << monday(5) << "trigger=1 hours=all"
            << QStringList{"0 online", "1 done", "5000 line", "9000 end"}
            << QStringList{"reset@0",
                           "active@0.5",
                           "reset@0.5",
                           "enter@0.5",
                           "request@0.5",
                           "line=" + text("STATUS_NEXTUPLOAD_AT").arg(text("SYNC_TIME_NEVER"))};
        // The period ended at 19:00 while offline and nothing was noted then. Leaving is recorded
        // after the return at 20:00, which is 10800 s from the start.
        QTest::newRow("left while offline")
            << monday(17) << "" << QStringList{"0 online", "1 offline", "10800 online", "10801 end"}
            << enterAt0 + QStringList{"reset@10800", "active@10800.5", "leave@10800.5"};
        // With an empty list the stage stays suspended and never enters a period.
        QTest::newRow("no active hour")
            << monday(10) << "hours=none" << QStringList{"0 online", "1000 line", "2000 end"}
            << QStringList{"reset@0", "line=" + text("STATUS_SUSPENDED")};

        const QStringList sensorsAt0 = {"reset@0", "active@0.5", "reset@0.5", "enter@0.5"};
        // After a request, motion is ignored for 3 s: 6 and 7 are dropped, 8 is exactly 5 + 3 and
        // counts again, 9 falls into the next pause, and 15 is free.
        QTest::newRow("motion with the ignore time")
            << monday(10) << "time=0 sensors=1 motion=5-9,15" << QStringList{"0 online", "30 end"}
            << sensorsAt0 + QStringList{"request@5", "request@8", "request@15"};
        // 18:59:50 plus 10 s is 19:00. The motion at 5 lies inside the hours and uploads; the one
        // at 20 comes after the period has ended.
        QTest::newRow("motion offline and outside the hours")
            << monday(18, 59, 50) << "time=0 sensors=1 motion=5,20"
            << QStringList{"4 online", "30 end"}
            << QStringList{"reset@4",   "active@4.5", "reset@4.5", "enter@4.5",
                           "request@5", "active@10",  "leave@10"};
        // Motion at 5 opens the default window of 60 s with one request per check, 5 to 64. The
        // motion at 35 does not lengthen it; the one at 100 opens a new window that the end of the
        // test cuts short.
        QTest::newRow("an upload window")
            << monday(10) << "time=0 sensors=1 action=1 motion=5,35,100"
            << QStringList{"0 online", "120 end"}
            << sensorsAt0 + requests(5, 64) + requests(100, 120);
        // The window would have lasted until 64, but it does not resume at 8: being offline for
        // one second ends it.
        QTest::newRow("going offline closes the window")
            << monday(10) << "time=0 sensors=1 action=1 window=60 motion=5"
            << QStringList{"0 online", "7 offline", "8 online", "30 end"}
            << sensorsAt0 + requests(5, 7) + QStringList{"reset@8"};
        // Zero means no window at all, not one without an end.
        QTest::newRow("a zero window never uploads")
            << monday(10) << "time=0 sensors=1 action=1 window=0 motion=5-9"
            << QStringList{"0 online", "30 end"} << sensorsAt0;
        // An upload caused by motion leaves the interval alone: its request still comes at 240.5,
        // not at 340.
        QTest::newRow("motion with the time interval")
            << monday(10) << "sensors=1 motion=100" << QStringList{"0 online", "300 end"}
            << sensorsAt0 + QStringList{"request@100", "request@240.5"};

        // Elapsed times run on the monotonic clock, calendar decisions on the wall clock.
        QTest::newRow("clock stepped back during the ignore time")
            << monday(10) << "time=0 sensors=1 motion=5,9"
            << QStringList{"0 online", "6 wall -7200", "30 end"}
            << sensorsAt0 + QStringList{"request@5", "request@9"};
        // A window measured by the wall clock would stay open two hours longer; measured by
        // elapsed time it ends after its 10 requests.
        QTest::newRow("clock stepped back during a window")
            << monday(10) << "time=0 sensors=1 action=1 window=10 motion=5"
            << QStringList{"0 online", "6 wall -7200", "40 end"} << sensorsAt0 + requests(5, 14);
        // At 100 s the wall clock goes back to 9:01:40, still within the active hours, so the pace
        // shows no change.
        QTest::newRow("clock stepped back: the interval keeps its pace")
            << monday(10) << "" << QStringList{"0 online", "100 wall -3600", "500 end"}
            << enterAt0 + QStringList{"request@240.5", "request@480.5"};
        // 6:10 plus 100 s minus one hour is 5:11:40, before the period. The next calendar check,
        // at 100.5, leaves it, so no request follows at 240.5.
        QTest::newRow("clock stepped back out of the active hours")
            << monday(6, 10) << "" << QStringList{"0 online", "100 wall -3600", "300 end"}
            << enterAt0 + QStringList{"active@100.5", "leave@100.5"};

        // A run: a request starts it, requests during it are ignored, its end or skip clears it.
        const QString uploading = "line=" + text("STATUS_UPLOADING");
        // The run counts from the first request: 17 - 10 = 7, untouched by the second request at
        // 13 or the clock step at 14. At 18 the interval has 240.5 - 18 = 222.5 s left, shown as
        // 00:03:42.
        QTest::newRow("a request during a run")
            << monday(10) << ""
            << QStringList{"0 online",      "10 upload-now", "11 line",     "13 upload-now",
                           "14 wall -3600", "17 done",       "18 duration", "18 line"}
            << enterAt0 + QStringList{"upload-now@10", uploading, "upload-now@13", "duration=7",
                                      "line=" + text("STATUS_NEXTUPLOAD_IN").arg("00:03:42")};
        // A skip ends the run without a new duration, so the 2 s of the run from 10 to 12 remain.
        // At 26 there are 214.5 s left, shown as 00:03:34.
        QTest::newRow("a skipped run")
            << monday(10) << ""
            << QStringList{"0 online",   "10 upload-now", "12 done", "20 upload-now",
                           "25 skipped", "26 duration",   "26 line"}
            << enterAt0 + QStringList{"upload-now@10", "upload-now@20", "duration=2",
                                      "line=" + text("STATUS_NEXTUPLOAD_IN").arg("00:03:34")};
        // An answer that no request preceded must not produce a duration.
        QTest::newRow("an end without a request")
            << monday(10) << "" << QStringList{"0 done", "1 duration"} << QStringList{"duration=0"};

        // The next-upload line.
        QTest::newRow("line: offline") << monday(10) << "" << QStringList{"1 line"}
                                       << QStringList{"line=" + text("STATUS_OFFLINE")};
        // Online but with neither interval nor sensors, the line shows the same text as without a
        // connection.
        QTest::newRow("line: nothing switched on")
            << monday(10) << "time=0" << QStringList{"0 online", "1 line"}
            << QStringList{"reset@0", "active@0.5", "reset@0.5", "enter@0.5",
                           "line=" + text("STATUS_OFFLINE")};
        // The timer was reset at 0.5 and is due at 3600.5: at 1 there are 3599.5 s left, at 3475.2
        // there are 125.3 s.
        QTest::newRow("line: countdown")
            << monday(10) << "interval=3600" << QStringList{"0 online", "1 line", "3475.2 line"}
            << enterAt0 + QStringList{"line=" + text("STATUS_NEXTUPLOAD_IN").arg("00:59:59"),
                                      "line=" + text("STATUS_NEXTUPLOAD_IN").arg("00:02:05")};
        // Zero switches the interval off; it does not mean an upload without pause.
        QTest::newRow("line: no interval")
            << monday(10) << "interval=0" << QStringList{"0 online", "1 line"}
            << enterAt0 +
                   QStringList{"line=" + text("STATUS_NEXTUPLOAD_AT").arg(text("SYNC_TIME_NEVER"))};
        // Entering at 12:30, in the middle of a period, uploads at once. After "done" the line
        // names the next real start, Tuesday at 6:00.
        QTest::newRow("line: start of the next period")
            << monday(12, 30) << "trigger=1" << QStringList{"0 online", "0.7 done", "1 line"}
            << QStringList{"reset@0",
                           "active@0.5",
                           "reset@0.5",
                           "enter@0.5",
                           "request@0.5",
                           "line=" + text("STATUS_NEXTUPLOAD_AT")
                                         .arg(AppDelegate::formatDate(
                                             QDateTime(QDate(2027, 1, 5), QTime(6, 0))))};
        // The "done" steps at 5.2 and 6.2 clear the run, or the line would say that it is
        // uploading. The 2 s window gives requests at 5 and 6; the line still says "now" at 7 and
        // waits for the sensors again at 8.
        QTest::newRow("line: sensors only")
            << monday(10) << "time=0 sensors=1 action=1 window=2 motion=5"
            << QStringList{"0 online", "4 line", "5.2 done", "5.5 line",
                           "6.2 done", "7 line", "8 line"}
            << sensorsAt0 +
                   QStringList{
                       "line=" + text("STATUS_NEXTUPLOAD_AT").arg(text("STATUS_SENSOR_ACTIVATION")),
                       "request@5",
                       "line=" + text("STATUS_NEXTUPLOAD_AT").arg(text("STATUS_NOW")),
                       "request@6",
                       "line=" + text("STATUS_NEXTUPLOAD_AT").arg(text("STATUS_NOW")),
                       "line=" +
                           text("STATUS_NEXTUPLOAD_AT").arg(text("STATUS_SENSOR_ACTIVATION"))};
    }

    // Settings are applied before the clock first moves, so they hold from second 0.
    void stateMachine()
    {
        QFETCH(QDateTime, start);
        QFETCH(QString, settings);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, timeline);
        Rig rig(start);
        rig.configure(settings);
        rig.run(steps);
        // The whole list is compared in order, so an extra event fails the row just as a missing
        // one does.
        QCOMPARE(rig.events, timeline);
    }

    // An edit of one setting changes nothing else and restarts the interval only when it changes.
    void editsLeaveTheOtherSettingsAlone()
    {
        Rig rig(monday(10));
        // The document stays offline here, yet the interval timer runs: 240 - 100 leaves 140 s.
        rig.run({"100 end"});
        QCOMPARE(rig.schedule->deliverTimer()->secondsToNextTick(), 140.0);
        // The same value again must not restart the timer, and the unit set next must not convert
        // the stored 240.
        rig.schedule->intervalChanged(240);
        rig.schedule->timeUnitChanged(HXScheduleStage::Hours);
        rig.schedule->useSensorsChanged(true);
        rig.schedule->checkSensorsIntervalChanged(2.5);
        // This choice decides where the next call writes: with KeepUploading the 90 goes to the
        // window, and the ignore time stays at 3.
        rig.schedule->sensorPostTriggerActionChanged(HXScheduleStage::KeepUploading);
        rig.schedule->sensorPostTriggerTimeIntervalChanged(90);
        rig.schedule->scheduleChanged({"{9, 1}"});
        rig.schedule->refreshViews();
        QCOMPARE(rig.schedule->deliverTimer()->secondsToNextTick(), 140.0);
        QCOMPARE(
            settingsOf(*rig.schedule),
            QString("time=1 trigger=0 interval=240 unit=2 sensors=1 check=2.5 checkUnit=0 action=1 "
                    "ignore=3 ignoreUnit=0 window=90 windowUnit=1"));
        // A different interval does restart the count, from its full length.
        rig.schedule->intervalChanged(300);
        QCOMPARE(rig.schedule->deliverTimer()->secondsToNextTick(), 300.0);
    }

    // The part before '=' in "before" names the setting to watch. A suffix of Action1 asks for
    // KeepUploading first, so that the same edit call reaches the upload window and not the ignore
    // time.
    void undoAndRedo_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // The old value has a fraction while the edit sets a whole number; undo must bring back
        // 150.7, not 150.
        QTest::newRow("interval keeps its fraction") << "interval"
                                                     << "UNDO_SCHEDULE_INTERVAL"
                                                     << "interval=150.7"
                                                     << "interval=300";
        QTest::newRow("time unit") << "timeUnit"
                                   << "UNDO_SCHEDULE_TIMEUNIT"
                                   << "unit=1"
                                   << "unit=2";
        QTest::newRow("check unit") << "checkUnit"
                                    << "UNDO_SCHEDULE_CHECK_SENSORS_TIMEUNIT"
                                    << "checkUnit=0"
                                    << "checkUnit=1";
        QTest::newRow("use time interval") << "useTime"
                                           << "UNDO_SCHEDULE_USE_TIMEINTERVAL"
                                           << "time=1"
                                           << "time=0";
        QTest::newRow("trigger") << "trigger"
                                 << "UNDO_SCHEDULE_UPLOADTRIGGER"
                                 << "trigger=0"
                                 << "trigger=1";
        QTest::newRow("ignore time") << "postTime"
                                     << "UNDO_SCHEDULE_SENSORS_RESET_INTERVAL"
                                     << "ignore=3"
                                     << "ignore=10";
        QTest::newRow("upload window") << "postTimeAction1"
                                       << "UNDO_SCHEDULE_SENSORS_UPLOAD_DURATION"
                                       << "window=60"
                                       << "window=10";
        QTest::newRow("upload window unit") << "postUnitAction1"
                                            << "UNDO_SCHEDULE_SENSORS_UPLOAD_TIMEUNIT"
                                            << "windowUnit=1"
                                            << "windowUnit=2";
        // For the hours just their count is compared; a separate test checks that the list itself
        // comes back.
        QTest::newRow("active hours") << "schedule"
                                      << "UNDO_SCHEDULE_ACTIVE"
                                      << "hours=91"
                                      << "hours=1";
    }

    void undoAndRedo()
    {
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(QString, before);
        QFETCH(QString, after);
        Rig rig(monday(10));
        HXScheduleStage& s = *rig.schedule;
        UndoManager& undo = rig.document->undoManager();
        // Plain setters register no undo step. The count of 1 expected further down relies on
        // that.
        if (action == "interval") s.setUploadInterval(150.7);
        if (action.endsWith("Action1"))
            s.setSensorPostTriggerAction(HXScheduleStage::KeepUploading);
        // Picks the watched item out of the settings string. An unknown name gives an empty
        // string, which fails the first comparison.
        auto state = [&] {
            const QString all =
                settingsOf(s) + QStringLiteral(" hours=%1").arg(s.activePeriods().size());
            for (const QString& item : all.split(' '))
                if (item.section('=', 0, 0) == before.section('=', 0, 0)) return item;
            return QString();
        };
        QCOMPARE(state(), before);
        int refreshes = 0;
        // Connected after the preparing setters, so that only the edit, undo and redo are counted.
        connect(&s, &HXStage::viewsNeedRefresh, this, [&] { ++refreshes; });

        auto act = [&] {
            if (action == "interval")
                s.intervalChanged(300);
            else if (action == "timeUnit")
                s.timeUnitChanged(HXScheduleStage::Hours);
            else if (action == "checkUnit")
                s.checkSensorsUnitChanged(HXScheduleStage::Minutes);
            else if (action == "useTime")
                s.useTimeIntervalChanged(false);
            else if (action == "trigger")
                s.uploadTriggerChanged(HXScheduleStage::StartOfActivePeriod);
            else if (action == "postTime")
                s.sensorPostTriggerTimeIntervalChanged(10);
            else if (action == "postTimeAction1")
                s.sensorPostTriggerTimeIntervalChanged(10);
            else if (action == "postUnitAction1")
                s.sensorPostTriggerUnitChanged(HXScheduleStage::Hours);
            else if (action == "schedule")
                s.scheduleChanged({"{9, 1}"});
        };
        act();
        // Edits gather in an open group; closing it makes this edit a finished step with a name
        // that can be counted and undone.
        undo.closeImplicitGroup();
        QCOMPARE(state(), after);
        QCOMPARE(undo.undoActionName(), Strings::localized(name));
        QVERIFY(rig.document->isDocumentEdited());
        QCOMPARE(refreshes, 1);
        act(); // the same value again is no edit
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoCount(), 1);

        undo.undo();
        QCOMPARE(state(), before);
        QCOMPARE(undo.redoActionName(), Strings::localized(name));
        undo.redo();
        QCOMPARE(state(), after);
        // A second undo shows that redo put the reverse step back.
        undo.undo();
        QCOMPARE(state(), before);
        // One refresh each for the edit, the undo, the redo and the last undo; the repeated edit
        // adds none.
        QCOMPARE(refreshes, 4);
    }

    void undoOfTheGridRestoresTheList()
    {
        Rig rig(monday(10));
        HXScheduleStage& s = *rig.schedule;
        const QStringList original = s.activePeriods();
        QStringList grid = original;
        // Takes Monday 10:00 out of the middle of the day. Undo must put it back in its old place,
        // since the list is compared with its order.
        grid.removeAll("{10, 1}");
        s.scheduleChanged(grid);
        rig.document->undoManager().closeImplicitGroup();
        QVERIFY(!s.isDateInActivePeriod(monday(10, 30)));
        rig.document->undoManager().undo();
        QCOMPARE(s.activePeriods(), original);
        QVERIFY(s.isDateInActivePeriod(monday(10, 30)));
    }

    void scripting()
    {
        Rig rig(monday(10));
        HXScheduleStage& s = *rig.schedule;
        UndoManager& undo = rig.document->undoManager();
        // Trigger 2, trigger -1 and unit 3 lie outside the known choices and are ignored. Setting
        // the unit or the interval to its present value is no edit either.
        s.setTriggerMethod(2);
        s.setTriggerMethod(-1);
        s.setUnit(3);
        s.setUnit(s.unit());
        s.setInterval(240);
        // Adding canUndo() to the count also catches an edit that waits in a group not yet closed.
        QCOMPARE(undo.undoCount() + int(undo.canUndo()), 0);
        QCOMPARE(settingsOf(s), DefaultSettings);

        s.setInterval(90);
        undo.closeImplicitGroup();
        QCOMPARE(s.uploadInterval(), 90.0);
        // The scripting value is a whole number, while uploadInterval keeps the fraction that the
        // stage may hold.
        QCOMPARE(s.interval(), 90);
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_SCHEDULE_INTERVAL"));

        // "{9,1}" is rewritten, the number 7 and the cell off the grid are dropped, and the repeat
        // is merged. The given order stays: {9, 1} is not sorted behind {3, 0}.
        s.setActiveHours({"{9,1}", 7, "{30, 9}", "{9, 1}", "{3, 0}"});
        undo.closeImplicitGroup();
        QCOMPARE(s.activeHours(), QStringList({"{9, 1}", "{3, 0}"}));
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_SCHEDULE_ACTIVE"));

        const int steps = undo.undoCount();
        // The day comes first here and the hour second, the reverse of the strings: (1, 10) adds
        // "{10, 1}". Adding it twice leaves one entry.
        s.handleScheduleScriptCommand(1, 10, true);
        s.handleScheduleScriptCommand(1, 10, true);
        QCOMPARE(s.activeHours(), QStringList({"{9, 1}", "{3, 0}", "{10, 1}"}));
        // Switching a cell off removes its entry; day 7, hour 24 and day -1 in the following calls
        // change nothing.
        s.handleScheduleScriptCommand(1, 9, false);
        s.handleScheduleScriptCommand(7, 9, true);
        s.handleScheduleScriptCommand(1, 24, true);
        s.handleScheduleScriptCommand(-1, 0, true);
        QCOMPARE(s.activeHours(), QStringList({"{3, 0}", "{10, 1}"}));
        undo.closeImplicitGroup();
        // This command changes the hours without creating an undo step, unlike setActiveHours
        // above.
        QCOMPARE(undo.undoCount(), steps);
    }

    void archiveRoundTrip()
    {
        HXScheduleStage stage;
        // Deliberately unsorted, to show that the order survives. The settings below each differ
        // from their default, so a field lost on the way would show up in the comparison.
        stage.setActivePeriods({"{9, 1}", "{3, 0}", "{23, 6}", "{0, 0}"});
        stage.setUseTimeInterval(false);
        stage.setUploadTriggerType(HXScheduleStage::StartOfActivePeriod);
        stage.setTimeUnit(HXScheduleStage::Hours);
        stage.setUploadInterval(150.7);
        stage.setUseSensors(true);
        stage.setCheckSensorsInterval(2.25);
        stage.setCheckSensorsIntervalUnit(HXScheduleStage::Minutes);
        stage.setSensorPostTriggerAction(HXScheduleStage::KeepUploading);
        stage.setSensorsResetDelayInterval(7.5);
        stage.setSensorsResetDelayIntervalUnit(HXScheduleStage::Hours);
        // Zero must come back as a stored value and not be taken for a missing one, which would
        // give the default of 60.
        stage.setSensorsUploadDuration(0);
        stage.setSensorsUploadDurationUnit(HXScheduleStage::Seconds);

        const QCborValue encoded = Archive::encodeObject(stage);
        QStringList keys;
        // Element 2 of the tagged array is the map with the stage's own values; the tests that
        // alter a stored stage reach for the same place.
        for (const auto& k : encoded.taggedValue().toArray().at(2).toMap().keys())
            keys << k.toString();
        QCOMPARE(keys, ScheduleKeys);

        ArchiveReader reader;
        auto copy = reader.readObject<HXScheduleStage>(encoded, "stage");
        QVERIFY2(copy, qPrintable(reader.error()));
        QCOMPARE(copy->activePeriods(), stage.activePeriods());
        QCOMPARE(settingsOf(*copy), settingsOf(stage));
        // The interval is switched off, so reading creates no deliver timer. The sensor timer
        // exists and ticks every 2.25 s, although the unit says minutes.
        QVERIFY(!copy->deliverTimer());
        QVERIFY(copy->sensorTimer());
        QCOMPARE(copy->sensorTimer()->interval(), 2.25);

        // A copy takes over the settings but does not run: it has neither a heartbeat nor a sensor
        // timer.
        auto duplicate = std::dynamic_pointer_cast<HXScheduleStage>(stage.copy());
        QCOMPARE(duplicate->activePeriods(), stage.activePeriods());
        QCOMPARE(settingsOf(*duplicate), settingsOf(stage));
        QVERIFY(!duplicate->heartbeatTimer() && !duplicate->sensorTimer());
    }

    // NaN, infinity and unknown choices fall back to the default. Finite durations are pulled into
    // range: negative becomes 0, 0.001 becomes 1 and huge values become 31622400 s, which is 366
    // days.
    void hostileValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QString>("settings");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Replaces one item of the default string. The '=' in the pattern keeps "ignore" from
        // matching "ignoreUnit".
        auto with = [](const QString& item) {
            QString s = DefaultSettings;
            return s.replace(QRegularExpression("\\b" + item.section('=', 0, 0) + "=[^ ]*"), item);
        };
        QTest::newRow("interval NaN") << "uploadIntervalkey" << QCborValue(nan) << DefaultSettings;
        QTest::newRow("interval infinite")
            << "uploadIntervalkey" << QCborValue(inf) << DefaultSettings;
        QTest::newRow("interval negative")
            << "uploadIntervalkey" << QCborValue(-5.0) << with("interval=0");
        QTest::newRow("interval a thousandth")
            << "uploadIntervalkey" << QCborValue(0.001) << with("interval=1");
        QTest::newRow("interval of centuries")
            << "uploadIntervalkey" << QCborValue(1e300) << with("interval=31622400");
        QTest::newRow("check interval huge")
            << "checkSensorsIntervalKey" << QCborValue(1e12) << with("check=31622400");
        QTest::newRow("ignore time negative")
            << "sensorsResetDelayIntervalKey" << QCborValue(-3.0) << with("ignore=0");
        QTest::newRow("window NaN")
            << "sensorsUploadDurationKey" << QCborValue(nan) << DefaultSettings;
        QTest::newRow("unit 7") << "uploadIntervalUnitskey" << QCborValue(7) << DefaultSettings;
        QTest::newRow("unit -1") << "checkSensorsIntervalUnitKey" << QCborValue(-1)
                                 << DefaultSettings;
        // Cut to 32 bits this number would be 0, a valid unit; the expected 1 shows that the range
        // is checked before narrowing.
        QTest::newRow("unit beyond 32 bits")
            << "sensorsUploadDurationUnitKey" << QCborValue(qint64(1) << 32) << DefaultSettings;
        QTest::newRow("trigger 5") << "uploadTriggerTypekey" << QCborValue(5) << DefaultSettings;
        QTest::newRow("action 9") << "sensorPostTriggerActionKey" << QCborValue(9)
                                  << DefaultSettings;
        // Two entries survive: "{6,0}" in its canonical form, merged with its repeat, and "{12,
        // 3}". Numbers, maps and overlong text are dropped without refusing the file.
        QTest::newRow("active hours")
            << "activePeriodskey"
            << QCborValue(QCborArray{"{30, 9}", "{-1, 0}", 42, QCborMap{{"a", 1}}, "{6,0}",
                                     "{6.5, 0}", "{6, 0}", "{12, 3}", QString(10000, '{')})
            << DefaultSettings + " hours={6, 0};{12, 3}";
    }

    void hostileValues()
    {
        QFETCH(QString, key);
        QFETCH(QCborValue, value);
        QFETCH(QString, settings);
        Rig rig(monday(10));
        // The CBOR containers are values, so each level taken out is a copy: the changed map has
        // to go back into its array, that into the stage list, and that into the root. Reading the
        // tagged value strips the tag, so it is wrapped again.
        QCborMap root = rig.document->encodeRoot();
        QCborArray stages = root.value("stageskey").toArray();
        QCborArray levels = stages.at(4).taggedValue().toArray();
        QCborMap own = levels.at(2).toMap();
        own.insert(key, value);
        levels[2] = own;
        stages[4] = QCborValue(QCborTag(27), levels);
        root.insert(QStringLiteral("stageskey"), stages);

        Rig other(monday(10));
        // Reading sets up stages anew, so the fake clock has to be shared once more during the
        // read.
        ScheduleClock::setShared(other.clock);
        QString error;
        const bool read = other.document->readRoot(root, &error);
        // Withdrawn before the check below, because a failing QVERIFY2 leaves the function and
        // would leave the clock shared for later tests.
        ScheduleClock::setShared(nullptr);
        QVERIFY2(read, qPrintable(error));
        // Looked up again after the read; other.schedule was set before it.
        auto* schedule = other.document->stage<HXScheduleStage>();
        QString found = settingsOf(*schedule);
        if (key == "activePeriodskey") found += " hours=" + schedule->activePeriods().join(';');
        QCOMPARE(found, settings);
        // An interval of 0 may leave no timer. Where there is one, it must not tick faster than
        // once a second.
        if (schedule->deliverTimer()) QVERIFY(schedule->deliverTimer()->interval() >= 1);
        // What is read runs: a day of schedule passes without harm.
        other.run({"0 online", "3600 end"});
    }

    // A number out of range is corrected, but a text in place of a number refuses the whole
    // document. The error names the key, and the document that tried to read keeps its former
    // content.
    void wrongTypesAreRefused()
    {
        Rig rig(monday(10));
        QCborMap root = rig.document->encodeRoot();
        QCborArray stages = root.value("stageskey").toArray();
        QCborArray levels = stages.at(4).taggedValue().toArray();
        QCborMap own = levels.at(2).toMap();
        own.insert(QStringLiteral("uploadIntervalkey"), QStringLiteral("soon"));
        levels[2] = own;
        stages[4] = QCborValue(QCborTag(27), levels);
        root.insert(QStringLiteral("stageskey"), stages);
        // Taken before the failed read, as proof that nothing was half applied.
        const QCborMap before = rig.document->encodeRoot();
        QString error;
        QVERIFY(!rig.document->readRoot(root, &error));
        QVERIFY2(error.contains("uploadIntervalkey"), qPrintable(error));
        QCOMPARE(rig.document->encodeRoot(), before);
    }

    // The schedule stage sees a request before the destination stage runs it: a
    // run skipped at once inside the request leaves the stage idle.
    void registrationOrder()
    {
        class AnsweringDestination : public HXDestinationStage
        {
        public:
            // Looks just before the stage itself answers: with nothing to deliver, skipped at once.
            void setDocument(CamDocument* document) override
            {
                // Registers once per document. Doing it again on a second link to the same
                // document would move this observer to the back and change the order under test.
                if (document != m_seen)
                    m_token = NotificationCenter::defaultCenter().addObserver(
                        Notify::DeliverNow, document, [this, document](const Notification&) {
                            auto* schedule = document->stage<HXScheduleStage>();
                            sawUploading = schedule && schedule->uploadInProgress();
                        });
                m_seen = document;
                // Called after the own observer is registered, so that observer looks before the
                // base class can answer.
                HXDestinationStage::setDocument(document);
            }
            bool sawUploading = false;

        private:
            ObserverToken m_token;
            CamDocument* m_seen = nullptr;
        };

        // No Rig and no fake clock here: the answer comes from the real destination stage, so the
        // checks below wait for it.
        CamDocument document;
        StageList stages = CamDocument::buildStagesArray(&document);
        auto destination = std::make_shared<AnsweringDestination>();
        destination->setDocument(&document);
        stages[5] = destination;
        document.setStages(std::move(stages));
        // Linking again, as reading a file does, keeps the order.
        for (const auto& stage : document.stages())
            stage->setDocument(&document);

        NotificationCenter::defaultCenter().post(Notify::DeliverNow, &document,
                                                 {{"scheduledTransfer", true}});
        // False here would mean that the destination was told before the schedule stage.
        QVERIFY(destination->sawUploading);
        // The run's answer, whenever it comes, ends the upload.
        QTRY_VERIFY_WITH_TIMEOUT(!document.stage<HXScheduleStage>()->uploadInProgress(), 20000);

        // A document read from a file links its stages in list order too.
        CamDocument stored;
        QString error;
        // The second document is filled from the first, which tests the order that reading
        // produces and not the one from setStages.
        QVERIFY2(stored.readRoot(document.encodeRoot(), &error), qPrintable(error));
        // Seen in the other order, the schedule stage would stay uploading after the answer.
        NotificationCenter::defaultCenter().post(Notify::DeliverNow, &stored);
        QTRY_VERIFY_WITH_TIMEOUT(!stored.stage<HXScheduleStage>()->uploadInProgress(), 20000);
    }

    // Three timers run before it: interval, heartbeat and sensors. Afterwards neither time nor
    // notifications may wake the stage again.
    void shutdownEndsEverything()
    {
        Rig rig(monday(10));
        rig.configure("sensors=1");
        rig.run({"0 online", "10 end"});
        const int timers = rig.clock->timerCount();
        QCOMPARE(timers, 3);
        rig.schedule->shutdown();
        QCOMPARE(rig.clock->timerCount(), 0);
        const QStringList before = rig.events;
        rig.run({"11 upload-now", "12 online", "1000 end"});
        QVERIFY(!rig.schedule->uploadInProgress());
        // The one new entry comes from the Rig's own observer. Going online at 12 would add a
        // reset if the stage were still listening.
        QCOMPARE(rig.events, before + QStringList{"upload-now@11"});
        // One check per second from 1 to 10, and none in the 990 s after the shutdown.
        QCOMPARE(rig.overlay->checks, 10);
    }
};

// Starts the tests without a GUI application. The generated file included below it is needed
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(HXScheduleStageTest)
#include "tst_HXScheduleStage.moc"
