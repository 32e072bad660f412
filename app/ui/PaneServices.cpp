/*
 * Passes the preference panes' requests on to the one shared AppDelegate and keeps no state of its
 * own, so every instance reads and writes the same settings; only the document size is worked out
 * here, from the open Qt windows.
 */
#include "app/ui/PaneServices.h"

#include "app/AppDelegate.h"
#include "platform/ui/DocumentWindow.h"

#include <QApplication>

bool PaneServices::preferencesBOOLFor(int index)
{
    return AppDelegate::shared().preferencesBOOLFor(index);
}

int PaneServices::preferencesIntFor(int index)
{
    return AppDelegate::shared().preferencesIntFor(index);
}

void PaneServices::setPreferencesBOOL(bool value, int index)
{
    AppDelegate::shared().setPreferencesBOOL(value, index);
}

void PaneServices::setPreferencesInt(int value, int index)
{
    AppDelegate::shared().setPreferencesInt(value, index);
}

StartupItemList PaneServices::startupItems()
{
    return AppDelegate::shared().startupItems();
}

void PaneServices::setStartupItems(const StartupItemList& items)
{
    AppDelegate::shared().setStartupItems(items);
}

quint32 PaneServices::osSystemVersion() const
{
    return AppDelegate::shared().osSystemVersion();
}

void PaneServices::autoUpdate()
{
    AppDelegate::shared().autoUpdate();
}

QString PaneServices::takeLoginItemError()
{
    return AppDelegate::shared().takeLoginItemError();
}

QSize PaneServices::frontDocumentContentSize() const
{
    // The active document window, else the first visible one.
    if (auto* active = qobject_cast<DocumentWindow*>(QApplication::activeWindow()))
        return active->size();
    // The active window can be something else, such as a dialog. Qt promises no order for this
    // list, so with several visible document windows any one of them may be taken.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<DocumentWindow*>(widget); window && window->isVisible())
            return window->size();
    // A default QSize is invalid (-1 by -1), so a caller can tell that no document window was
    // found.
    return QSize();
}
