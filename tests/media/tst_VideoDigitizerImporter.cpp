// The video-digitizer importer over the stand-in camera back end.

#include "media/FakeCameraBackend.h"
#include "media/HXVideoDigitizerImporter.h"
#include "media/MediaFamily.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ImageSizes.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

const QString CamA = QStringLiteral("Fake Camera A");
const QString CamB = QStringLiteral("Fake Camera B");

// Builds two cameras that differ in size, so a mix-up shows in the pictures. Camera A comes first
// and is the device a new importer is expected to choose; it alone gets a list of frame rates.
std::shared_ptr<FakeCameraBackend> makeCameras()
{
    FakeCameraBackend::Camera a;
    a.name = CamA;
    a.size = QSize(640, 480);
    a.capabilities.frameRates = {QStringLiteral("15/1"), QStringLiteral("30/1")};
    FakeCameraBackend::Camera b;
    b.name = CamB;
    b.size = QSize(320, 240);
    return std::make_shared<FakeCameraBackend>(std::vector<FakeCameraBackend::Camera>{a, b});
}

// Packs a device name and a frame rate into the byte form that importers store as their settings.
QByteArray rate(const QString& device, const QString& frameRate)
{
    CaptureSettings s;
    s.device = device;
    s.frameRate = frameRate;
    return s.toBytes();
}

// Returns the importer of the document's source stage, or null if the stage currently holds one of
// another class.
HXVideoDigitizerImporter* videoImporter(CamDocument& document)
{
    return qobject_cast<HXVideoDigitizerImporter*>(document.stage<HXSourceStage>()->curImporter());
}

// Decodes one archived importer. The failure flag is read after accept(), so an error from either
// step gives null.
std::shared_ptr<HXVideoDigitizerImporter> readBack(const QCborValue& value)
{
    ArchiveReader reader;
    auto importer = reader.readObject<HXVideoDigitizerImporter>(value, QStringLiteral("test"));
    reader.accept();
    return reader.failed() ? nullptr : importer;
}

} // namespace

// Runs each test on a fresh set of fake cameras. The member keeps hold of the back end, so that a
// test can stop a camera's delivery or look up the settings it was last opened with.
class TestVideoDigitizerImporter : public QObject
{
    Q_OBJECT
    std::shared_ptr<FakeCameraBackend> cameras;

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        CamDocument::registerArchiveClasses();
        RegisterMediaFamily();
        // Swallows device alerts, so that no message can hold up an unattended run.
        Digitizer::setAlertHandler([](const QString&, const QString&) {});
    }

    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see each other's devices.
    void init()
    {
        cameras = makeCameras();
        CaptureBackend::setCurrent(cameras);
    }

    void cleanup()
    {
        // Digitizers are shared between importers and carry state such as the frame-buffer size.
        // They are shut down while their back end is still installed, and the next test starts
        // with new ones.
        Digitizer::shutdownAllVDigs();
        CaptureBackend::setCurrent(nullptr);
    }

    void defaults()
    {
        HXVideoDigitizerImporter importer;
        QCOMPARE(importer.vDigName(), CamA);
        // A size of zero by zero stands for the picture's natural size, not for an empty picture.
        QCOMPARE(importer.imageSize(), QSizeF(0, 0));
        QCOMPARE(importer.scalingMode(), 2);
        QCOMPARE(importer.rotationAngle(), 0.0f);
        QCOMPARE(importer.verifySource(), 1);
        QCOMPARE(importer.lastError(), 0);
        // A code without a text of its own falls back to a generic message that contains the
        // number.
        QCOMPARE(importer.messageForError(4711), QStringLiteral("Error Code: 4711"));
        QCOMPARE(importer.displayName(),
                 Strings::localized(QStringLiteral("IMPORTER_VIDEO_DIGITIZER")));
    }

    // Mode 0 crops without enlarging, 1 fits inside the size and 2 fills it. For "fit", the scale
    // is the smaller of 100 / 640 and 100 / 480, so 640 x 480 becomes 100 x 75. In the rotated
    // fill row the requested 640 x 480 is turned along with the picture, which gives 480 x 640. An
    // unknown mode or a side below one leaves the picture as it is.
    void import_data()
    {
        QTest::addColumn<QSizeF>("frameBuffer");
        QTest::addColumn<QSizeF>("imageSize");
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("rotation");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("natural, any mode")
            << QSizeF(640, 480) << QSizeF(0, 0) << 1 << 0.0f << QSize(640, 480);
        QTest::newRow("natural, rotated")
            << QSizeF(640, 480) << QSizeF(0, 0) << 2 << 90.0f << QSize(480, 640);
        QTest::newRow("none crops")
            << QSizeF(640, 480) << QSizeF(320, 240) << 0 << 0.0f << QSize(320, 240);
        QTest::newRow("none keeps a smaller picture")
            << QSizeF(160, 120) << QSizeF(320, 240) << 0 << 0.0f << QSize(160, 120);
        QTest::newRow("fit") << QSizeF(640, 480) << QSizeF(100, 100) << 1 << 0.0f << QSize(100, 75);
        QTest::newRow("fill turns the size to the rotated picture")
            << QSizeF(640, 480) << QSizeF(640, 480) << 2 << 90.0f << QSize(480, 640);
        QTest::newRow("unknown mode")
            << QSizeF(320, 240) << QSizeF(100, 100) << 7 << 0.0f << QSize(320, 240);
        QTest::newRow("a side below one keeps the picture")
            << QSizeF(320, 240) << QSizeF(500, 0.5) << 2 << 0.0f << QSize(320, 240);
    }
    void import()
    {
        QFETCH(QSizeF, frameBuffer);
        QFETCH(QSizeF, imageSize);
        QFETCH(int, mode);
        QFETCH(float, rotation);
        QFETCH(QSize, expected);
        HXVideoDigitizerImporter importer;
        importer.videoDigitizer()->setFrameBufferSize(frameBuffer);
        importer.setImageSize(imageSize);
        importer.setScalingMode(mode);
        importer.setRotationAngle(rotation);
        const QImage picture = importer.importImage();
        QCOMPARE(picture.size(), expected);
        // The fake camera's frame number must still be readable after cropping, scaling and
        // rotation, which a picture of the right size alone would not show.
        QVERIFY(FakeCameraBackend::frameNumberOf(picture) > 0);
    }

    // Counts grabs indirectly: with delivery stopped, each one logs a missing frame. An import
    // with no recent predecessor grabs twice, while one soon after another grabs once.
    void importGrabsTwiceAfterAPause()
    {
        HXVideoDigitizerImporter importer;
        // Every grab waits out its half second and says so in the system log.
        cameras->setDelivering(CamA, false);
        int grabs = 0;
        SystemLog::setObserver([&](const QString& line) {
            if (line.contains(QStringLiteral("no new frame"))) ++grabs;
        });
        importer.importImage();
        QCOMPARE(grabs, 2); // the first import grabs twice
        importer.setLastProcessed(QDateTime::currentDateTimeUtc());
        importer.importImage();
        QCOMPARE(grabs, 3); // soon after: once
        // Six seconds ago already counts as a pause, so this import adds two grabs to the three
        // before.
        importer.setLastProcessed(QDateTime::currentDateTimeUtc().addSecs(-6));
        importer.importImage();
        QCOMPARE(grabs, 5);
        // The observer refers to a local counter, so it must be removed before the function
        // returns.
        SystemLog::setObserver(nullptr);
    }

    void importWithoutPictureAnswersBlank()
    {
        HXVideoDigitizerImporter importer;
        importer.videoDigitizer()->setFrameBufferSize(QSizeF(200, 100));
        // A sleeping device delivers no picture, which forces the importer onto its blank image.
        importer.videoDigitizer()->sleep();
        const QImage picture = importer.importImage();
        QCOMPARE(picture.size(), QSize(200, 100)); // Blank at the device's source size
        // Compares the number read from both pictures, as a short way to tell that the answer is
        // the scaled blank image and not a camera frame.
        QCOMPARE(FakeCameraBackend::frameNumberOf(picture),
                 FakeCameraBackend::frameNumberOf(CamDocument::blankImage().scaled(200, 100)));
    }

    void undoableChanges()
    {
        CamDocument document;
        HXVideoDigitizerImporter* importer = videoImporter(document);
        QVERIFY(importer);
        UndoManager& undo = document.undoManager();
        // Keeps the first device itself, so the undo can be checked to bring back the same object
        // and not just one of the same name.
        const Digitizer::Ptr a = importer->videoDigitizer();

        importer->selectDigitizer(CamB);
        undo.closeImplicitGroup();
        QCOMPARE(importer->vDigName(), CamB);
        QCOMPARE(undo.undoActionName(),
                 Strings::localized(QStringLiteral("UNDO_SOURCE_VIDEO_DIGITIZER")));
        undo.undo();
        QCOMPARE(importer->videoDigitizer(), a);
        QCOMPARE(importer->vDigName(), CamA);
        undo.redo();
        QCOMPARE(importer->vDigName(), CamB);

        // The frame-buffer size lives on the shared device; every importer of it hears of the
        // change.
        HXVideoDigitizerImporter other;
        // After the redo above, the document's importer uses camera B as well, so both now share
        // one device.
        other.selectDigitizer(CamB);
        int otherRefreshed = 0;
        connect(&other, &HXImporter::viewsNeedRefresh, this, [&] { ++otherRefreshed; });
        const QSizeF before = importer->videoDigitizer()->frameBufferSize();
        importer->frameBufferSizeChanged(QSizeF(352, 288));
        undo.closeImplicitGroup();
        QCOMPARE(other.videoDigitizer()->frameBufferSize(), QSizeF(352, 288));
        // Exactly one refresh is expected, so a change that is announced twice fails too.
        QCOMPARE(otherRefreshed, 1);
        QCOMPARE(undo.undoActionName(),
                 Strings::localized(QStringLiteral("UNDO_SOURCE_VIDEO_FRAME_SIZE")));
        undo.undo();
        // The undo belongs to the document, yet the importer outside it sees the old size again,
        // because the value sits on the device.
        QCOMPARE(other.videoDigitizer()->frameBufferSize(), before);

        // Each change is closed as its own step. Undo takes them back newest first: scaling
        // returns to 2 while rotation stays, and the action name then offers the rotation.
        importer->rotationAngleChanged(90);
        undo.closeImplicitGroup();
        importer->scalingModeChanged(0);
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoActionName(),
                 Strings::localized(QStringLiteral("UNDO_SOURCE_VIDEO_SCALING")));
        undo.undo();
        QCOMPARE(importer->scalingMode(), 2);
        QCOMPARE(undo.undoActionName(),
                 Strings::localized(QStringLiteral("UNDO_SOURCE_VIDEO_ROTATION")));
        undo.undo();
        QCOMPARE(importer->rotationAngle(), 0.0f);
    }

    // The rows test the lower limit on the width and the upper one on the height: 16 and 9999 are
    // still accepted, 15 and 10000 are not.
    void customSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("too narrow") << 15 << 100 << false;
        QTest::newRow("both ends") << 16 << 9999 << true;
        QTest::newRow("too tall") << 100 << 10000 << false;
    }
    void customSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, accepted);
        CamDocument document;
        HXVideoDigitizerImporter* importer = videoImporter(document);
        // The hint given to beginCustomSize decides whether the same apply call changes the
        // importer's image size or the device's frame buffer, so both routes run with the same
        // numbers.
        for (auto hint : {HXVideoDigitizerImporter::EditingImageSize,
                          HXVideoDigitizerImporter::EditingFrameBufferSize}) {
            const QSizeF before = importer->beginCustomSize(hint);
            const bool done = importer->applyImageSizeChange(width, height);
            QCOMPARE(done, accepted);
            const QSizeF now = hint == HXVideoDigitizerImporter::EditingImageSize
                                   ? importer->imageSize()
                                   : importer->videoDigitizer()->frameBufferSize();
            QCOMPARE(now, accepted ? QSizeF(width, height) : before);
            // A refused size has to be followed by a cancel before the next round begins another
            // edit; an accepted one needs none.
            if (!done) importer->cancelImageSizeChange();
            document.undoManager().closeImplicitGroup();
            // The step registered when the custom item was chosen restores the size.
            document.undoManager().undo();
            const QSizeF undone = hint == HXVideoDigitizerImporter::EditingImageSize
                                      ? importer->imageSize()
                                      : importer->videoDigitizer()->frameBufferSize();
            // This also holds for a refused size, where nothing was changed and the undo must not
            // disturb the value.
            QCOMPARE(undone, before);
        }
    }

    void scripting()
    {
        CamDocument document;
        HXVideoDigitizerImporter* importer = videoImporter(document);
        UndoManager& undo = document.undoManager();
        // An unknown mode and an angle such as 45 are ignored, and setting the current mode again
        // is no change, so none of the three calls may leave an undo step.
        importer->setScaling(3);
        importer->setRotation(45);
        importer->setScaling(2); // the mode it has
        QVERIFY(!undo.canUndo());
        QCOMPARE(importer->scaling(), 2);
        QCOMPARE(importer->rotation(), 0.0f);
        importer->setRotation(-90);
        // Negative angles are brought into the range of one turn: -90 + 360 = 270.
        QCOMPARE(importer->rotation(), 270.0f);
        QVERIFY(undo.canUndo());
        QCOMPARE(importer->availableDigitizers(), (QStringList{CamA, CamB}));

        // Sizes from scripts are clamped; an equal size posts nothing.
        int posted = 0;
        ObserverToken token = NotificationCenter::defaultCenter().addObserver(
            HXImporter::SizeChangeNotification, importer, [&](const Notification&) { ++posted; });
        importer->setImageSizeStr(QStringLiteral("{100000000, 1}"));
        // The width is cut to 9999 but the height of 1 stays, so the lower limit of 16 for custom
        // sizes does not apply to scripts.
        QCOMPARE(importer->imageSize(), QSizeF(9999, 1));
        importer->setImageSizeStr(QStringLiteral("{9999, 1}"));
        importer->setFrameBufferSizeStr(QStringLiteral("{176, 144}"));
        importer->setFrameBufferSizeStr(QStringLiteral("{176, 144}"));
        // Four calls give two posts: one for the first image size and one for the first
        // frame-buffer size. The second image size equals the clamped one and the second buffer
        // size repeats the first.
        QCOMPARE(posted, 2);
        QCOMPARE(importer->frameBufferSizeStr(), QStringLiteral("{176, 144}"));
        importer->setScalingMode(1);
        // Fitting into an extreme size finishes and answers a picture.
        const QImage picture = importer->importImage();
        // The height limit is 176 and not 144, because the rotation of 270 degrees set above turns
        // the 176 x 144 picture to 144 x 176.
        QVERIFY(!picture.isNull() && picture.width() <= 9999 && picture.height() <= 176);
    }

    // Both importers use one device, but each holds its own settings. An import must therefore
    // open the device with the settings of the importer that asks, even when the other one used it
    // in between, as the third import shows.
    void documentsKeepTheirOwnSettings()
    {
        HXVideoDigitizerImporter first;
        HXVideoDigitizerImporter second;
        QCOMPARE(first.videoDigitizer(), second.videoDigitizer());
        first.setDigitizerSettings(rate(CamA, QStringLiteral("15/1")));
        second.setDigitizerSettings(rate(CamA, QStringLiteral("30/1")));
        first.importImage();
        QCOMPARE(cameras->lastOpenSettings(CamA).frameRate, QStringLiteral("15/1"));
        second.importImage();
        QCOMPARE(cameras->lastOpenSettings(CamA).frameRate, QStringLiteral("30/1"));
        first.importImage();
        QCOMPARE(cameras->lastOpenSettings(CamA).frameRate, QStringLiteral("15/1"));
    }

    void settingsDialogChoosesAnotherDevice()
    {
        HXVideoDigitizerImporter importer;
        // Stands in for the dialog and answers at once with another device, so nothing waits for a
        // user.
        Digitizer::setSettingsDialog([](const DeviceSettingsRequest&) {
            return std::optional<DeviceSettingsAnswer>(
                DeviceSettingsAnswer{CamB, QByteArray(R"({"format":1})")});
        });
        QVERIFY(importer.changeDigitizerSettings());
        Digitizer::setSettingsDialog({});
        QCOMPARE(importer.vDigName(), CamB);
        QCOMPARE(importer.videoDigitizer(), Digitizer::vDigWithName(CamB));
        // The bytes in the answer name no device, so the importer has to store the chosen device
        // in its settings itself.
        QCOMPARE(CaptureSettings::fromBytes(*importer.digitizerSettings())->device, CamB);
        // Choosing camera B moves the importer to B's digitizer; the digitizer of A must not be
        // pointed at the new device.
        QCOMPARE(Digitizer::vDigWithName(CamA)->videoChannel()->device(), CamA);
    }

    void archive()
    {
        HXVideoDigitizerImporter importer;
        importer.setImageSize(QSizeF(320, 240));
        importer.setScalingMode(1);
        importer.setRotationAngle(180);
        importer.setDigitizerSettings(rate(CamA, QStringLiteral("15/1")));
        const QCborValue value = Archive::encodeObject(importer);
        // An archived object is a tagged array of class name, base-class map and own map, so index
        // 2 holds just what this class writes. The image size is missing from these keys because
        // the base map carries it.
        const QCborMap own = value.taggedValue().toArray().at(2).toMap();
        // The lists are compared in order, so this pins the sequence of the keys as well as their
        // names.
        QCOMPARE(own.keys(),
                 (QList<QCborValue>{QStringLiteral("VideoImporterDigitizerKey"),
                                    QStringLiteral("VideoImporterScalingModeKey"),
                                    QStringLiteral("VideoImporterRotationAngleKey"),
                                    QStringLiteral("VideoImporterDigitizerSettingsKey")}));
        const auto read = readBack(value);
        QVERIFY(read);
        // Reading must find the shared device again and not create a second digitizer for the same
        // camera.
        QCOMPARE(read->videoDigitizer(), importer.videoDigitizer());
        QCOMPARE(read->imageSize(), QSizeF(320, 240));
        QCOMPARE(read->scalingMode(), 1);
        QCOMPARE(read->rotationAngle(), 180.0f);
        QCOMPARE(read->digitizerSettings(), importer.digitizerSettings());

        // Without a device: the default device and the defaults, unless stored otherwise.
        QCborMap base{{QStringLiteral("lastErrorkey"), 0},
                      {QStringLiteral("imageSizekey"), QStringLiteral("{1e12, 50}")}};
        // The own map holds the rotation alone, leaving device, scaling mode and settings to their
        // defaults.
        QCborMap level{{QStringLiteral("VideoImporterRotationAngleKey"), 90.0}};
        const auto bare = readBack(QCborValue(
            QCborTag(27), QCborArray{QStringLiteral("HXVideoDigitizerImporter"), base, level}));
        QVERIFY(bare);
        QCOMPARE(bare->vDigName(), CamA);
        // The stored width of 1e12 is out of range, and the whole size falls back to natural.
        // Archives differ here from scripts, where such a width is clamped.
        QCOMPARE(bare->imageSize(), QSizeF(0, 0));
        QCOMPARE(bare->scalingMode(), 2);
        QCOMPARE(bare->rotationAngle(), 90.0f);
    }

    // Covers the kinds of title: the natural size, a size with a name in the table, and one
    // without, whose title is made from its numbers.
    void sizeTitles_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QString>("title");
        QTest::newRow("natural") << QSizeF(0, 0)
                                 << Strings::localized(QStringLiteral("IMAGE_SIZE_NATURAL"));
        QTest::newRow("pal") << QSizeF(768, 576)
                             << Strings::localized(QStringLiteral("IMAGE_SIZE_PAL_FULL"));
        QTest::newRow("not in the table") << QSizeF(352, 288) << QStringLiteral("352 x 288");
    }
    void sizeTitles()
    {
        QFETCH(QSizeF, size);
        QFETCH(QString, title);
        QCOMPARE(ImageSizes::titleForSize(size), title);
        QSizeF back;
        // The way back must work for generated titles too: "352 x 288" has to be parsed into the
        // size it came from.
        QVERIFY(ImageSizes::sizeForTitle(title, &back));
        QCOMPARE(back, size);
        // The title of the custom item stands for no particular size, so the lookup must fail
        // instead of returning one.
        QVERIFY(!ImageSizes::sizeForTitle(Strings::localized(ImageSizes::CustomKey), &back));
    }
};

QTEST_MAIN(TestVideoDigitizerImporter)
#include "tst_VideoDigitizerImporter.moc"
