#include "media/ImageUtilities.h"

#include <QtTest>
#include <cmath>

namespace {

// Pixel (x, y) of a buffer as the letter of its red byte ('a' + id).
QString letters(const PixelBuffer32& buffer)
{
    QStringList rows;
    for (int y = 0; y < buffer.height(); ++y) {
        QString row;
        for (int x = 0; x < buffer.width(); ++x) row += QChar('a' + buffer.row(y)[x * 4 + 1]);
        rows << row;
    }
    return rows.join('/');
}

// A 4 x 2 buffer "abcd/efgh": pixel id in red, id + 100 in green, id + 200 in blue.
GWorldPtr lettered(int width = 4, int height = 2)
{
    auto buffer = std::make_unique<PixelBuffer32>(GWorldRect{0, 0, qint16(height), qint16(width)});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uchar* p = buffer->row(y) + x * 4;
            const int id = y * width + x;
            p[0] = 0;
            p[1] = uchar(id);
            p[2] = uchar(100 + id);
            p[3] = uchar(200 + id);
        }
    return buffer;
}

void fill(PixelBuffer32& buffer, uchar r, uchar g, uchar b)
{
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width(); ++x) {
            uchar* p = buffer.row(y) + x * 4;
            p[0] = 0x55; // whatever the first byte holds, copies write 0 there
            p[1] = r;
            p[2] = g;
            p[3] = b;
        }
}

} // namespace

class ImageUtilitiesTest : public QObject
{
    Q_OBJECT

private slots:
    void matchSizeOrientation_data()
    {
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<QSizeF>("target");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("landscape source, upright target") << QSizeF(640, 480) << QSizeF(240, 320) << QSizeF(320, 240);
        QTest::newRow("upright source, landscape target") << QSizeF(480, 640) << QSizeF(320, 240) << QSizeF(240, 320);
        QTest::newRow("square source turns a landscape target") << QSizeF(500, 500) << QSizeF(320, 240)
                                                                << QSizeF(240, 320);
        QTest::newRow("square target stays") << QSizeF(640, 480) << QSizeF(300, 300) << QSizeF(300, 300);
        QTest::newRow("same orientation stays") << QSizeF(640, 480) << QSizeF(320, 240) << QSizeF(320, 240);
    }

    void matchSizeOrientation()
    {
        QFETCH(QSizeF, source);
        QFETCH(QSizeF, target);
        QFETCH(QSizeF, expected);
        QCOMPARE(MatchSizeOrientation(source, target), expected);
    }

    void rotateGWorld_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<QString>("expected");
        // Source "abcd/efgh": 4 wide, 2 high.
        QTest::newRow("90: top row becomes the right column") << 90 << "ea/fb/gc/hd";
        QTest::newRow("450 is 90") << 450 << "ea/fb/gc/hd";
        QTest::newRow("-270 is 90") << -270 << "ea/fb/gc/hd";
        QTest::newRow("-90: top-left goes to bottom-left") << -90 << "dh/cg/bf/ae";
        QTest::newRow("270 is -90") << 270 << "dh/cg/bf/ae";
        QTest::newRow("-450 is -90") << -450 << "dh/cg/bf/ae";
        QTest::newRow("180") << 180 << "hgfe/dcba";
        QTest::newRow("-180") << -180 << "hgfe/dcba";
        QTest::newRow("45 copies straight") << 45 << "abcd/efgh";
        QTest::newRow("0 copies straight") << 0 << "abcd/efgh";
        QTest::newRow("360 copies straight") << 360 << "abcd/efgh";
    }

    void rotateGWorld()
    {
        QFETCH(int, angle);
        QFETCH(QString, expected);
        const GWorldPtr source = lettered();
        GWorldPtr destination;
        QCOMPARE(RotateGWorld(*source, destination, angle), 0);
        QVERIFY(destination);
        QCOMPARE(letters(*destination), expected);
        // Pixels move whole: green and blue travel with red, the first byte stays 0.
        for (int y = 0; y < destination->height(); ++y)
            for (int x = 0; x < destination->width(); ++x) {
                const uchar* p = destination->row(y) + x * 4;
                QCOMPARE(int(p[0]), 0);
                QCOMPARE(int(p[2]), p[1] + 100);
                QCOMPARE(int(p[3]), p[1] + 200);
            }
    }

    void rotateIntoAGivenDestination()
    {
        const GWorldPtr source = lettered();
        GWorldPtr fitting = NewErasedGWorld(GWorldRect{5, 7, 9, 9}); // 2 x 4, away from the origin
        QCOMPARE(RotateGWorld(*source, fitting, 90), 0);
        QCOMPARE(letters(*fitting), QString("ea/fb/gc/hd"));
        QCOMPARE(fitting->bounds(), (GWorldRect{5, 7, 9, 9}));

        // One of another size would be written past its end: refused, left white.
        GWorldPtr wrong = NewErasedGWorld(GWorldRect{0, 0, 2, 4});
        QVERIFY(RotateGWorld(*source, wrong, 90) != 0);
        QCOMPARE(int(wrong->row(0)[1]), 0xFF);
    }

    void newErasedGWorldIsWhite()
    {
        const GWorldPtr buffer = NewErasedGWorld(GWorldRect{10, 20, 13, 25});
        QVERIFY(buffer);
        QCOMPARE(buffer->width(), 5);
        QCOMPARE(buffer->height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer->row(y) + x * 4), 4),
                         QByteArray("\x00\xff\xff\xff", 4));
        QVERIFY(!NewErasedGWorld(GWorldRect{0, 10, 5, 0}));
    }

    void copyScaledFillsTheWholeDestination()
    {
        PixelBuffer32 uniform(GWorldRect{0, 0, 100, 100});
        fill(uniform, 10, 200, 30);
        PixelBuffer32 wide(GWorldRect{0, 0, 50, 200});
        CopyGWorldScaled(uniform, wide);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 200; ++x)
                QCOMPARE(QByteArray(reinterpret_cast<const char*>(wide.row(y) + x * 4), 4),
                         QByteArray("\x00\x0a\xc8\x1e", 4));

        // The aspect is not kept: a left black half and right white half stretch to the edges.
        PixelBuffer32 halves(GWorldRect{0, 0, 10, 10});
        fill(halves, 255, 255, 255);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 5; ++x) std::memset(halves.row(y) + x * 4 + 1, 0, 3);
        PixelBuffer32 stretched(GWorldRect{0, 0, 3, 40});
        CopyGWorldScaled(halves, stretched);
        for (int y = 0; y < 3; ++y) {
            QCOMPARE(int(stretched.row(y)[1]), 0);
            QCOMPARE(int(stretched.row(y)[16 * 4 + 1]), 0);
            QCOMPARE(int(stretched.row(y)[24 * 4 + 1]), 255);
            QCOMPARE(int(stretched.row(y)[39 * 4 + 1]), 255);
        }
    }

    void bitmapToBufferAndBack()
    {
        // Three pixels a row: the bitmap's rows are padded, the buffer's are not.
        QImage bitmap(3, 2, QImage::Format_RGB888);
        QVERIFY(bitmap.bytesPerLine() > 9);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) bitmap.setPixel(x, y, qRgb(10 * x + y, 50 + x, 90 + y));

        GWorldPtr buffer;
        QCOMPARE(GWorldFromBitmapRep(buffer, bitmap), 0);
        QVERIFY(buffer);
        QCOMPARE(buffer->bounds(), (GWorldRect{0, 0, 2, 3}));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const uchar* p = buffer->row(y) + x * 4;
                QCOMPARE(QList<int>({p[0], p[1], p[2], p[3]}), QList<int>({0, 10 * x + y, 50 + x, 90 + y}));
            }
        QCOMPARE(BitmapRepFromPixMap(*buffer), bitmap);
    }

    void bufferFromOtherPictures_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QRgb>("expected");
        QImage rgb32(5, 3, QImage::Format_RGB32);
        rgb32.fill(qRgb(1, 2, 3));
        QTest::newRow("32-bit picture") << rgb32 << qRgb(1, 2, 3);
        QImage clear(5, 3, QImage::Format_ARGB32);
        clear.fill(qRgba(0, 0, 0, 0));
        QTest::newRow("transparent lies over white") << clear << qRgb(255, 255, 255);
        QImage half(5, 3, QImage::Format_ARGB32);
        half.fill(qRgba(0, 0, 0, 128));
        QTest::newRow("half transparent black is grey") << half << qRgb(127, 127, 127);
        QImage grey(5, 3, QImage::Format_Grayscale8);
        grey.fill(QColor(60, 60, 60));
        QTest::newRow("grey picture") << grey << qRgb(60, 60, 60);
    }

    void bufferFromOtherPictures()
    {
        QFETCH(QImage, picture);
        QFETCH(QRgb, expected);
        GWorldPtr buffer;
        QCOMPARE(GWorldFromImage(buffer, picture), 0);
        QVERIFY(buffer);
        QCOMPARE(buffer->width(), 5);
        QCOMPARE(buffer->height(), 3);
        const uchar* p = buffer->row(2) + 4 * 4;
        QCOMPARE(qRgb(p[1], p[2], p[3]), expected);
    }

    void noBufferWithoutAPicture()
    {
        GWorldPtr buffer;
        QVERIFY(GWorldFromImage(buffer, QImage()) != 0);
        QVERIFY(!buffer);
        QVERIFY(GWorldFromBitmapRep(buffer, QImage(40000, 1, QImage::Format_RGB888)) != 0);
        QVERIFY(!buffer);
        QVERIFY(ImageFromPixMap(nullptr).isNull());
        QVERIFY(RotateImage(QImage(), 90).isNull());
    }

    void bitmapFromBufferWithOffsetBounds()
    {
        PixelBuffer32 buffer(GWorldRect{10, 20, 30, 60});
        fill(buffer, 1, 2, 3);
        const QImage bitmap = BitmapRepFromPixMap(buffer);
        QCOMPARE(bitmap.size(), QSize(40, 20));
        QCOMPARE(bitmap.format(), QImage::Format_RGB888);
        QCOMPARE(bitmap.pixel(39, 19), qRgb(1, 2, 3));
        QCOMPARE(ImageFromPixMap(&buffer), bitmap);
    }

    void rotateImage()
    {
        QImage picture(3, 2, QImage::Format_RGB888);
        picture.fill(Qt::white);
        picture.setPixel(0, 0, qRgb(200, 10, 20));
        const QImage original = picture.copy();
        const QImage turned = RotateImage(picture, 90);
        QCOMPARE(turned.size(), QSize(2, 3));
        QCOMPARE(turned.pixel(1, 0), qRgb(200, 10, 20));
        QCOMPARE(turned.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(picture, original);
        QCOMPARE(RotateImage(picture, 45), picture);
    }

    void fitSizeKeepingAspect_data()
    {
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<QSizeF>("target");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("landscape into a square") << QSizeF(640, 480) << QSizeF(300, 300) << QSizeF(300, 225);
        QTest::newRow("upright into landscape") << QSizeF(480, 640) << QSizeF(320, 240) << QSizeF(180, 240);
        QTest::newRow("same aspect") << QSizeF(640, 480) << QSizeF(320, 240) << QSizeF(320, 240);
        QTest::newRow("steps down to 21") << QSizeF(640, 480) << QSizeF(9999, 16) << QSizeF(21, 15.75);
        QTest::newRow("square source") << QSizeF(500, 500) << QSizeF(320, 240) << QSizeF(240, 240);
        QTest::newRow("fractional target") << QSizeF(640, 480) << QSizeF(300.9, 300) << QSizeF(300, 225);
        // Sizes no picture can have still end at once, with the answer stepping would give.
        QTest::newRow("enormous width") << QSizeF(640, 480) << QSizeF(1e12, 16) << QSizeF(21, 15.75);
        QTest::newRow("infinite width") << QSizeF(640, 480) << QSizeF(qInf(), 480) << QSizeF(0, 0);
        QTest::newRow("enormous height") << QSizeF(480, 640) << QSizeF(240, 1e15) << QSizeF(240, 320);
        QTest::newRow("no area") << QSizeF(0, 0) << QSizeF(320, 240) << QSizeF(0, 0);
        QTest::newRow("no target") << QSizeF(640, 480) << QSizeF(0, 0) << QSizeF(0, 0);
        QTest::newRow("not a number") << QSizeF(640, 480) << QSizeF(qQNaN(), 240) << QSizeF(0, 0);
    }

    void fitSizeKeepingAspect()
    {
        QFETCH(QSizeF, source);
        QFETCH(QSizeF, target);
        QFETCH(QSizeF, expected);
        QCOMPARE(FitSizeKeepingAspect(source, target), expected);
    }

    void centerRectInRect_data()
    {
        QTest::addColumn<QRectF>("inner");
        QTest::addColumn<QRectF>("outer");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("half goes up") << QRectF(7, 9, 101, 50) << QRectF(0, 0, 200, 100) << QRectF(50, 25, 101, 50);
        QTest::newRow("exact") << QRectF(0, 0, 100, 50) << QRectF(10, 20, 200, 100) << QRectF(60, 45, 100, 50);
        QTest::newRow("negative half goes away from zero")
            << QRectF(0, 0, 101, 1) << QRectF(-100, 0, 0, 0) << QRectF(-151, -1, 101, 1);
        QTest::newRow("larger inner") << QRectF(0, 0, 300, 100) << QRectF(0, 0, 100, 100) << QRectF(-100, 0, 300, 100);
    }

    void centerRectInRect()
    {
        QFETCH(QRectF, inner);
        QFETCH(QRectF, outer);
        QFETCH(QRectF, expected);
        QCOMPARE(CenterRectInRect(inner, outer), expected);
    }
};

QTEST_GUILESS_MAIN(ImageUtilitiesTest)
#include "tst_ImageUtilities.moc"
