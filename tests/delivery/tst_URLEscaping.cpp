// Percent escaping of site settings and its way back.

#include "delivery/URLEscaping.h"

#include <QtTest>

// Runs escapedURLString and unescapedURLString against fixed tables. One table is read in both
// directions, so each row must survive the way out and back. The second goes through decoding
// alone, for inputs that the encoder would not produce or that cannot be decoded.
class TestURLEscaping : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("space") << "p w"
                               << "p%20w";
        QTest::newRow("percent") << "100%"
                                 << "100%25";
        // The percent sign is escaped too: "%41" goes out as "%2541" and comes back as "%41". Left
        // alone, it would come back as "A".
        QTest::newRow("an escape typed as text") << "%41"
                                                 << "%2541";
        QTest::newRow("hash") << "a#b"
                              << "a%23b";
        QTest::newRow("reserved stay") << "/a:b@c;d?e&f=g+h$i,j"
                                       << "/a:b@c;d?e&f=g+h$i,j";
        QTest::newRow("marks stay") << "-_.!~*'()"
                                    << "-_.!~*'()";
        QTest::newRow("other ASCII") << "\"<>[]{}|\\^`"
                                     << "%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60";
        // Escaping works on UTF-8 bytes, not on characters: ä gives two escapes and € gives three.
        QTest::newRow("non-ASCII") << QString::fromUtf8("pä ss€") << "p%C3%A4%20ss%E2%82%AC";
        QTest::newRow("empty") << QString() << QString();
    }

    void roundTrip()
    {
        QFETCH(QString, plain);
        QFETCH(QString, escaped);
        QCOMPARE(escapedURLString(plain), escaped);
        QCOMPARE(unescapedURLString(escaped), std::optional<QString>(plain));
    }

    void unescaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("plain");
        QTest::newRow("%41") << "%41" << true << "A";
        QTest::newRow("lower-case digits") << "%c3%a4" << true << QString::fromUtf8("ä");
        // The last column is not compared when the second is false.
        QTest::newRow("%FF is no UTF-8") << "%FF" << false << QString();
        QTest::newRow("a cut UTF-8 sequence") << "%C3" << false << QString();
        QTest::newRow("%zz is kept") << "%zz" << true << "%zz";
        QTest::newRow("a lone %") << "50%" << true << "50%";
    }

    void unescaping()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, plain);
        const auto result = unescapedURLString(text);
        QCOMPARE(result.has_value(), valid);
        // The optional is dereferenced only after has_value() was found equal to a true flag.
        if (valid) QCOMPARE(*result, plain);
    }
};

QTEST_GUILESS_MAIN(TestURLEscaping)
#include "tst_URLEscaping.moc"
