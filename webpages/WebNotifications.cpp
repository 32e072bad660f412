/*
 * Checks file names and delays change notices to the event loop, where a burst of requests becomes
 * one notice carrying the first request's name and object. Without an application object, notices
 * go out immediately.
 */
#include "webpages/WebNotifications.h"

#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QTimer>

bool IsPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

struct IdlePoster::State
{
    bool pending = false;
};

IdlePoster::IdlePoster() : m_state(std::make_shared<State>()) {}

IdlePoster::~IdlePoster() = default;

void IdlePoster::post(const QString& name, const void* object)
{
    if (!QCoreApplication::instance()) {
        NotificationCenter::defaultCenter().post(name, object);
        return;
    }
    if (m_state->pending) return;
    m_state->pending = true;
    std::weak_ptr<State> weak = m_state;
    // The timer holds the state weakly, so a destroyed poster cancels the notice and its raw
    // object pointer goes unused.
    QTimer::singleShot(0, QCoreApplication::instance(), [weak, name, object] {
        const auto state = weak.lock();
        if (!state) return;
        // Cleared before posting, so an observer's new change can schedule another notice.
        state->pending = false;
        NotificationCenter::defaultCenter().post(name, object);
    });
}
