/*
 * Checks how two packed bitmaps are compared to tell motion from noise. The table in measure_data
 * describes a uniform reference and the samples changed in a copy of it; measure builds both and
 * compares the plain count of changed samples with the motion count. The motion count is the same
 * number when a pre-test on every 40th sample exceeds the threshold, and 0 otherwise. The
 * remaining tests cover bitmaps that do not match, null pointers and row padding.
 */
#include "media/MotionUtilities.h"

#include <QtTest>

namespace {

using Changes = QList<QPair<int, int>>; // sample index, new value

} // namespace

class MotionUtilitiesTest : public QObject
{
    Q_OBJECT

private slots:
    void measure_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("base");    // every sample of the reference
        QTest::addColumn<Changes>("changes"); // samples of the new bitmap that differ
        QTest::addColumn<int>("noise");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("changed"); // CountChangedSamples
        QTest::addColumn<int>("motion");  // CountMotionSamples

        const QSize area(10, 10); // 3 samples a pixel: a run of 300, pre-test at 0, 40, ..., 280
        QTest::newRow("equal bitmaps") << area << 0 << Changes{} << 16 << 0 << 0 << 0;
        // The difference must not wrap in a byte: 0 minus 255 would become 1, which is not above
        // noise 1, and the change would be lost.
        QTest::newRow("0 to 255 counts at noise 1") << area << 0 << Changes{{0, 255}} << 1 << 0 << 1 << 1;
        QTest::newRow("0 to 255 counts at noise 254") << area << 0 << Changes{{0, 255}} << 254 << 0 << 1 << 1;
        // A difference must be greater than the noise to count: 16 is not above 16, but it is
        // above 15 in the next row.
        QTest::newRow("100 to 116 is noise at 16") << area << 100 << Changes{{0, 116}} << 16 << 0 << 0 << 0;
        QTest::newRow("100 to 116 counts at 15") << area << 100 << Changes{{0, 116}} << 15 << 0 << 1 << 1;
        QTest::newRow("downward change counts") << area << 116 << Changes{{0, 100}} << 15 << 0 << 1 << 1;
        // Of the indexes 0, 1 and 2 only 0 is pre-tested, and one hit is not enough at threshold
        // 100, so the motion is 0 although three samples changed.
        QTest::newRow("threshold 100 needs two sparse changes")
            << area << 0 << Changes{{0, 255}, {1, 255}, {2, 255}} << 16 << 100 << 3 << 0;
        // Indexes 0 and 40 are both pre-tested, which is enough at 100; the result is then the
        // full count of 3, including index 1.
        QTest::newRow("threshold 100 with two sparse changes")
            << area << 0 << Changes{{0, 255}, {40, 255}, {1, 255}} << 16 << 100 << 3 << 3;
        QTest::newRow("threshold 79 needs one") << area << 0 << Changes{{80, 255}, {81, 255}} << 16 << 79 << 2 << 2;
        // Even threshold 0 needs a hit on the grid, and index 1 lies between 0 and 40.
        QTest::newRow("threshold 0, change off the sparse grid") << area << 0 << Changes{{1, 255}} << 16 << 0 << 1 << 0;
        QTest::newRow("last sparse index is 280") << area << 0 << Changes{{280, 255}} << 16 << 0 << 1 << 1;
        // The next grid index after 280 would be 320, past the run of 300, so changes from 281 to
        // 299 cannot start a motion by themselves.
        QTest::newRow("index 299 is never pre-tested") << area << 0 << Changes{{299, 255}} << 16 << 0 << 1 << 0;
        // 3 x 2 x 3 = 18 samples: only byte 0 is pre-tested.
        QTest::newRow("short run, change at its end") << QSize(3, 2) << 0 << Changes{{17, 255}} << 16 << 0 << 1 << 0;
        QTest::newRow("short run, change at 0") << QSize(3, 2) << 0 << Changes{{0, 255}, {17, 255}} << 16 << 0 << 2 << 2;
        QTest::newRow("no area") << QSize(0, 5) << 0 << Changes{} << 16 << 0 << 0 << 0;
    }

    void measure()
    {
        QFETCH(QSize, size);
        QFETCH(int, base);
        QFETCH(Changes, changes);
        QFETCH(int, noise);
        QFETCH(int, threshold);
        QFETCH(int, changed);
        QFETCH(int, motion);

        PackedBitmap reference(size.width(), size.height(), 3);
        std::memset(reference.data(), base, size_t(reference.byteCount()));
        PackedBitmap current = reference;
        current.data(); // detach from the reference
        // Indexes are used unchecked, so a row must keep them below width x height x 3; for 3 x 2
        // the last is 17.
        for (const auto& [index, value] : changes) current.data()[index] = uchar(value);

        QCOMPARE(reference.byteCount(), qsizetype(size.width()) * size.height() * 3);
        QCOMPARE(CountChangedSamples(&reference, &current, noise), changed);
        QCOMPARE(CountMotionSamples(&reference, &current, noise, threshold), motion);
    }

    void sizesMustMatch()
    {
        PackedBitmap a(10, 10, 3);
        PackedBitmap b(10, 9, 3);
        // Filled with 255 so that a comparison going ahead in spite of the different heights would
        // have something to count.
        std::memset(b.data(), 255, size_t(b.byteCount()));
        QCOMPARE(CountChangedSamples(&a, &b, 1), 0);
        QVERIFY(!SparseChangeExceeds(&a, &b, 1, 0));
        QCOMPARE(CountMotionSamples(&a, &b, 1, 0), 0);
        QCOMPARE(CountMotionSamples(nullptr, &b, 1, 0), 0);
        QCOMPARE(CountChangedSamples(&a, nullptr, 1), 0);
    }

    void neverReadsPastTheShorterBitmap()
    {
        // Same size, fewer samples a pixel in the second: the run stops at its end.
        PackedBitmap rgb(10, 10, 3);
        PackedBitmap grey(10, 10, 1);
        std::memset(grey.data(), 255, size_t(grey.byteCount()));
        // The run is 100 samples, not 300. The rgb bitmap is never filled, so this also relies on
        // a new bitmap's samples differing from 255 by more than 1.
        QCOMPARE(CountChangedSamples(&rgb, &grey, 1), 100);
        QCOMPARE(CountMotionSamples(&rgb, &grey, 1, 0), 100);
    }

    void rowPaddingIsNoMotion()
    {
        // Five pixels a row need 15 bytes; the pictures' rows hold 16, with different filler.
        QByteArray first(16 * 4, '\x20');
        QByteArray second(16 * 4, '\x20');
        for (int y = 0; y < 4; ++y) {
            first[y * 16 + 15] = '\x00';
            second[y * 16 + 15] = '\xff';
        }
        // QImage wraps these buffers without copying them, so both byte arrays must outlive the
        // images made on them.
        const QImage a(reinterpret_cast<const uchar*>(first.constData()), 5, 4, 16, QImage::Format_RGB888);
        const QImage b(reinterpret_cast<const uchar*>(second.constData()), 5, 4, 16, QImage::Format_RGB888);
        const PackedBitmap pa = PackedBitmap::fromImage(a);
        const PackedBitmap pb = PackedBitmap::fromImage(b);
        // The packed form has no filler: 5 x 4 x 3 = 60 bytes instead of the 64 in the buffer.
        QCOMPARE(pa.byteCount(), qsizetype(5 * 4 * 3));
        QCOMPARE(pa.width(), 5.0f);
        QCOMPARE(pa.samplesPerPixel(), 3);
        QCOMPARE(CountChangedSamples(&pa, &pb, 1), 0);

        // A real change on the last pixel of the first row is seen.
        QImage c = b.copy();
        // Only blue changes, from 0x20 to 0xF0, a difference of 208 against noise 16, so one
        // sample counts and not three. The pixel's bytes are 12 to 14, right beside the filler at
        // 15.
        c.setPixel(4, 0, qRgb(0x20, 0x20, 0xF0));
        const PackedBitmap pc = PackedBitmap::fromImage(c);
        QCOMPARE(CountChangedSamples(&pa, &pc, 16), 1);
    }
};

QTEST_GUILESS_MAIN(MotionUtilitiesTest)
#include "tst_MotionUtilities.moc"
