// What large and hostile documents cost: closing a canvas of many overlay
// objects; reading and closing a document of as many; reading document files
// full of tiny values that no class reads. Each read runs in a fresh process,
// whose peak memory is printed beside the file's size.
//
//   bench_documents [objects] [megabytes]   (defaults 80000 and 250)

#include "app/Families.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "platform/Archive.h"

#include <QCborStreamWriter>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Fills the canvas as a document read does, with copies of one text object.
bool addObjects(OverlayView& canvas, int count)
{
    OverlayView one;
    one.addObject(OverlayViewObject::create(QPointF(640, 360), OverlayKind::Text, &one));
    QCborMap dict = one.dictRepresentation();
    const QString objectsKey = QStringLiteral("objectskey");
    const QCborValue object = dict.value(objectsKey).toArray().first();
    QCborArray objects;
    for (int i = 0; i < count; ++i)
        objects.append(object);
    dict.insert(objectsKey, objects);
    ArchiveReader reader;
    canvas.initWithRepresentation(DictReader(dict, reader, QStringLiteral("canvas")));
    if (reader.failed()) std::fprintf(stderr, "%s\n", qPrintable(reader.error()));
    return !reader.failed() && canvas.objects().size() == size_t(count);
}

// A document file whose root dictionary also holds values no class reads,
// written as a stream so that writing it costs no memory.
bool writeHostileDocument(const QString& path, qint64 bytes, bool manyKeys)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QCborMap root = CamDocument().encodeRoot();
    QCborStreamWriter w(&file);
    w.append(QCborKnownTags::Signature);
    w.startArray(3);
    w.append(QLatin1String("pictavo-archive"));
    w.append(1);
    w.startMap();
    for (auto it = root.begin(); it != root.end(); ++it) {
        it.key().toCbor(w);
        it.value().toCbor(w);
    }
    if (manyKeys) {
        // Six bytes an entry: a four-letter key and a zero.
        char key[4] = {};
        for (qint64 i = 0; file.pos() < bytes; ++i) {
            for (int k = 0; k < 4; ++k)
                key[k] = char('a' + (i >> (5 * k)) % 26);
            w.append(QLatin1String(key, 4));
            w.append(0);
        }
    } else {
        // One list of one-byte values.
        w.append(QLatin1String("junkKey"));
        w.startArray();
        const QByteArray zeros(1 << 20, '\0');
        while (file.pos() < bytes)
            file.write(zeros);
        w.endArray();
    }
    w.endMap();
    w.endArray();
    return file.error() == QFile::NoError;
}

// This process's peak resident memory since it started. (Its rusage figure would
// include the parent's at the fork.)
qint64 peakMemoryKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The child: reads, closes, and prints "read peak-kB read-ns close-ns".
int readInChild(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    auto document = std::make_unique<CamDocument>();
    const bool read = document->readFromFile(path, CamDocument::FileType);
    if (!read) std::fprintf(stderr, "%s\n", qPrintable(document->lastFileError()));
    const qint64 reading = clock.nsecsElapsed();
    clock.restart();
    document.reset();
    const qint64 closing = clock.nsecsElapsed();
    std::printf("%d %lld %lld %lld\n", read ? 1 : 0, peakMemoryKB(), reading, closing);
    return 0;
}

void readFigure(const QString& path, const QString& what)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read"), path});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    const double fileMB = double(QFile(path).size()) / 1e6;
    if (fields.size() != 4) {
        std::printf("reading %s (%.0f MB): the reader failed\n", qPrintable(what), fileMB);
        return;
    }
    const double peakMB = fields[1].toDouble() * 1024 / 1e6;
    std::printf("reading %s (%.0f MB): %.2f s, closing it %.2f s, peak memory %.0f MB "
                "(%.1f x the file), %s\n",
                qPrintable(what), fileMB, fields[2].toDouble() / 1e9, fields[3].toDouble() / 1e9,
                peakMB, peakMB / fileMB, fields[0] == "1" ? "read" : "refused");
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    RegisterFamilies();
    if (argc == 3 && QByteArray(argv[1]) == "--read")
        return readInChild(QString::fromLocal8Bit(argv[2]));
    const int objects = argc > 1 ? std::max(1, std::atoi(argv[1])) : 80000;
    const qint64 megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 250;

    // A quarter of the objects first: closing in linear time takes a quarter
    // as long, in quadratic time a sixteenth.
    double quarterSeconds = 0;
    for (const int count : {std::max(1, objects / 4), objects}) {
        auto canvas = std::make_unique<OverlayView>();
        if (!addObjects(*canvas, count)) return 1;
        QElapsedTimer clock;
        clock.start();
        canvas.reset();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (count != objects) {
            quarterSeconds = seconds;
            std::printf("closing a canvas of %d overlay objects: %.3f s\n", count, seconds);
        } else {
            std::printf("closing a canvas of %d overlay objects: %.3f s (%.1f x the time for a "
                        "quarter of them; linear 4, quadratic 16)\n",
                        count, seconds, quarterSeconds > 0 ? seconds / quarterSeconds : 0.0);
        }
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pictavo"));
    {
        CamDocument document;
        if (!addObjects(*document.stage<HXOverlayStage>()->overlayView(), objects)) return 1;
        if (!document.writeToFile(path, CamDocument::FileType)) return 1;
    }
    readFigure(path, QStringLiteral("a document of %1 overlay objects").arg(objects));
    if (!writeHostileDocument(path, megabytes * 1000 * 1000, false)) return 1;
    readFigure(path, QStringLiteral("a document of one list of one-byte values"));
    if (!writeHostileDocument(path, megabytes * 1000 * 1000, true)) return 1;
    readFigure(path, QStringLiteral("a document of six-byte dictionary entries"));
    return 0;
}
