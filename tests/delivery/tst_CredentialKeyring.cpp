// The credential store on a real Secret Service: a gnome-keyring-daemon in a
// private D-Bus session (tests/fixtures/keyring_session.sh).

#include "delivery/CredentialStore.h"
#include "support/TestSupport.h"

#include <QtTest>

class CredentialKeyringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")); }

    void entries_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("password");
        QTest::newRow("site") << CredentialStore::SiteService << CredentialStore::siteKey("ftp.example.org", "cam")
                              << "s3cret pw:#1";
        QTest::newRow("bookmark with a non-ASCII name and password")
            << CredentialStore::BookmarkService << QStringLiteral("Küche") << QStringLiteral("pässwort €");
        QTest::newRow("empty password") << CredentialStore::SiteService << "u@h" << "";
    }

    // Written, read back, replaced and removed on the real keyring.
    void entries()
    {
        QFETCH(QString, service);
        QFETCH(QString, key);
        QFETCH(QString, password);

        KeychainCredentialStore store;
        QCOMPARE(store.readPassword(service, key), std::nullopt);
        QVERIFY(store.writePassword(service, key, password));
        QCOMPARE(store.readPassword(service, key), std::optional<QString>(password));
        QVERIFY(store.writePassword(service, key, password + QStringLiteral("2")));
        QCOMPARE(store.readPassword(service, key), std::optional<QString>(password + QStringLiteral("2")));
        QVERIFY(store.removePassword(service, key));
        QCOMPARE(store.readPassword(service, key), std::nullopt);
        QVERIFY(store.removePassword(service, key));
    }

    // The services keep separate entries.
    void servicesAreSeparate()
    {
        KeychainCredentialStore store;
        QVERIFY(store.writePassword(CredentialStore::SiteService, "same", "one"));
        QVERIFY(store.writePassword(CredentialStore::BookmarkService, "same", "two"));
        QCOMPARE(store.readPassword(CredentialStore::SiteService, "same"), std::optional<QString>("one"));
        QCOMPARE(store.readPassword(CredentialStore::BookmarkService, "same"), std::optional<QString>("two"));
    }
};

QTEST_MAIN(CredentialKeyringTest)
#include "tst_CredentialKeyring.moc"
