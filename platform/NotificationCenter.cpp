#include "platform/NotificationCenter.h"

#include <algorithm>

struct ObserverToken::Entry
{
    QString name;
    const void* object = nullptr;
    const void* owner = nullptr;
    NotificationCenter::Callback callback;
    NotificationCenter* center = nullptr;
    // Held while the callback runs, so removal waits for a call in progress on
    // another thread and never frees state that the callback still uses.
    std::recursive_mutex callMutex;
    bool active = true; // guarded by callMutex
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

ObserverToken::~ObserverToken() { reset(); }

void ObserverToken::reset()
{
    if (m_entry) {
        m_entry->center->remove(m_entry);
        m_entry.reset();
    }
}

bool ObserverToken::isActive() const
{
    if (!m_entry) return false;
    std::lock_guard lock(m_entry->callMutex);
    return m_entry->active;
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
    entry->center = this;
    std::lock_guard lock(m_mutex);
    m_entries.push_back(entry);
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
    auto entry = makeEntry(name, object, std::move(callback), owner);
    std::lock_guard lock(m_mutex);
    m_owned.push_back(std::move(entry));
}

void NotificationCenter::remove(const EntryPtr& entry)
{
    {
        std::lock_guard lock(entry->callMutex);
        entry->active = false;
    }
    std::lock_guard lock(m_mutex);
    std::erase(m_entries, entry);
    std::erase(m_owned, entry);
}

void NotificationCenter::removeObserver(const void* owner)
{
    std::vector<EntryPtr> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& e : m_entries)
            if (e->owner == owner) matching.push_back(e);
    }
    for (const auto& e : matching) remove(e);
}

void NotificationCenter::removeObserver(const void* owner, const QString& name, const void* object)
{
    std::vector<EntryPtr> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& e : m_entries)
            if (e->owner == owner && e->name == name && (!object || e->object == object))
                matching.push_back(e);
    }
    for (const auto& e : matching) remove(e);
}

void NotificationCenter::post(const Notification& notification)
{
    // Observers added during the post are not called for it; observers removed
    // during the post are not called after their removal.
    std::vector<EntryPtr> snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot.reserve(m_entries.size());
        for (const auto& e : m_entries)
            if ((e->name.isEmpty() || e->name == notification.name) &&
                (!e->object || e->object == notification.object))
                snapshot.push_back(e);
    }
    for (const auto& e : snapshot) {
        std::lock_guard lock(e->callMutex);
        if (e->active) e->callback(notification);
    }
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

int NotificationCenter::observerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}
