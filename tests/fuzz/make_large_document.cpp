// Writes a capture document with many overlay objects, a seed that takes the
// fuzz target through large inputs.
//
//   make_large_document <path> <objects>

#include "app/Families.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

// Builds a document whose canvas holds the requested number of overlay objects and writes it to
// the given path. One object of each picture-free kind is created on a scratch view and archived,
// and the archived entries are repeated in turn. The enlarged dictionary is then read into the
// document's own canvas, so the objects pass through the normal reading code. The exit status is 2
// for wrong arguments and 1 if reading or writing fails.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    RegisterFamilies();
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_large_document <path> <objects>\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, which becomes one object here.
    const int count = std::max(1, std::atoi(argv[2]));
    CamDocument document;
    OverlayView& canvas = *document.stage<HXOverlayStage>()->overlayView();
    // Copies of one object of each kind that needs no picture.
    const quint32 kinds[] = {OverlayKind::Text, OverlayKind::Date, OverlayKind::Time,
                             OverlayKind::Sensor};
    OverlayView few;
    for (quint32 kind : kinds)
        few.addObject(OverlayViewObject::create(QPointF(320, 240), kind, &few));
    QCborMap dict = few.dictRepresentation();
    const QString objectsKey = QStringLiteral("objectskey");
    const QCborArray samples = dict.value(objectsKey).toArray();
    QCborArray objects;
    // With four samples, the fifth object repeats the first: 4 % 4 = 0.
    for (int i = 0; i < count; ++i)
        objects.append(samples.at(i % samples.size()));
    dict.insert(objectsKey, objects);
    ArchiveReader reader;
    canvas.initWithRepresentation(DictReader(dict, reader, QStringLiteral("canvas")));
    if (reader.failed()) {
        std::fprintf(stderr, "%s\n", qPrintable(reader.error()));
        return 1;
    }
    if (!document.writeToFile(QString::fromLocal8Bit(argv[1]), CamDocument::FileType)) {
        std::fprintf(stderr, "%s\n", qPrintable(document.lastFileError()));
        return 1;
    }
    return 0;
}
