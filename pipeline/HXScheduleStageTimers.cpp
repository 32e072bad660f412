// The schedule stage's timers: the heartbeat with its status line and the
// start of active periods, the deliver timer of the upload interval, the
// sensor timer's motion test, and the state of the run they started.

#include "pipeline/HXScheduleStage.h"

#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/MotionSensing.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"

#include <cmath>

// Ends all three timers by dropping their handles. Afterwards computeNextUpload() finds no deliver
// timer and reports that nothing is due, and startHeartbeat() can make a new heartbeat because its
// handle is empty again.
void HXScheduleStage::stopTimers()
{
    m_deliverTimer.reset();
    m_heartbeatTimer.reset();
    m_sensorTimer.reset();
}

// Can be called repeatedly: a running heartbeat is left alone with its phase, whereas the two
// rules below replace their timer on each call.
void HXScheduleStage::startHeartbeat()
{
    if (!m_heartbeatTimer)
        m_heartbeatTimer = m_clock->startRepeatingTimer(HeartbeatInterval, [this] { heartbeat(); });
}

// Brings the timer in line with the settings and has to be called after they change. All three
// conditions must hold; otherwise an earlier timer is dropped. A new timer replaces the old one,
// so the wait begins again with a full interval.
void HXScheduleStage::applyDeliverTimerRule()
{
    if (m_useTimeInterval && m_uploadInterval > 0 && m_uploadTriggerType == EveryInterval)
        m_deliverTimer = m_clock->startRepeatingTimer(m_uploadInterval, [this] { deliverCheck(); });
    else
        m_deliverTimer.reset();
}

// Same scheme as the deliver timer, but the period is how often the sensors are looked at, not how
// often a picture is sent. sensorCheck() decides about sending.
void HXScheduleStage::applySensorTimerRule()
{
    if (m_useSensors && m_checkSensorsInterval > 0)
        m_sensorTimer =
            m_clock->startRepeatingTimer(m_checkSensorsInterval, [this] { sensorCheck(); });
    else
        m_sensorTimer.reset();
}

// Restarts the wait from a full interval. When the interval rule does not apply, the call changes
// nothing.
void HXScheduleStage::restartDeliverTimer()
{
    if (m_useTimeInterval && m_uploadInterval > 0 && m_uploadTriggerType == EveryInterval)
        applyDeliverTimerRule();
}

// A stage without a document counts as offline, so the timer callbacks need no null test before
// asking.
bool HXScheduleStage::isOnline() const
{
    return document() && document()->online();
}

void HXScheduleStage::postDeliverNow()
{
    // A dialog of the document may hold the camera: the run waits until it closes.
    CamDocument* doc = document();
    if (!doc) return;
    // The stage passes itself as the owner of the waiting work; isWorkWaiting(this) finds the work
    // again under the same pointer, here and in computeNextUpload().
    doc->performAfterModalSessions(
        [doc] {
            NotificationCenter::defaultCenter().post(
                Notify::DeliverNow, doc, {{HXDestinationStage::ScheduledTransferKey, true}});
        },
        this);
    // If the work was held back, the status is shown at once instead of at the next heartbeat.
    if (doc->isWorkWaiting(this)) {
        m_nextUpload = Strings::localized(QStringLiteral("STATUS_WAITING"));
        doc->setNextUpload(m_nextUpload);
    }
}

// The timer keeps ticking while offline or outside the active period. Such ticks are dropped, not
// saved up, so coming back online brings no burst of runs.
void HXScheduleStage::deliverCheck()
{
    if (isOnline() && isDateInActivePeriod(m_clock->now())) postDeliverNow();
}

void HXScheduleStage::heartbeat()
{
    CamDocument* doc = document();
    if (!doc) return;
    const QDateTime now = m_clock->now();
    const bool active = isDateInActivePeriod(now);

    // Acts on a change only, not on each beat. The remembered state moves only while online: if
    // the period ends while offline, the change is announced at the first beat after the document
    // is online again.
    if (doc->online() && active != m_wasInActivePeriod) {
        NotificationCenter::defaultCenter().post(Notify::ActiveStateChanged, doc);
        if (active) {
            doc->doResetTimer();
            doc->postLog(Strings::localized(QStringLiteral("LOG_ACTIVEPERIOD_ENTER")));
            // Asks for online again because the notification and the calls above run other code,
            // which may have changed it.
            if (doc->online() && m_uploadTriggerType == StartOfActivePeriod && m_useTimeInterval)
                postDeliverNow();
        } else {
            doc->postLog(Strings::localized(QStringLiteral("LOG_ACTIVEPERIOD_LEAVE")));
        }
        m_wasInActivePeriod = active;
    }

    m_nextUpload = computeNextUpload(now, active);
    doc->setNextUpload(m_nextUpload);
    // Counted down after the text is made, so a counter of 2 shows as due now on two beats: it is
    // read as 2, then as 1, and is 0 on the third.
    if (m_motionTriggerCounter > 0) --m_motionTriggerCounter;
}

// Splits seconds into hours, minutes and seconds, dropping fractions: 3725.9 gives 1, 2 and 5,
// shown as 01:02:05. Anything below one second, such as 0.9, gives three zeros and becomes the
// "now" text. The negated test also turns a NaN into 0.
QString HXScheduleStage::countdownText(double seconds)
{
    // An overdue tick (the main thread was busy) shows as due now.
    if (!(seconds > 0)) seconds = 0;
    const qint64 h = qint64(seconds / 3600);
    const qint64 m = qint64((seconds - 3600.0 * double(h)) / 60);
    const qint64 s = qint64(seconds - 3600.0 * double(h) - 60.0 * double(m));
    if (h == 0 && m == 0 && s == 0) return Strings::localized(QStringLiteral("STATUS_NOW"));
    return QString::asprintf("%02lld:%02lld:%02lld", h, m, s);
}

// The order of the tests is the priority of the messages: a running upload hides a waiting one,
// which hides offline, which hides suspended. Only after these is a due time worked out.
QString HXScheduleStage::computeNextUpload(const QDateTime& now, bool active) const
{
    auto text = [](const char* key) { return Strings::localized(QString::fromLatin1(key)); };
    const QString nowText = text("STATUS_NOW");
    if (m_uploadInProgress) return text("STATUS_UPLOADING");
    // A run is due but held by a dialog of the document: no countdown goes on.
    if (document() && document()->isWorkWaiting(this)) return text("STATUS_WAITING");
    if (!isOnline() || (!m_useTimeInterval && !m_useSensors)) return text("STATUS_OFFLINE");
    if (!active) return text("STATUS_SUSPENDED");
    if (m_useTimeInterval && m_uploadTriggerType == EveryInterval) {
        // With sensors and interval both in use, fresh motion takes precedence over the countdown.
        if (m_motionTriggerCounter > 0) return text("STATUS_NEXTUPLOAD_AT").arg(nowText);
        // An interval of 0 runs no timer: nothing is due.
        if (!m_deliverTimer) return text("STATUS_NEXTUPLOAD_AT").arg(text("SYNC_TIME_NEVER"));
        const QString countdown = countdownText(m_deliverTimer->secondsToNextTick());
        // countdownText() answers the same localized "now" text, so comparing strings is enough to
        // choose between the "at" and the "in" wording.
        return countdown == nowText ? text("STATUS_NEXTUPLOAD_AT").arg(nowText)
                                    : text("STATUS_NEXTUPLOAD_IN").arg(countdown);
    }
    // Time triggers other than the interval wait for the next active period; an invalid date means
    // that none is coming.
    if (m_useTimeInterval) {
        const QDateTime next = dateOfNextActivePeriod(now);
        return text("STATUS_NEXTUPLOAD_AT")
            .arg(next.isValid() ? Preferences::formatDate(next) : text("SYNC_TIME_NEVER"));
    }
    // Only sensors are left here, so there is no time to name: motion is either recent or still
    // awaited.
    return text("STATUS_NEXTUPLOAD_AT")
        .arg(m_motionTriggerCounter > 0 ? nowText : text("STATUS_SENSOR_ACTIVATION"));
}

void HXScheduleStage::sensorCheck()
{
    // Leaving the active period or going offline also ends a running upload window, so it does not
    // resume on return.
    if (!isOnline() || !isDateInActivePeriod(m_clock->now())) {
        m_sensorUploadStartTime.reset();
        return;
    }
    MotionSensing* overlay = overlayStage();
    // Without an overlay stage there is no motion.
    const bool motion = overlay && overlay->checkSensors();

    switch (m_sensorPostTriggerAction) {
    case UploadOnceThenIgnore:
        if (!motion) {
            m_motionTriggerCounter = 0;
            return;
        }
        // The delay counts from the last accepted motion, and ignored motion does not renew it.
        // With a delay of 60 and motion at 0, 30 and 70 seconds, runs are asked for at 0 and 70.
        // With no earlier trigger, the first motion passes.
        if (m_lastSensorTriggeredTime &&
            m_clock->secondsSince(*m_lastSensorTriggeredTime) < m_sensorsResetDelayInterval) {
            m_motionTriggerCounter = 0;
            return;
        }
        m_lastSensorTriggeredTime = m_clock->monotonicNanoseconds();
        break;
    case KeepUploading: {
        // Over also means never opened, so one test covers both the first motion and a window that
        // has run out.
        auto windowOver = [this] {
            return !m_sensorUploadStartTime ||
                   m_clock->secondsSince(*m_sensorUploadStartTime) >= m_sensorsUploadDuration;
        };
        // Motion inside an open window does not extend it. With a duration of 60, motion at 0 and
        // 50 still ends the window at 60; motion seen at 60 opens a new one.
        if (motion && windowOver()) m_sensorUploadStartTime = m_clock->monotonicNanoseconds();
        // Evaluated again because the line above may just have opened a window. A duration of 0 is
        // over at once and sends nothing.
        if (windowOver()) {
            m_motionTriggerCounter = 0;
            return;
        }
        // Renewed by each check within the window and worn down by the heartbeat, which keeps the
        // status at "now" between checks.
        m_motionTriggerCounter = 2;
        break;
    }
    default:
        m_motionTriggerCounter = 0;
        return;
    }

    // Tested again because the sensor check ran other code since the first test.
    if (isOnline() && isDateInActivePeriod(m_clock->now())) {
        postDeliverNow();
    } else {
        m_sensorUploadStartTime.reset();
        m_motionTriggerCounter = 0;
    }
}

// Upload state ----------------------------------------------------------------

void HXScheduleStage::uploadInitiated()
{
    // Requests during a run are ignored by the destination stage and share the
    // run's answer; the run's duration counts from the request that started it.
    if (m_uploadInProgress) return;
    m_uploadInProgress = true;
    // Taken from the monotonic clock, so setting the system time during a run does not distort its
    // duration.
    m_uploadStartTime = m_clock->monotonicNanoseconds();
}

void HXScheduleStage::transferHasCompleted()
{
    m_uploadInProgress = false;
    // A completion without a recorded start sets no duration.
    if (m_uploadStartTime && document())
        document()->setUploadDuration(m_clock->secondsSince(*m_uploadStartTime));
    m_uploadStartTime.reset();
}

// Ends the run without setting a duration, so the document keeps the one it had.
void HXScheduleStage::transferWasSkipped()
{
    m_uploadInProgress = false;
    m_uploadStartTime.reset();
}
