/*
 * Finds the nearest edit-action target from a widget upwards, stopping at its own window.
 */
#include "platform/ui/EditActions.h"

#include <QWidget>

EditActionTarget* EditActionTarget::forWidget(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* target = dynamic_cast<EditActionTarget*>(w)) return target;
        if (w->isWindow()) break;
    }
    return nullptr;
}
