/*
 * Supplies the process-wide schedule clock and the repeating timers that run on monotonic time. A
 * timer keeps an absolute deadline in nanoseconds and arms a single-shot QTimer toward it; each
 * wake either waits again or moves the deadline on and ticks. The shared clock is created on first
 * request and guarded by a mutex, while a timer belongs to whoever holds its unique pointer.
 */
#include "pipeline/ScheduleClock.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace {

std::mutex g_sharedMutex;
std::shared_ptr<ScheduleClock> g_shared;

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ten years: far beyond any period the stage asks for, far below the range of qint64.
constexpr double LongestPeriodSeconds = 10.0 * 366 * 24 * 3600;
constexpr qint64 OneMillisecond = 1000000;

} // namespace

std::shared_ptr<ScheduleClock> ScheduleClock::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) g_shared = std::make_shared<SystemScheduleClock>();
    return g_shared;
}

void ScheduleClock::setShared(std::shared_ptr<ScheduleClock> clock)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(clock);
}

SystemScheduleClock::SystemScheduleClock(MonotonicSource monotonic)
    : m_monotonic(monotonic ? std::move(monotonic) : MonotonicSource(&steadyNanoseconds))
{
}

QDateTime SystemScheduleClock::now() const { return QDateTime::currentDateTime(); }

qint64 SystemScheduleClock::monotonicNanoseconds() const { return m_monotonic(); }

std::unique_ptr<ScheduleTimer> SystemScheduleClock::startRepeatingTimer(double seconds, Tick tick)
{
    return std::make_unique<SystemScheduleTimer>(seconds, std::move(tick), m_monotonic);
}

SystemScheduleTimer::SystemScheduleTimer(double seconds, ScheduleClock::Tick tick,
                                         SystemScheduleClock::MonotonicSource monotonic)
    : m_tick(std::move(tick)), m_monotonic(std::move(monotonic)), m_timer(new QTimer(this))
{
    // Written as a negated test so that NaN, like zero and negative values, falls back to one
    // millisecond.
    if (!(seconds > 0)) seconds = 0.001;
    seconds = std::min(seconds, LongestPeriodSeconds);
    m_period = std::max<qint64>(OneMillisecond, qint64(std::llround(seconds * 1e9)));
    m_deadline = m_monotonic() + m_period;
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &SystemScheduleTimer::wake);
    arm();
}

SystemScheduleTimer::~SystemScheduleTimer() = default;

double SystemScheduleTimer::secondsToNextTick() const
{
    return std::max<double>(0, double(m_deadline - m_monotonic()) / 1e9);
}

int SystemScheduleTimer::armedMilliseconds() const { return m_timer->interval(); }

void SystemScheduleTimer::arm()
{
    const qint64 remaining = m_deadline - m_monotonic();
    // Rounds up so that the wait does not end short of the deadline: 1,200,000 ns left gives 2 ms.
    // The cap below makes a three-day wait wake daily.
    const qint64 ms = remaining <= 0 ? 0 : (remaining + OneMillisecond - 1) / OneMillisecond;
    m_timer->start(int(std::min(ms, LongestWaitMilliseconds)));
}

void SystemScheduleTimer::wake()
{
    const qint64 now = m_monotonic();
    // A QTimer counts whole milliseconds; what is left below one is due.
    if (now + OneMillisecond <= m_deadline) {
        arm();
        return;
    }
    // Like a repeating timer of the run loop: late ticks are not made up for.
    m_deadline += ((std::max<qint64>(0, now - m_deadline) / m_period) + 1) * m_period;
    // Armed before the tick, since the tick may destroy this timer. With a 10 s period and a
    // deadline at 100 s, a wake at 125 s adds (2 + 1) * 10 s: one tick now, the next at 130 s.
    arm();
    const ScheduleClock::Tick tick = m_tick; // the tick may destroy this timer
    tick();
}
