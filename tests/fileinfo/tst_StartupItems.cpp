// Startup items: made from real files, compared, stored with the preferences and opened.

#include "app/AppDelegate.h"
#include "fileinfo/AliasResolver.h"
#include "fileinfo/AliasUtilities.h"
#include "fileinfo/FileUtilities.h"
#include "fileinfo/StartupItem.h"
#include "support/TestSupport.h"

#include <QDesktopServices>
#include <QFile>
#include <QTest>
#include <QUrl>

namespace {

// Takes the file URLs the desktop would have opened.
class DesktopOpener : public QObject
{
    Q_OBJECT
public:
    // Filled by openFile in call order; open() clears it before acting, so a row sees just its own
    // URLs.
    QList<QUrl> opened;
    // QDesktopServices finds this method by its name at run time, so it must stay invokable, keep
    // the name given to setUrlHandler and take one QUrl.
    Q_INVOKABLE void openFile(const QUrl& url) { opened.append(url); }
};

// Creates or overwrites the file and returns its path, or a null string if it cannot be opened for
// writing, which callers detect with isEmpty(). The content is flushed when the QFile goes out of
// scope.
QString writeFile(const QString& path, const QByteArray& content = "content\n")
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(content);
    return path;
}

// Builds an item straight from its fields, so the path need not exist and the alias is a fixed
// placeholder that resolves to nothing real.
StartupItem item(const QString& path, const QString& kind,
                 const QString& name = QStringLiteral("name"))
{
    StartupItem result;
    result.setFields(QByteArray("alias"), path, name, kind);
    return result;
}

} // namespace

// The tests share one directory, one alias resolver and one desktop handler, set up once before
// the first test and taken down after the last.
class TestStartupItems : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void equality_data();
    void equality();
    void createFromFile();
    void storedWithThePreferences();
    void open_data();
    void open();

private:
    std::unique_ptr<AliasResolver> m_resolver;
    // Registered by address as the handler for file URLs, so it has to stay alive until
    // cleanupTestCase unregisters it.
    DesktopOpener m_desktop;
    QString m_dir;
};

void TestStartupItems::initTestCase()
{
    FileUtilitiesInit();
    m_resolver = std::make_unique<AliasResolver>();
    // From here on, opening a file URL through QDesktopServices calls m_desktop instead of
    // starting a program on the machine running the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_desktop, "openFile");
    m_dir = TestSupport::makeDir(QStringLiteral("items"));
}

void TestStartupItems::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The hook installed by open() refers to a local list of that function, so it must not stay
    // behind once the tests are done.
    StartupItem::setOpenOwnDocumentHook({});
    m_resolver.reset();
}

void TestStartupItems::equality_data()
{
    QTest::addColumn<QString>("path1");
    QTest::addColumn<QString>("kind1");
    QTest::addColumn<QString>("path2");
    QTest::addColumn<QString>("kind2");
    QTest::addColumn<bool>("equal");
    const QString doc = QStringLiteral("/home/u/cam.pictavo");
    const QString kind = QStringLiteral("pictavo document");
    QTest::newRow("same path and kind") << doc << kind << doc << kind << true;
    // The shown kind is a localized text: the same file shown in another
    // language is still the same item.
    QTest::newRow("same path, kind shown in another language")
        << doc << kind << doc << QStringLiteral("pictavo-Dokument") << true;
    QTest::newRow("other path, other type")
        << doc << kind << QStringLiteral("/home/u/cam.txt") << kind << false;
    QTest::newRow("other path, same kind")
        << doc << kind << QStringLiteral("/home/u/b.pictavo") << kind << false;
    // A null QString stands for a missing kind. One missing kind is enough to make two items with
    // the same path unequal.
    QTest::newRow("one without a kind") << doc << kind << doc << QString() << false;
    QTest::newRow("both without a kind") << doc << QString() << doc << QString() << false;
}

void TestStartupItems::equality()
{
    QFETCH(QString, path1);
    QFETCH(QString, kind1);
    QFETCH(QString, path2);
    QFETCH(QString, kind2);
    QFETCH(bool, equal);
    // The name and the alias take no part.
    const StartupItem first = item(path1, kind1, QStringLiteral("one"));
    StartupItem second = item(path2, kind2, QStringLiteral("two"));
    // item() gives both sides the same alias bytes, so the fields are set again here to make the
    // aliases differ as well as the names.
    second.setFields(QByteArray("other alias"), path2, QStringLiteral("two"), kind2);
    // Compared in both directions, because a missing kind on either side has to give the same
    // answer.
    QCOMPARE(first.isEqual(second), equal);
    QCOMPARE(second.isEqual(first), equal);
    // Only an item with a kind equals itself.
    QCOMPARE(first.isEqual(first), !kind1.isNull());
}

void TestStartupItems::createFromFile()
{
    const QString path = writeFile(m_dir + QStringLiteral("/Front door.pictavo"));
    QVERIFY(!path.isEmpty());
    const auto created = StartupItem::create(path);
    QVERIFY(created);
    QCOMPARE(created->path(), path);
    QCOMPARE(created->name(), QStringLiteral("Front door.pictavo"));
    QVERIFY(!created->kind().isEmpty());
    // The alias must lead back to the file by itself, without help from the stored path.
    QCOMPARE(AU_GetPathFromAliasObject(created->alias()), path);
    QVERIFY(StartupItem::create(path)->isEqual(*created));

    const auto copied = created->copy();
    // The copy must be an object of its own. The alias and name are then compared separately,
    // because isEqual looks at neither.
    QVERIFY(copied.get() != created.get());
    QVERIFY(copied->isEqual(*created));
    QCOMPARE(copied->alias(), created->alias());
    QCOMPARE(copied->name(), created->name());

    QVERIFY(!StartupItem::create(m_dir + QStringLiteral("/missing.pictavo")));
    QVERIFY(!StartupItem::create(QString()));
}

void TestStartupItems::storedWithThePreferences()
{
    // Without the reset, items stored by an earlier run could make the list non-empty before
    // anything is set.
    TestSupport::resetPreferences();
    AppDelegate& app = AppDelegate::shared();
    QVERIFY(app.startupItems().empty());

    const auto full = StartupItem::create(writeFile(m_dir + QStringLiteral("/stored.pictavo")));
    QVERIFY(full);
    // An item with nothing but a path shows how missing fields survive storage.
    auto bare = std::make_shared<StartupItem>();
    bare->setFields(QByteArray(), QStringLiteral("/somewhere/else.jpg"), QString(), QString());
    app.setStartupItems({full, bare});

    const StartupItemList items = app.startupItems();
    QCOMPARE(items.size(), size_t(2));
    QCOMPARE(items[0]->alias(), full->alias());
    QCOMPARE(items[0]->path(), full->path());
    QCOMPARE(items[0]->name(), full->name());
    QCOMPARE(items[0]->kind(), full->kind());
    // isNull() is stricter than isEmpty(): a missing field must not come back as an empty one,
    // since a null kind decides whether items compare equal.
    QVERIFY(items[1]->alias().isNull());
    QCOMPARE(items[1]->path(), bare->path());
    QVERIFY(items[1]->name().isNull());
    QVERIFY(items[1]->kind().isNull());
}

// The hook gets existing own documents and its refusal is final, with no second try through the
// desktop. The desktop gets other files, and also own documents while no hook is installed. A
// missing file reaches neither.
void TestStartupItems::open_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("hook"); // 0: none installed, 1: opens, 2: refuses
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("byHook");
    QTest::addColumn<bool>("byDesktop");

    QTest::newRow("own document") << "camera.pictavo" << true << 1 << true << true << false;
    QTest::newRow("own document refused")
        << "camera.pictavo" << true << 2 << false << true << false;
    QTest::newRow("own document, no hook yet")
        << "camera.pictavo" << true << 0 << true << false << true;
    QTest::newRow("other file") << "photo.jpg" << true << 1 << true << false << true;
    QTest::newRow("missing file") << "gone.pictavo" << false << 1 << false << false << false;
    QTest::newRow("missing other file") << "gone.jpg" << false << 1 << false << false << false;
}

void TestStartupItems::open()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(int, hook);
    QFETCH(bool, opened);
    QFETCH(bool, byHook);
    QFETCH(bool, byDesktop);

    const QString path = m_dir + QStringLiteral("/") + name;
    // Rows share the directory and some share a name, so the file is created or removed for each
    // row rather than relying on what an earlier row left.
    if (exists)
        QVERIFY(!writeFile(path).isEmpty());
    else
        QFile::remove(path);
    QStringList hooked;
    if (hook == 0)
        StartupItem::setOpenOwnDocumentHook({});
    else
        StartupItem::setOpenOwnDocumentHook([&hooked, hook](const QString& p) {
            // Recorded before answering, so a refused document still shows that the hook was
            // asked.
            hooked.append(p);
            return hook == 1;
        });
    m_desktop.opened.clear();

    const StartupItem entry = item(path, QStringLiteral("kind"));
    QCOMPARE(entry.open(), opened);
    // The hook must receive the unchanged path exactly once, or not be called at all.
    QCOMPARE(hooked, byHook ? QStringList{path} : QStringList());
    QCOMPARE(m_desktop.opened, byDesktop ? QList<QUrl>{QUrl::fromLocalFile(path)} : QList<QUrl>());
}

QTEST_MAIN(TestStartupItems)
#include "tst_StartupItems.moc"
