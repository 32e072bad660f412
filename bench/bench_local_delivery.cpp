// Files per second delivered to a local folder, 1 MB each, beside the same
// copies made with cp in the same run. Prints figures; checks nothing.
//
//   bench_local_delivery [files]   (default 100)

#include "app/Families.h"
#include "delivery/LocalFileDeliverer.h"
#include "pipeline/CamDocument.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

namespace {

// Makes the source files in the document's temporary directory and copies the whole set four
// times, each time into a new folder under one temporary root: twice through the deliverer and
// twice through cp. The sources are shared by all four rounds, so they must still exist when the
// last one starts. Failed copies are added up across the rounds and decide the exit code, while
// the figures are printed regardless.
constexpr qint64 FileSize = 1024 * 1024;

// Returns one path per file, or an empty list as soon as one file cannot be written in full; the
// caller detects this by comparing the list's size with the count.
QStringList makeSources(const QString& folder, int count)
{
    QByteArray content(FileSize, '\0');
    // The cast keeps the low eight bits, so the bytes start 0, 16, 32, 49 and go on varying rather
    // than being one repeated value.
    for (qint64 i = 0; i < FileSize; ++i)
        content[i] = char((i * 131) >> 3);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/cam%2.jpg").arg(folder).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != FileSize) return {};
        paths << path;
    }
    return paths;
}

// Anything left under this name is removed first, so a round never copies over existing files.
QString freshFolder(const QTemporaryDir& root, const QString& name)
{
    const QString path = root.path() + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

void print(const char* what, int files, qint64 nanoseconds)
{
    const double seconds = double(nanoseconds) / 1e9;
    std::printf("local-folder delivery of 1 MB files, %s: %.1f files/s, %.1f MB/s (%d files in "
                "%.3f s)\n",
                what, files / seconds, files * (double(FileSize) / 1e6) / seconds, files, seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RegisterFamilies();
    // atoi() gives 0 for text that is no number; the lower bound of 1 also keeps sources[0] below
    // valid.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    QTemporaryDir root;
    CamDocument document;
    const QStringList sources = makeSources(document.temporaryDirectory(), count);
    if (!root.isValid() || sources.size() != count) {
        std::fprintf(stderr, "cannot make the source files\n");
        return 1;
    }
    auto deliverer = std::make_shared<LocalFileDeliverer>();
    deliverer->setDocument(&document);
    QElapsedTimer clock;
    int failures = 0;

    // Waiting: the copy alone, on the calling thread. A waited-for delivery
    // removes the file it is given, so each gets a link of its own.
    deliverer->setFilePath(freshFolder(root, QStringLiteral("waited")));
    clock.start();
    for (const QString& source : sources) {
        // A hard link is a second name for the same data, so removing it leaves the source for the
        // later rounds. The delivered name is taken from the source, without the .w.
        const QString link = source + QStringLiteral(".w");
        ::link(QFile::encodeName(source).constData(), QFile::encodeName(link).constData());
        if (!deliverer->transferFile(link, QFileInfo(source).fileName(), false, true)) ++failures;
    }
    print("deliverer, waiting for each file", count, clock.nsecsElapsed());

    // Handed over one at a time, as the destination stage does: the next file
    // goes when the completion timer has reported the last one.
    deliverer->setFilePath(freshFolder(root, QStringLiteral("handed")));
    int next = 0;
    QEventLoop loop;
    // Each completion starts the next transfer, so one file is under way at a time. next counts
    // completions: with 3 files, the first sets it to 1 and sends sources[1], and the third sets
    // it to 3 and quits the loop. The observer must be in place before the first transfer below.
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        DelivererCompletedNotification, &document, [&](const Notification&) {
            if (deliverer->lastError() != 0) ++failures;
            if (++next == count)
                loop.quit();
            else
                deliverer->transferFile(sources[next], QFileInfo(sources[next]).fileName(), false,
                                        false);
        });
    clock.start();
    deliverer->transferFile(sources[0], QFileInfo(sources[0]).fileName(), false, false);
    loop.exec();
    print("deliverer, handed over one at a time (0.05 s timer)", count, clock.nsecsElapsed());
    token.reset();

    const QString cpTarget = freshFolder(root, QStringLiteral("cp"));
    clock.start();
    for (const QString& source : sources)
        if (QProcess::execute(QStringLiteral("cp"), {source, cpTarget}) != 0) ++failures;
    print("cp, one process per file", count, clock.nsecsElapsed());

    const QString cpAllTarget = freshFolder(root, QStringLiteral("cp-all"));
    clock.start();
    // Given several sources, cp needs its last argument to be an existing folder, which
    // freshFolder() has made.
    if (QProcess::execute(QStringLiteral("cp"), QStringList(sources) << cpAllTarget) != 0)
        ++failures;
    print("cp, all files in one process", count, clock.nsecsElapsed());

    deliverer->shutdown();
    // Gives workers up to 10 seconds to end before the document and the temporary folder are
    // destroyed on return.
    AsyncDeliverer::waitForAllWorkers(std::chrono::seconds(10));
    if (failures) std::printf("%d copies failed\n", failures);
    return failures ? 1 : 0;
}
