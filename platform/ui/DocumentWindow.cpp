/*
 * Ties a main window to its document: title, File and Edit menus, sheets and closing. Menu
 * commands look up windowDocument() when they are triggered and pass it to DocumentUI, while edit
 * commands go to whatever has the focus in this window. Signals of the document, the focus and the
 * clipboard keep the title and the menu items current. Sheets that edit are counted, and while one
 * is open the document is held in a modal session and requests to close the window are turned
 * down.
 */
#include "platform/ui/DocumentWindow.h"

#include "platform/Document.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentUI.h"
#include "platform/ui/EditActions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

DocumentWindow::DocumentWindow(QWidget* parent) : QMainWindow(parent) {}

DocumentWindow::~DocumentWindow()
{
    // Focus moves while the widgets go: no call may reach this half-gone window.
    disconnect(m_focusConnection);
    disconnect(m_clipboardConnection);
    // A sheet still open goes with the window; its session ends here.
    while (m_sheets > 0)
        endSheetSession();
}

void DocumentWindow::attachDocument(Document* document)
{
    // Cuts the old document's connections first, so attaching again does not double them and
    // attaching null just detaches.
    disconnect(m_changeConnection);
    disconnect(m_nameConnection);
    disconnect(m_saveConnection);
    if (document) {
        m_saveConnection = connect(
            document, &Document::saveProblem, this, [this](const QString& text, bool saved) {
                // Saved after every scheduled run: one alert of it is enough.
                for (QMessageBox* open : findChildren<QMessageBox*>())
                    if (open->isVisible() && open->text() == text) return;
                DocumentUI::showAlert(
                    this,
                    Strings::localized(saved ? QStringLiteral("DOC_SAVED_INCOMPLETE")
                                             : QStringLiteral("DOC_SAVE_FAILED")),
                    text, DocumentUI::AlertKind::Warning);
            });
        m_changeConnection = connect(document, &Document::changeCountChanged, this, [this] {
            updateTitle();
            updateDocumentActions();
        });
        m_nameConnection =
            connect(document, &Document::fileNameChanged, this, [this] { updateTitle(); });
    }
    // Reads windowDocument() and not the argument, so that must already answer the new document
    // when this runs.
    updateTitle();
}

void DocumentWindow::updateTitle()
{
    Document* document = windowDocument();
    if (!document) return;
    // Qt replaces [*] with the modified mark, or with nothing, according to setWindowModified().
    setWindowTitle(document->displayName() + QStringLiteral("[*]"));
    setWindowModified(document->isDocumentEdited());
    if (!document->fileName().isEmpty()) setWindowFilePath(document->fileName());
}

void DocumentWindow::openSheet(QDialog* dialog, std::function<void(QDialog*, int)> done,
                               SheetRole role)
{
    // The flags must be passed along: setParent() without them would clear the window type and
    // embed the dialog in the window as a plain child.
    dialog->setParent(this, dialog->windowFlags() | Qt::Sheet);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool holds = role == SheetRole::Edits;
    if (holds) beginSheetSession();
    // The callback may close the document and destroy this window, hence the guarded pointer. In
    // that case the destructor has already ended the session. Otherwise the session lasts until
    // the callback is through.
    QPointer<DocumentWindow> self(this);
    connect(dialog, &QDialog::finished, this, [self, dialog, done, holds](int result) {
        if (done) done(dialog, result);
        if (self && holds) self->endSheetSession();
    });
    dialog->open();
}

void DocumentWindow::beginSheetSession()
{
    // Only the first sheet picks the document. Further ones add sessions to that same document, so
    // each begin is matched by an end on it: two open sheets mean two sessions.
    if (m_sheets++ == 0) m_sessionDocument = windowDocument();
    if (m_sessionDocument) m_sessionDocument->beginModalSession();
}

void DocumentWindow::endSheetSession()
{
    // A call without an open session does nothing, so the count cannot fall below zero.
    if (m_sheets == 0) return;
    --m_sheets;
    // The document the sessions began on, even when the window has let it go since.
    if (m_sessionDocument) m_sessionDocument->endModalSession();
}

QMenu* DocumentWindow::makeFileMenu()
{
    QMenu* menu = menuBar()->addMenu(Strings::localized(QStringLiteral("MENU_FILE")));
    // Returns the action so that the items whose state changes later can be kept in members.
    auto add = [&](const char* key, QKeySequence shortcut, void (DocumentWindow::*slot)()) {
        QAction* action = menu->addAction(Strings::localized(QString::fromLatin1(key)));
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add("MENU_NEW", QKeySequence::New, &DocumentWindow::newDocument);
    add("MENU_OPEN", QKeySequence::Open, &DocumentWindow::openDocument);
    menu->addSeparator();
    add("MENU_CLOSE", QKeySequence::Close, &DocumentWindow::performClose);
    m_save = add("MENU_SAVE", QKeySequence::Save, &DocumentWindow::saveDocument);
    add("MENU_SAVE_AS", QKeySequence::SaveAs, &DocumentWindow::saveDocumentAs);
    m_revert = add("MENU_REVERT", QKeySequence(), &DocumentWindow::revertDocumentToSaved);
    menu->addSeparator();
    QAction* quit = add("MENU_QUIT", QKeySequence::Quit, &DocumentWindow::terminate);
    // On macOS this role moves the item to the application menu.
    quit->setMenuRole(QAction::QuitRole);
    // Refreshed when the menu opens as well, since not every change that matters comes with a
    // signal.
    connect(menu, &QMenu::aboutToShow, this, &DocumentWindow::updateDocumentActions);
    updateDocumentActions();
    return menu;
}

QMenu* DocumentWindow::makeEditMenu()
{
    QMenu* menu = menuBar()->addMenu(Strings::localized(QStringLiteral("MENU_EDIT")));
    m_undo = menu->addAction(Strings::localized(QStringLiteral("MENU_UNDO")));
    m_undo->setShortcut(QKeySequence::Undo);
    // Looks the document up at the time of the click, so the item works on whichever one the
    // window has then.
    connect(m_undo, &QAction::triggered, this, [this] {
        if (Document* document = windowDocument()) document->undoManager().undo();
        updateDocumentActions();
    });
    m_redo = menu->addAction(Strings::localized(QStringLiteral("MENU_REDO")));
    m_redo->setShortcut(QKeySequence::Redo);
    connect(m_redo, &QAction::triggered, this, [this] {
        if (Document* document = windowDocument()) document->undoManager().redo();
        updateDocumentActions();
    });
    menu->addSeparator();
    // The order must match the values of EditAction: the position here is the index into
    // m_editActions, and editAction() and updateEditActions() convert between the two by a cast.
    const std::pair<const char*, EditAction> items[] = {{"MENU_CUT", EditAction::Cut},
                                                        {"MENU_COPY", EditAction::Copy},
                                                        {"MENU_PASTE", EditAction::Paste},
                                                        {"MENU_DELETE", EditAction::Delete}};
    const QKeySequence::StandardKey keys[] = {QKeySequence::Cut, QKeySequence::Copy,
                                              QKeySequence::Paste, QKeySequence::Delete};
    for (int i = 0; i < 4; ++i) {
        QAction* action = menu->addAction(Strings::localized(QString::fromLatin1(items[i].first)));
        action->setShortcut(keys[i]);
        const EditAction which = items[i].second;
        connect(action, &QAction::triggered, this, [this, which] { performEditAction(which); });
        m_editActions[i] = action;
    }
    connect(menu, &QMenu::aboutToShow, this, &DocumentWindow::updateDocumentActions);
    // Both senders outlive the window, so the connections are kept for the destructor to cut.
    m_focusConnection =
        connect(qApp, &QApplication::focusChanged, this, &DocumentWindow::updateEditActions);
    m_clipboardConnection = connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                                    &DocumentWindow::updateEditActions);
    updateEditActions();
    return menu;
}

QAction* DocumentWindow::editAction(EditAction action) const
{
    return m_editActions[int(action)];
}

namespace {

// A text field of the window, which edits by itself.
QWidget* focusedTextField(QWidget* window)
{
    QWidget* focus = QApplication::focusWidget();
    // The focus is looked up for the whole application, so a field in another window or in a
    // dialog does not count.
    if (!focus || focus->window() != window) return nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus))
        return focus;
    return nullptr;
}

EditActionTarget* focusedTarget(QWidget* window)
{
    QWidget* focus = QApplication::focusWidget();
    // The same window test as for text fields, so an edit command never acts on another window's
    // target.
    if (!focus || focus->window() != window) return nullptr;
    return EditActionTarget::forWidget(focus);
}

} // namespace

void DocumentWindow::updateEditActions()
{
    // A target takes precedence over a text field: when there is one, its own validation decides
    // about each item.
    EditActionTarget* target = focusedTarget(this);
    const bool textField = focusedTextField(this) != nullptr;
    for (int i = 0; i < 4; ++i) {
        // makeFileMenu() already leads here through updateDocumentActions(), possibly before the
        // Edit menu has been made.
        if (!m_editActions[i]) continue;
        // A text field handles its own keys; the items stay available for it.
        m_editActions[i]->setEnabled(target ? target->validateEditAction(EditAction(i))
                                            : textField);
    }
}

void DocumentWindow::performEditAction(EditAction action)
{
    if (EditActionTarget* target = focusedTarget(this)) {
        // Validated again, because the item's state may date from the last focus or clipboard
        // change and the selection may have changed since.
        if (target->validateEditAction(action)) target->performEditAction(action);
        updateEditActions();
        return;
    }
    QWidget* field = focusedTextField(this);
    if (!field) return;
    // The three classes have no common slot for deleting. In a line edit without a selection,
    // del() removes the character after the cursor; the two text editors remove only a selection.
    if (action == EditAction::Delete) {
        if (auto* line = qobject_cast<QLineEdit*>(field))
            line->del();
        else if (auto* text = qobject_cast<QTextEdit*>(field))
            text->textCursor().removeSelectedText();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
            plain->textCursor().removeSelectedText();
        return;
    }
    // All three classes have these slots, so they can be called by name without casting. Delete
    // has returned above, so the index stays within the three entries.
    static const char* const methods[] = {"cut", "copy", "paste"};
    QMetaObject::invokeMethod(field, methods[int(action)]);
}

void DocumentWindow::updateDocumentActions()
{
    Document* document = windowDocument();
    // Reverting needs both unsaved changes and a file to read again. The item is null until the
    // File menu exists.
    if (m_revert)
        m_revert->setEnabled(document && document->isDocumentEdited() &&
                             !document->fileName().isEmpty());
    updateEditActions();
    // Without a document the undo and redo items keep their last state.
    if (!document) return;
    UndoManager& undo = document->undoManager();
    if (m_undo) {
        m_undo->setEnabled(undo.canUndo());
        // The step's name goes into the item's text. A step without one gets the plain wording,
        // not a gap where the name would be.
        const QString name = undo.undoActionName();
        m_undo->setText(name.isEmpty()
                            ? Strings::localized(QStringLiteral("MENU_UNDO"))
                            : Strings::localized(QStringLiteral("MENU_UNDO_NAMED")).arg(name));
    }
    if (m_redo) {
        m_redo->setEnabled(undo.canRedo());
        const QString name = undo.redoActionName();
        m_redo->setText(name.isEmpty()
                            ? Strings::localized(QStringLiteral("MENU_REDO"))
                            : Strings::localized(QStringLiteral("MENU_REDO_NAMED")).arg(name));
    }
}

void DocumentWindow::newDocument()
{
    DocumentUI::newDocument();
}

void DocumentWindow::openDocument()
{
    DocumentUI::openDocument(this);
}

void DocumentWindow::saveDocument()
{
    if (Document* document = windowDocument()) DocumentUI::saveDocument(*document, this);
}

void DocumentWindow::saveDocumentAs()
{
    if (Document* document = windowDocument()) DocumentUI::saveDocumentAs(*document, this);
}

void DocumentWindow::revertDocumentToSaved()
{
    if (Document* document = windowDocument()) DocumentUI::revertDocumentToSaved(*document, this);
}

void DocumentWindow::performClose()
{
    // An editing sheet has to be finished first, so a second question cannot be stacked on it.
    // Alerts that only inform are not counted and do not prevent closing.
    if (m_sheets > 0) return;
    if (Document* document = windowDocument())
        DocumentUI::closeDocument(*document, this);
    else
        close();
}

void DocumentWindow::terminate()
{
    // Runs only once no document with unsaved changes is left and nobody has cancelled. The lambda
    // captures nothing, because the review may already have closed this window's document and the
    // window with it.
    DocumentUI::reviewUnsavedDocumentsAndQuit([] {
        DocumentController::shared().closeAllDocuments();
        QCoreApplication::quit();
    });
}

void DocumentWindow::closeEvent(QCloseEvent* event)
{
    Document* document = windowDocument();
    // Without a document there is nothing to ask about, and performClose() relies on this when it
    // calls close().
    if (!document) {
        event->accept();
        return;
    }
    // The question comes first; the document closes only when the user lets it.
    event->ignore();
    // Closing the window and the menu's Close end in the same question. If the user agrees, the
    // controller closes the document later, outside this event.
    if (m_sheets == 0) DocumentUI::closeDocument(*document, this);
}

void DocumentWindow::changeEvent(QEvent* event)
{
    // The event comes for gaining and for losing activation. Only gaining it makes this document
    // the current one, so the last active document stays current while a window without one is in
    // front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        if (Document* document = windowDocument())
            DocumentController::shared().setCurrentDocument(document);
    QMainWindow::changeEvent(event);
}
