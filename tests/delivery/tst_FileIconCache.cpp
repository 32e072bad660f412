// Icons by extension and file type, over an icon theme of the test's own on
// disk: each is looked up once and served again as the same icon.

#include "delivery/FileIconCache.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QtTest>

namespace {
// Builds a small icon theme on disk, points QIcon at it and checks which icon FileIconCache picks
// for an extension and a four-character type. initTestCase() writes the theme and sets it for the
// whole process, so it has to come before the lookups. Each row of lookups() starts with a fresh
// cache, asks twice and compares icons by cacheKey(), which is equal only for copies of one icon.
// ownIconsStandIn() switches to a theme that does not exist and then puts the first one back.
constexpr quint32 code(const char (&c)[5])
{
    // The parameter is an array of exactly five chars, four and the closing NUL, so a literal of
    // another length does not compile.
    return FileIconCache::fourCharCode(c);
}
} // namespace

class TestFileIconCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A theme with a folder, a JPEG and a plain-text icon, and nothing else.
        const QString themes = TestSupport::makeDir(QStringLiteral("icons"));
        const QString theme = themes + QStringLiteral("/pictavo-test");
        QDir().mkpath(theme + QStringLiteral("/32x32/mimetypes"));
        QDir().mkpath(theme + QStringLiteral("/32x32/places"));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=pictavo-test\nDirectories=32x32/mimetypes,32x32/places\n\n"
                    "[32x32/mimetypes]\nSize=32\n\n[32x32/places]\nSize=32\n");
        // Closed by hand because the object lives to the end of the function: the buffered text
        // must be on disk before QIcon reads the theme.
        index.close();
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QVERIFY(icon.save(theme + QStringLiteral("/32x32/mimetypes/image-jpeg.png")));
        QVERIFY(icon.save(theme + QStringLiteral("/32x32/mimetypes/text-plain.png")));
        QVERIFY(icon.save(theme + QStringLiteral("/32x32/places/folder.png")));
        QIcon::setThemeSearchPaths({themes});
        QIcon::setThemeName(QStringLiteral("pictavo-test"));
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("extension"); // null: none
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QString>("answer"); // "folder", "unknown" or "cached"
        const QString folderText = Strings::localized(QStringLiteral("FILE_EXT_FOLDER"));
        QTest::newRow("folder text and 'fold'") << folderText << code("fold") << "folder";
        // The folder text alone is not enough; only together with 'fold' does it give the folder
        // icon.
        QTest::newRow("folder text, other type") << folderText << code("TEXT") << "unknown";
        QTest::newRow("extension with an icon") << "jpg" << quint32(0) << "cached";
        // The backslashes keep the question marks from forming a trigraph.
        QTest::newRow("the same kind, other extension") << "jpeg" << code("?\?\?\?") << "cached";
        QTest::newRow("extension without an icon") << "png" << quint32(0) << "unknown";
        // 'TEXT' has an icon in this theme, yet the answer is unknown: the type does not stand in
        // for an extension that finds nothing.
        QTest::newRow("unknown extension") << "zzqq" << code("TEXT") << "unknown";
        QTest::newRow("empty extension, 'TEXT'") << "" << code("TEXT") << "cached";
        QTest::newRow("no extension, 'TEXT'") << QString() << code("TEXT") << "cached";
        QTest::newRow("empty extension, 0") << "" << quint32(0) << "unknown";
        QTest::newRow("empty extension, four spaces") << "" << code("    ") << "unknown";
        QTest::newRow("empty extension, four question marks") << "" << code("?\?\?\?") << "unknown";
        QTest::newRow("empty extension, unknown type") << "" << code("XYZW") << "unknown";
    }

    void lookups()
    {
        QFETCH(QString, extension);
        QFETCH(quint32, type);
        QFETCH(QString, answer);
        FileIconCache cache;
        QVERIFY(!cache.folderIcon().isNull());
        QVERIFY(!cache.unknownIcon().isNull());
        const QIcon first = cache.fileIconImageWithExtension(extension, type, 0);
        const int cached = cache.cachedCount();
        // Only the last argument differs from the first call, so equal keys also show that it does
        // not change the icon.
        const QIcon again = cache.fileIconImageWithExtension(extension, type, code("ttxt"));
        QVERIFY(!first.isNull());
        QCOMPARE(again.cacheKey(), first.cacheKey());
        QCOMPARE(cache.cachedCount(), cached);
        if (answer == QLatin1String("folder"))
            QCOMPARE(first.cacheKey(), cache.folderIcon().cacheKey());
        if (answer == QLatin1String("unknown")) {
            QCOMPARE(first.cacheKey(), cache.unknownIcon().cacheKey());
            QCOMPARE(cache.cachedCount(), 0); // a lookup that finds nothing adds nothing
        }
        if (answer == QLatin1String("cached")) {
            QVERIFY(first.cacheKey() != cache.unknownIcon().cacheKey());
            QCOMPARE(cache.cachedCount(), 1);
        }
    }

    // Without a theme icon for them, the folder and unknown icons are our own pictures.
    void ownIconsStandIn()
    {
        const QString theme = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        FileIconCache cache;
        QVERIFY(!cache.folderIcon().pixmap(16, 16).isNull());
        QVERIFY(!cache.unknownIcon().pixmap(16, 16).isNull());
        QCOMPARE(cache.fileIconImageWithExtension("jpg", 0).cacheKey(),
                 cache.unknownIcon().cacheKey());
        QIcon::setThemeName(theme);
    }
};

// QIcon and QPixmap need a GUI application object, which this macro creates before the tests run.
QTEST_MAIN(TestFileIconCache)
#include "tst_FileIconCache.moc"
