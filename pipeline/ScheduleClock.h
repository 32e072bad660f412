#pragma once
// The clock and the repeating timers of the schedule stage. Calendar decisions
// (active hours, shown dates) use the local wall clock; every elapsed time and
// every timer uses the monotonic clock, so a clock change moves neither.

#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>

class QTimer;

// A running repeating timer; destroying it stops it for good.
class ScheduleTimer
{
public:
    virtual ~ScheduleTimer() = default;
    virtual double interval() const = 0;
    // Seconds until the next tick, never below 0.
    virtual double secondsToNextTick() const = 0;
};

class ScheduleClock
{
public:
    using Tick = std::function<void()>;

    virtual ~ScheduleClock() = default;

    // The present moment in local time.
    virtual QDateTime now() const = 0;
    // Nanoseconds on a clock that only ever moves forward.
    virtual qint64 monotonicNanoseconds() const = 0;
    // A timer whose first tick comes `seconds` from now, then every `seconds`.
    virtual std::unique_ptr<ScheduleTimer> startRepeatingTimer(double seconds, Tick tick) = 0;

    // Seconds on the monotonic clock since `start`.
    double secondsSince(qint64 start) const { return double(monotonicNanoseconds() - start) / 1e9; }

    // The clock that new schedule stages take; the system clock unless replaced.
    static std::shared_ptr<ScheduleClock> shared();
    // Replaces the shared clock; none restores the system clock.
    static void setShared(std::shared_ptr<ScheduleClock> clock);
};

// The real clock: QDateTime for the calendar, steady_clock for elapsed times,
// and QTimer for ticks. `monotonic` replaces steady_clock (tests of the long
// intervals only).
class SystemScheduleClock : public ScheduleClock
{
public:
    using MonotonicSource = std::function<qint64()>;

    explicit SystemScheduleClock(MonotonicSource monotonic = {});

    QDateTime now() const override;
    qint64 monotonicNanoseconds() const override;
    std::unique_ptr<ScheduleTimer> startRepeatingTimer(double seconds, Tick tick) override;

private:
    MonotonicSource m_monotonic;
};

// A repeating timer on the monotonic clock. A QTimer holds at most about 24
// days in milliseconds, so longer intervals wait in steps of at most a day and
// tick only when the deadline is reached.
class SystemScheduleTimer : public QObject, public ScheduleTimer
{
    Q_OBJECT
public:
    static constexpr qint64 LongestWaitMilliseconds = 24LL * 3600 * 1000;

    SystemScheduleTimer(double seconds, ScheduleClock::Tick tick,
                        SystemScheduleClock::MonotonicSource monotonic);
    ~SystemScheduleTimer() override;

    double interval() const override { return double(m_period) / 1e9; }
    double secondsToNextTick() const override;
    // The milliseconds the underlying QTimer now waits.
    int armedMilliseconds() const;
    // Called when the underlying QTimer runs out; ticks when the deadline is reached.
    void wake();

private:
    void arm();

    qint64 m_period;
    qint64 m_deadline;
    ScheduleClock::Tick m_tick;
    SystemScheduleClock::MonotonicSource m_monotonic;
    QTimer* m_timer;
};
