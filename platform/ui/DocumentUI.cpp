/*
 * Asks a document's questions and runs its open, save and revert dialogs without blocking, handing
 * the answers to callbacks. The dialogs go through runSheet(), which passes them to the
 * DocumentWindow when there is one and otherwise opens them modally itself. A dialog outlives the
 * function that made it, so the callbacks hold guarded pointers to the document and the window and
 * test the document before using it. Several follow-up steps are queued on the application, so
 * that the sheet that led to them has ended before another one opens.
 */
#include "platform/ui/DocumentUI.h"

#include "platform/Document.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// Runs the dialog as a sheet on the window when it is a document window, else window-modal to it.
void runSheet(QWidget* window, QDialog* dialog, std::function<void(QDialog*, int)> done,
              DocumentWindow::SheetRole role = DocumentWindow::SheetRole::Edits)
{
    // The cast also gives null for a null window, which then takes the application-modal path
    // below.
    if (auto* documentWindow = qobject_cast<DocumentWindow*>(window)) {
        documentWindow->openSheet(dialog, std::move(done), role);
        return;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // The dialog is still valid inside the callback, because deletion on close is deferred to the
    // event loop.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int result) {
        if (done) done(dialog, result);
    });
    dialog->open();
}

QWidget* windowOf(Document& document)
{
    // A controller need not be a widget, hence the cast across types. The first one that is a
    // widget wins; null makes the question application-modal.
    for (WindowController* controller : document.windowControllers())
        if (auto* widget = dynamic_cast<QWidget*>(controller)) return widget;
    return nullptr;
}

QString fileFilter()
{
    const DocumentController& controller = DocumentController::shared();
    if (controller.documentTypeExtension().isEmpty()) return QString();
    // Both values go in with one arg() call, so a percent sign in the description is not taken for
    // a placeholder.
    return text("DOC_FILE_FILTER")
        .arg(controller.documentTypeDescription(), controller.documentTypeExtension());
}

void writeTo(Document& document, QWidget* window, const QString& path,
             std::function<void(bool)> done)
{
    // A document window shows a failure itself, whoever saved.
    const bool hasWindow = qobject_cast<DocumentWindow*>(window) != nullptr;
    const bool saved = document.saveDocumentTo(path);
    // With a document window, `done` gets false at once, as the alert comes from the window's
    // saveProblem connection. Without one, it is called only after the user has closed the box
    // made here.
    if (!saved && !hasWindow) {
        auto* box = new QMessageBox(QMessageBox::Warning, text("DOC_SAVE_FAILED"),
                                    document.lastFileError(), QMessageBox::Ok, window);
        // The error is shown literally: automatic detection could take characters in it for
        // markup.
        box->setTextFormat(Qt::PlainText);
        runSheet(window, box, [done](QDialog*, int) {
            if (done) done(false);
        });
        return;
    }
    if (done) done(saved);
}

// File dialogs start in the home folder, not wherever the program was started.
QString startFolder(const QString& fileName)
{
    return fileName.isEmpty() ? QDir::homePath() : QFileInfo(fileName).absolutePath();
}

} // namespace

namespace DocumentUI {

void runSheet(QWidget* window, QDialog* dialog, std::function<void(QDialog*, int)> done)
{
    ::runSheet(window, dialog, std::move(done));
}

void showAlert(QWidget* window, const QString& title, const QString& message, AlertKind kind)
{
    auto* box = new QMessageBox(kind == AlertKind::Information ? QMessageBox::Information
                                                               : QMessageBox::Warning,
                                title, message, QMessageBox::Ok, window);
    box->setTextFormat(Qt::PlainText);
    ::runSheet(window, box, {}, DocumentWindow::SheetRole::Informs);
}

QString titleFromMenuText(const QString& text)
{
    QString title;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and takes the next character whatever it is: "Save &As" becomes "Save As"
        // and "&&" becomes "&". A single mark at the very end is kept.
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        title += text[i];
    }
    return title;
}

void saveDocumentAs(Document& document, QWidget* window, std::function<void(bool)> done)
{
    auto* dialog = new QFileDialog(window, titleFromMenuText(text("MENU_SAVE_AS")),
                                   startFolder(document.fileName()));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString extension = DocumentController::shared().documentTypeExtension();
    // Completes a name typed without an extension.
    if (!extension.isEmpty()) dialog->setDefaultSuffix(extension);
    if (const QString filter = fileFilter(); !filter.isEmpty()) dialog->setNameFilter(filter);
    // Proposes the current file, or for an untitled document its display name in the home folder.
    if (!document.fileName().isEmpty())
        dialog->selectFile(document.fileName());
    else
        dialog->selectFile(QDir(QDir::homePath()).filePath(document.displayName()));
    QPointer<Document> doc(&document);
    QPointer<QWidget> win(window);
    runSheet(window, dialog, [doc, win, done](QDialog* d, int result) {
        const QStringList files = static_cast<QFileDialog*>(d)->selectedFiles();
        // A cancelled dialog and a document that has gone both count as not saved, so a caller
        // waiting to close gets its answer either way.
        if (!doc || result != QDialog::Accepted || files.isEmpty()) {
            if (done) done(false);
            return;
        }
        writeTo(*doc, win, files.first(), done);
    });
}

void saveDocument(Document& document, QWidget* window, std::function<void(bool)> done)
{
    if (document.fileName().isEmpty())
        saveDocumentAs(document, window, std::move(done));
    else
        writeTo(document, window, document.fileName(), std::move(done));
}

void askToSaveChanges(Document& document, QWidget* window, std::function<void(bool)> done)
{
    // Here the answer comes before the function returns, otherwise only after the dialog ends.
    // Callers must be ready for both, and `done` must be set, as it is called without a test.
    if (!document.isDocumentEdited()) {
        done(true);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QString(),
                                text("DOC_SAVE_CHANGES_TITLE").arg(document.displayName()),
                                QMessageBox::NoButton, window);
    box->setInformativeText(text("DOC_SAVE_CHANGES_INFO"));
    QPushButton* save = box->addButton(text("DOC_SAVE"), QMessageBox::AcceptRole);
    QPushButton* discard = box->addButton(text("DOC_DONT_SAVE"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(text("DOC_CANCEL"), QMessageBox::RejectRole);
    box->setDefaultButton(save);
    // Escape, or closing the box, counts as Cancel.
    box->setEscapeButton(cancel);
    QPointer<Document> doc(&document);
    QPointer<QWidget> win(window);
    runSheet(window, box, [doc, win, save, discard, done](QDialog* d, int) {
        QAbstractButton* clicked = static_cast<QMessageBox*>(d)->clickedButton();
        // Goes by the button and not the result code. Whatever is neither Save nor Don't Save
        // refuses the close, and so does a document that has gone.
        if (!doc || (clicked != save && clicked != discard)) {
            done(false);
        } else if (clicked == discard) {
            done(true);
        } else {
            // The save dialog is a sheet of its own, after this one has gone.
            QMetaObject::invokeMethod(
                qApp,
                [doc, win, done] {
                    // Tested again, since the document can go between queuing and running. The
                    // outcome of the save becomes the answer, so a failed or cancelled save keeps
                    // the document open.
                    if (doc)
                        saveDocument(*doc, win, done);
                    else
                        done(false);
                },
                Qt::QueuedConnection);
        }
    });
}

void revertDocumentToSaved(Document& document, QWidget* window)
{
    // An untitled document has no file to go back to.
    if (document.fileName().isEmpty()) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QString(),
                                text("DOC_REVERT_TITLE").arg(document.displayName()),
                                QMessageBox::NoButton, window);
    box->setInformativeText(text("DOC_REVERT_INFO"));
    QPushButton* revert = box->addButton(text("DOC_REVERT"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(text("DOC_CANCEL"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    QPointer<Document> doc(&document);
    QPointer<QWidget> win(window);
    runSheet(window, box, [doc, win, revert](QDialog* d, int) {
        if (!doc || static_cast<QMessageBox*>(d)->clickedButton() != revert) return;
        // Only a failure needs a message. It is queued so that the alert opens after this
        // question's sheet has ended.
        if (!doc->revertDocumentToSaved())
            QMetaObject::invokeMethod(
                qApp,
                [doc, win] {
                    if (doc) showAlert(win, text("DOC_REVERT_FAILED"), doc->lastFileError());
                },
                Qt::QueuedConnection);
    });
}

void closeDocument(Document& document, QWidget* window)
{
    QPointer<Document> doc(&document);
    // The mark is set before the question and taken back only when the answer is no. On yes it
    // stays set while the controller closes the document.
    document.setClosing(true);
    askToSaveChanges(document, window, [doc](bool mayClose) {
        // The document may have been closed another way while the question was open.
        if (!doc) return;
        if (mayClose)
            DocumentController::shared().closeDocument(doc.data());
        else
            doc->setClosing(false);
    });
}

void newDocument()
{
    DocumentController::shared().newDocument();
}

void openDocument(QWidget* parent)
{
    auto* dialog = new QFileDialog(parent, titleFromMenuText(text("MENU_OPEN")), QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (const QString filter = fileFilter(); !filter.isEmpty()) dialog->setNameFilter(filter);
    QPointer<QWidget> win(parent);
    runSheet(parent, dialog, [win](QDialog* d, int result) {
        if (result != QDialog::Accepted) return;
        const QStringList files = static_cast<QFileDialog*>(d)->selectedFiles();
        // The file list is copied because the dialog is deleted. Opening waits for the event loop,
        // so new windows and alerts do not appear inside the panel's own callback.
        QMetaObject::invokeMethod(
            qApp, [files, win] { openFiles(files, win); }, Qt::QueuedConnection);
    });
}

void openFiles(const QStringList& paths, QWidget* parent)
{
    // A failure does not stop the loop: the remaining files are still opened, and each failed one
    // gets its own alert.
    for (const QString& path : paths) {
        QString error;
        if (!DocumentController::shared().openDocumentAndDisplay(path, &error))
            showAlert(parent, text("DOC_OPEN_FAILED"), error);
    }
}

void reviewUnsavedDocumentsAndQuit(std::function<void()> quit)
{
    // Handles one document per round and looks through the list afresh each time, as documents may
    // come or go while a question is open. With two edited documents the first round asks about
    // one, the second about the other, and the third finds none and calls `quit`.
    std::shared_ptr<Document> edited;
    for (const auto& document : DocumentController::shared().documents())
        if (document->isDocumentEdited()) {
            edited = document;
            break;
        }
    if (!edited) {
        quit();
        return;
    }
    QPointer<Document> doc(edited.get());
    askToSaveChanges(*edited, windowOf(*edited), [doc, quit](bool mayClose) {
        // One Cancel ends the whole chain, and `quit` is not called. A document whose changes were
        // discarded still counts as edited, so it must be closed below or the next round would ask
        // about it again.
        if (!mayClose) return;
        // Asked once: a document the user let go is closed before the next question.
        if (doc) DocumentController::shared().closeDocument(doc.data());
        QMetaObject::invokeMethod(
            qApp, [quit] { reviewUnsavedDocumentsAndQuit(quit); }, Qt::QueuedConnection);
    });
}

} // namespace DocumentUI
