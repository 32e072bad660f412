/*
 * Tests a notification center that calls observers by name and sender, in registration order. An
 * observer is removed through its token or through an owner pointer, and the two ways must agree
 * on what is still registered. The first tests run on one thread and compare the recorded order of
 * calls, including when a callback changes the list during a post. The later ones post from
 * several threads and check that removal waits for calls on other threads without causing a
 * deadlock.
 */
#include "platform/NotificationCenter.h"

#include <QtTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Only the addresses matter: senders are compared by pointer, so two equal ints serve as two
// different senders.
const int SenderA = 0, SenderB = 0;

// Records which observers were called, in order.
struct Calls
{
    QStringList names;
    // The callback keeps a pointer to this object, which must therefore stay in place while posts
    // can reach it. The list has no lock, so it is used only where posting happens on one thread.
    NotificationCenter::Callback record(const QString& who)
    {
        return [this, who](const Notification&) { names << who; };
    }
    // Empties the list, so a check sees just the calls since the previous take(). With no calls it
    // returns an empty string.
    QString take()
    {
        const QString joined = names.join(u' ');
        names.clear();
        return joined;
    }
};

enum class DuringPost
{
    RemoveSelf,
    RemoveLater,
    RemoveEarlier,
    AddNew,
    ResetOwnToken
};

// Names the removal made in removalsKeepTheOthersInOrder(): three tokens by index, or an owner
// alone or combined with a name and a sender.
enum class Removal
{
    Tokens036,
    OwnerOdd,
    OwnerEvenNamedN,
    OwnerEvenNamedNFromA,
    OwnerEvenUnnamed
};

} // namespace

// Lets the enums be stored in the test data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(DuringPost)
Q_DECLARE_METATYPE(Removal)

class NotificationCenterTest : public QObject
{
    Q_OBJECT

private slots:
    void filtersAndOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("sender"); // 0 none, 1 A, 2 B
        QTest::addColumn<QString>("called");

        // Observers, in registration order:
        //   any  : every notification
        //   nA   : "N" from A     nAny : "N" from anyone
        //   allB : anything from B      m : "M" from anyone
        QTest::newRow("N from A") << "N" << 1 << "any nA nAny";
        QTest::newRow("N from B") << "N" << 2 << "any nAny allB";
        // A post without a sender reaches only observers that did not ask for a particular one, so
        // nA and allB stay silent.
        QTest::newRow("N from nobody") << "N" << 0 << "any nAny";
        QTest::newRow("M from B") << "M" << 2 << "any allB m";
        QTest::newRow("other from A") << "X" << 1 << "any";
    }
    void filtersAndOrder()
    {
        QFETCH(QString, name);
        QFETCH(int, sender);
        QFETCH(QString, called);

        NotificationCenter center;
        Calls calls;
        const void* senders[] = {nullptr, &SenderA, &SenderB};
        // The tokens are kept until the end of the test because an observer goes away with its
        // token.
        std::vector<ObserverToken> tokens;
        tokens.push_back(center.addObserver(QString(), nullptr, calls.record("any")));
        tokens.push_back(center.addObserver("N", &SenderA, calls.record("nA")));
        tokens.push_back(center.addObserver("N", nullptr, calls.record("nAny")));
        tokens.push_back(center.addObserver(QString(), &SenderB, calls.record("allB")));
        tokens.push_back(center.addObserver("M", nullptr, calls.record("m")));

        center.post(name, senders[sender]);
        QCOMPARE(calls.take(), called);
    }

    void deliversNameSenderAndUserInfo()
    {
        NotificationCenter center;
        Notification seen;
        // The notification is copied out of the callback so that its fields can be checked after
        // post() has returned.
        auto token = center.addObserver("N", nullptr, [&](const Notification& n) { seen = n; });
        center.post("N", &SenderA, {{"Message", "hello"}, {"Code", -43}});
        QCOMPARE(seen.name, QStringLiteral("N"));
        QCOMPARE(seen.object, static_cast<const void*>(&SenderA));
        QCOMPARE(seen.userInfo.value("Message").toString(), QStringLiteral("hello"));
        QCOMPARE(seen.userInfo.value("Code").toInt(), -43);
    }

    void changesDuringPost_data()
    {
        QTest::addColumn<DuringPost>("change");
        QTest::addColumn<QString>("firstPost");
        QTest::addColumn<QString>("secondPost");

        // Observers 1, 2, 3 registered in that order; observer 2 makes the change
        // during the first post.
        QTest::newRow("removes itself") << DuringPost::RemoveSelf << "1 2 3"
                                        << "1 3";
        QTest::newRow("resets its own token") << DuringPost::ResetOwnToken << "1 2 3"
                                              << "1 3";
        // Removal takes effect within the running post: observer 3 has not been reached yet and
        // must not be called any more.
        QTest::newRow("removes a later one") << DuringPost::RemoveLater << "1 2"
                                             << "1 2";
        // Observer 1 had its call before observer 2 removed it, so it is missing only from the
        // second post.
        QTest::newRow("removes an earlier one") << DuringPost::RemoveEarlier << "1 2 3"
                                                << "2 3";
        // An observer added during a post is not called by that post, only from the next one on.
        QTest::newRow("adds one") << DuringPost::AddNew << "1 2 3"
                                  << "1 2 3 4";
    }
    void changesDuringPost()
    {
        QFETCH(DuringPost, change);
        QFETCH(QString, firstPost);
        QFETCH(QString, secondPost);

        NotificationCenter center;
        Calls calls;
        const int owner1 = 0, owner2 = 0, owner3 = 0;
        // Declared ahead of the callback, which captures them by reference. token2 receives its
        // value before the first post, so the callback can reset it.
        ObserverToken token2, token4;
        bool changed = false;
        center.addOwnedObserver(&owner1, "N", nullptr, calls.record("1"));
        token2 = center.addObserver(
            "N", nullptr,
            [&](const Notification& n) {
                calls.names << "2";
                // Observer 2 may be called again in the second post, and the change must happen
                // only once. Otherwise that post would alter the list as well.
                if (std::exchange(changed, true)) return;
                switch (change) {
                case DuringPost::RemoveSelf:
                    // Observer 2 has both a token and an owner. This row removes it through the
                    // owner while its token is still held.
                    center.removeObserver(&owner2);
                    break;
                case DuringPost::ResetOwnToken:
                    // Resetting the token inside its own callback must not wait for that callback
                    // to finish, as it would then wait for itself.
                    token2.reset();
                    break;
                case DuringPost::RemoveLater:
                    center.removeObserver(&owner3);
                    break;
                case DuringPost::RemoveEarlier:
                    center.removeObserver(&owner1);
                    break;
                case DuringPost::AddNew:
                    token4 = center.addObserver("N", nullptr, calls.record("4"));
                    break;
                }
            },
            &owner2);
        center.addOwnedObserver(&owner3, "N", nullptr, calls.record("3"));

        center.post("N", nullptr);
        QCOMPARE(calls.take(), firstPost);
        center.post("N", nullptr);
        QCOMPARE(calls.take(), secondPost);
    }

    void tokenRemovesItsObserver()
    {
        NotificationCenter center;
        Calls calls;
        {
            auto scoped = center.addObserver("N", nullptr, calls.record("scoped"));
            QVERIFY(scoped.isActive());
        }
        QCOMPARE(center.observerCount(), 0);

        ObserverToken moved;
        {
            auto original = center.addObserver("N", nullptr, calls.record("moved"));
            // The move hands over the registration, so the end of original's scope removes nothing
            // and the observer still gets the post below.
            moved = std::move(original);
            QVERIFY(!original.isActive());
        }
        center.post("N", nullptr);
        QCOMPARE(calls.take(), QStringLiteral("moved"));

        // Assigning over an active token removes the observer it held.
        moved = center.addObserver("N", nullptr, calls.record("replacement"));
        center.post("N", nullptr);
        QCOMPARE(calls.take(), QStringLiteral("replacement"));

        // Move construction transfers the registration just as move assignment does, leaving
        // reset() on the new token to remove it.
        ObserverToken constructed(std::move(moved));
        QVERIFY(constructed.isActive());
        constructed.reset();
        QVERIFY(!constructed.isActive());
        center.post("N", nullptr);
        QCOMPARE(calls.take(), QString());
        QCOMPARE(center.observerCount(), 0);
    }

    void removeByOwner()
    {
        NotificationCenter center;
        Calls calls;
        const int me = 0, other = 0;
        center.addOwnedObserver(&me, "N", nullptr, calls.record("meN"));
        center.addOwnedObserver(&me, "M", &SenderA, calls.record("meM"));
        // Registered with a token and an owner, so either can remove it.
        auto mine = center.addObserver("N", nullptr, calls.record("meToken"), &me);
        center.addOwnedObserver(&other, "N", nullptr, calls.record("other"));
        auto ownerless = center.addObserver("N", nullptr, calls.record("ownerless"));

        // A null owner names nobody.
        center.removeObserver(nullptr);
        // The ownerless observer must survive too: a null owner does not match observers
        // registered without one.
        center.post("N", nullptr);
        QCOMPARE(calls.take(), QStringLiteral("meN meToken other ownerless"));

        center.removeObserver(&me, "M", &SenderB); // another sender: nothing removed
        center.post("M", &SenderA);
        QCOMPARE(calls.take(), QStringLiteral("meM"));
        // Without a sender the removal covers every sender, so it finds the observer registered
        // for SenderA. The "N" observers of the same owner stay.
        center.removeObserver(&me, "M");
        center.post("M", &SenderA);
        QCOMPARE(calls.take(), QString());

        center.removeObserver(&me);
        // A token notices that its observer was removed through the owner.
        QVERIFY(!mine.isActive());
        center.post("N", nullptr);
        QCOMPARE(calls.take(), QStringLiteral("other ownerless"));
        mine.reset(); // already removed: harmless
        // The observers left are "other" and "ownerless".
        QCOMPARE(center.observerCount(), 2);
    }

    // Observers removed from anywhere in the list, by token or by owner, leave
    // the others called in registration order, and one added later comes last.
    void removalsKeepTheOthersInOrder_data()
    {
        QTest::addColumn<Removal>("removal");
        QTest::addColumn<QString>("fromA");
        QTest::addColumn<QString>("fromNobody");

        // Observers 0..7: 0, 3 and 6 observe every name, the others "N";
        // 0 and 4 only sender A; the odd ones belong to one owner, the even
        // ones to another. Before any removal "N" from A reaches all of them.
        QTest::newRow("tokens 0 3 6") << Removal::Tokens036 << "1 2 4 5 7 8"
                                      << "1 2 5 7 8";
        // Removes 1, 3, 5 and 7. The post from nobody also skips 0 and 4, which want sender A,
        // leaving 2, 6 and the new 8.
        QTest::newRow("odd owner") << Removal::OwnerOdd << "0 2 4 6 8"
                                   << "2 6 8";
        // Removes 2 and 4 only. Observers 0 and 6 have the same owner but were registered for
        // every name, and a removal that names "N" leaves those alone.
        QTest::newRow("even owner, N") << Removal::OwnerEvenNamedN << "0 1 3 5 6 7 8"
                                       << "1 3 5 6 7 8";
        // Only 4 was registered for both "N" and sender A. Observer 2 takes any sender and
        // therefore stays.
        QTest::newRow("even owner, N from A") << Removal::OwnerEvenNamedNFromA << "0 1 2 3 5 6 7 8"
                                              << "1 2 3 5 6 7 8";
        // The empty name matches observers registered for every name, here 0 and 6. It does not
        // mean all observers of the owner, so 2 and 4 stay.
        QTest::newRow("even owner, every name") << Removal::OwnerEvenUnnamed << "1 2 3 4 5 7 8"
                                                << "1 2 3 5 7 8";
    }
    void removalsKeepTheOthersInOrder()
    {
        QFETCH(Removal, removal);
        QFETCH(QString, fromA);
        QFETCH(QString, fromNobody);

        NotificationCenter center;
        Calls calls;
        const int odd = 0, even = 0;
        std::vector<ObserverToken> tokens;
        for (int i = 0; i < 8; ++i)
            tokens.push_back(center.addObserver(
                i % 3 == 0 ? QString() : QStringLiteral("N"), i % 4 == 0 ? &SenderA : nullptr,
                calls.record(QString::number(i)), i % 2 ? &odd : &even));
        center.post("N", &SenderA);
        QCOMPARE(calls.take(), QStringLiteral("0 1 2 3 4 5 6 7"));

        switch (removal) {
        case Removal::Tokens036:
            // Reset out of order, covering the first observer and two inside the list.
            for (int i : {6, 0, 3})
                tokens[size_t(i)].reset();
            break;
        case Removal::OwnerOdd:
            center.removeObserver(&odd);
            break;
        case Removal::OwnerEvenNamedN:
            center.removeObserver(&even, "N");
            break;
        case Removal::OwnerEvenNamedNFromA:
            center.removeObserver(&even, "N", &SenderA);
            break;
        case Removal::OwnerEvenUnnamed:
            center.removeObserver(&even, QString());
            break;
        }
        // Shares the odd owner, which shows that an owner can register again after its observers
        // were removed. It has no sender filter, so both posts reach it.
        tokens.push_back(center.addObserver("N", nullptr, calls.record("8"), &odd));
        center.post("N", &SenderA);
        QCOMPARE(calls.take(), fromA);
        center.post("N", nullptr);
        QCOMPARE(calls.take(), fromNobody);

        // Removing what is already gone is harmless, and nothing is left behind.
        center.removeObserver(&odd);
        center.removeObserver(&even);
        QCOMPARE(center.observerCount(), 0);
        tokens.clear();
        center.post("N", &SenderA);
        QCOMPARE(calls.take(), QString());
    }

    void tokenMayOutliveItsCenter()
    {
        ObserverToken token;
        {
            NotificationCenter center;
            token = center.addObserver("N", nullptr, [](const Notification&) {});
        }
        // Destroying the center makes the token inactive, and resetting it afterwards must not
        // touch the center that is gone.
        QVERIFY(!token.isActive());
        token.reset();
    }

    // An observer that takes a lock which another posting thread holds must not
    // deadlock: calls of one observer on two threads do not wait for each other.
    void observerCalledOnTwoThreadsAtOnce()
    {
        NotificationCenter center;
        std::timed_mutex modelLock;
        std::atomic<bool> workerHoldsLock = false;
        std::atomic<bool> mainInside = false;
        bool mainGotLock = false;
        const auto mainThread = std::this_thread::get_id();
        auto token = center.addObserver("N", nullptr, [&](const Notification&) {
            // The worker posts while it holds modelLock, so its own call must return here without
            // trying to take the lock again.
            if (std::this_thread::get_id() != mainThread) return;
            mainInside = true;
            // The timeout turns a deadlock into a failed check: if the worker's call had to wait
            // for this one, the lock would never come free and the attempt would give up after 20
            // seconds.
            if (modelLock.try_lock_for(std::chrono::seconds(20))) {
                mainGotLock = true;
                modelLock.unlock();
            }
        });

        std::thread worker([&] {
            std::lock_guard hold(modelLock);
            workerHoldsLock = true;
            // Posts only once the main thread is inside the callback, so the two calls are certain
            // to overlap while the lock is held.
            while (!mainInside)
                std::this_thread::yield();
            center.post("N", nullptr);
        });
        // The main thread must not post before the worker has the lock, or it could take the lock
        // at once and test nothing.
        while (!workerHoldsLock)
            std::this_thread::yield();
        center.post("N", nullptr);
        worker.join();
        QVERIFY(mainGotLock);
    }

    // A one-shot observer reached from two threads at once: both calls remove
    // it, and neither may wait for the other.
    void twoCallsRemovingTheirObserver()
    {
        // Lives on the heap and is shared with the threads, because these are detached and may
        // outlast the test function if they get stuck.
        struct Shared
        {
            NotificationCenter center;
            std::atomic<int> inside = 0;
            std::atomic<int> finished = 0;
            const int owner = 0;
        };
        auto shared = std::make_shared<Shared>();
        Shared* s = shared.get();
        // Captures the plain pointer. A shared_ptr stored in a callback that the center itself
        // holds would keep the whole object alive for good.
        s->center.addOwnedObserver(&s->owner, "N", nullptr, [s](const Notification&) {
            ++s->inside;
            const QDeadlineTimer deadline(10000);
            // Holds the first call until the second has entered, so both removals happen while the
            // other call is in progress. The deadline lets a lone call go on if the second never
            // comes.
            while (s->inside < 2 && !deadline.hasExpired())
                std::this_thread::yield();
            // Removal waits for calls on other threads, but here each of those calls is itself
            // removing the observer. Waiting in both would never end.
            s->center.removeObserver(&s->owner);
        });
        for (int i = 0; i < 2; ++i)
            std::thread([shared] {
                shared->center.post("N", nullptr);
                ++shared->finished;
            }).detach();
        // Longer than the 10 seconds a callback may wait for its partner, so that wait alone
        // cannot make the test report a deadlock.
        const QDeadlineTimer deadline(30000);
        while (s->finished < 2 && !deadline.hasExpired())
            std::this_thread::yield();
        if (s->finished < 2) {
            new std::shared_ptr<Shared>(shared); // stuck threads keep using it
            QFAIL("the two calls wait for each other");
        }
        // Shows that both threads really were inside the callback, since a post arriving after the
        // removal would not have entered it.
        QCOMPARE(s->inside.load(), 2);
        QCOMPARE(s->center.observerCount(), 0);
    }

    // After removal returns, a call in progress on another thread has finished,
    // so the observer's state may be freed.
    void removalWaitsForACallOnAnotherThread()
    {
        NotificationCenter center;
        std::atomic<bool> entered = false;
        std::atomic<bool> finished = false;
        auto token = center.addObserver("N", nullptr, [&](const Notification&) {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        });
        std::thread worker([&] { center.post("N", nullptr); });
        // Waits for the callback to start, so that reset() meets a call that is still sleeping.
        while (!entered)
            std::this_thread::yield();
        token.reset();
        // Checked before the join: at this point only the wait inside reset() can guarantee that
        // the callback has ended.
        QVERIFY(finished);
        worker.join();
    }

    // Four threads post while a fifth keeps adding and removing observers. The observer that stays
    // registered must miss no post and get none twice.
    void postingFromThreadsWhileObserversChange()
    {
        NotificationCenter center;
        std::atomic<int> steady = 0;
        std::atomic<int> transient = 0;
        auto token = center.addObserver("N", nullptr, [&](const Notification& n) {
            // Reads the posted value so that userInfo is used on several threads at once. The
            // values run from 0 to 1999, so each call is counted.
            if (n.userInfo.value("i").toInt() >= 0) ++steady;
        });
        constexpr int Threads = 4, Posts = 2000;
        std::atomic<bool> stop = false;
        std::vector<std::thread> posters;
        for (int t = 0; t < Threads; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < Posts; ++i)
                    center.post("N", &SenderA, {{"i", i}});
            });
        std::thread churn([&] {
            const int owner = 0;
            while (!stop) {
                // This token removes its observer at the end of each pass, while the owned one
                // below is removed explicitly. Both ways of removal thus run against the posts.
                auto a =
                    center.addObserver("N", nullptr, [&](const Notification&) { ++transient; });
                center.addOwnedObserver(&owner, "N", &SenderA,
                                        [&](const Notification&) { ++transient; });
                center.removeObserver(&owner);
            }
        });
        // The posters are joined before stop is set, so the list keeps changing until the last
        // post is done.
        for (auto& p : posters)
            p.join();
        stop = true;
        churn.join();
        // 4 threads with 2000 posts each make 8000 calls. The transient count depends on timing
        // and is not compared.
        QCOMPARE(steady.load(), Threads * Posts);
        QCOMPARE(center.observerCount(), 1);
    }
};

QTEST_GUILESS_MAIN(NotificationCenterTest)
#include "tst_NotificationCenter.moc"
