#pragma once
// The document framework's core: file name, change count, undo, read, write
// and revert. Windows attach to it later; everything here works without them.

#include "platform/UndoManager.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class Document : public QObject
{
    Q_OBJECT
public:
    enum ChangeType { ChangeDone, ChangeUndone, ChangeCleared, ChangeRedone };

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

signals:
    void changeCountChanged(int count);
    void fileNameChanged(const QString& path);

protected:
    void setLastFileError(const QString& text) { m_lastFileError = text; }

private:
    QString m_fileName;
    QString m_lastFileError;
    int m_changeCount = 0;
    int m_untitledNumber = 1;
    std::unique_ptr<UndoManager> m_undoManager;
};

// Keeps the open documents, makes new ones and opens files.
class DocumentController
{
public:
    using Factory = std::function<std::shared_ptr<Document>()>;

    static DocumentController& shared();

    void setDocumentFactory(Factory factory) { m_factory = std::move(factory); }

    std::shared_ptr<Document> makeUntitledDocument();
    // An open document of that file, or the file read into a new document;
    // none with `error` set when the file cannot be read.
    std::shared_ptr<Document> openDocument(const QString& path, QString* error);
    void addDocument(std::shared_ptr<Document> document);
    void removeDocument(Document* document);
    void closeAllDocuments();

    const std::vector<std::shared_ptr<Document>>& documents() const { return m_documents; }
    std::shared_ptr<Document> documentForFile(const QString& path) const;
    std::shared_ptr<Document> currentDocument() const;
    void setCurrentDocument(Document* document);

private:
    Factory m_factory;
    std::vector<std::shared_ptr<Document>> m_documents;
    Document* m_current = nullptr;
    int m_untitledCount = 0;
};
