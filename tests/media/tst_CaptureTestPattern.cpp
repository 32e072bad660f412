// The built-in synthetic device through real FFmpeg: the whole open, read,
// decode and scale chain that a camera takes.

#include "media/CaptureBackend.h"
#include "media/CaptureFFmpeg.h"
#include "media/Digitizer.h"
#include "platform/SystemLog.h"

#include <QtTest>

namespace {

// The share of pixels that are not black.
double litShare(const QImage& picture)
{
    qint64 lit = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) > 16) ++lit;
    return double(lit) / (qint64(picture.width()) * picture.height());
}

} // namespace

class TestCaptureTestPattern : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { Digitizer::shutdownAllVDigs(); }

    void listedLast()
    {
        const auto devices = MakeSystemCaptureBackend()->deviceList();
        QVERIFY(!devices.empty());
        QCOMPARE(devices.back().name, TestPatternDeviceName);
    }

    void grabSleepWakeShutdown()
    {
        Digitizer::Ptr device = Digitizer::vDigWithName(TestPatternDeviceName);
        QVERIFY(device);
        device->setFrameBufferSize(QSizeF(352, 288));
        // A grab that found no new frame answers the black buffer.
        QImage picture = device->snapshot(std::nullopt);
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.size(), QSize(352, 288));
        QVERIFY(litShare(picture) > 0.5);

        device->sleep();
        QVERIFY(device->snapshot(std::nullopt).isNull());
        device->awake();
        picture = device->snapshot(std::nullopt);
        QCOMPARE(picture.size(), QSize(352, 288));
        QVERIFY(litShare(picture) > 0.5);

        QVERIFY(device->videoChannel()->isRecording());
        Digitizer::shutdownAllVDigs();
        // Our reference outlives the registry, but its stream is closed and its reader joined.
        QVERIFY(!device->isOpen());
        QVERIFY(!device->videoChannel());
        QVERIFY(Digitizer::registeredDevices().empty());
    }

    // The pattern is made at the frame buffer's size (in even numbers), not scaled
    // to it; without a size, at its own.
    void madeAtTheSizeAskedFor_data()
    {
        QTest::addColumn<QSizeF>("frameBuffer");
        QTest::addColumn<QSize>("made");
        QTest::addColumn<QSize>("picture");
        QTest::newRow("1280 x 720") << QSizeF(1280, 720) << QSize(1280, 720) << QSize(1280, 720);
        QTest::newRow("odd") << QSizeF(161, 99) << QSize(160, 98) << QSize(161, 99);
        QTest::newRow("none") << QSizeF(0, 0) << QSize(640, 480) << QSize(640, 480);
    }
    void madeAtTheSizeAskedFor()
    {
        QFETCH(QSizeF, frameBuffer);
        QFETCH(QSize, made);
        QFETCH(QSize, picture);
        Digitizer::Ptr device = Digitizer::vDigWithName(TestPatternDeviceName);
        QVERIFY(device);
        device->setFrameBufferSize(frameBuffer);
        const QImage grabbed = device->snapshot(std::nullopt);
        QCOMPARE(grabbed.size(), picture);
        QVERIFY(litShare(grabbed) > 0.5);
        const auto format = device->videoChannel()->sampleDescription();
        QVERIFY(format);
        QCOMPARE(QSize(format->parameters->width, format->parameters->height), made);
    }

    // Paused, the pattern is not read; each grab wakes its reader and finds a new frame.
    void grabsAfterAPauseAreFresh()
    {
        Digitizer::Ptr device = Digitizer::vDigWithName(TestPatternDeviceName);
        QVERIFY(device);
        device->setFrameBufferSize(QSizeF(320, 240));
        int stale = 0;
        SystemLog::setObserver([&](const QString& line) {
            if (line.contains(QStringLiteral("no new frame"))) ++stale;
        });
        for (int i = 0; i < 5; ++i)
            QVERIFY(litShare(device->snapshot(std::nullopt)) > 0.5);
        SystemLog::setObserver(nullptr);
        QCOMPARE(stale, 0);
    }

    void frameRateSettingsAreApplied()
    {
        Digitizer::Ptr device = Digitizer::vDigWithName(TestPatternDeviceName);
        QVERIFY(device);
        CaptureSettings settings;
        settings.device = TestPatternDeviceName;
        settings.frameRate = QStringLiteral("60/1");
        QVERIFY(!device->snapshot(settings.toBytes()).isNull());
        QCOMPARE(device->videoChannel()->parsedSettings().frameRate, QStringLiteral("60/1"));
        // A rate the device does not offer is dropped.
        settings.frameRate = QStringLiteral("7/1");
        QVERIFY(!device->snapshot(settings.toBytes()).isNull());
        QCOMPARE(device->videoChannel()->parsedSettings().frameRate, QString());
    }
};

QTEST_GUILESS_MAIN(TestCaptureTestPattern)
#include "tst_CaptureTestPattern.moc"
