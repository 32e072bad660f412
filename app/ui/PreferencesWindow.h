#pragma once
// The preferences window: loads the pane plug-ins from the program's own
// panes folder only, orders them by their metadata, and shows one toolbar
// item per pane over a stack of the panes' views.

#include "panes/PreferencePane.h"

#include <QMainWindow>
#include <memory>
#include <vector>

class QPluginLoader;
class QStackedWidget;
class QToolBar;

class PreferencesWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The one folder plug-ins are loaded from: the installation's lib/pictavo/panes,
    // or the build tree's panes folder beside the program.
    static QString panesFolder();

    PreferencesWindow(PreferenceAppServices* services, const QString& folder = panesFolder(),
                      QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    const std::vector<PreferencePane*>& panes() const { return m_panes; }
    QStringList identifiers() const { return m_identifiers; }
    QToolBar* toolbar() const { return m_toolbar; }
    void showPane(int index);
    int currentPane() const;

private:
    std::vector<std::unique_ptr<QPluginLoader>> m_loaders;
    std::vector<PreferencePane*> m_panes;
    QStringList m_identifiers;
    QToolBar* m_toolbar;
    QStackedWidget* m_stack;
};
