#pragma once
// Named notifications with an optional sender filter, delivered synchronously
// on the posting thread to observers in the order in which they registered.

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct Notification
{
    QString name;
    const void* object = nullptr; // the sender; identity only
    QVariantMap userInfo;
};

class NotificationCenter;

// Removes its observer when destroyed or reset. Move-only.
class ObserverToken
{
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken();

    void reset();
    bool isActive() const;

private:
    friend class NotificationCenter;
    struct Entry;
    explicit ObserverToken(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    std::shared_ptr<Entry> m_entry;
};

class NotificationCenter
{
public:
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification; a null object observes every sender.
    // `owner` groups observers for removeObserver(owner).
    [[nodiscard]] ObserverToken addObserver(const QString& name, const void* object,
                                            Callback callback, const void* owner = nullptr);
    // Observer kept until removeObserver(owner).
    void addOwnedObserver(const void* owner, const QString& name, const void* object,
                          Callback callback);
    // A null owner names no observer.
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const QString& name, const void* object = nullptr);

    void post(const Notification& notification);
    void post(const QString& name, const void* object, const QVariantMap& userInfo = {});

    int observerCount() const;

private:
    friend class ObserverToken;
    struct State;
    using EntryPtr = std::shared_ptr<ObserverToken::Entry>;
    EntryPtr makeEntry(const QString& name, const void* object, Callback callback,
                       const void* owner);

    // Shared with the tokens, so a token that outlives its centre stays harmless.
    std::shared_ptr<State> m_state;
};
