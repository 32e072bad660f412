// What a published picture costs: a document whose source is the Test Pattern
// at 1280 x 720, composed through its overlay canvas, written as JPEG and
// delivered to a local folder. Each figure is printed beside its anchor:
//   - CPU per published picture, beside ffmpeg making and encoding the same
//     frames (testsrc2, 1280 x 720, JPEG);
//   - CPU seconds of one document online at a 60 s interval over two minutes,
//     beside fswebcam --loop 60 over the same time on the first video device,
//     or, where the machine has none, ffmpeg reading the same lavfi source at
//     one frame a minute;
//   - wall time from "upload now" to the file in the folder.
//
//   bench_pictures [pictures] [online-seconds]   (defaults 40 and 120)

#include "app/Families.h"
#include "delivery/LocalFileDeliverer.h"
#include "media/Digitizer.h"
#include "media/HXVideoDigitizerImporter.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/resource.h>

namespace {

constexpr int Width = 1280;
constexpr int Height = 720;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end; its CPU seconds, or -1 when it did not run.
double childCpu(const QString& program, const QStringList& arguments, int timeoutMs = -1)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted()) return -1;
    if (!process.waitForFinished(timeoutMs)) {
        process.terminate();
        process.waitForFinished();
    }
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// The mean size of the files in a folder, in KB.
double meanFileKB(const QString& folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    qint64 total = 0;
    for (const QFileInfo& f : files)
        total += f.size();
    return files.isEmpty() ? 0 : double(total) / double(files.size()) / 1024;
}

// What the toolbar's "upload now" asks of a document (the models have no window here).
void requestUploadNow(CamDocument& document)
{
    NotificationCenter::defaultCenter().post(Notify::DeliverNow, &document,
                                             {{QStringLiteral("scheduledTransfer"), false}});
}

struct Rig
{
    CamDocument document;
    QString folder;
    std::shared_ptr<LocalFileDeliverer> deliverer;

    bool setUp(const QString& into)
    {
        folder = into;
        auto* source = document.stage<HXSourceStage>();
        auto* importer =
            source ? dynamic_cast<HXVideoDigitizerImporter*>(source->curImporter()) : nullptr;
        if (!importer) return false;
        importer->selectDigitizer(TestPatternDeviceName);
        if (!importer->videoDigitizer()) return false;
        importer->videoDigitizer()->setFrameBufferSize(QSizeF(Width, Height));
        importer->setImageSize(QSizeF(Width, Height));
        auto* destination = document.stage<HXDestinationStage>();
        for (const auto& d : destination->deliverers())
            if (auto local = std::dynamic_pointer_cast<LocalFileDeliverer>(d)) deliverer = local;
        if (!deliverer) return false;
        deliverer->setFilePath(folder);
        destination->setCurDeliverer(deliverer);
        return true;
    }

    // Runs one upload now to its end; false when nothing arrived.
    bool uploadNow()
    {
        QEventLoop loop;
        bool ended = false;
        ObserverToken token = NotificationCenter::defaultCenter().addObserver(
            Notify::AllFilesDelivered, &document, [&](const Notification&) {
                ended = true;
                loop.quit();
            });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        requestUploadNow(document);
        if (!ended) loop.exec();
        return ended && deliverer->lastError() == 0;
    }
};

bool perPicture(Rig& rig, int pictures)
{
    // The device opens and warms up.
    if (!rig.uploadNow()) {
        std::fprintf(stderr, "bench_pictures: the first upload failed\n");
        for (const auto& entry : rig.document.log()->entries())
            std::fprintf(stderr, "  %s\n", qPrintable(entry.message()));
        return false;
    }
    const double before = cpuSeconds(RUSAGE_SELF);
    int published = 0;
    for (int i = 0; i < pictures; ++i)
        published += rig.uploadNow();
    const double ours = (cpuSeconds(RUSAGE_SELF) - before) / std::max(1, published) * 1000;

    QTemporaryDir ffmpegDir;
    const QString frames = QString::number(pictures);
    const double ffmpeg = childCpu(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(Width).arg(Height), "-frames:v", frames,
         "-q:v", "4", "-f", "image2", ffmpegDir.filePath(QStringLiteral("f%04d.jpg"))});
    std::printf("CPU per published picture at %dx%d (Test Pattern, overlay, JPEG, local folder): "
                "%.1f ms (%d pictures, %.0f KB each); ffmpeg making and encoding the frame "
                "(testsrc2, mjpeg -q:v 4): %.1f ms (%.0f KB each)\n",
                Width, Height, ours, published, meanFileKB(rig.folder),
                ffmpeg < 0 ? -1.0 : ffmpeg / pictures * 1000, meanFileKB(ffmpegDir.path()));
    return true;
}

void uploadLatency(Rig& rig, int pictures)
{
    QFileSystemWatcher watcher({rig.folder});
    std::vector<double> ms;
    for (int i = 0; i < pictures; ++i) {
        for (const QString& name : QDir(rig.folder).entryList(QDir::Files))
            QFile::remove(rig.folder + QLatin1Char('/') + name);
        QEventLoop loop;
        QElapsedTimer clock;
        std::optional<double> arrival;
        bool ended = false;
        const auto check = [&] {
            if (!arrival && !QDir(rig.folder).isEmpty(QDir::Files))
                arrival = double(clock.nsecsElapsed()) / 1e6;
            if (arrival && ended) loop.quit();
        };
        const auto connection =
            QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
        ObserverToken token = NotificationCenter::defaultCenter().addObserver(
            Notify::AllFilesDelivered, &rig.document, [&](const Notification&) {
                ended = true;
                check();
            });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        clock.start();
        requestUploadNow(rig.document);
        check();
        if (!(arrival && ended)) loop.exec();
        QObject::disconnect(connection);
        if (arrival) ms.push_back(*arrival);
    }
    if (ms.empty()) {
        std::printf("wall time from upload now to the file in the folder: no file arrived\n");
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("wall time from upload now to the file in the folder: median %.1f ms, "
                "fastest %.1f ms, slowest %.1f ms (%zu uploads)\n",
                ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
}

// The reference for an idle online document: fswebcam on a camera where
// there is one, else ffmpeg on the same synthetic source, started beside the
// document and ended after the same time.
struct Reference
{
    QString name;
    QString program;
    QStringList arguments;
};

Reference onlineReference(const QString& out, int seconds)
{
    const QStringList devices = QDir(QStringLiteral("/dev")).entryList({"video*"}, QDir::System);
    const QString fswebcam = QStandardPaths::findExecutable(QStringLiteral("fswebcam"));
    if (!devices.isEmpty() && !fswebcam.isEmpty())
        return {QStringLiteral("fswebcam --loop 60 on /dev/%1").arg(devices.first()),
                fswebcam,
                {"-q", "-d", QStringLiteral("/dev/") + devices.first(), "-r",
                 QStringLiteral("%1x%2").arg(Width).arg(Height), "--jpeg", "75", "--loop", "60",
                 out}};
    return {QStringLiteral("ffmpeg reading testsrc2 at one frame a minute (substitute for "
                           "fswebcam --loop 60: %1)")
                .arg(devices.isEmpty() ? QStringLiteral("no video device here")
                                       : QStringLiteral("fswebcam is not installed")),
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=%1x%2:rate=1/60,realtime").arg(Width).arg(Height), "-t",
             QString::number(seconds), "-q:v", "4", "-f", "image2", "-update", "1", "-y", out}};
}

void online(Rig& rig, int seconds)
{
    auto* schedule = rig.document.stage<HXScheduleStage>();
    schedule->setUseTimeInterval(true);
    schedule->setTimeUnit(HXScheduleStage::Seconds);
    schedule->setUploadInterval(60);
    int uploads = 0;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        Notify::AllFilesDelivered, &rig.document, [&](const Notification&) { ++uploads; });

    QTemporaryDir dir;
    const Reference reference = onlineReference(dir.filePath(QStringLiteral("ref.jpg")), seconds);
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(reference.program, reference.arguments);
    const bool started = process.waitForStarted();

    const double before = cpuSeconds(RUSAGE_SELF);
    rig.document.setOnline(true);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    rig.document.setOnline(false);
    const double ours = cpuSeconds(RUSAGE_SELF) - before;

    if (started && !process.waitForFinished(5000)) {
        process.terminate();
        process.waitForFinished();
    }
    const double theirs = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::printf("CPU of one document online at a 60 s interval over %d s: %.2f s (%d uploads); "
                "%s: %s\n",
                seconds, ours, uploads, qPrintable(reference.name),
                started ? qPrintable(QStringLiteral("%1 s").arg(theirs, 0, 'f', 2))
                        : "did not start");
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    RegisterFamilies();
    const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 120;
    QTemporaryDir dir;
    int status = 0;
    {
        Rig rig;
        if (!dir.isValid() || !rig.setUp(dir.path())) {
            std::fprintf(stderr, "bench_pictures: the Test Pattern document cannot be set up\n");
            return 1;
        }
        if (!perPicture(rig, pictures)) return 1;
        uploadLatency(rig, std::min(pictures, 20));
        online(rig, seconds);
        rig.deliverer->shutdown();
    }
    AsyncDeliverer::waitForAllWorkers(std::chrono::seconds(10));
    Digitizer::shutdownAllVDigs();
    return status;
}
