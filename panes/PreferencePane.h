#pragma once
// What the preferences window and its pane plug-ins share: the provider a
// plug-in exports, the panes it makes, and the application's services the
// window hands them (never the application object itself).

#include "fileinfo/StartupItem.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QtPlugin>

class QWidget;

class PreferenceAppServices
{
public:
    virtual ~PreferenceAppServices() = default;
    virtual bool preferencesBOOLFor(int index) = 0;
    virtual int preferencesIntFor(int index) = 0;
    virtual void setPreferencesBOOL(bool value, int index) = 0;
    virtual void setPreferencesInt(int value, int index) = 0;
    virtual StartupItemList startupItems() = 0;
    virtual void setStartupItems(const StartupItemList& items) = 0;
    virtual quint32 osSystemVersion() const = 0;
    // Starts an automatic update check when the last one is old enough.
    virtual void autoUpdate() = 0;
    // The content size of the front document window; invalid without one.
    virtual QSize frontDocumentContentSize() const = 0;
    // Why the last change of the login entry could not be made; empty when it was.
    virtual QString takeLoginItemError() { return QString(); }
};

class PreferencePane
{
public:
    virtual ~PreferencePane() = default;
    // The pane's view, made on the first call; none when it cannot be made.
    virtual QWidget* mainView() = 0;
    virtual QString paneTitle() const = 0;
    virtual QString paneToolTip() const = 0;
    virtual bool allowsHorizontalResizing() const { return false; }
    virtual bool allowsVerticalResizing() const { return false; }
};

class PreferencePaneProvider
{
public:
    virtual ~PreferencePaneProvider() = default;
    // New panes over the services; the caller owns them.
    virtual QList<PreferencePane*> preferencePanes(PreferenceAppServices* services) = 0;
};

#define PreferencePaneProvider_iid "com.norvanelabs.pictavo.PreferencePaneProvider/1.0"
Q_DECLARE_INTERFACE(PreferencePaneProvider, PreferencePaneProvider_iid)
