/*
 * Passes one alias at a time from the requesting thread to the resolver's thread and brings the
 * path back. resolveAlias stores the request under m_stateMutex and waits; heartbeat does the
 * search and signals the result. m_myLock is taken before m_stateMutex and held for the whole
 * request, so heartbeat must never take it.
 */
#include "fileinfo/AliasResolver.h"

#include <QThread>
#include <QTimer>
#include <atomic>

namespace {
// Atomic because it can be set on one thread while another reads it; it starts at 10 s, stored as
// 10000.
std::atomic<qint64> g_requestTimeoutMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(AliasResolver::DefaultRequestTimeout)
        .count()};
}

AliasResolver::AliasResolver() : m_myThread(QThread::currentThread())
{
    m_observer = NotificationCenter::defaultCenter().addObserver(
        HXSResolveAliasNotify, nullptr, [this](const Notification& n) { resolveAlias(n); }, this);
    // The timer fires only while the constructing thread runs an event loop.
    m_heartbeatTimer = std::make_unique<QTimer>();
    m_heartbeatTimer->setInterval(HeartbeatInterval);
    QObject::connect(m_heartbeatTimer.get(), &QTimer::timeout, [this] { heartbeat(); });
    m_heartbeatTimer->start();
}

AliasResolver::~AliasResolver()
{
    // Comes first so that a requester still waiting is woken; otherwise the reset below would sit
    // out its timeout.
    shutdown();
    // Waits for a request in progress on another thread, which ends by its timeout.
    m_observer.reset();
}

// May be called more than once: the timer is dropped only if it still exists, and setting the flag
// again changes nothing.
void AliasResolver::shutdown()
{
    if (m_heartbeatTimer) {
        m_heartbeatTimer->stop();
        m_heartbeatTimer.reset();
    }
    std::lock_guard lock(m_stateMutex);
    m_shutDown = true;
    m_stateChanged.notify_all();
}

void AliasResolver::heartbeat()
{
    QByteArray alias;
    quint64 number = 0;
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_waitingForAliasResolution) return;
        alias = m_theAliasHandle;
        number = m_requestNumber;
    }
    // Without the state lock: the search may take a while.
    const QString path = AliasRecord::resolve(alias);
    std::lock_guard lock(m_stateMutex);
    // A requester that gave up has withdrawn its request; this result is not for anyone.
    if (!m_waitingForAliasResolution || number != m_requestNumber) return;
    m_theAliasPath = path;
    m_aliasResolutionComplete = true;
    m_waitingForAliasResolution = false;
    m_stateChanged.notify_all();
}

void AliasResolver::resolveAlias(const Notification& notification)
{
    const auto request =
        notification.userInfo.value(ResolveAliasRequestKey).value<std::shared_ptr<AliasRequest>>();
    if (!request) return;
    std::lock_guard requestLock(m_myLock);
    const QByteArray alias = request->value(ResolveAliasKey).toByteArray();
    if (alias.isEmpty()) return;

    QString path;
    const bool onMyThread = QThread::currentThread() == m_myThread;
    {
        std::unique_lock lock(m_stateMutex);
        // The resolver's own thread may go on after shutdown, because it does the search itself
        // and needs no timer.
        if (m_shutDown && !onMyThread) return;
        m_theAliasHandle = alias;
        m_theAliasPath.clear();
        // Tells a late result from a current one. If request 4 times out and request 5 starts
        // while 4 is still being searched, the waiting flag is set again and only the number shows
        // that the result is stale.
        ++m_requestNumber;
        m_waitingForAliasResolution = true;
        m_aliasResolutionComplete = false;
    }
    // Called with m_stateMutex released, since heartbeat locks it and the mutex is not recursive.
    if (onMyThread) heartbeat();
    {
        std::unique_lock lock(m_stateMutex);
        if (!onMyThread)
            m_stateChanged.wait_for(lock, requestTimeout(),
                                    [this] { return m_aliasResolutionComplete || m_shutDown; });
        if (m_aliasResolutionComplete) path = m_theAliasPath;
        // Withdraws the request after a timeout too, so a search still running finds nobody
        // waiting.
        m_waitingForAliasResolution = false;
        m_aliasResolutionComplete = false;
        m_theAliasHandle.clear();
        m_theAliasPath.clear();
    }
    // On failure or timeout the key is left out, and its absence is what tells the requester.
    if (!path.isEmpty()) request->insert(ResolveAliasPathKey, path);
}

void AliasResolver::setRequestTimeout(std::chrono::milliseconds timeout)
{
    g_requestTimeoutMs.store(timeout.count());
}

std::chrono::milliseconds AliasResolver::requestTimeout()
{
    return std::chrono::milliseconds(g_requestTimeoutMs.load());
}
