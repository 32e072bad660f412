// Writes the document the first-run test opens: online, uploading every few
// seconds to the FTP server named on the command line (anonymous login).
//   make_test_document PATH HOST:PORT

#include "app/Families.h"
#include "delivery/QRMFTPDeliverer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

#include <QGuiApplication>
#include <cstdio>

// Exits with 0 once the document is saved, 2 for a wrong argument count, and 1 when a stage or the
// FTP deliverer is missing or the file cannot be written.
int main(int argc, char** argv)
{
    // Made before argc is tested, because Qt removes the options it knows from argc and argv.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_test_document PATH HOST:PORT\n");
        return 2;
    }
    RegisterFamilies();
    CamDocument document;
    auto* schedule = document.stage<HXScheduleStage>();
    auto* destination = document.stage<HXDestinationStage>();
    // The cast gives null unless a new document starts with an FTP deliverer selected.
    auto* ftp = destination ? dynamic_cast<QRMFTPDeliverer*>(destination->curDeliverer()) : nullptr;
    if (!schedule || !ftp) return 1;
    schedule->setUseTimeInterval(true);
    schedule->setTimeUnit(HXScheduleStage::Seconds);
    // Counted in the unit set above, so an upload falls due every two seconds.
    schedule->setUploadInterval(2);
    ftp->setDescription(QStringLiteral("Camera site"));
    ftp->setServerName(QString::fromLocal8Bit(argv[2]));
    ftp->setAnonymousState(true);
    ftp->setFolderName(QStringLiteral("/"));
    document.setOnline(true);
    if (!document.saveDocumentTo(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s\n", qPrintable(document.lastFileError()));
        return 1;
    }
    return 0;
}
