// The SFTP deliverer's editor, offscreen: the protocol choice with undo and its
// SSH-1 cell off, and browse waiting for the connection behind the host-key
// question (a real sshd on 127.0.0.1).

#include "delivery/CredentialStore.h"
#include "delivery/SFTPDeliverer.h"
#include "delivery/ui/SFTPDelivererEditor.h"
#include "fixtures/SshServer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace {

struct Site
{
    CamDocument document;
    std::shared_ptr<SFTPDeliverer> deliverer = std::make_shared<SFTPDeliverer>();
    std::unique_ptr<QWidget> editor;

    Site()
    {
        deliverer->setDocument(&document);
        editor.reset(DelivererEditors::createPanelView(*deliverer));
    }
    ~Site()
    {
        editor.reset();
        deliverer->shutdown();
    }
    template <class T> T* get(const char* name)
    {
        return editor->findChild<T*>(QString::fromLatin1(name));
    }
    void undo()
    {
        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
    }
};

// A visible message box of that name (or any, for an empty name).
QMessageBox* visibleBox(const QString& name = QString())
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            if (box->isVisible() && (name.isEmpty() || box->objectName() == name)) return box;
    return nullptr;
}

QAbstractButton* buttonOf(QMessageBox* box, const char* key)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == Strings::localized(QString::fromLatin1(key))) return button;
    return nullptr;
}

} // namespace

class SftpDelivererEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        TestSupport::resetPreferences();
    }

    void isTheSftpEditor()
    {
        Site site;
        QVERIFY(qobject_cast<SFTPDelivererEditor*>(site.editor.get()));
        // No anonymous login and no EPSV here.
        QCOMPARE(site.get<QCheckBox>("anonymousCheckbox"), nullptr);
        QCOMPARE(site.get<QCheckBox>("useEPSVSwitch"), nullptr);
        QVERIFY(site.get<QPushButton>("browseButton")->isEnabled());
    }

    // SSH-1 is shown for a document that chose it, never offered; leaving it is undoable.
    void protocolChoice()
    {
        Site site;
        auto* automatic = site.get<QRadioButton>("protocolAutomatic");
        auto* ssh1 = site.get<QRadioButton>("protocolSSH1");
        QVERIFY(automatic->isChecked());
        QVERIFY(!ssh1->isEnabled());

        site.deliverer->setSshProtocolVersion(1);
        site.deliverer->refreshViews();
        QVERIFY(ssh1->isChecked());
        automatic->click();
        QCOMPARE(site.deliverer->sshProtocolVersion(), 0);
        QVERIFY(automatic->isChecked());
        QCOMPARE(site.document.undoManager().undoActionName(),
                 Strings::localized(QStringLiteral("UNDO_DESTINATION_SSH_VERSION")));
        site.undo();
        QCOMPARE(site.deliverer->sshProtocolVersion(), 1);
        QVERIFY(ssh1->isChecked());
        // A disabled cell cannot be chosen.
        site.deliverer->sshProtocolChanged(0);
        ssh1->click();
        QCOMPARE(site.deliverer->sshProtocolVersion(), 0);
    }

    // Browse waits for the connection: the button is off while the host-key
    // question is open (refuse is its default), and back on when it ends.
    void browseWaitsToConnect_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void browseWaitsToConnect()
    {
        QFETCH(bool, accept);
        SshServer server;
        QString why;
        if (!server.start(&why)) QSKIP(qPrintable(why));
        QVERIFY(server.setPassword(QStringLiteral("pw")));
        UserDefaults::standard().setString(
            SFTPTransfer::ConfigPathKey,
            server.clientConfig(SshServer::Key::Plain, SshServer::HostKey::Unknown));
        Site site;
        site.deliverer->setServerName(server.host());
        site.deliverer->setUserName(server.user());
        site.deliverer->refreshViews();
        site.editor->show();
        QSignalSpy chooser(site.deliverer.get(), &SiteDeliverer::pathChooserRequested);
        auto* browse = site.get<QPushButton>("browseButton");
        browse->click();
        QVERIFY(!browse->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(visibleBox(QStringLiteral("sshHostKeyQuestion")), 30000);
        QMessageBox* question = visibleBox(QStringLiteral("sshHostKeyQuestion"));
        QVERIFY(question->informativeText().contains(QStringLiteral("SHA256:")));
        QVERIFY(question->informativeText().contains(QStringLiteral("ED25519")));
        QCOMPARE(question->defaultButton(), buttonOf(question, "NO"));
        QVERIFY(!browse->isEnabled());
        buttonOf(question, accept ? "YES" : "NO")->click();
        QTRY_VERIFY_WITH_TIMEOUT(browse->isEnabled(), 30000);
        QCOMPARE(chooser.size(), accept ? 1 : 0);
        if (!accept) {
            // The failed connection is shown on the editor's window.
            QTRY_VERIFY_WITH_TIMEOUT(visibleBox(), 10000);
            QMessageBox* sheet = visibleBox();
            QCOMPARE(sheet->windowTitle(),
                     Strings::localized(QStringLiteral("ALERT_SFTP_ERROR_TITLE")));
            QCOMPARE(sheet->text(), site.deliverer->messageForError(SFTPCode::ConnectionClosed));
            sheet->accept();
        }
    }
};

QTEST_MAIN(SftpDelivererEditorTest)
#include "tst_SftpDelivererEditor.moc"
