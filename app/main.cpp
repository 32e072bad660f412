#include "app/AppDelegate.h"
#include "app/Families.h"
#include "app/ui/PictavoApplication.h"
#include "delivery/AsyncDeliverer.h"
#include "delivery/CurlFtp.h"
#include "delivery/URLResourceRetriever.h"
#include "platform/Document.h"
#include "webpages/ui/WebPagePreview.h"

#include <QTimer>

int main(int argc, char** argv)
{
    // Before the application object: the page preview's web engine reads these at its start.
    PrepareWebEngine();
    PictavoApplication app(argc, argv);
    RegisterFamilies();
    QApplication::setApplicationName(QStringLiteral("pictavo"));
    QApplication::setOrganizationName(QStringLiteral("pictavo"));
    QApplication::setDesktopFileName(QStringLiteral("pictavo"));

    const QStringList files = PictavoApplication::documentArguments(QApplication::arguments());
    AppDelegate& delegate = AppDelegate::shared();
    // One program per user session: a later start hands its files over.
    if (!delegate.registerSessionService()) {
        if (AppDelegate::forwardToRunningInstance(files)) return 0;
    }
    PictavoApplication::installDocumentHooks();
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { AppDelegate::shared().applicationWillTerminate(); });
    QTimer::singleShot(0, &app, [files] { PictavoApplication::finishLaunching(files); });
    CurlFtpStartup();
    const int status = app.exec();
    DocumentController::shared().closeAllDocuments();
    // A copy that is still running finishes before the process ends, within bounds.
    AsyncDeliverer::waitForAllWorkers(std::chrono::seconds(10));
    // Picture fetches still running are ended.
    URLResourceRetriever::setShared(nullptr);
    CurlFtpShutdown();
    return status;
}
