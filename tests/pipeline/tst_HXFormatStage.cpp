/*
 * Tests how the format stage turns the document's picture into a list of file names through its
 * current composer. A run goes through doIt: with false the composer is asked for names, with true
 * it composes, and the answer lands in the document's files while a failure lands in lastError and
 * the log. A recording composer is used where the calls matter, the image-file composer where the
 * file on disk or the archive matters. Documents are local to a test, but the class registry, the
 * preferences and the default notification center are shared, so initTestCase has to run before
 * the tests that read an archive.
 */
#include "media/ImageFileComposer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Archive.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QtTest>

namespace {

// A composer that records what it is asked and answers what it is told.
class RecordingComposer : public HXComposer
{
    Q_OBJECT
public:
    // Calls in the order they arrived. Tests compare the whole list, so an extra or repeated call
    // fails as surely as a missing one.
    QStringList calls;
    // Returned alike by composeImage, imageFileNames and composePreview. An empty optional stands
    // for a failed call, which differs from a successful empty list.
    std::optional<QStringList> answer = QStringList{"/recorded/file"};
    QString name = QStringLiteral("Recorder");

    std::optional<QStringList> composeImage(const QImage& image) override
    {
        // The size goes into the entry, so a 20 by 10 picture is recorded as "compose 20x10" and
        // the test sees which picture reached the composer.
        calls << QStringLiteral("compose %1x%2").arg(image.width()).arg(image.height());
        return answer;
    }
    std::optional<QStringList> imageFileNames() override
    {
        calls << QStringLiteral("names");
        return answer;
    }
    std::optional<QStringList> composePreview(const QImage&) override
    {
        calls << QStringLiteral("preview");
        return answer;
    }
    void reset() override { calls << QStringLiteral("reset"); }
    void activate() override { calls << QStringLiteral("activate"); }
    QString displayName() const override { return name; }
    // Must equal the name that initTestCase registers with decode, otherwise an archived recorder
    // can't be matched to its class when read.
    QString archiveClassName() const override { return QStringLiteral("RecordingComposer"); }
    std::shared_ptr<HXComposer> copy() const override
    {
        // The copy starts fresh: name, answer and the recorded calls are not carried over.
        return std::make_shared<RecordingComposer>();
    }
    void encodeLevels(QCborArray& levels) const override
    {
        // Adds one level that holds the name alone. The answer and the calls are not archived, so
        // a recorder that was read back has the default answer.
        levels.append(QCborMap{{"name", name}});
    }
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder)
    {
        // Mirrors encodeLevels: one level written, one level taken. If encodeLevels gains a level,
        // this has to take it in the same order. A missing name would give an empty string, not
        // "Recorder".
        auto composer = std::make_shared<RecordingComposer>();
        composer->name = decoder.nextLevel().cbor().value("name").toString();
        return composer;
    }
};

HXFormatStage& formatStage(CamDocument& document)
{
    // The document must have a format stage, because the pointer is dereferenced at once. The
    // reference is usable as long as that stage exists.
    return *document.stage<HXFormatStage>();
}

// Adds a recording composer to the document's format stage and makes it current.
RecordingComposer& useRecorder(CamDocument& document)
{
    // The local pointer ends with this function, so the returned reference relies on the stage
    // holding the composer. Replacing it in the stage would leave the reference dangling.
    auto recorder = std::make_shared<RecordingComposer>();
    formatStage(document).replaceComposer(recorder);
    formatStage(document).setCurComposer(recorder);
    // Installing the composer can itself be recorded, as a switch through composerChanged records
    // "activate". Emptying the list leaves the tests with just the calls they cause.
    recorder->calls.clear();
    return *recorder;
}

QImage testPicture()
{
    // The sides differ on purpose of the checks: swapped width and height would be recorded as
    // 10x20 and fail.
    QImage picture(20, 10, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    return picture;
}

QString lastLogLine(CamDocument& document)
{
    // An empty log gives an empty string, since back() on an empty container is undefined.
    const int count = document.log()->logEntryCount();
    return count ? document.log()->entries().back().message() : QString();
}

} // namespace

// Private slots are the tests. QtTest pairs runs with runs_data by name and calls runs once for
// each row, so the two must be renamed together.
class HXFormatStageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
        // Lets documents holding a recorder be read back. The string has to match
        // RecordingComposer::archiveClassName.
        Archive::registerClass("RecordingComposer", &RecordingComposer::decode);
    }

    void newStage()
    {
        CamDocument document;
        HXFormatStage& stage = formatStage(document);
        // The image-file composer, then the movie composer.
        QCOMPARE(stage.composers().size(), size_t(2));
        QCOMPARE(stage.composers()[1]->displayName(), Strings::localized("COMPOSER_MOVIE_FILE"));
        HXComposer* composer = stage.curComposer();
        QVERIFY(qobject_cast<ImageFileComposer*>(composer));
        // Compares addresses: the current composer is the very object in the list, not a copy, so
        // a change made through one is seen through the other.
        QCOMPARE(composer, stage.composers()[0].get());
        QCOMPARE(composer->displayName(), Strings::localized("COMPOSER_IMAGE_FILE"));
        // The composer reaches its stage and, through that, its document. Both links must be set
        // on a new document without any further call.
        QCOMPARE(composer->container(), &stage);
        QCOMPARE(composer->document(), &document);
        QCOMPARE(stage.valueInComposersAtIndex(0), composer);
        // Two composers make 0 and 1 the valid indexes. Index 2 is the first one past the end and
        // gives null.
        QVERIFY(!stage.valueInComposersAtIndex(2));
    }

    void previewRunWritesNothing()
    {
        CamDocument document;
        document.setImage(testPicture());
        // A run without upload still publishes the path the file would have, but the temporary
        // folder must stay empty.
        formatStage(document).doIt(false);
        const QString expected = document.temporaryDirectory() + "/camfile.jpg";
        QCOMPARE(document.files(), QStringList{expected});
        QVERIFY(QDir(document.temporaryDirectory()).isEmpty());
    }

    void uploadRunWritesThePicture()
    {
        CamDocument document;
        document.setImage(testPicture());
        formatStage(document).doIt(true);
        const QString expected = document.temporaryDirectory() + "/camfile.jpg";
        QCOMPARE(document.files(), QStringList{expected});
        // Loading the file proves that it holds a decodable picture, not merely that something
        // exists at that path.
        QVERIFY(!QImage(expected).isNull());
        // The kept picture is compared with the source, not with the file, because JPEG is lossy
        // and the decoded pixels may differ.
        QCOMPARE(document.lastImageForUpload(), testPicture());
        QCOMPARE(formatStage(document).lastError(), 0);
        QCOMPARE(document.log()->logEntryCount(), 0);
    }

    void runs_data()
    {
        // Each row gives the three inputs of a run, then the calls the composer should see and the
        // files the document should hold afterwards.
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("transferring");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("files");
        const QStringList before{"/before"};
        const QStringList recorded{"/recorded/file"};
        QTest::newRow("preview") << false << true << false << QStringList{"names"} << recorded;
        // A transfer in progress does not hold back a preview run: names are asked for and the
        // files are replaced, just as in the row above.
        QTest::newRow("preview while transferring")
            << false << true << true << QStringList{"names"} << recorded;
        QTest::newRow("upload") << true << true << false << QStringList{"compose 20x10"}
                                << recorded;
        // Without a picture the composer is not asked and the old files are cleared. The next row
        // also asks nothing but keeps "/before", because files in transfer must not change.
        QTest::newRow("upload without picture")
            << true << false << false << QStringList{} << QStringList{};
        QTest::newRow("upload during a transfer asks nothing")
            << true << true << true << QStringList{} << before;
    }

    void runs()
    {
        QFETCH(bool, upload);
        QFETCH(bool, picture);
        QFETCH(bool, transferring);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, files);
        CamDocument document;
        RecordingComposer& recorder = useRecorder(document);
        if (picture) document.setImage(testPicture());
        document.stage<HXDestinationStage>()->setTransferInProgress(transferring);
        // A marker set before the run. It tells files that were left alone ("/before") from files
        // that were cleared (an empty list).
        document.setFiles({"/before"});
        formatStage(document).doIt(upload);
        QCOMPARE(recorder.calls, calls);
        QCOMPARE(document.files(), files);
        // The upload picture is kept just when an upload run reached the composer. For "upload"
        // the calls are not empty and upload is true, so a picture is expected; "preview" has
        // calls but no upload, so null is expected, as it is for the rows without calls.
        QCOMPARE(document.lastImageForUpload().isNull(), calls.isEmpty() || !upload);
    }

    void aFailedEncodeIsReported()
    {
        CamDocument document;
        RecordingComposer& recorder = useRecorder(document);
        recorder.answer = std::nullopt; // fails without setting an error
        document.setImage(testPicture());
        HXFormatStage& stage = formatStage(document);
        stage.doIt(true);
        QVERIFY(document.files().isEmpty());
        // The composer set no error, so the stage has to supply WriteFailed itself. Otherwise the
        // run would fail with lastError still 0.
        QCOMPARE(stage.lastError(), ComposerError::WriteFailed);
        const QString message = recorder.messageForError(ComposerError::WriteFailed);
        QCOMPARE(lastLogLine(document), Strings::localized("LOG_COMPOSE_FAILED").arg(message));

        // The next run that succeeds clears it.
        recorder.answer = QStringList{"/ok"};
        stage.doIt(true);
        QCOMPARE(stage.lastError(), 0);
        // Still the one entry from the failure: a successful run clears the error but neither logs
        // nor removes anything.
        QCOMPARE(document.log()->logEntryCount(), 1);
    }

    void aFailedWriteIsReported()
    {
        CamDocument document;
        document.setImage(testPicture());
        // Without its folder the image-file composer can't create the file, which gives a real
        // write failure in place of a scripted answer.
        QVERIFY(QDir(document.temporaryDirectory()).removeRecursively());
        HXFormatStage& stage = formatStage(document);
        stage.doIt(true);
        QVERIFY(document.files().isEmpty());
        QCOMPARE(stage.lastError(), ComposerError::WriteFailed);
        QCOMPARE(
            lastLogLine(document),
            Strings::localized("LOG_COMPOSE_FAILED").arg("The file could not be read or written."));
        QCOMPARE(stage.lastErrorMessage(), QString("The file could not be read or written."));
    }

    void previews()
    {
        CamDocument document;
        HXFormatStage& stage = formatStage(document);
        // No picture means no value at all, rather than an empty list of previews.
        QVERIFY(!stage.generatePreviews());
        document.setImage(testPicture());
        // The preview's name has a leading "~", so it does not overwrite camfile.jpg, the file
        // meant for upload.
        QCOMPARE(stage.generatePreviews(),
                 QStringList{document.temporaryDirectory() + "/~camfile.jpg"});
    }

    void canvasSizeResetsOnlyItsOwnDocument()
    {
        CamDocument document;
        CamDocument other;
        RecordingComposer& recorder = useRecorder(document);
        // The poster is the other document. The recorder must stay silent, since the stage listens
        // for its own document alone.
        NotificationCenter::defaultCenter().post(Notify::CanvasSizeChanged, &other);
        QCOMPARE(recorder.calls, QStringList{});
        NotificationCenter::defaultCenter().post(Notify::CanvasSizeChanged, &document);
        QCOMPARE(recorder.calls, QStringList{"reset"});

        // A document read from a file observes as well.
        CamDocument read;
        QString error;
        QVERIFY2(read.readRoot(document.encodeRoot(), &error), qPrintable(error));
        // The recorder here is the one decoded from the archive, a different object from the
        // recorder above, so it has to be fetched again through the stage.
        auto* readRecorder = qobject_cast<RecordingComposer*>(formatStage(read).curComposer());
        QVERIFY(readRecorder);
        // Reading may already have called the new composer. Those calls are dropped so that the
        // lists below show the effect of the two posts.
        readRecorder->calls.clear();
        NotificationCenter::defaultCenter().post(Notify::CanvasSizeChanged, &document);
        QCOMPARE(readRecorder->calls, QStringList{});
        NotificationCenter::defaultCenter().post(Notify::CanvasSizeChanged, &read);
        QCOMPARE(readRecorder->calls, QStringList{"reset"});
    }

    void theStoredComposerReadsBackAtItsIndex()
    {
        // The image-file composer replaces the default in its place.
        CamDocument document;
        // A composer in the archive is matched with the defaults by name. The image-file composer
        // therefore takes index 0 and the list stays at two.
        auto* imageFile = qobject_cast<ImageFileComposer*>(formatStage(document).curComposer());
        imageFile->setFileFormat("PNG");
        imageFile->setFilename("porch.png");
        CamDocument read;
        QString error;
        QVERIFY2(read.readRoot(document.encodeRoot(), &error), qPrintable(error));
        HXFormatStage& stage = formatStage(read);
        QCOMPARE(stage.composers().size(), size_t(2));
        auto* readImageFile = qobject_cast<ImageFileComposer*>(stage.curComposer());
        QVERIFY(readImageFile);
        QCOMPARE(stage.composers()[0].get(), readImageFile);
        QCOMPARE(readImageFile->fileName(), QString("porch.png"));
        QCOMPARE(readImageFile->fileFormat(), QString("PNG"));
        // The links have to lead to the document that was read into, not to the one that was
        // encoded.
        QCOMPARE(readImageFile->container(), &stage);
        QCOMPARE(readImageFile->document(), &read);

        // A composer of another name is appended after the defaults and is current.
        CamDocument withRecorder;
        useRecorder(withRecorder);
        CamDocument readRecorder;
        QVERIFY2(readRecorder.readRoot(withRecorder.encodeRoot(), &error), qPrintable(error));
        HXFormatStage& other = formatStage(readRecorder);
        // Two defaults plus the recorder, whose name matches neither of them, make three; it takes
        // index 2.
        QCOMPARE(other.composers().size(), size_t(3));
        QVERIFY(qobject_cast<ImageFileComposer*>(other.composers()[0].get()));
        QCOMPARE(other.composers()[2].get(), other.curComposer());
        QCOMPARE(other.curComposer()->displayName(), QString("Recorder"));
        QCOMPARE(other.curComposer()->document(), &readRecorder);
    }

    void aDocumentWithAPathAsFileNameIsRefused()
    {
        CamDocument document;
        // The CBOR containers are values, so every level taken out below is a copy. Each changed
        // level must be put back into its parent, from the innermost outwards, or the edit would
        // be lost.
        QCborMap root = document.encodeRoot();
        // Dig out the image-file composer's dictionary and give it a path.
        QCborArray stages = root.value("stageskey").toArray();
        QCborArray format = stages.at(2).taggedValue().toArray();
        QCborMap own = format.at(2).toMap();
        QCborArray composer = own.value(HXFormatStage::ComposerKey).taggedValue().toArray();
        QCborMap composerLevel = composer.at(1).toMap();
        composerLevel.insert(ImageFileComposer::FileNameKey, "../../Pictures/holiday.jpg");
        composer[1] = composerLevel;
        // taggedValue() dropped the tag on the way in. It is put back here and on the stage, so
        // that the path remains the sole difference from a valid document.
        own.insert(HXFormatStage::ComposerKey, QCborValue(QCborTag(27), composer));
        format[2] = own;
        stages[2] = QCborValue(QCborTag(27), format);
        root.insert(QStringLiteral("stageskey"), stages);

        CamDocument read;
        // Taken before the read to show that a refused document leaves the present composer in
        // place, as the same object.
        auto* before = formatStage(read).curComposer();
        QString error;
        QVERIFY(!read.readRoot(root, &error));
        // The message must name the key at fault, which also shows that the read failed for the
        // path and not for a slip in the edit above.
        QVERIFY2(error.contains("fileNamekey"), qPrintable(error));
        QCOMPARE(formatStage(read).curComposer(), before);
    }

    void composerSwitchUndoAndRedo()
    {
        CamDocument document;
        HXFormatStage& stage = formatStage(document);
        UndoManager& undo = document.undoManager();
        HXComposer* imageFile = stage.curComposer();
        auto recorder = std::make_shared<RecordingComposer>();
        stage.replaceComposer(recorder);

        stage.composerChanged("Recorder");
        // Ends the open undo group so that the switch is a complete step with a name, ready to be
        // undone.
        undo.closeImplicitGroup();
        QCOMPARE(stage.curComposer(), recorder.get());
        QCOMPARE(recorder->document(), &document);
        QCOMPARE(recorder->calls, QStringList{"activate"});
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_COMPOSER"));
        undo.undo();
        QCOMPARE(stage.curComposer(), imageFile);
        undo.redo();
        QCOMPARE(stage.curComposer(), recorder.get());
        undo.undo();

        // Scripting: the present composer changes nothing; another is an undoable switch.
        const int steps = undo.undoCount();
        stage.setActiveComposer(imageFile);
        // Choosing the present composer must register nothing. A new step would raise the count
        // and, as the next check shows, also discard the redo left by the last undo.
        QCOMPARE(undo.undoCount(), steps);
        QVERIFY(undo.canRedo());
        stage.setActiveComposer(recorder.get());
        undo.closeImplicitGroup();
        QCOMPARE(stage.activeComposer(), recorder.get());
        undo.undo();
        QCOMPARE(stage.activeComposer(), imageFile);
    }

    void anUnknownNameLeavesNoComposer()
    {
        CamDocument document;
        HXFormatStage& stage = formatStage(document);
        // Sets an error on the composer that is about to go. Errors are kept there, so with no
        // composer left the stage reports 0.
        stage.setLastError(-36);
        stage.composerChanged("No such composer");
        QVERIFY(!stage.curComposer());
        QCOMPARE(stage.lastError(), 0);
        // There is no composer to word the message, so the stage falls back on the plain text with
        // the number.
        QCOMPARE(stage.messageForError(-43), Strings::localized("Error Code: -43"));
        document.setImage(testPicture());
        document.setFiles({"/before"});
        // A picture is present, so it is the missing composer that empties the files here.
        stage.doIt(true);
        QVERIFY(document.files().isEmpty());
        QVERIFY(!stage.generatePreviews());
        // Losing the composer is an undoable change like other switches, and undo brings one back.
        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        QVERIFY(stage.curComposer());
    }

    void errorsLiveInTheComposer()
    {
        CamDocument document;
        HXFormatStage& stage = formatStage(document);
        stage.setLastError(-50);
        // The stage stores no error of its own: setting, reading, wording and clearing all pass
        // through to the current composer.
        QCOMPARE(stage.curComposer()->lastError(), -50);
        QCOMPARE(stage.lastError(), -50);
        QCOMPARE(stage.messageForError(-50), stage.curComposer()->messageForError(-50));
        stage.clearLastError();
        QCOMPARE(stage.curComposer()->lastError(), 0);
    }

    void replaceComposerKeepsThePlace()
    {
        CamDocument document;
        HXFormatStage& stage = formatStage(document);
        auto first = std::make_shared<RecordingComposer>();
        first->name = "A";
        auto second = std::make_shared<RecordingComposer>();
        second->name = "A";
        stage.replaceComposer(first);
        // The second "A" takes over the place of the first. The list stays at three, two defaults
        // and one "A", where appending would give four.
        stage.replaceComposer(second);
        QCOMPARE(stage.composers().size(), size_t(3));
        QCOMPARE(stage.composers()[2].get(), second.get());
        QCOMPARE(second->container(), &stage);
        QCOMPARE(stage.composerWithName("A"), second);
        QVERIFY(!stage.composerWithName("B"));
    }
};

// This main creates no GUI application. That is enough for QImage, but a test that creates widgets
// needs QTEST_MAIN.
QTEST_GUILESS_MAIN(HXFormatStageTest)
#include "tst_HXFormatStage.moc"
