#pragma once
// The document framework's questions and dialogs: open and save panels, the
// unsaved-changes question on close and on quit, revert. Every dialog is a
// sheet on the document's window, shown without blocking.

#include <QString>
#include <QStringList>
#include <functional>

class Document;
class QDialog;
class QWidget;

namespace DocumentUI {

// Asks about unsaved changes when there are any: Save, Don't Save or Cancel.
// `done` gets true when the document may close (saved or changes discarded).
void askToSaveChanges(Document& document, QWidget* window, std::function<void(bool mayClose)> done);
// Saves to the document's file, or asks for one first; `done` gets whether it was saved.
void saveDocument(Document& document, QWidget* window, std::function<void(bool saved)> done = {});
void saveDocumentAs(Document& document, QWidget* window, std::function<void(bool saved)> done = {});
// Asks, then reads the saved file again.
void revertDocumentToSaved(Document& document, QWidget* window);
// Asks when needed, then closes the document and its windows.
void closeDocument(Document& document, QWidget* window);

void newDocument();
// The open panel; the chosen files open in their windows.
void openDocument(QWidget* parent);
// Opens the files (or brings their windows forward); a failure is shown.
void openFiles(const QStringList& paths, QWidget* parent = nullptr);

// Asks about every document with unsaved changes, one after another; `quit`
// runs when none of them was cancelled.
void reviewUnsavedDocumentsAndQuit(std::function<void()> quit);

// Runs the dialog as a sheet on the window when it is a document window, else
// window-modal to it (or application-modal without one), and deletes it when it ends.
// Such a sheet holds the document's timed work until it closes.
void runSheet(QWidget* window, QDialog* dialog,
              std::function<void(QDialog* dialog, int result)> done = {});

enum class AlertKind
{
    Information,
    Warning
};
// Shows a message as a sheet on the window (or alone): the text is shown as it
// is. It only informs, so the document's runs go on while it is open.
void showAlert(QWidget* window, const QString& title, const QString& message,
               AlertKind kind = AlertKind::Warning);

// A menu item's text without its mnemonic marks, as a dialog's title.
QString titleFromMenuText(const QString& text);

} // namespace DocumentUI
