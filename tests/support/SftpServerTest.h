#pragma once
// What the SFTP session tests share: the sshd fixture with the user's
// password, the client configuration their sessions read, the session trace,
// and uploads through a transfer.

#include "delivery/SFTPTransfer.h"
#include "fixtures/SshServer.h"
#include "platform/UserDefaults.h"
#include "support/SessionTrace.h"
#include "support/TestSupport.h"

#include <QObject>

class SftpServerTest : public QObject
{
protected:
    explicit SftpServerTest(QString password) : m_password(std::move(password)) {}

    // Once per test process; the tests skip with m_why when it fails.
    void startServer()
    {
        TestSupport::resetPreferences();
        m_ready = m_server.start(&m_why) && m_server.setPassword(m_password);
    }
    // Each test starts with fresh defaults, a trace of its own and generous
    // limits; the client is set up when the server runs (the answer).
    bool beginTest()
    {
        using namespace std::chrono_literals;
        m_trace.start();
        TestSupport::resetPreferences();
        SFTPCommServer::setProgressLimit(60s);
        SFTPCommServer::setHostKeyLimit(120s);
        if (!m_ready) return false;
        useClient();
        return true;
    }
    void useClient(SshServer::Key key = SshServer::Key::None,
                   SshServer::HostKey hostKey = SshServer::HostKey::Known)
    {
        UserDefaults::standard().setString(SFTPTransfer::ConfigPathKey,
                                           m_server.clientConfig(key, hostKey));
    }
    SFTPLogin login() const { return login(m_password); }
    SFTPLogin login(const QString& password) const { return {m_server.user(), password}; }
    // A file readable by its owner only (root): a file in the server's
    // folders its user cannot read, or a source whose mode the upload sets.
    static QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes)
    {
        return TestSupport::writeFile(folder + u'/' + name, bytes, 0600);
    }
    // A local file to upload, readable by its owner only: what the server
    // shows comes from the upload's chmod.
    QString source(const QByteArray& bytes, const QString& name = QStringLiteral("cam.jpg"))
    {
        return TestSupport::writeFile(TestSupport::makeDir(QStringLiteral("local")) + u'/' + name,
                                      bytes, 0600);
    }
    int upload(SFTPTransfer& t, const QString& local, const QString& folder, const QString& name)
    {
        return upload(t, local, folder, name, m_password);
    }
    int upload(SFTPTransfer& t, const QString& local, const QString& folder, const QString& name,
               const QString& password)
    {
        return t.transferUploadFile(local, m_server.host(), folder, name, login(password),
                                    name + QStringLiteral(".1.tmp"), true, true, -1);
    }

    const QString m_password;
    SshServer m_server;
    bool m_ready = false;
    QString m_why;
    SessionTrace m_trace;
};
