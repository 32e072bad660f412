#pragma once
// One per document. An action registers its own inverse with the old value;
// what is registered while undoing becomes the redo step. Everything registered
// during one pass of the event loop forms one step unless grouped explicitly.

#include <QString>
#include <functional>
#include <vector>

class UndoManager
{
public:
    enum class Change
    {
        Done,
        Undone,
        Redone
    };

    UndoManager();
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    void registerUndo(const void* target, std::function<void()> action);
    // The action name of the step being built (or of the redo step while undoing).
    void setActionName(const QString& name);

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return m_level; }
    // Closes the step opened implicitly by a registration. Called from the event
    // loop after each event; tests call it to mark the end of a user event.
    void closeImplicitGroup();

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    QString undoActionName() const;
    QString redoActionName() const;
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }

    void disableUndoRegistration() { ++m_disabled; }
    void enableUndoRegistration()
    {
        if (m_disabled > 0) --m_disabled;
    }
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }

    void removeAllActions();
    void removeAllActions(const void* target);

    // Called whenever a step is done, undone or redone (the document's change count).
    void setChangeCallback(std::function<void(Change)> callback)
    {
        m_changed = std::move(callback);
    }

    int undoCount() const { return int(m_undo.size()); }
    int redoCount() const { return int(m_redo.size()); }

private:
    struct Action
    {
        const void* target;
        std::function<void()> run;
    };
    struct Group
    {
        QString name;
        std::vector<Action> actions;
    };

    void openGroup();
    void closeGroup();
    void scheduleImplicitClose();
    void runGroup(Group group, bool undoing);

    std::vector<Group> m_undo;
    std::vector<Group> m_redo;
    Group m_open;
    int m_level = 0;
    bool m_implicit = false;
    bool m_undoing = false;
    bool m_redoing = false;
    int m_disabled = 0;
    std::function<void(Change)> m_changed;
    std::shared_ptr<bool> m_alive;
};
