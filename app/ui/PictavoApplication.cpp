/*
 * Ties the separate parts of the program together and drives its start. The hooks give the
 * document controller, the startup items and the shared AppDelegate their callbacks, so those
 * parts reach the windows and each other without direct calls. Launching then builds the menus and
 * opens the files named on the command line, or a new document; the hooks must be in place before
 * that, because these documents come from the installed factory. While events run, an exception
 * that leaves a handler is caught and shown in an alert.
 */
#include "app/ui/PictavoApplication.h"

#include "media/Digitizer.h"
#include "media/ui/CaptureDialogs.h"
#include "platform/Beep.h"

#include "app/AppDelegate.h"
#include "app/ui/PaneServices.h"
#include "app/ui/PreferencesWindow.h"
#include "app/ui/ScriptsMenuController.h"
#include "app/ui/SplashPanelController.h"
#include "app/ui/VersionPanels.h"
#include "app/ui/WindowMenus.h"
#include "fileinfo/StartupItem.h"
#include "pipeline/CamDocument.h"
#include "pipeline/ui/CamWindowController.h"
#include "pipeline/ui/GenericLogWindowController.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/ui/DocumentUI.h"

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <exception>
#include <typeinfo>

#ifndef PICTAVO_SUPPORT_EMAIL
#define PICTAVO_SUPPORT_EMAIL "support@pictavo.invalid"
#endif

PictavoApplication::PictavoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool PictavoApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt's event loop does not support exceptions passing through it, so they are stopped here and
    // the program goes on with the next event.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // The exception is polymorphic, so typeid gives its actual class, in whatever spelling the
        // compiler uses.
        reportException(QString::fromLatin1(typeid(e).name()), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportException(QStringLiteral("unknown exception"), QString());
    }
    // Reached only after an exception; false tells the sender that the event was not handled.
    return false;
}

QString PictavoApplication::programErrorMessage(const QString& name, const QString& reason)
{
    // With name A and reason B the text ends in a period, an empty line and "A B". An unknown
    // exception has an empty reason, so only its name stands there.
    return Strings::localized(QStringLiteral("PROGRAM_ERROR_MESSAGE")) + QLatin1Char(' ') +
           QStringLiteral(PICTAVO_SUPPORT_EMAIL) + QStringLiteral(".\n\n") + name +
           QLatin1Char(' ') + reason + QLatin1Char('\n');
}

void PictavoApplication::reportException(const QString& name, const QString& reason)
{
    beep();
    // On the heap because open() returns at once and the alert outlives this call;
    // WA_DeleteOnClose frees it.
    auto* box = new QMessageBox(
        QMessageBox::Critical, Strings::localized(QStringLiteral("PROGRAM_ERROR_TITLE")),
        Strings::localized(QStringLiteral("PROGRAM_ERROR_TITLE")), QMessageBox::NoButton);
    box->setInformativeText(programErrorMessage(name, reason));
    box->setTextFormat(Qt::PlainText);
    box->addButton(Strings::localized(QStringLiteral("OK")), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setObjectName(QStringLiteral("programErrorAlert"));
    box->open();
}

void PictavoApplication::installDocumentHooks()
{
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<CamDocument>(); });
    DocumentController::shared().setDocumentFileType(
        Strings::localized(QStringLiteral("DOC_TYPE_DESCRIPTION")), CamDocument::FileExtension);
    CamWindowController::install();
    GenericLogWindowController::install();
    // Closing the last document window ends the program: nothing else would let it be seen.
    DocumentController::shared().setLastDocumentClosedHandler([] {
        // Queued, so that the close in progress returns to the event loop before the program
        // quits.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("pictavo"), QIcon(QStringLiteral(":/icons/pictavo.svg"))));
    // An item may be opened from any thread; documents open on the main thread.
    StartupItem::setOpenOwnDocumentHook([](const QString& path) {
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no main thread to open the document on.
        if (!app) return false;
        if (QThread::currentThread() == app->thread()) {
            QString error;
            const bool opened =
                DocumentController::shared().openDocumentAndDisplay(path, &error) != nullptr;
            if (!opened)
                DocumentUI::showAlert(nullptr,
                                      Strings::localized(QStringLiteral("DOC_OPEN_FAILED")), error);
            return opened;
        }
        // The path is copied into the call, which runs later on the main thread. Here true means
        // handed over, not opened: a later failure does not reach the caller.
        QMetaObject::invokeMethod(
            app, [path] { DocumentUI::openFiles({path}); }, Qt::QueuedConnection);
        return true;
    });
    AppDelegate& delegate = AppDelegate::shared();
    delegate.setVideoDevices(
        {&Digitizer::sleepAllVDigs, &Digitizer::awakeAllVDigs, &Digitizer::shutdownAllVDigs});
    InstallCaptureDialogs();
    Beep::setHandler([] { QApplication::beep(); });
    delegate.setOpenFilesHandler([](const QStringList& files) { DocumentUI::openFiles(files); });
    delegate.setVisibleWindowsQuery([] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && qobject_cast<DocumentWindow*>(window)) return true;
        return false;
    });
    delegate.setRaiseFrontWindowHandler([] {
        // Does nothing when there is no current document.
        if (auto document = DocumentController::shared().currentDocument()) document->showWindows();
    });
}

QStringList PictavoApplication::documentArguments(const QStringList& arguments)
{
    QStringList files;
    // Starts at 1 because entry 0 is the program itself. The arguments "prog", "-x", "a" give just
    // "a"; a file whose name begins with a dash has to be written as "./-a".
    for (int i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith(QLatin1Char('-'))) files << arguments[i];
    return files;
}

void PictavoApplication::finishLaunching(const QStringList& files)
{
    AppDelegate& delegate = AppDelegate::shared();
    delegate.applicationWillFinishLaunching();
    // The shipped scripts are installed by now.
    new ScriptsMenuController(AppDelegate::scriptsFolder(), QCoreApplication::instance());
    delegate.setUpdatePresenter([](const VersionCheck::Decision& d) { ShowVersionDecision(d); });
    WindowMenus::Actions menus;
    menus.checkForUpdates = [] { AppDelegate::shared().checkForUpdates(true); };
    menus.about = [] { SplashPanelController::sharedInstance().showSplashPanel(); };
    menus.preferences = [] {
        // Made on first use and kept, with the panes it loaded, for the program's life.
        static PaneServices services;
        // The window keeps using the address of services, so both are static, and services is made
        // first.
        static PreferencesWindow* window = new PreferencesWindow(&services);
        window->show();
        window->raise();
        window->activateWindow();
    };
    new WindowMenus(std::move(menus), QCoreApplication::instance());
    // The delegate is asked about an untitled document only when no files were given.
    if (!files.isEmpty())
        DocumentUI::openFiles(files);
    else if (delegate.applicationShouldOpenUntitledFile())
        DocumentController::shared().newDocument();
    delegate.applicationDidFinishLaunching();
}
