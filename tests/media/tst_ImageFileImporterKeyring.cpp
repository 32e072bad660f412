// The image-file importer's URL password on a real Secret Service: a
// gnome-keyring-daemon in a private D-Bus session (tests/fixtures/keyring_session.sh).

#include "delivery/CredentialStore.h"
#include "delivery/URLPasswordStore.h"
#include "media/HXImageFileImporter.h"
#include "support/TestSupport.h"

#include <QtTest>

class TestImageFileImporterKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")); }

    // The password outlives the process's store: a new store reads it from the keyring.
    void passwordInTheKeyring()
    {
        CredentialStore::setShared(std::make_unique<KeychainCredentialStore>());
        URLPasswordStore::setShared(std::make_unique<KeyringURLPasswordStore>());
        HXImageFileImporter importer;
        importer.retrievalModeChanged(HXImageFileImporter::URLMode);
        importer.setUrl(QStringLiteral("ftp://cam:p%40ss%20w%C3%B6rd@cam.example.org/a.jpg"));
        QCOMPARE(importer.url(), QStringLiteral("ftp://cam@cam.example.org/a.jpg"));
        QCOMPARE(CredentialStore::shared().readPassword(
                     KeyringURLPasswordStore::Service,
                     URLPasswordStore::entryName("ftp", "cam.example.org", "cam")),
                 std::optional<QString>(QString::fromUtf8("p@ss wörd")));

        URLPasswordStore::setShared(std::make_unique<KeyringURLPasswordStore>());
        const QUrl full = URLPasswordStore::withPassword(importer.fileURL());
        QCOMPARE(full.password(QUrl::FullyDecoded), QString::fromUtf8("p@ss wörd"));
        // Another scheme is another entry.
        QUrl http = importer.fileURL();
        http.setScheme(QStringLiteral("http"));
        QVERIFY(URLPasswordStore::withPassword(http).password().isEmpty());
    }

    // An entry named as earlier versions named them, without the scheme, is found and moved.
    void entryOfAnEarlierVersion()
    {
        CredentialStore::setShared(std::make_unique<KeychainCredentialStore>());
        QVERIFY(CredentialStore::shared().writePassword(
            KeyringURLPasswordStore::Service, CredentialStore::siteKey("old.example.org", "cam"),
            QStringLiteral("old pw")));
        URLPasswordStore::setShared(std::make_unique<KeyringURLPasswordStore>());
        const QUrl full = URLPasswordStore::withPassword(QUrl("http://cam@old.example.org/a.jpg"));
        QCOMPARE(full.password(QUrl::FullyDecoded), QStringLiteral("old pw"));
        QCOMPARE(CredentialStore::shared().readPassword(
                     KeyringURLPasswordStore::Service,
                     URLPasswordStore::entryName("http", "old.example.org", "cam")),
                 std::optional<QString>(QStringLiteral("old pw")));
    }
};

QTEST_MAIN(TestImageFileImporterKeyring)
#include "tst_ImageFileImporterKeyring.moc"
