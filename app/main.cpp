#include "app/AppDelegate.h"
#include "delivery/CurlFtp.h"
#include "delivery/HXAsyncDeliverer.h"
#include "pipeline/CamDocument.h"
#include "platform/Document.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pictavo"));
    QApplication::setOrganizationName(QStringLiteral("pictavo"));

    AppDelegate::shared().initPreferences();
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<CamDocument>(); });
    CurlFtpStartup();
    const int status = app.exec();
    // A delivery that is still running finishes before the process ends, within bounds.
    HXAsyncDeliverer::waitForAllWorkers(std::chrono::seconds(10));
    CurlFtpShutdown();
    return status;
}
