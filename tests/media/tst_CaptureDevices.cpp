// Capture devices and their registry over the stand-in camera back end.

#include "media/Digitizer.h"
#include "media/FakeCameraBackend.h"
#include "media/MediaFamily.h"
#include "platform/NotificationCenter.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Camera A is listed first in the back end, which makes it the default device when nothing is
// registered yet.
const QString CamA = QStringLiteral("Fake Camera A");
const QString CamB = QStringLiteral("Fake Camera B");
// The key that ties a stored setting to the camera's control; makeCameras and bytesFor must use
// the same one.
constexpr quint32 Brightness = 0x00980900;

// Camera A offers two frame rates and one control, so settings can be accepted or dropped against
// them. Camera B offers neither and has another picture size, which tells the two apart in a
// snapshot.
std::shared_ptr<FakeCameraBackend> makeCameras()
{
    FakeCameraBackend::Camera a;
    a.name = CamA;
    a.size = QSize(640, 480);
    a.capabilities.frameRates = {QStringLiteral("15/1"), QStringLiteral("30/1")};
    CaptureControl brightness;
    brightness.id = Brightness;
    brightness.name = QStringLiteral("Brightness");
    brightness.minimum = 0;
    brightness.maximum = 255;
    a.capabilities.controls.push_back(brightness);
    FakeCameraBackend::Camera b;
    b.name = CamB;
    b.size = QSize(320, 240);
    return std::make_shared<FakeCameraBackend>(std::vector<FakeCameraBackend::Camera>{a, b});
}

// Produces the settings bytes a document would hold. Without a brightness the control is left out
// altogether, which is different from storing 0.
QByteArray bytesFor(const QString& device, const QString& rate, std::optional<int> brightness = {})
{
    CaptureSettings s;
    s.device = device;
    s.frameRate = rate;
    if (brightness) s.controls[Brightness] = *brightness;
    return s.toBytes();
}

// Reads one archived device. The failure check comes after accept(), so an error from either step
// gives null.
Digitizer::Ptr readBack(const QCborValue& value)
{
    ArchiveReader reader;
    auto device = reader.readObject<Digitizer>(value, QStringLiteral("test"));
    reader.accept();
    return reader.failed() ? nullptr : device;
}

// Builds the archived form by hand: tag 27 around an array of the class name and a map of fields.
// A null name or an absent config leaves its key out, so tests can describe archives that no live
// device would write.
QCborValue archived(const QString& name, const QString& frameBuffer,
                    std::optional<QByteArray> config)
{
    QCborMap level;
    if (!name.isNull()) level.insert(QStringLiteral("vDigNameKey"), name);
    if (config) level.insert(QStringLiteral("vDigConfigKey"), *config);
    level.insert(QStringLiteral("vDigFrameBufferKey"), frameBuffer);
    return QCborValue(QCborTag(27), QCborArray{QStringLiteral("Digitizer"), level});
}

} // namespace

// Runs each test against a fresh pair of fake cameras. The device registry, the current back end,
// the alert handler and the sources dictionary are global to the process, so init() and cleanup()
// set them up and clear them around each test and each data row.
class TestCaptureDevices : public QObject
{
    Q_OBJECT
    std::shared_ptr<FakeCameraBackend> cameras;
    // Counts calls of the alert handler since init().
    int alerts = 0;

private slots:
    void initTestCase() { RegisterMediaFamily(); }

    void init()
    {
        cameras = makeCameras();
        // The back end has to be in place before a test asks for a device, since devices are
        // looked up and opened through it.
        CaptureBackend::setCurrent(cameras);
        alerts = 0;
        // A failing QCOMPARE returns from this handler, so an alert with the wrong text fails the
        // test and is not counted either.
        Digitizer::setAlertHandler([this](const QString& title, const QString& message) {
            QCOMPARE(title, QStringLiteral("VIDEO_DEVICE_NA_TITLE"));
            QCOMPARE(message, QStringLiteral("VIDEO_DEVICE_NA_MSG"));
            ++alerts;
        });
        // An empty dictionary means a scaling factor of 1, so a size set by one test's dictionary
        // cannot leak into the next.
        Digitizer::setSourcesDictionary(QJsonObject());
    }

    void cleanup()
    {
        // Devices are shut down while their back end is still current, and the stream count is
        // checked before the back end is dropped. A stream left open by a test is thus reported
        // for that test.
        Digitizer::shutdownAllVDigs();
        // The dialogs installed by the tests capture local variables by reference and must not
        // outlive them.
        Digitizer::setSettingsDialog({});
        QCOMPARE(cameras->openStreams(), 0);
        CaptureBackend::setCurrent(nullptr);
    }

    void registry()
    {
        QVERIFY(!Digitizer::vDigIsOpen(CamA));
        QVERIFY(!Digitizer::vDigIsOpen(QString()));
        // No name and nothing registered: the back end's default device.
        const Digitizer::Ptr first = Digitizer::vDigWithName(QString());
        QVERIFY(first);
        QCOMPARE(first->deviceName(), CamA);
        QVERIFY(Digitizer::vDigIsOpen(CamA));

        const Digitizer::Ptr b = Digitizer::vDigWithName(CamB);
        QVERIFY(b && b != first);
        // Asking for the same name twice must share one device, because a camera has one stream
        // for its users.
        QCOMPARE(Digitizer::vDigWithName(CamB), b);
        // No name: the first registered device.
        QCOMPARE(Digitizer::vDigWithName(QString()), first);

        // A name the device list does not have opens nothing and registers nothing.
        for (const QString& unknown :
             {QStringLiteral("/dev/video0"), QStringLiteral("testsrc2"), QStringLiteral("")}) {
            // The empty string counts as an unknown name here. Just a null name asks for the
            // default device.
            QVERIFY(!Digitizer::vDigWithName(unknown));
            QVERIFY(!Digitizer::vDigIsOpen(unknown));
        }
        QCOMPARE(Digitizer::registeredDevices().size(), size_t(2));
        // Making a device does not start its camera; in these tests the stream is first opened by
        // a snapshot.
        QCOMPARE(cameras->openCount(CamA), 0); // opened, not yet recording
    }

    void sleepSkipsBusyAndAwakeRebuilds()
    {
        const Digitizer::Ptr a = Digitizer::vDigWithName(CamA);
        const Digitizer::Ptr b = Digitizer::vDigWithName(CamB);
        QVERIFY(!a->snapshot(std::nullopt).isNull());
        // While A's settings dialog is open, sleep-all leaves A awake.
        Digitizer::setSettingsDialog([&](const DeviceSettingsRequest&) {
            // Called from inside the dialog, the one moment at which A is busy.
            Digitizer::sleepAllVDigs();
            return std::optional<DeviceSettingsAnswer>();
        });
        // Both output pointers may be null. The answer is false because the dialog returns
        // nothing, as on cancel.
        QVERIFY(!a->select(nullptr, nullptr));
        QVERIFY(!a->isAsleep());
        QVERIFY(b->isAsleep());
        // Sleeping releases the video channel, so a snapshot has no source and the device list is
        // empty until the device wakes.
        QVERIFY(!b->videoChannel());
        QVERIFY(b->snapshot(std::nullopt).isNull());
        QVERIFY(b->availableDevices().isEmpty());

        const int opens = cameras->openCount(CamB);
        Digitizer::awakeAllVDigs();
        QVERIFY(!b->isAsleep());
        // Waking starts the recording by itself, without waiting for the next snapshot, and the
        // frame-buffer size from before the sleep is kept.
        QVERIFY(b->videoChannel() && b->videoChannel()->isRecording());
        QCOMPARE(cameras->openCount(CamB), opens + 1);
        QCOMPARE(b->snapshot(std::nullopt).size(), QSize(320, 240));
    }

    void frameBufferSize()
    {
        const Digitizer::Ptr a = Digitizer::vDigWithName(CamA);
        QVERIFY(!a->snapshot(std::nullopt).isNull());
        int posted = 0;
        // Registered for this one device, so the count reflects its own reconfigurations.
        ObserverToken token = NotificationCenter::defaultCenter().addObserver(
            Digitizer::ReconfiguredNotification, a.get(), [&](const Notification&) { ++posted; });
        // The count is taken after the first snapshot has opened the camera, so later differences
        // come from the size changes alone.
        const int opens = cameras->openCount(CamA);

        a->setFrameBufferSize(QSizeF(320, 240)); // the size it has
        QCOMPARE(posted, 0);
        QCOMPARE(cameras->openCount(CamA), opens);

        a->setFrameBufferSize(QSizeF(352, 288));
        // A real change posts one notification and reopens the camera once; more would mean the
        // device was rebuilt twice for one call.
        QCOMPARE(posted, 1);
        QCOMPARE(cameras->openCount(CamA), opens + 1);
        QCOMPARE(a->snapshot(std::nullopt).size(), QSize(352, 288));

        // Zero: the whole source rectangle.
        a->setFrameBufferSize(QSizeF(0, 0));
        QCOMPARE(a->sourceSize(), QSizeF(640, 480));
        QCOMPARE(a->snapshot(std::nullopt).size(), QSize(640, 480));

        // A size from outside is clamped before use.
        a->setFrameBufferSize(QSizeF(1e9, -5));
        // The width 1e9 is cut to 9999 and the height -5 is raised to 0, each side on its own.
        QCOMPARE(a->frameBufferSize(), QSizeF(9999, 0));
        QVERIFY(!a->isBusy());
    }

    // The device's own entry is looked up before "Default". Zero, a negative number, a string or a
    // missing key all give 1, so the factor can be used as a divisor.
    void scalingFactor_data()
    {
        QTest::addColumn<QByteArray>("sources");
        QTest::addColumn<int>("factor");
        QTest::newRow("none") << QByteArray("{}") << 1;
        QTest::newRow("default") << QByteArray(R"({"Default":{"ScalingFactor":3}})") << 3;
        QTest::newRow("own entry first")
            << QByteArray(R"({"Fake Camera A":{"ScalingFactor":2},"Default":{"ScalingFactor":4}})")
            << 2;
        QTest::newRow("zero is one") << QByteArray(R"({"Fake Camera A":{"ScalingFactor":0}})") << 1;
        QTest::newRow("entry without the key") << QByteArray(R"({"Fake Camera A":{}})") << 1;
        QTest::newRow("not a number") << QByteArray(R"({"Default":{"ScalingFactor":"2"}})") << 1;
        QTest::newRow("negative") << QByteArray(R"({"Default":{"ScalingFactor":-2}})") << 1;
    }
    void scalingFactor()
    {
        QFETCH(QByteArray, sources);
        QFETCH(int, factor);
        // The dictionary is passed in directly, so the lookup is tested without opening a device
        // or touching the global one.
        const QJsonObject dict = QJsonDocument::fromJson(sources).object();
        QCOMPARE(Digitizer::scalingFactor(dict, CamA), factor);
    }

    void scalingFactorAppliesWhenOpened()
    {
        Digitizer::setSourcesDictionary(
            QJsonDocument::fromJson(R"({"Default":{"ScalingFactor":2}})").object());
        const Digitizer::Ptr a = Digitizer::vDigWithName(CamA);
        a->setFrameBufferSize(QSizeF(0, 0)); // rebuilt: the factor no longer applies
        Digitizer::shutdownAllVDigs();
        const Digitizer::Ptr fresh = Digitizer::create(CamA);
        QVERIFY(fresh);
        // The factor divides each side of the starting size: 320 / 2 = 160 and 240 / 2 = 120.
        QCOMPARE(fresh->snapshot(std::nullopt).size(), QSize(160, 120)); // 320 x 240 halved
        fresh->setFrameBufferSize(QSizeF(0, 0));
        // Changing the size rebuilds the device without scaling again, otherwise the full 640 x
        // 480 would come out as 320 x 240.
        QCOMPARE(fresh->snapshot(std::nullopt).size(), QSize(640, 480));
        // Cleared so that the next device starts unscaled; the factor then comes in through the
        // explicit call below.
        Digitizer::setSourcesDictionary(QJsonObject());
        const Digitizer::Ptr opened = Digitizer::create(CamA);
        opened->setFrameBufferSize(QSizeF(0, 0));
        Digitizer::setSourcesDictionary(
            QJsonDocument::fromJson(R"({"Default":{"ScalingFactor":2}})").object());
        // Opening again applies the factor to the size the device has at that moment, not to the
        // initial one.
        QVERIFY(opened->initSequenceGrabberWithName(CamA));
        QCOMPARE(opened->snapshot(std::nullopt).size(), QSize(320, 240)); // 640 x 480 halved
    }

    void freshFrameAfterResume()
    {
        // The camera keeps capturing while the device is paused, and the fake
        // queues old frames at open: the grab must still answer a new one.
        cameras->setStaleFramesAtOpen(FakeCameraBackend::QueueDepth);
        // Read before the device exists, so it separates the stale frames queued at open from
        // those captured later.
        const qint64 beforeOpen = cameras->frameNumberNow(CamA);
        const Digitizer::Ptr a = Digitizer::vDigWithName(CamA);
        a->setFrameBufferSize(QSizeF(0, 0));
        // Starts the recording. Between snapshots the device is paused while its reader keeps
        // taking frames off the queue.
        QVERIFY(!a->snapshot(std::nullopt).isNull());
        // Paused, the reader drops more frames than were stale at open: none is left.
        QTRY_VERIFY_WITH_TIMEOUT(a->videoChannel()->framesDrained() > FakeCameraBackend::QueueDepth,
                                 30000);
        const QImage picture = a->snapshot(std::nullopt);
        QVERIFY(!picture.isNull());
        // Stale frames carry numbers from long before the open.
        const qint64 number = FakeCameraBackend::frameNumberOf(picture);
        QVERIFY2(number >= beforeOpen,
                 qPrintable(QStringLiteral("%1 < %2").arg(number).arg(beforeOpen)));
        QCOMPARE(qBlue(picture.pixel(10, 10)), 200);
        QVERIFY(a->videoChannel()->framesDrained() > 0);
    }

    void timeOutAnswersTheBuffer()
    {
        const Digitizer::Ptr b = Digitizer::vDigWithName(CamB);
        // Stopped before the first grab, so there is no earlier frame to fall back on.
        cameras->setDelivering(CamB, false);
        QElapsedTimer timer;
        timer.start();
        QImage picture = b->snapshot(std::nullopt);
        // The grab must wait its full time before giving up, and must then return a picture rather
        // than null.
        QVERIFY(timer.elapsed() >= 500);
        // Nothing decoded since the record was made: black, at the frame-buffer size.
        QCOMPARE(picture.size(), QSize(320, 240));
        QCOMPARE(picture.pixel(5, 5), qRgb(0, 0, 0));

        cameras->setDelivering(CamB, true);
        picture = b->snapshot(std::nullopt);
        const qint64 number = FakeCameraBackend::frameNumberOf(picture);
        QVERIFY(number > 0);
        // Stopped again: the previous frame is answered. Frames captured before
        // the stop may still be queued; once they are taken, a grab waits out its
        // time and answers the last one again (fresh frames always count up).
        cameras->setDelivering(CamB, false);
        qint64 previous = number;
        // -1 means no grab has been made yet. It keeps the first pass from overwriting previous
        // and cannot match a real frame number.
        qint64 answered = -1;
        // Ends once a number repeats. If frame 40 was answered before and 41 and 42 are still
        // queued, the grabs answer 41, 42 and 42, and the third one stops the loop. The bound
        // allows for a full queue plus the repeated answer.
        for (int grab = 0; grab <= FakeCameraBackend::QueueDepth + 1 && answered != previous;
             ++grab) {
            if (answered >= 0) previous = answered;
            // Restarted for each grab, so the check after the loop measures the last one alone,
            // which is the one that had to time out.
            timer.restart();
            answered = FakeCameraBackend::frameNumberOf(b->snapshot(std::nullopt));
            // Numbers may repeat but not go back; a lower one would mean that an older frame was
            // answered.
            QVERIFY2(answered >= previous,
                     qPrintable(QStringLiteral("%1 < %2").arg(answered).arg(previous)));
        }
        QCOMPARE(answered, previous);
        QVERIFY(timer.elapsed() >= 500);
        QVERIFY(!b->isBusy());
    }

    // A read error while waiting for a frame starts the recording again, and the
    // wait goes on to a fresh frame.
    void idleErrorRestartsTheWait()
    {
        const Digitizer::Ptr b = Digitizer::vDigWithName(CamB);
        const qint64 previous = FakeCameraBackend::frameNumberOf(b->snapshot(std::nullopt));
        QVERIFY(previous > 0);
        // Taken before the failure is set up, so any later reopening is seen as an increase.
        const int opens = cameras->openCount(CamB);
        cameras->failReads(CamB, 1);
        // The paused reader meets the error; the grab finds it waiting.
        QTRY_COMPARE_WITH_TIMEOUT(cameras->failingReads(CamB), 0, 30000);
        const QImage picture = b->snapshot(std::nullopt);
        // The same number would mean that the wait gave up and answered the old buffer.
        QVERIFY(FakeCameraBackend::frameNumberOf(picture) > previous);
        QVERIFY(cameras->openCount(CamB) > opens); // recording was started again
    }

    void busyOrAsleepGivesNone()
    {
        const Digitizer::Ptr b = Digitizer::vDigWithName(CamB);
        QImage during;
        Digitizer::setSettingsDialog([&](const DeviceSettingsRequest&) {
            // A grab made while the dialog is open must return at once with no picture, as the
            // device is busy with its settings.
            during = b->snapshot(std::nullopt);
            return std::optional<DeviceSettingsAnswer>();
        });
        b->select(nullptr, nullptr);
        QVERIFY(during.isNull());
        b->sleep();
        QVERIFY(b->snapshot(std::nullopt).isNull());
        b->awake();
        QVERIFY(!b->snapshot(std::nullopt).isNull());
        // A device that cannot be opened answers none and is tried again on the next grab.
        const int opens = cameras->openCount(CamB);
        cameras->setOpenable(CamB, false);
        // The new size forces a rebuild, which now fails because the camera cannot be opened.
        b->setFrameBufferSize(QSizeF(200, 100));
        QVERIFY(b->snapshot(std::nullopt).isNull());
        cameras->setOpenable(CamB, true);
        // No call is needed to recover: the next grab opens the camera and already uses the size
        // set while it was unavailable.
        QCOMPARE(b->snapshot(std::nullopt).size(), QSize(200, 100));
        QVERIFY(cameras->openCount(CamB) > opens);
    }

    void settingsDialog_data()
    {
        QTest::addColumn<int>("choice"); // 0 same device, 1 another device, 2 cancel
        QTest::newRow("same device") << 0;
        QTest::newRow("another device") << 1;
        QTest::newRow("cancel") << 2;
    }
    void settingsDialog()
    {
        QFETCH(int, choice);
        const Digitizer::Ptr a = Digitizer::vDigWithName(CamA);
        const QByteArray mine = bytesFor(CamA, QStringLiteral("15/1"));
        // Puts the 15/1 settings into effect first, so the request has something recognisable to
        // carry and a cancel has something to preserve.
        QVERIFY(!a->snapshot(mine).isNull());
        DeviceSettingsRequest seen;
        Digitizer::setSettingsDialog(
            [&](const DeviceSettingsRequest& request) -> std::optional<DeviceSettingsAnswer> {
                seen = request;
                if (choice == 2) return std::nullopt;
                if (choice == 0)
                    return DeviceSettingsAnswer{CamA, bytesFor(CamA, QStringLiteral("30/1"), 7)};
                // The answer names a camera other than the one whose dialog is open, so it must
                // reach the caller without changing this device.
                return DeviceSettingsAnswer{CamB, bytesFor(CamB, QString())};
            });
        // In and out values of select(). They are filled from the answer when it is accepted and
        // must stay as they are on cancel.
        QByteArray settings = mine;
        QString name = CamA;
        const bool accepted = a->select(&settings, &name);
        QCOMPARE(seen.devices, (QStringList{CamA, CamB}));
        QCOMPARE(seen.device, CamA);
        // The dialog is given the settings in effect, so it opens showing what the camera really
        // uses.
        QCOMPARE(CaptureSettings::fromBytes(seen.settings)->frameRate, QStringLiteral("15/1"));
        QCOMPARE(accepted, choice != 2);
        const CaptureSettings live = a->videoChannel()->parsedSettings();
        if (choice == 0) {
            QCOMPARE(name, CamA);
            // The caller gets the configuration as the device applied it, which is what a document
            // should store.
            QCOMPARE(settings, a->getConfig());
            QCOMPARE(live.frameRate, QStringLiteral("30/1"));
            QCOMPARE(live.controls.at(Brightness), 7);
        } else if (choice == 1) {
            // The caller is told to move to camera B; finding that device and using the settings
            // there is left to it.
            QCOMPARE(name, CamB);
            QCOMPARE(CaptureSettings::fromBytes(settings)->device, CamB);
            // This device stays on its own camera and settings.
            QCOMPARE(a->deviceName(), CamA);
            QCOMPARE(live.device, CamA);
            QCOMPARE(live.frameRate, QStringLiteral("15/1"));
        } else {
            QCOMPARE(settings, mine);
            QCOMPARE(name, CamA);
            QCOMPARE(live.frameRate, QStringLiteral("15/1"));
        }
        QVERIFY(!a->isBusy());
    }

    void documentsGrabWithTheirOwnSettings()
    {
        const Digitizer::Ptr a = Digitizer::vDigWithName(CamA);
        // Settings passed to a snapshot are applied before the grab, so several documents can
        // share one camera and each still gets a picture taken its own way.
        QVERIFY(!a->snapshot(bytesFor(CamA, QStringLiteral("15/1"))).isNull());
        QCOMPARE(cameras->lastOpenSettings(CamA).frameRate, QStringLiteral("15/1"));
        // Changed settings replace the earlier ones as a whole, and the camera is opened again
        // with them.
        QVERIFY(!a->snapshot(bytesFor(CamA, QStringLiteral("30/1"), 40)).isNull());
        QCOMPARE(cameras->lastOpenSettings(CamA).frameRate, QStringLiteral("30/1"));
        QCOMPARE(cameras->lastOpenSettings(CamA).controls.at(Brightness), 40);
        // Values the device does not offer are dropped; another device's name selects nothing.
        QVERIFY(!a->snapshot(bytesFor(CamB, QStringLiteral("25/1"), 999)).isNull());
        // What is left once everything unusable is gone: 25/1 is not an offered rate and 999 is
        // above the maximum of 255, so just the device name remains.
        CaptureSettings plain;
        plain.device = CamA;
        QCOMPARE(cameras->lastOpenSettings(CamA), plain);
        // Settings that name camera B do not switch the device, which stays on the camera it was
        // made for.
        QCOMPARE(a->videoChannel()->device(), CamA);
    }

    void settingsBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ours");
        QTest::newRow("empty") << QByteArray() << false;
        // The length is given because the data starts with a zero byte; without it the array would
        // end there and repeat the empty row.
        QTest::newRow("not json") << QByteArray("\x00\xff garbage", 10) << false;
        QTest::newRow("array") << QByteArray("[1,2]") << false;
        QTest::newRow("no version") << QByteArray(R"({"device":"x"})") << false;
        // Bytes of a later format are refused as a whole rather than read in part.
        QTest::newRow("later version") << QByteArray(R"({"format":2})") << false;
        // Well-formed and of the right format, so its size is the one reason left to refuse it.
        QTest::newRow("too large")
            << QByteArray(R"({"format":1,"pad":")") + QByteArray(70000, 'a') + "\"}" << false;
        QTest::newRow("minimal") << QByteArray(R"({"format":1})") << true;
        // Fields of the wrong type are ignored one by one and do not make the whole record
        // unreadable.
        QTest::newRow("wrong kinds")
            << QByteArray(R"({"format":1,"input":"1","frameRate":30,"controls":[1]})") << true;
    }
    void settingsBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ours);
        const auto parsed = CaptureSettings::fromBytes(bytes);
        QCOMPARE(bool(parsed), ours);
        // Neither accepted row carries a usable field, so both must equal default settings.
        if (parsed) QCOMPARE(*parsed, CaptureSettings());
    }

    void archiveRoundTrip()
    {
        const Digitizer::Ptr a = Digitizer::vDigWithName(CamA);
        a->setConfig(bytesFor(CamA, QStringLiteral("30/1")));
        a->setFrameBufferSize(QSizeF(160, 120));
        const QCborValue value = Archive::encodeObject(*a);
        // Takes the tagged array apart: entry 0 is the class name and entry 1 the map of fields.
        const QCborMap level = value.taggedValue().toArray().at(1).toMap();
        QCOMPARE(level.keys(),
                 (QList<QCborValue>{QStringLiteral("vDigNameKey"), QStringLiteral("vDigConfigKey"),
                                    QStringLiteral("vDigFrameBufferKey")}));
        QCOMPARE(level.value(QStringLiteral("vDigFrameBufferKey")).toString(),
                 QStringLiteral("{160, 120}"));

        // Changed after encoding, so the archived 160 x 120 can be told from the size the device
        // has when it is read.
        a->setFrameBufferSize(QSizeF(320, 240));
        // Reading gives the shared device and sets its frame-buffer size for everyone.
        QCOMPARE(readBack(value), a);
        // The device is shared, so reading one document changes the size for other holders of it
        // too.
        QCOMPARE(a->frameBufferSize(), QSizeF(160, 120));
        QCOMPARE(alerts, 0);
    }

    void archivedDeviceMissing()
    {
        // B is registered first although A leads the back end's list, so the result shows which
        // default is meant.
        const Digitizer::Ptr b = Digitizer::vDigWithName(CamB);
        // The stored name is unknown, so the user is alerted once and the reader still returns a
        // device instead of failing.
        Digitizer::Ptr read =
            readBack(archived(QStringLiteral("Gone Camera"), QStringLiteral("{320, 240}"), {}));
        QCOMPARE(alerts, 1);
        QCOMPARE(read, b); // the default device: the first registered
        QVERIFY(!Digitizer::vDigIsOpen(QStringLiteral("Gone Camera")));

        // With nothing that opens: a private device under the stored name.
        Digitizer::shutdownAllVDigs();
        // Both cameras go after the registry has been emptied, so there is neither a registered
        // device nor one that could be opened.
        cameras->unplug(CamA);
        cameras->unplug(CamB);
        read = readBack(archived(CamA, QStringLiteral("{200, 100}"), {}));
        QCOMPARE(alerts, 2);
        QVERIFY(read);
        // Keeping the stored name and size means that a document saved again in this state does
        // not lose its camera.
        QCOMPARE(read->deviceName(), CamA);
        QCOMPARE(read->frameBufferSize(), QSizeF(200, 100));
        QVERIFY(Digitizer::registeredDevices().empty());
        QVERIFY(read->snapshot(std::nullopt).isNull());
    }

    void archivedGarbageSettingsChangeNothing()
    {
        const Digitizer::Ptr a = Digitizer::vDigWithName(CamA);
        const QByteArray good = bytesFor(CamA, QStringLiteral("15/1"));
        QVERIFY(!a->snapshot(good).isNull());
        const QByteArray before = a->getConfig();
        const int opens = cameras->openCount(CamA);
        // The archived frame size equals the one in use and so causes no rebuild. Any extra
        // opening could then come from the settings bytes alone.
        const Digitizer::Ptr read = readBack(
            archived(CamA, QStringLiteral("{320, 240}"), QByteArray("\x01\x02\x03garbage", 10)));
        QCOMPARE(read, a);
        // Unreadable bytes leave the running configuration in place instead of resetting it to
        // defaults.
        QCOMPARE(a->getConfig(), before);
        QCOMPARE(cameras->openCount(CamA), opens);
        QCOMPARE(a->videoChannel()->parsedSettings().frameRate, QStringLiteral("15/1"));
    }
};

QTEST_GUILESS_MAIN(TestCaptureDevices)
#include "tst_CaptureDevices.moc"
