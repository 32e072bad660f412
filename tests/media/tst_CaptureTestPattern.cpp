// The built-in synthetic device through real FFmpeg: the whole open, read,
// decode and scale chain that a camera takes.

#include "media/CaptureBackend.h"
#include "media/Digitizer.h"

#include <QElapsedTimer>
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

QImage timedGrab(Digitizer& device, qint64* ms)
{
    QElapsedTimer timer;
    timer.start();
    QImage picture = device.snapshot(std::nullopt);
    *ms = timer.elapsed();
    return picture;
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
        qint64 ms = 0;
        QImage picture = timedGrab(*device, &ms);
        QVERIFY(!picture.isNull());
        QVERIFY2(ms < 500, qPrintable(QString::number(ms)));
        QCOMPARE(picture.size(), QSize(352, 288));
        QVERIFY(litShare(picture) > 0.5);

        device->sleep();
        QVERIFY(device->snapshot(std::nullopt).isNull());
        device->awake();
        picture = timedGrab(*device, &ms);
        QVERIFY2(ms < 500, qPrintable(QString::number(ms)));
        QCOMPARE(picture.size(), QSize(352, 288));
        QVERIFY(litShare(picture) > 0.5);

        QVERIFY(device->videoChannel()->isRecording());
        Digitizer::shutdownAllVDigs();
        // Our reference outlives the registry, but its stream is closed and its reader joined.
        QVERIFY(!device->isOpen());
        QVERIFY(!device->videoChannel());
        QVERIFY(Digitizer::registeredDevices().empty());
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
