// Pictures per second taken from the synthetic "Test Pattern" device at
// 640 x 480 through the whole video-digitizer importer (grab, decode, scale
// into the frame buffer, conversion to a picture, rotation and scaling step).

#include "media/CaptureBackend.h"
#include "media/Digitizer.h"
#include "media/HXVideoDigitizerImporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 5.0;
    {
        HXVideoDigitizerImporter importer;
        importer.selectDigitizer(TestPatternDeviceName);
        if (!importer.videoDigitizer()) {
            std::fprintf(stderr, "bench_capture: the Test Pattern device cannot be opened\n");
            return 1;
        }
        importer.videoDigitizer()->setFrameBufferSize(QSizeF(640, 480));
        importer.setImageSize(QSizeF(640, 480));
        // The fastest rate the pattern offers, so the figure is the pipeline's, not the pattern's
        // clock.
        CaptureSettings settings;
        settings.device = TestPatternDeviceName;
        settings.frameRate = QStringLiteral("60/1");
        importer.setDigitizerSettings(settings.toBytes());
        importer.importImage(); // open and warm up

        QElapsedTimer timer;
        timer.start();
        int pictures = 0;
        while (timer.elapsed() < qint64(seconds * 1000)) {
            if (importer.importImage().size() == QSize(640, 480)) ++pictures;
        }
        const double elapsed = double(timer.elapsed()) / 1000.0;
        std::printf("capture: %.1f pictures/s from Test Pattern at 640x480 through the importer "
                    "(pattern at 60/s)\n",
                    pictures / elapsed);
    }
    Digitizer::shutdownAllVDigs();
    return 0;
}
