/*
 * Checks how an Exporter picks a format, keeps that format's settings as JSON bytes and writes a
 * picture to disk. Most tests call setActiveExporter() and setConfig(), then look either at the
 * decoded values through applyConfig() and activeSettings() or at the file that exportImage()
 * leaves. setConfig() only stores bytes, so activeSettings() must not be read for them before
 * applyConfig(), while exportImage() picks up stored bytes by itself. Written files are read back
 * with QImageReader, so a test does not rest on the writer's return value alone. Preferences feed
 * each new Exporter, which is why they are reset before the first test.
 */
#include "media/Exporter.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXComposer.h"
#include "platform/Archive.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QColorSpace>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <sys/stat.h>

namespace {

// The colours tell each pixel's position: red is x * 8, up to 248, and green is y * 10, up to 230,
// so neither overflows a byte. writeEveryFormat() relies on this when it checks a single pixel.
QImage testPicture()
{
    QImage picture(32, 24, QImage::Format_RGB888);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            picture.setPixel(x, y, qRgb(x * 8, y * 10, 128));
    return picture;
}

// Sorted, so that a comparison does not depend on the order in which the map holds its keys. A key
// that is not a string would show up as an empty entry.
QStringList keysOf(const QCborMap& map)
{
    QStringList keys;
    for (const auto& key : map.keys())
        keys << key.toString();
    keys.sort();
    return keys;
}

// QJsonObject keeps its keys sorted, so the bytes do not follow the order written in the test:
// version 1 with compression 2 gives {"compression":2,"version":1}.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The reference points into the table itself and is good only while that table lives. A name that
// is not in the table ends the whole test program, since qFatal() does not return.
const ExporterFormatInfo& format(const QString& name)
{
    for (const auto& f : Exporter::formatTable())
        if (f.name == name) return f;
    qFatal("format missing");
}

// Takes the exporter through the archive in memory, without a file. The result may be null, and
// the reader's error text is gone with the local reader, so callers check the pointer before they
// use it.
std::shared_ptr<Exporter> readBack(const Exporter& exporter)
{
    ArchiveReader reader;
    return reader.readObject<Exporter>(Archive::encodeObject(exporter), QStringLiteral("exporter"));
}

} // namespace

class ExporterTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first test. A preference left under Exporter::DefaultsKey
    // would set up every new Exporter and break the tests that expect JPEG.
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
    }

    void theFormatTable()
    {
        // The lists are compared in order, so moving a format within the table fails here just as
        // removing one does.
        QCOMPARE(Exporter().exporterNames(), QStringList({"JPEG", "PNG", "TIFF", "BMP", "WebP"}));
    }

    void newWriterDefaults()
    {
        Exporter exporter;
        QCOMPARE(exporter.activeExporterName(), QString("JPEG"));
        QVERIFY(exporter.usesColorSync());
        QVERIFY(!exporter.createsThumbnail());
        QVERIFY(!exporter.createsEXIF());
        QVERIFY(exporter.getConfig().isNull());
        const QCborMap dictionary = exporter.encodeInDictionary();
        // The settings key NVEXP_ExporterConfigKey is absent: a writer that has recorded no
        // settings leaves it out instead of writing an empty value.
        QCOMPARE(keysOf(dictionary),
                 QStringList({"NVEXP_CreateEXIFKey", "NVEXP_CreateThumbnailKey",
                              "NVEXP_ExporterNameKey", "NVEXP_UseColorSyncKey"}));
        QCOMPARE(dictionary.value(QStringLiteral("NVEXP_ExporterNameKey")).toString(),
                 QString("JPEG"));
        QVERIFY(exporter.optionsAvailable());
    }

    void theUserDefaultSetsUpNewWriters()
    {
        const QByteArray settings = json({{"version", 1}, {"compression", 2}});
        // The values differ from a new writer's defaults (JPEG, colour sync on), so they can only
        // have come from this entry.
        UserDefaults::standard().setObject(Exporter::DefaultsKey,
                                           QVariantMap{{"NVEXP_ExporterNameKey", "PNG"},
                                                       {"NVEXP_UseColorSyncKey", false},
                                                       {"NVEXP_ExporterConfigKey", settings}});
        Exporter exporter;
        // Removed before the first check, because a failing QCOMPARE returns from the test at once
        // and would leave the entry for the tests that follow. It also shows that the constructor
        // has read the entry: the writer keeps its values afterwards.
        UserDefaults::standard().remove(Exporter::DefaultsKey);
        QCOMPARE(exporter.activeExporterName(), QString("PNG"));
        QVERIFY(!exporter.usesColorSync());
        exporter.applyConfig();
        QCOMPARE(exporter.activeSettings().compression, 2);
        QCOMPARE(Exporter().activeExporterName(), QString("JPEG"));
    }

    // The last two rows both end as JPEG without settings but differ in what is written back. An
    // unknown name such as GIF leaves the name key out of the new dictionary, while a missing name
    // is written as the JPEG it became.
    void readingAStoredFormat_data()
    {
        QTest::addColumn<QVariant>("storedName");
        QTest::addColumn<QByteArray>("storedConfig");
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("configKept");
        QTest::addColumn<bool>("nameWritten");
        const QByteArray tiff = json({{"version", 1}, {"compression", 0}});
        QTest::newRow("known format keeps its settings")
            << QVariant("TIFF") << tiff << "TIFF" << true << true;
        QTest::newRow("unknown format falls back to JPEG")
            << QVariant("GIF") << tiff << "JPEG" << false << false;
        QTest::newRow("no name is JPEG without settings")
            << QVariant() << tiff << "JPEG" << false << true;
    }

    void readingAStoredFormat()
    {
        QFETCH(QVariant, storedName);
        QFETCH(QByteArray, storedConfig);
        QFETCH(QString, active);
        QFETCH(bool, configKept);
        QFETCH(bool, nameWritten);
        Exporter::Dictionary dictionary;
        // For the row without a name the field stays unset, which is a different case from an
        // empty string.
        if (storedName.isValid()) dictionary.name = storedName.toString();
        dictionary.config = storedConfig;
        // Off in a new writer, so finding it on proves that the other fields are taken over even
        // when the format name is refused.
        dictionary.createEXIF = true;
        Exporter exporter(dictionary);
        QCOMPARE(exporter.activeExporterName(), active);
        QVERIFY(exporter.createsEXIF());
        // Compares two booleans: in the fallback rows the stored bytes must be gone, because they
        // were recorded for a format that is not the active one.
        QCOMPARE(exporter.getConfig() == storedConfig, configKept);
        QCOMPARE(exporter.encodeInDictionary().contains(QStringLiteral("NVEXP_ExporterNameKey")),
                 nameWritten);
        if (configKept) {
            exporter.applyConfig();
            QCOMPARE(exporter.activeSettings().compression, 0);
        }
    }

    // Format, settings, colour sync and thumbnail are all moved away from their defaults, so a
    // field lost on the way cannot pass by chance. EXIF stays off to show that the flags are not
    // mixed up.
    void archiveRoundTrip()
    {
        Exporter exporter;
        exporter.setActiveExporter("WebP");
        exporter.setConfig(json({{"version", 1}, {"quality", 33}}));
        exporter.setUsesColorSync(false);
        exporter.setCreatesThumbnail(true);
        const auto back = readBack(exporter);
        QVERIFY(back);
        QCOMPARE(back->activeExporterName(), QString("WebP"));
        QCOMPARE(back->getConfig(), exporter.getConfig());
        QVERIFY(!back->usesColorSync());
        QVERIFY(back->createsThumbnail());
        QVERIFY(!back->createsEXIF());
        // Decodes the restored bytes as well, so the test covers the setting they carry and not
        // only that they are equal.
        back->applyConfig();
        QCOMPARE(back->activeSettings().quality, 33);
    }

    void eachFormatKeepsItsOwnSettings()
    {
        Exporter exporter;
        // Quality 30 is stored and applied, so the JPEG format now holds it. The 50 stored next
        // replaces only the bytes in the writer.
        exporter.setConfig(json({{"version", 1}, {"quality", 30}}));
        exporter.applyConfig();
        // Stored but not yet handed to the format.
        const QByteArray pending = json({{"version", 1}, {"quality", 50}});
        exporter.setConfig(pending);

        // Selecting the active format again reads nothing.
        exporter.setActiveExporter("JPEG");
        QCOMPARE(exporter.getConfig(), pending);
        // An unknown name is ignored and the active format stays as it was.
        exporter.setActiveExporter("Nonexistent");
        QCOMPARE(exporter.activeExporterName(), QString("JPEG"));

        // A real switch replaces the stored bytes with the settings of the new format. PNG has not
        // been configured, so its bytes decode to the defaults in the table. The pending quality
        // of 50 is lost here, so code that wants to keep such bytes must call applyConfig() before
        // it switches.
        exporter.setActiveExporter("PNG");
        QCOMPARE(Exporter::decodeSettings(format("PNG"), exporter.getConfig()),
                 format("PNG").defaults);
        exporter.setActiveExporter("JPEG");
        // What the JPEG format last held, not what was stored before the switch.
        QCOMPARE(Exporter::decodeSettings(format("JPEG"), exporter.getConfig()).quality, 30);
    }

    void corruptSettingsFallBack_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("progressive");
        // The length of 9 counts two control bytes and seven letters. The second escape ends
        // before the g, which is not a hexadecimal digit.
        QTest::newRow("not JSON") << QByteArray("\x01\x02garbage", 9) << 75 << false;
        QTest::newRow("a list") << QByteArray("[1,2]") << 75 << false;
        // Quality 5 would be valid by itself. It is ignored because settings count only with
        // version 1, and a missing version is treated like a wrong one.
        QTest::newRow("another version") << json({{"version", 2}, {"quality", 5}}) << 75 << false;
        QTest::newRow("no version") << json({{"quality", 5}}) << 75 << false;
        // A value out of range gives the default of 75; it is not cut down to the nearest limit.
        QTest::newRow("quality out of range")
            << json({{"version", 1}, {"quality", 500}}) << 75 << false;
        // A fraction is dropped in favour of the default, not rounded to 5 or 6.
        QTest::newRow("quality not whole")
            << json({{"version", 1}, {"quality", 5.5}}) << 75 << false;
        // Types are not converted: the string "90" is no number and the number 1 is no true.
        QTest::newRow("wrong types")
            << json({{"version", 1}, {"quality", "90"}, {"progressive", 1}}) << 75 << false;
        // Keys are judged one by one. The bad value for optimized falls back alone and the unknown
        // key is passed over, while quality 40 and progressive stay.
        QTest::newRow("good keys are kept") << json({{"version", 1},
                                                     {"quality", 40},
                                                     {"progressive", true},
                                                     {"optimized", "x"},
                                                     {"other", 1}})
                                            << 40 << true;
    }

    void corruptSettingsFallBack()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, quality);
        QFETCH(bool, progressive);
        const ExporterSettings settings = Exporter::decodeSettings(format("JPEG"), bytes);
        QCOMPARE(settings.quality, quality);
        QCOMPARE(settings.progressive, progressive);
        QVERIFY(!settings.optimized);

        // The writer still writes with them.
        Exporter exporter;
        // applyConfig() is not called, so exportImage() itself has to cope with the damaged bytes
        // and still produce a readable file.
        exporter.setConfig(bytes);
        const QString path = TestSupport::makeDir("corrupt") + "/out.jpg";
        QVERIFY(exporter.exportImage(testPicture(), path));
        QVERIFY(!QImageReader(path).read().isNull());
    }

    void fileNameWithExtension_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("same extension") << "JPEG"
                                        << "camfile.jpg"
                                        << "camfile.jpg";
        QTest::newRow("replaced") << "PNG"
                                  << "camfile.jpg"
                                  << "camfile.png";
        QTest::newRow("added") << "JPEG"
                               << "camfile"
                               << "camfile.jpg";
        // Only the last extension changes, and the new one has three letters with no blank behind
        // it.
        QTest::newRow("blank ends the code") << "TIFF"
                                             << "a.b.jpg"
                                             << "a.b.tif";
        QTest::newRow("only the last extension") << "JPEG"
                                                 << "a.b.tif"
                                                 << "a.b.jpg";
        QTest::newRow("four letters, lower case") << "WebP"
                                                  << "x.JPG"
                                                  << "x.webp";
        // The name is all extension and has an empty base, so the whole of it is replaced and .bmp
        // remains.
        QTest::newRow("a leading dot is an extension") << "BMP"
                                                       << ".hidden"
                                                       << ".bmp";
        // The dot stands before the last slash and belongs to the folder, so the extension is
        // added and nothing is replaced.
        QTest::newRow("a dot in a folder is not") << "JPEG"
                                                  << "dir.d/name"
                                                  << "dir.d/name.jpg";
    }

    void fileNameWithExtension()
    {
        QFETCH(QString, format);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Exporter exporter;
        exporter.setActiveExporter(format);
        // setActiveExporter() ignores names it does not know, so without this check a misspelt row
        // would quietly be tested as JPEG.
        QCOMPARE(exporter.activeExporterName(), format);
        QCOMPARE(exporter.fileNameWithExtension(name), expected);
    }

    void writeEveryFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("readFormat");
        QTest::addColumn<bool>("colour");
        QTest::addColumn<bool>("profile");
        QTest::addColumn<bool>("lossless");
        // Each entry holds the format's name, the name QImageReader gives it, whether a profile is
        // expected back from the file, and whether pixels return exactly. BMP is the one format
        // here from which no profile is expected even when one is asked for.
        const QList<std::tuple<const char*, const char*, bool, bool>> formats{
            {"JPEG", "jpeg", true, false},
            {"PNG", "png", true, true},
            {"TIFF", "tiff", true, true},
            {"BMP", "bmp", false, true},
            {"WebP", "webp", true, false}};
        // Gives two rows for each format. Without colour sync the expected profile is false for
        // all of them, whatever the format can carry.
        for (const auto& [name, read, profiles, lossless] : formats) {
            QTest::addRow("%s with profile", name)
                << QString(name) << QByteArray(read) << true << profiles << lossless;
            QTest::addRow("%s without profile", name)
                << QString(name) << QByteArray(read) << false << false << lossless;
        }
    }

    void writeEveryFormat()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, readFormat);
        QFETCH(bool, colour);
        QFETCH(bool, profile);
        QFETCH(bool, lossless);

        Exporter exporter;
        exporter.setActiveExporter(format);
        exporter.setUsesColorSync(colour);
        const QString path =
            TestSupport::makeDir("formats") + "/" + exporter.fileNameWithExtension("shot");
        QVERIFY(exporter.exportImage(testPicture(), path));
        QCOMPARE(exporter.lastExportError(), 0);

        QImageReader reader(path);
        QCOMPARE(reader.format(), readFormat);
        const QImage back = reader.read();
        QVERIFY2(!back.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(back.size(), QSize(32, 24));
        // testPicture() sets no colour space, so a valid one here can only come from the file.
        QCOMPARE(back.colorSpace().isValid(), profile);
        // Pixel (20, 10) was painted as 20 * 8 = 160 red, 10 * 10 = 100 green and 128 blue. Lossy
        // formats may be off by up to 23 in red and green, and their blue is not compared.
        const QRgb pixel = back.pixel(20, 10);
        if (lossless)
            QCOMPARE(pixel, qRgb(160, 100, 128));
        else
            QVERIFY(qAbs(qRed(pixel) - 160) < 24 && qAbs(qGreen(pixel) - 100) < 24);
    }

    // Colour sync is on by default and gives a profile to a picture that has none. A picture that
    // brings its own, here Display P3, must not have it replaced.
    void aPictureKeepsItsOwnProfile()
    {
        QImage picture = testPicture();
        picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        Exporter exporter;
        exporter.setActiveExporter("PNG");
        const QString path = TestSupport::makeDir("profile") + "/p.png";
        QVERIFY(exporter.exportImage(picture, path));
        QCOMPARE(QImageReader(path).read().colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    }

    void anExistingFileIsReplaced()
    {
        const QString path = TestSupport::makeDir("replace") + "/camfile.jpg";
        {
            // The inner block closes the old file, and so writes its bytes out, before stat() and
            // the export look at the path.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older file that is no picture");
        }
        struct stat before
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        Exporter exporter;
        QVERIFY(exporter.exportImage(testPicture(), path));
        QCOMPARE(QImageReader(path).format(), QByteArray("jpeg"));
        // A new file took the old one's place; a link to the old one keeps the old content.
        struct stat after
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        // Writing into the old file would keep its inode number, while a new file made beside it
        // cannot share that number as long as the old one exists.
        QVERIFY(before.st_ino != after.st_ino);
    }

    void failuresLeaveNoFile()
    {
        Exporter exporter;
        // The folder "missing" does not exist, and the writer reports a failure instead of
        // creating it.
        QVERIFY(
            !exporter.exportImage(testPicture(), TestSupport::makeDir("gone") + "/missing/x.jpg"));
        QCOMPARE(exporter.lastExportError(), ComposerError::WriteFailed);

        const QString path = TestSupport::makeDir("nopicture") + "/x.jpg";
        // A good file is written first, so the check at the end shows that a failed export also
        // removes what an earlier one left at the same path.
        QVERIFY(exporter.exportImage(testPicture(), path));
        QVERIFY(!exporter.exportImage(QImage(), path));
        QCOMPARE(exporter.lastExportError(), ComposerError::BadPicture);
        QVERIFY(!QFile::exists(path));
    }

    void optionsOnlyWhereAFormatHasThem_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("available");
        QTest::newRow("JPEG") << "JPEG" << true;
        QTest::newRow("PNG") << "PNG" << true;
        QTest::newRow("TIFF") << "TIFF" << true;
        QTest::newRow("BMP") << "BMP" << false;
        QTest::newRow("WebP") << "WebP" << true;
    }

    void optionsOnlyWhereAFormatHasThem()
    {
        QFETCH(QString, format);
        QFETCH(bool, available);
        Exporter exporter;
        exporter.setActiveExporter(format);
        QCOMPARE(exporter.optionsAvailable(), available);
    }

    void settingsChangeTheOutput()
    {
        // Quality reaches the JPEG writer: a low quality makes a smaller file.
        QImage picture(128, 128, QImage::Format_RGB888);
        // The mask keeps x * y within a byte, and x * 2 and y * 2 reach 254 at most. The busy red
        // channel matters: a flat picture would compress well at either quality and the sizes
        // would hardly differ.
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                picture.setPixel(x, y, qRgb((x * y) & 255, x * 2, y * 2));
        const QString dir = TestSupport::makeDir("quality");
        Exporter exporter;
        exporter.setConfig(json({{"version", 1}, {"quality", 5}}));
        QVERIFY(exporter.exportImage(picture, dir + "/low.jpg"));
        // The same writer is used again without applyConfig(), so the second export must take up
        // the new bytes and not go on with quality 5.
        exporter.setConfig(json({{"version", 1}, {"quality", 95}}));
        QVERIFY(exporter.exportImage(picture, dir + "/high.jpg"));
        QVERIFY(QFileInfo(dir + "/low.jpg").size() * 2 < QFileInfo(dir + "/high.jpg").size());
    }
};

// Runs without a GUI application, which QImage and its readers and writers do not need. The moc
// file is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(ExporterTest)
#include "tst_Exporter.moc"
