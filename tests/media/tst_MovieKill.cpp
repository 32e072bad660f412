/*
 * Lets a helper process write a movie, kills it when it prints a chosen line, and then examines
 * the file it left behind. The movie is probed and decoded first, then opened by a MovieExporter
 * in this process, which appends one frame and flattens it. Each frame is expected in a colour
 * derived from its index, so comparing colours in order reveals lost, repeated or misplaced
 * frames.
 */
#include "media/MovieExporter.h"
#include "support/MovieProbe.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QtTest>

using MovieColours::colour;

// A writer killed at any moment, appending or flattening, leaves a movie that
// plays every frame it had finished, and that the next writer goes on with.
class MovieKillTest : public QObject
{
    Q_OBJECT

private slots:
    // Rows with flattenEvery 0 wait for plain frame lines. The line "flattening 20" puts the kill
    // into the flattening itself, and "flattened 10" puts it just behind.
    void killed_data()
    {
        QTest::addColumn<int>("flattenEvery");
        QTest::addColumn<QString>("killAt"); // the helper's line after which it is killed
        QTest::addColumn<int>("finished");   // frames it reported finished by then
        QTest::newRow("after the first frame") << 0 << "frame 1" << 1;
        QTest::newRow("appending") << 0 << "frame 7" << 7;
        QTest::newRow("appending later") << 0 << "frame 23" << 23;
        QTest::newRow("flattening") << 10 << "flattening 20" << 20;
        QTest::newRow("right after flattening") << 10 << "flattened 10" << 10;
        QTest::newRow("appending after flattening") << 10 << "frame 11" << 11;
    }
    void killed()
    {
        QFETCH(int, flattenEvery);
        QFETCH(QString, killAt);
        QFETCH(int, finished);
        const QString folder =
            TestSupport::makeDir(QStringLiteral("kill-%1").arg(QTest::currentDataTag()));
        const QString movie = folder + "/camfile.mov";

        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(PICTAVO_MOVIE_HELPER, {movie, "400", QString::number(flattenEvery)});
        QVERIFY(helper.waitForStarted(30000));
        bool reached = false;
        QStringList lines;
        while (!reached && helper.state() == QProcess::Running) {
            // Buffered lines are asked for first, because waitForReadyRead() waits for new data
            // and could sit out its minute although a complete line is already there.
            if (!helper.canReadLine() && !helper.waitForReadyRead(60000)) break;
            while (helper.canReadLine()) {
                const QString line = QString::fromUtf8(helper.readLine()).trimmed();
                lines << line;
                // The whole line must match, so "frame 1" is not mistaken for "frame 11".
                if (line == killAt) {
                    helper.kill(); // SIGKILL, while it goes on with the next step
                    reached = true;
                    break;
                }
            }
        }
        QVERIFY2(reached, qPrintable(lines.join(", ")));
        QVERIFY(helper.waitForFinished(30000));
        // A normal exit would mean that the helper ended by itself before the kill, and the test
        // would prove nothing.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

        const MovieProbe::Probe probe = MovieProbe::probe(movie);
        QVERIFY2(probe.opened, qPrintable(probe.error));
        QCOMPARE(probe.codecName, QStringLiteral("h264"));
        // More frames than reported are fine, since the helper keeps running between printing the
        // line and receiving the kill.
        QVERIFY2(probe.frames >= finished, qPrintable(QString::number(probe.frames)));
        const MovieProbe::Decoded decoded = MovieProbe::decode(movie);
        QVERIFY(decoded.clean);
        QVERIFY(int(decoded.colours.size()) >= finished);
        for (size_t i = 0; i < decoded.colours.size(); ++i)
            QVERIFY2(MovieProbe::sameColour(decoded.colours[i], colour(int(i))),
                     qPrintable(QStringLiteral("frame %1").arg(i)));

        // The next writer goes on with the movie.
        MovieExporter writer;
        // Without this a limit could act on the appended frame and spoil the count below.
        writer.setLimitEnabled(false);
        QVERIFY(writer.openMovieFileAtPath(movie));
        // Each frame lasts 600 units, so 7 decoded frames must give a track of 4200.
        QCOMPARE(writer.movie()->trackDuration(), int(decoded.colours.size()) * 600);
        QImage next(640, 480, QImage::Format_RGB888);
        // Takes the colour of the next index, so the check over the whole movie also covers the
        // seam between the two writers.
        next.fill(colour(int(decoded.colours.size())));
        QVERIFY(writer.addImageFrame(next));
        QVERIFY(writer.flattenInPlace());
        const MovieProbe::Decoded after = MovieProbe::decode(movie);
        QVERIFY(after.clean);
        QCOMPARE(after.colours.size(), decoded.colours.size() + 1);
        for (size_t i = 0; i < after.colours.size(); ++i)
            QVERIFY(MovieProbe::sameColour(after.colours[i], colour(int(i))));
    }
};

QTEST_GUILESS_MAIN(MovieKillTest)
#include "tst_MovieKill.moc"
