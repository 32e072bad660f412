// Picture URLs made from the remote path chooser's answer, fetched from a real
// FTP server on 127.0.0.1: odd characters in the login reach the same host,
// log in, and leave the password in the store only.

#include "delivery/URLEscaping.h"
#include "delivery/URLPasswordStore.h"
#include "fixtures/FtpServer.h"
#include "media/HXImageFileImporter.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtTest>

class TestImageFileImporterChooser : public QObject
{
    Q_OBJECT

    FtpServer m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init() { URLPasswordStore::setShared(std::make_unique<MemoryURLPasswordStore>()); }

    void chosenPictures_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("login"); // the user the server sees
        QTest::newRow("a plain login") << "user" << FtpServer::Password << "user";
        QTest::newRow("a space") << "pic user"
                                 << "p w"
                                 << "pic user";
        QTest::newRow("@, / and : in the password") << "at@home"
                                                    << "p@ss/w:rd"
                                                    << "at@home";
        QTest::newRow("% and #, an escape typed as text") << "per%41"
                                                          << "100%41#"
                                                          << "per%41";
        QTest::newRow("non-ASCII") << QString::fromUtf8("ünï") << QString::fromUtf8("pä ss/:@")
                                   << QString::fromUtf8("ünï");
        // The server has no anonymous login: the attempt shows, and fails.
        QTest::newRow("no password: no user part") << "user" << QString() << "anonymous";
    }

    void chosenPictures()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, login);
        // The chosen file, in the folder the server's user logs in to.
        const QString folder = QStringLiteral("/home/") + login;
        m_server.makeFolder(folder);
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        QVERIFY(picture.save(m_server.local(folder + QStringLiteral("/cam shot.png"))));
        m_server.clearCommands();

        HXImageFileImporter importer;
        importer.retrievalModeChanged(HXImageFileImporter::URLMode);
        // The chooser answers with the site percent-escaped, as the caller gave it.
        importer.pathChooserSheetComplete(0, folder + QStringLiteral("/cam shot.png"),
                                          escapedURLString(m_server.host()), escapedURLString(user),
                                          escapedURLString(password));
        const QUrl url = importer.fileURL();
        QCOMPARE(url.scheme(), QStringLiteral("ftp"));
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(url.port(), int(m_server.port()));
        QVERIFY(url.password().isEmpty());
        QCOMPARE(url.userName(QUrl::FullyDecoded), password.isEmpty() ? QString() : user);
        if (!password.isEmpty())
            QCOMPARE(URLPasswordStore::shared().password("ftp", "127.0.0.1", user), password);

        importer.doTest();
        const QStringList commands = m_server.commands();
        QVERIFY2(commands.contains(QStringLiteral("- USER %1").arg(login)),
                 qPrintable(commands.join(u'|')));
        if (password.isEmpty()) {
            QCOMPARE(importer.urlResourceState(), -1);
            return;
        }
        QCOMPARE(importer.urlResourceState(), 1);
        QVERIFY2(commands.contains(QStringLiteral("%1 RETR cam shot.png").arg(login)),
                 qPrintable(commands.join(u'|')));
        QCOMPARE(importer.importImage().size(), QSize(40, 30));
    }

    // A wrong stored password gives no data, and no other login is tried.
    void wrongPassword()
    {
        HXImageFileImporter importer;
        importer.retrievalModeChanged(HXImageFileImporter::URLMode);
        importer.pathChooserSheetComplete(0, QStringLiteral("/home/user/none.png"),
                                          escapedURLString(m_server.host()), "user", "wrong");
        importer.doTest();
        QCOMPARE(importer.urlResourceState(), -1);
        QCOMPARE(importer.verifySource(), int(HXImageFileImporter::InvalidSource));
    }
};

QTEST_MAIN(TestImageFileImporterChooser)
#include "tst_ImageFileImporterChooser.moc"
