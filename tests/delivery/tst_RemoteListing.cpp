// Listings as servers send them, real and malformed, into names and folder
// flags; the path rules the path chooser builds its paths with.

#include "delivery/RemoteListing.h"
#include "support/RemoteItems.h"

#include <QtTest>

// Feeds fixed server listings to RemoteListing::parse and fixed paths to the RemotePath functions,
// and compares the results with values written out by hand. Each _data slot fills a table, and
// QtTest runs the slot of the same name once per row. The rows need no server and share no state,
// so they can run in any order. An item is written as "d:" for a folder or "f:" for a file,
// followed by its name.
class TestRemoteListing : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("items");

        // The summary line gives no item, yet the word "total" inside a name must not make the
        // parser drop that line too.
        QTest::newRow("total line, a file named with total")
            << QByteArray("total 12\r\n"
                          "-rw-r--r--   1 user  group     5 Jan 10 12:00 my total\r\n")
            << QStringList{"f:my total"};
        // A day of one digit is padded, so "Jan  5" holds a run of two spaces inside the date. The
        // name must still start after the time.
        QTest::newRow("day below 10")
            << QByteArray("drwxr-xr-x   2 user  group  4096 Jan  5 12:00 pics\r\n")
            << QStringList{"d:pics"};
        QTest::newRow("year form")
            << QByteArray("-rw-r--r--   1 user  group  4096 May  5  2026 old.jpg\r\n")
            << QStringList{"f:old.jpg"};
        QTest::newRow("a link is a folder without its target")
            << QByteArray("lrwxrwxrwx   1 user  group    10 Jan 10 12:00 latest -> pics/2024\r\n")
            << QStringList{"d:latest"};
        // In the DOS form the folder mark stands where a file has its size: <DIR> gives "d:", 1234
        // gives "f:".
        QTest::newRow("DOS folder and file")
            << QByteArray("01-05-24  12:00PM       <DIR>          Pictures\r\n"
                          "01-05-24  12:00PM              1234 cam.jpg\r\n")
            << QStringList{"d:Pictures", "f:cam.jpg"};
        // The two spaces inside the name must survive. Splitting the line at spaces and joining
        // the parts again would give "my folder".
        QTest::newRow("DOS name with two spaces")
            << QByteArray("01-05-24  12:00PM       <DIR>          my  folder\r\n")
            << QStringList{"d:my  folder"};
        // Size and name are the same text here. Looking for the name by its text would hit the
        // size first and return "1234 1234".
        QTest::newRow("DOS name equal to the size")
            << QByteArray("01-05-24  12:00PM              1234 1234\r\n") << QStringList{"f:1234"};
        // Two fields are too few for the DOS form, so the line is kept whole as a file name, and
        // its <DIR> does not make it a folder.
        QTest::newRow("DOS line of fewer than four fields")
            << QByteArray("01-05-24  <DIR>\r\n") << QStringList{"f:01-05-24  <DIR>"};
        QTest::newRow("single spaces only: the whole line")
            << QByteArray("-rw-r--r-- 1 user group 5 Jan 10 12:00 a\r\n")
            << QStringList{"f:-rw-r--r-- 1 user group 5 Jan 10 12:00 a"};
        // The second line has no line end at all and must still give an item.
        QTest::newRow("LF line ends, no final line end")
            << QByteArray("drwxr-xr-x   2 user  group  4096 Jan 10 12:00 a\n"
                          "-rw-r--r--   1 user  group     7 Jan 10 12:00 b")
            << QStringList{"d:a", "f:b"};
        QTest::newRow("the FTP fixture (pyftpdlib)")
            << QByteArray("drwxr-xr-x   2 root     root         4096 Dec 19 09:46 -lead\r\n"
                          "drwxr-xr-x   2 root     root         4096 Dec 19 09:46 a dir\r\n"
                          "lrwxrwxrwx   1 root     root            7 Dec 19 09:46 dangling -> "
                          "nowhere\r\n"
                          "-rw-r--r--   1 root     root            2 Dec 19 09:46 f#1.jpg\r\n")
            << QStringList{"d:-lead", "d:a dir", "d:dangling", "f:f#1.jpg"};
        // This server prints "?" in place of the link count, so that field cannot be relied on to
        // be a number.
        QTest::newRow("OpenSSH 9.2 ls -l")
            << QByteArray("-rw-r--r--    ? root     root       573928 May  5  2026 moduli\r\n"
                          "drwxr-xr-x    ? user     user         4096 Dec 19 09:00 my pics\r\n")
            << QStringList{"f:moduli", "d:my pics"};
        QTest::newRow("non-ASCII in UTF-8")
            << QByteArray("-rw-r--r--   1 u  g     5 Jan 10 12:00 caf\xc3\xa9.jpg\r\n")
            << QStringList{QString::fromUtf8("f:café.jpg")};
        // The lone byte E9 is not valid UTF-8, yet the row expects the same name as the row above,
        // where é came as the two bytes C3 A9.
        QTest::newRow("invalid UTF-8 is read as Latin-1")
            << QByteArray("-rw-r--r--   1 u  g     5 Jan 10 12:00 caf\xe9.jpg\r\n")
            << QStringList{QString::fromUtf8("f:café.jpg")};
        QTest::newRow("a line without spaces")
            << QByteArray("garbage\r\n") << QStringList{"f:garbage"};
        // The line stops inside the date. It still yields one item with an empty name, which
        // unusableNames() then expects to be refused.
        QTest::newRow("name shorter than the date")
            << QByteArray("-rw-r--r--   1 u  g     5 Jan\r\n") << QStringList{"f:"};
        QTest::newRow("empty lines") << QByteArray("\r\n\r\n\n") << QStringList();
        QTest::newRow("empty") << QByteArray() << QStringList();
    }

    void parse()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, items);
        QCOMPARE(describedInOrder(RemoteListing::parse(listing)), items);
    }

    // Names that would steer a path are listed but never usable.
    void unusableNames_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<int>("count");

        const QByteArray head = "drwxr-xr-x   2 u  g  4096 Jan 10 12:00 ";
        // The length 5 counts a, NUL, b, CR and LF. Without it the QByteArray would end at the NUL
        // and the row would test the plain name "a".
        QTest::newRow("a NUL") << head + QByteArray("a\0b\r\n", 5) << 1;
        QTest::newRow("a lone CR") << head + "a\rb\r\n" << 1;
        QTest::newRow("a slash") << head + "a/b\r\n" << 1;
        QTest::newRow("an escape") << head + "a\x1b[2Jb\r\n" << 1;
        // Both entries come back from parse(), so the count is 2. Leaving them out is the caller's
        // part, by way of isUsableName().
        QTest::newRow("dot and dot-dot") << head + ".\r\n" + head + "..\r\n" << 2;
        QTest::newRow("empty") << QByteArray("-rw-r--r--   1 u  g     5 Jan\r\n") << 1;
    }

    void unusableNames()
    {
        QFETCH(QByteArray, listing);
        QFETCH(int, count);
        const QList<RemoteItem> items = RemoteListing::parse(listing);
        // The count is checked first: if parse() dropped these lines, the loop below would have
        // nothing to check and would pass.
        QCOMPARE(items.size(), count);
        for (const RemoteItem& item : items)
            QVERIFY2(!RemoteListing::isUsableName(item.name), qPrintable(item.name));
        // The counterpart: a leading dash, spaces, "#", "%", "?", a letter outside ASCII and a dot
        // inside a longer name are all allowed.
        QVERIFY(RemoteListing::isUsableName(QStringLiteral("-lead #%? ü .x")));
    }

    // Long and large listings: every line and every entry is read.
    void largeListings()
    {
        // The name alone is 102400 bytes, so a fixed line buffer or a length limit would show up
        // as a shorter name.
        QByteArray longLine = "drwxr-xr-x   2 u  g  4096 Jan 10 12:00 ";
        longLine += QByteArray(100 * 1024, 'x');
        QCOMPARE(RemoteListing::parse(longLine + "\r\n").first().name.size(), 100 * 1024);

        QByteArray many;
        for (int i = 0; i < 20000; ++i)
            many += "-rw-r--r--   1 u  g     5 Jan 10 12:00 file" + QByteArray::number(i) + "\r\n";
        const QList<RemoteItem> items = RemoteListing::parse(many);
        // The count shows that no line was lost, and the last name, file19999, that the end of the
        // listing was reached in order.
        QCOMPARE(items.size(), 20000);
        QCOMPARE(items.last().name, QStringLiteral("file19999"));

        // Runs of spaces without a size field anywhere.
        const QByteArray spaces = "-rw-r--r--" + QByteArray(200000, ' ') + "x  y  z\r\n";
        // Just the count is checked: however the name is cut out of such a line, it must give one
        // item.
        QCOMPARE(RemoteListing::parse(spaces).size(), 1);
    }

    void paths_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("relative"); // of joined to base

        QTest::newRow("root and root") << "/"
                                       << "/"
                                       << "/"
                                       << "/"
                                       << "/";
        QTest::newRow("root and a path") << "/"
                                         << "/a/b"
                                         << "/a/b"
                                         << "/a"
                                         << "/a/b";
        QTest::newRow("a start folder") << "/pub"
                                        << "/a"
                                        << "/pub/a"
                                        << "/pub"
                                        << "/a";
        // For this row join() turns "//pub/" and "//a//b/" into "/pub/a/b". The parent of that is
        // "/pub/a", and relative to the base it is "/a/b", so relativeTo() has to cope with the
        // untidy base as well.
        QTest::newRow("doubled slashes") << "//pub/"
                                         << "//a//b/"
                                         << "/pub/a/b"
                                         << "/pub/a"
                                         << "/a/b";
        QTest::newRow("no base") << ""
                                 << "a"
                                 << "/a"
                                 << "/"
                                 << "/a";
    }

    void paths()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, joined);
        QFETCH(QString, parent);
        QFETCH(QString, relative);
        QCOMPARE(RemotePath::join(base, path), joined);
        // parent() and relativeTo() get the expected path from the table, not what join()
        // returned, so each is tested on its own input. The root is its own parent.
        QCOMPARE(RemotePath::parent(joined), parent);
        QCOMPARE(RemotePath::relativeTo(joined, base), std::optional<QString>(relative));
        // A path outside the base gives no value, which differs from "/", the answer for the base
        // itself.
        QCOMPARE(RemotePath::relativeTo(QStringLiteral("/elsewhere"), QStringLiteral("/pub")),
                 std::nullopt);
    }

    void shortening_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        // A slash and 39 letters make exactly 40 characters, the limit used below, so the path
        // must come back unchanged.
        const QString forty = QStringLiteral("/") + QString(39, u'a');
        QTest::newRow("40 characters") << forty << forty;
        // One character over the limit is enough to shorten: the first and last components stay
        // and those between become "...", here 15 characters.
        QTest::newRow("41 characters")
            << QStringLiteral("/alpha/beta/gamma/delta/epsilon/zeta/etaa")
            << QStringLiteral("/alpha/.../etaa");
        // With a single component there is nothing between first and last to leave out, so all 51
        // characters stay.
        QTest::newRow("one long component") << "/" + QString(50, u'b') << "/" + QString(50, u'b');
    }

    void shortening()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(RemotePath::shortenPathByInsertingEllipsis(path, 40), shown);
        // The limit decides whether to shorten and does not cap the result: 23 characters exceed
        // 10, and the answer still has 16.
        QCOMPARE(RemotePath::shortenPathByInsertingEllipsis(
                     QStringLiteral("/alpha/beta/gamma/delta"), 10),
                 QStringLiteral("/alpha/.../delta"));
    }
};

QTEST_GUILESS_MAIN(TestRemoteListing)
#include "tst_RemoteListing.moc"
