#include "pipeline/ScheduleClock.h"
#include "support/TestSupport.h"

#include <QtTest>

// The real timer on a monotonic source that the test moves: the QTimer under it
// only ever waits a span it can hold, and the ticks come at the deadlines.
class ScheduleClockTest : public QObject
{
    Q_OBJECT

    static constexpr qint64 Second = 1000000000;
    static constexpr qint64 Day = 24 * 3600 * Second;

private slots:
    void intervals_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::newRow("half a second") << 0.5;
        QTest::newRow("four minutes") << 240.0;
        QTest::newRow("beyond a QTimer: 40 days") << 40.0 * 24 * 3600;
        QTest::newRow("a leap year") << 366.0 * 24 * 3600;
    }

    void intervals()
    {
        QFETCH(double, seconds);
        qint64 now = 5 * Second;
        SystemScheduleClock clock([&now] { return now; });
        int ticks = 0;
        auto timer = clock.startRepeatingTimer(seconds, [&ticks] { ++ticks; });
        auto* real = dynamic_cast<SystemScheduleTimer*>(timer.get());
        QVERIFY(real);
        const qint64 period = qint64(seconds * 1e9);
        QCOMPARE(timer->interval(), seconds);
        QCOMPARE(timer->secondsToNextTick(), seconds);

        // Woken early (a waiting step of a long interval ran out): no tick, armed again.
        const qint64 deadline = now + period;
        QVERIFY(real->armedMilliseconds() <= SystemScheduleTimer::LongestWaitMilliseconds);
        while (deadline - now > Day) {
            now += Day;
            real->wake();
            QCOMPARE(ticks, 0);
            QVERIFY(real->armedMilliseconds() > 0);
            QVERIFY(real->armedMilliseconds() <= SystemScheduleTimer::LongestWaitMilliseconds);
        }
        now = deadline;
        real->wake();
        QCOMPARE(ticks, 1);
        QCOMPARE(timer->secondsToNextTick(), seconds);

        // Woken two and a half periods late: one tick, and the pace is kept.
        now += period * 5 / 2;
        real->wake();
        QCOMPARE(ticks, 2);
        QCOMPARE(timer->secondsToNextTick(), seconds / 2);
    }

    void aTickMayStopItsTimer()
    {
        qint64 now = 0;
        SystemScheduleClock clock([&now] { return now; });
        std::unique_ptr<ScheduleTimer> timer;
        timer = clock.startRepeatingTimer(1, [&timer] { timer.reset(); });
        now = Second;
        static_cast<SystemScheduleTimer*>(timer.get())->wake();
        QVERIFY(!timer);
    }
};

QTEST_GUILESS_MAIN(ScheduleClockTest)
#include "tst_ScheduleClock.moc"
