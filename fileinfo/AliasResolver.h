#pragma once
// Resolves alias records on the thread that made it (the main thread) for
// callers on any thread. A request from that thread is answered at once; one
// from another thread is picked up by the 0.1 s timer and waits at most the
// request timeout, so it never waits for ever (the main thread may be busy or
// waiting for the file lock the requester holds).

#include "fileinfo/AliasUtilities.h"
#include "platform/NotificationCenter.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;
class QTimer;

class AliasResolver
{
public:
    static constexpr auto HeartbeatInterval = std::chrono::milliseconds(100);
    static constexpr auto DefaultRequestTimeout = std::chrono::seconds(10);

    // Observes HXSResolveAliasNotify and starts the timer on the calling thread.
    AliasResolver();
    ~AliasResolver();
    AliasResolver(const AliasResolver&) = delete;
    AliasResolver& operator=(const AliasResolver&) = delete;

    // Stops the timer; requests from other threads answer none from now on.
    void shutdown();
    // Resolves the pending request, if any.
    void heartbeat();
    // The handler of HXSResolveAliasNotify, on the posting thread.
    void resolveAlias(const Notification& notification);

    // How long a request from another thread waits for the resolver's thread.
    static void setRequestTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds requestTimeout();

private:
    ObserverToken m_observer;
    std::recursive_mutex m_myLock; // one request at a time
    std::unique_ptr<QTimer> m_heartbeatTimer;
    QThread* m_myThread;

    // The pending request; guarded by m_stateMutex.
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    QByteArray m_theAliasHandle;
    QString m_theAliasPath;
    quint64 m_requestNumber = 0;
    bool m_waitingForAliasResolution = false;
    bool m_aliasResolutionComplete = false;
    bool m_shutDown = false;
};
