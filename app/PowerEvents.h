#pragma once
// System sleep and wake through logind: a delay inhibitor holds the sleep
// back until the capture devices are suspended; releasing it lets the
// system go on. Without a system bus or a login manager: a warning, nothing else.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <functional>

class PowerEvents : public QObject
{
    Q_OBJECT
public:
    static inline const QString LoginService = QStringLiteral("org.freedesktop.login1");
    static inline const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString LoginInterface = QStringLiteral("org.freedesktop.login1.Manager");

    PowerEvents(const QDBusConnection& bus, std::function<void()> willSleep,
                std::function<void()> hasPoweredOn);
    ~PowerEvents() override;

    // Takes the inhibitor and listens for PrepareForSleep; false (and a warning) when that fails.
    bool registerForSystemPower();
    bool holdsInhibitor() const { return m_inhibitor.isValid(); }

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool takeInhibitor();

    QDBusConnection m_bus;
    std::function<void()> m_willSleep;
    std::function<void()> m_hasPoweredOn;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_registered = false;
};
