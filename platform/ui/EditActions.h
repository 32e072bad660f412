#pragma once
// The Edit menu's Cut, Copy, Paste and Delete act on the window's focus: a
// view that edits its own model answers them through this interface, with
// its own enabling; text fields keep their usual behaviour.

class QWidget;

enum class EditAction
{
    Cut,
    Copy,
    Paste,
    Delete
};

class EditActionTarget
{
public:
    virtual ~EditActionTarget() = default;
    virtual bool validateEditAction(EditAction action) const = 0;
    virtual void performEditAction(EditAction action) = 0;

    // The target at or above the widget, or none.
    static EditActionTarget* forWidget(QWidget* widget);
};
