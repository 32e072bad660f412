#pragma once
// The deliverer that publishes files to one FTP site through the FTP command
// layer. Each file is uploaded under "<name>.<ticks>.tmp" into its final
// folder and renamed into place, so the final name never shows half a file.
// Rolling numbering shifts the older numbered files only after the upload
// succeeded. One delivery at a time: a second request while one runs fails
// with FtpBusy instead of sharing the connection. A remote name is one file
// name, never a path. A temporary file that a failed upload could not remove is
// removed at the next successful delivery; shutdown ends a running command.

#include "delivery/CurlFtp.h"
#include "delivery/SiteDeliverer.h"

class QRMFTPDeliverer : public SiteDeliverer
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds CompletionPeriod{100};
    // A delivery was asked for while this deliverer is busy with another.
    static constexpr qint32 FtpBusy = 1004;
    // The remote name is not one file name (as the local-folder deliverer says).
    static constexpr qint32 ErrorBadName = -37;
    // A test without a server name (libcurl's code of an invalid address).
    static constexpr qint32 NoServerError = 3;

    QRMFTPDeliverer();
    ~QRMFTPDeliverer() override;

    void setToDefaults();
    // Stops the completion timer and ends a running command.
    void shutdown() override;
    std::shared_ptr<HXDeliverer> copy() const override;
    QString displayName() const override;
    QString messageForError(qint32 code) const override;

    bool anonymousState() const { return m_anonymousState; }
    void setAnonymousState(bool on) { m_anonymousState = on; }
    bool useEPSVState() const { return m_useEPSVState; }
    void setUseEPSVState(bool on) { m_useEPSVState = on; }

    // "anonymous" and the anonymous password while anonymous login is on.
    QString userName() const override;
    QString password() const override;

    void anonymousClick(bool on);
    void useEPSVClick(bool on);
    bool siteAnonymousLogin() const { return anonymousState(); }
    void setSiteAnonymousLogin(bool on);
    bool siteUseEPSV() const { return useEPSVState(); }
    void setSiteUseEPSV(bool on);
    static const QStringList& kvcKeys();

    bool transferFile(const QString& path, const QString& to, bool permuteName,
                      bool waitForCompletion) override;
    // Stops this deliverer's running command; answers true.
    bool abortTransfer() override;
    // Verification over a fresh connection of its own, on a worker thread; a
    // cancelled test ends with the stopped code. One test at a time.
    bool transferTest() override;
    void cancelTransferTest() override;
    bool transferTestRunning() const override { return m_testHandle != nullptr; }
    int verifyDestination() override;
    // The upload sequence, on the calling thread.
    bool synchronousFileDelivery(const QString& source, const QString& to, const QString& atSite,
                                 bool permuteName);

    bool isBusy() const { return m_busy.load(); }
    CurlFtpHandlePtr handle() const;
    // Temporary files of failed uploads that may still be on the server.
    QStringList leftovers() const;
    QVariantMap siteDictionary() const override;

protected:
    QString destinationPathFor(const QString& remoteName) const override
    {
        return remotePathFor(remoteName);
    }
    bool deliverRecord(const DeliveryRecord& record) override;
    qint32 errorForSystemError(int errorNumber) const override { return CurlFtpLocalFileError; }
    qint32 refusedRequestError() const override { return FtpBusy; }
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;
    void applyBookmark(const SiteBookmarks::Bookmark& bookmark) override;
    void fillBookmark(SiteBookmarks::Bookmark& bookmark) const override;
    void bookmarksChanged() override;

private:
    // What one delivery uses, taken on the main thread when it starts.
    struct Connection
    {
        QString host;
        QString folder;
        CurlFtpLogin login;
        bool noEPSV = false;
        CurlFtpHandlePtr handle;
    };
    Connection currentConnection() const;
    int verify(const Connection& connection);
    void addLeftover(const QString& folderSite, const QString& name);
    void removeLeftovers(const Connection& connection);
    QString testMessage(qint32 code) const;
    // The command layer's answer for the folder (0 when it exists); sets nothing.
    static int checkFolder(const Connection& connection);

    bool m_anonymousState = false;
    bool m_useEPSVState = true;
    mutable std::mutex m_connectionMutex;
    CurlFtpHandlePtr m_cHandle;
    Connection m_pending;
    std::atomic<bool> m_busy{false};
    mutable std::mutex m_leftoverMutex;
    QStringList m_leftovers; // "<host>//<folder>/<name>"
    CurlFtpHandlePtr m_testHandle;
};
