#pragma once
// The widget side of a document's window: its title and edited mark, the
// unsaved-changes question on close, and its sheets, which count as the
// document's modal dialogs while they are open.

#include <QMainWindow>
#include <QPointer>
#include <functional>

#include "platform/Document.h"
#include "platform/ui/EditActions.h"
class QAction;
class QMenu;

class DocumentWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit DocumentWindow(QWidget* parent = nullptr);
    ~DocumentWindow() override;

    virtual Document* windowDocument() const = 0;

    // A sheet that asks or edits holds the document's timed work (its runs)
    // until it closes; one that only informs does not.
    enum class SheetRole
    {
        Edits,
        Informs
    };
    // Runs the dialog window-modal on this window without blocking; `done`
    // gets the dialog's result before the document's modal session ends.
    void openSheet(QDialog* dialog, std::function<void(QDialog* dialog, int result)> done = {},
                   SheetRole role = SheetRole::Edits);
    void beginSheetSession();
    void endSheetSession();
    int openSheets() const { return m_sheets; }

    // The File menu's document actions, made once per window.
    QMenu* makeFileMenu();
    QMenu* makeEditMenu();
    QAction* saveAction() const { return m_save; }
    QAction* undoAction() const { return m_undo; }
    QAction* redoAction() const { return m_redo; }
    QAction* editAction(EditAction action) const;
    // Cut, Copy, Paste and Delete follow the focused view; a view calls this
    // when what it can do changes.
    void updateEditActions();
    void performEditAction(EditAction action);

public slots:
    void newDocument();
    void openDocument();
    void saveDocument();
    void saveDocumentAs();
    void revertDocumentToSaved();
    // Closes the window, asking first when the document has unsaved changes.
    void performClose();
    void terminate();

protected:
    // Ties the window's title and edited mark to the document.
    void attachDocument(Document* document);
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void updateDocumentActions();

private:
    void updateTitle();

    QMetaObject::Connection m_changeConnection;
    QMetaObject::Connection m_nameConnection;
    QMetaObject::Connection m_saveConnection;
    int m_sheets = 0;
    QPointer<Document> m_sessionDocument;
    QAction* m_save = nullptr;
    QAction* m_revert = nullptr;
    QAction* m_undo = nullptr;
    QAction* m_redo = nullptr;
    QAction* m_editActions[4] = {};
    QMetaObject::Connection m_focusConnection;
    QMetaObject::Connection m_clipboardConnection;
};
