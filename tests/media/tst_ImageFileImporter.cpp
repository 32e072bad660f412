// The image-file importer over real files in a scratch folder and a real HTTP
// server on 127.0.0.1: attempts, sizing, the formats, damaged and changing
// files, verdicts, the archive and the URL's password.

#include "delivery/URLPasswordStore.h"
#include "delivery/URLResourceRetriever.h"
#include "fileinfo/AliasResolver.h"
#include "fileinfo/AliasUtilities.h"
#include "fileinfo/FileUtilities.h"
#include "fixtures/HttpServer.h"
#include "media/HXImageFileImporter.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXSourceStage.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QtTest>
#include <sys/stat.h>
#include <utime.h>

namespace {

// Encodes in memory, so a test can cut or patch the bytes before they reach a file. A format for
// which Qt has no writer gives an empty array, which formats() turns into a failure with its
// isEmpty() check.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// Left half red, right half blue, a green top-left pixel: turns and crops show.
QImage marked(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    image.setPixel(0, 0, qRgb(0, 255, 0));
    return image;
}

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Truncating keeps the same file on disk and only replaces its content; the "rewrite" case of
// fileReplacedDuringARead() depends on that. The result is true only when the whole array was
// accepted, and the file is flushed and closed on return.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A fixture that cannot be opened reads as an empty array. The GIF comes from a file because Qt
// reads that format but does not write it.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(PICTAVO_FIXTURES_DIR "/pictures/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Both sides are converted to one format, since QImage compares unequal when the formats differ.
// The size counts too, so a Blank that was turned or scaled is not recognised; callers use this
// with natural size and no rotation.
bool isBlank(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32) ==
           CamDocument::blankImage().convertToFormat(QImage::Format_RGB32);
}

// A small whole JPEG whose frame header claims 60000 x 60000 pixels.
QByteArray jpegBomb()
{
    QByteArray bytes = encoded(solid(16, 16, Qt::white), "jpeg");
    // FF C0 starts a baseline frame header. Without one there is nothing to patch and the result
    // is empty.
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0) return QByteArray();
    // Marker, length (2), precision (1), then height and width.
    for (qsizetype i : {sof + 5, sof + 7}) {
        // JPEG stores these numbers high byte first: 0xEA60 is 234 * 256 + 96 = 60000. At four
        // bytes a pixel the claimed picture would need about 14.4 GB, while the file itself stays
        // tiny.
        bytes[i] = char(0xEA);
        bytes[i + 1] = char(0x60);
    }
    return bytes;
}

// Looks the importer up by its localized name and makes the stage's last importer the current one;
// theSourceStageOffersItAfterTheCamera() pins that the last one is the file importer. Null means
// the name was not found or has another type. The stage holds the importer, so the pointer must
// not outlive the document.
HXImageFileImporter* fileImporter(CamDocument& document)
{
    auto* stage = document.stage<HXSourceStage>();
    auto* importer = qobject_cast<HXImageFileImporter*>(
        stage->importerWithName(Strings::localized(QStringLiteral("IMPORTER_IMAGE_FILE"))));
    if (importer) stage->setCurImporter(stage->importers().back());
    return importer;
}

QStringList logMessages(CamDocument& document)
{
    QStringList messages;
    for (const auto& entry : document.log()->entries())
        messages << entry.message();
    return messages;
}

// The importer's own dictionary in an encoded importer, and the importer with another one.
QCborMap ownLevel(const QCborValue& encoded)
{
    // An encoded object is a tagged array whose third element is the map with this class's own
    // keys.
    return encoded.taggedValue().toArray().at(2).toMap();
}

// Swaps only that map; the tag and the other array elements stay as encoded, so a test changes
// single keys without building a whole archive by hand.
QCborValue withOwnLevel(const QCborValue& encoded, const QCborMap& own)
{
    QCborArray body = encoded.taggedValue().toArray();
    body[2] = own;
    return QCborValue(encoded.tag(), body);
}

// Null means the reader reported a failure. With accept false the read is never confirmed, which
// lets passwordsStayInTheStore() check that the password store was left alone.
std::shared_ptr<HXImageFileImporter> readBack(const QCborValue& value, bool accept = true)
{
    ArchiveReader reader;
    auto importer = reader.readObject<HXImageFileImporter>(value, QStringLiteral("test"));
    if (accept) reader.accept();
    return reader.failed() ? nullptr : importer;
}

} // namespace

// QtTest runs the private slots in the order they are declared, and a slot with a matching _data
// function once for each row. The folder and the server are shared by all of them, so tests that
// need a fresh file put the row's tag in its name, and tests that count requests clear the
// server's record first.
class TestImageFileImporter : public QObject
{
    Q_OBJECT

    QString m_dir;
    HttpServer m_server;
    // A pointer, because it is made in initTestCase() only after FileUtilitiesInit() has run, and
    // is released in cleanupTestCase().
    std::unique_ptr<AliasResolver> m_resolver;
    QString m_picture; // 640 x 480, marked

    // The name may be "." for the scratch folder itself, or contain a subfolder; nothing is
    // created here.
    QString path(const QString& name) const { return m_dir + u'/' + name; }

private slots:
    // A check that fails here makes QtTest skip the test functions, so they can take the picture
    // and the running server for granted.
    void initTestCase()
    {
        FileUtilitiesInit();
        m_resolver = std::make_unique<AliasResolver>();
        m_dir = TestSupport::makeDir(QStringLiteral("pictures"));
        // movedFileFoundByItsAlias() moves its picture inside this folder, so the search for it
        // has to cover the folder.
        AU_SetAliasSearchRoot(m_dir);
        m_picture = path(QStringLiteral("marked.png"));
        QVERIFY(writeFile(m_picture, encoded(marked(640, 480), "png")));
        QVERIFY(m_server.start());
        // The tests request this picture as /files/pic.png, and as /auth/pic.png where a password
        // is needed.
        QVERIFY(m_server.putFile("pic.png", encoded(marked(64, 48), "png")));
        QVERIFY(m_server.putFile("text.txt", "no picture\n"));
    }

    void cleanupTestCase() { m_resolver.reset(); }

    // Runs before each data row as well as each plain test. A password stored by one row would
    // otherwise still be there for a row such as "401 without the stored password".
    void init() { URLPasswordStore::setShared(std::make_unique<MemoryURLPasswordStore>()); }

    void theSourceStageOffersItAfterTheCamera()
    {
        CamDocument document;
        const ImporterList& importers = document.stage<HXSourceStage>()->importers();
        // The order matters beyond the menu: fileImporter() selects the last entry.
        QCOMPARE(importers.size(), size_t(2));
        QCOMPARE(importers[0]->displayName(),
                 Strings::localized(QStringLiteral("IMPORTER_VIDEO_DIGITIZER")));
        auto* importer = qobject_cast<HXImageFileImporter*>(importers[1].get());
        QVERIFY(importer);
        QCOMPARE(importer->retrievalMode(), int(HXImageFileImporter::LocalFile));
        QCOMPARE(importer->retryCount(), 3);
        QCOMPARE(importer->scalingMode(), int(HXImageFileImporter::ScaleFill));
        QCOMPARE(importer->rotationAngle(), 0.0f);
        QCOMPARE(importer->imageSize(), QSizeF(0, 0));
        QCOMPARE(importer->urlResourceState(), 0);
        QCOMPARE(importer->pathname(), Strings::localized(QStringLiteral("UNDEFINED")));
        QCOMPARE(importer->url(), Strings::localized(QStringLiteral("UNDEFINED")));
    }

    // The retry count excludes the first attempt, so 3 retries make 4 attempts. A negative count
    // acts as 0 and still gives one attempt; a picture that reads well ends the loop at once.
    void attempts_data()
    {
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("file"); // "missing", "picture" or "damaged"
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("blank");
        QTest::newRow("retry 3, no file") << 3 << "missing" << 4 << true;
        QTest::newRow("retry 3, a damaged file") << 3 << "damaged" << 4 << true;
        QTest::newRow("retry 0") << 0 << "missing" << 1 << true;
        QTest::newRow("retry -1") << -1 << "missing" << 1 << true;
        QTest::newRow("retry 3, a picture") << 3 << "picture" << 1 << false;
    }

    void attempts()
    {
        QFETCH(int, retries);
        QFETCH(QString, file);
        QFETCH(int, attempts);
        QFETCH(bool, blank);
        CamDocument document;
        HXImageFileImporter* importer = fileImporter(document);
        QVERIFY(importer);
        const QString damaged = path(QStringLiteral("damaged.png"));
        // The PNG signature and header chunk take 33 bytes, so the first 100 still look like a
        // PNG, but the picture data is not complete.
        QVERIFY(writeFile(damaged, encoded(marked(64, 48), "png").left(100)));
        importer->setFilePath(file == QLatin1String("picture")   ? m_picture
                              : file == QLatin1String("damaged") ? damaged
                                                                 : path("missing.png"));
        QList<int> seen;
        // The probe is called with a negative byte count once for an attempt, even when there is
        // no file to open, and with other counts as data is read. Keeping only the negative calls
        // therefore lists the attempts.
        importer->setReadProbe([&seen](int attempt, qint64 bytes) {
            if (bytes < 0) seen << attempt;
        });
        importer->retryCountChanged(retries);
        const QImage image = importer->importImage();
        QList<int> expected;
        for (int i = 1; i <= attempts; ++i)
            expected << i;
        // Comparing the whole list checks the numbering from 1 and the order, not just how many
        // attempts there were.
        QCOMPARE(seen, expected);
        QCOMPARE(isBlank(image), blank);
        // A failure is told in the log, naming the file.
        const QStringList log = logMessages(document);
        // Four failed attempts of one import make one log entry, not four.
        QCOMPARE(log.size(), blank ? 1 : 0);
        if (blank) QVERIFY(log.first().contains(importer->filePath()));
    }

    // A source that keeps failing (every preview frame) is told once, and again
    // after it has worked or when the reason changes.
    void failuresAreToldOnce()
    {
        CamDocument document;
        HXImageFileImporter* importer = fileImporter(document);
        const QString file = path(QStringLiteral("coming-and-going.png"));
        importer->setFilePath(file);
        // With no retries each importImage() call is a single attempt, so the log counts below
        // follow the calls directly.
        importer->retryCountChanged(0);
        importer->importImage();
        importer->importImage();
        QCOMPARE(logMessages(document).size(), 1);
        // The file now exists but cannot be decoded. That is a different reason from a missing
        // file, so a second entry is due.
        QVERIFY(writeFile(file, "not a picture"));
        importer->importImage();
        QCOMPARE(logMessages(document).size(), 2);
        // QFile::copy() does not replace an existing file, so the text file has to go first.
        QVERIFY(QFile::remove(file) && QFile::copy(m_picture, file));
        QVERIFY(!isBlank(importer->importImage()));
        // The reason is again a missing file, as at the start, but the success in between has
        // reset what was already told, so a third entry follows.
        QVERIFY(QFile::remove(file));
        importer->importImage();
        QCOMPARE(logMessages(document).size(), 3);
    }

    // The scaling numbers are 0 for none, 1 for fit and 2 for fill. The expected corner colour
    // shows which part of the marked picture ended up at the top left, which the size alone cannot
    // tell.
    void sizing_data()
    {
        QTest::addColumn<bool>("picture"); // false: no file, so Blank (320 x 240)
        QTest::addColumn<float>("rotation");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("scaling");
        QTest::addColumn<QSize>("result");
        QTest::addColumn<QRgb>("topLeft"); // 0: not checked
        const QRgb green = qRgb(0, 255, 0), red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
        QTest::newRow("natural size, any scaling")
            << true << 0.f << QSizeF(0, 0) << 1 << QSize(640, 480) << green;
        // The turn is clockwise: the red bottom-left corner moves to the top left and the sides
        // swap. A turn the other way would bring the blue top-right corner there.
        QTest::newRow("rotation 90, natural size")
            << true << 90.f << QSizeF(0, 0) << 2 << QSize(480, 640) << red;
        // Half a turn brings the bottom-right corner, which is blue, to the top left.
        QTest::newRow("rotation 180")
            << true << 180.f << QSizeF(0, 0) << 2 << QSize(640, 480) << blue;
        // The longer side decides the factor: 300 / 640 = 0.46875, and 480 * 0.46875 = 225.
        QTest::newRow("fit 640 x 480 into 300 x 300")
            << true << 0.f << QSizeF(300, 300) << 1 << QSize(300, 225) << QRgb(0);
        QTest::newRow("fill 300 x 300")
            << true << 0.f << QSizeF(300, 300) << 2 << QSize(300, 300) << QRgb(0);
        // Turned, the picture is 480 x 640, so now the height decides: 300 / 640 gives 225 x 300.
        QTest::newRow("rotation 270, fit into 300 x 300")
            << true << 270.f << QSizeF(300, 300) << 1 << QSize(225, 300) << QRgb(0);
        QTest::newRow("none crops from the top left")
            << true << 0.f << QSizeF(300, 300) << 0 << QSize(300, 300) << green;
        // Each side becomes the smaller of picture and size: min(640, 800) by min(480, 300). The
        // picture is not padded to reach 800.
        QTest::newRow("none keeps a side smaller than the size")
            << true << 0.f << QSizeF(800, 300) << 0 << QSize(640, 300) << green;
        // Sizing needs both sides; a single 0 switches it off, even for fill.
        QTest::newRow("one side 0 keeps the picture")
            << true << 0.f << QSizeF(500, 0) << 2 << QSize(640, 480) << green;
        QTest::newRow("Blank is sized too")
            << false << 0.f << QSizeF(300, 300) << 2 << QSize(300, 300) << QRgb(0);
        QTest::newRow("Blank is turned too")
            << false << 90.f << QSizeF(0, 0) << 2 << QSize(240, 320) << QRgb(0);
    }

    void sizing()
    {
        QFETCH(bool, picture);
        QFETCH(float, rotation);
        QFETCH(QSizeF, size);
        QFETCH(int, scaling);
        QFETCH(QSize, result);
        QFETCH(QRgb, topLeft);
        // An importer that belongs to no document works too; only tests that look at the log or
        // the undo manager need one.
        HXImageFileImporter importer;
        importer.setFilePath(picture ? m_picture : path("missing.png"));
        importer.imageRotationChanged(rotation);
        importer.imageSizeChanged(size);
        importer.imageScalingChanged(scaling);
        const QImage image = importer.importImage();
        QCOMPARE(image.size(), result);
        // An opaque colour has 255 in its alpha byte, so 0 can never be a real expected pixel and
        // is free to mean "not checked".
        if (topLeft) QCOMPARE(image.pixel(0, 0), topLeft);
    }

    void formats_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        const QImage picture = marked(120, 90);
        for (const char* format : {"jpeg", "png", "tiff", "bmp", "webp"})
            QTest::newRow(format) << encoded(picture, format) << QSize(120, 90);
        QTest::newRow("gif") << fixture(QStringLiteral("sample.gif")) << QSize(64, 48);
        // Beyond Qt's default allocation limit; a camera's full-size photo.
        QTest::newRow("48-megapixel JPEG")
            << encoded(solid(8000, 6000, Qt::darkCyan), "jpeg") << QSize(8000, 6000);
    }

    void formats()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QVERIFY(!bytes.isEmpty());
        // The name ends in the row's tag, and for the 48-megapixel row that is no image extension,
        // so the content has to identify the format.
        const QString file = path(QStringLiteral("format.%1").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(file, bytes));
        HXImageFileImporter importer;
        importer.setFilePath(file);
        QCOMPARE(importer.verifySource(), int(HXImageFileImporter::ValidSource));
        const QImage image = importer.importImage();
        // The large row needs 8000 * 6000 * 4 = 192,000,000 bytes once decoded, and it must come
        // back at full size rather than reduced or refused.
        QCOMPARE(image.size(), size);
        QVERIFY(!isBlank(image));
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("folder");
        const QImage picture = marked(200, 150);
        const QByteArray gif = fixture(QStringLiteral("sample.gif"));
        for (const char* format : {"jpeg", "bmp", "gif", "png", "tiff", "webp"}) {
            // qstrcmp() is nonzero when the names differ, so every format but GIF is encoded here.
            const QByteArray whole = qstrcmp(format, "gif") ? encoded(picture, format) : gif;
            QTest::addRow("%s cut to half", format) << whole.left(whole.size() / 2) << false;
        }
        // Readers that take a cut file for whole: a picture's last bytes already count.
        for (const char* format : {"jpeg", "bmp", "gif"}) {
            // For the JPEG these two bytes are the end marker, for the BMP they belong to the last
            // stored row, and for the GIF they include the trailer. A decoder may return a picture
            // that looks finished all the same, so the importer cannot rely on decoding alone.
            const QByteArray whole = qstrcmp(format, "gif") ? encoded(picture, format) : gif;
            QTest::addRow("%s without its last two bytes", format) << whole.chopped(2) << false;
        }
        // The fourth byte is X where a PNG has G, so the signature fails although the rest of it
        // is right.
        QTest::newRow("a bad header") << QByteArray("\x89PNX\r\n\x1a\n garbage", 17) << false;
        // Starts with the letters of a GIF but lacks the version that must follow them.
        QTest::newRow("text") << QByteArray("GIF? no, just text\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("a folder") << QByteArray() << true;
        // The file is small and otherwise well formed; the claimed dimensions alone must get it
        // refused.
        QTest::newRow("a decompression bomb") << jpegBomb() << false;
    }

    void damagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, folder);
        // A separate name for each row keeps the folder row from meeting a file that an earlier
        // row left behind.
        const QString file = path(QStringLiteral("damaged-%1").arg(QTest::currentDataTag()));
        if (folder)
            QVERIFY(QDir().mkpath(file));
        else
            QVERIFY(writeFile(file, bytes));
        CamDocument document;
        HXImageFileImporter* importer = fileImporter(document);
        importer->setFilePath(file);
        importer->retryCountChanged(0);
        QVERIFY(isBlank(importer->importImage()));
        QCOMPARE(logMessages(document).size(), 1);
    }

    // The file is changed after the first block of the first read.
    void fileReplacedDuringARead_data()
    {
        QTest::addColumn<QString>("how"); // "rename", "rewrite" or "overwrite"
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("result"); // "old", "new" or "blank"
        // The file read is unlinked by the rename: the new one is read again.
        QTest::newRow("by rename") << "rename" << 3 << "new";
        // After a rename the open file still delivers all the old bytes, yet they no longer belong
        // to the path. The attempt therefore counts as failed, and with no retry left the result
        // is Blank rather than the outdated picture.
        QTest::newRow("by rename, no retry") << "rename" << 0 << "blank";
        QTest::newRow("rewritten in place") << "rewrite" << 3 << "new";
        QTest::newRow("rewritten in place, no retry") << "rewrite" << 0 << "blank";
        // Neither the size nor the file's identity changes here, so the importer has to notice the
        // change some other way.
        QTest::newRow("overwritten in place, same size") << "overwrite" << 3 << "new";
    }

    void fileReplacedDuringARead()
    {
        QFETCH(QString, how);
        QFETCH(int, retries);
        QFETCH(QString, result);
        // Uncompressed, so several blocks long and the same size.
        const QImage oldPicture = solid(200, 200, Qt::red);
        const QImage newPicture = solid(200, 200, Qt::blue);
        const QByteArray oldBytes = encoded(oldPicture, "bmp");
        const QByteArray newBytes = encoded(newPicture, "bmp");
        // Equal sizes matter for "overwrite": the new bytes cover the old ones exactly, with no
        // old tail left and no growth to give the change away.
        QCOMPARE(oldBytes.size(), newBytes.size());
        const QString file = path(QStringLiteral("changing-%1.bmp").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(file, oldBytes));

        HXImageFileImporter importer;
        importer.setFilePath(file);
        importer.retryCountChanged(retries);
        // Limits the change to one. Without it every later block would change the file again.
        bool changed = false;
        importer.setReadProbe([&](int attempt, qint64 bytes) {
            // Acts only once data of the first attempt has arrived. Later attempts find the file
            // at rest, so a retry can succeed.
            if (changed || attempt != 1 || bytes <= 0) return;
            changed = true;
            if (how == QLatin1String("rename")) {
                QVERIFY(writeFile(file + QStringLiteral(".new"), newBytes));
                // The system's rename() replaces an existing target in one step; QFile::rename()
                // refuses when the target exists.
                QVERIFY(::rename(QFile::encodeName(file + QStringLiteral(".new")).constData(),
                                 QFile::encodeName(file).constData()) == 0);
            } else if (how == QLatin1String("rewrite")) {
                // Empties the file that is being read and fills it again, so the reader can meet a
                // short or mixed content.
                QVERIFY(writeFile(file, newBytes));
            } else {
                QFile same(file);
                // ReadWrite opens the file without truncating it, so its length stays constant
                // while the bytes are replaced.
                QVERIFY(same.open(QIODevice::ReadWrite));
                QCOMPARE(same.write(newBytes), newBytes.size());
            }
        });
        // BMP loses nothing, so once the pixel format matches, the whole picture can be compared
        // exactly and a mix of red and blue rows would fail.
        const QImage image = importer.importImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(changed);
        if (result == QLatin1String("old")) QCOMPARE(image, oldPicture);
        if (result == QLatin1String("new")) QCOMPARE(image, newPicture);
        if (result == QLatin1String("blank")) QVERIFY(isBlank(image));
    }

    // Verdict 1 is a valid source, 0 none, and 2 undecided. In URL mode it follows the state of
    // the last test: 1 gives 1, -1 gives 0, and 0 gives 2. State 0 stands both for an untested URL
    // and for data that was no picture, so those two rows share a verdict.
    void verdicts_data()
    {
        QTest::addColumn<QString>("source"); // a file name, or a server path in URL mode
        QTest::addColumn<bool>("test");      // the URL is tested first
        QTest::addColumn<int>("verdict");
        QTest::newRow("an image file") << "marked.png" << false << 1;
        QTest::newRow("a text file") << "notes.txt" << false << 0;
        // The content decides, not the extension.
        QTest::newRow("a picture named as text") << "picture.txt" << false << 1;
        QTest::newRow("a missing file") << "missing.png" << false << 0;
        QTest::newRow("no path") << QString() << false << 0;
        QTest::newRow("a folder") << "." << false << 0;
        QTest::newRow("URL untested") << "/files/pic.png" << false << 2;
        QTest::newRow("URL that gave a picture") << "/files/pic.png" << true << 1;
        QTest::newRow("URL that gave no picture") << "/files/text.txt" << true << 2;
        QTest::newRow("URL that gave no data") << "/status/404" << true << 0;
        // The word "url" is not an address; it tells verdicts() to switch to URL mode and set
        // nothing.
        QTest::newRow("no URL") << QString("url") << false << 0;
    }

    void verdicts()
    {
        QFETCH(QString, source);
        QFETCH(bool, test);
        QFETCH(int, verdict);
        QVERIFY(writeFile(path("notes.txt"), "notes\n"));
        // The copy fails from the second row on, because the file is already there; that is as
        // good as a fresh copy.
        QVERIFY(QFile::copy(m_picture, path("picture.txt")) || QFile::exists(path("picture.txt")));
        HXImageFileImporter importer;
        if (source.startsWith(u'/') || source == QLatin1String("url")) {
            importer.retrievalModeChanged(HXImageFileImporter::URLMode);
            if (source.startsWith(u'/')) importer.fileURLChanged(m_server.url(source));
            if (test) importer.doTest();
        } else if (!source.isEmpty()) {
            importer.setFilePath(path(source));
        }
        QCOMPARE(importer.verifySource(), verdict);
    }

    // A moved file is not read, but the verdict finds it by its alias and takes its path.
    void movedFileFoundByItsAlias()
    {
        const QString before = path("before.png");
        const QString after = path("sub/after.png");
        QVERIFY(QFile::copy(m_picture, before));
        HXImageFileImporter importer;
        // The alias is taken while the file still exists at this path, so this must come before
        // the move.
        importer.setFilePath(before);
        QVERIFY(!importer.sourceFileAlias().isEmpty());
        QVERIFY(QDir().mkpath(path("sub")));
        QVERIFY(QFile::rename(before, after));
        importer.retryCountChanged(0);
        // Importing goes by the path alone and does not search for the file.
        QVERIFY(isBlank(importer.importImage()));
        QCOMPARE(importer.verifySource(), int(HXImageFileImporter::ValidSource));
        // verifySource() does more than report: it replaced the stored path, which is why the
        // import after it succeeds without another setFilePath().
        QCOMPARE(importer.filePath(), after);
        QVERIFY(!isBlank(importer.importImage()));
    }

    // URL attempts and tests against the server, with the password from the store.
    void urls_data()
    {
        // State 1 is a picture, 0 data that is no picture, and -1 no data. Imports keep the
        // default of 3 retries, so a failing source is asked 1 + 3 = 4 times and a good one once.
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<bool>("user");     // the URL names the fixture's user
        QTest::addColumn<bool>("password"); // the store holds that user's password
        QTest::addColumn<int>("state");     // after Test
        QTest::addColumn<int>("requests");  // of one import with retry count 3
        QTest::newRow("a picture") << "/files/pic.png" << false << false << 1 << 1;
        QTest::newRow("not a picture") << "/files/text.txt" << false << false << 0 << 4;
        QTest::newRow("404") << "/status/404" << false << false << -1 << 4;
        QTest::newRow("500") << "/status/500" << false << false << -1 << 4;
        QTest::newRow("401 without the stored password")
            << "/auth/pic.png" << true << false << -1 << 4;
        QTest::newRow("401 with it") << "/auth/pic.png" << true << true << 1 << 1;
    }

    void urls()
    {
        QFETCH(QString, serverPath);
        QFETCH(bool, user);
        QFETCH(bool, password);
        QFETCH(int, state);
        QFETCH(int, requests);
        QUrl url = m_server.url(serverPath);
        // The URL carries the user name only; the password has to be found in the store by scheme,
        // host and user.
        if (user) url.setUserName(HttpServer::User);
        if (password)
            URLPasswordStore::shared().setPassword("http", "127.0.0.1", HttpServer::User,
                                                   HttpServer::Password);
        HXImageFileImporter importer;
        importer.retrievalModeChanged(HXImageFileImporter::URLMode);
        importer.fileURLChanged(url);
        // The server outlives the rows and several use the same path, so old requests would spoil
        // the counts. It is cleared again before the import, to count that apart from the test.
        m_server.clearRequests();
        importer.doTest();
        QCOMPARE(importer.urlResourceState(), state);
        // A test asks once, whatever the retry count is.
        QCOMPARE(m_server.requestCount(serverPath), 1);
        m_server.clearRequests();
        const QImage image = importer.importImage();
        QCOMPARE(isBlank(image), state != 1);
        QCOMPARE(m_server.requestCount(serverPath), requests);
    }

    // However many attempts, one import waits at most its one deadline.
    void attemptsShareOneDeadline()
    {
        URLResourceRetriever::Limits limits = URLResourceRetriever::shared()->limits();
        // The retriever is shared by the whole process, so its limits are saved here and put back
        // after the import.
        const URLResourceRetriever::Limits kept = limits;
        // Ten minutes keeps the low-speed limit from ending the stalled transfer first; only the
        // 2000 ms deadline can do so.
        limits.lowSpeedSeconds = 600;
        URLResourceRetriever::shared()->setLimits(limits);
        HXImageFileImporter importer;
        importer.setImportDeadlineMs(2000);
        importer.retrievalModeChanged(HXImageFileImporter::URLMode);
        importer.fileURLChanged(m_server.url("/stall"));
        // With a deadline for each attempt, this many retries would repeat the wait over and over.
        importer.retryCountChanged(HXImageFileImporter::MaximumRetryCount);
        m_server.clearRequests();
        QVERIFY(isBlank(importer.importImage()));
        URLResourceRetriever::shared()->setLimits(kept);
        // The first attempt took the whole deadline; no other was made.
        QCOMPARE(m_server.requestCount("/stall"), 1);
    }

    void passwordsStayInTheStore_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed") << "typed";
        QTest::newRow("dropped") << "dropped";
        QTest::newRow("scripted") << "scripted";
        QTest::newRow("an older document") << "archive";
    }

    void passwordsStayInTheStore()
    {
        QFETCH(QString, how);
        // The characters @, :, / and the space have to be escaped inside a URL. The literal %41
        // catches a second decoding, which would turn it into the letter A.
        const QString secret = QStringLiteral("p@ss:w/rd %41");
        QUrl url(QStringLiteral("ftp://ftp.example.invalid/pics/cam.jpg"));
        url.setUserName(QStringLiteral("cam user"));
        url.setPassword(secret);
        std::shared_ptr<HXImageFileImporter> importer = std::make_shared<HXImageFileImporter>();
        importer->retrievalModeChanged(HXImageFileImporter::URLMode);
        if (how == QLatin1String("typed")) {
            // The fully encoded form keeps the separators unambiguous; in plain text the @ and /
            // of the password could be taken for the URL's own.
            importer->imagePathChanged(url.toString(QUrl::FullyEncoded));
        } else if (how == QLatin1String("dropped")) {
            QMimeData data;
            data.setUrls({url});
            importer->handleDrag(&data);
        } else if (how == QLatin1String("scripted")) {
            importer->setUrl(url.toString(QUrl::FullyEncoded));
        } else {
            // As an older program wrote it: the password inside the URL.
            HXImageFileImporter writer;
            const QCborValue stored = Archive::encodeObject(writer);
            QCborMap own = ownLevel(stored);
            own.insert(QStringLiteral("FileImporterURLKey"), url.toString(QUrl::FullyEncoded));
            // 1 is URL mode.
            own.insert(QStringLiteral("FileImporterRetreivalModeKey"), 1);
            const QCborValue root = withOwnLevel(stored, own);
            // A read that is refused moves nothing.
            QCborMap bad = own;
            // Text where a number belongs makes the read fail, although the URL with its password
            // is readable in the same map.
            bad.insert(QStringLiteral("FileImporterRetryCountKey"), QStringLiteral("three"));
            QVERIFY(!readBack(withOwnLevel(stored, bad), false));
            QVERIFY(URLPasswordStore::shared()
                        .password("ftp", "ftp.example.invalid", "cam user")
                        .isEmpty());
            // The same map without the bad value is read and accepted, and now the password has to
            // reach the store.
            importer = readBack(root);
            QVERIFY(importer);
        }
        // Whichever way the URL came in, the store must hold the password decoded, exactly as it
        // was set.
        QCOMPARE(URLPasswordStore::shared().password("ftp", "ftp.example.invalid", "cam user"),
                 secret);
        QVERIFY(importer->fileURL().password().isEmpty());
        QCOMPARE(importer->fileURL().userName(), QStringLiteral("cam user"));
        QVERIFY(!importer->url().contains(QStringLiteral("w/rd")));
        const QByteArray archived = Archive::encodeRoot(Archive::encodeObject(*importer));
        QVERIFY(!archived.contains("w/rd"));
        // The slash may be written percent-encoded in a URL, so the archive is searched for both
        // spellings.
        QVERIFY(!archived.contains("w%2Frd"));
    }

    void archive_data()
    {
        QTest::addColumn<bool>("changed"); // every setting away from its default
        QTest::newRow("defaults") << false;
        QTest::newRow("changed") << true;
    }

    // Writes an importer and reads it back. The row with defaults shows that unset values survive
    // as well, the other that no setting falls back to its default on the way.
    void archive()
    {
        QFETCH(bool, changed);
        HXImageFileImporter importer;
        if (changed) {
            importer.setFilePath(m_picture);
            // The escaped space has to come back as it was, neither decoded nor escaped twice.
            importer.fileURLChanged(QUrl(QStringLiteral("http://example.invalid/a%20b.jpg")));
            importer.retrievalModeChanged(HXImageFileImporter::URLMode);
            importer.imageScalingChanged(HXImageFileImporter::ScaleFit);
            importer.imageRotationChanged(270);
            importer.retryCountChanged(7);
            importer.imageSizeChanged(QSizeF(500, 400));
        }
        const auto copy = readBack(Archive::encodeObject(importer));
        QVERIFY(copy);
        QCOMPARE(copy->filePath(), importer.filePath());
        QCOMPARE(copy->sourceFileAlias(), importer.sourceFileAlias());
        QCOMPARE(copy->fileURL(), importer.fileURL());
        QCOMPARE(copy->retrievalMode(), importer.retrievalMode());
        QCOMPARE(copy->scalingMode(), importer.scalingMode());
        QCOMPARE(copy->rotationAngle(), importer.rotationAngle());
        QCOMPARE(copy->retryCount(), importer.retryCount());
        QCOMPARE(copy->imageSize(), importer.imageSize());
        // A copy starts out untested.
        QCOMPARE(copy->urlResourceState(), 0);
    }

    // Missing keys read as the defaults; values out of range are brought into it.
    void archiveKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QCborValue>("value"); // undefined: the key is removed
        QTest::addColumn<int>("retrievalMode");
        QTest::addColumn<int>("retryCount");
        QTest::newRow("no retrieval mode")
            << "FileImporterRetreivalModeKey" << QCborValue() << 0 << 3;
        QTest::newRow("no retry count") << "FileImporterRetryCountKey" << QCborValue() << 0 << 3;
        // A mode outside the range becomes 0, not the nearest valid mode.
        QTest::newRow("retrieval mode 7")
            << "FileImporterRetreivalModeKey" << QCborValue(7) << 0 << 3;
        // 2 to the power 40 does not fit a 32-bit int, and cutting it down to one would leave 0.
        // The limit has to be applied to the wide value for the maximum to come out.
        QTest::newRow("a huge retry count")
            << "FileImporterRetryCountKey" << QCborValue(qint64(1) << 40) << 0
            << int(HXImageFileImporter::MaximumRetryCount);
    }

    void archiveKeys()
    {
        QFETCH(QString, key);
        QFETCH(QCborValue, value);
        QFETCH(int, retrievalMode);
        QFETCH(int, retryCount);
        HXImageFileImporter importer;
        // Neither value is a default, so a 0 or 3 in the copy cannot simply be what this importer
        // had stored.
        importer.retrievalModeChanged(HXImageFileImporter::URLMode);
        importer.retryCountChanged(9);
        const QCborValue stored = Archive::encodeObject(importer);
        QCborMap own = ownLevel(stored);
        if (value.isUndefined()) {
            own.remove(key);
            // The other key keeps its stored value.
            if (key == QLatin1String("FileImporterRetreivalModeKey"))
                own.insert(QStringLiteral("FileImporterRetryCountKey"), 3);
            else
                own.insert(QStringLiteral("FileImporterRetreivalModeKey"), 0);
        } else {
            // As above, the key that is not under test gets a fixed value, 3 retries or mode 0, so
            // each row depends on one key only.
            own.insert(key, value);
            if (key != QLatin1String("FileImporterRetryCountKey"))
                own.insert(QStringLiteral("FileImporterRetryCountKey"), 3);
            else
                own.insert(QStringLiteral("FileImporterRetreivalModeKey"), 0);
        }
        const auto copy = readBack(withOwnLevel(stored, own));
        QVERIFY(copy);
        QCOMPARE(copy->retrievalMode(), retrievalMode);
        QCOMPARE(copy->retryCount(), retryCount);
    }

    void scripting()
    {
        CamDocument document;
        HXImageFileImporter* importer = fileImporter(document);
        UndoManager& undo = document.undoManager();
        // Starts with an empty undo list, so that canUndo() answers for the calls made here alone.
        undo.removeAllActions();
        importer->setRotation(-90);
        // A negative quarter turn is stored as its positive equal: -90 + 360 = 270.
        QCOMPARE(importer->rotation(), 270.0f);
        QVERIFY(undo.canUndo());
        // Ends the group opened by the rotation before it is dropped, so later changes start a new
        // one.
        undo.closeImplicitGroup();
        undo.removeAllActions();
        // None of these changes anything: 45 and -45 are no quarter turns, 270 is already set, and
        // 360 is refused rather than read as 0.
        for (float angle : {45.f, 270.f, -45.f, 360.f})
            importer->setRotation(angle);
        QCOMPARE(importer->rotation(), 270.0f);
        // 3 and -1 lie outside 0 to 2, and the last value is the current one.
        for (int mode : {3, -1, importer->scaling()})
            importer->setScaling(mode);
        importer->setRetrievalMode(2);
        QCOMPARE(importer->retrievalMode(), 0);
        // Calls that were refused or changed nothing must not leave an empty step for the user to
        // undo.
        QVERIFY(!undo.canUndo());
        importer->setScaling(0);
        QCOMPARE(importer->scaling(), 0);
        importer->setRetrievalMode(1);
        QCOMPARE(importer->retrievalMode(), 1);
        importer->setUrl(QStringLiteral("/tmp/pic.png"));
        // A bare path without a scheme is taken as a local file.
        QCOMPARE(importer->fileURL(), QUrl::fromLocalFile(QStringLiteral("/tmp/pic.png")));
        importer->setPathname(QStringLiteral("~/pic.png"));
        // A leading ~ is expanded when the path is set, so the getter returns the full path.
        QCOMPARE(importer->pathname(), QDir::homePath() + QStringLiteral("/pic.png"));
        undo.closeImplicitGroup();
        // The setters since the last closed group share one group, so a single undo takes back the
        // path, the URL, the mode and the scaling together.
        undo.undo();
        QCOMPARE(importer->pathname(), Strings::localized(QStringLiteral("UNDEFINED")));
        QCOMPARE(importer->retrievalMode(), 0);
        QCOMPARE(importer->scaling(), 2);
    }
};

// Supplies main() with an application object. The moc output is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestImageFileImporter)
#include "tst_ImageFileImporter.moc"
