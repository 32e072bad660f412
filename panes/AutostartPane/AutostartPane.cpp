// The startup-items pane's plug-in, table model and controller.

#include "panes/AutostartPane/AutostartPaneController.h"
#include "panes/AutostartPane/StartupListEdits.h"

#include "platform/Beep.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QString text(const char* key)
{
    return Strings::lookup(QStringLiteral("AutostartPane"), QString::fromLatin1(key));
}

// These are string keys, which headerData() translates. Their order must match the cases in
// data(), and their number the 3 in columnCount() and the upper bound 2 in headerData().
const char* const Columns[] = {"Name", "Kind", "Path"};
} // namespace

// The plug-in's entry point. Each call makes a new controller without a parent and keeps no
// pointer to it, so its lifetime is in the caller's hands.
class AutostartPaneProvider : public QObject, public PreferencePaneProvider
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PreferencePaneProvider_iid FILE "autostart.json")
    Q_INTERFACES(PreferencePaneProvider)
public:
    QList<PreferencePane*> preferencePanes(PreferenceAppServices* services) override
    {
        return {new AutostartPaneController(services)};
    }
};

// The table ------------------------------------------------------------------

StartupItemTableModel::StartupItemTableModel(PreferenceAppServices* services, QObject* parent)
    : QAbstractTableModel(parent), m_services(services)
{
}

// The table is flat: a valid parent is a cell, and cells have no children.
int StartupItemTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_services->startupItems().size());
}

int StartupItemTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant StartupItemTableModel::data(const QModelIndex& index, int role) const
{
    // The tooltip repeats the cell's text, so a path cut off by a narrow column can still be read.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const StartupItemList items = m_services->startupItems();
    // The view may ask for a row that is gone if the list shrank since the last reset, and an
    // entry may be null. Both show as empty text.
    if (!index.isValid() || index.row() >= int(items.size()) || !items[size_t(index.row())])
        return QString();
    const StartupItem& item = *items[size_t(index.row())];
    switch (index.column()) {
    case 0:
        return item.name();
    case 1:
        return item.kind();
    case 2:
        return item.path();
    default:
        return QString();
    }
}

QVariant StartupItemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return {};
    return text(Columns[section]);
}

Qt::ItemFlags StartupItemTableModel::flags(const QModelIndex& index) const
{
    // Rows can be dragged; drops go between rows only.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// Offering a move does not make the view take the old row away: this model does not implement
// removeRows(). The whole reordering is done in dropMimeData().
Qt::DropActions StartupItemTableModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QStringList StartupItemTableModel::mimeTypes() const
{
    return {StartupListEdits::RowMimeType, QStringLiteral("text/uri-list")};
}

// Only the row number travels, not the item. The indexes are the cells of the one selected row, so
// the first is enough. With a null result the view starts no drag.
QMimeData* StartupItemTableModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty() || indexes.first().row() < 0) return nullptr;
    auto* data = new QMimeData;
    data->setData(StartupListEdits::RowMimeType,
                  StartupListEdits::encodeRow(indexes.first().row()));
    return data;
}

namespace {
// Leaves out URLs that are not local files. An empty result makes the callers look for a dragged
// row instead.
QStringList localFiles(const QMimeData* data)
{
    QStringList paths;
    if (data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}
} // namespace

bool StartupItemTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                            const QModelIndex& parent) const
{
    if (!data || parent.isValid()) return false; // onto a row: refused
    const QStringList files = localFiles(data);
    // Files take precedence over a dragged row, and one acceptable file is enough: a valid file
    // dropped together with an unsuitable one passes this test.
    if (!files.isEmpty())
        return std::any_of(files.begin(), files.end(), StartupListEdits::isValidStartupDropFile);
    (void)row;
    return data->hasFormat(StartupListEdits::RowMimeType);
}

// Builds a changed copy of the list, from dropped files or from a moved row, and stores it whole.
// The row is the gap the drop fell into, or -1 when it fell on the empty area, and goes to the
// edit functions as it is.
bool StartupItemTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                         int column, const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    const StartupItemList items = m_services->startupItems();
    std::optional<StartupItemList> changed;
    const QStringList files = localFiles(data);
    if (!files.isEmpty()) {
        // Called to turn a path into an item. A path that yields none beeps, and the null goes
        // back to insertFiles().
        changed = StartupListEdits::insertFiles(items, files, row, [](const QString& path) {
            auto item = StartupItem::create(path);
            if (!item) Beep::beep();
            return item;
        });
    } else if (auto source = StartupListEdits::decodeRow(data->data(StartupListEdits::RowMimeType),
                                                         int(items.size()))) {
        changed = StartupListEdits::moveRow(items, *source, row);
    }
    // Still empty when the row data could not be decoded or the edit gave no new list. Nothing is
    // stored then, and the view learns that the drop failed.
    if (!changed) return false;
    m_services->setStartupItems(*changed);
    // After the view has finished the drag, not inside it.
    QTimer::singleShot(0, this, &StartupItemTableModel::reload);
    return true;
}

// An empty reset is enough, because the rows are read from the services at each request. It also
// clears the table's selection, so a caller that wants a row selected must do so afterwards.
void StartupItemTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

// The pane -------------------------------------------------------------------

AutostartPaneController::AutostartPaneController(PreferenceAppServices* services)
    : m_services(services)
{
}

// The view may already have been destroyed by a parent widget; the QPointer is then null and the
// delete does nothing. Otherwise the model, the table and the controls go with it as its children.
AutostartPaneController::~AutostartPaneController()
{
    delete m_view;
}

QString AutostartPaneController::paneTitle() const
{
    return text("PREFERENCE_PANE_TITLE");
}

QString AutostartPaneController::paneToolTip() const
{
    return text("PREFERENCE_PANE_ICON_TOOLTIP");
}

// Builds the view on the first request, and again if the earlier one has been destroyed, which
// also renews the plain pointers to its children.
QWidget* AutostartPaneController::mainView()
{
    if (!m_view) build();
    return m_view;
}

void AutostartPaneController::build()
{
    m_view = new QWidget;
    auto* layout = new QVBoxLayout(m_view);
    m_model = new StartupItemTableModel(m_services, m_view);
    m_table = new QTableView(m_view);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setDragDropMode(QAbstractItemView::DragDrop);
    m_table->setDragEnabled(true);
    m_table->setAcceptDrops(true);
    m_table->setDropIndicatorShown(true);
    // With overwriting off, a drop is aimed at the gap between two rows instead of replacing a
    // row's content.
    m_table->setDragDropOverwriteMode(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    layout->addWidget(m_table, 1);
    auto* buttons = new QHBoxLayout;
    m_add = new QPushButton(text("ADD"), m_view);
    m_open = new QPushButton(text("OPEN"), m_view);
    m_remove = new QPushButton(text("REMOVE"), m_view);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_open);
    buttons->addStretch();
    layout->addLayout(buttons);
    auto* delayRow = new QHBoxLayout;
    m_delay = new QLineEdit(m_view);
    // The field emits editingFinished only for acceptable input, so an empty field or 4000 typed
    // by the user is not stored, while 0 and 3600 are.
    m_delay->setValidator(new QIntValidator(0, 3600, m_delay));
    m_delay->setMaximumWidth(80);
    m_delay->setText(QString::number(m_services->preferencesIntFor(prefItemLaunchDelay)));
    delayRow->addWidget(new QLabel(text("DELAY"), m_view));
    delayRow->addWidget(m_delay);
    delayRow->addStretch();
    layout->addLayout(delayRow);

    m_table->setObjectName(QStringLiteral("startupItemTable"));
    m_add->setObjectName(QStringLiteral("addStartupItem"));
    m_open->setObjectName(QStringLiteral("openStartupItem"));
    m_remove->setObjectName(QStringLiteral("removeStartupItem"));
    m_delay->setObjectName(QStringLiteral("itemDelayField"));
    connect(m_add, &QPushButton::clicked, this, &AutostartPaneController::addStartupItem);
    connect(m_open, &QPushButton::clicked, this, &AutostartPaneController::openStartupItem);
    connect(m_remove, &QPushButton::clicked, this, &AutostartPaneController::removeStartupItem);
    // The slot ignores the index of the signal and opens the selected row, which the first press
    // of the double click has already selected.
    connect(m_table, &QTableView::doubleClicked, this, &AutostartPaneController::openStartupItem);
    connect(m_delay, &QLineEdit::editingFinished, this, &AutostartPaneController::itemDelayChanged);
    // This must follow setModel(), which gives the table its selection model.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AutostartPaneController::startupItemTableSelected);
    // A model reset clears the selection without a selectionChanged signal, so the buttons need
    // this second trigger. Being connected after setModel(), it runs once the view has handled the
    // reset.
    connect(m_model, &QAbstractItemModel::modelReset, this,
            &AutostartPaneController::startupItemTableSelected);
    // Nothing is selected yet, so Open and Remove start out disabled.
    startupItemTableSelected();
}

void AutostartPaneController::startupItemTableSelected()
{
    const bool selected = m_table && m_table->selectionModel()->hasSelection();
    m_open->setEnabled(selected);
    m_remove->setEnabled(selected);
}

void AutostartPaneController::itemDelayChanged()
{
    m_services->setPreferencesInt(m_delay->text().toInt(), prefItemLaunchDelay);
}

// Returns at once, as open() does not wait for an answer. The box deletes itself when closed, and
// m_alert then becomes null.
void AutostartPaneController::alert(const QString& title, const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, m_view);
    box->button(QMessageBox::Ok)->setText(text("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_alert = box;
    box->open();
}

// Also the target of the file dialog's signal. A file that gives no item only beeps; a duplicate
// is caught before the list is touched.
void AutostartPaneController::addStartupItemFromPath(const QString& path)
{
    const auto item = StartupItem::create(path);
    if (!item) {
        Beep::beep();
        return;
    }
    StartupItemList items = m_services->startupItems();
    if (StartupListEdits::contains(items, *item)) {
        Beep::beep();
        alert(text("ITEM_EXISTS"), text("ITEM_EXISTS_DESC").arg(item->name()));
        return;
    }
    items.push_back(item);
    m_services->setStartupItems(items);
    m_model->reload();
    // The new item is last: a list of three becomes four and row 3 is selected. This has to come
    // after reload(), whose reset would clear the selection.
    m_table->selectRow(int(items.size()) - 1);
    startupItemTableSelected();
}

void AutostartPaneController::addStartupItem()
{
    auto* dialog = new QFileDialog(m_view);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({text("DOCUMENTS_FILTER"), text("ALL_FILES_FILTER")});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The signal comes only when a file is accepted, so cancelling the dialog leaves the list as
    // it was.
    connect(dialog, &QFileDialog::fileSelected, this,
            &AutostartPaneController::addStartupItemFromPath);
    dialog->open();
}

// Runs in two stages: this part asks, and the lambda removes once the box has finished. No list or
// row is carried from one to the other.
void AutostartPaneController::removeStartupItem()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const StartupItemList items = m_services->startupItems();
    const int row = rows.first().row();
    if (row >= int(items.size())) return;
    auto* box = new QMessageBox(QMessageBox::Warning, text("REMOVE_STARTUP"),
                                text("REMOVE_STARTUP_WARN").arg(items[size_t(row)]->name()),
                                QMessageBox::Yes | QMessageBox::No, m_view);
    box->button(QMessageBox::Yes)->setText(text("Yes"));
    box->button(QMessageBox::No)->setText(text("No"));
    // Pressing Return at once must not remove anything.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_alert = box;
    connect(box, &QMessageBox::finished, this, [this, box](int) {
        // Closing the box in any way other than the Yes button counts as a refusal.
        if (box->clickedButton() != box->button(QMessageBox::Yes)) return;
        // The list may have changed while the box was open, so the selection and the list are read
        // again. Without a selected row, or with one past the end, nothing is removed.
        const QModelIndexList still = m_table->selectionModel()->selectedRows();
        if (still.isEmpty()) return;
        StartupItemList items = m_services->startupItems();
        const int at = still.first().row();
        if (at >= int(items.size())) return;
        items.erase(items.begin() + at);
        m_services->setStartupItems(items);
        m_table->clearSelection();
        m_model->reload();
    });
    box->open();
}

// Serves both the Open button and a double click. No selection, a row past the end or a null entry
// ends it silently; only a failed open shows a notice.
void AutostartPaneController::openStartupItem()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const StartupItemList items = m_services->startupItems();
    const int row = rows.first().row();
    if (row >= int(items.size()) || !items[size_t(row)]) return;
    const StartupItem& item = *items[size_t(row)];
    // Passing name and path in one arg() call fills both places in a single pass, so a "%1" inside
    // a file name is not mistaken for a placeholder.
    if (!item.open())
        alert(text("OPEN_FAILED"), text("OPEN_FAILED_DESC").arg(item.name(), item.path()));
}

#include "AutostartPane.moc"
