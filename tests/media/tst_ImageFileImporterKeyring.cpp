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
};

QTEST_MAIN(TestImageFileImporterKeyring)
#include "tst_ImageFileImporterKeyring.moc"
