/*
 * Tracks a document's windows, file name and unsaved changes, and keeps the list of open documents
 * with the current one. Undo manager callbacks feed the change count, which a save or revert
 * resets. Work that must not run under a dialog waits in a queue until the last modal session
 * ends. The controller creates documents through its factory and lists an opened one only after
 * its file was read. Closing marks the document first, then detaches its windows, then drops it
 * from the list.
 */
#include "platform/Document.h"

#include "platform/NotificationCenter.h"

#include <QFileInfo>
#include <QThread>

Document::Document() : m_undoManager(std::make_unique<UndoManager>())
{
    m_undoManager->setChangeCallback([this](UndoManager::Change change) {
        switch (change) {
        case UndoManager::Change::Done:
            updateChangeCount(ChangeDone);
            break;
        case UndoManager::Change::Undone:
            updateChangeCount(ChangeUndone);
            break;
        case UndoManager::Change::Redone:
            updateChangeCount(ChangeRedone);
            break;
        }
    });
}

// Leaves the document's list, which holds plain pointers and would otherwise keep one to a
// destroyed controller.
WindowController::~WindowController()
{
    if (m_document) m_document->removeWindowController(this);
}

Document::~Document()
{
    // Clears each controller's back pointer, so one that outlives the document does not call into
    // it from its own destructor.
    removeAllWindowControllers();
}

void Document::addWindowController(WindowController* controller)
{
    if (!controller || controller->m_document == this) return;
    // A controller belongs to one document at a time: the old one lets go, and documentDetached()
    // runs, before the new link is made.
    if (controller->m_document) controller->m_document->removeWindowController(controller);
    controller->m_document = this;
    m_windowControllers.push_back(controller);
}

void Document::removeWindowController(WindowController* controller)
{
    if (!controller || controller->m_document != this) return;
    std::erase(m_windowControllers, controller);
    controller->m_document = nullptr;
    // Comes last, when both links are already cut: a controller that destroys itself in here no
    // longer calls back into this document.
    controller->documentDetached();
}

void Document::removeAllWindowControllers()
{
    // Takes the last entry afresh each round instead of iterating, because documentDetached() may
    // remove further controllers from the list.
    while (!m_windowControllers.empty())
        removeWindowController(m_windowControllers.back());
}

void Document::showWindows()
{
    // Iterates over a copy, so a showWindow() that adds or removes controllers does not invalidate
    // the loop.
    const auto controllers = m_windowControllers;
    for (WindowController* controller : controllers)
        controller->showWindow();
}

void Document::beginModalSession()
{
    ++m_modalSessions;
}

void Document::endModalSession()
{
    if (m_modalSessions == 0) return;
    if (--m_modalSessions > 0) return;
    // Work may open a dialog again; what it defers waits for that one.
    while (m_modalSessions == 0 && !m_afterModal.empty()) {
        // Taken off the queue before it runs, because the work may change the queue or open and
        // close a session of its own, which enters this loop again.
        auto work = std::move(m_afterModal.front().second);
        m_afterModal.erase(m_afterModal.begin());
        work();
    }
}

// Runs the work at once when no session is open, otherwise queues it. Work with the same non-null
// key replaces the waiting one but keeps its place: queuing A, B and then a new A runs the new A,
// then B. Work with a null key is never merged.
void Document::performAfterModalSessions(std::function<void()> work, const void* key)
{
    if (!work) return;
    if (m_modalSessions == 0) {
        work();
        return;
    }
    if (key)
        for (auto& pending : m_afterModal)
            if (pending.first == key) {
                pending.second = std::move(work);
                return;
            }
    m_afterModal.emplace_back(key, std::move(work));
}

bool Document::isWorkWaiting(const void* key) const
{
    // Null marks work without a key, so it matches nothing. Work that is already running has left
    // the queue and does not count.
    if (!key) return false;
    for (const auto& pending : m_afterModal)
        if (pending.first == key) return true;
    return false;
}

void Document::setFileName(const QString& path)
{
    if (path == m_fileName) return;
    m_fileName = path;
    emit fileNameChanged(path);
}

QString Document::displayName() const
{
    // Only the last suffix is dropped: "plan.v2.txt" shows as "plan.v2".
    if (!m_fileName.isEmpty()) return QFileInfo(m_fileName).completeBaseName();
    if (m_untitledNumber <= 1) return QStringLiteral("Untitled");
    return QStringLiteral("Untitled %1").arg(m_untitledNumber);
}

void Document::updateChangeCount(ChangeType change)
{
    // The count is changed only on the document's own thread. A call from another thread is queued
    // there and returns before the count has changed; it is dropped if the document is destroyed
    // first.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, change] { updateChangeCount(change); }, Qt::QueuedConnection);
        return;
    }
    switch (change) {
    case ChangeDone:
    case ChangeRedone:
        ++m_changeCount;
        break;
    case ChangeUndone:
        // May go below zero: undoing one step after a save gives -1, and redoing it returns to 0,
        // the saved state.
        --m_changeCount;
        break;
    case ChangeCleared:
        m_changeCount = 0;
        break;
    }
    emit changeCountChanged(m_changeCount);
}

bool Document::revertToSavedFromFile(const QString& path, const QString& type)
{
    return readFromFile(path, type);
}

bool Document::saveDocument()
{
    if (m_fileName.isEmpty()) {
        m_lastFileError = QStringLiteral("The document has no file yet.");
        return false;
    }
    return saveDocumentTo(m_fileName);
}

bool Document::saveDocumentTo(const QString& path)
{
    m_lastFileError.clear();
    m_lastSaveWarning.clear();
    if (!writeToFile(path, fileType())) {
        // A more specific text set by writeToFile() is kept; this one only fills the gap.
        if (m_lastFileError.isEmpty())
            m_lastFileError = QStringLiteral("The document could not be saved as “%1”.").arg(path);
        emit saveProblem(m_lastFileError, false);
        return false;
    }
    // Name and count change only after a successful write, so a failed save leaves both as they
    // were.
    setFileName(path);
    updateChangeCount(ChangeCleared);
    if (!m_lastSaveWarning.isEmpty()) {
        // Saved, but not whole: it is asked about again before it closes.
        updateChangeCount(ChangeDone);
        emit saveProblem(m_lastSaveWarning, true);
    }
    return true;
}

bool Document::readDocument(const QString& path)
{
    m_lastFileError.clear();
    if (!readFromFile(path, fileType())) {
        if (m_lastFileError.isEmpty())
            m_lastFileError = QStringLiteral("The document “%1” could not be opened.").arg(path);
        return false;
    }
    setFileName(path);
    return true;
}

bool Document::revertDocumentToSaved()
{
    if (m_fileName.isEmpty()) return false;
    m_lastFileError.clear();
    if (!revertToSavedFromFile(m_fileName, fileType())) {
        if (m_lastFileError.isEmpty())
            m_lastFileError =
                QStringLiteral("The document “%1” could not be reverted.").arg(m_fileName);
        return false;
    }
    // Undo steps refer to the state that the read replaced.
    m_undoManager->removeAllActions();
    updateChangeCount(ChangeCleared);
    return true;
}

DocumentController& DocumentController::shared()
{
    static DocumentController controller;
    return controller;
}

std::shared_ptr<Document> DocumentController::makeUntitledDocument()
{
    if (!m_factory) return nullptr;
    auto document = m_factory();
    if (!document) return nullptr;
    // The number advances only when the factory delivers a document, so a failed attempt leaves no
    // gap.
    document->setUntitledNumber(++m_untitledCount);
    addDocument(document);
    return document;
}

std::shared_ptr<Document> DocumentController::newDocument()
{
    auto document = makeUntitledDocument();
    if (!document) return nullptr;
    document->makeWindowControllers();
    document->showWindows();
    return document;
}

std::shared_ptr<Document> DocumentController::openDocumentAndDisplay(const QString& path,
                                                                     QString* error)
{
    // Asked before opening, since afterwards the lookup would find the document in either case.
    // One that was already open only has its windows shown.
    const bool wasOpen = documentForFile(path) != nullptr;
    auto document = openDocument(path, error);
    if (!document) return nullptr;
    if (!wasOpen && document->windowControllers().empty()) document->makeWindowControllers();
    document->showWindows();
    return document;
}

std::shared_ptr<Document> DocumentController::openDocument(const QString& path, QString* error)
{
    const QString canonical = QFileInfo(path).absoluteFilePath();
    if (auto open = documentForFile(canonical)) return open;
    if (!m_factory) {
        if (error) *error = QStringLiteral("No document type is available.");
        return nullptr;
    }
    auto document = m_factory();
    if (!document) {
        if (error) *error = QStringLiteral("No document type is available.");
        return nullptr;
    }
    if (!document->readDocument(canonical)) {
        if (error) *error = document->lastFileError();
        return nullptr;
    }
    // Listed only once its file was read; a document that fails to read is released on return and
    // no observer hears of it.
    addDocument(document);
    return document;
}

void DocumentController::addDocument(std::shared_ptr<Document> document)
{
    if (!document) return;
    for (const auto& d : m_documents)
        if (d == document) return;
    m_documents.push_back(document);
    // A newly listed document becomes the current one; adding a listed one again changes nothing
    // and posts nothing.
    m_current = document.get();
    NotificationCenter::defaultCenter().post(DocumentsChangedNotification, this);
}

void DocumentController::removeDocument(Document* document)
{
    if (m_current == document) m_current = nullptr;
    const size_t before = m_documents.size();
    std::erase_if(m_documents, [document](const auto& d) { return d.get() == document; });
    // The most recently added of the remaining documents takes over: with A, B and C open,
    // removing a current C makes B current.
    if (!m_current && !m_documents.empty()) m_current = m_documents.back().get();
    if (m_documents.size() != before)
        NotificationCenter::defaultCenter().post(DocumentsChangedNotification, this);
}

void DocumentController::closeDocument(Document* document)
{
    if (!document) return;
    // Held until the windows are gone, which may be the last other reference.
    std::shared_ptr<Document> keep;
    for (const auto& d : m_documents)
        if (d.get() == document) keep = d;
    // Set before the windows go, so that code run by their detaching can already see that the
    // document is closing.
    document->setClosing(true);
    document->removeAllWindowControllers();
    removeDocument(document);
    if (m_documents.empty() && m_lastDocumentClosed) m_lastDocumentClosed();
}

void DocumentController::closeAllDocuments()
{
    m_current = nullptr;
    // The list is emptied before observers and windows are told, so they find no open documents.
    // The local vector keeps the documents alive until their windows are detached.
    auto documents = std::move(m_documents);
    m_documents.clear();
    for (const auto& d : documents)
        d->setClosing(true);
    if (!documents.empty())
        NotificationCenter::defaultCenter().post(DocumentsChangedNotification, this);
    for (const auto& d : documents)
        d->removeAllWindowControllers();
}

bool DocumentController::hasEditedDocuments() const
{
    for (const auto& d : m_documents)
        if (d->isDocumentEdited()) return true;
    return false;
}

std::shared_ptr<Document> DocumentController::documentForFile(const QString& path) const
{
    const QString canonical = QFileInfo(path).absoluteFilePath();
    // Compares absolute paths, so a relative path finds its open document; untitled ones are
    // skipped.
    for (const auto& d : m_documents)
        if (!d->fileName().isEmpty() && QFileInfo(d->fileName()).absoluteFilePath() == canonical)
            return d;
    return nullptr;
}

std::shared_ptr<Document> DocumentController::currentDocument() const
{
    // The stored pointer is only compared, never followed; one that is not in the list answers
    // null.
    for (const auto& d : m_documents)
        if (d.get() == m_current) return d;
    return nullptr;
}

void DocumentController::setCurrentDocument(Document* document)
{
    m_current = document;
}
