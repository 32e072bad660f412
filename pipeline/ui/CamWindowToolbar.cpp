/*
 * Builds and maintains a window's toolbar from a list of identifiers, which is kept in the
 * preferences together with a display mode. Actions are first registered by identifier through
 * addItem; restoreConfiguration then loads the stored list, or the default one, and rebuild turns
 * it into buttons, separators and spacers. The customize sheet edits a copy of the list and, when
 * accepted, passes it to setItemIdentifiers, which filters, stores and shows it. Because rebuild
 * skips identifiers without a registered action, the addItem calls have to come before
 * restoreConfiguration.
 */
#include "pipeline/ui/CamWindowToolbar.h"

#include "platform/Preferences.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "platform/ui/DocumentWindow.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

const QString ModeKeySuffix = QStringLiteral(".displayMode");

} // namespace

CamWindowToolbar::CamWindowToolbar(DocumentWindow& window)
    : QObject(&window), m_window(window), m_toolbar(new QToolBar(&window))
{
    m_toolbar->setObjectName(Identifier);
    m_toolbar->setMovable(false);
    // PreventContextMenu swallows the right click here, whereas NoContextMenu would hand it to the
    // parent widget.
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
}

QStringList CamWindowToolbar::defaultItemIdentifiers()
{
    // restoreConfiguration uses this list unfiltered, so each entry here also has to be in the
    // allowed set.
    return {QStringLiteral("camdoctoolbar.options"),
            QStringLiteral("camdoctoolbar.save"),
            Separator,
            QStringLiteral("camdoctoolbar.testupload"),
            QStringLiteral("camdoctoolbar.uploadnow"),
            QStringLiteral("camdoctoolbar.resettimer"),
            QStringLiteral("camdoctoolbar.log")};
}

QStringList CamWindowToolbar::allowedItemIdentifiers()
{
    // The order here is the order of the available list in the customize sheet. An identifier
    // taken out of this set is filtered from a stored configuration when it is loaded.
    return {QStringLiteral("camdoctoolbar.options"),
            QStringLiteral("camdoctoolbar.save"),
            QStringLiteral("camdoctoolbar.saveas"),
            QStringLiteral("camdoctoolbar.log"),
            QStringLiteral("camdoctoolbar.open"),
            QStringLiteral("camdoctoolbar.new"),
            QStringLiteral("camdoctoolbar.uploadnow"),
            QStringLiteral("camdoctoolbar.testupload"),
            QStringLiteral("camdoctoolbar.resettimer"),
            QStringLiteral("camdoctoolbar.import"),
            FlexibleSpace,
            Space,
            Separator};
}

QAction* CamWindowToolbar::addItem(const QString& identifier, const QString& label,
                                   const QString& toolTip, const QString& iconName,
                                   const QString& ownIcon, std::function<void()> action)
{
    auto* item = new QAction(label, &m_window);
    item->setObjectName(identifier);
    item->setToolTip(toolTip);
    item->setIcon(QIcon::fromTheme(iconName, QIcon(QStringLiteral(":/icons/%1.svg").arg(ownIcon))));
    // The window is the connection's context, so the callback is disconnected once the window is
    // destroyed.
    connect(item, &QAction::triggered, &m_window, std::move(action));
    m_items.insert(identifier, item);
    return item;
}

void CamWindowToolbar::restoreConfiguration()
{
    // The user's configuration, kept under the toolbar's identifier.
    UserDefaults& defaults = Preferences::shared().defaults();
    QStringList stored = defaults.object(Identifier).toStringList();
    const QStringList allowed = allowedItemIdentifiers();
    stored.removeIf([&](const QString& id) { return !allowed.contains(id); });
    // Testing for the key rather than for an empty list lets a toolbar the user emptied stay
    // empty; the default set is used when the key is absent.
    m_identifiers = defaults.contains(Identifier) ? stored : defaultItemIdentifiers();
    setDisplayMode(defaults.integerForKey(Identifier + ModeKeySuffix));
    rebuild();
}

void CamWindowToolbar::setDisplayMode(qint64 mode)
{
    // Modes 2 and 3 are icon only and text only; any other value, such as the 1 stored by the
    // sheet, shows the text under the icon.
    m_toolbar->setToolButtonStyle(mode == 2   ? Qt::ToolButtonIconOnly
                                  : mode == 3 ? Qt::ToolButtonTextOnly
                                              : Qt::ToolButtonTextUnderIcon);
}

void CamWindowToolbar::rebuild()
{
    // clear() takes the actions off the toolbar without deleting the registered ones, which the
    // window owns, so they can be added again below.
    m_toolbar->clear();
    for (const QString& id : std::as_const(m_identifiers)) {
        if (id == Separator) {
            m_toolbar->addSeparator();
        } else if (id == FlexibleSpace || id == Space) {
            auto* spacer = new QWidget(m_toolbar);
            if (id == FlexibleSpace)
                spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                spacer->setFixedWidth(16);
            m_toolbar->addWidget(spacer);
        } else if (QAction* action = m_items.value(id)) {
            m_toolbar->addAction(action);
        }
    }
}

void CamWindowToolbar::setItemIdentifiers(const QStringList& identifiers)
{
    const QStringList allowed = allowedItemIdentifiers();
    QStringList kept;
    // A registered action can sit on a toolbar once, so its repeats are dropped, while separators
    // and spaces may recur: save, Space, save, Space becomes save, Space, Space.
    for (const QString& id : identifiers)
        if (allowed.contains(id) && (!m_items.contains(id) || !kept.contains(id))) kept << id;
    m_identifiers = kept;
    Preferences::shared().defaults().setObject(Identifier, kept);
    rebuild();
}

void CamWindowToolbar::customize()
{
    auto* dialog = new QDialog;
    dialog->setWindowTitle(text("TOOLBAR_CUSTOMIZE_TITLE"));
    auto* layout = new QVBoxLayout(dialog);
    auto* lists = new QHBoxLayout;
    auto* available = new QListWidget;
    auto* current = new QListWidget;
    // Entries other than separators and spaces are looked up in m_items and dereferenced, so each
    // allowed identifier needs its action registered before the sheet opens.
    auto labelFor = [this](const QString& id) {
        if (id == Separator) return text("TOOLBAR_SEPARATOR");
        if (id == Space) return text("TOOLBAR_SPACE");
        if (id == FlexibleSpace) return text("TOOLBAR_FLEXIBLE_SPACE");
        return m_items.value(id)->text();
    };
    auto addItem = [&](QListWidget* list, const QString& id) {
        auto* item = new QListWidgetItem(labelFor(id), list);
        item->setData(Qt::UserRole, id);
    };
    for (const QString& id : allowedItemIdentifiers())
        addItem(available, id);
    for (const QString& id : std::as_const(m_identifiers))
        addItem(current, id);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(text("TOOLBAR_ADD"));
    auto* remove = new QPushButton(text("TOOLBAR_REMOVE"));
    auto* up = new QPushButton(text("TOOLBAR_UP"));
    auto* down = new QPushButton(text("TOOLBAR_DOWN"));
    auto* reset = new QPushButton(text("TOOLBAR_DEFAULT_SET"));
    for (QPushButton* b : {add, remove, up, down, reset})
        buttons->addWidget(b);
    buttons->addStretch();
    lists->addWidget(available);
    lists->addLayout(buttons);
    lists->addWidget(current);
    layout->addLayout(lists);
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(text("TOOLBAR_SHOW")));
    auto* mode = new QComboBox;
    mode->addItem(text("TOOLBAR_ICON_AND_LABEL"), 1);
    mode->addItem(text("TOOLBAR_ICON_ONLY"), 2);
    mode->addItem(text("TOOLBAR_LABEL_ONLY"), 3);
    const Qt::ToolButtonStyle styleNow = m_toolbar->toolButtonStyle();
    // The index counts from 0 while the stored mode counts from 1: icon only is index 1 with data
    // 2.
    mode->setCurrentIndex(styleNow == Qt::ToolButtonIconOnly   ? 1
                          : styleNow == Qt::ToolButtonTextOnly ? 2
                                                               : 0);
    modeRow->addWidget(mode);
    modeRow->addStretch();
    layout->addLayout(modeRow);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(add, &QPushButton::clicked, dialog, [=] {
        if (QListWidgetItem* item = available->currentItem()) {
            auto* copy = new QListWidgetItem(item->text());
            copy->setData(Qt::UserRole, item->data(Qt::UserRole));
            // With no current entry currentRow() is -1, so the copy goes in at row 0; otherwise it
            // lands right after the current one.
            current->insertItem(current->currentRow() + 1, copy);
        }
    });
    connect(remove, &QPushButton::clicked, dialog, [=] { delete current->currentItem(); });
    auto moveBy = [=](int delta) {
        const int row = current->currentRow();
        // Stops at both ends: with three rows, moving row 2 down gives 3, which is not below the
        // count.
        if (row < 0 || row + delta < 0 || row + delta >= current->count()) return;
        QListWidgetItem* item = current->takeItem(row);
        current->insertItem(row + delta, item);
        current->setCurrentRow(row + delta);
    };
    connect(up, &QPushButton::clicked, dialog, [=] { moveBy(-1); });
    connect(down, &QPushButton::clicked, dialog, [=] { moveBy(1); });
    // Runs after customize() has returned, so it works with its own copy of labelFor; addItem
    // holds references to locals and cannot be used here. The display mode is left as chosen.
    connect(reset, &QPushButton::clicked, dialog, [=] {
        current->clear();
        for (const QString& id : defaultItemIdentifiers()) {
            auto* item = new QListWidgetItem(labelFor(id), current);
            item->setData(Qt::UserRole, id);
        }
    });
    m_window.openSheet(dialog, [this, current, mode](QDialog*, int result) {
        // Cancelling discards the edits, since they exist only in the sheet's widgets until this
        // point.
        if (result != QDialog::Accepted) return;
        QStringList ids;
        for (int i = 0; i < current->count(); ++i)
            ids << current->item(i)->data(Qt::UserRole).toString();
        const int m = mode->currentData().toInt();
        Preferences::shared().defaults().setInteger(Identifier + ModeKeySuffix, m);
        setDisplayMode(m);
        setItemIdentifiers(ids);
    });
}
