/*
 * Checks the conversion of rectangles and sizes to text such as "{{1, 2}, {3, 4}}" and "{3, 4}"
 * and back. Reading tolerates blanks and several number notations, but text that does not fit as a
 * whole gives an all-zero result, never a partly filled one. The writing tests feed their output
 * back into the readers to show that the numbers survive.
 */
#include "platform/Geometry.h"

#include <QtTest>

class GeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void rectFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRectF>("rect");

        const QRectF zero;
        QTest::newRow("written form") << "{{1, 2}, {3, 4}}" << QRectF(1, 2, 3, 4);
        QTest::newRow("no blanks") << "{{1,2},{3,4}}" << QRectF(1, 2, 3, 4);
        // Spaces, tabs and newlines are accepted around braces, commas and numbers.
        QTest::newRow("many blanks") << "  { {\t1 ,2 } ,\n{ 3, 4 } } " << QRectF(1, 2, 3, 4);
        // Digits may be missing before or after the point: "+.25" is 0.25 and "2.E-1" is 0.2.
        QTest::newRow("signs and fractions")
            << "{{-1.5, +.25}, {1e3, 2.E-1}}" << QRectF(-1.5, 0.25, 1000, 0.2);
        QTest::newRow("empty") << "" << zero;
        QTest::newRow("words") << "frame" << zero;
        QTest::newRow("a size") << "{3, 4}" << zero;
        QTest::newRow("three numbers") << "{{1, 2}, {3}}" << zero;
        QTest::newRow("five numbers") << "{{1, 2}, {3, 4, 5}}" << zero;
        QTest::newRow("trailing text") << "{{1, 2}, {3, 4}}x" << zero;
        // A comma always separates numbers, so "1,5, 2" is three numbers where a pair is needed.
        QTest::newRow("comma decimal") << "{{1,5, 2}, {3, 4}}" << zero;
        QTest::newRow("hex") << "{{0x10, 2}, {3, 4}}" << zero;
        QTest::newRow("nan") << "{{nan, 2}, {3, 4}}" << zero;
        QTest::newRow("inf") << "{{1, 2}, {inf, 4}}" << zero;
        // 1e999 is beyond the range of a double. The whole text is rejected, so the valid 1, 2 and
        // 3 are dropped as well.
        QTest::newRow("overflow") << "{{1, 2}, {3, 1e999}}" << zero;
        QTest::newRow("negative overflow") << "{{-1e400, 2}, {3, 4}}" << zero;
    }
    void rectFromText()
    {
        QFETCH(QString, text);
        QFETCH(QRectF, rect);
        QCOMPARE(Geometry::rectFromString(text), rect);
    }

    void sizeFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSizeF>("size");

        // Spelled out because a default QSizeF is -1 by -1, unlike a default QRectF, which is all
        // zeros.
        const QSizeF zero(0, 0);
        QTest::newRow("written form") << "{640, 480}" << QSizeF(640, 480);
        QTest::newRow("blanks") << " {\t640 ,480 } " << QSizeF(640, 480);
        // Negative sizes are read as they stand; the sign is not a reason for rejection.
        QTest::newRow("fractions") << "{0.5, -2e2}" << QSizeF(0.5, -200);
        QTest::newRow("empty") << "" << zero;
        QTest::newRow("a rect") << "{{1, 2}, {3, 4}}" << zero;
        QTest::newRow("one number") << "{640}" << zero;
        QTest::newRow("no braces") << "640, 480" << zero;
        QTest::newRow("overflow") << "{1e999, 1}" << zero;
        QTest::newRow("nan") << "{nan, 1}" << zero;
    }
    void sizeFromText()
    {
        QFETCH(QString, text);
        QFETCH(QSizeF, size);
        QCOMPARE(Geometry::sizeFromString(text), size);
    }

    void textFromGeometry_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QString>("text");

        QTest::newRow("whole") << QRectF(10, 20, 640, 480) << "{{10, 20}, {640, 480}}";
        QTest::newRow("zero") << QRectF() << "{{0, 0}, {0, 0}}";
        // One third needs sixteen digits to read back as the same double, while 0.1 stays short.
        // Very large values switch to exponent form, which the reader accepts.
        QTest::newRow("fractions")
            << QRectF(-0.5, 0.1, 1.0 / 3, 1e21) << "{{-0.5, 0.1}, {0.3333333333333333, 1e+21}}";
    }
    void textFromGeometry()
    {
        QFETCH(QRectF, rect);
        QFETCH(QString, text);
        QCOMPARE(Geometry::stringFromRect(rect), text);
        // Every written form reads back to the same numbers.
        QCOMPARE(Geometry::rectFromString(text), rect);
        const QSizeF size = rect.size();
        QCOMPARE(Geometry::sizeFromString(Geometry::stringFromSize(size)), size);
    }

    void sizeText()
    {
        QCOMPARE(Geometry::stringFromSize(QSizeF(320, 240.5)), QStringLiteral("{320, 240.5}"));
    }
};

QTEST_GUILESS_MAIN(GeometryTest)
#include "tst_Geometry.moc"
