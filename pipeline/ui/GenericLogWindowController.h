#pragma once
// The window of one log, of no document: the log's lines in a list that
// follows the log at most once a second, copy, select all, save as a text
// file, clear with confirmation, the maximum size, a sheet with the selected
// lines, page setup and print.

#include "pipeline/GenericLog.h"
#include "platform/NotificationCenter.h"

#include <QMainWindow>
#include <QMap>
#include <QTimer>
#include <atomic>
#include <memory>

class GenericLogListModel;
class QAction;
class QDoubleSpinBox;
class QListView;
class QPrinter;
class QPushButton;
namespace Ui {
class GenericLogWindowController;
}

class GenericLogWindowController : public QMainWindow, public GenericLogWindowLink
{
    Q_OBJECT
public:
    static constexpr int HeartbeatInterval = 1000;
    static inline const QString DefaultFileName = QStringLiteral("logfile.txt");

    // The menu items, told apart by role rather than by title.
    enum class Item
    {
        SaveAs,
        PageSetup,
        Print,
        Close,
        Cut,
        Copy,
        Paste,
        Clear,
        SelectAll,
    };

    // Makes the windows of logs from now on.
    static void install();
    // The program's print settings, shared by every log window.
    static QPrinter& sharedPrintInfo();

    explicit GenericLogWindowController(GenericLog& log);
    ~GenericLogWindowController() override;

    void showWindow() override;
    void closeWindow() override;

    GenericLog& log() const { return m_log; }
    GenericLogListModel* model() const { return m_model; }
    QListView* logTable() const;
    QDoubleSpinBox* maxSizeField() const;
    QPushButton* clearButton() const;
    QAction* item(Item which) const;
    bool heartbeatActive() const { return m_heartbeatTimer.isActive(); }

    // A reload when the log changed since the last one, then the last row shown.
    void heartbeat();
    QString getSelectionAsString() const;
    void copy();
    // The line-info sheet with the selected lines; a beep without a selection.
    void doOpenLineInfo();
    // The save sheet; its OK saves to the chosen path.
    void saveDocumentAs();
    // Writes the log as it is now, on a thread of its own; on failure a beep
    // and an alert with the cause.
    void saveToPath(const QString& path);
    // The question; only its OK clears the log.
    void doClear();
    void doMaxSizeChanged(double kilobytes);
    void runPageLayout();
    void doPrint() { printShowingPrintPanel(true); }
    // Prints with the shared print settings, after the print sheet when asked;
    // the pages are painted on a thread of their own.
    void printShowingPrintPanel(bool showPanel);
    void updateItems();

signals:
    // A print job ended, painted or not.
    void printFinished(bool printed);
    // A save ended, written or not.
    void saveFinished(bool saved);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setupMenus();
    void reload();
    void startHeartbeat();
    void logNameChanged();
    void startPrintJob(std::shared_ptr<QPrinter> printer);
    void showAlert(const QString& message, const QString& detail);

    std::unique_ptr<Ui::GenericLogWindowController> m_ui;
    GenericLog& m_log;
    GenericLogListModel* m_model = nullptr;
    QTimer m_heartbeatTimer;
    // Set by the log's notification on whatever thread changed the log.
    std::atomic<bool> m_needsReload{true};
    bool m_placed = false;
    QMap<Item, QAction*> m_items;
    ObserverToken m_entriesObserver;
    ObserverToken m_nameObserver;
};
