/*
 * Takes MovieExporter from its settings to a finished QuickTime file. Frames are appended to an
 * open movie, a limit may delete or replace earlier ones, and flattening rewrites the result as a
 * file that MovieProbe opens and decodes. Each appended picture has a solid colour chosen by its
 * number, so the order of frames can be read both from the track's pieces and from the decoded
 * file. Times are in units of 1/600 second, and a default frame lasts 600 of them.
 */
#include "media/MovieExporter.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "support/MovieProbe.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QtTest>
#include <sys/stat.h>

using MovieColours::colour;

namespace {

QImage solid(QRgb rgb, QSize size = QSize(32, 24))
{
    QImage picture(size, QImage::Format_RGB888);
    picture.fill(rgb);
    return picture;
}

// Four big-endian bytes, the form in which the dictionary carries frame rates and codec ids. A
// rate is 16.16 fixed point: 0x000F0000 is 15 frames a second.
QByteArray fixed(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The frames of the track in order, each named by the number of the append
// that made it (media time / frame duration).
QList<int> layout(const MovieExporter& writer)
{
    QList<int> frames;
    // Dividing by the frame duration gives the right numbers only if all frames were appended at
    // the present duration. With 600, a piece at media time 1800 lasting 1200 stands for frames 3
    // and 4.
    const qint32 d = writer.sampleDuration();
    for (const auto& piece : writer.movie()->pieces())
        for (qint32 t = piece.mediaTime; t < piece.mediaTime + piece.duration; t += d)
            frames << t / d;
    return frames;
}

QList<QRgb> coloursOf(const QList<int>& frames)
{
    QList<QRgb> colours;
    for (int i : frames)
        colours << colour(i);
    return colours;
}

// Every frame of the file decodes cleanly, in order, with the expected colours.
void verifyFrames(const QString& path, const QList<QRgb>& expected, QSize size = QSize(32, 24))
{
    // A failed check returns from this helper only: the failure is recorded, but the calling test
    // goes on.
    const MovieProbe::Probe probe = MovieProbe::probe(path);
    QVERIFY2(probe.opened, qPrintable(probe.error));
    // The codec name and tag are fixed, so this helper suits only movies made with the H.264
    // default.
    QCOMPARE(probe.codecName, QStringLiteral("h264"));
    QCOMPARE(probe.codecTag, QStringLiteral("avc1"));
    QCOMPARE(QSize(probe.width, probe.height), size);
    QCOMPARE(probe.frames, int(expected.size()));
    QCOMPARE(probe.timeBase, QStringLiteral("1/600"));
    const MovieProbe::Decoded decoded = MovieProbe::decode(path);
    QVERIFY(decoded.clean);
    // Comparing the counts first keeps the loop from indexing past the decoded colours.
    QCOMPARE(int(decoded.colours.size()), int(expected.size()));
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(MovieProbe::sameColour(decoded.colours[size_t(i)], expected[i]),
                 qPrintable(QStringLiteral("frame %1 is %2, not %3")
                                .arg(i)
                                .arg(decoded.colours[size_t(i)], 0, 16)
                                .arg(expected[i], 0, 16)));
}

} // namespace

class TestMovieExporter : public QObject
{
    Q_OBJECT

private:
    // Set by init before each test; it has no trailing slash, which path() adds.
    QString m_dir;
    QString path(const QString& name) const { return m_dir + QLatin1Char('/') + name; }

private slots:
    // Qt Test calls this before every test and every data row. New preferences matter because a
    // writer takes its initial settings from the user default, and the tests that list the
    // directory expect no files but their own.
    void init()
    {
        TestSupport::resetPreferences();
        m_dir = TestSupport::makeDir(QStringLiteral("movies-%1").arg(QTest::currentTestFunction()));
    }

    void defaults()
    {
        MovieExporter writer;
        QCOMPARE(writer.codecType(), MovieCodecs::H264);
        QCOMPARE(writer.codecQuality(), 512);
        // 0x10000 is 1.0 in 16.16 fixed point, one frame a second, which gives the sample duration
        // of 600.
        QCOMPARE(writer.codecFrameRate(), 0x10000);
        QCOMPARE(writer.sampleDuration(), 600);
        QCOMPARE(writer.codecKeyFrameRate(), 15);
        QVERIFY(writer.limitEnabled());
        QCOMPARE(writer.limitType(), qint32(MovieExporter::DurationLimit));
        // Ten minutes are 10 x 60 x 600 = 360000 units.
        QCOMPARE(writer.limitInTimeUnits(), qint64(360000));
        QCOMPARE(writer.limitAction(), qint32(MovieExporter::StartOver));
        QVERIFY(writer.webOptimize());
        QVERIFY(writer.deliverComplete());
        QVERIFY(!writer.allowPermutations());
        QCOMPARE(writer.fileNameWithExtension(QStringLiteral("camfile")),
                 QStringLiteral("camfile.mov"));
        QCOMPARE(writer.fileNameWithExtension(QStringLiteral("camfile.jpg")),
                 QStringLiteral("camfile.mov"));
        // Only the last suffix is replaced, so a.b.jpg becomes a.b.mov and not a.mov.
        QCOMPARE(writer.fileNameWithExtension(QStringLiteral("a.b.jpg")),
                 QStringLiteral("a.b.mov"));
    }

    // The default movie is delivered once, when its 600th one-second frame makes ten minutes.
    void defaultMovieIsCompleteAtFrame600()
    {
        MovieExporter writer;
        QVERIFY(writer.openMovieFileAtPath(path("camfile.mov")));
        const QImage picture = solid(colour(0), QSize(16, 16));
        for (int frame = 1; frame <= 601; ++frame) {
            QVERIFY(writer.addImageFrame(picture));
            // Frame 600 brings the length to 600 x 600 = 360000, the limit. Frame 601 empties the
            // movie before it is added, so the limit is no longer met and delivery is asked for
            // only once.
            QCOMPARE(writer.shouldDeliver(), frame == 600);
            // With permutations not allowed, both answers stay false even at the frame that
            // reaches the limit.
            QVERIFY(!writer.canPermute());
            QVERIFY(!writer.shouldPermute());
        }
        // The 601st started over: the movie holds that frame alone.
        QCOMPARE(writer.movie()->trackDuration(), 600);
    }

    // Types and units are plain numbers here: type 0 is a size in KB or MB, type 1 a duration in
    // seconds, minutes or hours.
    void limitFigures_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<float>("amount");
        QTest::addColumn<int>("units");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("512 KB") << 0 << 512.0f << 0 << qint64(524288);
        // 1.5 x 1048576 = 1572864 bytes.
        QTest::newRow("1.5 MB") << 0 << 1.5f << 1 << qint64(1572864);
        // 3145728000 is above 2147483647, the largest signed 32-bit value, so the product has to
        // be formed in a wider type.
        QTest::newRow("3000 MB, past 32 bits") << 0 << 3000.0f << 1 << qint64(3145728000);
        QTest::newRow("30 s") << 1 << 30.0f << 0 << qint64(18000);
        QTest::newRow("10 min") << 1 << 10.0f << 1 << qint64(360000);
        QTest::newRow("2 h") << 1 << 2.0f << 2 << qint64(4320000);
        QTest::newRow("1000 h, past 32 bits") << 1 << 1000.0f << 2 << qint64(2160000000);
        // 7 x 600 = 4200: a unit outside 0 to 2 is read as seconds and not refused.
        QTest::newRow("unknown unit is seconds") << 1 << 7.0f << 9 << qint64(4200);
    }
    void limitFigures()
    {
        QFETCH(int, type);
        QFETCH(float, amount);
        QFETCH(int, units);
        QFETCH(qint64, limit);
        MovieExporter writer;
        writer.setLimitType(type);
        if (type == MovieExporter::SizeLimit) {
            writer.setLimitSize(amount);
            writer.setLimitSizeUnits(units);
            QCOMPARE(writer.limitInBytes(), limit);
        } else {
            writer.setLimitDuration(amount);
            writer.setLimitDurationUnits(units);
            QCOMPARE(writer.limitInTimeUnits(), limit);
        }
    }

    // A limit is reached exactly when the movie's data or length comes to it.
    void limitBoundaries_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("slack"); // bytes or time units above the movie's figure
        QTest::addColumn<bool>("reached");
        QTest::newRow("size at the data") << 0 << true << 0 << true;
        // One byte separates the two size rows, so the comparison must be "at or above" and not
        // "above".
        QTest::newRow("size a byte above") << 0 << true << 1 << false;
        QTest::newRow("duration at the length") << 1 << true << 0 << true;
        QTest::newRow("duration a second above") << 1 << true << 600 << false;
        QTest::newRow("off") << 1 << false << 0 << false;
        // With the limit enabled, a type that is neither size nor duration never reaches it.
        QTest::newRow("unknown type") << 5 << true << 0 << false;
    }
    void limitBoundaries()
    {
        QFETCH(int, type);
        QFETCH(bool, enabled);
        QFETCH(int, slack);
        QFETCH(bool, reached);
        MovieExporter writer;
        // The limit stays off while the frames go in, so nothing is deleted before the movie has
        // been measured. It is then set from the movie's own figure, and limitsReached must answer
        // from the present settings without another append.
        writer.setLimitEnabled(false);
        QVERIFY(writer.openMovieFileAtPath(path("limit.mov")));
        for (int i = 0; i < 3; ++i)
            QVERIFY(writer.addImageFrame(solid(colour(i))));
        const MovieStore& movie = *writer.movie();
        writer.setLimitEnabled(enabled);
        writer.setLimitType(type);
        if (type == MovieExporter::SizeLimit) {
            // Whole kilobytes and their fractions are exact in single precision.
            const qint64 data = movie.dataSize(0, movie.trackDuration());
            // Dividing by 1024 only changes the exponent, so the byte count survives the float as
            // long as it stays below 2^24.
            writer.setLimitSize(float(data + slack) / 1024.0f);
            writer.setLimitSizeUnits(0);
            QCOMPARE(writer.limitInBytes(), data + slack);
        } else {
            // Three frames are 1800 units, so the limit is 3.0 seconds, or 4.0 with a slack of
            // 600.
            writer.setLimitDuration(float(movie.trackDuration() + slack) / 600.0f);
            writer.setLimitDurationUnits(0);
        }
        QCOMPARE(writer.limitsReached(), reached);
        // Without a limit there is no moment to wait for, so the movie may be delivered at any
        // time, although limitsReached is false.
        QCOMPARE(writer.shouldDeliver(), !enabled || reached);
    }

    // The three actions over three frames past a limit of three one-second frames.
    void limitActions_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QList<QList<int>>>("layouts");
        QTest::addColumn<QList<bool>>("deliver");
        // The limit acts on the append after the one that reached it: frame 2 fills the movie and
        // asks for delivery, and frame 3 then starts an empty one.
        QTest::newRow("start over")
            << int(MovieExporter::StartOver)
            << QList<QList<int>>{{0}, {0, 1}, {0, 1, 2}, {3}, {3, 4}, {3, 4, 5}}
            << QList<bool>{false, false, true, false, false, true};
        // From frame 3 on, each new frame takes the place of the oldest, beginning at the front.
        // The length stays at the limit, but delivery is due again only when frame 5 has replaced
        // the last old frame.
        QTest::newRow("overwrite")
            << int(MovieExporter::Overwrite)
            << QList<QList<int>>{{0}, {0, 1}, {0, 1, 2}, {3, 1, 2}, {3, 4, 2}, {3, 4, 5}}
            << QList<bool>{false, false, true, false, false, true};
        // The oldest frame goes and the new one is added at the end, so the movie is full after
        // every further append and delivery is due each time.
        QTest::newRow("drop first")
            << int(MovieExporter::DropFirst)
            << QList<QList<int>>{{0}, {0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}}
            << QList<bool>{false, false, true, true, true, true};
    }
    void limitActions()
    {
        QFETCH(int, action);
        QFETCH(QList<QList<int>>, layouts);
        QFETCH(QList<bool>, deliver);
        MovieExporter writer;
        // Three seconds are 1800 units, three frames at the default duration.
        writer.setLimitDuration(3.0f);
        writer.setLimitDurationUnits(0);
        writer.setLimitAction(action);
        writer.setAllowPermutations(true);
        QVERIFY(writer.openMovieFileAtPath(path("actions.mov")));
        for (int i = 0; i < layouts.size(); ++i) {
            // The loop index is both the append number that layout() reports and the colour that
            // the file is checked against.
            QVERIFY(writer.addImageFrame(solid(colour(i))));
            QCOMPARE(layout(writer), layouts[i]);
            QCOMPARE(writer.shouldDeliver(), deliver[i]);
            QVERIFY(writer.canPermute());
            // Once permutations are allowed, shouldPermute follows the same moments as delivery,
            // while canPermute holds throughout.
            QCOMPARE(writer.shouldPermute(), deliver[i]);
        }
        QVERIFY(writer.flattenInPlace());
        // The file must play in the track's order, which after overwriting need not be the order
        // of appending.
        verifyFrames(path("actions.mov"), coloursOf(layouts.last()));
        QCOMPARE(MovieProbe::probe(path("actions.mov")).durationTs, qint64(1800));
    }

    // Key frames every 15: deletions leave difference frames without the frame
    // they were made from; flattening encodes those again, and the movie still
    // decodes frame by frame.
    void flattenAfterBrokenReferences_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("frames");
        // Frames 7 to 26 remain. With key frames at 0 and 15, frames 7 to 14 have lost the key
        // frame they depend on.
        QTest::newRow("drop first") << int(MovieExporter::DropFirst) << 20 << 27;
        // The first seven places now hold 20 to 26, followed by 7 to 19, so the order jumps back
        // as well.
        QTest::newRow("overwrite") << int(MovieExporter::Overwrite) << 20 << 27;
        // Frame i lands in place i modulo 8, so 20 frames leave 16, 17, 18, 19, 12, 13, 14, 15.
        QTest::newRow("overwrite after a wrap and a half")
            << int(MovieExporter::Overwrite) << 8 << 20;
    }
    void flattenAfterBrokenReferences()
    {
        QFETCH(int, action);
        QFETCH(int, limit);
        QFETCH(int, frames);
        MovieExporter writer;
        writer.setLimitDuration(float(limit));
        writer.setLimitDurationUnits(0);
        writer.setLimitAction(action);
        // The row figures are chosen for a key frame every 15 frames; another default would no
        // longer break references in the same places.
        QCOMPARE(writer.codecKeyFrameRate(), 15);
        QVERIFY(writer.openMovieFileAtPath(path("broken.mov")));
        for (int i = 0; i < frames; ++i)
            QVERIFY(writer.addImageFrame(solid(colour(i))));
        // The order is taken before flattening rewrites the media; from there on the frames are
        // known by their colours.
        const QList<int> expected = layout(writer);
        QCOMPARE(expected.size(), limit);
        QVERIFY(writer.flattenInPlace());
        verifyFrames(path("broken.mov"), coloursOf(expected));
        // The movie goes on after the flattening and stays decodable.
        QVERIFY(writer.addImageFrame(solid(colour(frames))));
        QVERIFY(writer.flattenInPlace());
        const MovieProbe::Decoded decoded = MovieProbe::decode(path("broken.mov"));
        QVERIFY(decoded.clean);
        // The movie was full, so the extra frame displaces one and the count stays at the limit.
        // Where it lands depends on the action, so the check below looks for its colour at any
        // position.
        QCOMPARE(int(decoded.colours.size()), limit);
        QVERIFY(std::any_of(decoded.colours.begin(), decoded.colours.end(),
                            [&](QRgb c) { return MovieProbe::sameColour(c, colour(frames)); }));
    }

    void flattenHeaderPlacement_data()
    {
        QTest::addColumn<bool>("webOptimize");
        QTest::newRow("web-optimized") << true;
        QTest::newRow("plain") << false;
    }
    void flattenHeaderPlacement()
    {
        QFETCH(bool, webOptimize);
        MovieExporter writer;
        writer.setLimitEnabled(false);
        writer.setWebOptimize(webOptimize);
        const QString movie = path("camfile.mov");
        // A preview's name is taken: the temporary file gets one more "~".
        QFile preview(path("~camfile.mov"));
        QVERIFY(preview.open(QIODevice::WriteOnly));
        preview.write("preview");
        preview.close();
        QVERIFY(writer.openMovieFileAtPath(movie));
        for (int i = 0; i < 4; ++i)
            QVERIFY(writer.addImageFrame(solid(colour(i))));
        // The inode tells a file that was replaced from one rewritten in place, which the path
        // alone would not show.
        struct stat before, after;
        QCOMPARE(::stat(QFile::encodeName(movie).constData(), &before), 0);
        QVERIFY(writer.flattenInPlace());
        QCOMPARE(::stat(QFile::encodeName(movie).constData(), &after), 0);
        QVERIFY(after.st_ino != before.st_ino); // a new file, renamed into place
        const QStringList boxes = MovieProbe::topLevelBoxes(movie);
        QVERIFY(boxes.contains("moov") && boxes.contains("mdat"));
        // With moov ahead of mdat a player has the index before the media data and can start
        // during a download; the plain form has them the other way round.
        QCOMPARE(boxes.indexOf("moov") < boxes.indexOf("mdat"), webOptimize);
        // A moof box belongs to a fragmented movie, so its absence shows that the flattened file
        // has a single index.
        QVERIFY(!boxes.contains("moof"));
        verifyFrames(movie, {colour(0), colour(1), colour(2), colour(3)});
        QCOMPARE(MovieProbe::probe(movie).durationTs, qint64(2400));
        QFile untouched(path("~camfile.mov"));
        // The preview must still have its own bytes, so the temporary file used neither its name
        // nor its content.
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("preview"));
        // Two files, the movie and the preview, mean that the temporary file is gone; hidden names
        // are included in the count.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // A flattening that fails keeps the movie and its file and leaves no temporary file.
    void failedFlattenKeepsTheMovie()
    {
        MovieExporter writer;
        writer.setLimitEnabled(false);
        const QString movie = path("camfile.mov");
        QVERIFY(writer.openMovieFileAtPath(movie));
        for (int i = 0; i < 2; ++i)
            QVERIFY(writer.addImageFrame(solid(colour(i))));
        QVERIFY(writer.deleteTrackSegmentAt(0, 1200)); // nothing left to flatten
        QFile file(movie);
        // The bytes are read after the deletion, so the comparison below shows what the failed
        // flattening did to the file and nothing else.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(!writer.flattenInPlace());
        // The movie is still open; after a close, canDispose is false.
        QVERIFY(writer.canDispose());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList{"camfile.mov"});
    }

    // Closing keeps the file; opening it again gives the same track, edits and all.
    void reopenKeepsTheTrack()
    {
        const QString movie = path("camfile.mov");
        QList<int> expected;
        {
            // The scope ends this writer's life before another one opens the same file.
            MovieExporter writer;
            writer.setLimitDuration(3.0f);
            writer.setLimitDurationUnits(0);
            writer.setLimitAction(MovieExporter::Overwrite);
            QVERIFY(writer.openMovieFileAtPath(movie));
            for (int i = 0; i < 5; ++i)
                QVERIFY(writer.addImageFrame(solid(colour(i))));
            expected = layout(writer);
            // Frames 3 and 4 replaced 0 and 1 in place, leaving 2 at the end. This order differs
            // from the media's, so it is lost if only the media is kept.
            QCOMPARE(expected, (QList<int>{3, 4, 2}));
            writer.closeMovie();
            QVERIFY(!writer.canDispose());
            QCOMPARE(writer.durationInSeconds(), 0.0f);
        }
        MovieExporter writer;
        // With the limit off, the next frame is added at the end instead of overwriting.
        writer.setLimitEnabled(false);
        QVERIFY(writer.openMovieFileAtPath(movie));
        QCOMPARE(layout(writer), expected);
        QCOMPARE(writer.durationInSeconds(), 3.0f);
        QVERIFY(writer.addImageFrame(solid(colour(5))));
        // The new frame is number 5 because its media comes after all five earlier appends,
        // including the two that the track no longer shows.
        QCOMPARE(layout(writer), (QList<int>{3, 4, 2, 5}));
        QVERIFY(writer.flattenInPlace());
        verifyFrames(movie, coloursOf({3, 4, 2, 5}));
        // Right after a flattening, a deletion finds the track again.
        QVERIFY(writer.deleteTrackSegmentAt(0, 600));
        QCOMPARE(writer.lastError(), 0);
        // Four frames are 2400 units; removing the first leaves 1800.
        QCOMPARE(writer.movie()->trackDuration(), 1800);
    }

    void laterPicturesTakeTheFirstSize()
    {
        MovieExporter writer;
        writer.setLimitEnabled(false);
        QVERIFY(writer.openMovieFileAtPath(path("sizes.mov")));
        QVERIFY(writer.addImageFrame(solid(colour(0), QSize(33, 21)))); // odd: the track is even
        QVERIFY(writer.addImageFrame(solid(colour(1), QSize(64, 48))));
        QVERIFY(writer.flattenInPlace());
        // The first picture sets the size for the whole track, rounded down to even figures: 33 x
        // 21 becomes 32 x 20. The 64 x 48 picture is scaled to that and does not start a new size.
        verifyFrames(path("sizes.mov"), {colour(0), colour(1)}, QSize(32, 20));
    }

    // Every codec of the table makes a movie that plays, frame by frame.
    void everyCodec_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QString>("codecName");
        // Maps the encoder's name to the codec name found in the file, since libx264 writes h264.
        // A codec added to the table without an entry here gets an empty name and fails.
        const QHash<QString, QString> decoders{{"libx264", "h264"},
                                               {"mpeg4", "mpeg4"},
                                               {"mjpeg", "mjpeg"},
                                               {"png", "png"},
                                               {"qtrle", "qtrle"}};
        for (const MovieCodecInfo& codec : MovieCodecs::available())
            QTest::newRow(codec.encoder) << codec.type << decoders.value(codec.encoder);
    }
    void everyCodec()
    {
        QFETCH(quint32, type);
        QFETCH(QString, codecName);
        MovieExporter writer;
        writer.setLimitEnabled(false);
        // Only the codec type is given, so the other settings stay at their defaults and the three
        // frames still last 1800 units.
        writer.decodeFromDictionary(QCborMap{{MovieExporter::CodecTypeKey, qint64(type)}});
        QCOMPARE(writer.codecType(), type);
        QVERIFY(writer.openMovieFileAtPath(path("codec.mov")));
        for (int i = 0; i < 3; ++i)
            QVERIFY(writer.addImageFrame(solid(colour(i))));
        QVERIFY(writer.flattenInPlace());
        const MovieProbe::Probe probe = MovieProbe::probe(path("codec.mov"));
        QCOMPARE(probe.codecName, codecName);
        QCOMPARE(probe.frames, 3);
        QCOMPARE(probe.durationTs, qint64(1800));
        // verifyFrames cannot be used here because it insists on H.264; the decoding and colour
        // checks are repeated with an explicit tolerance of 40.
        const MovieProbe::Decoded decoded = MovieProbe::decode(path("codec.mov"));
        QVERIFY(decoded.clean);
        QCOMPARE(int(decoded.colours.size()), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(MovieProbe::sameColour(decoded.colours[size_t(i)], colour(i), 40));
    }

    void appendWithoutMovie()
    {
        MovieExporter writer;
        // Without an open movie these calls are refused with false, but lastError stays 0: a
        // refusal of this kind is not reported as an error.
        QVERIFY(!writer.addImageFrame(solid(colour(0))));
        QCOMPARE(writer.lastError(), 0);
        QVERIFY(!writer.deleteTrackSegmentAt(0, 600));
        QCOMPARE(writer.lastError(), 0);
        QVERIFY(!writer.flattenInPlace());
    }

    void notAMovie()
    {
        QFile junk(path("junk.mov"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // The file exists and has content, so opening must judge that content; it fails with
        // NotAMovie and leaves no movie open.
        junk.write(QByteArray(300, 'x'));
        junk.close();
        MovieExporter writer;
        QVERIFY(!writer.openMovieFileAtPath(path("junk.mov")));
        QCOMPARE(writer.lastError(), MovieError::NotAMovie);
        QVERIFY(!writer.canDispose());
    }

    void oneFrameExport()
    {
        MovieExporter writer;
        const QString preview = path("~camfile.mov");
        // No movie is opened first: exportImage makes the complete file in one call, and its
        // single frame has its own duration in place of the writer's sample duration.
        QVERIFY(writer.exportImage(solid(colour(2)), preview));
        verifyFrames(preview, {colour(2)});
        QCOMPARE(MovieProbe::probe(preview).durationTs,
                 qint64(MovieExporter::PreviewFrameDuration));
    }

    // An existing movie without a video track is replaced by a new one-frame movie.
    void oneFrameExportOverAMovieWithoutVideo()
    {
        const QString target = path("sound.mov");
        QProcess ffmpeg;
        // Makes half a second of silent mono sound in a QuickTime file. The ffmpeg program has to
        // be on the path; if it cannot be started, the wait below fails the test.
        ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t",
                                "0.5", "-c:a", "pcm_s16le", "-f", "mov", target});
        QVERIFY(ffmpeg.waitForFinished(60000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        // Confirms the precondition, that the probe finds no video codec in the file.
        QVERIFY(!MovieProbe::probe(target).codecName.size()); // no video stream
        MovieExporter writer;
        QVERIFY(writer.exportImage(solid(colour(4)), target));
        QCOMPARE(writer.lastError(), 0);
        verifyFrames(target, {colour(4)});
    }

    void dictionaryRoundTrip()
    {
        MovieExporter writer;
        QCborMap settings;
        settings.insert(MovieExporter::CodecQualityKey, 768);
        settings.insert(MovieExporter::FrameRateKey, fixed(0x000F0000));
        settings.insert(MovieExporter::KeyFrameRateKey, 5);
        settings.insert(MovieExporter::LimitSizeKey, 1.5);
        settings.insert(MovieExporter::LimitSizeUnitsKey, 1);
        settings.insert(MovieExporter::LimitTypeKey, 0);
        settings.insert(MovieExporter::LimitActionKey, 2);
        settings.insert(MovieExporter::DataRateKey, 4000);
        // This value does not set the length of a frame: sampleDuration is later expected to be
        // 40, from the rate of 15, and not 33.
        settings.insert(MovieExporter::FrameDurationKey, 33);
        settings.insert(MovieExporter::MinSpatialQKey, 100);
        settings.insert(MovieExporter::MaxSpatialQKey, 200);
        settings.insert(MovieExporter::AllowPermutationsKey, true);
        settings.insert(MovieExporter::WebOptimizeKey, false);
        writer.decodeFromDictionary(settings);
        const QCborMap encoded = writer.encodeInDictionary();
        // Thirteen keys were given but all 19 are written, the others with their present values.
        // The count also catches a key missing from the sets compared below.
        QCOMPARE(encoded.keys().size(), 19);
        QStringList keys;
        for (const auto& key : encoded.keys())
            keys << key.toString();
        // The order of keys does not matter here. Since begin and end come from two calls,
        // dictionaryKeys must return a reference to one and the same list.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
                 QSet<QString>(MovieExporter::dictionaryKeys().begin(),
                               MovieExporter::dictionaryKeys().end()));
        QCOMPARE(encoded.value(MovieExporter::FrameRateKey).toByteArray(),
                 QByteArray::fromHex("000f0000"));
        // No codec id was given, and 0 is still written in the full four bytes.
        QCOMPARE(encoded.value(MovieExporter::CodecIDKey).toByteArray(),
                 QByteArray::fromHex("00000000"));

        MovieExporter copy;
        copy.decodeFromDictionary(encoded);
        // Encoding what was decoded must give an equal map, so no setting may change on the way
        // through.
        QCOMPARE(copy.encodeInDictionary(), encoded);
        // 600 units divided by 15 frames a second.
        QCOMPARE(copy.sampleDuration(), 40);
        // The 200 was stored under MaxSpatialQKey, and this is the getter that gives it back.
        QCOMPARE(copy.codecMinTemporalQuality(), 200);
        QCOMPARE(copy.limitInBytes(), qint64(1572864));

        // The archive holds it as one object of its class.
        ArchiveReader reader;
        auto read = reader.readObject<MovieExporter>(Archive::encodeObject(writer), "writer");
        QVERIFY2(read, qPrintable(reader.error()));
        QCOMPARE(read->encodeInDictionary(), encoded);
    }

    // Each key is taken only when valid; a refused one leaves its setting alone.
    void dictionaryValidation_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("expected");
        // A refused rate shows as the default duration of 600, so the rows for valid rates use
        // figures that lead to something else.
        const QString rate = MovieExporter::FrameRateKey;
        QTest::newRow("15 fps") << rate << QCborValue(fixed(0x000F0000)) << "duration"
                                << qint64(40);
        // 0x001DF852 is about 29.97 in 16.16, and 600 / 29.97 is about 20.02, kept as 20 whole
        // units.
        QTest::newRow("29.97 fps")
            << rate << QCborValue(fixed(0x001DF852)) << "duration" << qint64(20);
        // The first four bytes are 2.0, giving 300; the two extra bytes are ignored. Fewer than
        // four bytes are refused, as the next row shows.
        QTest::newRow("longer data: first 4 bytes")
            << rate << QCborValue(QByteArray::fromHex("0002000000ff")) << "duration" << qint64(300);
        QTest::newRow("short rate data")
            << rate << QCborValue(QByteArray::fromHex("000f00")) << "duration" << qint64(600);
        QTest::newRow("rate 0") << rate << QCborValue(fixed(0)) << "duration" << qint64(600);
        // Read as a signed number this is -1.0; read as unsigned it would be 65535 frames a
        // second.
        QTest::newRow("negative rate")
            << rate << QCborValue(fixed(0xFFFF0000)) << "duration" << qint64(600);
        // At 601 frames a second a frame would be shorter than one time unit, so 600 is the
        // highest usable rate.
        QTest::newRow("rate above 600")
            << rate << QCborValue(fixed(601u << 16)) << "duration" << qint64(600);
        QTest::newRow("rate as a number") << rate << QCborValue(15) << "duration" << qint64(600);
        QTest::newRow("short codec id")
            << MovieExporter::CodecIDKey << QCborValue(QByteArray::fromHex("0001")) << "codecID"
            << qint64(0);
        QTest::newRow("unknown codec id")
            << MovieExporter::CodecIDKey << QCborValue(fixed(77)) << "codecID" << qint64(0);
        QTest::newRow("known codec id")
            << MovieExporter::CodecIDKey << QCborValue(fixed(1)) << "codecID" << qint64(1);
        QTest::newRow("unknown type is H.264")
            << MovieExporter::CodecTypeKey << QCborValue(qint64(0x53565133)) << "codecType"
            << qint64(MovieCodecs::H264);
        // The valid range is 0 to 1024 with both ends included; the rows after this one are a step
        // outside and fall back to 512.
        QTest::newRow("quality 1024")
            << MovieExporter::CodecQualityKey << QCborValue(1024) << "quality" << qint64(1024);
        QTest::newRow("quality 1025")
            << MovieExporter::CodecQualityKey << QCborValue(1025) << "quality" << qint64(512);
        QTest::newRow("quality -1")
            << MovieExporter::CodecQualityKey << QCborValue(-1) << "quality" << qint64(512);
        // Zero is a valid key frame setting and is kept, while a negative one leaves the default
        // of 15.
        QTest::newRow("key frames 0")
            << MovieExporter::KeyFrameRateKey << QCborValue(0) << "keyFrames" << qint64(0);
        QTest::newRow("key frames -1")
            << MovieExporter::KeyFrameRateKey << QCborValue(-1) << "keyFrames" << qint64(15);
        // Cut to 32 bits this value would be 0, itself an accepted action, so the range has to be
        // checked before narrowing.
        QTest::newRow("action past 32 bits")
            << MovieExporter::LimitActionKey << QCborValue(qint64(1) << 40) << "action"
            << qint64(1);
        QTest::newRow("size not a number")
            << MovieExporter::LimitSizeKey << QCborValue("big") << "sizeKB" << qint64(512);
    }
    void dictionaryValidation()
    {
        QFETCH(QString, key);
        QFETCH(QCborValue, value);
        QFETCH(QString, field);
        QFETCH(qint64, expected);
        MovieExporter writer;
        writer.decodeFromDictionary(QCborMap{{key, value}});
        // Each name leads to the getter that shows the effect of a key. QHash gives 0 for an
        // unknown name, so a misspelt field in a row expecting 0 would pass unnoticed.
        const QHash<QString, qint64> fields{
            {"duration", writer.sampleDuration()},     {"codecID", writer.codecID()},
            {"codecType", writer.codecType()},         {"quality", writer.codecQuality()},
            {"keyFrames", writer.codecKeyFrameRate()}, {"action", writer.limitAction()},
            {"sizeKB", qint64(writer.limitSize())},
        };
        QCOMPARE(fields.value(field), expected);
    }

    // The user default sets up new writers from the defaults, key by key, and is never written.
    void userDefault()
    {
        QVariantMap stored;
        stored.insert(MovieExporter::LimitActionKey, 2);
        // Preferences may return a number as text, so the string "30" must be accepted as 30 when
        // it comes from the user default.
        stored.insert(MovieExporter::KeyFrameRateKey,
                      QStringLiteral("30")); // as the file gives it back
        stored.insert(MovieExporter::FrameRateKey, QByteArray::fromHex("0000")); // refused
        stored.insert(MovieExporter::CodecQualityKey, 5000);                     // refused
        // Stored before the writer is created, because the constructor is what reads it.
        UserDefaults::standard().setObject(MovieExporter::DefaultsKey, stored);
        MovieExporter writer;
        QCOMPARE(writer.limitAction(), 2);
        QCOMPARE(writer.codecKeyFrameRate(), 30);
        // The refused rate and quality leave the built-in 600 and 512 in place without spoiling
        // the valid entries beside them.
        QCOMPARE(writer.sampleDuration(), 600);
        QCOMPARE(writer.codecQuality(), 512);
        QCOMPARE(writer.codecType(), MovieCodecs::H264);
        QVERIFY(writer.limitEnabled());
        QCOMPARE(UserDefaults::standard().object(MovieExporter::DefaultsKey).toMap(), stored);

        // A stored writer does not consult it: what its dictionary lacks is the built-in default.
        QCborValue encoded = Archive::encodeObject(writer);
        // The archived object is a tagged array whose element 1 is the settings dictionary. It is
        // replaced by one with a single key, and the tag is kept so that the reader still
        // recognises the class.
        QCborArray body = encoded.taggedValue().toArray();
        body[1] = QCborMap{{MovieExporter::LimitActionKey, 0}};
        ArchiveReader reader;
        auto read = reader.readObject<MovieExporter>(QCborValue(encoded.tag(), body), "writer");
        QVERIFY2(read, qPrintable(reader.error()));
        QCOMPARE(read->limitAction(), 0);
        // The user default still says 30, so 15 shows that reading an archive starts from the
        // built-in values.
        QCOMPARE(read->codecKeyFrameRate(), 15);
    }

    void description_data()
    {
        // The percentage is quality x 100 / 1024 cut down to a whole number: 1023 gives 99.9 and
        // is shown as 99. The rows sit on the edges of the named bands, so 256 is still low and
        // 257 already normal.
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("percent");
        QTest::newRow("0") << 0 << "QUALITY_MIN" << 0;
        QTest::newRow("1") << 1 << "QUALITY_LOW" << 0;
        QTest::newRow("256") << 256 << "QUALITY_LOW" << 25;
        QTest::newRow("257") << 257 << "QUALITY_NORMAL" << 25;
        QTest::newRow("512") << 512 << "QUALITY_NORMAL" << 50;
        QTest::newRow("768") << 768 << "QUALITY_HIGH" << 75;
        QTest::newRow("769") << 769 << "QUALITY_MAXIMUM" << 75;
        // Only the exact maximum of 1024 is called lossless; one step below is still the band
        // under it.
        QTest::newRow("1023") << 1023 << "QUALITY_MAXIMUM" << 99;
        QTest::newRow("1024") << 1024 << "QUALITY_LOSSLESS" << 100;
    }
    void description()
    {
        QFETCH(int, quality);
        QFETCH(QString, key);
        QFETCH(int, percent);
        MovieExporter writer;
        writer.decodeFromDictionary(QCborMap{{MovieExporter::CodecQualityKey, quality}});
        // The expected text is built from the same localized strings, so the test does not depend
        // on the language. The pattern is filled with the codec, the quality name, the percentage
        // and the depth, in that order.
        const QString expected = Strings::localized("CODEC_DESC")
                                     .arg(QStringLiteral("H.264"), Strings::localized(key))
                                     .arg(percent)
                                     .arg(Strings::localized("BIT_DEPTH").arg(24));
        QCOMPARE(writer.description(), expected);
    }

    // New settings take effect at the next sequence; the track is kept in one description.
    void settingsChangeMidMovie()
    {
        MovieExporter writer;
        writer.setLimitEnabled(false);
        QVERIFY(writer.openMovieFileAtPath(path("change.mov")));
        QVERIFY(writer.addImageFrame(solid(colour(0))));
        QVERIFY(writer.addImageFrame(solid(colour(1))));
        writer.decodeFromDictionary(QCborMap{{MovieExporter::CodecQualityKey, 900}});
        // Ends the running sequence, so the next append starts a new one with quality 900. The
        // frames made before and after the change must still decode as one track.
        writer.resetImageSequence();
        QVERIFY(writer.addImageFrame(solid(colour(2))));
        QVERIFY(writer.flattenInPlace());
        verifyFrames(path("change.mov"), {colour(0), colour(1), colour(2)});
    }
};

QTEST_GUILESS_MAIN(TestMovieExporter)
#include "tst_MovieExporter.moc"
