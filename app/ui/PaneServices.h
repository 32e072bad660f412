/*
 * Implements the panes' service interface without any fields, so pane code depends on
 * PreferenceAppServices alone and an instance needs no setup, but it must outlive the window that
 * is given its address.
 */
#pragma once
// The application's services as the preference panes see them.

#include "panes/PreferencePane.h"

class PaneServices : public PreferenceAppServices
{
public:
    bool preferencesBOOLFor(int index) override;
    int preferencesIntFor(int index) override;
    void setPreferencesBOOL(bool value, int index) override;
    void setPreferencesInt(int value, int index) override;
    StartupItemList startupItems() override;
    void setStartupItems(const StartupItemList& items) override;
    quint32 osSystemVersion() const override;
    void autoUpdate() override;
    QSize frontDocumentContentSize() const override;
    QString takeLoginItemError() override;
};
