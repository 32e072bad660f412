#pragma once
// The deliverer that publishes files to an SFTP server through its own
// session (SFTPTransfer). Site settings, undo, scripting, bookmarks, keyring
// and numbering are the FTP deliverer's; what differs: an SSH protocol choice
// instead of anonymous login and EPSV, a file handed over without waiting is
// queued to the session and ends with the session's result, the session may
// ask the user about a host key it does not know, browsing waits for the
// session to connect, and the session closes at the end of a delivery run
// unless the connection is kept.
//
// Each upload is one chain on the server: put under "<name>.<ticks>.tmp",
// chmod 644, the rolling renames, rm and rename into place. A failure stops
// the chain, so the published file and the numbered files stay as they were.

#include "delivery/SFTPTransfer.h"
#include "delivery/SiteDeliverer.h"

#include <QTimer>
#include <functional>

class SFTPDeliverer : public SiteDeliverer
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds CompletionPeriod{100};
    // A browse waits this long for the connection (not counting a host-key question).
    static constexpr std::chrono::milliseconds BrowseLimit{30000};

    // How the program asks about a host key; a model without a window asks no one.
    struct HostKeyQuestion
    {
        QString title;
        QString message;
        SFTPHostKey key;
    };
    using HostKeyPresenter = std::function<void(SFTPDeliverer& deliverer, const HostKeyQuestion&)>;
    static void setHostKeyPresenter(HostKeyPresenter presenter);

    SFTPDeliverer();
    ~SFTPDeliverer() override;

    void setToDefaults();
    void shutdown() override;
    std::shared_ptr<HXDeliverer> copy() const override;
    QString displayName() const override;
    // The text of "SFTP Error Code: <code>" in "sftpmsg", else "UNKNOWN_ERROR".
    QString messageForError(qint32 code) const override;

    // 0 lets sftp choose; any other value asked for SSH protocol 1, which
    // OpenSSH no longer has: it is kept for the document, never used.
    qint32 sshProtocolVersion() const { return m_sshProtocolVersion; }
    void setSshProtocolVersion(qint32 version);
    // The editor's choice and undo: registers undo even when unchanged.
    void sshProtocolChanged(qint32 version);
    static const QStringList& kvcKeys();

    bool transferFile(const QString& path, const QString& to, bool permuteName,
                      bool waitForCompletion) override;
    bool abortTransfer() override;
    // Tests the folder without waiting; transferTestEnded brings the answer.
    bool transferTest() override;
    bool transferTestRunning() const override { return m_testID >= 0; }
    int verifyDestination() override;
    // The upload sequence; `record` is the queued delivery (none when waiting).
    bool deliverFile(const QString& source, const QString& to, bool permuteName, bool wait,
                     int fileID, DeliveryRecord* record = nullptr);

    // Connects, then asks for the path chooser (pathChooserRequested).
    void browseFolders() override;
    bool isBrowseEnabled() const { return m_browseEnabled; }
    bool isBrowserActivating() const { return m_browserActivating; }

    // The user's answer to the host-key question.
    void answerHostKeyQuestion(bool accept);
    bool hostKeyQuestionOpen() const { return m_questionOpen; }

    SFTPTransfer& transfer() const { return *m_sftpTransfer; }

signals:
    // The question has its answer, or the session stopped waiting for one.
    void hostKeyQuestionClosed();
    // A browse could not connect: for a sheet on the editor's window.
    void browseFailed(const QString& title, const QString& message);

protected:
    QString destinationPathFor(const QString& remoteName) const override;
    bool deliverRecord(const DeliveryRecord& record) override;
    void startDelivery(const DeliveryRecordPtr& record) override;
    qint32 refusedRequestError() const override { return SFTPCode::Failure; }
    qint32 errorForSystemError(int errorNumber) const override { return SFTPCode::NoSuchFile; }
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;
    void applyBookmark(const SiteBookmarks::Bookmark& bookmark) override;
    void fillBookmark(SiteBookmarks::Bookmark& bookmark) const override;
    QString credentialService() const override { return CredentialStore::SecureSiteService; }

private:
    SFTPLogin login() const { return {userName(), password()}; }
    bool ownSession(int serverID) const { return serverID == m_sftpTransfer->transferServerID(); }
    void fileDeliveryNotification(const QVariantMap& notice);
    void transferTestNotification(const QVariantMap& notice);
    void sshKeyChangeNotification(const SFTPHostKey& key);
    void sftpErrorNotification(int code);
    void runBrowser();
    void endBrowse(int code);
    void transferCompleted();

    qint32 m_sshProtocolVersion = 0;
    std::unique_ptr<SFTPTransfer> m_sftpTransfer;
    bool m_browserActivating = false;
    bool m_browseEnabled = true;
    bool m_questionOpen = false;
    int m_testID = -1; // the running test's notice, none when -1
    int m_nextTestID = 0;
    QTimer m_browseTimer;
    ObserverToken m_runObserver;
};
