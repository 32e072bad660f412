/*
 * Exercises an undo manager with small model values whose setter registers its own inverse, so
 * undoing a change registers its redo and redoing it registers the undo again. The first
 * registration opens an implicit group, which closes when the event loop runs or
 * closeImplicitGroup is called; groups can also be opened and closed explicitly. A closed group
 * with actions in it becomes one step. Most tests close steps by hand, which fixes the step
 * boundaries without waiting for the event loop.
 */
#include "platform/UndoManager.h"

#include <QtTest>
#include <memory>

namespace {

// A model value whose setter registers its own inverse with the old value.
struct Value
{
    explicit Value(UndoManager& manager, QStringList* t = nullptr, QString n = {})
        : undo(manager), trace(t), name(std::move(n))
    {
    }
    UndoManager& undo;
    int value = 0;
    // May be null, in which case the setter records nothing.
    QStringList* trace;
    QString name;

    void set(int v)
    {
        const int old = value;
        // The old value is copied into the closure but the object is held by bare pointer, so the
        // action may run only while this Value exists. During an undo this same line registers the
        // redo.
        undo.registerUndo(this, [this, old] { set(old); });
        if (trace) *trace << QStringLiteral("%1=%2").arg(name).arg(v);
        value = v;
    }
};

QString changeName(UndoManager::Change c)
{
    switch (c) {
    case UndoManager::Change::Done:
        return QStringLiteral("done");
    case UndoManager::Change::Undone:
        return QStringLiteral("undone");
    case UndoManager::Change::Redone:
        return QStringLiteral("redone");
    }
    // The switch has no default, so a compiler can warn when an enumerator is added; the empty
    // string covers a value outside the three.
    return {};
}

} // namespace

class UndoManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void oneEventIsOneStep()
    {
        UndoManager undo;
        QStringList trace;
        Value v{undo, &trace, "v"};
        v.set(1);
        v.set(2);
        v.set(3);
        QVERIFY(undo.canUndo());
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoCount(), 1);
        QCOMPARE(undo.groupingLevel(), 0);

        // The step's actions run newest first, so the oldest value wins.
        trace.clear();
        undo.undo();
        QCOMPARE(v.value, 0);
        // The setters stored the old values 0, 1 and 2, which run in reverse as 2, 1, 0.
        QCOMPARE(trace, QStringList({"v=2", "v=1", "v=0"}));
        QCOMPARE(undo.redoCount(), 1);

        trace.clear();
        undo.redo();
        QCOMPARE(v.value, 3);
        // While undoing, the setters stored 3, 2 and 1, so the redo, again newest first, replays
        // the original order.
        QCOMPARE(trace, QStringList({"v=1", "v=2", "v=3"}));
        QCOMPARE(undo.undoCount(), 1);
        QCOMPARE(undo.redoCount(), 0);
    }

    void eventLoopClosesTheStep()
    {
        UndoManager undo;
        Value v{undo};
        v.set(1);
        v.set(2);
        // The first set opened the group and the second joined it.
        QCOMPARE(undo.groupingLevel(), 1);
        // This pass of the event loop closes the group, so the next set starts a second step.
        QCoreApplication::processEvents();
        QCOMPARE(undo.groupingLevel(), 0);
        v.set(3);
        QTest::qWait(1);
        QCOMPARE(undo.undoCount(), 2);

        undo.undo();
        QCOMPARE(v.value, 2);
        undo.undo();
        QCOMPARE(v.value, 0);
        QVERIFY(!undo.canUndo());
        // Nothing registered while undoing waits for the event loop.
        QCOMPARE(undo.groupingLevel(), 0);
        QCOMPARE(undo.redoCount(), 2);
    }

    // An explicit group nested in the event's step may outlast one pass of the
    // event loop; the step still closes, and is reported, once it ends.
    void eventStepOutlivingANestedGroup()
    {
        UndoManager undo;
        int done = 0;
        // The comparison adds 1 for Done and 0 for the other changes, so only closed steps are
        // counted.
        undo.setChangeCallback(
            [&](UndoManager::Change c) { done += c == UndoManager::Change::Done; });
        Value v{undo};
        v.set(1);
        undo.beginUndoGrouping();
        v.set(2);
        QCoreApplication::processEvents();
        // Two levels: the implicit step and the explicit group inside it. The pass above could not
        // close the step while the inner group was open.
        QCOMPARE(undo.groupingLevel(), 2);
        undo.endUndoGrouping();
        QCoreApplication::processEvents();
        QCOMPARE(undo.groupingLevel(), 0);
        QCOMPARE(done, 1);
        QCOMPARE(undo.undoCount(), 1);
    }

    void destroyedBeforeTheEventLoopRuns()
    {
        auto undo = std::make_unique<UndoManager>();
        Value v{*undo};
        v.set(1);
        // The registration left a step waiting for the event loop. Running the loop afterwards
        // must not reach the destroyed manager. From here on v holds a dangling reference, so its
        // setter may not be called again.
        undo.reset();
        QCoreApplication::processEvents();
    }

    void explicitGrouping()
    {
        UndoManager undo;
        Value a{undo}, b{undo};
        undo.beginUndoGrouping();
        a.set(1);
        undo.beginUndoGrouping();
        b.set(2);
        // Ending the inner group returns to the outer one and makes no step of its own; both end
        // up in a single step.
        undo.endUndoGrouping();
        QCOMPARE(undo.groupingLevel(), 1);
        a.set(3);
        undo.closeImplicitGroup(); // only closes an implicit step
        QCOMPARE(undo.groupingLevel(), 1);
        undo.endUndoGrouping();
        QCOMPARE(undo.undoCount(), 1);

        undo.beginUndoGrouping();
        b.set(5);
        undo.endUndoGrouping();
        undo.beginUndoGrouping(); // an empty group adds no step
        undo.endUndoGrouping();
        QCOMPARE(undo.undoCount(), 2);

        // Takes back just b's change from 2 to 5. The next undo reverts the whole first step,
        // nested group included: a goes from 3 through 1 to 0, and b from 2 to 0.
        undo.undo();
        QCOMPARE(b.value, 2);
        undo.undo();
        QCOMPARE(a.value, 0);
        QCOMPARE(b.value, 0);
    }

    // Undo with one group open closes it first, then undoes it.
    void undoClosesAnOpenTopLevelGroup()
    {
        UndoManager undo;
        Value v{undo};
        undo.beginUndoGrouping();
        v.set(7);
        undo.setActionName("UNDO_SET");
        undo.undo();
        QCOMPARE(undo.groupingLevel(), 0);
        QCOMPARE(v.value, 0);
        // The name was given while the group was open and still follows the step to the redo side.
        QCOMPARE(undo.redoActionName(), QStringLiteral("UNDO_SET"));
    }

    void actionNamesTravelWithTheirStep()
    {
        UndoManager undo;
        Value v{undo};
        v.set(1);
        undo.setActionName("UNDO_FIRST");
        undo.closeImplicitGroup();
        v.set(2);
        undo.closeImplicitGroup();
        undo.setActionName("UNDO_SECOND"); // names the step just closed
        QCOMPARE(undo.undoActionName(), QStringLiteral("UNDO_SECOND"));

        undo.undo();
        QCOMPARE(undo.undoActionName(), QStringLiteral("UNDO_FIRST"));
        QCOMPARE(undo.redoActionName(), QStringLiteral("UNDO_SECOND"));
        undo.undo();
        // With no step left to undo, the name is empty.
        QCOMPARE(undo.undoActionName(), QString());
        QCOMPARE(undo.redoActionName(), QStringLiteral("UNDO_FIRST"));
        undo.redo();
        QCOMPARE(undo.undoActionName(), QStringLiteral("UNDO_FIRST"));
        QCOMPARE(undo.redoActionName(), QStringLiteral("UNDO_SECOND"));
        undo.redo();
        QCOMPARE(undo.undoActionName(), QStringLiteral("UNDO_SECOND"));
        QCOMPARE(undo.redoActionName(), QString());
        QCOMPARE(v.value, 2);
    }

    void newActionClearsRedo()
    {
        UndoManager undo;
        Value v{undo};
        v.set(1);
        undo.closeImplicitGroup();
        v.set(2);
        undo.closeImplicitGroup();
        undo.undo();
        QVERIFY(undo.canRedo());
        // Registered with the old value 1, since the undo has just taken v back from 2. Once
        // closed, it discards the redo to 2.
        v.set(9);
        undo.closeImplicitGroup();
        QVERIFY(!undo.canRedo());
        undo.redo(); // nothing to redo
        QCOMPARE(v.value, 9);
        undo.undo();
        QCOMPARE(v.value, 1);
    }

    void changeCallbackOrder()
    {
        UndoManager undo;
        QStringList changes;
        undo.setChangeCallback([&](UndoManager::Change c) { changes << changeName(c); });
        Value v{undo};
        v.set(1);
        v.set(2);
        QVERIFY(changes.isEmpty()); // reported when the step closes
        undo.closeImplicitGroup();
        v.set(3);
        undo.closeImplicitGroup();
        undo.undo();
        undo.undo();
        undo.redo();
        undo.undo(); // the redo's inverse
        undo.undo(); // nothing left: no report
        // Seven calls close, undo or redo something, but only six reports come, because the last
        // undo finds no step.
        QCOMPARE(changes, QStringList({"done", "done", "undone", "undone", "redone", "undone"}));
    }

    // Builds steps that hold a alone, both values and b alone, then adds a redo step and an open
    // group for b, so that removal meets its target in each of these places.
    void removeAllActionsOfOneTarget()
    {
        UndoManager undo;
        Value a{undo}, b{undo};
        a.set(1);
        undo.setActionName("UNDO_A");
        undo.closeImplicitGroup();
        a.set(2);
        b.set(2);
        undo.setActionName("UNDO_AB");
        undo.closeImplicitGroup();
        b.set(3);
        undo.setActionName("UNDO_B");
        undo.closeImplicitGroup();
        b.set(4);
        undo.closeImplicitGroup();
        undo.undo(); // b's step now waits in redo
        QCOMPARE(b.value, 3);
        b.set(5); // open, not yet closed
        // The open registration has not cleared the redo step, so the removal below has one to
        // take out.
        QCOMPARE(undo.redoCount(), 1);

        undo.removeAllActions(&b);
        // The step with b alone is emptied and disappears. The first step and the mixed one stay,
        // the latter with a's action only.
        QCOMPARE(undo.undoCount(), 2);
        QCOMPARE(undo.redoCount(), 0);
        QCOMPARE(undo.undoActionName(), QStringLiteral("UNDO_AB"));
        undo.closeImplicitGroup(); // the stripped open step adds nothing
        QCOMPARE(undo.undoCount(), 2);

        undo.undo();
        QCOMPARE(a.value, 1);
        QCOMPARE(b.value, 5); // b's part of the step is gone
        undo.undo();
        QCOMPARE(a.value, 0);
        QVERIFY(!undo.canUndo());

        // Without a target everything goes, including the two redo steps that the undos above left
        // behind.
        undo.removeAllActions();
        QVERIFY(!undo.canUndo());
        QVERIFY(!undo.canRedo());
    }

    void disabledRegistration()
    {
        UndoManager undo;
        Value v{undo};
        undo.disableUndoRegistration();
        // Calls to disable are counted: two of them need two enables, so the set to 2 after the
        // first enable is still not recorded.
        undo.disableUndoRegistration();
        v.set(1);
        undo.enableUndoRegistration();
        QVERIFY(!undo.isUndoRegistrationEnabled());
        v.set(2);
        undo.enableUndoRegistration();
        QVERIFY(undo.isUndoRegistrationEnabled());
        undo.closeImplicitGroup();
        QVERIFY(!undo.canUndo());
        v.set(3);
        undo.closeImplicitGroup();
        undo.undo();
        // Only the last set was recorded, with 2 as its old value, so undo stops there and not at
        // 0.
        QCOMPARE(v.value, 2);
    }
};

QTEST_GUILESS_MAIN(UndoManagerTest)
#include "tst_UndoManager.moc"
