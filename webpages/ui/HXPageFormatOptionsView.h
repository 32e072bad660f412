#pragma once
// The page-format stage's options: the current page's settings and options,
// each with its edit button, and the one-shot upload-all switch.

#include <QAbstractTableModel>
#include <QWidget>
#include <memory>

class HXPageFormatStage;
class QTableView;
namespace Ui {
class HXPageFormatOptionsView;
}

// The rows of one table: the current page's settings, or its options with
// their check boxes. Same-named segments are one row.
class PageSegmentTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class Kind
    {
        Settings,
        Options
    };
    PageSegmentTableModel(HXPageFormatStage& stage, Kind kind, QObject* parent = nullptr);

    // Rebuilds the rows from the stage.
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The options table's check-box column.
    int enabledColumn() const { return m_kind == Kind::Options ? 0 : -1; }

private:
    HXPageFormatStage& m_stage;
    Kind m_kind;
    QStringList m_names;
    QList<bool> m_enabled;
};

class HXPageFormatOptionsView : public QWidget
{
    Q_OBJECT
public:
    explicit HXPageFormatOptionsView(HXPageFormatStage& stage, QWidget* parent = nullptr);
    ~HXPageFormatOptionsView() override;

    void refreshViews();
    // The editor of the table's selected row, as a sheet on the window; nothing
    // without a selected row.
    void editPageElement(QTableView* table);
    Ui::HXPageFormatOptionsView& ui() const { return *m_ui; }

private:
    void updateButtons();

    std::unique_ptr<Ui::HXPageFormatOptionsView> m_ui;
    HXPageFormatStage& m_stage;
    PageSegmentTableModel* m_settings;
    PageSegmentTableModel* m_options;
};
