#include "app/PowerEvents.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QThread>
#include <QtTest>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A stand-in login manager on the private bus: it hands out the write end of a
// pipe as the inhibitor and keeps the read end, so it sees when every copy is closed.
class StandInLogin : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stand-in login");
    int inhibits = 0;
    QStringList lastArguments;
    // Belongs to the latest inhibitor; -1 until the first one is handed out.
    int readEnd = -1;

    bool start()
    {
        return bus.registerService(PowerEvents::LoginService) &&
               bus.registerObject(PowerEvents::LoginPath, this, QDBusConnection::ExportAllSlots);
    }
    ~StandInLogin() override
    {
        if (readEnd >= 0) ::close(readEnd);
        QDBusConnection::disconnectFromBus("stand-in login");
    }
    // The inhibitor's every copy is closed: the read end sees the end of the pipe.
    bool inhibitorReleased() const
    {
        struct pollfd p
        {
            readEnd, POLLIN, 0
        };
        // The zero timeout makes this a look at the present state, so a caller expecting a change
        // has to repeat it. POLLHUP is reported without being asked for.
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
    void prepareForSleep(bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            PowerEvents::LoginPath, PowerEvents::LoginInterface, QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        bus.send(signal);
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        ++inhibits;
        lastArguments = {what, who, why, mode};
        if (readEnd >= 0) ::close(readEnd);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return {};
        readEnd = fds[0];
        // The descriptor object makes its own duplicate. The original is closed right after, or
        // the pipe would never show its end while this process runs.
        QDBusUnixFileDescriptor handed(fds[1]);
        ::close(fds[1]);
        return handed;
    }
};

} // namespace

class PowerEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void sleepSuspendsThenLetsGoAndWakeTakesTheInhibitorAgain()
    {
        // The stand-in answers on a thread of its own: the program's call blocks.
        QThread thread;
        thread.start();
        StandInLogin login;
        login.moveToThread(&thread);
        QVERIFY(login.start());
        auto stop = qScopeGuard([&] {
            thread.quit();
            thread.wait();
        });
        QStringList calls;
        PowerEvents power(
            QDBusConnection::sessionBus(), [&] { calls << "sleep"; }, [&] { calls << "awake"; });
        QVERIFY(power.registerForSystemPower());
        QCOMPARE(login.inhibits, 1);
        // The first argument is what is held back, the last the mode: "delay" postpones sleep for
        // a while and does not forbid it.
        QCOMPARE(login.lastArguments.first(), QStringLiteral("sleep"));
        QCOMPARE(login.lastArguments.last(), QStringLiteral("delay"));
        QVERIFY(power.holdsInhibitor());
        QVERIFY(!login.inhibitorReleased());

        // The video must be asleep before the inhibitor is let go, since the system may suspend as
        // soon as it is released.
        login.prepareForSleep(true);
        QTRY_COMPARE(calls, QStringList{"sleep"});
        QVERIFY(!power.holdsInhibitor());
        QTRY_VERIFY(login.inhibitorReleased());

        login.prepareForSleep(false);
        QTRY_COMPARE(calls, QStringList({"sleep", "awake"}));
        // Waking asked for a second inhibitor with a new pipe, so the checks below concern that
        // one.
        QCOMPARE(login.inhibits, 2);
        QVERIFY(power.holdsInhibitor());
        QVERIFY(!login.inhibitorReleased());
    }

    void withoutALoginManagerNothingHappens()
    {
        int calls = 0;
        PowerEvents power(
            QDBusConnection::sessionBus(), [&] { ++calls; }, [&] { ++calls; });
        QVERIFY(!power.registerForSystemPower());
        QVERIFY(!power.holdsInhibitor());
        PowerEvents noBus(
            QDBusConnection(QStringLiteral("no such bus")), [&] { ++calls; }, [&] { ++calls; });
        QVERIFY(!noBus.registerForSystemPower());
        QCOMPARE(calls, 0);
    }
};

QTEST_MAIN(PowerEventsTest)
#include "tst_PowerEvents.moc"
