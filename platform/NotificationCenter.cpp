#include "platform/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>
#include <unordered_map>

// Observers are kept by the name they observe and by their owner, so that a
// post looks only at the observers of its name and a removal costs
// logarithmic time: closing a document removes many thousands of them.
struct NotificationCenter::State
{
    // Observers in registration order, keyed by their registration number.
    using Ordered = std::map<quint64, EntryPtr>;

    std::mutex mutex;
    // Guarded by mutex:
    quint64 nextSequence = 0;
    std::size_t count = 0;
    std::unordered_map<QString, Ordered> byName; // an empty name: every notification
    std::unordered_map<const void*, Ordered> byOwner;

    void insert(const EntryPtr& entry);
    void erase(const ObserverToken::Entry& entry);
};

struct ObserverToken::Entry
{
    QString name;
    const void* object = nullptr;
    const void* owner = nullptr;
    quint64 sequence = 0;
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
            state->erase(*entry);
        }
    }
};

void NotificationCenter::State::insert(const EntryPtr& entry)
{
    entry->sequence = nextSequence++;
    byName[entry->name].emplace(entry->sequence, entry);
    if (entry->owner) byOwner[entry->owner].emplace(entry->sequence, entry);
    ++count;
}

void NotificationCenter::State::erase(const ObserverToken::Entry& entry)
{
    // Removing an observer twice (its token after its owner) finds nothing the second time.
    const auto named = byName.find(entry.name);
    if (named == byName.end() || !named->second.erase(entry.sequence)) return;
    if (named->second.empty()) byName.erase(named);
    --count;
    if (!entry.owner) return;
    const auto owned = byOwner.find(entry.owner);
    if (owned == byOwner.end()) return;
    owned->second.erase(entry.sequence);
    if (owned->second.empty()) byOwner.erase(owned);
}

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
    std::unordered_map<QString, State::Ordered> entries;
    {
        std::lock_guard lock(m_state->mutex);
        entries.swap(m_state->byName);
        m_state->byOwner.clear();
        m_state->count = 0;
    }
    for (const auto& [name, ordered] : entries)
        for (const auto& [sequence, e] : ordered) {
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
    m_state->insert(entry);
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
        const auto owned = m_state->byOwner.find(owner);
        if (owned == m_state->byOwner.end()) return;
        for (const auto& [sequence, e] : owned->second)
            matching.push_back(e);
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
        const auto owned = m_state->byOwner.find(owner);
        if (owned == m_state->byOwner.end()) return;
        for (const auto& [sequence, e] : owned->second)
            if (e->name == name && (!object || e->object == object)) matching.push_back(e);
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
        const auto& byName = m_state->byName;
        const auto named = byName.find(notification.name);
        const auto every = notification.name.isEmpty() ? byName.end() : byName.find(QString());
        const State::Ordered empty;
        const State::Ordered& a = named == byName.end() ? empty : named->second;
        const State::Ordered& b = every == byName.end() ? empty : every->second;
        snapshot.reserve(a.size() + b.size());
        auto wanted = [&](const EntryPtr& e) {
            return !e->object || e->object == notification.object;
        };
        // Both lists are in registration order; merge them.
        auto i = a.begin(), j = b.begin();
        while (i != a.end() || j != b.end()) {
            const bool fromA = j == b.end() || (i != a.end() && i->first < j->first);
            const EntryPtr& e = fromA ? (i++)->second : (j++)->second;
            if (wanted(e)) snapshot.push_back(e);
        }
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
    return int(m_state->count);
}
