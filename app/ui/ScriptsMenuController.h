#pragma once
// The Scripts menu of every document window: built from the user's scripts
// folder when the program becomes active or the folder changes, placed before
// the Help menu, and running the chosen script without waiting for it.

#include "app/ScriptsMenu.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QMainWindow;
class QMenu;

class ScriptsMenuController : public QObject
{
    Q_OBJECT
public:
    explicit ScriptsMenuController(const QString& folder, QObject* parent = nullptr);

    // Builds the menu again from the disk and puts it into every window.
    void constructScriptsMenu();
    // Puts the current menu into the window (replacing one it has).
    void installInto(QMainWindow& window);
    const std::vector<ScriptsMenuEntry>& entries() const { return m_entries; }
    // Runs the script; a failure shows the SCRIPT_FAIL alert with path and status.
    void runScript(const QString& path);

    // The alert of a failed run, for a caller that wants to see it.
    QPointer<QWidget> lastFailureAlert() const { return m_lastAlert; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch();
    void fill(QMenu* menu, const std::vector<ScriptsMenuEntry>& entries);

    QString m_folder;
    std::vector<ScriptsMenuEntry> m_entries;
    QFileSystemWatcher m_watcher;
    QTimer m_rebuild;
    QPointer<QWidget> m_lastAlert;
};
