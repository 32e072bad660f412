// The credential store on a real Secret Service: a gnome-keyring-daemon in a
// private D-Bus session (tests/fixtures/keyring_session.sh).

#include "delivery/CredentialStore.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/SiteBookmarks.h"
#include "pipeline/CamDocument.h"
#include "platform/Archive.h"
#include "support/TestSupport.h"

#include <QtTest>

// Runs the keychain-backed credential store against a live keyring, first directly and then
// through an FTP deliverer and its bookmarks. An entry is addressed by service and key together,
// and a missing entry reads as nullopt. The direct tests write, read, replace and remove entries,
// while the last two follow a password through saving and reopening a site and through deleting a
// bookmark and undoing that. The tests share one keyring, so an entry left behind by one is still
// there for the next.
class CredentialKeyringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase keeps Qt Test from running the test functions, so without a
        // session bus nothing below touches a keyring.
        QVERIFY(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
        CamDocument::registerArchiveClasses();
        TestSupport::resetPreferences();
    }

    void entries_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("password");
        QTest::newRow("site") << CredentialStore::SiteService
                              << CredentialStore::siteKey("ftp.example.org", "cam")
                              << "s3cret pw:#1";
        QTest::newRow("bookmark with a non-ASCII name and password")
            << CredentialStore::BookmarkService << QStringLiteral("Küche")
            << QStringLiteral("pässwort €");
        // An empty password is still an entry: it must read back as an optional holding an empty
        // string, not as nullopt.
        QTest::newRow("empty password") << CredentialStore::SiteService << "u@h"
                                        << "";
    }

    // Written, read back, replaced and removed on the real keyring.
    void entries()
    {
        QFETCH(QString, service);
        QFETCH(QString, key);
        QFETCH(QString, password);

        KeychainCredentialStore store;
        // The key must be unused at the start of each row. The removal at the end of the test
        // keeps that true for a repeated run on the same keyring.
        QCOMPARE(store.readPassword(service, key), std::nullopt);
        QVERIFY(store.writePassword(service, key, password));
        QCOMPARE(store.readPassword(service, key), std::optional<QString>(password));
        // A second write to the same key has to replace the value, so the empty row goes from ""
        // to "2".
        QVERIFY(store.writePassword(service, key, password + QStringLiteral("2")));
        QCOMPARE(store.readPassword(service, key),
                 std::optional<QString>(password + QStringLiteral("2")));
        QVERIFY(store.removePassword(service, key));
        QCOMPARE(store.readPassword(service, key), std::nullopt);
        // Removing an entry that is already gone counts as success, so a caller need not check for
        // it first.
        QVERIFY(store.removePassword(service, key));
    }

    // The services keep separate entries.
    void servicesAreSeparate()
    {
        KeychainCredentialStore store;
        QVERIFY(store.writePassword(CredentialStore::SiteService, "same", "one"));
        // The key is the same on purpose: if the service were left out of the lookup, this write
        // would replace "one".
        QVERIFY(store.writePassword(CredentialStore::BookmarkService, "same", "two"));
        QCOMPARE(store.readPassword(CredentialStore::SiteService, "same"),
                 std::optional<QString>("one"));
        QCOMPARE(store.readPassword(CredentialStore::BookmarkService, "same"),
                 std::optional<QString>("two"));
    }

    // The FTP site's password travels through the keychain: the saved file
    // holds none, the reopened deliverer has it back.
    void sitePasswordSurvivesSaveAndReopen()
    {
        CamDocument doc;
        QRMFTPDeliverer d;
        d.setServerName(QStringLiteral("ftp://cams.example.org"));
        d.setUserName(QStringLiteral("cam"));
        d.setPassword(QStringLiteral("keyring secret"));
        // Anonymous login is switched on after the name and password are set, and both must still
        // come back from the reopened deliverer.
        d.setAnonymousState(true);
        const QString path =
            TestSupport::makeDir(QStringLiteral("doc")) + QStringLiteral("/site.bin");
        QString error;
        QVERIFY(Archive::writeFile(path, Archive::encodeObject(d), &error));
        d.documentSaved(); // the password follows the saved document into the keyring
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The raw bytes are searched because a decoded deliverer would hand the password back from
        // the keyring and hide where it came from.
        QVERIFY(!file.readAll().contains("keyring secret"));

        const auto root = Archive::readFile(path, &error);
        QVERIFY(root);
        ArchiveReader reader;
        auto back = reader.readObject<QRMFTPDeliverer>(*root, QStringLiteral("d"));
        QVERIFY2(back, qPrintable(reader.error()));
        QCOMPARE(back->storedPassword(), QStringLiteral("keyring secret"));
        QCOMPARE(back->storedUserName(), QStringLiteral("cam"));
    }

    // A bookmark's password lives in the keychain; undo of a delete puts it back.
    void bookmarkPasswordInKeychain()
    {
        CamDocument doc;
        QRMFTPDeliverer d;
        d.setDocument(&doc);
        d.setDescription(QStringLiteral("Roof"));
        d.setPassword(QStringLiteral("bookmark secret"));
        QCOMPARE(d.addBookmarkPressed(), SiteDeliverer::AddResult::Added);
        KeychainCredentialStore store;
        QCOMPARE(store.readPassword(CredentialStore::BookmarkService, "Roof"),
                 std::optional<QString>("bookmark secret"));
        // Ends the undo group of the added bookmark, so that the deletion falls into a group of
        // its own and the single undo() below takes back the deletion alone.
        doc.undoManager().closeImplicitGroup();
        // The dereference relies on "Roof" being present, which the Added result above has
        // established.
        d.deleteBookmark(*d.bookmarkForDeletion("Roof"));
        doc.undoManager().closeImplicitGroup();
        QCOMPARE(store.readPassword(CredentialStore::BookmarkService, "Roof"), std::nullopt);
        doc.undoManager().undo();
        // Read through SiteBookmarks, so the check needs the bookmark itself to be back as well as
        // its password.
        QCOMPARE(SiteBookmarks::bookmark("Roof")->password, QStringLiteral("bookmark secret"));
    }
};

QTEST_MAIN(CredentialKeyringTest)
#include "tst_CredentialKeyring.moc"
