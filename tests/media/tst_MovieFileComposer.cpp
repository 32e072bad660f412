/*
 * Tests the movie file composer through a real CamDocument: frames of one solid colour are
 * composed, the movie is decoded from disk, and its colours are compared with those expected. The
 * colour thus tells which compose a frame came from, so lost, replaced and reordered frames all
 * show. Tests that need a document build their own and fetch its composer through movieComposerOf,
 * which also empties the stage's undo actions. The fixture shares an alias resolver and a beep
 * counter between tests, and init resets preferences and the counter before each one. The last
 * test goes further and runs whole uploads into a local folder.
 */
#include "delivery/LocalFileDeliverer.h"
#include "fileinfo/AliasResolver.h"
#include "media/MovieFileComposer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Beep.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "support/MovieProbe.h"
#include "support/StillSource.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QtTest>

using MovieColours::colour;

namespace {

QImage solid(QRgb rgb)
{
    QImage picture(32, 24, QImage::Format_RGB888);
    picture.fill(rgb);
    return picture;
}

// Makes the document's movie composer current; it has the document and its undo manager.
MovieFileComposer& movieComposerOf(CamDocument& document)
{
    // The switch goes through the format stage, as a choice of composer would, so the composer
    // under test is the one the document itself uses.
    auto* stage = document.stage<HXFormatStage>();
    stage->composerChanged(Strings::localized("COMPOSER_MOVIE_FILE"));
    // Drops what the stage has registered so far, so that tests checking canUndo() or undoCount()
    // see only their own changes.
    document.undoManager().removeAllActions(stage);
    auto* composer = qobject_cast<MovieFileComposer*>(stage->curComposer());
    Q_ASSERT(composer);
    return *composer;
}

// The colours of the frames of the movie at the path, flattened into a copy.
QList<QRgb> framesOf(MovieFileComposer& composer)
{
    // Decoding reads the file on disk, so the composer is first asked to make it ready, as before
    // an upload. The movie can still grow afterwards: uploadRunsToALocalFolder calls this between
    // two runs.
    composer.prepareForUpload();
    const MovieProbe::Decoded decoded = MovieProbe::decode(composer.movieFilePath());
    QList<QRgb> colours;
    // A movie that does not decode cleanly gives one near-black entry instead of the frames read
    // so far. It cannot equal a list of two or more colours, and equals a list of one only if that
    // colour is near black too.
    if (!decoded.clean) return {qRgb(1, 2, 3)};
    for (QRgb c : decoded.colours)
        colours << c;
    return colours;
}

// Order counts: {0, 2} does not match {2, 0}. Colours are compared with sameColour instead of ==,
// because H.264 is lossy and a decoded pixel is seldom exactly the one drawn.
bool sameColours(const QList<QRgb>& actual, const QList<QRgb>& expected)
{
    // Catches missing and surplus frames, and keeps the loop below from reading past the end of
    // the expected list.
    if (actual.size() != expected.size()) return false;
    for (int i = 0; i < actual.size(); ++i)
        if (!MovieProbe::sameColour(actual[i], expected[i])) return false;
    return true;
}

// Builds an archive holding a name the setters would refuse, by encoding a default composer and
// replacing just that entry. Everything else stays valid, so a failed read can be put down to the
// name.
QCborValue archivedWithName(const QString& fileName)
{
    MovieFileComposer composer;
    QCborValue encoded = Archive::encodeObject(composer);
    // The encoded object is a tag around an array whose element 1 is the map with the file name.
    // toArray() and toMap() return copies, so the changed map has to go back into the array, and
    // the array back under the same tag.
    QCborArray body = encoded.taggedValue().toArray();
    QCborMap own = body.at(1).toMap();
    own.insert(MovieFileComposer::FileNameKey, fileName);
    body[1] = own;
    return QCborValue(encoded.tag(), body);
}

} // namespace

// Qt Test runs the private slots in order on a single instance. A slot named with _data supplies
// the rows for the test of the same name, which runs once per row.
class MovieFileComposerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AliasResolver> m_resolver;
    // Beeps since the current test began; the handler set in initTestCase adds to it.
    int m_beeps = 0;

private slots:
    // Runs once before the tests, so the archive classes are registered before any composer is
    // encoded or read.
    void initTestCase()
    {
        CamDocument::registerArchiveClasses();
        m_resolver = std::make_unique<AliasResolver>();
        Beep::setHandler([this] { ++m_beeps; });
    }
    void cleanupTestCase() { m_resolver.reset(); }
    // Runs before every test and every data row. Preferences changed by one test must not alter
    // the defaults the next one expects, and clearMovie compares the beep count with an absolute
    // 1.
    void init()
    {
        TestSupport::resetPreferences();
        m_beeps = 0;
    }

    void defaultsAndPaths()
    {
        CamDocument document;
        const ComposerList& list = document.stage<HXFormatStage>()->composers();
        QCOMPARE(int(list.size()), 2);
        QCOMPARE(list[1]->displayName(), Strings::localized("COMPOSER_MOVIE_FILE"));
        MovieFileComposer& composer = movieComposerOf(document);
        QCOMPARE(composer.fileName(), QStringLiteral("camfile.mov"));
        const QString folder = document.temporaryDirectory();
        const QString movie = folder + "/camfile.mov";
        QCOMPARE(composer.imageFileNames(), QStringList{movie});
        // Asking for the path only works it out; the folder stays empty until a frame is composed.
        QVERIFY(QDir(folder).isEmpty());
        document.setOnline(true);
        // The result equals the list of files written, and tests as false on failure. The other
        // tests rely on the second part when they wrap the call in QVERIFY.
        QCOMPARE(composer.composeImage(solid(colour(0))), QStringList{movie});
        QVERIFY(QFileInfo::exists(movie));
        QCOMPARE(composer.imageFileNames(), QStringList{movie});
        QVERIFY(!composer.composeImage(QImage()));

        // A typed name with another extension writes the movie extension; activation stores it.
        QVERIFY(composer.setFilename("snap.jpg"));
        QCOMPARE(composer.imageFileNames(), QStringList{folder + "/snap.mov"});
        composer.activate();
        QCOMPARE(composer.fileName(), QStringLiteral("snap.mov"));
    }

    // Frames composed offline stay only until the next compose.
    void provisionalFrames_data()
    {
        // One entry per compose, in order; the compose at position i draws colour(i).
        QTest::addColumn<QList<bool>>("online");
        QTest::addColumn<int>("overwriteAfter"); // frames; 0: no limit
        // Positions of the composes whose frames must be in the movie at the end, in playing
        // order.
        QTest::addColumn<QList<int>>("frames");
        // Frame 1 takes the place of frame 0, as both are offline, and the online frame 2 then
        // takes the place of frame 1, leaving {2}.
        QTest::newRow("two offline, then online")
            << QList<bool>{false, false, true} << 0 << QList<int>{2};
        QTest::newRow("offline between") << QList<bool>{true, false, true} << 0 << QList<int>{0, 2};
        // No compose follows to drop frame 1, so it is still in the movie.
        QTest::newRow("offline last stays for now")
            << QList<bool>{true, false} << 0 << QList<int>{0, 1};
        // The ring goes on where it was: the offline frame took no old frame's place.
        QTest::newRow("overwrite ring")
            << QList<bool>{true, true, true, true, false, true} << 3 << QList<int>{3, 5, 2};
    }
    void provisionalFrames()
    {
        QFETCH(QList<bool>, online);
        QFETCH(int, overwriteAfter);
        QFETCH(QList<int>, frames);
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        MovieExporter& writer = *composer.imageExporter();
        writer.setLimitEnabled(overwriteAfter > 0);
        writer.setLimitType(MovieExporter::DurationLimit);
        writer.setLimitDuration(float(overwriteAfter));
        writer.setLimitDurationUnits(0);
        // In the ring row the limit holds three frames. Frames 0, 1 and 2 fill it and frame 3
        // overwrites the oldest, giving {3, 1, 2}. Offline frame 4 is gone by the next compose,
        // and frame 5 then overwrites frame 1, giving {3, 5, 2}. Had frame 4 used up a place,
        // frame 5 would have landed on frame 2.
        writer.setLimitAction(MovieExporter::Overwrite);
        for (int i = 0; i < online.size(); ++i) {
            // Set before each compose, because the state at that moment decides whether the frame
            // is provisional.
            document.setOnline(online[i]);
            QVERIFY(composer.composeImage(solid(colour(i))));
            QCOMPARE(composer.lastComposeWasOffline(), !online[i]);
        }
        QList<QRgb> expected;
        for (int i : frames)
            expected << colour(i);
        QVERIFY(sameColours(framesOf(composer), expected));
    }

    // A failed append leaves no provisional frame behind, and tells why.
    void failedAppend()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        // Without a limit, a frame can leave the movie only by being provisional.
        composer.imageExporter()->setLimitEnabled(false);
        document.setOnline(true);
        QVERIFY(composer.composeImage(solid(colour(0))));
        document.setOnline(false);
        QVERIFY(composer.composeImage(solid(colour(1))));
        document.setOnline(true);
        // No pixel buffer has sides this long.
        QImage tooWide(40000, 2, QImage::Format_RGB888);
        // The picture itself is valid, at 40000 x 3 bytes x 2 rows or 240,000 bytes, so the
        // failure comes from composing it and not from a null image.
        tooWide.fill(Qt::red);
        document.setImage(tooWide);
        auto* format = document.stage<HXFormatStage>();
        // Runs the stage instead of calling composeImage directly, since the empty file list and
        // the log entry checked below belong to the document.
        format->doIt(true);
        QVERIFY(document.files().isEmpty());
        QVERIFY(!composer.lastComposeWasOffline());
        QCOMPARE(composer.lastError(), ImageStatus::ParamErr);
        const auto entries = document.log()->entries();
        QVERIFY(!entries.empty());
        QCOMPARE(entries.back().message(),
                 Strings::localized("LOG_COMPOSE_FAILED")
                     .arg(composer.messageForError(ImageStatus::ParamErr)));
        // Provisional frame 1 was dropped although the append after it failed, while frame 0
        // survived. The movie is still usable, so frame 2 follows frame 0.
        QVERIFY(composer.composeImage(solid(colour(2))));
        QVERIFY(sameColours(framesOf(composer), {colour(0), colour(2)}));
    }

    // The composer trusts the writer: a movie the writer lost is opened again,
    // and a file it cannot read fails with the writer's code.
    void writerLostTheMovie()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        composer.imageExporter()->setLimitEnabled(false);
        document.setOnline(true);
        QVERIFY(composer.composeImage(solid(colour(0))));
        composer.imageExporter()->closeMovie();
        // The writer was closed behind the composer's back, so the composer still reports an open
        // movie. The next compose has to notice and open the file again.
        QVERIFY(composer.movieIsOpen());
        QVERIFY(composer.composeImage(solid(colour(1))));
        QVERIFY(composer.imageExporter()->canDispose());

        const QString movie = composer.movieFilePath();
        // Closed first, so that the writer must open the file again and meets the 100 junk bytes
        // when it does.
        composer.imageExporter()->closeMovie();
        QFile junk(movie);
        QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write(QByteArray(100, 'j'));
        junk.close();
        // Makes sure the code checked below comes from the next compose and not from an earlier
        // one.
        composer.clearLastError();
        QVERIFY(!composer.composeImage(solid(colour(2))));
        QCOMPARE(composer.lastError(), MovieError::NotAMovie);
    }

    // Follows one movie through a reset and a rename. Both close it and keep its file, but after a
    // reset the same file is continued, while a new name starts a new file.
    void lifecycle()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        composer.imageExporter()->setLimitEnabled(false);
        document.setOnline(true);
        QVERIFY(composer.composeImage(solid(colour(0))));
        QVERIFY(composer.composeImage(solid(colour(1))));
        const QString movie = composer.movieFilePath();

        // A canvas size change closes the movie; the next frame goes on in the same file.
        composer.reset();
        QVERIFY(!composer.movieIsOpen());
        QVERIFY(QFileInfo::exists(movie));
        QVERIFY(composer.composeImage(solid(colour(2))));
        QCOMPARE(composer.movieFilePath(), movie);
        QVERIFY(sameColours(framesOf(composer), {colour(0), colour(1), colour(2)}));

        // A new name closes the movie and leaves its file; the new name starts another.
        QVERIFY(composer.setFilename("other.mov"));
        QVERIFY(!composer.movieIsOpen());
        // Probed directly, without framesOf: the composer already points at the new name, and the
        // old movie is closed.
        QCOMPARE(MovieProbe::probe(movie).frames, 3);
        QVERIFY(composer.composeImage(solid(colour(3))));
        QCOMPARE(composer.movieFilePath(), document.temporaryDirectory() + "/other.mov");
        QVERIFY(sameColours(framesOf(composer), {colour(3)}));
        // Checked again after composing under the new name, to show that frame 3 did not end up in
        // the old file.
        QCOMPARE(MovieProbe::probe(movie).frames, 3);
    }

    // Clearing is refused while a transfer runs, since the file may be in use. Once the transfer
    // is over, it deletes the file and the next frame starts a fresh movie.
    void clearMovie()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        document.setOnline(true);
        QVERIFY(composer.composeImage(solid(colour(0))));
        QVERIFY(composer.composeImage(solid(colour(1))));
        const QString movie = composer.movieFilePath();
        QFile file(movie);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole content is kept, so that a refused clear can be shown to have changed not a
        // single byte.
        const QByteArray before = file.readAll();
        file.close();

        auto* destination = document.stage<HXDestinationStage>();
        destination->setTransferInProgress(true);
        QVERIFY(!composer.doClearMovie());
        QCOMPARE(m_beeps, 1);
        QVERIFY(composer.movieIsOpen());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();

        destination->setTransferInProgress(false);
        QVERIFY(composer.doClearMovie());
        QVERIFY(!QFileInfo::exists(movie));
        QVERIFY(!composer.imageExporter()->canDispose());
        // Clearing deletes the file for good, so it must not offer an undo step.
        QVERIFY(!document.undoManager().canUndo());
        QVERIFY(composer.composeImage(solid(colour(2))));
        QVERIFY(sameColours(framesOf(composer), {colour(2)}));
    }

    // A preview has its own file, named with a leading "~" beside the movie. The movie must stay
    // the same byte for byte, and must still accept frames afterwards.
    void previewsLeaveTheMovieAlone()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        document.setOnline(true);
        QVERIFY(composer.composeImage(solid(colour(0))));
        QVERIFY(composer.composeImage(solid(colour(1))));
        const QString folder = document.temporaryDirectory();
        QFile file(composer.movieFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        QCOMPARE(composer.composePreview(solid(colour(4))), QStringList{folder + "/~camfile.mov"});
        // The second preview replaces the first instead of adding to it, so the file below holds
        // one frame, of colour 5.
        QCOMPARE(composer.composePreview(solid(colour(5))), QStringList{folder + "/~camfile.mov"});
        const MovieProbe::Decoded preview = MovieProbe::decode(folder + "/~camfile.mov");
        QVERIFY(preview.clean);
        QCOMPARE(int(preview.colours.size()), 1);
        QVERIFY(MovieProbe::sameColour(preview.colours[0], colour(5)));
        // The preview's name comes from the movie's name, not from the previous preview's, so the
        // "~" does not pile up.
        QVERIFY(!QFileInfo::exists(folder + "/~~camfile.mov"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        QVERIFY(composer.composeImage(solid(colour(2))));
        QVERIFY(sameColours(framesOf(composer), {colour(0), colour(1), colour(2)}));
    }

    void undoOfSettings()
    {
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        MovieExporter& writer = *composer.imageExporter();
        UndoManager& undo = document.undoManager();

        // The settings dialog's dictionary: undo gives back the settings from before it.
        const QCborMap before = writer.encodeInDictionary();
        QCborMap chosen = before;
        chosen.insert(MovieExporter::CodecQualityKey, 900);
        chosen.insert(MovieExporter::KeyFrameRateKey, 30);
        composer.changeSettings(chosen);
        // Changes collect in an open group until it is closed. Closing it by hand after each
        // change makes that change an undo step of its own.
        undo.closeImplicitGroup();
        QCOMPARE(writer.codecQuality(), 900);
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_FORMATOPTIONS"));
        undo.undo();
        // Compares the whole dictionary, so a setting that undo failed to restore shows even if
        // the test never touched it.
        QCOMPARE(writer.encodeInDictionary(), before);
        undo.redo();
        QCOMPARE(writer.codecKeyFrameRate(), 30);

        composer.limitSizeChanged(1.5f);
        undo.closeImplicitGroup();
        // Two changes of the same setting stay two steps: one undo goes from 2.0 back to 1.5, not
        // to the value before both.
        composer.limitSizeChanged(2.0f);
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_LIMITS"));
        undo.undo();
        QCOMPARE(writer.limitSize(), 1.5f);

        // The limit type already chosen is no change.
        const int steps = undo.undoCount();
        QVERIFY(!composer.limitTypeChanged(writer.limitType()));
        QCOMPARE(undo.undoCount(), steps);
        QVERIFY(composer.limitTypeChanged(MovieExporter::SizeLimit));
        undo.closeImplicitGroup();
        undo.undo();
        QCOMPARE(writer.limitType(), qint32(MovieExporter::DurationLimit));

        composer.deliverCompleteChanged(false);
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_DELIVERCOMPLETE"));
        undo.undo();
        QVERIFY(writer.deliverComplete());

        // Scripting the present name is nothing; another is an undoable change.
        const int count = undo.undoCount();
        // Setting the present name succeeds without an undo step, whereas limitTypeChanged above
        // returns false when nothing changes.
        QVERIFY(composer.setFilename("camfile.mov"));
        QCOMPARE(undo.undoCount(), count);
        QVERIFY(composer.setFilename("garden.mov"));
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_FILENAME"));
        undo.undo();
        QCOMPARE(composer.fileName(), QStringLiteral("camfile.mov"));
    }

    // A name is one path component, from typing, scripting and a document alike.
    void namesWithPathsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("folder") << "movies/camfile.mov";
        QTest::newRow("parent") << "../../Documents/holiday.mov";
        // Neither ".." nor "." contains a slash, so looking for separators alone would let them
        // through.
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("absolute") << "/tmp/camfile.mov";
        // Joined from pieces, because a plain C string would end at the NUL and the name would
        // arrive as "cam".
        QTest::newRow("NUL") << QString("cam") + QChar(0) + "file.mov";
    }
    void namesWithPathsRefused()
    {
        QFETCH(QString, name);
        CamDocument document;
        MovieFileComposer& composer = movieComposerOf(document);
        // Three ways in with nearly the same names: fileNameChanged for typing, setFilename for
        // scripting, which is undoable, and setFileName, which also works on a composer without a
        // document. Each must refuse the name itself.
        QVERIFY(!composer.fileNameChanged(name));
        QVERIFY(!composer.setFilename(name));
        QVERIFY(!composer.setFileName(name));
        QCOMPARE(composer.fileName(), QStringLiteral("camfile.mov"));
        QVERIFY(!document.undoManager().canUndo());

        ArchiveReader reader;
        // A bad name fails the whole read instead of falling back to the default, and the error
        // names the offending key.
        QVERIFY(!reader.readObject<MovieFileComposer>(archivedWithName(name), "composer"));
        QVERIFY(reader.error().contains(MovieFileComposer::FileNameKey));
    }

    void archiveAndCopy()
    {
        // This composer belongs to no document; archiving and copying must work without one.
        MovieFileComposer composer;
        QVERIFY(composer.setFileName("garden.mov"));
        composer.imageExporter()->setLimitAction(MovieExporter::DropFirst);
        composer.imageExporter()->setWebOptimize(false);
        ArchiveReader reader;
        auto read = reader.readObject<MovieFileComposer>(Archive::encodeObject(composer), "c");
        QVERIFY2(read, qPrintable(reader.error()));
        QCOMPARE(read->fileName(), QStringLiteral("garden.mov"));
        QCOMPARE(read->imageExporter()->encodeInDictionary(),
                 composer.imageExporter()->encodeInDictionary());
        QVERIFY(!read->movieIsOpen());

        auto copy = std::dynamic_pointer_cast<MovieFileComposer>(composer.copy());
        QVERIFY(copy);
        QCOMPARE(copy->fileName(), QStringLiteral("garden.mov"));
        // With a shared exporter, changing the copy's settings would change the original's too.
        QVERIFY(copy->imageExporter() != composer.imageExporter());
        QCOMPARE(copy->imageExporter()->encodeInDictionary(),
                 composer.imageExporter()->encodeInDictionary());
    }

    // Upload runs with the movie composer into a local folder deliver a
    // playable movie with its header first; a scheduled run delivers it only complete.
    void uploadRunsToALocalFolder()
    {
        const QString folder = TestSupport::makeDir("published");
        CamDocument document;
        TestSupport::keepPictures(document);
        MovieFileComposer& composer = movieComposerOf(document);
        auto* stage = document.stage<HXDestinationStage>();
        auto local = std::dynamic_pointer_cast<LocalFileDeliverer>(
            stage->delivererWithName(Strings::localized("DELIVERER_LOCALFILE")));
        QVERIFY(local);
        local->setFilePath(folder);
        stage->delivererChanged(local->displayName());
        // Each frame lasts one second here, so the movie is complete with its third frame.
        composer.imageExporter()->setLimitDuration(3.0f);
        composer.imageExporter()->setLimitDurationUnits(0);
        document.setOnline(true);

        // Both observers add to one list, so its last entry is the outcome of the latest run.
        QStringList answers;
        auto& center = NotificationCenter::defaultCenter();
        auto skipped = center.addObserver(Notify::DeliverySkipped, &document,
                                          [&](const Notification&) { answers << "skipped"; });
        auto delivered = center.addObserver(Notify::AllFilesDelivered, &document,
                                            [&](const Notification&) { answers << "delivered"; });
        const QString published = folder + "/camfile.mov";
        auto run = [&](int frame, bool scheduled) {
            document.setImage(solid(colour(frame)));
            // Counted before posting, so that an answer given during the post itself is not
            // missed.
            const int before = int(answers.size());
            center.post(Notify::DeliverNow, &document, {{"scheduledTransfer", scheduled}});
            // Keeps the event loop running while it waits, for up to 30 seconds. An answer alone
            // is not enough: the run must also have ended, or the next one could start on top of
            // it. A timeout returns false and fails the QVERIFY around the call.
            return QTest::qWaitFor(
                [&] { return answers.size() > before && !stage->runInProgress(); }, 30000);
        };
        // An unscheduled run delivers the movie even though it has one of its three seconds.
        QVERIFY(run(0, false));
        QCOMPARE(answers.last(), QStringLiteral("delivered"));
        QVERIFY(sameColours(framesOf(composer), {colour(0)}));
        // Two of three seconds are there, so the scheduled run is skipped. Frame 1 is in the
        // composer's movie, but the published file keeps its single frame.
        QVERIFY(run(1, true));
        QCOMPARE(answers.last(), QStringLiteral("skipped"));
        QCOMPARE(MovieProbe::probe(published).frames, 1);
        QVERIFY(run(2, true)); // three seconds: complete
        QCOMPARE(answers.last(), QStringLiteral("delivered"));

        const QStringList boxes = MovieProbe::topLevelBoxes(published);
        // With the "moov" header ahead of the "mdat" media data, a player can start before it has
        // the whole file. A missing box has index -1 and fails the check as well.
        QVERIFY(boxes.indexOf("moov") >= 0 && boxes.indexOf("moov") < boxes.indexOf("mdat"));
        const MovieProbe::Probe probe = MovieProbe::probe(published);
        QCOMPARE(probe.codecName, QStringLiteral("h264"));
        // Three one-second frames in 1800 units make 600 units a second.
        QCOMPARE(probe.durationTs, qint64(1800));
        // Decodes the delivered copy; framesOf would read the composer's own file in the temporary
        // folder.
        const MovieProbe::Decoded decoded = MovieProbe::decode(published);
        QVERIFY(decoded.clean);
        QList<QRgb> colours(decoded.colours.begin(), decoded.colours.end());
        QVERIFY(sameColours(colours, {colour(0), colour(1), colour(2)}));
    }
};

// Supplies main() with an application object, which the waiting in the upload test needs. The moc
// file is included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(MovieFileComposerTest)
#include "tst_MovieFileComposer.moc"
