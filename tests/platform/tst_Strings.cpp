/*
 * Checks the JSON text tables under :/strings and the lookups built on them. Two tests walk the
 * files themselves, looking for parse errors, values that are not text and conflicting keys; the
 * others call Strings and compare its answers. A lookup that finds nothing answers with the key,
 * so the found flag is what tells a miss from a text equal to its key. Texts added by a test use
 * names of their own, which keeps them clear of the entries other tests read.
 */
#include "platform/Strings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class StringsTest : public QObject
{
    Q_OBJECT

private slots:
    // A table's fragments share one name space: a key given two texts in two
    // fragments shows one of them in the other's place.
    void everyKeyHasOneText()
    {
        const QDir dir(QStringLiteral(":/strings"));
        QHash<QString, std::pair<QString, QString>> seen; // table/key: fragment, text
        QStringList clashes;
        for (const QString& fileName : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            // The table is the part before the first dot, so "main.json" and a fragment called
            // "main.extra.json" would both belong to "main".
            const QString table = fileName.section(u'.', 0, 0);
            QFile file(dir.filePath(fileName));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            // A file that does not parse also yields an empty object, so this stops it from
            // passing as one without clashes.
            QVERIFY2(!object.isEmpty(), qPrintable(fileName));
            for (auto i = object.begin(); i != object.end(); ++i) {
                const QString id = table + u'/' + i.key();
                const auto before = seen.find(id);
                // The same key with the same text in two fragments is allowed; only differing
                // texts clash.
                if (before != seen.end() && before->second != i.value().toString())
                    clashes << id + QStringLiteral(" (") + before->first + QStringLiteral(", ") +
                                   fileName + u')';
                // Replaces the earlier entry, so a third fragment is compared with the second.
                seen.insert(id, {fileName, i.value().toString()});
            }
        }
        // Clashes are gathered first, so one run names them all with their files.
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");

        QTest::newRow("main, present") << "main"
                                       << "NO_ERROR"
                                       << "No error." << true;
        QTest::newRow("main, missing") << "main"
                                       << "NO_SUCH_KEY"
                                       << "NO_SUCH_KEY" << false;
        // An empty key follows the rule for missing ones: it comes back as itself, marked as not
        // found.
        QTest::newRow("main, empty key") << "main"
                                         << ""
                                         << "" << false;
        QTest::newRow("no such table") << "nosuchtable"
                                       << "NO_ERROR"
                                       << "NO_ERROR" << false;
        // The placeholder comes back untouched; filling it in is left to the caller.
        QTest::newRow("format kept as text") << "main"
                                             << "CAM_LOG"
                                             << "Log of %1" << true;
    }
    void lookup()
    {
        QFETCH(QString, table);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(bool, found);
        // Starts as the opposite of the expected answer, so a lookup that does not write the flag
        // fails the test.
        bool wasFound = !found;
        QCOMPARE(Strings::lookup(table, key, &wasFound), text);
        QCOMPARE(wasFound, found);
        // The flag is optional and leaving it out does not change the text.
        QCOMPARE(Strings::lookup(table, key), text);
    }

    void errorCodeKey_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("key");
        QTest::newRow("negative") << "Error Code" << qint64(-43) << "Error Code: -43";
        QTest::newRow("zero") << "Error Code" << qint64(0) << "Error Code: 0";
        QTest::newRow("positive") << "Error Code" << qint64(28) << "Error Code: 28";
        // The sign needs care at this value: its positive counterpart, 9223372036854775808, does
        // not fit in a qint64, so negating it first would overflow.
        QTest::newRow("smallest") << "Error Code" << std::numeric_limits<qint64>::min()
                                  << "Error Code: -9223372036854775808";
        // The prefix is plain text and not a format. Treated as one, "%1" would be replaced by the
        // number.
        QTest::newRow("prefix with a percent") << "%1 %ld" << qint64(5) << "%1 %ld: 5";
    }
    void errorCodeKey()
    {
        QFETCH(QString, prefix);
        QFETCH(qint64, code);
        QFETCH(QString, key);
        QCOMPARE(Strings::errorCodeKey(prefix, code), key);
    }

    void errorMessage()
    {
        const QString unknown = Strings::localized("UNKNOWN_ERROR");
        // A missing key is answered with itself, so this proves that the fallback has a real text
        // before the comparisons below rely on it.
        QVERIFY(unknown != QStringLiteral("UNKNOWN_ERROR"));
        QCOMPARE(Strings::errorMessage(Strings::MainTable, "Error Code", -43),
                 QStringLiteral("The file or folder could not be found."));
        // An unlisted code and an unknown table both end in the same general text, not in the bare
        // key.
        QCOMPARE(Strings::errorMessage(Strings::MainTable, "Error Code", -12345), unknown);
        QCOMPARE(Strings::errorMessage("nosuchtable", "Error Code", -43), unknown);

        // Adding to a table that has no file is enough to make it known; code 8, which was not
        // added, still gets the general text.
        Strings::addText("testmsg", "Error Code: 7", "Seven.");
        QCOMPARE(Strings::errorMessage("testmsg", "Error Code", 7), QStringLiteral("Seven."));
        QCOMPARE(Strings::errorMessage("testmsg", "Error Code", 8), unknown);
    }

    void addTextKeepsTheRestOfTheTable()
    {
        Strings::addText(Strings::MainTable, "TEST_ADDED", "Added.");
        bool found = false;
        QCOMPARE(Strings::lookup(Strings::MainTable, "TEST_ADDED", &found),
                 QStringLiteral("Added."));
        QVERIFY(found);
        // A text from the file must still be there: the addition joins the table and does not take
        // its place.
        QCOMPARE(Strings::localized("NO_ERROR"), QStringLiteral("No error."));
    }

    // A broken table would silently answer every key as itself.
    void everyTableIsAnObjectOfTexts()
    {
        const QStringList files =
            QDir(QStringLiteral(":/strings")).entryList({"*.json"}, QDir::Files);
        // Without this, an empty listing would let the loop check nothing and the test pass.
        QVERIFY(files.contains("main.json"));
        for (const QString& name : files) {
            QFile file(":/strings/" + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
            QVERIFY2(error.error == QJsonParseError::NoError,
                     qPrintable(name + ": " + error.errorString()));
            // Valid JSON can also be an array, which parses without an error but holds no keys.
            QVERIFY2(doc.isObject(), qPrintable(name));
            const QJsonObject object = doc.object();
            for (auto it = object.begin(); it != object.end(); ++it)
                QVERIFY2(it.value().isString(), qPrintable(name + ": " + it.key()));
        }
    }
};

QTEST_GUILESS_MAIN(StringsTest)
#include "tst_Strings.moc"
