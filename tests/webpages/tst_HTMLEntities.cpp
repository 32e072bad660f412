/*
 * Checks the functions that turn text into HTML: whole strings through a table of cases, then
 * every 16-bit code unit on its own, then the variants for spaces and attribute values. The table
 * covers named references, numeric ones and surrogates, with unchanged text between them. The
 * functions work on strings alone, so no application object is made.
 */
#include "webpages/HTMLEntities.h"

#include <QtTest>

class HTMLEntitiesTest : public QObject
{
    Q_OBJECT

private slots:
    void encode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");

        QTest::newRow("empty") << QString("") << QString("");
        QTest::newRow("plain ASCII and the apostrophe") << "It's 12:00"
                                                        << "It's 12:00";
        QTest::newRow("markup characters") << "<a href=\"x\">&</a>"
                                           << "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;";
        QTest::newRow("y with diaeresis") << QString(QChar(0xFF)) << "&yuml;";
        QTest::newRow("euro sign") << QString(QChar(0x20AC)) << "&euro;";
        QTest::newRow("no-break space and Greek")
            << QString("a") + QChar(0xA0) + QChar(0x3A9) << "a&nbsp;&Omega;";
        QTest::newRow("character 127") << QString(QChar(127)) << "&#127;";
        QTest::newRow("character 256") << QString(QChar(256)) << "&#256;";
        // The character is stored as the pair D83D DE00 and must be joined before it is numbered:
        // 0x3D * 1024 + 0x200 + 65536 = 128512.
        QTest::newRow("outside the basic plane: one reference")
            << QString::fromUcs4(U"smile \U0001F600!") << "smile &#128512;!";
        // Half a pair stands for no character, so U+FFFD (65533) takes its place and the text
        // after it goes on unchanged.
        QTest::newRow("lone high surrogate") << QString("a") + QChar(0xD83D) + "b"
                                             << "a&#65533;b";
        QTest::newRow("lone low surrogate at the end")
            << QString("a") + QChar(0xDE00) << "a&#65533;";
        QTest::newRow("runs between references")
            << QString("caf") + QChar(0xE9) + " & cr" + QChar(0xE8) + "me"
            << "caf&eacute; &amp; cr&egrave;me";
    }

    void encode()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(HTMLEncodeEntities(text), encoded);
    }

    // The named set is exactly HTML 4.01's: 252 characters, the rest numeric or none.
    void namedSet()
    {
        int named = 0;
        // The counter is wider than 16 bits: a char16_t would wrap from 0xFFFF to 0 and the loop
        // would not end.
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            const QString entity = HTMLEntityForCharacter(char16_t(c));
            if (c <= 126 && c != '"' && c != '&' && c != '<' && c != '>') {
                QVERIFY2(entity.isEmpty(), qPrintable(QString::number(c)));
            } else if (QChar::isSurrogate(c)) {
                // Tested before the numeric comparison, since the replacement reference differs
                // from the unit's own number and would be counted as a name.
                QCOMPARE(entity, QStringLiteral("&#65533;"));
            } else if (entity != QStringLiteral("&#%1;").arg(quint32(c))) {
                // The shortest names have two letters, as in lt, which makes four characters with
                // the ampersand and semicolon. The four markup characters come through here too
                // and belong to the 252.
                QVERIFY2(entity.startsWith('&') && entity.endsWith(';') && entity.size() > 3,
                         qPrintable(entity));
                ++named;
            }
        }
        QCOMPARE(named, 252);
        QCOMPARE(HTMLEntityForCharacter(0x2666), QStringLiteral("&diams;"));
        QCOMPARE(HTMLEntityForCharacter(0x3D1), QStringLiteral("&thetasym;"));
        QCOMPARE(HTMLEntityForCharacter(0x152), QStringLiteral("&OElig;"));
    }

    void spacesAndAttributes()
    {
        QCOMPARE(HTMLEncodeSpaces(" a  b "), QStringLiteral("&nbsp;a&nbsp;&nbsp;b&nbsp;"));
        // The apostrophe stays as it is, so the result fits attribute values in double quotes.
        QCOMPARE(HTMLEncodeAttribute("a\"b&c<d>e'f"), QStringLiteral("a&quot;b&amp;c&lt;d&gt;e'f"));
    }
};

QTEST_APPLESS_MAIN(HTMLEntitiesTest)
#include "tst_HTMLEntities.moc"
