/*
 * Shows one log in a window and keeps the list up to date although the log may change on another
 * thread. A change only raises the atomic flag m_needsReload; a one-second timer on the window's
 * thread tests it and refills the list model, so a burst of changes costs one reload. The timer
 * stops while the window is closed, and the next show catches up. Saving and printing work on
 * threads of their own and report through a signal when finished. Print settings go from one
 * application-wide printer to a printer per job, and back once the print sheet is accepted.
 */
#include "pipeline/ui/GenericLogWindowController.h"

#include "pipeline/CamDocument.h"
#include "pipeline/GenericLogPrintView.h"
#include "pipeline/PipelineNames.h"
#include "pipeline/ui/GenericLogListModel.h"
#include "platform/Strings.h"
#include "ui_GenericLogWindowController.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

namespace {

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// Keeps the shared print settings until the application goes.
class PrintInfoHolder : public QObject
{
public:
    using QObject::QObject;
    QPrinter printer{QPrinter::HighResolution};
};

// The settings a print job takes over from the shared ones, and gives back
// after its print sheet.
void copyPrintSettings(const QPrinter& from, QPrinter& to)
{
    to.setOutputFormat(from.outputFormat());
    // Setting a valid printer name switches a QPrinter to native output, so a job that goes to a
    // PDF file must skip this call or it would lose its format.
    if (from.outputFormat() == QPrinter::NativeFormat) to.setPrinterName(from.printerName());
    to.setOutputFileName(from.outputFileName());
    to.setPageLayout(from.pageLayout());
    to.setCopyCount(from.copyCount());
    to.setCollateCopies(from.collateCopies());
    to.setDuplex(from.duplex());
    to.setColorMode(from.colorMode());
    to.setPageOrder(from.pageOrder());
    to.setPrintRange(from.printRange());
    // Pages count from 1, and 0 to 0 means that no pages were named; startPrintJob reads these
    // numbers together with the print range.
    to.setFromTo(from.fromPage(), from.toPage());
}

} // namespace

void GenericLogWindowController::install()
{
    // The window has no Qt parent: whoever holds the returned pointer owns it. It keeps a
    // reference to the log, so the log must outlive it.
    CamDocument::setLogWindowHook([](GenericLog& log) -> std::unique_ptr<GenericLogWindowLink> {
        return std::make_unique<GenericLogWindowController>(log);
    });
}

QPrinter& GenericLogWindowController::sharedPrintInfo()
{
    // The holder is a child of qApp and is deleted with it, while a plain static printer would
    // outlast the application object. The QPointer then turns null, and a later call under a new
    // application makes a fresh holder. Callers must not keep the reference beyond the
    // application.
    static QPointer<PrintInfoHolder> holder;
    if (!holder) holder = new PrintInfoHolder(qApp);
    return holder->printer;
}

GenericLogWindowController::GenericLogWindowController(GenericLog& log)
    : m_ui(std::make_unique<Ui::GenericLogWindowController>()), m_log(log)
{
    m_ui->setupUi(this);
    m_model = new GenericLogListModel(this);
    m_ui->_logTable->setModel(m_model);
    m_ui->maxSizeLabel->setText(text("LOG_MAX_SIZE"));
    m_ui->_logMaxSizeField->setRange(GenericLog::MinimumMaxSize, GenericLog::MaximumMaxSize);
    m_ui->_logMaxSizeField->setSuffix(text("LOG_MAX_SIZE_UNIT"));
    m_ui->_logClearButton->setText(text("LOG_CLEAR_BUTTON"));
    setupMenus();

    connect(m_ui->_logClearButton, &QPushButton::clicked, this,
            &GenericLogWindowController::doClear);
    connect(m_ui->_logMaxSizeField, &QDoubleSpinBox::valueChanged, this,
            &GenericLogWindowController::doMaxSizeChanged);
    connect(m_ui->_logTable, &QListView::doubleClicked, this,
            &GenericLogWindowController::doOpenLineInfo);
    // setModel gives the view a new selection model, so this connection has to come after it; made
    // earlier, it would listen to the wrong object.
    connect(m_ui->_logTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GenericLogWindowController::updateItems);

    m_heartbeatTimer.setInterval(HeartbeatInterval);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &GenericLogWindowController::heartbeat);

    auto& center = NotificationCenter::defaultCenter();
    // Posted while the log's lock is held, on the thread that changed the log:
    // the observers touch no widget there.
    m_entriesObserver = center.addObserver(Notify::LogEntriesChanged, &log,
                                           [this](const Notification&) { m_needsReload = true; });
    // Setting a title touches a widget, so a rename on another thread is queued to the window's
    // thread. A rename on the window's own thread takes effect at once.
    m_nameObserver = center.addObserver(Notify::LogNameChanged, &log, [this](const Notification&) {
        if (QThread::currentThread() == thread())
            logNameChanged();
        else
            QMetaObject::invokeMethod(this, &GenericLogWindowController::logNameChanged,
                                      Qt::QueuedConnection);
    });

    {
        // The field only takes over the log's present size here. Without the blocker, setValue
        // would run doMaxSizeChanged and write the value back to the log.
        const QSignalBlocker blocker(m_ui->_logMaxSizeField);
        m_ui->_logMaxSizeField->setValue(log.maxSize());
    }
    setWindowTitle(log.name());
    // Comes after the observers are registered, so a change made while the list is being filled
    // raises the flag again and is picked up by the next heartbeat.
    reload();
}

// Both tokens go first, while the flag and the widgets that their callbacks use still exist. The
// destructor is defined here because the header only forward-declares the Ui class, which m_ui
// must see complete to delete it.
GenericLogWindowController::~GenericLogWindowController()
{
    // Waits for a notification in progress on another thread.
    m_entriesObserver.reset();
    m_nameObserver.reset();
    m_heartbeatTimer.stop();
}

QListView* GenericLogWindowController::logTable() const
{
    return m_ui->_logTable;
}

QDoubleSpinBox* GenericLogWindowController::maxSizeField() const
{
    return m_ui->_logMaxSizeField;
}

QPushButton* GenericLogWindowController::clearButton() const
{
    return m_ui->_logClearButton;
}

QAction* GenericLogWindowController::item(Item which) const
{
    // Gives null for an item that setupMenus has not added; unlike operator[], value() inserts
    // nothing.
    return m_items.value(which);
}

void GenericLogWindowController::setupMenus()
{
    // Adds one item and files it under its role. A null slot leaves the action unconnected: Cut,
    // Paste and Clear stay that way, while Close and Select All are connected by the caller
    // through the returned action, since their slots belong to other classes and don't fit the
    // slot parameter.
    auto add = [this](QMenu* menu, Item which, const char* key, QKeySequence shortcut,
                      void (GenericLogWindowController::*slot)()) {
        QAction* action = menu->addAction(text(key));
        action->setShortcut(shortcut);
        if (slot) connect(action, &QAction::triggered, this, slot);
        m_items.insert(which, action);
        return action;
    };
    QMenu* file = menuBar()->addMenu(text("MENU_FILE"));
    // Not every desktop names a key for Save As.
    add(file, Item::SaveAs, "LOG_SAVE_AS", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        &GenericLogWindowController::saveDocumentAs);
    file->addSeparator();
    add(file, Item::PageSetup, "MENU_PAGE_SETUP", QKeySequence(),
        &GenericLogWindowController::runPageLayout);
    add(file, Item::Print, "MENU_PRINT", QKeySequence::Print, &GenericLogWindowController::doPrint);
    file->addSeparator();
    connect(add(file, Item::Close, "LOG_CLOSE", QKeySequence::Close, nullptr), &QAction::triggered,
            this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(text("MENU_EDIT"));
    add(edit, Item::Cut, "MENU_CUT", QKeySequence::Cut, nullptr);
    add(edit, Item::Copy, "MENU_COPY", QKeySequence::Copy, &GenericLogWindowController::copy);
    add(edit, Item::Paste, "MENU_PASTE", QKeySequence::Paste, nullptr);
    add(edit, Item::Clear, "MENU_CLEAR", QKeySequence(), nullptr);
    edit->addSeparator();
    connect(add(edit, Item::SelectAll, "MENU_SELECT_ALL", QKeySequence::SelectAll, nullptr),
            &QAction::triggered, m_ui->_logTable, &QListView::selectAll);
    updateItems();
}

void GenericLogWindowController::updateItems()
{
    // Until the menus are built, operator[] would insert null actions and the calls below would go
    // through them.
    if (m_items.isEmpty()) return;
    // The log offers nothing to cut, paste or clear from a selection.
    for (Item never : {Item::Cut, Item::Paste, Item::Clear})
        m_items[never]->setEnabled(false);
    m_items[Item::Copy]->setEnabled(m_ui->_logTable->selectionModel()->hasSelection());
    // Depends on the number of entries, which no selection signal reports; this is why both reload
    // paths call updateItems as well.
    m_items[Item::Print]->setEnabled(m_log.logEntryCount() > 0);
}

void GenericLogWindowController::showWindow()
{
    // Only the first showing centres the window; later ones keep the place the user gave it. The
    // available area leaves out task bars and docks. With 1920 by 1080 available from the origin,
    // a 600 by 400 window gets its top left corner at 660, 340.
    if (!m_placed) {
        m_placed = true;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = geometry();
            frame.moveCenter(screen->availableGeometry().center());
            setGeometry(frame);
        }
    }
    show();
    raise();
    activateWindow();
}

void GenericLogWindowController::closeWindow()
{
    // Hiding sends no close event, so the timer has to be stopped here as well as in closeEvent.
    m_heartbeatTimer.stop();
    hide();
}

void GenericLogWindowController::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Catches up with changes that came while the timer was stopped, so the user need not wait a
    // second for the first heartbeat.
    if (m_needsReload) reload();
    startHeartbeat();
}

void GenericLogWindowController::closeEvent(QCloseEvent* event)
{
    // The window stays, closed, until the log lets it go.
    m_heartbeatTimer.stop();
    QMainWindow::closeEvent(event);
}

void GenericLogWindowController::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) startHeartbeat();
    QMainWindow::changeEvent(event);
}

void GenericLogWindowController::startHeartbeat()
{
    // Calling start() on a running timer begins its interval anew, so each activation would put
    // off the next reload.
    if (!m_heartbeatTimer.isActive()) m_heartbeatTimer.start();
}

void GenericLogWindowController::reload()
{
    // Cleared before the log is read, as in heartbeat, but without a test: the list is refilled
    // whether or not a change was reported.
    m_needsReload = false;
    m_model->reload(m_log);
    m_ui->_logTable->scrollToBottom();
    updateItems();
}

void GenericLogWindowController::heartbeat()
{
    // Cleared before reading, so lines added during the reload count for the next.
    if (m_needsReload.exchange(false)) {
        m_model->reload(m_log);
        m_ui->_logTable->scrollToBottom();
        updateItems();
    }
}

void GenericLogWindowController::logNameChanged()
{
    setWindowTitle(m_log.name());
}

QString GenericLogWindowController::getSelectionAsString() const
{
    QList<int> rows;
    for (const QModelIndex& index : m_ui->_logTable->selectionModel()->selectedIndexes())
        rows.append(index.row());
    // The text is asked of the list model, filled at the last reload, and not of the log. Row
    // numbers are passed on in the order the selection gives them, unsorted.
    return m_model->textOfRows(rows);
}

void GenericLogWindowController::copy()
{
    if (!m_ui->_logTable->selectionModel()->hasSelection()) return;
    QGuiApplication::clipboard()->setText(getSelectionAsString());
}

void GenericLogWindowController::doOpenLineInfo()
{
    if (!m_ui->_logTable->selectionModel()->hasSelection()) {
        QApplication::beep();
        return;
    }
    // open() returns at once, so the sheet lives on the heap and deletes itself when closed. Its
    // text is taken once, before it opens, and does not follow later changes of the log or the
    // selection.
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("_logLineInfoWindow"));
    sheet->setWindowTitle(text("LOG_LINE_INFO_TITLE"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    auto* field = new QPlainTextEdit(sheet);
    field->setObjectName(QStringLiteral("_logLineInfoField"));
    field->setReadOnly(true);
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    field->setPlainText(getSelectionAsString());
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(sheet);
    buttons->addButton(text("OK"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    layout->addWidget(buttons);
    sheet->resize(520, 240);
    sheet->open();
}

void GenericLogWindowController::saveDocumentAs()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The platform may name no documents folder, or one that doesn't exist; the panel then starts
    // in the home folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    auto* panel = new QFileDialog(this, text("LOG_SAVE_TITLE"), folder, text("LOG_SAVE_FILTER"));
    panel->setObjectName(QStringLiteral("logSavePanel"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->selectFile(DefaultFileName);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    // Emitted only when the panel is accepted with a file, so cancelling writes nothing and sends
    // no saveFinished.
    connect(panel, &QFileDialog::fileSelected, this, &GenericLogWindowController::saveToPath);
    panel->open();
}

void GenericLogWindowController::saveToPath(const QString& path)
{
    // The entries as they are now; formatting and writing a long log happen
    // off the main thread.
    auto entries = std::make_shared<std::vector<GenericLogEntry>>(m_log.entries());
    // The worker and the finish handler share these. The plain string needs no lock: the worker
    // writes it before its thread finishes, and the handler reads it only afterwards.
    auto reason = std::make_shared<QString>();
    auto saved = std::make_shared<std::atomic<bool>>(false);
    QThread* thread = QThread::create([entries, path, reason, saved] {
        *saved = GenericLog::writeEntriesToFile(*entries, path, reason.get());
    });
    // With this window as context the handler runs on the window's thread, where it may show an
    // alert, and is dropped if the window goes first. The worker holds all it needs, so the file
    // is still written in that case.
    connect(thread, &QThread::finished, this, [this, path, reason, saved] {
        if (!*saved) {
            QApplication::beep();
            showAlert(text("ERROR_MSG"), text("ERROR_NOT_SAVE_FILE").arg(path, *reason));
        }
        emit saveFinished(*saved);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void GenericLogWindowController::showAlert(const QString& message, const QString& detail)
{
    auto* alert =
        new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("logAlert"));
    alert->setInformativeText(detail);
    alert->addButton(text("OK"), QMessageBox::AcceptRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Application-modal without a nested event loop (open() would make it window-modal).
    alert->setWindowModality(Qt::ApplicationModal);
    // Returns without waiting for an answer, so callers emit their finished signal while the alert
    // is still on screen.
    alert->show();
}

void GenericLogWindowController::doClear()
{
    auto* question = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                     text("DEL_LOG_WARN_TITLE"), QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("logClearQuestion"));
    question->setInformativeText(text("DEL_LOG_WARN"));
    QPushButton* ok = question->addButton(QMessageBox::Ok);
    question->addButton(text("CANCEL"), QMessageBox::RejectRole);
    // Return therefore confirms the clearing. Closing the box in another way leaves a different
    // clicked button, or none, and the log untouched.
    question->setDefaultButton(ok);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::ApplicationModal);
    connect(question, &QMessageBox::finished, this, [this, question, ok] {
        if (question->clickedButton() == ok) m_log.clearLog();
    });
    question->show();
}

void GenericLogWindowController::doMaxSizeChanged(double kilobytes)
{
    m_log.setMaxSize(float(kilobytes));
    const QSignalBlocker blocker(m_ui->_logMaxSizeField);
    // Shows the size that the log really holds after the call. The blocker keeps this setValue
    // from calling the method again.
    m_ui->_logMaxSizeField->setValue(m_log.maxSize());
}

void GenericLogWindowController::runPageLayout()
{
    // The sheet edits the shared printer itself, so accepted settings reach the next job through
    // copyPrintSettings.
    auto* sheet = new QPageSetupDialog(&sharedPrintInfo(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void GenericLogWindowController::printShowingPrintPanel(bool showPanel)
{
    QPrinter& shared = sharedPrintInfo();
    // They stay for the program's later print jobs.
    const qreal margin = GenericLogPrintView::Margin;
    // Replaces the shared margins on every call, including any set in the page setup sheet.
    shared.setPageMargins(QMarginsF(margin, margin, margin, margin), QPageLayout::Point);
    // The job has a printer of its own, so a later sheet never changes one being painted.
    auto job = std::make_shared<QPrinter>(QPrinter::HighResolution);
    copyPrintSettings(shared, *job);
    job->setDocName(windowTitle());
    if (!showPanel) {
        startPrintJob(job);
        return;
    }
    auto* panel = new QPrintDialog(job.get(), this);
    panel->setObjectName(QStringLiteral("logPrintPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    // The captured pointer keeps the printer alive for as long as the panel works on it. On cancel
    // the job is dropped, the shared settings don't take over the panel's choices, and no
    // printFinished is sent.
    connect(panel, &QDialog::finished, this, [this, job](int result) {
        if (result != QDialog::Accepted) return;
        // Copied back before the job starts, because from then on the printer belongs to the
        // painting thread.
        copyPrintSettings(*job, sharedPrintInfo());
        startPrintJob(job);
    });
    panel->open();
}

void GenericLogWindowController::startPrintJob(std::shared_ptr<QPrinter> printer)
{
    // Only the size of the printable area is passed on, with its origin moved to 0, 0. An A4 page
    // of 595 by 842 points with 50-point margins would give 495 by 742.
    const QRectF paper = printer->pageLayout().paintRect(QPageLayout::Point);
    std::shared_ptr<GenericLogPrintView> view =
        m_log.createPrintViewForPageRect(QRectF(QPointF(0, 0), paper.size()));
    if (!view) {
        showAlert(text("ERROR_MSG"),
                  text("ERROR_NOT_PRINT_LOG").arg(text("LOG_PRINT_PAGE_TOO_SMALL")));
        emit printFinished(false);
        return;
    }
    // Page indexes count from 0 and include the last. For a log of 10 pages, a range of 3 to 5
    // gives first 2 and last 4; a range of 3 to 20 keeps last at 9. Without a page range, or with
    // a first page of 0, the whole log is printed.
    int first = 0, last = view->layout().pageCount - 1;
    if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
        first = printer->fromPage() - 1;
        last = std::min(last, printer->toPage() - 1);
    }
    auto printed = std::make_shared<std::atomic<bool>>(false);
    // The thread has its own printer and snapshot; the window may go meanwhile.
    QThread* thread = QThread::create(
        [printer, view, printed, first, last] { *printed = view->print(*printer, first, last); });
    // Runs on the window's thread, as in saveToPath; if the window has gone, the job still prints
    // but nothing is reported.
    connect(thread, &QThread::finished, this, [this, printed] {
        if (!*printed)
            showAlert(text("ERROR_MSG"), text("ERROR_NOT_PRINT_LOG").arg(text("LOG_PRINT_FAILED")));
        emit printFinished(*printed);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
