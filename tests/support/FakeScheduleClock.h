#pragma once
// A schedule clock that tests move by hand: advance() runs the timers that
// come due on the way, in the order of their deadlines, so days of schedule
// pass in milliseconds; stepWall() changes the wall clock alone, as a user or
// a time service would.

#include "pipeline/ScheduleClock.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

class FakeScheduleClock : public ScheduleClock
{
public:
    explicit FakeScheduleClock(const QDateTime& start) : m_state(std::make_shared<State>())
    {
        m_state->wallMs = start.toMSecsSinceEpoch();
    }

    QDateTime now() const override
    {
        return QDateTime::fromMSecsSinceEpoch(m_state->wallMs + m_state->monotonic / 1000000);
    }
    qint64 monotonicNanoseconds() const override { return m_state->monotonic; }

    std::unique_ptr<ScheduleTimer> startRepeatingTimer(double seconds, Tick tick) override
    {
        const int id = m_state->nextId++;
        const qint64 period = std::max<qint64>(1, qint64(std::llround(seconds * 1e9)));
        m_state->timers[id] = Entry{period, m_state->monotonic + period, std::move(tick)};
        return std::make_unique<Timer>(m_state, id);
    }

    // Moves both clocks forward, running every tick that falls due on the way.
    void advance(double seconds)
    {
        const qint64 target = m_state->monotonic + qint64(std::llround(seconds * 1e9));
        for (;;) {
            auto due = m_state->timers.end();
            for (auto it = m_state->timers.begin(); it != m_state->timers.end(); ++it)
                if (it->second.deadline <= target &&
                    (due == m_state->timers.end() || it->second.deadline < due->second.deadline))
                    due = it;
            if (due == m_state->timers.end()) break;
            m_state->monotonic = due->second.deadline;
            due->second.deadline += due->second.period;
            const Tick tick = due->second.tick; // the tick may stop its own timer
            tick();
        }
        m_state->monotonic = target;
    }

    // Moves the wall clock alone; the monotonic clock and the timers stay.
    void stepWall(double seconds) { m_state->wallMs += qint64(std::llround(seconds * 1000)); }

    int timerCount() const { return int(m_state->timers.size()); }

private:
    struct Entry
    {
        qint64 period;
        qint64 deadline;
        Tick tick;
    };
    struct State
    {
        qint64 wallMs = 0;     // wall clock at monotonic 0
        qint64 monotonic = 0;
        int nextId = 0;
        std::map<int, Entry> timers;
    };
    class Timer : public ScheduleTimer
    {
    public:
        Timer(std::shared_ptr<State> state, int id) : m_state(std::move(state)), m_id(id) {}
        ~Timer() override
        {
            if (auto state = m_state.lock()) state->timers.erase(m_id);
        }
        double interval() const override
        {
            auto state = m_state.lock();
            return state ? double(state->timers.at(m_id).period) / 1e9 : 0;
        }
        double secondsToNextTick() const override
        {
            auto state = m_state.lock();
            if (!state) return 0;
            return std::max<double>(0, double(state->timers.at(m_id).deadline - state->monotonic) / 1e9);
        }

    private:
        std::weak_ptr<State> m_state;
        int m_id;
    };

    std::shared_ptr<State> m_state;
};
