#pragma once
// The startup-items pane: the application's list in a table (Name, Kind,
// Path), Add, Open, Remove, drag and drop of files and rows, and the delay
// between opening two items. It keeps no copy: every request reads the
// application's list, and every change stores the whole list again.

#include "panes/PreferencePane.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>

class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

class StartupItemTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit StartupItemTableModel(PreferenceAppServices* services, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The list was changed: the table reads it again.
    void reload();

private:
    PreferenceAppServices* m_services;
};

class AutostartPaneController : public QObject, public PreferencePane
{
    Q_OBJECT
public:
    explicit AutostartPaneController(PreferenceAppServices* services);
    ~AutostartPaneController() override;

    QWidget* mainView() override;
    QString paneTitle() const override;
    QString paneToolTip() const override;

    QTableView* startupItemTable() const { return m_table; }
    StartupItemTableModel* model() const { return m_model; }
    QPushButton* addStartupItemButton() const { return m_add; }
    QPushButton* openStartupItemButton() const { return m_open; }
    QPushButton* removeStartupItemButton() const { return m_remove; }
    QLineEdit* itemDelayField() const { return m_delay; }

    // Adds the file as an item; a duplicate shows the notice and changes nothing.
    void addStartupItemFromPath(const QString& path);
    void addStartupItem();
    // Asks, then removes the selected row on Yes.
    void removeStartupItem();
    void openStartupItem();
    void itemDelayChanged();
    void startupItemTableSelected();
    QPointer<QWidget> lastAlert() const { return m_alert; }

private:
    void build();
    void alert(const QString& title, const QString& message);

    PreferenceAppServices* m_services;
    QPointer<QWidget> m_view;
    StartupItemTableModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_remove = nullptr;
    QLineEdit* m_delay = nullptr;
    QPointer<QWidget> m_alert;
};
