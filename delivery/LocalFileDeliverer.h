#pragma once
// The deliverer that copies each file into a folder of a local or mounted
// volume. The folder is kept as a path and as an alias record, so a folder that
// was renamed is found again. A new file is written under a free name in the
// folder and renamed into place: a reader of the folder never sees half a
// picture, and a failed copy leaves the published files as they were.

#include "delivery/AsyncDeliverer.h"

#include <QByteArray>

class LocalFileDeliverer : public AsyncDeliverer
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds CompletionPeriod{50};

    enum ErrorCode : qint32
    {
        ErrorNotFound = -43,       // the folder is missing and its alias leads nowhere
        ErrorBadName = -37,        // the remote name is not one file name
        ErrorAccessDenied = -5000, // the folder cannot be used, or EACCES
        ErrorBusy = -47,           // EBUSY, or the same file is being delivered already
        ErrorDiskFull = -34,       // ENOSPC
    };

    LocalFileDeliverer();
    ~LocalFileDeliverer() override;

    // Numbering defaults; the folder stays as it is.
    void setToDefaults();
    std::shared_ptr<HXDeliverer> copy() const override;

    QString filePath() const { return m_destinationFilePath; }
    QByteArray destinationFileAlias() const { return m_destinationFileAlias; }
    // A new path also makes a new alias record (none when none can be made).
    void setFilePath(const QString& path);
    void setDestinationFileAlias(const QByteArray& alias) { m_destinationFileAlias = alias; }

    // 1 when the folder path names a folder, or when the alias record leads to
    // one, whose path is then adopted; else 0.
    int verifyDestination() override;
    // A missing folder (-43) or a remote name that is not one file name (-37)
    // is reported at once, in both modes, and answered with false.
    bool transferFile(const QString& path, const QString& to, bool permuteName,
                      bool waitForCompletion) override;
    // Checks the folder and asks for the result to be shown.
    bool transferTest() override;
    // Delivers on the calling thread, numbering the name when asked.
    bool synchronousFileDelivery(const QString& source, const QString& destination,
                                 bool permuteName);
    // A running copy is not interrupted.
    bool abortTransfer() override { return false; }
    QString displayName() const override;

    // The undoable path edit (undo passes the old path back).
    void filePathChanged(const QString& path);
    // Scripting: the folder path or "UNDEFINED"; the setter expands a tilde and is undoable.
    QString pathname() const;
    void setPathname(const QString& path);
    static const QStringList& kvcKeys();

    // Sets the last error for a failed file operation's system error number.
    void fileOperationFailed(int errorNumber) { setLastError(errorForSystemError(errorNumber)); }
    // Whether `name` may be used as a file name inside the folder.
    static bool isSingleFileName(const QString& name);

protected:
    QString destinationPathFor(const QString& remoteName) const override;
    bool deliverRecord(const DeliveryRecord& record) override;
    qint32 errorForSystemError(int errorNumber) const override;
    qint32 refusedRequestError() const override { return ErrorBusy; }
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    void shiftNumberedFiles(const QString& destination, qint32 from, qint32 to) const;

    QString m_destinationFilePath;
    QByteArray m_destinationFileAlias;
};
