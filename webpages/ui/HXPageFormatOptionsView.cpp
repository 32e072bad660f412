/*
 * Shows the stage's page settings and options in two tables and opens an editor for the selected
 * entry. The table models hold snapshots of names and on/off states, not the segments, so changes
 * and edits go back to the stage by row number and the rows must stay in the stage's order. When
 * the stage asks for a refresh, both models reload first, then the upload switch and the edit
 * buttons follow.
 */
#include "webpages/ui/HXPageFormatOptionsView.h"

#include "platform/Strings.h"
#include "ui_HXPageFormatOptionsView.h"
#include "webpages/HXPageFormatStage.h"
#include "webpages/ui/WebSegmentEditors.h"

#include <QHeaderView>

PageSegmentTableModel::PageSegmentTableModel(HXPageFormatStage& stage, Kind kind, QObject* parent)
    : QAbstractTableModel(parent), m_stage(stage), m_kind(kind)
{
    reload();
}

void PageSegmentTableModel::reload()
{
    QStringList names;
    QList<bool> enabled;
    const SegmentList entries =
        m_kind == Kind::Settings ? m_stage.settingEntries() : m_stage.optionEntries();
    for (const auto& entry : entries) {
        names << entry->name();
        enabled << entry->enabled();
    }
    // A reset clears the table's selection, so an unchanged list must not cause one. With names A,
    // B and states on, off, switching B on makes the states differ and the model resets; a second
    // reload then stops here.
    if (names == m_names && enabled == m_enabled) return;
    beginResetModel();
    m_names = names;
    m_enabled = enabled;
    endResetModel();
}

int PageSegmentTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_names.size());
}

int PageSegmentTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (m_kind == Kind::Options ? 2 : 1);
}

QVariant PageSegmentTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_names.size()) return QVariant();
    // The check box column answers with a check state alone and gives no text for the display
    // role.
    if (index.column() == enabledColumn())
        return role == Qt::CheckStateRole
                   ? QVariant(m_enabled[index.row()] ? Qt::Checked : Qt::Unchecked)
                   : QVariant();
    return role == Qt::DisplayRole ? QVariant(m_names[index.row()]) : QVariant();
}

bool PageSegmentTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != enabledColumn() || role != Qt::CheckStateRole)
        return false;
    // The row number identifies the option to the stage. Qt::Checked is 2, so a value of 0 or 1
    // (partially checked) switches the option off.
    m_stage.setOptionEnabled(index.row(), value.toInt() == Qt::Checked);
    // Takes the state back from the stage instead of assuming the change was accepted.
    reload();
    return true;
}

Qt::ItemFlags PageSegmentTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Without this flag the standard delegate ignores clicks on the check box.
    if (index.column() == enabledColumn()) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant PageSegmentTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    return Strings::localized(section == enabledColumn() ? QStringLiteral("PAGE_COLUMN_ENABLED")
                                                         : QStringLiteral("PAGE_COLUMN_NAME"));
}

HXPageFormatOptionsView::HXPageFormatOptionsView(HXPageFormatStage& stage, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::HXPageFormatOptionsView>()), m_stage(stage)
{
    m_ui->setupUi(this);
    m_settings = new PageSegmentTableModel(stage, PageSegmentTableModel::Kind::Settings, this);
    m_options = new PageSegmentTableModel(stage, PageSegmentTableModel::Kind::Options, this);
    for (const auto& pair : {std::pair{m_ui->_optionsPageSettingsTable, m_settings},
                             std::pair{m_ui->_optionsPageOptionsTable, m_options}}) {
        QTableView* table = pair.first;
        PageSegmentTableModel* model = pair.second;
        // Must come before the connections below, because setModel creates the selection model
        // they use.
        table->setModel(model);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        // A double-click on an option's check box must not open the editor. The index serves as a
        // filter here; the row to edit comes from the selection.
        connect(table, &QTableView::doubleClicked, this, [this, table](const QModelIndex& index) {
            if (index.column() != m_options->enabledColumn() ||
                table != m_ui->_optionsPageOptionsTable)
                editPageElement(table);
        });
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &HXPageFormatOptionsView::updateButtons);
        // A selection model clears itself on reset without emitting selectionChanged, so the
        // buttons are updated here. The unique connection keeps repeated resets from stacking up
        // duplicate calls.
        connect(model, &QAbstractItemModel::modelReset, this, [this, table] {
            connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    &HXPageFormatOptionsView::updateButtons, Qt::UniqueConnection);
            updateButtons();
        });
    }
    m_ui->_optionsPageOptionsTable->horizontalHeader()->setSectionResizeMode(
        0, QHeaderView::ResizeToContents);
    connect(m_ui->_optionsEditPageSettings, &QPushButton::clicked, this,
            [this] { editPageElement(m_ui->_optionsPageSettingsTable); });
    connect(m_ui->_optionsEditPageOptions, &QPushButton::clicked, this,
            [this] { editPageElement(m_ui->_optionsPageOptionsTable); });
    // Uses clicked, which setChecked does not emit, so a refresh never writes back to the stage.
    connect(m_ui->_optionsUploadAllSwitch, &QCheckBox::clicked, this,
            [this](bool on) { m_stage.setUploadAllPending(on); });
    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXPageFormatOptionsView::refreshViews);
    refreshViews();
}

// Defined here, where the generated Ui class is complete, as the unique_ptr needs for deletion.
HXPageFormatOptionsView::~HXPageFormatOptionsView() = default;

void HXPageFormatOptionsView::refreshViews()
{
    m_settings->reload();
    m_options->reload();
    const QSignalBlocker block(m_ui->_optionsUploadAllSwitch);
    m_ui->_optionsUploadAllSwitch->setChecked(m_stage.uploadAllPending());
    m_ui->_optionsUploadAllSwitch->setEnabled(m_stage.generateWebPage());
    updateButtons();
}

void HXPageFormatOptionsView::updateButtons()
{
    m_ui->_optionsEditPageSettings->setEnabled(
        m_ui->_optionsPageSettingsTable->selectionModel()->hasSelection());
    m_ui->_optionsEditPageOptions->setEnabled(
        m_ui->_optionsPageOptionsTable->selectionModel()->hasSelection());
}

void HXPageFormatOptionsView::editPageElement(QTableView* table)
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    // Nothing is edited without a fully selected row; with several, the first in the list is
    // taken.
    if (rows.isEmpty()) return;
    const int row = rows.first().row();
    const SegmentPtr entry = table == m_ui->_optionsPageSettingsTable
                                 ? m_stage.settingForEditing(row)
                                 : m_stage.optionForEditing(row);
    if (!entry) return;
    WebSegmentEditors::editOnWindow(entry, m_stage.webTemplatePtr(), window());
}
