/*
 * Keeps a logind sleep inhibitor in hand while the machine is awake and gives it up when sleep
 * begins. registerForSystemPower takes the first one and subscribes to PrepareForSleep; from then
 * on the slot drives the cycle: sleep callback, release, wake callback, fresh inhibitor.
 */
#include "app/PowerEvents.h"

#include "platform/Strings.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <cstdio>

PowerEvents::PowerEvents(const QDBusConnection& bus, std::function<void()> willSleep,
                         std::function<void()> hasPoweredOn)
    : m_bus(bus), m_willSleep(std::move(willSleep)), m_hasPoweredOn(std::move(hasPoweredOn))
{
}

PowerEvents::~PowerEvents()
{
    if (m_registered)
        m_bus.disconnect(LoginService, LoginPath, LoginInterface, QStringLiteral("PrepareForSleep"),
                         this, SLOT(prepareForSleep(bool)));
}

bool PowerEvents::takeInhibitor()
{
    QDBusMessage call = QDBusMessage::createMethodCall(LoginService, LoginPath, LoginInterface,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("pictavo")
         << QStringLiteral("Suspending the capture devices") << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) return false;
    m_inhibitor = reply.value();
    return m_inhibitor.isValid();
}

bool PowerEvents::registerForSystemPower()
{
    const bool ok =
        m_bus.isConnected() && takeInhibitor() &&
        m_bus.connect(LoginService, LoginPath, LoginInterface, QStringLiteral("PrepareForSleep"),
                      this, SLOT(prepareForSleep(bool)));
    if (!ok) {
        // The subscription can fail after the inhibitor was taken; if kept, it would delay sleeps
        // that no slot answers.
        m_inhibitor = QDBusUnixFileDescriptor();
        std::fprintf(stderr, "%s\n",
                     qPrintable(Strings::localized(QStringLiteral("POWER_REGISTRATION_FAILED"))));
        return false;
    }
    m_registered = true;
    return true;
}

void PowerEvents::prepareForSleep(bool sleeping)
{
    if (sleeping) {
        // The callback has to finish its work before it returns, because the descriptor is closed
        // right after it.
        if (m_willSleep) m_willSleep();
        // Closing the inhibitor is the acknowledgement: the system may sleep now.
        m_inhibitor = QDBusUnixFileDescriptor();
    } else {
        if (m_hasPoweredOn) m_hasPoweredOn();
        // The descriptor was given up for the sleep just ended, so delaying the next one takes a
        // new call.
        takeInhibitor();
    }
}
