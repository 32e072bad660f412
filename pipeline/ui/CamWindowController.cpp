/*
 * Runs the window of a capture document: tabs that each show one stage's panel, an options drawer,
 * a toolbar, menus and status fields. The constructor prepares the form, and setup() then builds
 * toolbar, menus and tabs, in that order. Selecting a tab takes the old views out, may run the
 * pipeline up to the chosen stage and puts that stage's views in. Upload commands travel as
 * notifications with the document as object, and results come back through signals and observers.
 * Stage views are borrowed, so they leave the window before it is destroyed.
 */
#include "pipeline/ui/CamWindowController.h"

#include "pipeline/ui/CamWindowToolbar.h"

#include "pipeline/HXDeliverer.h"
#include "pipeline/HXDestinationStage.h"

#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "platform/ui/DocumentUI.h"
#include "ui_CamWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// The order here sets the cells of the switch and the number shortcuts of the View menu. The
// selected cell's index also picks the stage from the document's list, so both lists have to keep
// the same order.
const QStringList& tabKeys()
{
    static const QStringList keys{TabLabel::Source,     TabLabel::Overlay,  TabLabel::Format,
                                  TabLabel::PageFormat, TabLabel::Schedule, TabLabel::Destination,
                                  TabLabel::Monitor};
    return keys;
}

// Capture-document windows, the most recently active first.
std::vector<QPointer<CamWindowController>>& windowOrder()
{
    static std::vector<QPointer<CamWindowController>> order;
    return order;
}

// Drops entries whose window is gone along with this window's old entry, so a window stands in the
// list once, at the front.
void bringToFrontOfOrder(CamWindowController* window)
{
    auto& order = windowOrder();
    std::erase_if(order, [window](const auto& w) { return !w || w == window; });
    order.insert(order.begin(), window);
}

} // namespace

void CamWindowController::install()
{
    CamDocument::setWindowControllerFactory(
        [](CamDocument& document) -> CamWindowLink* { return new CamWindowController(document); });
}

CamWindowController::CamWindowController(CamDocument& document)
    : m_ui(std::make_unique<Ui::CamWindowController>()), m_document(&document)
{
    m_ui->setupUi(this);
    // Closing does not delete the window; documentDetached() does that through deleteLater().
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The window is at least as large as what it shows: the panel area keeps
    // the smallest width, the tabs and every panel their own minimum (the
    // layout raises the window's minimum to fit them and the open drawer).
    centralWidget()->setMinimumWidth(int(Preferences::MinimumWindowWidth));
    // Created without a parent: it moves in and out of the drawer like a stage's view, and the
    // destructor deletes it.
    m_emptyOptionsView = new QWidget;
    m_ui->_optionsDrawer->setWindowTitle(text("OPTIONS_DRAWER_TITLE"));
    m_ui->_optionsDrawer->hide();
    m_ui->_onlineStateSwitch->setText(text("ONLINE_SWITCH"));
    m_ui->_errorAlertButton->setText(text("ERROR_BUTTON"));
    if (m_ui->_errorAlertButton->icon().isNull())
        m_ui->_errorAlertButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    // The hidden button keeps its place in the layout, so the neighbouring fields do not jump when
    // an error appears or goes.
    QSizePolicy keepSpace = m_ui->_errorAlertButton->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_ui->_errorAlertButton->setSizePolicy(keepSpace);
    connect(m_ui->_errorAlertButton, &QPushButton::clicked, this,
            &CamWindowController::showLastError);
    // clicked comes from the user and not from setChecked(), so refreshing the switch registers no
    // undo step. The lambda drops the signal's bool, which would otherwise arrive as fromUndo and
    // be taken for an undo.
    connect(m_ui->_onlineStateSwitch, &QCheckBox::clicked, this, [this] { onlineStateChanged(); });
    connect(m_ui->_optionsDrawer, &QDockWidget::visibilityChanged, this,
            [this] { updateActions(); });

    // Size from the remembered window size; Qt keeps the top edge where it is.
    Preferences& app = Preferences::shared();
    const QSize remembered(app.preferencesIntFor(prefDocumentWindowWidth),
                           app.preferencesIntFor(prefDocumentWindowHeight));
    // A negative side makes the remembered size invalid and leaves the form's size. Otherwise each
    // side is raised to the minimum on its own: 500 x 300 against a minimum of 600 x 250 gives 600
    // x 300.
    if (remembered.isValid() && remembered != size())
        resize(remembered.expandedTo(minimumWindowSize().toSize()));

    m_openTimer.setSingleShot(true);
    m_openTimer.setInterval(OpenDelayMs);
    connect(&m_openTimer, &QTimer::timeout, this, &CamWindowController::windowHasOpened);
    m_openTimer.start();

    // Not bound to one sender, because the selected stage changes with the tab; reloadTabPanel()
    // filters by comparing the stage.
    m_observers.push_back(NotificationCenter::defaultCenter().addObserver(
        PanelContentsChanged, nullptr, [this](const Notification& n) {
            // Posted from the main thread only; the stage's identity is all that is used.
            reloadTabPanel(n.object);
        }));
    place();
    attachDocument(&document);
}

CamWindowController::~CamWindowController()
{
    // The timer and the observers call back into this window, so they end first. The views then
    // have to come out before the base class deletes the remaining children, which would take the
    // stages' panels with them. The empty options view has no parent by then and is deleted by
    // hand.
    m_openTimer.stop();
    m_observers.clear();
    takeStageViewsOut();
    delete m_emptyOptionsView;
}

CamDocument* CamWindowController::camDocument() const
{
    return m_document.data();
}

Document* CamWindowController::windowDocument() const
{
    return m_document.data();
}

void CamWindowController::place()
{
    // The list starts with the most recently active window, so the first visible one found is the
    // one to cascade from. The offset uses frameGeometry() because move() places the outer frame
    // of a window.
    for (const auto& other : windowOrder())
        if (other && other != this && other->isVisible()) {
            move(other->frameGeometry().topLeft() + QPoint(CascadeRight, CascadeDown));
            return;
        }
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().topLeft() + QPoint(0, TopGap));
}

void CamWindowController::setup()
{
    // The toolbar comes first: the menus reuse its actions and would otherwise reach through an
    // unset m_toolbar.
    setupToolbar();
    setupMenus();
    m_ui->_viewSwitcher->setDelegate(this);
    for (const QString& key : tabKeys())
        m_ui->_viewSwitcher->addCell(Strings::localized(key));
    CamDocument* document = camDocument();
    if (!document) return;
    // Selecting the stored tab runs viewSwitchSelectionChanged(), which writes the active tab back
    // to the document. Registration is off meanwhile, so opening a window leaves no undo step.
    document->undoManager().disableUndoRegistration();
    setTabByLabel(document->activeTab());
    document->undoManager().enableUndoRegistration();
    refreshOnlineState();
    if (document->lastUploadDate().isValid())
        setLastUpload(
            text("STATUS_LASTUPLOAD").arg(Preferences::formatDate(document->lastUploadDate())));
    // Bound to this document, so the online state of other documents does not touch this switch.
    m_observers.push_back(NotificationCenter::defaultCenter().addObserver(
        Notify::OnlineStateChange, document,
        [this](const Notification&) { refreshOnlineState(); }));
    // The schedule stage keeps the next-upload text in the document.
    setNextUpload(document->nextUpload());
    connect(document, &CamDocument::nextUploadChanged, this, &CamWindowController::setNextUpload);
    followDestination();
    updateActions();
}

void CamWindowController::followDestination()
{
    // This runs again after a revert has replaced the stages. The old connections go first, so a
    // former destination can no longer change the fields and the current one is not connected
    // twice.
    for (const auto& connection : m_destinationConnections)
        disconnect(connection);
    m_destinationConnections.clear();
    CamDocument* document = camDocument();
    auto* destination = document ? document->stage<HXDestinationStage>() : nullptr;
    if (!destination) {
        showErrorAlertButton(false);
        return;
    }
    // Every finished run: a failure shows the button and its cause until a run succeeds.
    m_destinationConnections.push_back(connect(destination,
                                               &HXDestinationStage::uploadErrorShownChanged, this,
                                               &CamWindowController::showErrorAlertButton));
    m_destinationConnections.push_back(connect(destination, &HXDestinationStage::lastUploadChanged,
                                               this, &CamWindowController::setLastUpload));
    // The signals report later changes, so the present state is read once here.
    showErrorAlertButton(destination->uploadErrorShown());
}

void CamWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
    bringToFrontOfOrder(this);
}

// Uses the area without the title bar and border, as setWindowFrame() does, so a frame read here
// can be set again without the window growing or drifting.
QRectF CamWindowController::windowFrame() const
{
    return QRectF(geometry());
}

void CamWindowController::setWindowFrame(const QRectF& frame)
{
    setGeometry(frame.toRect());
}

// Takes the larger of the fixed minimum and the layout's own, for each side separately. The
// layout's part grows while the drawer is open.
QSizeF CamWindowController::minimumWindowSize() const
{
    return QSizeF(minimumSize().expandedTo(minimumSizeHint()));
}

void CamWindowController::setDrawerShown(bool shown)
{
    QDockWidget* drawer = m_ui->_optionsDrawer;
    // Asks isHidden() and not isVisible(), because a drawer that is set to show still counts as
    // invisible while its window is off screen.
    if (shown == !drawer->isHidden()) return;
    // Like a drawer beside the window: the window grows by the drawer's width,
    // so the panel keeps its room, and gives it back when the drawer closes.
    const int drawerWidth = shown ? drawer->minimumSizeHint().width() : drawer->width();
    // The width was measured before this change. An 800 wide window with a 250 wide drawer goes to
    // 1050 and back to 800 on closing, but not below the minimum. Maximized, full-screen and
    // invisible windows keep their size.
    drawer->setVisible(shown);
    if (isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        resize(qMax(width() + (shown ? drawerWidth : -drawerWidth),
                    minimumWindowSize().toSize().width()),
               height());
}

// Ends the tie to the document: callbacks stop, the views go back and camDocument() turns null,
// which the later methods test for. The deletion waits for the event loop, so a caller still
// inside this window can return first.
void CamWindowController::documentDetached()
{
    m_openTimer.stop();
    m_observers.clear();
    takeStageViewsOut();
    m_document = nullptr;
    m_ui->_optionsDrawer->hide();
    hide();
    deleteLater();
}

void CamWindowController::takeStageViewsOut()
{
    // The views belong to their stages; the window only shows them.
    for (QWidget* area : {static_cast<QWidget*>(m_ui->_panelContainer), m_ui->_drawerContent}) {
        // Direct children are the views placed here; deeper widgets belong to those views and stay
        // with them. The list is a copy, so taking a child out does not disturb the loop.
        const auto children = area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            area->layout()->removeWidget(child);
            // Hidden before it loses its parent, because a widget without a parent is a window of
            // its own. Without a parent it also survives the deletion of this window.
            child->hide();
            child->setParent(nullptr);
        }
    }
}

NVViewSwitch* CamWindowController::viewSwitcher() const
{
    return m_ui->_viewSwitcher;
}

QWidget* CamWindowController::panelContainer() const
{
    return m_ui->_panelContainer;
}

QDockWidget* CamWindowController::optionsDrawer() const
{
    return m_ui->_optionsDrawer;
}

int CamWindowController::curSelectedTabIndex() const
{
    return m_ui->_viewSwitcher->value();
}

HXStage* CamWindowController::selectedStage() const
{
    CamDocument* document = camDocument();
    // The index comes from the switch; the document's list decides what it names.
    return document ? document->valueInStagesAtIndex(curSelectedTabIndex()) : nullptr;
}

// Expects the localized title, as the cells carry it, and not the string key. The panel follows
// through the switch's delegate call.
void CamWindowController::setTabByLabel(const QString& label)
{
    m_ui->_viewSwitcher->selectWithTitle(label);
}

// Rebuilds the panel and the drawer for the selected tab. The argument is not used, so
// reloadTabPanel() and applyDocumentSettings() pass null to show the same tab afresh.
void CamWindowController::viewSwitchSelectionChanged(NVViewSwitch*)
{
    const int index = curSelectedTabIndex();
    // A drawer opened by showOptionsTemporary() lasts until the panel is next rebuilt;
    // toggleOptions() closes it and clears the flag.
    if (m_drawerMustClose) toggleOptions();
    // Has to come before processToStage(), which may replace the stages and with them the views
    // still shown here.
    takeStageViewsOut();
    CamDocument* document = camDocument();
    HXStage* stage = selectedStage();
    if (!document || !stage) {
        updateActions();
        return;
    }
    // The last tab is left out: with seven cells, indexes 0 to 5 run the pipeline as far as their
    // stage, and index 6 just shows its panel.
    if (index < m_ui->_viewSwitcher->cellCount() - 1) document->processToStage(stage, false);
    // The preview may have replaced the stage list; look again.
    stage = selectedStage();
    if (!stage) return;
    QWidget* panel = stage->panelView();
    QWidget* options = stage->optionsView();
    if (panel) {
        m_ui->_panelContainer->layout()->addWidget(panel);
        panel->show();
    }
    // A stage without options gets the empty view, so the drawer can stay open while tabs change.
    QWidget* drawerView = options ? options : m_emptyOptionsView;
    m_ui->_drawerContent->layout()->addWidget(drawerView);
    drawerView->show();
    // Stores the stage's display name, which applyDocumentSettings() later looks for among the
    // titles of the switch.
    document->setActiveTab(stage->displayName());
    updateActions();
}

void CamWindowController::reloadTabPanel(const void* stage)
{
    // The null test matters because selectedStage() may be null too, and two nulls would count as
    // a match. The pointer is compared and not followed.
    if (stage && stage == selectedStage()) viewSwitchSelectionChanged(nullptr);
}

void CamWindowController::applyDocumentSettings()
{
    // A revert replaced the stages: the panel shown belonged to the old ones.
    CamDocument* document = camDocument();
    if (!document) return;
    const int index = m_ui->_viewSwitcher->value();
    document->undoManager().disableUndoRegistration();
    // If the stored tab is already selected, the panel is rebuilt directly, since there is no move
    // to another tab to bring in the new stage's views. Otherwise the selection does it.
    if (m_ui->_viewSwitcher->titles().indexOf(document->activeTab()) == index)
        viewSwitchSelectionChanged(nullptr);
    else
        setTabByLabel(document->activeTab());
    document->undoManager().enableUndoRegistration();
    refreshOnlineState();
    followDestination();
    // An invalid date clears the field here, because a text from before the revert may still stand
    // in it.
    setLastUpload(
        document->lastUploadDate().isValid()
            ? text("STATUS_LASTUPLOAD").arg(Preferences::formatDate(document->lastUploadDate()))
            : QString());
}

void CamWindowController::setNextUpload(const QString& value)
{
    m_ui->_nextUploadField->setText(value);
}

void CamWindowController::setLastUpload(const QString& value)
{
    m_ui->_lastUploadField->setText(value);
}

void CamWindowController::setLastUploadDate(const QDateTime& date)
{
    if (CamDocument* document = camDocument()) document->setLastUploadDate(date);
}

// Enabled and visible change together, and errorAlertButtonShown() tests both. The cause is read
// from the document at this moment, so it has to be stored there before the button is shown.
void CamWindowController::showErrorAlertButton(bool shown)
{
    m_ui->_errorAlertButton->setEnabled(shown);
    m_ui->_errorAlertButton->setVisible(shown);
    CamDocument* document = camDocument();
    m_errorStatus = shown && document ? text("STATUS_UPLOAD_FAILED").arg(document->uploadErrorStr())
                                      : QString();
    showErrorStatus();
}

void CamWindowController::showErrorStatus()
{
    QLabel* field = m_ui->_errorStatusField;
    // The whole cause stays readable in the tool tip and to screen readers.
    field->setText(field->fontMetrics().elidedText(m_errorStatus, Qt::ElideRight, field->width()));
    field->setToolTip(m_errorStatus);
    field->setAccessibleName(m_errorStatus);
}

QString CamWindowController::errorStatus() const
{
    return m_errorStatus;
}

void CamWindowController::resizeEvent(QResizeEvent* event)
{
    DocumentWindow::resizeEvent(event);
    // Shortens again from the full text in m_errorStatus and not from the label's text, so a wider
    // window brings the cut words back.
    showErrorStatus();
}

bool CamWindowController::errorAlertButtonShown() const
{
    // isHidden() gives the button's own state, so the answer also holds while the window is not on
    // screen.
    return m_ui->_errorAlertButton->isEnabled() && !m_ui->_errorAlertButton->isHidden();
}

void CamWindowController::showLastError()
{
    CamDocument* document = camDocument();
    if (!document) return;
    auto* box = new QMessageBox(QMessageBox::Warning, text("ALERT_UPLOAD_TITLE"),
                                text("ALERT_UPLOAD_TITLE"), QMessageBox::NoButton, this);
    box->addButton(text("OK"), QMessageBox::AcceptRole);
    // The error comes from elsewhere: shown as it is.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(document->uploadErrorStr());
    openSheet(box);
}

void CamWindowController::windowHasOpened()
{
    // Does nothing when the timer itself led here; after a direct call it drops the pending shot,
    // so the steps below do not run a second time.
    m_openTimer.stop();
    CamDocument* document = camDocument();
    if (!document) return;
    if (Preferences::shared().preferencesBOOLFor(prefDocumentDrawerOpen) &&
        m_ui->_optionsDrawer->isHidden())
        setDrawerShown(true);
    // Older documents kept the FTP folder in the server's address.
    HXStage* destination = document->stageWithName(Strings::localized(TabLabel::Destination));
    // The property is read by name: a stage that lacks it gives an invalid QVariant, which counts
    // as false, and no notice appears.
    if (document->fileFormat() < CamDocument::CurrentFileFormat && destination &&
        destination->property("curDelivererIsFTP").toBool()) {
        auto* box =
            new QMessageBox(QMessageBox::Information, text("ALERT_OLD_FILE_FORMAT_TITLE"),
                            text("ALERT_OLD_FILE_FORMAT_TITLE"), QMessageBox::NoButton, this);
        box->addButton(text("OK"), QMessageBox::AcceptRole);
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(text("ALERT_OLD_STYLE_FTP_PATH"));
        openSheet(box);
    }
}

// Brings the switch in line with the document. Setting the check mark sends no clicked signal, so
// onlineStateChanged() does not run.
void CamWindowController::refreshOnlineState()
{
    if (CamDocument* document = camDocument())
        m_ui->_onlineStateSwitch->setChecked(document->online());
    updateActions();
}

void CamWindowController::onlineStateChanged(std::optional<bool> fromUndo)
{
    CamDocument* document = camDocument();
    if (!document) return;
    const bool old = document->online();
    QPointer<CamWindowController> self(this);
    // Registers the old value first, and undoing comes through here again, so it registers its own
    // opposite. Going online stores false; undoing that sets false and stores true for redo. The
    // guarded pointer covers an undo that outlives the window.
    document->undoManager().registerUndo(this, [self, old] {
        if (self) self->onlineStateChanged(old);
    });
    document->undoManager().setActionName(text("UNDO_DOCUMENT_ONLINE"));
    // Tests whether a value was passed, not whether it is true: an undo to offline passes false
    // and still belongs here. After a click the switch already shows the new state, so the other
    // branch reads it from there.
    if (fromUndo) {
        document->setOnline(*fromUndo);
        m_ui->_onlineStateSwitch->setChecked(*fromUndo);
    } else {
        document->setOnline(m_ui->_onlineStateSwitch->isChecked());
    }
    updateActions();
}

void CamWindowController::uploadNow()
{
    CamDocument* document = camDocument();
    if (!document) return;
    document->postLog(text("LOG_UPLOADNOW"));
    NotificationCenter::defaultCenter().post(Notify::DeliverNow, document,
                                             {{QStringLiteral("scheduledTransfer"), false}});
}

void CamWindowController::testUpload()
{
    CamDocument* document = camDocument();
    // One test at a time: while its sheet is up, further calls return.
    if (!document || m_testSheet) return;
    // Commits the field being typed in, so the test uses what is on screen.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == this)
        focus->clearFocus();
    auto* destination = document->stage<HXDestinationStage>();
    HXDeliverer* deliverer = destination ? destination->curDeliverer() : nullptr;
    document->postLog(text("LOG_TESTUPLOAD"));
    if (!deliverer) return;

    // The answer comes when the test ends, at once or from its worker; the
    // window stays usable meanwhile, and the sheet can stop the test.
    auto cancelled = std::make_shared<bool>(false);
    // Held through a shared pointer because the lambda needs its own connection to disconnect, and
    // that handle exists once connect() has returned.
    auto answer = std::make_shared<QMetaObject::Connection>();
    *answer = connect(deliverer, &HXDeliverer::transferTestEnded, this,
                      [this, answer, cancelled](qint32 code, const QString& message) {
                          // One answer is taken per test. If it comes during the post below, there
                          // is no sheet yet and just the alert appears. Otherwise accept() closes
                          // the sheet with a result that its closing callback does not take for a
                          // cancellation.
                          disconnect(*answer);
                          if (m_testSheet) m_testSheet->accept();
                          if (*cancelled) return;
                          DocumentUI::showAlert(this, text("ALERT_TEST_UPLOAD_TITLE"), message,
                                                code == 0 ? DocumentUI::AlertKind::Information
                                                          : DocumentUI::AlertKind::Warning);
                      });
    // Posted after connecting, since the test may end before post() returns and its answer would
    // be lost.
    NotificationCenter::defaultCenter().post(Notify::DeliverTest, document);
    if (!deliverer->transferTestRunning()) {
        // Answered already, or not started (a run is in progress).
        disconnect(*answer);
        return;
    }

    auto* sheet = new QDialog;
    sheet->setObjectName(QStringLiteral("testUploadSheet"));
    sheet->setWindowTitle(text("ALERT_TEST_UPLOAD_TITLE"));
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(new QLabel(text("TEST_UPLOAD_RUNNING").arg(deliverer->displayName())));
    auto* busy = new QProgressBar;
    // An empty range makes the bar show activity without a percentage, as the length of the test
    // is not known.
    busy->setRange(0, 0);
    layout->addWidget(busy);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    layout->addWidget(buttons);
    m_testSheet = sheet;
    // The deliverer may be gone by the time the sheet closes, so the callback holds it weakly and
    // skips the cancelling then.
    QPointer<HXDeliverer> testing(deliverer);
    openSheet(
        sheet,
        [cancelled, testing](QDialog*, int result) {
            if (result == QDialog::Accepted || !testing) return;
            *cancelled = true;
            // The flag is set before this call, so an answer sent while cancelling is already
            // silenced.
            testing->cancelTransferTest();
        },
        SheetRole::Informs);
}

void CamWindowController::resetUploadTimer()
{
    if (CamDocument* document = camDocument())
        NotificationCenter::defaultCenter().post(Notify::ResetTransferTimer, document);
}

void CamWindowController::showDocumentLog()
{
    CamDocument* document = camDocument();
    if (!document || !document->showLog()) QApplication::beep();
}

void CamWindowController::toggleOptions()
{
    setDrawerShown(m_ui->_optionsDrawer->isHidden());
    // Toggling by hand ends the temporary state, so a drawer the user opens survives the next
    // change of tab.
    m_drawerMustClose = false;
}

void CamWindowController::showOptionsTemporary()
{
    // A drawer that is already open is left alone with its flag unchanged, so one the user opened
    // is not closed at the next tab.
    if (!m_ui->_optionsDrawer->isHidden()) return;
    setDrawerShown(true);
    m_drawerMustClose = true;
}

void CamWindowController::importImageFile()
{
    HXStage* stage = selectedStage();
    if (stage && stage->offersImportImage())
        stage->doImportImage();
    else
        QApplication::beep();
}

void CamWindowController::arrange(int tag)
{
    HXStage* stage = selectedStage();
    // The four arranging tags have to be consecutive and in the order of HXStage::Arrangement,
    // because the distance from TagBringToFront is taken as the enum value.
    const auto arrangement = HXStage::Arrangement(tag - TagBringToFront);
    // An answer of either kind is enough to pass the command on, while validateItemTag() enables
    // the item just for an answer of true. No answer at all gives a beep.
    if (stage && stage->canArrange(arrangement).has_value())
        stage->arrange(arrangement);
    else
        QApplication::beep();
}

bool CamWindowController::validateItemTag(int tag) const
{
    // Items of an inactive window are disabled whatever their tag. In the active one, tags without
    // a case below, such as the 0 of the file commands, stay enabled.
    if (!isActiveWindow()) return false;
    const HXStage* stage = selectedStage();
    const CamDocument* document = camDocument();
    switch (tag) {
    case TagImport:
        return stage && stage->offersImportImage();
    case TagNever1:
    case TagNever2:
        return false;
    case TagBringToFront:
    case TagMoveForward:
    case TagMoveBackward:
    case TagSendToBack:
        return stage &&
               stage->canArrange(HXStage::Arrangement(tag - TagBringToFront)).value_or(false);
    case TagResetTimer:
        return document && document->online();
    default:
        return true;
    }
}

// Reads the tag back from each action's data and validates it. Changes of tab, drawer, online
// state and activation call this, so a new condition in validateItemTag() needs a call where its
// state changes.
void CamWindowController::updateActions()
{
    for (QAction* action : std::as_const(m_taggedActions))
        action->setEnabled(validateItemTag(action->data().toInt()));
    updateDocumentActions();
}

QAction* CamWindowController::actionForTag(int tag) const
{
    // Several toolbar items share the tag 0, so asking for 0 gives the first of them and not a
    // particular command.
    for (QAction* action : m_taggedActions)
        if (action->data().toInt() == tag) return action;
    return nullptr;
}

void CamWindowController::changeEvent(QEvent* event)
{
    DocumentWindow::changeEvent(event);
    // Sent on losing activation as well as on gaining it: both refresh the actions, but gaining it
    // also moves the window to the front of the order, which place() cascades from.
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) bringToFrontOfOrder(this);
        updateActions();
    }
}

void CamWindowController::closeEvent(QCloseEvent* event)
{
    DocumentWindow::closeEvent(event);
}

void CamWindowController::setupToolbar()
{
    m_toolbar = new CamWindowToolbar(*this);
    addToolBar(Qt::TopToolBarArea, m_toolbar->toolbar());
    auto add = [this](const char* identifier, const char* labelKey, const char* toolTipKey,
                      const char* iconName, const char* ownIcon, int tag,
                      std::function<void()> action) {
        QAction* item = m_toolbar->addItem(QString::fromLatin1(identifier), text(labelKey),
                                           text(toolTipKey), QString::fromLatin1(iconName),
                                           QString::fromLatin1(ownIcon), std::move(action));
        // The tag travels in the action's data, and the list makes updateActions() reach the item.
        // An item missing from either would not be validated.
        item->setData(tag);
        m_taggedActions << item;
    };
    add("camdoctoolbar.options", "OPTIONS_LABEL", "TOOL_TIP_OPTIONS", "view-sidetree", "options",
        TagOptions, [this] { toggleOptions(); });
    add("camdoctoolbar.save", "SAVE_LABEL", "TOOL_TIP_SAVE", "document-save", "save", 0,
        [this] { saveDocument(); });
    add("camdoctoolbar.saveas", "SAVE_AS_LABEL", "TOOL_TIP_SAVE_AS", "document-save-as", "save-as",
        0, [this] { saveDocumentAs(); });
    add("camdoctoolbar.log", "LOG_LABEL", "TOOL_TIP_LOG", "text-x-generic", "log", 0,
        [this] { showDocumentLog(); });
    add("camdoctoolbar.open", "OPEN_LABEL", "TOOL_TIP_OPEN", "document-open", "open", 0,
        [this] { openDocument(); });
    add("camdoctoolbar.new", "NEW_LABEL", "TOOL_TIP_NEW", "document-new", "new", 0,
        [this] { newDocument(); });
    add("camdoctoolbar.uploadnow", "UPLOADNOW_LABEL", "TOOL_TIP_UPLOADNOW", "go-up", "upload-now",
        TagUploadNow, [this] { uploadNow(); });
    add("camdoctoolbar.testupload", "TESTUPLOAD_LABEL", "TOOL_TIP_TESTUPLOAD",
        "network-transmit-receive", "test-upload", TagTestUpload, [this] { testUpload(); });
    add("camdoctoolbar.resettimer", "RESETTIMER_LABEL", "TOOL_TIP_RESETTIMER", "view-refresh",
        "reset-timer", TagResetTimer, [this] { resetUploadTimer(); });
    add("camdoctoolbar.import", "IMPORT_LABEL", "TOOL_TIP_IMPORT", "insert-image", "import",
        TagImport, [this] { importImageFile(); });
    // Runs after the items exist, since a saved arrangement can then find them by their
    // identifiers.
    m_toolbar->restoreConfiguration();
}

QStringList CamWindowController::toolbarDefaultItemIdentifiers()
{
    return CamWindowToolbar::defaultItemIdentifiers();
}

QStringList CamWindowController::toolbarAllowedItemIdentifiers()
{
    return CamWindowToolbar::allowedItemIdentifiers();
}

QStringList CamWindowController::toolbarItemIdentifiers() const
{
    return m_toolbar->itemIdentifiers();
}

void CamWindowController::setToolbarItemIdentifiers(const QStringList& identifiers)
{
    m_toolbar->setItemIdentifiers(identifiers);
}

void CamWindowController::customizeToolbar()
{
    m_toolbar->customize();
}

QAction* CamWindowController::actionForIdentifier(const QString& identifier) const
{
    return m_toolbar->item(identifier);
}

QToolBar* CamWindowController::toolbar() const
{
    return m_toolbar->toolbar();
}

void CamWindowController::setupMenus()
{
    makeFileMenu();
    makeEditMenu();
    QMenu* view = menuBar()->addMenu(text("MENU_VIEW"));
    QAction* showToolbar = toolbar()->toggleViewAction();
    showToolbar->setText(text("MENU_SHOW_TOOLBAR"));
    view->addAction(showToolbar);
    connect(view->addAction(text("MENU_CUSTOMIZE_TOOLBAR")), &QAction::triggered, this,
            &CamWindowController::customizeToolbar);
    view->addSeparator();
    // One item a tab, with its number as shortcut.
    for (int i = 0; i < tabKeys().size(); ++i) {
        const QString title = Strings::localized(tabKeys()[i]);
        QAction* item = view->addAction(title);
        // Counts up from the key 1, so the first tab gets Ctrl+1 and the seventh Ctrl+7. The digit
        // keys carry this as far as nine tabs.
        item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
        connect(item, &QAction::triggered, this, [this, title] { setTabByLabel(title); });
    }

    QMenu* camera = menuBar()->addMenu(text("MENU_CAMERA"));
    // These are the toolbar's own actions, so the menu and the toolbar share one handler and one
    // enabled state.
    for (const char* id :
         {"camdoctoolbar.uploadnow", "camdoctoolbar.testupload", "camdoctoolbar.resettimer"})
        camera->addAction(actionForIdentifier(QString::fromLatin1(id)));
    camera->addSeparator();
    for (const char* id : {"camdoctoolbar.log", "camdoctoolbar.options", "camdoctoolbar.import"})
        camera->addAction(actionForIdentifier(QString::fromLatin1(id)));
    camera->addSeparator();
    const std::pair<const char*, int> arrangements[] = {{"MENU_BRING_TO_FRONT", TagBringToFront},
                                                        {"MENU_MOVE_FORWARD", TagMoveForward},
                                                        {"MENU_MOVE_BACKWARD", TagMoveBackward},
                                                        {"MENU_SEND_TO_BACK", TagSendToBack}};
    for (const auto& [key, tag] : arrangements) {
        QAction* item = camera->addAction(text(key));
        item->setData(tag);
        // The tag is copied into the lambda by name because a structured binding cannot be
        // captured directly in C++17, and the loop variable is gone when the item is chosen.
        connect(item, &QAction::triggered, this, [this, tag = tag] { arrange(tag); });
        m_taggedActions << item;
    }
    // What a stage can arrange may change without a call to updateActions(), so the items are
    // validated again just before the menu opens.
    connect(camera, &QMenu::aboutToShow, this, &CamWindowController::updateActions);

    // Our own pages, shipped with the program, in the desktop's browser.
    QMenu* help = menuBar()->addMenu(text("MENU_HELP"));
    const std::pair<const char*, const char*> pages[] = {
        {"MENU_TIPS", "TIPS_URL"},
        {"MENU_HELP_STAGES", "HELP_STAGES_URL"},
        {"MENU_HELP_DESTINATIONS", "HELP_DESTINATIONS_URL"},
        {"MENU_TECH", "TECH_URL"}};
    for (const auto& [title, page] : pages)
        connect(help->addAction(text(title)), &QAction::triggered, this, [this, page = page] {
            const QString key = QString::fromLatin1(page);
            // Takes the key of the page and not its address. If opening fails, the alert shows the
            // localized value of that key, so the user can see which page was meant.
            if (!Preferences::shared().openWebLink(key))
                DocumentUI::showAlert(this, DocumentUI::titleFromMenuText(text("MENU_HELP")),
                                      text("HELP_NOT_FOUND").arg(Strings::localized(key)));
        });
}
