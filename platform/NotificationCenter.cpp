#include "platform/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

struct NotificationCenter::State
{
    std::mutex mutex;
    std::vector<EntryPtr> entries; // registration order
};

struct ObserverToken::Entry
{
    QString name;
    const void* object = nullptr;
    const void* owner = nullptr;
    NotificationCenter::Callback callback;
    std::weak_ptr<NotificationCenter::State> center;

    std::mutex mutex;
    std::condition_variable idle;
    // Guarded by mutex:
    bool active = true;
    std::vector<std::thread::id> inCall;   // threads running the callback
    std::vector<std::thread::id> removing; // of those, the ones removing this observer

    // Stops further calls and waits for calls in progress on other threads, so
    // the caller may free what the callback uses. Calls of the same observer on
    // several threads are not serialised: a callback that takes a lock which
    // another posting thread holds must not deadlock. Nor may two calls that
    // both remove their own observer wait for each other.
    void deactivate()
    {
        std::unique_lock lock(mutex);
        active = false;
        const auto self = std::this_thread::get_id();
        const bool fromCallback = std::find(inCall.begin(), inCall.end(), self) != inCall.end();
        if (fromCallback) {
            removing.push_back(self);
            idle.notify_all();
        }
        idle.wait(lock, [&] {
            return std::all_of(inCall.begin(), inCall.end(), [&](auto id) {
                return id == self ||
                       std::find(removing.begin(), removing.end(), id) != removing.end();
            });
        });
        if (fromCallback) removing.erase(std::find(removing.begin(), removing.end(), self));
    }

    static void remove(const std::shared_ptr<Entry>& entry)
    {
        entry->deactivate();
        if (auto state = entry->center.lock()) {
            std::lock_guard lock(state->mutex);
            std::erase(state->entries, entry);
        }
    }
};

ObserverToken::ObserverToken(ObserverToken&& other) noexcept : m_entry(std::move(other.m_entry)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept
{
    if (this != &other) {
        reset();
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

ObserverToken::~ObserverToken()
{
    reset();
}

void ObserverToken::reset()
{
    if (auto entry = std::move(m_entry)) Entry::remove(entry);
}

bool ObserverToken::isActive() const
{
    if (!m_entry) return false;
    std::lock_guard lock(m_entry->mutex);
    return m_entry->active;
}

NotificationCenter::NotificationCenter() : m_state(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter()
{
    std::vector<EntryPtr> entries;
    {
        std::lock_guard lock(m_state->mutex);
        entries.swap(m_state->entries);
    }
    for (const auto& e : entries) {
        std::lock_guard lock(e->mutex);
        e->active = false;
    }
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::EntryPtr NotificationCenter::makeEntry(const QString& name, const void* object,
                                                           Callback callback, const void* owner)
{
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->name = name;
    entry->object = object;
    entry->owner = owner;
    entry->callback = std::move(callback);
    entry->center = m_state;
    std::lock_guard lock(m_state->mutex);
    m_state->entries.push_back(entry);
    return entry;
}

ObserverToken NotificationCenter::addObserver(const QString& name, const void* object,
                                              Callback callback, const void* owner)
{
    return ObserverToken(makeEntry(name, object, std::move(callback), owner));
}

void NotificationCenter::addOwnedObserver(const void* owner, const QString& name,
                                          const void* object, Callback callback)
{
    makeEntry(name, object, std::move(callback), owner);
}

void NotificationCenter::removeObserver(const void* owner)
{
    if (!owner) return;
    std::vector<EntryPtr> matching;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto& e : m_state->entries)
            if (e->owner == owner) matching.push_back(e);
    }
    for (const auto& e : matching)
        ObserverToken::Entry::remove(e);
}

void NotificationCenter::removeObserver(const void* owner, const QString& name, const void* object)
{
    if (!owner) return;
    std::vector<EntryPtr> matching;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto& e : m_state->entries)
            if (e->owner == owner && e->name == name && (!object || e->object == object))
                matching.push_back(e);
    }
    for (const auto& e : matching)
        ObserverToken::Entry::remove(e);
}

void NotificationCenter::post(const Notification& notification)
{
    // Observers added during the post are not called for it; observers removed
    // during the post are not called after their removal.
    std::vector<EntryPtr> snapshot;
    {
        std::lock_guard lock(m_state->mutex);
        snapshot.reserve(m_state->entries.size());
        for (const auto& e : m_state->entries)
            if ((e->name.isEmpty() || e->name == notification.name) &&
                (!e->object || e->object == notification.object))
                snapshot.push_back(e);
    }
    const auto self = std::this_thread::get_id();
    for (const auto& e : snapshot) {
        {
            std::lock_guard lock(e->mutex);
            if (!e->active) continue;
            e->inCall.push_back(self);
        }
        struct CallEnd
        {
            ObserverToken::Entry& entry;
            std::thread::id self;
            ~CallEnd()
            {
                std::lock_guard lock(entry.mutex);
                entry.inCall.erase(std::find(entry.inCall.begin(), entry.inCall.end(), self));
                entry.idle.notify_all();
            }
        } end{*e, self};
        e->callback(notification);
    }
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

int NotificationCenter::observerCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->entries.size());
}
