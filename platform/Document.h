#pragma once
// The document framework's core: file name, change count, undo, read, write
// and revert. Windows attach to it later; everything here works without them.

#include "platform/UndoManager.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class Document;

// What the framework needs of a document's window; the widgets live elsewhere.
class WindowController
{
public:
    virtual ~WindowController();

    Document* document() const { return m_document; }
    virtual void showWindow() = 0;
    // The window's frame in screen coordinates.
    virtual QRectF windowFrame() const = 0;
    // The document let the controller go (closed or freed); the window goes too.
    virtual void documentDetached() = 0;

private:
    friend class Document;
    Document* m_document = nullptr;
};

class Document : public QObject
{
    Q_OBJECT
public:
    enum ChangeType
    {
        ChangeDone,
        ChangeUndone,
        ChangeCleared,
        ChangeRedone
    };

    Document();
    ~Document() override;

    QString fileName() const { return m_fileName; }
    void setFileName(const QString& path);
    // The file's name without its folder and extension, or "Untitled" with a number.
    QString displayName() const;
    void setUntitledNumber(int number) { m_untitledNumber = number; }

    // Callable from any thread; applied on the document's thread.
    void updateChangeCount(ChangeType change);
    int changeCount() const { return m_changeCount; }
    bool isDocumentEdited() const { return m_changeCount != 0; }

    UndoManager& undoManager() { return *m_undoManager; }

    virtual QString fileType() const = 0;
    virtual bool writeToFile(const QString& path, const QString& type) = 0;
    virtual bool readFromFile(const QString& path, const QString& type) = 0;
    virtual bool revertToSavedFromFile(const QString& path, const QString& type);

    // Save to the current file name; the change count is cleared on success.
    bool saveDocument();
    bool saveDocumentTo(const QString& path);
    bool readDocument(const QString& path);
    // Reads the file again; the undo history goes with the replaced state.
    bool revertDocumentToSaved();

    // The reason of the last failed read or write, for the user.
    QString lastFileError() const { return m_lastFileError; }

    // Windows. The document does not own its controllers; a removed one is told.
    const std::vector<WindowController*>& windowControllers() const { return m_windowControllers; }
    void addWindowController(WindowController* controller);
    virtual void removeWindowController(WindowController* controller);
    void removeAllWindowControllers();
    virtual void makeWindowControllers() {}
    void showWindows();

    // Modal dialogs (sheets) open on the document's window. Work that a timer
    // starts waits for them, so it never runs under a dialog that holds what it needs.
    void beginModalSession();
    void endModalSession();
    bool hasModalSession() const { return m_modalSessions > 0; }
    // Runs `work` now when no modal dialog is open, else when the last one closes.
    // A later request with the same non-null key replaces a waiting one.
    void performAfterModalSessions(std::function<void()> work, const void* key = nullptr);
    // Whether work of that key waits for the modal dialogs to close.
    bool isWorkWaiting(const void* key) const;

    // What the last save could not keep although the file was written (a
    // password the keyring refused); empty when it kept everything.
    QString lastSaveWarning() const { return m_lastSaveWarning; }

    // From the close request (the unsaved-changes question included) until the
    // document is gone, or the close was cancelled.
    bool isClosing() const { return m_closing; }
    void setClosing(bool closing) { m_closing = closing; }

signals:
    void changeCountChanged(int count);
    void fileNameChanged(const QString& path);
    // A save failed (`saved` false), or wrote the file but could not keep
    // everything; the document's window shows it.
    void saveProblem(const QString& text, bool saved);

protected:
    void setLastFileError(const QString& text) { m_lastFileError = text; }
    // Set by writeToFile: the file was written, but the document keeps its
    // changed mark, so that it is saved again.
    void setSaveWarning(const QString& text) { m_lastSaveWarning = text; }

private:
    QString m_fileName;
    QString m_lastFileError;
    QString m_lastSaveWarning;
    int m_changeCount = 0;
    int m_untitledNumber = 1;
    std::unique_ptr<UndoManager> m_undoManager;
    std::vector<WindowController*> m_windowControllers;
    int m_modalSessions = 0;
    std::vector<std::pair<const void*, std::function<void()>>> m_afterModal;
    bool m_closing = false;
};

// Keeps the open documents, makes new ones and opens files.
class DocumentController
{
public:
    using Factory = std::function<std::shared_ptr<Document>()>;
    // Posted (object: the controller) whenever a document joins or leaves the list.
    static inline const QString DocumentsChangedNotification =
        QStringLiteral("DocumentControllerDocumentsChanged");

    static DocumentController& shared();

    void setDocumentFactory(Factory factory) { m_factory = std::move(factory); }
    // The document type that the open and save dialogs offer.
    void setDocumentFileType(const QString& description, const QString& extension)
    {
        m_typeDescription = description;
        m_typeExtension = extension;
    }
    QString documentTypeDescription() const { return m_typeDescription; }
    QString documentTypeExtension() const { return m_typeExtension; }

    std::shared_ptr<Document> makeUntitledDocument();
    // A new untitled document with its windows shown.
    std::shared_ptr<Document> newDocument();
    // Opens the file (or finds it open) and shows its windows.
    std::shared_ptr<Document> openDocumentAndDisplay(const QString& path, QString* error);
    // An open document of that file, or the file read into a new document;
    // none with `error` set when the file cannot be read.
    std::shared_ptr<Document> openDocument(const QString& path, QString* error);
    void addDocument(std::shared_ptr<Document> document);
    void removeDocument(Document* document);
    // Lets the document's windows go, then the document; nothing is asked.
    // When it was the last open document, the last-document handler runs.
    void closeDocument(Document* document);
    void setLastDocumentClosedHandler(std::function<void()> handler)
    {
        m_lastDocumentClosed = std::move(handler);
    }
    void closeAllDocuments();
    bool hasEditedDocuments() const;

    const std::vector<std::shared_ptr<Document>>& documents() const { return m_documents; }
    std::shared_ptr<Document> documentForFile(const QString& path) const;
    std::shared_ptr<Document> currentDocument() const;
    void setCurrentDocument(Document* document);

private:
    Factory m_factory;
    std::function<void()> m_lastDocumentClosed;
    QString m_typeDescription;
    QString m_typeExtension;
    std::vector<std::shared_ptr<Document>> m_documents;
    Document* m_current = nullptr;
    int m_untitledCount = 0;
};
