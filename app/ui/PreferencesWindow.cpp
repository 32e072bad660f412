/*
 * Turns a folder of shared libraries into one window. The constructor does the whole discovery: it
 * reads each library's metadata, drops those with another interface id, sorts the rest, asks each
 * provider for its panes and adds a stack page and a toolbar action per pane. m_panes, the stack
 * and the toolbar actions grow in step, so one index serves all three, and showPane relies on
 * that.
 */
#include "app/ui/PreferencesWindow.h"

#include "platform/Strings.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStackedWidget>
#include <QToolBar>
#include <algorithm>

// canonicalPath resolves the "/../" and symbolic links. The fallback is returned without a check
// that it exists; a missing folder gives the constructor an empty file list and so a window
// without panes.
QString PreferencesWindow::panesFolder()
{
    const QString program = QCoreApplication::applicationDirPath();
    const QString installed = program + QStringLiteral("/../lib/pictavo/panes");
    if (QFileInfo(installed).isDir()) return QDir(installed).canonicalPath();
    return program + QStringLiteral("/panes");
}

PreferencesWindow::PreferencesWindow(PreferenceAppServices* services, const QString& folder,
                                     QWidget* parent)
    : QMainWindow(parent), m_toolbar(addToolBar(QString())), m_stack(new QStackedWidget(this))
{
    setWindowTitle(Strings::localized(QStringLiteral("PREFERENCES_TITLE")));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    setCentralWidget(m_stack);

    struct Found
    {
        int order;
        QString identifier;
        std::unique_ptr<QPluginLoader> loader;
    };
    std::vector<Found> found;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.so")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        auto loader = std::make_unique<QPluginLoader>(file.absoluteFilePath());
        // The metadata is read from the file without running the library's code, so a library with
        // another interface id is turned away before it is loaded.
        const QJsonObject meta = loader->metaData().value(QStringLiteral("MetaData")).toObject();
        if (loader->metaData().value(QStringLiteral("IID")).toString() !=
            QLatin1String(PreferencePaneProvider_iid))
            continue;
        // A plug-in that gives no order gets 1000 and so lands after one with 20. Equal orders
        // keep the file-name order of the listing, because the sort is stable.
        found.push_back({meta.value(QStringLiteral("order")).toInt(1000),
                         meta.value(QStringLiteral("identifier")).toString(), std::move(loader)});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.order < b.order; });
    for (Found& f : found) {
        // instance() is what loads the library. A failure is logged and costs only this plug-in's
        // panes.
        auto* provider = qobject_cast<PreferencePaneProvider*>(f.loader->instance());
        if (!provider) {
            SystemLog::write(QStringLiteral("A preference pane could not be loaded: %1")
                                 .arg(f.loader->errorString()));
            continue;
        }
        for (PreferencePane* pane : provider->preferencePanes(services)) {
            QWidget* view = pane->mainView();
            if (!view) {
                delete pane;
                continue;
            }
            // Taken after panes without a view are dropped, so it matches the page and the action
            // added below.
            const int index = int(m_panes.size());
            m_panes.push_back(pane);
            m_stack->addWidget(view);
            QAction* item = m_toolbar->addAction(pane->paneTitle());
            item->setToolTip(pane->paneToolTip());
            item->setCheckable(true);
            connect(item, &QAction::triggered, this, [this, index] { showPane(index); });
        }
        // One identifier per plug-in, not per pane: a provider with two panes adds one entry.
        m_identifiers << f.identifier;
        m_loaders.push_back(std::move(f.loader));
    }
    if (!m_panes.empty()) showPane(0);
}

PreferencesWindow::~PreferencesWindow()
{
    // The views belong to the panes, which belong to the plug-ins: both go before
    // the libraries are unloaded.
    while (m_stack->count() > 0)
        m_stack->removeWidget(m_stack->widget(0));
    for (PreferencePane* pane : m_panes)
        delete pane;
    m_panes.clear();
}

void PreferencesWindow::showPane(int index)
{
    // An index outside the panes leaves the current page as it is.
    if (index < 0 || index >= int(m_panes.size())) return;
    m_stack->setCurrentIndex(index);
    const QList<QAction*> items = m_toolbar->actions();
    // A click toggles a checkable action, so clicking the current pane's item would uncheck it;
    // this loop checks it again. setChecked does not emit triggered, so showPane is not
    // re-entered.
    for (int i = 0; i < items.size(); ++i)
        items[i]->setChecked(i == index);
    PreferencePane* pane = m_panes[size_t(index)];
    QWidget* view = pane->mainView();
    view->adjustSize();
    const QSize size = view->sizeHint().expandedTo(view->minimumSizeHint());
    // The width has a floor of 420: a hint of 300 gives 420, a hint of 500 stays 500. The height
    // has no floor.
    if (!pane->allowsHorizontalResizing()) view->setFixedWidth(std::max(size.width(), 420));
    if (!pane->allowsVerticalResizing()) view->setFixedHeight(size.height());
    adjustSize();
}

// Gives -1 when no pane was loaded.
int PreferencesWindow::currentPane() const
{
    return m_stack->currentIndex();
}
