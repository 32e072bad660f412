#pragma once
// The schedule stage: decides when uploads run. It requests an upload on a
// repeating interval, at the start of an active period, or when the overlay's
// sensor areas see motion, only while the document is online and inside the
// active hours of the week, and follows every run to its end.

#include "pipeline/HXStage.h"
#include "pipeline/ScheduleClock.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantList>
#include <bitset>
#include <optional>
#include <vector>

class MotionSensing;

class HXScheduleStage : public HXStage
{
    Q_OBJECT
public:
    enum TimeUnit : qint32
    {
        Seconds = 0,
        Minutes = 1,
        Hours = 2
    };
    enum UploadTrigger : qint32
    {
        EveryInterval = 0,
        StartOfActivePeriod = 1
    };
    enum PostTriggerAction : qint32
    {
        UploadOnceThenIgnore = 0,
        KeepUploading = 1
    };

    static constexpr int DaysPerWeek = 7;
    static constexpr int HoursPerDay = 24;
    static constexpr int HoursPerWeek = DaysPerWeek * HoursPerDay;
    static constexpr double HeartbeatInterval = 0.5;
    // Durations are kept within 0 and one leap year; a running timer ticks at
    // most once a second.
    static constexpr double LongestDuration = 366.0 * 24 * 3600;
    static constexpr double ShortestTimerInterval = 1.0;

    using Week = std::bitset<HoursPerWeek>;

    HXScheduleStage();
    ~HXScheduleStage() override;

    void setToDefaults();

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
    void setDocument(CamDocument* document) override;
    void shutdown() override;

    // Period strings: "{hour, day}", day 0 Sunday to 6 Saturday.
    static QString periodString(int hour, int day);
    // Hour and day of a period string in any spacing; none when it is not one
    // of the week's hours with whole numbers.
    static std::optional<std::pair<int, int>> parsePeriod(const QString& text);
    // The period strings of `entries` that name an hour of the week, in their
    // own order, each once and in the canonical form; anything else is dropped.
    static QStringList validPeriods(const QVariantList& entries);
    static int cellIndex(int hour, int day) { return day * HoursPerDay + hour; }

    // Settings. Each setter ignores a value out of its range; durations are
    // bounded and not-a-number is ignored.
    QStringList activePeriods() const { return m_activePeriods; }
    void setActivePeriods(const QStringList& periods);
    const Week& activeWeek() const { return m_week; }
    bool useTimeInterval() const { return m_useTimeInterval; }
    void setUseTimeInterval(bool on);
    qint32 uploadTriggerType() const { return m_uploadTriggerType; }
    void setUploadTriggerType(qint32 type);
    qint32 timeUnit() const { return m_timeUnit; }
    void setTimeUnit(qint32 unit);
    double uploadInterval() const { return m_uploadInterval; }
    void setUploadInterval(double seconds);
    bool useSensors() const { return m_useSensors; }
    void setUseSensors(bool on);
    double checkSensorsInterval() const { return m_checkSensorsInterval; }
    void setCheckSensorsInterval(double seconds);
    qint32 checkSensorsIntervalUnit() const { return m_checkSensorsIntervalUnit; }
    void setCheckSensorsIntervalUnit(qint32 unit);
    qint32 sensorPostTriggerAction() const { return m_sensorPostTriggerAction; }
    void setSensorPostTriggerAction(qint32 action);
    double sensorsResetDelayInterval() const { return m_sensorsResetDelayInterval; }
    void setSensorsResetDelayInterval(double seconds);
    qint32 sensorsResetDelayIntervalUnit() const { return m_sensorsResetDelayIntervalUnit; }
    void setSensorsResetDelayIntervalUnit(qint32 unit);
    double sensorsUploadDuration() const { return m_sensorsUploadDuration; }
    void setSensorsUploadDuration(double seconds);
    qint32 sensorsUploadDurationUnit() const { return m_sensorsUploadDurationUnit; }
    void setSensorsUploadDurationUnit(qint32 unit);

    static bool isValidUnit(qint32 unit) { return unit >= Seconds && unit <= Hours; }
    static double unitFactor(qint32 unit);

    // The edit actions: undoable changes of one setting each, taking the value.
    // A value equal to the current one changes nothing and registers nothing.
    void scheduleChanged(const QStringList& periods);
    void useTimeIntervalChanged(bool on);
    void uploadTriggerChanged(qint32 type);
    void intervalChanged(double seconds);
    void timeUnitChanged(qint32 unit);
    void useSensorsChanged(bool on);
    void checkSensorsIntervalChanged(double seconds);
    void checkSensorsUnitChanged(qint32 unit);
    void sensorPostTriggerActionChanged(qint32 action);
    // The ignore time under action 0, the upload window under action 1.
    void sensorPostTriggerTimeIntervalChanged(double seconds);
    void sensorPostTriggerUnitChanged(qint32 unit);

    // The overlay stage's sensor areas, none while its canvas is not loaded.
    bool hasSensorAreas() const;

    // Active hours.
    QString periodContainingDate(const QDateTime& date) const;
    bool isDateInActivePeriod(const QDateTime& date) const;
    // The start of the first active hour after the present active run (or after
    // `date` when it is not active); none when no hour or every hour is active.
    QDateTime dateOfNextActivePeriod(const QDateTime& date) const;
    // The start of that hour today or within the next six days.
    QDateTime periodDate(const QString& period) const;

    // Timers and triggers.
    void deliverCheck();
    void heartbeat();
    void sensorCheck();
    void restartDeliverTimer();
    void uploadInitiated();
    void transferHasCompleted();
    void transferWasSkipped();

    const ScheduleTimer* deliverTimer() const { return m_deliverTimer.get(); }
    const ScheduleTimer* heartbeatTimer() const { return m_heartbeatTimer.get(); }
    const ScheduleTimer* sensorTimer() const { return m_sensorTimer.get(); }
    bool wasInActivePeriod() const { return m_wasInActivePeriod; }
    bool uploadInProgress() const { return m_uploadInProgress; }
    int motionTriggerCounter() const { return m_motionTriggerCounter; }
    bool sensorWindowOpen() const { return m_sensorUploadStartTime.has_value(); }
    // The next-upload line that the last heartbeat computed.
    QString nextUpload() const { return m_nextUpload; }
    // The countdown text of `seconds` left, or "STATUS_NOW" when nothing is left.
    static QString countdownText(double seconds);

    // Scripting.
    QStringList activeHours() const { return m_activePeriods; }
    void setActiveHours(const QVariantList& entries);
    qint32 triggerMethod() const { return m_uploadTriggerType; }
    void setTriggerMethod(qint32 type);
    qint64 interval() const;
    void setInterval(qint64 seconds);
    qint32 unit() const { return m_timeUnit; }
    void setUnit(qint32 unit);
    void handleScheduleScriptCommand(qint64 day, qint64 hour, bool enabled);

protected:
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    void applyDeliverTimerRule();
    void applySensorTimerRule();
    void startHeartbeat();
    void stopTimers();
    void observe(CamDocument* document);
    void postDeliverNow();
    bool isOnline() const;
    MotionSensing* overlayStage() const;
    QString computeNextUpload(const QDateTime& now, bool active) const;
    void changePostTriggerTime(qint32 action, double seconds);
    void changePostTriggerUnit(qint32 action, qint32 unit);

    std::shared_ptr<ScheduleClock> m_clock;

    QStringList m_activePeriods;
    Week m_week;
    bool m_useTimeInterval = false;
    qint32 m_uploadTriggerType = EveryInterval;
    double m_uploadInterval = 0;
    qint32 m_timeUnit = Seconds;
    bool m_useSensors = false;
    double m_checkSensorsInterval = 0;
    qint32 m_checkSensorsIntervalUnit = Seconds;
    qint32 m_sensorPostTriggerAction = UploadOnceThenIgnore;
    double m_sensorsResetDelayInterval = 0;
    qint32 m_sensorsResetDelayIntervalUnit = Seconds;
    double m_sensorsUploadDuration = 0;
    qint32 m_sensorsUploadDurationUnit = Seconds;

    std::unique_ptr<ScheduleTimer> m_deliverTimer;
    std::unique_ptr<ScheduleTimer> m_heartbeatTimer;
    std::unique_ptr<ScheduleTimer> m_sensorTimer;
    bool m_wasInActivePeriod = false;
    bool m_uploadInProgress = false;
    // Monotonic times; none when there is none.
    std::optional<qint64> m_uploadStartTime;
    std::optional<qint64> m_lastSensorTriggeredTime;
    std::optional<qint64> m_sensorUploadStartTime;
    int m_motionTriggerCounter = 0;
    QString m_nextUpload;

    CamDocument* m_observed = nullptr;
    std::vector<ObserverToken> m_observers;
};
