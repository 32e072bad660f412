/*
 * Holds the upload schedule's settings, converts between active hours and dates, and passes
 * document notifications to the upload handlers. Plain setters check and store a value, and run a
 * timer rule where a timer depends on it; the edit actions wrap them with undo and a view refresh,
 * and archive loading uses the setters directly. The active hours are held twice, as an ordered
 * list of period strings and as a bit set of 168 hours, and setActivePeriods() rebuilds both
 * together. Durations are in seconds whatever unit is stored beside them. A document must be set
 * before notifications arrive, and shutdown() ends them before it stops the timers.
 */
#include "pipeline/HXScheduleStage.h"

#include "pipeline/CamDocument.h"
#include "pipeline/MotionSensing.h"
#include "pipeline/PipelineNames.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"

#include <QRegularExpression>
#include <cmath>

namespace {
// These strings are the archive format, including their mixed "key" and "Key" endings. With a
// changed spelling decodeOwnLevel() no longer finds a saved value and the present setting stays.
const QString ActivePeriodsKey = QStringLiteral("activePeriodskey");
const QString UseTimeIntervalKey = QStringLiteral("useTimeIntervalKey");
const QString UploadTriggerTypeKey = QStringLiteral("uploadTriggerTypekey");
const QString UploadIntervalKey = QStringLiteral("uploadIntervalkey");
const QString UploadIntervalUnitsKey = QStringLiteral("uploadIntervalUnitskey");
const QString UseSensorsKey = QStringLiteral("useSensorsKey");
const QString CheckSensorsIntervalKey = QStringLiteral("checkSensorsIntervalKey");
const QString CheckSensorsIntervalUnitKey = QStringLiteral("checkSensorsIntervalUnitKey");
const QString SensorPostTriggerActionKey = QStringLiteral("sensorPostTriggerActionKey");
const QString SensorsResetDelayIntervalKey = QStringLiteral("sensorsResetDelayIntervalKey");
const QString SensorsResetDelayIntervalUnitKey = QStringLiteral("sensorsResetDelayIntervalUnitKey");
const QString SensorsUploadDurationKey = QStringLiteral("sensorsUploadDurationKey");
const QString SensorsUploadDurationUnitKey = QStringLiteral("sensorsUploadDurationUnitKey");

// Finite values only; out of range is brought to 0 or the longest duration.
std::optional<double> boundedDuration(double seconds)
{
    // Not-a-number would pass through std::clamp unchanged, and since it never equals itself, the
    // setters' tests for an unchanged value would fail from then on.
    if (!std::isfinite(seconds)) return std::nullopt;
    // For example -5 becomes 0, and 40,000,000 becomes 31,622,400, which is 366 days.
    return std::clamp(seconds, 0.0, HXScheduleStage::LongestDuration);
}

// As a duration, and a period that runs a timer is at least the shortest one.
std::optional<double> boundedTimerInterval(double seconds)
{
    auto bounded = boundedDuration(seconds);
    // Zero is let through as it is, so 0.25 becomes 1 but 0 stays 0.
    if (bounded && *bounded > 0 && *bounded < HXScheduleStage::ShortestTimerInterval)
        bounded = HXScheduleStage::ShortestTimerInterval;
    return bounded;
}

// Qt counts Monday as 1 to Sunday as 7; the remainder turns Sunday into 0 and leaves Monday to
// Saturday at 1 to 6, as the period strings need.
int weekdayOf(const QDate& date)
{
    return date.dayOfWeek() % 7;
}

} // namespace

// A new stage has its default settings and a heartbeat at once, so copy() has to stop the timers
// of the instance it makes.
HXScheduleStage::HXScheduleStage() : m_clock(ScheduleClock::shared())
{
    setToDefaults();
    startHeartbeat();
}

HXScheduleStage::~HXScheduleStage()
{
    // The callbacks hold a plain pointer to this stage, so they are dropped before the rest is
    // taken down.
    m_observers.clear();
    stopTimers();
}

// Goes through the plain setters, so timer rules run where a value changes, but no undo is
// registered and no view is refreshed.
void HXScheduleStage::setToDefaults()
{
    // Hours 6 to 18 inclusive are 13 hours a day, which makes 91 of the week's 168 hours active.
    QStringList periods;
    for (int day = 0; day < DaysPerWeek; ++day)
        for (int hour = 6; hour <= 18; ++hour)
            periods << periodString(hour, day);
    setActivePeriods(periods);
    setUseTimeInterval(true);
    setUploadTriggerType(EveryInterval);
    setTimeUnit(Minutes);
    // This is 240 seconds, so four minutes; the unit set above does not scale it. In a new stage
    // the interval is still 0 when the rule runs for setUseTimeInterval(), and this call runs it
    // again with the real value.
    setUploadInterval(240);
    setUseSensors(false);
    setCheckSensorsInterval(1);
    setCheckSensorsIntervalUnit(Seconds);
    setSensorPostTriggerAction(UploadOnceThenIgnore);
    setSensorsResetDelayInterval(3);
    setSensorsResetDelayIntervalUnit(Seconds);
    // The first motion is never ignored.
    m_lastSensorTriggeredTime.reset();
    // Again seconds: 60 with the unit Minutes stands for one minute, not for an hour.
    setSensorsUploadDuration(60);
    setSensorsUploadDurationUnit(Minutes);
}

QString HXScheduleStage::displayName() const
{
    return Strings::localized(TabLabel::Schedule);
}

std::shared_ptr<HXStage> HXScheduleStage::copy() const
{
    // The constructor fills in the defaults and starts the heartbeat, and both are undone below.
    auto other = std::make_shared<HXScheduleStage>();
    copyBaseInto(*other);
    // A copy takes the settings only: it runs no timer and observes nothing.
    other->stopTimers();
    // The fields are assigned directly because the setters would run the timer rules on the copy,
    // after its timers were stopped.
    other->m_activePeriods = m_activePeriods;
    // Copied along with the list, since the two must describe the same hours.
    other->m_week = m_week;
    other->m_useTimeInterval = m_useTimeInterval;
    other->m_uploadTriggerType = m_uploadTriggerType;
    other->m_uploadInterval = m_uploadInterval;
    other->m_timeUnit = m_timeUnit;
    other->m_useSensors = m_useSensors;
    other->m_checkSensorsInterval = m_checkSensorsInterval;
    other->m_checkSensorsIntervalUnit = m_checkSensorsIntervalUnit;
    other->m_sensorPostTriggerAction = m_sensorPostTriggerAction;
    other->m_sensorsResetDelayInterval = m_sensorsResetDelayInterval;
    other->m_sensorsResetDelayIntervalUnit = m_sensorsResetDelayIntervalUnit;
    other->m_sensorsUploadDuration = m_sensorsUploadDuration;
    other->m_sensorsUploadDurationUnit = m_sensorsUploadDurationUnit;
    // Marks the copy's document as observed although no observer is registered, so a later
    // setDocument() with the same document does not make the copy start listening.
    other->m_observed = other->document();
    return other;
}

void HXScheduleStage::setDocument(CamDocument* document)
{
    // Observing again would move this stage behind the destination stage.
    if (document != m_observed) observe(document);
    HXStage::setDocument(document);
}

void HXScheduleStage::observe(CamDocument* document)
{
    // Dropping the old tokens first keeps notifications of the former document from reaching this
    // stage. With a null document the stage is left with no observers at all.
    m_observers.clear();
    m_observed = document;
    if (!document) return;
    auto& center = NotificationCenter::defaultCenter();
    m_observers.push_back(
        center.addObserver(Notify::ResetTransferTimer, document,
                           [this](const Notification&) { restartDeliverTimer(); }));
    m_observers.push_back(center.addObserver(Notify::DeliverNow, document,
                                             [this](const Notification&) { uploadInitiated(); }));
    m_observers.push_back(
        center.addObserver(Notify::AllFilesDelivered, document,
                           [this](const Notification&) { transferHasCompleted(); }));
    m_observers.push_back(center.addObserver(
        Notify::DeliverySkipped, document, [this](const Notification&) { transferWasSkipped(); }));
}

void HXScheduleStage::shutdown()
{
    // Notifications and timers end before the base class shuts down, so neither can start work on
    // a stage that is half closed.
    m_observers.clear();
    stopTimers();
    HXStage::shutdown();
}

// Period strings ------------------------------------------------------------

QString HXScheduleStage::periodString(int hour, int day)
{
    // The hour comes first: Monday at nine is "{9, 1}". Periods are compared as text in
    // handleScheduleScriptCommand(), so this exact spacing matters.
    return QStringLiteral("{%1, %2}").arg(hour).arg(day);
}

std::optional<std::pair<int, int>> HXScheduleStage::parsePeriod(const QString& text)
{
    // Takes a sign, up to three digits and a fraction of zeros: "{ 9.0,1 }" gives hour 9 and day
    // 1, while "{9.5, 1}" does not match.
    static const QRegularExpression form(QStringLiteral(
        "^\\s*\\{\\s*([-+]?[0-9]{1,3}(?:\\.0*)?)\\s*,\\s*([-+]?[0-9]{1,3}(?:\\.0*)?)\\s*\\}\\s*$"));
    // Bounds the work of the match, as the pattern itself accepts any amount of white space.
    if (text.size() > 64) return std::nullopt;
    const auto match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // Read as a double because a form such as "9.0" is no integer text; the pattern has already
    // ruled out a real fraction, so the cast loses nothing.
    const int hour = int(match.captured(1).toDouble());
    const int day = int(match.captured(2).toDouble());
    // The pattern still lets through values such as -1, 24 or 999, which would address a wrong
    // cell or one outside the week.
    if (hour < 0 || hour >= HoursPerDay || day < 0 || day >= DaysPerWeek) return std::nullopt;
    return std::make_pair(hour, day);
}

QStringList HXScheduleStage::validPeriods(const QVariantList& entries)
{
    QStringList periods;
    Week seen;
    for (const QVariant& entry : entries) {
        // Checked before toString(), which would also turn numbers and other values into text.
        if (entry.typeId() != QMetaType::QString) continue;
        const auto parsed = parsePeriod(entry.toString());
        if (!parsed) continue;
        const int index = cellIndex(parsed->first, parsed->second);
        // Duplicates are found by cell and not by text, so "{9,1}" and "{9.0, 1}" count as one
        // hour and the first keeps its place.
        if (seen.test(size_t(index))) continue;
        seen.set(size_t(index));
        periods << periodString(parsed->first, parsed->second);
    }
    return periods;
}

// Settings --------------------------------------------------------------------

void HXScheduleStage::setActivePeriods(const QStringList& periods)
{
    // Filtering here gives the list its canonical form, whatever the caller passed.
    m_activePeriods = validPeriods(QVariantList(periods.begin(), periods.end()));
    m_week.reset();
    for (const QString& period : m_activePeriods) {
        // The result is used without a test because validPeriods() has just written each of these
        // strings in a form that parses.
        const auto parsed = parsePeriod(period);
        m_week.set(size_t(cellIndex(parsed->first, parsed->second)));
    }
}

void HXScheduleStage::setUseTimeInterval(bool on)
{
    // An unchanged value leaves the deliver timer's rule alone.
    if (on == m_useTimeInterval) return;
    m_useTimeInterval = on;
    applyDeliverTimerRule();
}

void HXScheduleStage::setUploadTriggerType(qint32 type)
{
    if (type != EveryInterval && type != StartOfActivePeriod) return;
    if (type == m_uploadTriggerType) return;
    m_uploadTriggerType = type;
    applyDeliverTimerRule();
}

void HXScheduleStage::setTimeUnit(qint32 unit)
{
    // Stores the unit alone: the interval stays the same number of seconds, so no timer rule has
    // to run.
    if (isValidUnit(unit)) m_timeUnit = unit;
}

void HXScheduleStage::setUploadInterval(double seconds)
{
    const auto bounded = boundedTimerInterval(seconds);
    // Compared after bounding: with a current interval of 1, a call with 0.5 is raised to 1 and
    // counts as no change.
    if (!bounded || *bounded == m_uploadInterval) return;
    m_uploadInterval = *bounded;
    applyDeliverTimerRule();
}

void HXScheduleStage::setUseSensors(bool on)
{
    if (on == m_useSensors) return;
    m_useSensors = on;
    applySensorTimerRule();
}

void HXScheduleStage::setCheckSensorsInterval(double seconds)
{
    // Bounded like the upload interval, since this value is also a timer's period.
    const auto bounded = boundedTimerInterval(seconds);
    if (!bounded || *bounded == m_checkSensorsInterval) return;
    m_checkSensorsInterval = *bounded;
    applySensorTimerRule();
}

void HXScheduleStage::setCheckSensorsIntervalUnit(qint32 unit)
{
    if (isValidUnit(unit)) m_checkSensorsIntervalUnit = unit;
}

void HXScheduleStage::setSensorPostTriggerAction(qint32 action)
{
    if (action == UploadOnceThenIgnore || action == KeepUploading)
        m_sensorPostTriggerAction = action;
}

void HXScheduleStage::setSensorsResetDelayInterval(double seconds)
{
    // Uses the plain bound, without the one-second minimum of the timer intervals, so 0.5 is kept
    // as 0.5.
    if (const auto bounded = boundedDuration(seconds)) m_sensorsResetDelayInterval = *bounded;
}

void HXScheduleStage::setSensorsResetDelayIntervalUnit(qint32 unit)
{
    if (isValidUnit(unit)) m_sensorsResetDelayIntervalUnit = unit;
}

void HXScheduleStage::setSensorsUploadDuration(double seconds)
{
    if (const auto bounded = boundedDuration(seconds)) m_sensorsUploadDuration = *bounded;
}

void HXScheduleStage::setSensorsUploadDurationUnit(qint32 unit)
{
    if (isValidUnit(unit)) m_sensorsUploadDurationUnit = unit;
}

// Seconds in one unit, so 2 hours are 2 * 3600 = 7200 seconds. A unit outside the enum counts as
// seconds.
double HXScheduleStage::unitFactor(qint32 unit)
{
    switch (unit) {
    case Minutes:
        return 60;
    case Hours:
        return 3600;
    default:
        return 1;
    }
}

// Edit actions ----------------------------------------------------------------

void HXScheduleStage::scheduleChanged(const QStringList& periods)
{
    // Both forms are saved because setActivePeriods() overwrites them: the list for undo, the week
    // for the comparison.
    const QStringList previous = m_activePeriods;
    const Week before = m_week;
    setActivePeriods(periods);
    // Weeks are compared, not lists, so the same hours in another order are no edit, and the
    // former order is put back.
    if (m_week == before) {
        m_activePeriods = previous;
        return;
    }
    // The undo calls the same edit action with the old value, so undoing registers the way back in
    // its turn. The other edit actions work the same way.
    registerUndo([this, previous] { scheduleChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_ACTIVE"));
    refreshViews();
}

void HXScheduleStage::useTimeIntervalChanged(bool on)
{
    if (on == m_useTimeInterval) return;
    const bool previous = m_useTimeInterval;
    // Registered before the change, unlike in the numeric actions: a switch has no value that the
    // setter could refuse.
    registerUndo([this, previous] { useTimeIntervalChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_USE_TIMEINTERVAL"));
    setUseTimeInterval(on);
    refreshViews();
}

void HXScheduleStage::uploadTriggerChanged(qint32 type)
{
    const qint32 previous = m_uploadTriggerType;
    setUploadTriggerType(type);
    // Compares what was stored and not what was asked, so a type that the setter refused registers
    // no undo.
    if (m_uploadTriggerType == previous) return;
    registerUndo([this, previous] { uploadTriggerChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_UPLOADTRIGGER"));
    refreshViews();
}

void HXScheduleStage::intervalChanged(double seconds)
{
    const double previous = m_uploadInterval;
    setUploadInterval(seconds);
    // Covers refused and bounded values too: with a current interval of 1, an edit to 0.2 is
    // stored as 1 and registers nothing.
    if (m_uploadInterval == previous) return;
    registerUndo([this, previous] { intervalChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_INTERVAL"));
    refreshViews();
}

void HXScheduleStage::timeUnitChanged(qint32 unit)
{
    const qint32 previous = m_timeUnit;
    setTimeUnit(unit);
    if (m_timeUnit == previous) return;
    registerUndo([this, previous] { timeUnitChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_TIMEUNIT"));
    refreshViews();
}

void HXScheduleStage::useSensorsChanged(bool on)
{
    if (on == m_useSensors) return;
    const bool previous = m_useSensors;
    registerUndo([this, previous] { useSensorsChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_USE_SENSORS"));
    setUseSensors(on);
    refreshViews();
}

void HXScheduleStage::checkSensorsIntervalChanged(double seconds)
{
    const double previous = m_checkSensorsInterval;
    setCheckSensorsInterval(seconds);
    if (m_checkSensorsInterval == previous) return;
    registerUndo([this, previous] { checkSensorsIntervalChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_CHECK_SENSORS_INTERVAL"));
    refreshViews();
}

void HXScheduleStage::checkSensorsUnitChanged(qint32 unit)
{
    const qint32 previous = m_checkSensorsIntervalUnit;
    setCheckSensorsIntervalUnit(unit);
    if (m_checkSensorsIntervalUnit == previous) return;
    registerUndo([this, previous] { checkSensorsUnitChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_CHECK_SENSORS_TIMEUNIT"));
    refreshViews();
}

void HXScheduleStage::sensorPostTriggerActionChanged(qint32 action)
{
    // The action chooses which time and unit the two post-trigger edits below change; switching it
    // leaves both pairs of values as they are.
    const qint32 previous = m_sensorPostTriggerAction;
    setSensorPostTriggerAction(action);
    if (m_sensorPostTriggerAction == previous) return;
    registerUndo([this, previous] { sensorPostTriggerActionChanged(previous); },
                 QStringLiteral("UNDO_SCHEDULE_SENSORS_POST_ACTION_TYPE"));
    refreshViews();
}

void HXScheduleStage::sensorPostTriggerTimeIntervalChanged(double seconds)
{
    // The current action is passed on as a value so that the undo can name it even after the user
    // has switched to the other one.
    changePostTriggerTime(m_sensorPostTriggerAction, seconds);
}

void HXScheduleStage::sensorPostTriggerUnitChanged(qint32 unit)
{
    changePostTriggerUnit(m_sensorPostTriggerAction, unit);
}

// Undo comes back to the setting of the action that was current at the edit.
void HXScheduleStage::changePostTriggerTime(qint32 action, double seconds)
{
    if (action != UploadOnceThenIgnore && action != KeepUploading) return;
    const bool ignore = action == UploadOnceThenIgnore;
    // A reference, so the comparison after the setter sees the stored, bounded value while the
    // copy in previous keeps the old one.
    double& field = ignore ? m_sensorsResetDelayInterval : m_sensorsUploadDuration;
    const double previous = field;
    if (ignore)
        setSensorsResetDelayInterval(seconds);
    else
        setSensorsUploadDuration(seconds);
    if (field == previous) return;
    registerUndo([this, action, previous] { changePostTriggerTime(action, previous); },
                 ignore ? QStringLiteral("UNDO_SCHEDULE_SENSORS_RESET_INTERVAL")
                        : QStringLiteral("UNDO_SCHEDULE_SENSORS_UPLOAD_DURATION"));
    refreshViews();
}

void HXScheduleStage::changePostTriggerUnit(qint32 action, qint32 unit)
{
    if (action != UploadOnceThenIgnore && action != KeepUploading) return;
    const bool ignore = action == UploadOnceThenIgnore;
    // Same scheme as for the time: the reference follows the setter's result, and a refused unit
    // leaves it equal to previous.
    qint32& field = ignore ? m_sensorsResetDelayIntervalUnit : m_sensorsUploadDurationUnit;
    const qint32 previous = field;
    if (ignore)
        setSensorsResetDelayIntervalUnit(unit);
    else
        setSensorsUploadDurationUnit(unit);
    if (field == previous) return;
    registerUndo([this, action, previous] { changePostTriggerUnit(action, previous); },
                 ignore ? QStringLiteral("UNDO_SCHEDULE_SENSORS_RESET_TIMEUNIT")
                        : QStringLiteral("UNDO_SCHEDULE_SENSORS_UPLOAD_TIMEUNIT"));
    refreshViews();
}

// Gives null when there is no document, so callers have to test the result.
MotionSensing* HXScheduleStage::overlayStage() const
{
    return document() ? document()->stage<MotionSensing>() : nullptr;
}

bool HXScheduleStage::hasSensorAreas() const
{
    const MotionSensing* overlay = overlayStage();
    return overlay && !overlay->sensorArray().isEmpty();
}

// Active hours ----------------------------------------------------------------

QString HXScheduleStage::periodContainingDate(const QDateTime& date) const
{
    // Active hours are local wall-clock hours. A UTC date can fall in another hour or even on
    // another weekday, so it is converted first.
    const QDateTime local = date.toLocalTime();
    return periodString(local.time().hour(), weekdayOf(local.date()));
}

bool HXScheduleStage::isDateInActivePeriod(const QDateTime& date) const
{
    // An invalid date has hour -1, which would give a cell outside the week, and test() throws for
    // that.
    if (!date.isValid()) return false;
    const QDateTime local = date.toLocalTime();
    return m_week.test(size_t(cellIndex(local.time().hour(), weekdayOf(local.date()))));
}

QDateTime HXScheduleStage::dateOfNextActivePeriod(const QDateTime& date) const
{
    // These cases also keep the loops below finite: with every hour active the first would not
    // end, and with none active the second would not.
    if (!date.isValid() || m_week.none() || m_week.all()) return QDateTime();
    const QDateTime local = date.toLocalTime();
    // The week's hours as the wall clock counts them, so a change of summer
    // time neither skips nor repeats one.
    int slot = cellIndex(local.time().hour(), weekdayOf(local.date()));
    // With the default hours, Monday 10:00 is slot 1 * 24 + 10 = 34. This loop leaves the active
    // run at 43, Monday 19:00, and the next one stops at 54. The remainder wraps Saturday 23:00,
    // slot 167, to Sunday 0:00.
    while (m_week.test(size_t(slot)))
        slot = (slot + 1) % HoursPerWeek;
    while (!m_week.test(size_t(slot)))
        slot = (slot + 1) % HoursPerWeek;
    // Turns the slot back into hour and day: 54 gives 54 % 24 = 6 and 54 / 24 = 2, Tuesday at
    // 6:00.
    const QDateTime start = periodDate(periodString(slot % HoursPerDay, slot / HoursPerDay));
    // periodDate() can answer with an hour of today that has passed. If Monday 9:00 is the sole
    // active hour and it is now Monday 9:30, the search wraps round to the same hour, whose next
    // start is a week later.
    return start < date ? start.addDays(7) : start;
}

QDateTime HXScheduleStage::periodDate(const QString& period) const
{
    const auto parsed = parsePeriod(period);
    if (!parsed) return QDateTime();
    // Counts from the stage's clock and not from a caller's date, so the result is relative to the
    // present day.
    QDate day = m_clock->now().date();
    // Ends after at most six steps. Today matches at once, even if the hour has already passed.
    while (weekdayOf(day) != parsed->second)
        day = day.addDays(1);
    QDateTime start(day, QTime(parsed->first, 0));
    // An hour that summer time skips starts when the clock jumps past it.
    if (!start.isValid()) {
        // If 2:00 is skipped, 1:00 plus 3600 real seconds is 3:00 on the wall clock. For hour 0
        // the hour before is 23:00 on the previous day.
        const QDateTime before = parsed->first > 0 ? QDateTime(day, QTime(parsed->first - 1, 0))
                                                   : QDateTime(day.addDays(-1), QTime(23, 0));
        start = before.addSecs(3600);
    }
    return start;
}

// Scripting ---------------------------------------------------------------------

void HXScheduleStage::setActiveHours(const QVariantList& entries)
{
    // Filters the script's values to valid periods, then makes one undoable edit of the whole
    // week.
    scheduleChanged(validPeriods(entries));
}

void HXScheduleStage::setTriggerMethod(qint32 type)
{
    if (type == m_uploadTriggerType || type < EveryInterval || type > StartOfActivePeriod) return;
    uploadTriggerChanged(type);
}

qint64 HXScheduleStage::interval() const
{
    // Drops the fraction, so an interval of 90.5 seconds reads as 90.
    return qint64(m_uploadInterval);
}

void HXScheduleStage::setInterval(qint64 seconds)
{
    // Compared in whole seconds, so writing back the 90 read from an interval of 90.5 changes
    // nothing and keeps the fraction.
    if (seconds == interval()) return;
    intervalChanged(double(seconds));
}

void HXScheduleStage::setUnit(qint32 unit)
{
    if (unit == m_timeUnit || !isValidUnit(unit)) return;
    timeUnitChanged(unit);
}

// Switches a single hour on or off. It takes the day before the hour, the reverse of a period
// string, and registers no undo because it calls the plain setter.
void HXScheduleStage::handleScheduleScriptCommand(qint64 day, qint64 hour, bool enabled)
{
    // The range is checked on the 64-bit values, before the casts to int below could cut them down
    // to a valid hour or day.
    if (day < 0 || day >= DaysPerWeek || hour < 0 || hour >= HoursPerDay) return;
    const QString period = periodString(int(hour), int(day));
    const bool present = m_week.test(size_t(cellIndex(int(hour), int(day))));
    // Stops when the hour is already in the wanted state, so no view is refreshed for nothing.
    if (enabled == present) return;
    QStringList periods = m_activePeriods;
    if (enabled)
        periods << period;
    else
        periods.removeAll(period);
    setActivePeriods(periods);
    refreshViews();
}

// Archive -----------------------------------------------------------------------

QCborMap HXScheduleStage::encodeOwnLevel() const
{
    // The bit set is not written: setActivePeriods() rebuilds it from the list on loading. Timer
    // and upload state is not saved either.
    QCborMap level;
    QCborArray periods;
    for (const QString& period : m_activePeriods)
        periods.append(period);
    level.insert(ActivePeriodsKey, periods);
    level.insert(UseTimeIntervalKey, m_useTimeInterval);
    level.insert(UploadTriggerTypeKey, m_uploadTriggerType);
    level.insert(UploadIntervalKey, m_uploadInterval);
    level.insert(UploadIntervalUnitsKey, m_timeUnit);
    level.insert(UseSensorsKey, m_useSensors);
    level.insert(CheckSensorsIntervalKey, m_checkSensorsInterval);
    level.insert(CheckSensorsIntervalUnitKey, m_checkSensorsIntervalUnit);
    level.insert(SensorPostTriggerActionKey, m_sensorPostTriggerAction);
    level.insert(SensorsResetDelayIntervalKey, m_sensorsResetDelayInterval);
    level.insert(SensorsResetDelayIntervalUnitKey, m_sensorsResetDelayIntervalUnit);
    level.insert(SensorsUploadDurationKey, m_sensorsUploadDuration);
    level.insert(SensorsUploadDurationUnitKey, m_sensorsUploadDurationUnit);
    return level;
}

void HXScheduleStage::decodeOwnLevel(const DictReader& level)
{
    // A value out of its range keeps the default; the setters check every range.
    auto integer = [&](const QString& key, auto setter) {
        // Checked before the cast, as 4294967297 would otherwise be cut down to 1 and be taken for
        // a valid unit or type.
        if (const auto v = level.integer(key); v && *v >= INT32_MIN && *v <= INT32_MAX)
            (this->*setter)(qint32(*v));
    };
    auto number = [&](const QString& key, auto setter) {
        // A missing key leaves the setting as it is; a number out of range is bounded by the
        // setter and not refused.
        if (const auto v = level.number(key)) (this->*setter)(*v);
    };
    // An array that is empty or holds no valid period clears all active hours, whereas a missing
    // one leaves them unchanged.
    if (const auto list = level.array(ActivePeriodsKey))
        setActivePeriods(validPeriods(list->toVariantList()));
    // Loading uses the setters, so a changed value also runs its timer rule, without registering
    // undo.
    if (const auto v = level.boolean(UseTimeIntervalKey)) setUseTimeInterval(*v);
    integer(UploadTriggerTypeKey, &HXScheduleStage::setUploadTriggerType);
    integer(UploadIntervalUnitsKey, &HXScheduleStage::setTimeUnit);
    number(UploadIntervalKey, &HXScheduleStage::setUploadInterval);
    if (const auto v = level.boolean(UseSensorsKey)) setUseSensors(*v);
    number(CheckSensorsIntervalKey, &HXScheduleStage::setCheckSensorsInterval);
    integer(CheckSensorsIntervalUnitKey, &HXScheduleStage::setCheckSensorsIntervalUnit);
    integer(SensorPostTriggerActionKey, &HXScheduleStage::setSensorPostTriggerAction);
    // Tests for the key itself, so the last motion is forgotten even when the stored delay is
    // refused or equals the current one, and motion from before loading does not count.
    if (level.has(SensorsResetDelayIntervalKey)) {
        number(SensorsResetDelayIntervalKey, &HXScheduleStage::setSensorsResetDelayInterval);
        m_lastSensorTriggeredTime.reset();
    }
    integer(SensorsResetDelayIntervalUnitKey, &HXScheduleStage::setSensorsResetDelayIntervalUnit);
    number(SensorsUploadDurationKey, &HXScheduleStage::setSensorsUploadDuration);
    integer(SensorsUploadDurationUnitKey, &HXScheduleStage::setSensorsUploadDurationUnit);
}
