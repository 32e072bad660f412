/*
 * Pins down how settings values are read, defaulted and stored. A table of variants feeds the
 * static toBool() and toInteger() readings, which can disagree about one value. The later tests
 * use instances bound to files in test folders: registered defaults lie beneath set values, and
 * one instance writes what a second reads back. The last test points the shared standard instance
 * at another file and then back again.
 */
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <limits>

class UserDefaultsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before conversions(), which then runs once per row. A row must stream its
    // values in the order the columns are added, with matching types.
    void conversions_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");

        constexpr qint64 Max = std::numeric_limits<qint64>::max();
        constexpr qint64 Min = std::numeric_limits<qint64>::min();
        QTest::newRow("bool YES") << QVariant(true) << true << qint64(1);
        QTest::newRow("bool NO") << QVariant(false) << false << qint64(0);
        QTest::newRow("int 0") << QVariant(0) << false << qint64(0);
        QTest::newRow("int -3") << QVariant(-3) << true << qint64(-3);
        QTest::newRow("int 136") << QVariant(136) << true << qint64(136);
        QTest::newRow("uint") << QVariant(7u) << true << qint64(7);
        QTest::newRow("long long") << QVariant(Max) << true << Max;
        QTest::newRow("double 0") << QVariant(0.0) << false << qint64(0);
        // The boolean looks at the number itself, not at its truncated integer: 0.4 is true
        // although the integer is 0.
        QTest::newRow("double 0.4") << QVariant(0.4) << true << qint64(0);
        QTest::newRow("double 2.9") << QVariant(2.9) << true << qint64(2);
        // Fractions are cut towards zero, so -2.9 gives -2 where rounding down would give -3.
        QTest::newRow("double -2.9") << QVariant(-2.9) << true << qint64(-2);
        // Doubles out of range stop at the qint64 limits; a plain C++ cast of 1e30 would be
        // undefined behaviour.
        QTest::newRow("double 1e30") << QVariant(1e30) << true << Max;
        QTest::newRow("double -1e30") << QVariant(-1e30) << true << Min;
        QTest::newRow("double NaN")
            << QVariant(std::numeric_limits<double>::quiet_NaN()) << true << qint64(0);
        QTest::newRow("float 1.5") << QVariant(1.5f) << true << qint64(1);
        QTest::newRow("float 0") << QVariant(0.0f) << false << qint64(0);
        // fromValue keeps the variant's type as short; a short passed to the constructor would be
        // promoted to int.
        QTest::newRow("short") << QVariant::fromValue<short>(-4) << true << qint64(-4);
        QTest::newRow("text YES") << QVariant("YES") << true << qint64(1);
        QTest::newRow("text yes") << QVariant("yes") << true << qint64(1);
        QTest::newRow("text true") << QVariant("true") << true << qint64(1);
        QTest::newRow("text 136") << QVariant("136") << true << qint64(136);
        // Number text counts by its prefix: the leading blank is skipped and the letters end the
        // number, leaving 12.
        QTest::newRow("text  12abc") << QVariant(" 12abc") << true << qint64(12);
        QTest::newRow("text no") << QVariant("no") << false << qint64(0);
        QTest::newRow("text NO") << QVariant("NO") << false << qint64(0);
        QTest::newRow("text false") << QVariant("false") << false << qint64(0);
        QTest::newRow("text 0") << QVariant("0") << false << qint64(0);
        QTest::newRow("text 00") << QVariant("00") << false << qint64(0);
        QTest::newRow("text -0005") << QVariant("-0005") << true << qint64(-5);
        QTest::newRow("text +7") << QVariant("+7") << true << qint64(7);
        QTest::newRow("text  -42 ") << QVariant("\t -42 ") << true << qint64(-42);
        QTest::newRow("text 2.9") << QVariant("2.9") << true << qint64(2);
        QTest::newRow("text abc") << QVariant("abc") << false << qint64(0);
        // True without being a number or the whole word "true", while "abc" above is false; the
        // integer reading finds no digits and gives 0.
        QTest::newRow("text Tuesday") << QVariant("Tuesday") << true << qint64(0);
        QTest::newRow("text empty") << QVariant("") << false << qint64(0);
        QTest::newRow("text too large") << QVariant("99999999999999999999") << true << Max;
        QTest::newRow("text too small") << QVariant("-99999999999999999999") << true << Min;
        QTest::newRow("text int64 max") << QVariant("9223372036854775807") << true << Max;
        // The lowest value's magnitude is one above the highest, so reading the digits as a
        // positive qint64 and negating afterwards would overflow.
        QTest::newRow("text int64 min") << QVariant("-9223372036854775808") << true << Min;
        // Bytes are not read as text: the string "136" counts as a number, but this byte array
        // gives false and 0.
        QTest::newRow("bytes") << QVariant(QByteArray("1")) << false << qint64(0);
        QTest::newRow("none") << QVariant() << false << qint64(0);
    }
    void conversions()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QCOMPARE(UserDefaults::toBool(value), asBool);
        QCOMPARE(UserDefaults::toInteger(value), asInteger);
    }

    void registeredDefaults()
    {
        UserDefaults defaults(TestSupport::makeDir("defaults") + "/pictavo.conf");
        defaults.registerDefaults({{"interval", 600}, {"online", true}, {"name", "cam"}});
        QVERIFY(defaults.contains("interval"));
        QVERIFY(!defaults.contains("other"));
        QCOMPARE(defaults.integerForKey("interval"), 600);
        QVERIFY(defaults.boolForKey("online"));
        QCOMPARE(defaults.stringForKey("name"), QStringLiteral("cam"));

        // Set values hide the registered ones, even when the set value is false and the default
        // true.
        defaults.setInteger("interval", 30);
        defaults.setBool("online", false);
        QCOMPARE(defaults.integerForKey("interval"), 30);
        QVERIFY(!defaults.boolForKey("online"));

        // Removing drops only the set value, so the registered 600 shows through again.
        defaults.remove("interval");
        QCOMPARE(defaults.integerForKey("interval"), 600);
        // Registering again replaces a default, never a value the user set.
        defaults.registerDefaults({{"interval", 5}, {"online", true}});
        // The set interval is gone, so the new default 5 appears; online still holds the set false
        // and hides the default.
        QCOMPARE(defaults.integerForKey("interval"), 5);
        QVERIFY(!defaults.boolForKey("online"));
        QCOMPARE(defaults.integerForKey("other"), 0);
        QCOMPARE(defaults.stringForKey("other"), QString());
    }

    void roundTripThroughTheFile()
    {
        const QString path = TestSupport::makeDir("file") + "/pictavo.conf";
        // The explicit length is needed because the leading zero byte would end a C string at
        // once. The rest tries bytes that a text file could mistake for structure: a marker like
        // the one QSettings writes, a line break, an equals sign and a byte that is not valid
        // UTF-8.
        const QByteArray data("\0@ByteArray(x)\n=\xff", 17);
        {
            // The inner scope destroys the writer before the reader is created, so the values must
            // come from the file.
            UserDefaults writer(path);
            writer.setBool("yes", true);
            writer.setBool("no", false);
            writer.setInteger("int", -136);
            // A double has 53 bits of precision, so this value would not survive being stored as
            // one.
            writer.setInteger("big", std::numeric_limits<qint64>::max());
            writer.setDouble("double", 0.1);
            writer.setString("text", "a=b; [c] \"d\" é");
            writer.setString("digits", "0012");
            writer.setData("data", data);
            QVERIFY(writer.synchronize());
        }
        QVERIFY(QFileInfo(path).size() > 0);

        UserDefaults reader(path);
        QVERIFY(reader.boolForKey("yes"));
        QCOMPARE(reader.integerForKey("yes"), 1);
        QVERIFY(!reader.boolForKey("no"));
        QCOMPARE(reader.integerForKey("no"), 0);
        QCOMPARE(reader.integerForKey("int"), -136);
        QVERIFY(reader.boolForKey("int"));
        QCOMPARE(reader.integerForKey("big"), std::numeric_limits<qint64>::max());
        // QCOMPARE compares doubles approximately, so this doesn't demand the same last bit.
        QCOMPARE(reader.doubleForKey("double"), 0.1);
        QCOMPARE(reader.stringForKey("text"), QStringLiteral("a=b; [c] \"d\" é"));
        QCOMPARE(reader.integerForKey("digits"), 12);
        QCOMPARE(reader.dataForKey("data"), data);
        // Text and data don't convert into each other: asking for the wrong kind gives an empty
        // result.
        QCOMPARE(reader.stringForKey("data"), QString());
        QCOMPARE(reader.dataForKey("text"), QByteArray());
    }

    void standardFollowsTheConfigurationFolder()
    {
        QCOMPARE(UserDefaults::standardFilePath(),
                 TestSupport::scratchDir() + "/config/pictavo/pictavo.conf");
        const QString other = TestSupport::makeDir("standard") + "/p.conf";
        UserDefaults::resetStandard(other);
        QCOMPARE(UserDefaults::standard().filePath(), other);
        // Without a path the shared instance returns to the standard file, so later code in this
        // process doesn't keep using the test's file.
        UserDefaults::resetStandard();
        QCOMPARE(UserDefaults::standard().filePath(), UserDefaults::standardFilePath());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_UserDefaults.moc"
