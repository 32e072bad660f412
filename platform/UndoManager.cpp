/*
 * Collects undo actions into groups and keeps finished groups on an undo and a redo stack. Running
 * a group opens a fresh one that gathers the inverse actions registered meanwhile, and closing it
 * files them on the opposite stack. An action registered outside any group opens an implicit one,
 * which a zero timer closes, so the changes of one event normally form one step.
 */
#include "platform/UndoManager.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>

// Pending timers hold this flag weakly, so one that fires after the destructor does not touch the
// manager.
UndoManager::UndoManager() : m_alive(std::make_shared<bool>(true)) {}

UndoManager::~UndoManager()
{
    *m_alive = false;
}

void UndoManager::openGroup()
{
    // Only the outermost group starts empty; inner ones add their actions to it.
    if (m_level++ == 0) m_open = Group{};
}

void UndoManager::closeGroup()
{
    if (m_level == 0) return;
    if (--m_level > 0) return;
    m_implicit = false;
    // An empty group makes no step and leaves the redo stack alone.
    if (m_open.actions.empty()) return;
    // Actions run in the reverse order of their registration.
    Group done = std::move(m_open);
    m_open = Group{};
    if (m_undoing) {
        m_redo.push_back(std::move(done));
    } else {
        // A new change makes the redo steps invalid, as they were recorded for another state. A
        // redo keeps the steps that remain.
        if (!m_redoing) m_redo.clear();
        m_undo.push_back(std::move(done));
        if (!m_redoing && m_changed) m_changed(Change::Done);
    }
}

void UndoManager::beginUndoGrouping()
{
    openGroup();
}

void UndoManager::endUndoGrouping()
{
    closeGroup();
    // The event loop may have passed while the inner group was open.
    if (m_implicit && m_level == 1 && !m_undoing && !m_redoing) scheduleImplicitClose();
}

void UndoManager::scheduleImplicitClose()
{
    // Without an application no timer is set, and the implicit group stays open until undo() or
    // redo() closes it.
    if (!QCoreApplication::instance()) return;
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, QCoreApplication::instance(), [this, alive] {
        if (auto a = alive.lock(); a && *a) closeImplicitGroup();
    });
}

void UndoManager::closeImplicitGroup()
{
    // A nested event loop can fire the timer inside an inner group, at level 2. Nothing is closed
    // then, and endUndoGrouping() schedules another try.
    if (m_implicit && m_level == 1) closeGroup();
}

void UndoManager::registerUndo(const void* target, std::function<void()> action)
{
    if (m_disabled > 0 || !action) return;
    if (m_level == 0) {
        openGroup();
        m_implicit = true;
        if (!m_undoing && !m_redoing) scheduleImplicitClose();
    }
    m_open.actions.push_back(Action{target, std::move(action)});
}

void UndoManager::setActionName(const QString& name)
{
    // With no group open, the name goes to the newest finished step.
    if (m_level > 0)
        m_open.name = name;
    else if (!m_undo.empty() && !m_undoing && !m_redoing)
        m_undo.back().name = name;
}

bool UndoManager::canUndo() const
{
    return !m_undo.empty() || (m_level > 0 && !m_open.actions.empty());
}

bool UndoManager::canRedo() const
{
    return !m_redo.empty();
}

QString UndoManager::undoActionName() const
{
    if (m_level > 0 && !m_open.actions.empty()) return m_open.name;
    return m_undo.empty() ? QString() : m_undo.back().name;
}

QString UndoManager::redoActionName() const
{
    return m_redo.empty() ? QString() : m_redo.back().name;
}

void UndoManager::runGroup(Group group, bool undoing)
{
    bool& flag = undoing ? m_undoing : m_redoing;
    flag = true;
    m_level = 0;
    openGroup();
    m_open.name = group.name; // the inverse step keeps the name
    // Registered as A, B, the actions run as B, A. Their inverses are registered in that order, so
    // the opposite step runs A's inverse first.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it)
        it->run();
    // With no inverse registered there is nothing to file, and the opposite stack gets no step.
    if (m_open.actions.empty())
        m_level = 0;
    else {
        // While undoing, closeGroup files the inverse under redo; while redoing, under undo.
        closeGroup();
    }
    flag = false;
    if (m_changed) m_changed(undoing ? Change::Undone : Change::Redone);
}

void UndoManager::undo()
{
    // A single open group, implicit or explicit, is closed and becomes the step undone.
    if (m_level == 1) closeGroup();
    // A level still above 0 means nested groups are open, and undoing halfway through them is
    // refused.
    if (m_level > 0 || m_undo.empty()) return;
    // Taken off the stack before it runs, because its actions may change the stacks.
    Group group = std::move(m_undo.back());
    m_undo.pop_back();
    runGroup(std::move(group), true);
}

void UndoManager::redo()
{
    // If the open group holds actions, closing it counts as a new change and clears the redo
    // stack, so nothing is redone.
    if (m_level == 1) closeGroup();
    if (m_level > 0 || m_redo.empty()) return;
    Group group = std::move(m_redo.back());
    m_redo.pop_back();
    runGroup(std::move(group), false);
}

void UndoManager::removeAllActions()
{
    m_undo.clear();
    m_redo.clear();
    m_open = Group{};
    m_level = 0;
    m_implicit = false;
}

void UndoManager::removeAllActions(const void* target)
{
    // Targets are compared by address and not dereferenced. Groups left empty are removed, so no
    // undo step does nothing.
    auto strip = [target](std::vector<Group>& stack) {
        for (auto& g : stack)
            std::erase_if(g.actions, [target](const Action& a) { return a.target == target; });
        std::erase_if(stack, [](const Group& g) { return g.actions.empty(); });
    };
    strip(m_undo);
    strip(m_redo);
    // The open group stays open even when emptied; closeGroup() then drops it.
    std::erase_if(m_open.actions, [target](const Action& a) { return a.target == target; });
}
