/*
 * Keeps a tree of script entries read from disk and mirrors it as a menu in the document windows.
 * Folder changes (through a delay timer) and application activation lead to constructScriptsMenu,
 * which rereads the entries, renews the watched folders and reinstalls the menu in the existing
 * windows. Windows shown later are caught by the application-wide event filter and get the entries
 * already in memory. A chosen item carries its path to runScript, whose callback reports a
 * non-zero status.
 */
#include "app/ui/ScriptsMenuController.h"

#include "platform/ScriptRunner.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace {
QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// The menu-bar action of our Scripts menu, marked so it is found whatever its title.
constexpr const char* ScriptsMenuProperty = "pictavoScriptsMenu";
} // namespace

ScriptsMenuController::ScriptsMenuController(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder)
{
    // Several changes in a row (a copy of many scripts) give one rebuild.
    m_rebuild.setSingleShot(true);
    // Each change restarts the timer, so the rebuild comes 300 ms after the last change, not the
    // first.
    m_rebuild.setInterval(300);
    connect(&m_rebuild, &QTimer::timeout, this, &ScriptsMenuController::constructScriptsMenu);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_rebuild,
            qOverload<>(&QTimer::start));
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) constructScriptsMenu();
                });
        // A filter on the application object sees the events of its other objects too, so new
        // windows need no registration.
        app->installEventFilter(this);
    }
    constructScriptsMenu();
}

void ScriptsMenuController::watch()
{
    // removePaths warns when it is given an empty list.
    if (!m_watcher.directories().isEmpty()) m_watcher.removePaths(m_watcher.directories());
    QStringList folders;
    if (QFileInfo(m_folder).isDir()) folders << m_folder;
    QDirIterator it(m_folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // The scripts folder counts towards the 256, and the parent comes on top, so up to 257 paths
    // are watched. Changes in folders beyond the limit show up at the next rebuild, for example on
    // activation.
    while (it.hasNext() && folders.size() < 256)
        folders << it.next();
    // The parent too, so a scripts folder made later is noticed.
    folders << QFileInfo(m_folder).absolutePath();
    m_watcher.addPaths(folders);
}

void ScriptsMenuController::constructScriptsMenu()
{
    m_entries = BuildScriptsMenu(m_folder);
    watch();
    // Windows first: replacing a menu changes the list of top-level widgets.
    QList<QPointer<DocumentWindow>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<DocumentWindow*>(widget)) windows << window;
    // The QPointer turns null if a window is destroyed while the menus of earlier ones are
    // replaced.
    for (const auto& window : windows)
        if (window) installInto(*window);
}

// Recurses once per submenu level, so the menus nest as the entries do.
void ScriptsMenuController::fill(QMenu* menu, const std::vector<ScriptsMenuEntry>& entries)
{
    for (const ScriptsMenuEntry& entry : entries) {
        if (entry.isSubmenu()) {
            fill(menu->addMenu(entry.title), entry.items);
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setData(entry.path);
        // Copied for the lambda: a reference into m_entries would dangle once the next rebuild
        // replaces the vector.
        const QString path = entry.path;
        connect(action, &QAction::triggered, this, [this, path] { runScript(path); });
    }
}

// Can be called repeatedly on one window: the marked menu is removed from the bar first, so a
// window shown twice still has one Scripts menu.
void ScriptsMenuController::installInto(QMainWindow& window)
{
    QMenuBar* bar = window.menuBar();
    for (QAction* action : bar->actions())
        if (action->property(ScriptsMenuProperty).toBool()) {
            bar->removeAction(action);
            // Later: the menu may be open, or be the sender of what rebuilds it.
            action->menu()->deleteLater();
        }
    // With no scripts the old menu is gone by now and none takes its place.
    if (m_entries.empty()) return;
    auto* menu = new QMenu(text("SCRIPTS_MENU_TITLE"), bar);
    fill(menu, m_entries);
    QAction* before = nullptr;
    const QString help = text("MENU_HELP");
    // Help is found by its localized title. If no menu matches, the new one goes to the end of the
    // bar.
    for (QAction* action : bar->actions())
        if (action->menu() && action->text() == help) before = action;
    QAction* placed = before ? bar->insertMenu(before, menu) : bar->addMenu(menu);
    placed->setProperty(ScriptsMenuProperty, true);
}

void ScriptsMenuController::runScript(const QString& path)
{
    // The script may finish after this controller is destroyed; the callback then finds self null
    // and shows nothing.
    QPointer<ScriptsMenuController> self(this);
    RunScriptAtPath(
        path,
        [self, path](int status) {
            if (!self || status == 0) return;
            // The two-argument arg() replaces both markers in one pass, so a path that contains
            // "%2" is not altered by the status.
            auto* alert = new QMessageBox(QMessageBox::Warning, text("SCRIPT_FAIL_TITLE"),
                                          text("SCRIPT_FAIL").arg(path, QString::number(status)),
                                          QMessageBox::Ok);
            alert->button(QMessageBox::Ok)->setText(text("OK"));
            // The alert deletes itself when closed, which also clears m_lastAlert. open() returns
            // at once, so the callback does not wait for the user.
            alert->setAttribute(Qt::WA_DeleteOnClose);
            self->m_lastAlert = alert;
            alert->open();
        },
        this);
}

bool ScriptsMenuController::eventFilter(QObject* watched, QEvent* event)
{
    // A document window that shows up gets the menu at once.
    if (event->type() == QEvent::Show)
        if (auto* window = qobject_cast<DocumentWindow*>(watched)) installInto(*window);
    return QObject::eventFilter(watched, event);
}
