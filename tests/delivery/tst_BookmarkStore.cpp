// Site bookmarks shared between the FTP deliverers of two documents, with the
// in-memory credential store standing in for the keychain.

#include "delivery/CredentialStore.h"
#include "delivery/QRMFTPDeliverer.h"
#include "pipeline/CamDocument.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

std::shared_ptr<QRMFTPDeliverer> site(CamDocument& doc, const QString& name, const QString& user)
{
    auto d = std::make_shared<QRMFTPDeliverer>();
    d->setDocument(&doc);
    d->setDescription(name);
    d->setServerName(QStringLiteral("ftp.example.org"));
    d->setUserName(user);
    d->setPassword(QStringLiteral("pw of ") + name);
    d->setFolderName(QStringLiteral("/pub/cam"));
    return d;
}

bool holds(const QVariant& value, const QString& text)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it.key().contains(text) || holds(it.value(), text)) return true;
        return false;
    }
    return value.toString().contains(text);
}

// Whether any setting in the settings file, read back from the file, holds the text.
bool settingsFileHolds(const QString& text)
{
    UserDefaults::standard().synchronize();
    QSettings file(UserDefaults::standard().filePath(), QSettings::IniFormat);
    for (const QString& key : file.allKeys())
        if (holds(file.value(key), text)) return true;
    return false;
}

QVariantMap storedEntry(const QString& name)
{
    return UserDefaults::standard().object(SiteBookmarks::StoreKey).toMap().value(name).toMap();
}

} // namespace

class BookmarkStoreTest : public QObject
{
    Q_OBJECT

    MemoryCredentialStore* m_credentials = nullptr;

private slots:
    void init()
    {
        TestSupport::resetPreferences();
        auto store = std::make_unique<MemoryCredentialStore>();
        m_credentials = store.get();
        CredentialStore::setShared(std::move(store));
    }

    // Added in one document, the bookmark is announced to the other, which can
    // select it; the settings file holds the escaped user and no password.
    void sharedBetweenDocuments()
    {
        CamDocument a, b;
        auto one = site(a, "Home", "cam user");
        auto two = site(b, "Other", "x");
        int refreshesOfTwo = 0, refreshesOfOne = 0;
        connect(two.get(), &HXDeliverer::viewsNeedRefresh, this, [&] { ++refreshesOfTwo; });
        connect(one.get(), &HXDeliverer::viewsNeedRefresh, this, [&] { ++refreshesOfOne; });

        QCOMPARE(one->addBookmarkPressed(), SiteDeliverer::AddResult::Added);
        QCOMPARE(refreshesOfTwo, 1);
        QCOMPARE(refreshesOfOne, 1); // its own refresh, not the announcement
        QCOMPARE(two->bookmarks(), QStringList{"Home"});
        QCOMPARE(storedEntry("Home").value("userNamekey").toString(), QStringLiteral("cam%20user"));
        QVERIFY(!storedEntry("Home").contains("passwordkey"));
        QVERIFY(settingsFileHolds("cam%20user"));
        QVERIFY(!settingsFileHolds("pw of"));

        two->setAnonymousState(true);
        two->selectBookmark(QStringLiteral("Home"));
        QCOMPARE(two->description(), QStringLiteral("Home"));
        QCOMPARE(two->storedUserName(), QStringLiteral("cam user"));
        QCOMPARE(two->storedPassword(), QStringLiteral("pw of Home"));
        QVERIFY(!two->anonymousState());
        two->selectBookmark(QStringLiteral("Nowhere"));
        QCOMPARE(two->description(), QStringLiteral("Home"));
    }

    void addingUnderATakenName()
    {
        CamDocument a;
        auto d = site(a, "Home", "first");
        d->addBookmarkPressed();
        d->setUserName(QStringLiteral("second"));
        QCOMPARE(d->addBookmarkPressed(), SiteDeliverer::AddResult::NeedsReplace);
        QCOMPARE(SiteBookmarks::bookmark("Home")->userName,
                 QStringLiteral("first")); // "No" keeps it
        d->replaceBookmark(d->currentBookmark());
        QCOMPARE(SiteBookmarks::bookmark("Home")->userName, QStringLiteral("second"));
        d->setDescription(QString());
        QCOMPARE(d->addBookmarkPressed(), SiteDeliverer::AddResult::NothingToAdd);
    }

    // Undo of an add deletes, undo of a delete adds back the whole bookmark
    // with its password, whatever another document did in between.
    void undo()
    {
        CamDocument a, b;
        auto one = site(a, "Home", "u");
        auto two = site(b, "Home", "u");
        one->addBookmarkPressed();
        a.undoManager().closeImplicitGroup();

        two->deleteBookmark(*two->bookmarkForDeletion("Home"));
        b.undoManager().closeImplicitGroup();
        QCOMPARE(SiteBookmarks::names(), QStringList());
        QCOMPARE(m_credentials->count(), 0);

        // Undo Add in the first document after the other deleted: stays deleted.
        a.undoManager().undo();
        QCOMPARE(SiteBookmarks::names(), QStringList());
        a.undoManager().redo();
        QCOMPARE(SiteBookmarks::names(), QStringList{"Home"});

        b.undoManager().undo(); // undo of the delete: back with its password
        QCOMPARE(SiteBookmarks::bookmark("Home")->password, QStringLiteral("pw of Home"));
        QCOMPARE(b.undoManager().undoActionName(), QString());
        QCOMPARE(b.undoManager().redoActionName(),
                 Strings::localized("UNDO_DESTINATION_BOOKMARK_DELETE"));
    }

    // An older entry's clear-text password moves into the credential store on first read.
    void legacyPasswordMoves()
    {
        QVariantMap entry{{"serverNamekey", "old.example.org"},
                          {"userNamekey", "cam"},
                          {"passwordkey", "clear%20pw"},
                          {"folderNamekey", "/"},
                          {"anonLoginkey", false},
                          {"maintConnectkey", true}};
        UserDefaults::standard().setObject(SiteBookmarks::StoreKey, QVariantMap{{"Old", entry}});
        UserDefaults::standard().synchronize();
        QVERIFY(settingsFileHolds("clear%20pw"));

        const auto bookmark = SiteBookmarks::bookmark("Old");
        QCOMPARE(bookmark->password, QStringLiteral("clear pw"));
        QVERIFY(!settingsFileHolds("clear%20pw"));
        QVERIFY(!storedEntry("Old").contains("passwordkey"));
        QCOMPARE(SiteBookmarks::bookmark("Old")->password, QStringLiteral("clear pw"));
        QVERIFY(!bookmark->useEPSV); // missing keys read as off
    }

    void namesSortCaseInsensitively()
    {
        CamDocument a;
        for (const char* name : {"beta", "Alpha", "gamma", "Beta2"})
            site(a, name, "u")->addBookmarkPressed();
        QCOMPARE(SiteBookmarks::names(), (QStringList{"Alpha", "beta", "Beta2", "gamma"}));
    }

    void saveWithAnonymousKeepsRealCredentials()
    {
        CamDocument a;
        auto d = site(a, "Home", "real");
        d->setAnonymousState(true);
        d->addBookmarkPressed();
        const auto bookmark = SiteBookmarks::bookmark("Home");
        QCOMPARE(bookmark->userName, QStringLiteral("real"));
        QCOMPARE(bookmark->password, QStringLiteral("pw of Home"));
        QVERIFY(bookmark->anonymousLogin);
    }
};

QTEST_MAIN(BookmarkStoreTest)
#include "tst_BookmarkStore.moc"
