/*
 * Checks the composer that writes a picture as an image file into a document's temporary folder,
 * together with its file name, format and options. Tests that write files or undo changes take the
 * composer from a CamDocument through composerOf(), because one built by itself has no folder to
 * write into. Changes made through the composer become steps in the document's undo manager, and
 * closeImplicitGroup() ends a step before the test undoes or counts it. The archive tests encode a
 * composer to CBOR, in some cases alter the stored name, and read it back with an ArchiveReader.
 */
#include "media/ImageFileComposer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXFormatStage.h"
#include "platform/Archive.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QImage testPicture()
{
    QImage picture(16, 12, QImage::Format_RGB888);
    picture.fill(qRgb(30, 160, 90));
    return picture;
}

// The document's current composer, which has the document and its undo manager.
ImageFileComposer& composerOf(CamDocument& document)
{
    // The caller gets a reference to the composer the stage holds, not a copy. It is good only
    // while the document lives and keeps this composer, so each test holds the document in the
    // same scope.
    auto* composer =
        qobject_cast<ImageFileComposer*>(document.stage<HXFormatStage>()->curComposer());
    Q_ASSERT(composer);
    return *composer;
}

// The version has to be there: settings without version 1 are ignored and the quality would stay
// at its default.
QByteArray quality(int value)
{
    return QJsonDocument(QJsonObject{{"version", 1}, {"quality", value}})
        .toJson(QJsonDocument::Compact);
}

// Returns null when reading fails. The message is copied to `error`, which must not be null,
// because the reader that holds it ends with this function.
std::shared_ptr<ImageFileComposer> readComposer(const QCborValue& value, QString* error)
{
    ArchiveReader reader;
    auto composer = reader.readObject<ImageFileComposer>(value, QStringLiteral("composer"));
    *error = reader.error();
    return composer;
}

// An archived composer whose name is `fileName`.
QCborValue archivedWithName(const QString& fileName)
{
    // Builds the archive by hand because the setters refuse the bad names that some tests need to
    // store.
    ImageFileComposer composer;
    QCborValue encoded = Archive::encodeObject(composer);
    // Under the tag lies an array whose element 1 is the composer's own dictionary. The array and
    // the map are values, so the changed map has to be put back into the array and the array
    // wrapped in the same tag again.
    QCborArray body = encoded.taggedValue().toArray();
    QCborMap own = body.at(1).toMap();
    own.insert(ImageFileComposer::FileNameKey, fileName);
    body[1] = own;
    return QCborValue(encoded.tag(), body);
}

} // namespace

class ImageFileComposerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The tests expect a fresh composer to write JPEG with colour sync on, and a stored
        // preference could set up its writer differently.
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    void outputPaths_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("preview");
        // A null string means that nothing was typed, so the default name is used. The preview
        // goes under the same name with a tilde in front and does not overwrite the picture.
        QTest::newRow("default") << "JPEG" << QString() << "camfile.jpg"
                                 << "~camfile.jpg";
        QTest::newRow("PNG follows the format") << "PNG" << QString() << "camfile.png"
                                                << "~camfile.png";
        QTest::newRow("typed foreign extension") << "JPEG"
                                                 << "snap.gif"
                                                 << "snap.jpg"
                                                 << "~snap.jpg";
        QTest::newRow("WebP") << "WebP"
                              << "cam"
                              << "cam.webp"
                              << "~cam.webp";
    }

    void outputPaths()
    {
        QFETCH(QString, format);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QString, preview);
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        // The format is set before the name, because a change of format also rewrites the
        // extension of the name. The other way round, a typed name would no longer be as it was
        // typed.
        composer.setFileFormat(format);
        if (!typed.isNull()) QVERIFY(composer.setFilename(typed));
        const QString folder = document.temporaryDirectory();

        // Named without writing anything.
        QCOMPARE(composer.imageFileNames(), QStringList{folder + "/" + written});
        QVERIFY(QDir(folder).isEmpty());
        // The name stays as typed and only the path gets the extension of the format: snap.gif is
        // still the name while snap.jpg is the file.
        if (!typed.isNull()) QCOMPARE(composer.fileName(), typed);

        QCOMPARE(composer.composeImage(testPicture()), QStringList{folder + "/" + written});
        QCOMPARE(composer.composePreview(testPicture()), QStringList{folder + "/" + preview});
        QStringList files = QDir(folder).entryList(QDir::Files);
        // Both lists are sorted the same way, so neither the order of the folder listing nor the
        // place of the tilde matters. Comparing the full lists also catches a stray extra file.
        files.sort();
        QStringList expected{preview, written};
        expected.sort();
        QCOMPARE(files, expected);
        QImageReader reader(folder + "/" + written);
        QCOMPARE(reader.read().size(), QSize(16, 12));
        QCOMPARE(composer.lastError(), 0);
        QVERIFY(!composer.composeImage(QImage()));
    }

    void defaults()
    {
        ImageFileComposer composer;
        QCOMPARE(composer.fileName(), QString("camfile.jpg"));
        QCOMPARE(composer.fileFormat(), QString("JPEG"));
        QVERIFY(composer.embedColorSync());
        QCOMPARE(composer.availableFormats(), composer.imageExporter()->exporterNames());
        QCOMPARE(composer.displayName(), Strings::localized("COMPOSER_IMAGE_FILE"));
        // Without a document there is no folder to name or write into.
        QVERIFY(!composer.imageFileNames());
        QVERIFY(!composer.composeImage(testPicture()));
        // With no document the error is FolderMissing. A document whose folder has been deleted
        // gives WriteFailed instead, as aFailedWriteSetsTheError() shows.
        QCOMPARE(composer.lastError(), ComposerError::FolderMissing);
    }

    void activationBringsTheNameInLine()
    {
        ImageFileComposer composer;
        // Changing the writer directly goes past the composer, so the name keeps its old extension
        // until activate() adjusts it.
        composer.imageExporter()->setActiveExporter("TIFF");
        QCOMPARE(composer.fileName(), QString("camfile.jpg"));
        composer.activate();
        QCOMPARE(composer.fileName(), QString("camfile.tif"));
    }

    void formatChangeUndoAndRedo()
    {
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        UndoManager& undo = document.undoManager();

        // Choosing the format that is already active records no step.
        composer.setFileFormat("JPEG");
        QVERIFY(!undo.canUndo());

        composer.setFileFormat("PNG");
        undo.closeImplicitGroup();
        QCOMPARE(composer.fileFormat(), QString("PNG"));
        QCOMPARE(composer.fileName(), QString("camfile.png"));
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_FILEFORMAT"));

        // One undo brings back both the format and the extension of the name, so the two belong to
        // the same step.
        undo.undo();
        QCOMPARE(composer.fileFormat(), QString("JPEG"));
        QCOMPARE(composer.fileName(), QString("camfile.jpg"));
        undo.redo();
        QCOMPARE(composer.fileFormat(), QString("PNG"));
        QCOMPARE(composer.fileName(), QString("camfile.png"));

        // An unknown format changes nothing but is still one step.
        composer.fileFormatChange("GIF");
        undo.closeImplicitGroup();
        QCOMPARE(composer.fileFormat(), QString("PNG"));
        // The two steps are the change to PNG, which was undone and redone, and the attempt with
        // GIF.
        QCOMPARE(undo.undoCount(), 2);
    }

    void otherSettingsUndoAndRedo()
    {
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        UndoManager& undo = document.undoManager();

        // Setting the value it already has must not leave an empty step in the undo list.
        composer.setEmbedColorSync(true);
        QVERIFY(!undo.canUndo());
        composer.setEmbedColorSync(false);
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_COLORSYNC"));
        undo.undo();
        QVERIFY(composer.embedColorSync());

        QVERIFY(composer.setFilename("garden.jpg"));
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_FILENAME"));
        undo.undo();
        QCOMPARE(composer.fileName(), QString("camfile.jpg"));
        undo.redo();
        QCOMPARE(composer.fileName(), QString("garden.jpg"));

        // An empty name falls back to the default.
        QVERIFY(composer.fileNameChanged(QString()));
        QCOMPARE(composer.fileName(), QString("camfile.jpg"));
    }

    void optionsUndoRestoresTheFormersSettings()
    {
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        Exporter& exporter = *composer.imageExporter();
        UndoManager& undo = document.undoManager();
        // A fresh writer has recorded no settings.
        QVERIFY(exporter.getConfig().isNull());

        composer.fileFormatOptions(quality(20));
        undo.closeImplicitGroup();
        QCOMPARE(exporter.activeSettings().quality, 20);
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_FORMAT_FORMATOPTIONS"));

        // There were no recorded settings to go back to, yet undo must not leave the quality at
        // 20: it returns to the JPEG default of 75.
        undo.undo();
        QCOMPARE(exporter.activeSettings().quality, 75);
        undo.redo();
        QCOMPARE(exporter.activeSettings().quality, 20);

        // The second change starts from 20, so its undo has to stop at 20 and not fall through to
        // the default of 75.
        composer.fileFormatOptions(quality(60));
        undo.closeImplicitGroup();
        undo.undo();
        QCOMPARE(exporter.activeSettings().quality, 20);
    }

    void pathNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent folder") << "../outside.jpg";
        QTest::newRow("sub folder") << "sub/inside.jpg";
        QTest::newRow("absolute") << "/tmp/x.jpg";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        // The character is added separately because a plain literal would end at the NUL. A system
        // call that takes a C string would see only "cam", which is not the name that was given.
        QTest::newRow("NUL") << QString("cam") + QChar(0) + "file.jpg";
    }

    void pathNamesAreRefused()
    {
        QFETCH(QString, name);
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        QVERIFY(!ImageFileComposer::isValidFileName(name));
        // Each of the three ways to set a name must refuse it, keep the old name and record no
        // undo step.
        QVERIFY(!composer.fileNameChanged(name));
        QVERIFY(!composer.setFilename(name));
        QVERIFY(!composer.setFileName(name));
        QCOMPARE(composer.fileName(), QString("camfile.jpg"));
        QVERIFY(!document.undoManager().canUndo());

        QString error;
        // The archive does not pass through those setters, so reading has to check the name
        // itself. A bad one makes the whole read fail, with the key named in the error; it is not
        // replaced by the default.
        QVERIFY(!readComposer(archivedWithName(name), &error));
        QVERIFY2(error.contains("fileNamekey"), qPrintable(error));
    }

    void archive_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("a name") << "shot.png"
                                << "shot.png";
        // Dots are refused only when they are the whole name, as in "." and "..". Within a longer
        // name they are ordinary characters.
        QTest::newRow("dots inside a name") << "..shot..png"
                                            << "..shot..png";
        // An empty stored name is no error and reads as the default name.
        QTest::newRow("empty name") << ""
                                    << "camfile.jpg";
    }

    void archive()
    {
        QFETCH(QString, stored);
        QFETCH(QString, fileName);
        QString error;
        const auto composer = readComposer(archivedWithName(stored), &error);
        QVERIFY2(composer, qPrintable(error));
        QCOMPARE(composer->fileName(), fileName);
        QCOMPARE(composer->lastError(), 0);
    }

    void archiveKeepsTheWriter()
    {
        ImageFileComposer composer;
        composer.imageExporter()->setActiveExporter("TIFF");
        composer.imageExporter()->setUsesColorSync(false);
        composer.setFileName("yard.tif");
        // Set to show that the last error is not archived: the composer read back starts again at
        // 0.
        composer.setLastError(-36);
        const QCborValue encoded = Archive::encodeObject(composer);
        // The base writes nothing: one dictionary, with the writer inside.
        const QCborArray body = encoded.taggedValue().toArray();
        QCOMPARE(body.size(), 2);
        // The writer is stored as a tagged object of its own within the composer's dictionary, so
        // its format and colour sync return with it.
        QVERIFY(body.at(1).toMap().value(ImageFileComposer::ExporterConfigKey).isTag());

        QString error;
        const auto back = readComposer(encoded, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->fileName(), QString("yard.tif"));
        QCOMPARE(back->fileFormat(), QString("TIFF"));
        QVERIFY(!back->embedColorSync());
        QCOMPARE(back->lastError(), 0);
    }

    void copies()
    {
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        composer.setFileFormat("PNG");
        // A copy takes the last error with it, unlike a composer that is read from an archive.
        composer.setLastError(-50);
        const auto copy = std::dynamic_pointer_cast<ImageFileComposer>(composer.copy());
        QVERIFY(copy);
        QCOMPARE(copy->lastError(), -50);
        QCOMPARE(copy->document(), &document);
        QCOMPARE(copy->container(), composer.container());
        QCOMPARE(copy->fileName(), QString("camfile.png"));
        QCOMPARE(copy->fileFormat(), QString("PNG"));
        // Its own writer.
        QVERIFY(copy->imageExporter() != composer.imageExporter());
        // Changing the copy's format and finding PNG still in the original shows that the two
        // writers share no state, which different pointers alone would not prove.
        copy->imageExporter()->setActiveExporter("BMP");
        QCOMPARE(composer.fileFormat(), QString("PNG"));
        // Not in the stage's list: no scripting index.
        QCOMPARE(copy->scriptingIndex(), -1);
        QCOMPARE(composer.scriptingIndex(), 0);
    }

    void errorMessages_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The expected text for 0 is looked up in the string table, so rewording that entry does
        // not break the test. For a code without an entry the key itself is the message, as in
        // "Error Code: 12345".
        QTest::newRow("0") << 0 << Strings::lookup("Composer", "Error Code: 0");
        QTest::newRow("write failure") << -36 << "The file could not be read or written.";
        QTest::newRow("no entry answers the key") << 12345 << "Error Code: 12345";
        QTest::newRow("negative without entry") << -7 << "Error Code: -7";
    }

    void errorMessages()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QCOMPARE(ImageFileComposer().messageForError(code), message);
    }

    void aFailedWriteSetsTheError()
    {
        CamDocument document;
        ImageFileComposer& composer = composerOf(document);
        // The document still knows its folder's path, so the composer gets as far as writing and
        // fails there. The preview takes the same path and must fail too.
        QVERIFY(QDir(document.temporaryDirectory()).removeRecursively());
        QVERIFY(!composer.composeImage(testPicture()));
        QCOMPARE(composer.lastError(), ComposerError::WriteFailed);
        QVERIFY(!composer.composePreview(testPicture()));
    }
};

QTEST_GUILESS_MAIN(ImageFileComposerTest)
#include "tst_ImageFileComposer.moc"
