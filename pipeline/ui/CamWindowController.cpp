#include "pipeline/ui/CamWindowController.h"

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
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolBar>

namespace {

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

const QString FlexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");
const QString Space = QStringLiteral("NSToolbarSpaceItem");
const QString Separator = QStringLiteral("NSToolbarSeparatorItem");
const QString ToolbarModeKeySuffix = QStringLiteral(".displayMode");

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
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(int(Preferences::MinimumWindowWidth), int(Preferences::MinimumWindowHeight));
    m_emptyOptionsView = new QWidget;
    m_ui->_optionsDrawer->setWindowTitle(text("OPTIONS_DRAWER_TITLE"));
    m_ui->_optionsDrawer->hide();
    m_ui->_onlineStateSwitch->setText(text("ONLINE_SWITCH"));
    m_ui->_errorAlertButton->setText(text("ERROR_BUTTON"));
    if (m_ui->_errorAlertButton->icon().isNull())
        m_ui->_errorAlertButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    QSizePolicy keepSpace = m_ui->_errorAlertButton->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_ui->_errorAlertButton->setSizePolicy(keepSpace);
    connect(m_ui->_errorAlertButton, &QPushButton::clicked, this,
            &CamWindowController::showLastError);
    connect(m_ui->_onlineStateSwitch, &QCheckBox::clicked, this, [this] { onlineStateChanged(); });
    connect(m_ui->_optionsDrawer, &QDockWidget::visibilityChanged, this,
            [this] { updateActions(); });

    // Size from the remembered window size; Qt keeps the top edge where it is.
    Preferences& app = Preferences::shared();
    const QSize remembered(app.preferencesIntFor(prefDocumentWindowWidth),
                           app.preferencesIntFor(prefDocumentWindowHeight));
    if (remembered.isValid() && remembered != size()) resize(remembered.expandedTo(minimumSize()));

    m_openTimer.setSingleShot(true);
    m_openTimer.setInterval(OpenDelayMs);
    connect(&m_openTimer, &QTimer::timeout, this, &CamWindowController::windowHasOpened);
    m_openTimer.start();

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
    setupToolbar();
    setupMenus();
    m_ui->_viewSwitcher->setDelegate(this);
    for (const QString& key : tabKeys())
        m_ui->_viewSwitcher->addCell(Strings::localized(key));
    CamDocument* document = camDocument();
    if (!document) return;
    document->undoManager().disableUndoRegistration();
    setTabByLabel(document->activeTab());
    document->undoManager().enableUndoRegistration();
    refreshOnlineState();
    if (document->lastUploadDate().isValid())
        setLastUpload(
            text("STATUS_LASTUPLOAD").arg(Preferences::formatDate(document->lastUploadDate())));
    m_observers.push_back(NotificationCenter::defaultCenter().addObserver(
        Notify::OnlineStateChange, document,
        [this](const Notification&) { refreshOnlineState(); }));
    // The schedule stage keeps the next-upload text in the document.
    setNextUpload(document->nextUpload());
    connect(document, &CamDocument::nextUploadChanged, this, &CamWindowController::setNextUpload);
    showErrorAlertButton(false);
    updateActions();
}

void CamWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
    bringToFrontOfOrder(this);
}

QRectF CamWindowController::windowFrame() const
{
    return QRectF(geometry());
}

void CamWindowController::setWindowFrame(const QRectF& frame)
{
    setGeometry(frame.toRect());
}

QSizeF CamWindowController::minimumWindowSize() const
{
    return QSizeF(minimumSize());
}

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
        const auto children = area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            area->layout()->removeWidget(child);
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

void CamWindowController::setTabByLabel(const QString& label)
{
    m_ui->_viewSwitcher->selectWithTitle(label);
}

void CamWindowController::viewSwitchSelectionChanged(NVViewSwitch*)
{
    const int index = curSelectedTabIndex();
    if (m_drawerMustClose) toggleOptions();
    takeStageViewsOut();
    CamDocument* document = camDocument();
    HXStage* stage = selectedStage();
    if (!document || !stage) {
        updateActions();
        return;
    }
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
    QWidget* drawerView = options ? options : m_emptyOptionsView;
    m_ui->_drawerContent->layout()->addWidget(drawerView);
    drawerView->show();
    document->setActiveTab(stage->displayName());
    updateActions();
}

void CamWindowController::reloadTabPanel(const void* stage)
{
    if (stage && stage == selectedStage()) viewSwitchSelectionChanged(nullptr);
}

void CamWindowController::applyDocumentSettings()
{
    // A revert replaced the stages: the panel shown belonged to the old ones.
    CamDocument* document = camDocument();
    if (!document) return;
    const int index = m_ui->_viewSwitcher->value();
    document->undoManager().disableUndoRegistration();
    if (m_ui->_viewSwitcher->titles().indexOf(document->activeTab()) == index)
        viewSwitchSelectionChanged(nullptr);
    else
        setTabByLabel(document->activeTab());
    document->undoManager().enableUndoRegistration();
    refreshOnlineState();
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

void CamWindowController::showErrorAlertButton(bool shown)
{
    m_ui->_errorAlertButton->setEnabled(shown);
    m_ui->_errorAlertButton->setVisible(shown);
}

bool CamWindowController::errorAlertButtonShown() const
{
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
    m_openTimer.stop();
    CamDocument* document = camDocument();
    if (!document) return;
    if (Preferences::shared().preferencesBOOLFor(prefDocumentDrawerOpen) &&
        m_ui->_optionsDrawer->isHidden())
        m_ui->_optionsDrawer->show();
    // Older documents kept the FTP folder in the server's address.
    HXStage* destination = document->stageWithName(Strings::localized(TabLabel::Destination));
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
    document->undoManager().registerUndo(this, [self, old] {
        if (self) self->onlineStateChanged(old);
    });
    document->undoManager().setActionName(text("UNDO_DOCUMENT_ONLINE"));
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
    if (!document) return;
    // Commits the field being typed in, so the test uses what is on screen.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == this)
        focus->clearFocus();
    Preferences::shared().waitCursor(true);
    document->postLog(text("LOG_TESTUPLOAD"));
    // The deliverer answers the test with an alert, shown as a sheet on this window.
    std::vector<QMetaObject::Connection> alerts;
    if (auto* destination = document->stage<HXDestinationStage>())
        for (const auto& deliverer : destination->deliverers())
            alerts.push_back(connect(deliverer.get(), &HXDeliverer::alertRequested, this,
                                     [this](const QString& title, const QString& message) {
                                         DocumentUI::showAlert(this, title, message);
                                     }));
    NotificationCenter::defaultCenter().post(Notify::DeliverTest, document);
    for (const auto& alert : alerts)
        disconnect(alert);
    Preferences::shared().waitCursor(false);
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
    QDockWidget* drawer = m_ui->_optionsDrawer;
    drawer->setVisible(drawer->isHidden());
    m_drawerMustClose = false;
}

void CamWindowController::showOptionsTemporary()
{
    if (!m_ui->_optionsDrawer->isHidden()) return;
    m_ui->_optionsDrawer->show();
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
    const auto arrangement = HXStage::Arrangement(tag - TagBringToFront);
    if (stage && stage->canArrange(arrangement).has_value())
        stage->arrange(arrangement);
    else
        QApplication::beep();
}

bool CamWindowController::validateItemTag(int tag) const
{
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

void CamWindowController::updateActions()
{
    for (QAction* action : std::as_const(m_taggedActions))
        action->setEnabled(validateItemTag(action->data().toInt()));
    updateDocumentActions();
}

QAction* CamWindowController::actionForTag(int tag) const
{
    for (QAction* action : m_taggedActions)
        if (action->data().toInt() == tag) return action;
    return nullptr;
}

void CamWindowController::changeEvent(QEvent* event)
{
    DocumentWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) bringToFrontOfOrder(this);
        updateActions();
    }
}

void CamWindowController::closeEvent(QCloseEvent* event)
{
    DocumentWindow::closeEvent(event);
}

QStringList CamWindowController::toolbarDefaultItemIdentifiers()
{
    return {QStringLiteral("camdoctoolbar.options"),
            QStringLiteral("camdoctoolbar.save"),
            Separator,
            QStringLiteral("camdoctoolbar.testupload"),
            QStringLiteral("camdoctoolbar.uploadnow"),
            QStringLiteral("camdoctoolbar.resettimer"),
            QStringLiteral("camdoctoolbar.log")};
}

QStringList CamWindowController::toolbarAllowedItemIdentifiers()
{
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

QAction* CamWindowController::addToolbarItem(const QString& identifier, const char* labelKey,
                                             const char* toolTipKey, const QString& iconName,
                                             int tag, std::function<void()> action)
{
    auto* item = new QAction(text(labelKey), this);
    item->setObjectName(identifier);
    item->setToolTip(text(toolTipKey));
    item->setIcon(QIcon::fromTheme(iconName, style()->standardIcon(QStyle::SP_FileIcon)));
    item->setData(tag);
    connect(item, &QAction::triggered, this, std::move(action));
    m_toolbarItems.insert(identifier, item);
    m_taggedActions << item;
    return item;
}

void CamWindowController::setupToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(ToolbarIdentifier);
    m_toolbar->setMovable(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    addToolbarItem(QStringLiteral("camdoctoolbar.options"), "OPTIONS_LABEL", "TOOL_TIP_OPTIONS",
                   QStringLiteral("view-sidetree"), TagOptions, [this] { toggleOptions(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.save"), "SAVE_LABEL", "TOOL_TIP_SAVE",
                   QStringLiteral("document-save"), 0, [this] { saveDocument(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.saveas"), "SAVE_AS_LABEL", "TOOL_TIP_SAVE_AS",
                   QStringLiteral("document-save-as"), 0, [this] { saveDocumentAs(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.log"), "LOG_LABEL", "TOOL_TIP_LOG",
                   QStringLiteral("text-x-generic"), 0, [this] { showDocumentLog(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.open"), "OPEN_LABEL", "TOOL_TIP_OPEN",
                   QStringLiteral("document-open"), 0, [this] { openDocument(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.new"), "NEW_LABEL", "TOOL_TIP_NEW",
                   QStringLiteral("document-new"), 0, [this] { newDocument(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.uploadnow"), "UPLOADNOW_LABEL",
                   "TOOL_TIP_UPLOADNOW", QStringLiteral("go-up"), TagUploadNow,
                   [this] { uploadNow(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.testupload"), "TESTUPLOAD_LABEL",
                   "TOOL_TIP_TESTUPLOAD", QStringLiteral("network-transmit-receive"), TagTestUpload,
                   [this] { testUpload(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.resettimer"), "RESETTIMER_LABEL",
                   "TOOL_TIP_RESETTIMER", QStringLiteral("view-refresh"), TagResetTimer,
                   [this] { resetUploadTimer(); });
    addToolbarItem(QStringLiteral("camdoctoolbar.import"), "IMPORT_LABEL", "TOOL_TIP_IMPORT",
                   QStringLiteral("insert-image"), TagImport, [this] { importImageFile(); });

    // The user's configuration, kept under the toolbar's identifier.
    UserDefaults& defaults = Preferences::shared().defaults();
    QStringList stored = defaults.object(ToolbarIdentifier).toStringList();
    const QStringList allowed = toolbarAllowedItemIdentifiers();
    stored.removeIf([&](const QString& id) { return !allowed.contains(id); });
    m_toolbarIdentifiers =
        defaults.contains(ToolbarIdentifier) ? stored : toolbarDefaultItemIdentifiers();
    const qint64 mode = defaults.integerForKey(ToolbarIdentifier + ToolbarModeKeySuffix);
    m_toolbar->setToolButtonStyle(mode == 2   ? Qt::ToolButtonIconOnly
                                  : mode == 3 ? Qt::ToolButtonTextOnly
                                              : Qt::ToolButtonTextUnderIcon);
    rebuildToolbar();
}

void CamWindowController::rebuildToolbar()
{
    m_toolbar->clear();
    for (const QString& id : std::as_const(m_toolbarIdentifiers)) {
        if (id == Separator) {
            m_toolbar->addSeparator();
        } else if (id == FlexibleSpace || id == Space) {
            auto* spacer = new QWidget(m_toolbar);
            if (id == FlexibleSpace)
                spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                spacer->setFixedWidth(16);
            m_toolbar->addWidget(spacer);
        } else if (QAction* action = m_toolbarItems.value(id)) {
            m_toolbar->addAction(action);
        }
    }
}

void CamWindowController::setToolbarItemIdentifiers(const QStringList& identifiers)
{
    const QStringList allowed = toolbarAllowedItemIdentifiers();
    QStringList kept;
    for (const QString& id : identifiers)
        if (allowed.contains(id) && (!m_toolbarItems.contains(id) || !kept.contains(id)))
            kept << id;
    m_toolbarIdentifiers = kept;
    Preferences::shared().defaults().setObject(ToolbarIdentifier, kept);
    rebuildToolbar();
}

void CamWindowController::customizeToolbar()
{
    auto* dialog = new QDialog;
    dialog->setWindowTitle(text("TOOLBAR_CUSTOMIZE_TITLE"));
    auto* layout = new QVBoxLayout(dialog);
    auto* lists = new QHBoxLayout;
    auto* available = new QListWidget;
    auto* current = new QListWidget;
    auto labelFor = [this](const QString& id) {
        if (id == Separator) return text("TOOLBAR_SEPARATOR");
        if (id == Space) return text("TOOLBAR_SPACE");
        if (id == FlexibleSpace) return text("TOOLBAR_FLEXIBLE_SPACE");
        return m_toolbarItems.value(id)->text();
    };
    auto addItem = [&](QListWidget* list, const QString& id) {
        auto* item = new QListWidgetItem(labelFor(id), list);
        item->setData(Qt::UserRole, id);
    };
    for (const QString& id : toolbarAllowedItemIdentifiers())
        addItem(available, id);
    for (const QString& id : std::as_const(m_toolbarIdentifiers))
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
            current->insertItem(current->currentRow() + 1, copy);
        }
    });
    connect(remove, &QPushButton::clicked, dialog, [=] { delete current->currentItem(); });
    auto moveBy = [=](int delta) {
        const int row = current->currentRow();
        if (row < 0 || row + delta < 0 || row + delta >= current->count()) return;
        QListWidgetItem* item = current->takeItem(row);
        current->insertItem(row + delta, item);
        current->setCurrentRow(row + delta);
    };
    connect(up, &QPushButton::clicked, dialog, [=] { moveBy(-1); });
    connect(down, &QPushButton::clicked, dialog, [=] { moveBy(1); });
    connect(reset, &QPushButton::clicked, dialog, [=] {
        current->clear();
        for (const QString& id : toolbarDefaultItemIdentifiers()) {
            auto* item = new QListWidgetItem(labelFor(id), current);
            item->setData(Qt::UserRole, id);
        }
    });
    openSheet(dialog, [this, current, mode](QDialog*, int result) {
        if (result != QDialog::Accepted) return;
        QStringList ids;
        for (int i = 0; i < current->count(); ++i)
            ids << current->item(i)->data(Qt::UserRole).toString();
        const int m = mode->currentData().toInt();
        Preferences::shared().defaults().setInteger(ToolbarIdentifier + ToolbarModeKeySuffix, m);
        m_toolbar->setToolButtonStyle(m == 2   ? Qt::ToolButtonIconOnly
                                      : m == 3 ? Qt::ToolButtonTextOnly
                                               : Qt::ToolButtonTextUnderIcon);
        setToolbarItemIdentifiers(ids);
    });
}

void CamWindowController::setupMenus()
{
    makeFileMenu();
    makeEditMenu();
    QMenu* view = menuBar()->addMenu(text("MENU_VIEW"));
    QAction* showToolbar = m_toolbar->toggleViewAction();
    showToolbar->setText(text("MENU_SHOW_TOOLBAR"));
    view->addAction(showToolbar);
    connect(view->addAction(text("MENU_CUSTOMIZE_TOOLBAR")), &QAction::triggered, this,
            &CamWindowController::customizeToolbar);
    view->addSeparator();
    // One item a tab, with its number as shortcut.
    for (int i = 0; i < tabKeys().size(); ++i) {
        const QString title = Strings::localized(tabKeys()[i]);
        QAction* item = view->addAction(title);
        item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
        connect(item, &QAction::triggered, this, [this, title] { setTabByLabel(title); });
    }

    QMenu* camera = menuBar()->addMenu(text("MENU_CAMERA"));
    for (const char* id :
         {"camdoctoolbar.uploadnow", "camdoctoolbar.testupload", "camdoctoolbar.resettimer"})
        camera->addAction(m_toolbarItems.value(QString::fromLatin1(id)));
    camera->addSeparator();
    for (const char* id : {"camdoctoolbar.log", "camdoctoolbar.options", "camdoctoolbar.import"})
        camera->addAction(m_toolbarItems.value(QString::fromLatin1(id)));
    camera->addSeparator();
    const std::pair<const char*, int> arrangements[] = {{"MENU_BRING_TO_FRONT", TagBringToFront},
                                                        {"MENU_MOVE_FORWARD", TagMoveForward},
                                                        {"MENU_MOVE_BACKWARD", TagMoveBackward},
                                                        {"MENU_SEND_TO_BACK", TagSendToBack}};
    for (const auto& [key, tag] : arrangements) {
        QAction* item = camera->addAction(text(key));
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, tag = tag] { arrange(tag); });
        m_taggedActions << item;
    }
    connect(camera, &QMenu::aboutToShow, this, &CamWindowController::updateActions);

    QMenu* help = menuBar()->addMenu(text("MENU_HELP"));
    const std::pair<const char*, const char*> links[] = {{"MENU_TIPS", "TIPS_URL"},
                                                         {"MENU_TECH", "TECH_URL"},
                                                         {"MENU_COMMENT", "COM_URL"},
                                                         {"MENU_WEB", "NORVANE_URL"}};
    for (const auto& [title, url] : links)
        connect(help->addAction(text(title)), &QAction::triggered, this,
                [url = url] { Preferences::shared().openWebLink(QString::fromLatin1(url)); });
}
