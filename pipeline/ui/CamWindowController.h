#pragma once
// The window of a capture document: the seven stage tabs, the selected
// stage's panel and options drawer, the toolbar, the online switch, the
// upload status lines and the error button. It keeps no pipeline state: all
// it shows and changes lives in the document.

#include "pipeline/CamWindowLink.h"
#include "pipeline/ui/CamWindowToolbar.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/DocumentWindow.h"
#include "platform/ui/NVViewSwitch.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <optional>

class CamDocument;
class HXStage;
class QAction;
class QToolBar;
namespace Ui {
class CamWindowController;
}

class CamWindowController : public DocumentWindow, public CamWindowLink, public ViewSwitchDelegate
{
    Q_OBJECT
public:
    static constexpr int OpenDelayMs = 500;
    static constexpr int CascadeRight = 22;
    static constexpr int CascadeDown = 23;
    static constexpr int TopGap = 2;
    static inline const QString ToolbarIdentifier = CamWindowToolbar::Identifier;
    static inline const QString PanelContentsChanged =
        QStringLiteral("PanelContentsChangedNotification");

    enum Tag
    {
        TagImport = 107,
        TagNever1 = 108,
        TagNever2 = 109,
        TagBringToFront = 301,
        TagMoveForward = 302,
        TagMoveBackward = 303,
        TagSendToBack = 304,
        TagOptions = 401,
        TagUploadNow = 402,
        TagTestUpload = 403,
        TagResetTimer = 404,
    };

    // Makes the windows of capture documents from now on.
    static void install();

    explicit CamWindowController(CamDocument& document);
    ~CamWindowController() override;

    CamDocument* camDocument() const;
    Document* windowDocument() const override;

    // WindowController and the document's link.
    void showWindow() override;
    QRectF windowFrame() const override;
    void documentDetached() override;
    void setup() override;
    void setTabByLabel(const QString& label) override;
    void uploadNow() override;
    void resetUploadTimer() override;
    void windowDidResize() override {}
    void applyDocumentSettings() override;
    void setNextUpload(const QString& text) override;
    void setLastUpload(const QString& text) override;
    void setLastUploadDate(const QDateTime& date) override;
    // The button and the status line naming the last run's failure.
    void showErrorAlertButton(bool shown) override;
    bool errorAlertButtonShown() const override;
    QString errorStatus() const;
    void showOptionsTemporary() override;
    void setWindowFrame(const QRectF& frame) override;
    QSizeF minimumWindowSize() const override;

    void viewSwitchSelectionChanged(NVViewSwitch* viewSwitch) override;
    int curSelectedTabIndex() const;
    HXStage* selectedStage() const;
    bool validateItemTag(int tag) const;
    void updateActions();

    // Starts the destination test; a test that waits on a server shows a sheet
    // that can stop it. The answer is shown when the test ends.
    void testUpload();
    QDialog* testUploadSheet() const { return m_testSheet; }
    void toggleOptions();
    void showDocumentLog();
    void importImageFile();
    void arrange(int tag);
    // From the switch (none) or from undo and redo (the flag to restore).
    void onlineStateChanged(std::optional<bool> fromUndo = std::nullopt);
    void showLastError();
    void windowHasOpened();
    void refreshOnlineState();
    void reloadTabPanel(const void* stage);

    // Toolbar: identifiers, the default and allowed sets, the stored configuration.
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    QStringList toolbarItemIdentifiers() const;
    void setToolbarItemIdentifiers(const QStringList& identifiers);
    void customizeToolbar();
    QAction* actionForIdentifier(const QString& identifier) const;
    QAction* actionForTag(int tag) const;
    QToolBar* toolbar() const;

    NVViewSwitch* viewSwitcher() const;
    QWidget* panelContainer() const;
    QDockWidget* optionsDrawer() const;
    QWidget* emptyOptionsView() const { return m_emptyOptionsView; }
    bool drawerMustClose() const { return m_drawerMustClose; }
    bool openTimerActive() const { return m_openTimer.isActive(); }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    // Follows the runs of the document's destination stage (again after a revert).
    void followDestination();
    void showErrorStatus();
    void setDrawerShown(bool shown);
    void setupToolbar();
    void setupMenus();
    void takeStageViewsOut();

    std::unique_ptr<Ui::CamWindowController> m_ui;
    QPointer<CamDocument> m_document;
    QWidget* m_emptyOptionsView = nullptr;
    CamWindowToolbar* m_toolbar = nullptr;
    QTimer m_openTimer;
    QList<QAction*> m_taggedActions;
    bool m_drawerMustClose = false;
    QString m_errorStatus;
    // The sheet of the destination test while it runs.
    QPointer<QDialog> m_testSheet;
    std::vector<QMetaObject::Connection> m_destinationConnections;
    std::vector<ObserverToken> m_observers;
};
