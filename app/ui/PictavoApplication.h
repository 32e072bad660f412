#pragma once
// The program's application object: an exception that escapes an event
// handler shows the program-error alert, and the program goes on running.

#include <QApplication>
#include <QStringList>

class PictavoApplication : public QApplication
{
    Q_OBJECT
public:
    PictavoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    // Beeps and shows the alert (application-modal, without blocking).
    static void reportException(const QString& name, const QString& reason);
    static QString programErrorMessage(const QString& name, const QString& reason);

    // Wires the delegate and the document framework to the windows: document
    // windows, opening own documents from startup items and later starts.
    static void installDocumentHooks();
    // The files named on the command line.
    static QStringList documentArguments(const QStringList& arguments);
    // The launch: will-finish, the files or an untitled document, did-finish.
    static void finishLaunching(const QStringList& files);
};
