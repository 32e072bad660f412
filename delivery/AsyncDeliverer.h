#pragma once
// The delivery frame shared by the concrete deliverers, and their remote-name
// numbering. A file handed over without waiting is linked beside itself,
// recorded as active, delivered by a worker thread (or the deliverer's own
// session), moved to the completed list under the lock, and reported on the
// main thread: one log line, then DelivererCompletedNotification with the
// handed-in path. The report is queued to the main thread as the delivery
// ends; the completion timer also collects.
// Every worker holds the deliverer, so a closed document or a quit never leaves
// it on freed state; it touches only the file system, the numbering and the
// last error.

#include "delivery/PermutationNumbering.h"
#include "pipeline/HXDeliverer.h"

#include <QTimer>
#include <chrono>
#include <mutex>
#include <vector>

class AsyncDeliverer;

struct DeliveryRecord
{
    QString sourcePath;   // the temporary hard link that is delivered
    QString uploadPath;   // the destination
    QString originalPath; // the path that was handed in
    AsyncDeliverer* delegate = nullptr;
    bool result = false;
    qint32 errorCode = 0; // the last error the delivery left
    int serialNo = 0;
    bool permuteName = false;
    QString uploadSite;
    QString reportedPath; // the final path, when the deliverer knows it before the end
};
using DeliveryRecordPtr = std::shared_ptr<DeliveryRecord>;

class AsyncDeliverer : public HXDeliverer
{
    Q_OBJECT
public:
    explicit AsyncDeliverer(std::chrono::milliseconds completionPeriod);
    ~AsyncDeliverer() override;

    // Stops the completion timer; a running worker finishes on its own.
    void shutdown() override;
    bool isCompletionTimerActive() const { return m_completionTimer.isActive(); }

    // Clears the last error, then delivers to destinationPathFor(to): waiting,
    // or through a hard link and a worker. A link that cannot be made is
    // reported as a failed delivery and answered with false.
    bool transferFile(const QString& path, const QString& to, bool permuteName,
                      bool waitForCompletion) override;
    // Records the delivery and starts its worker. A request that duplicates a
    // listed record, or whose worker cannot start, is reported as failed at once
    // and answered with false.
    bool asynchronousFileDelivery(const QString& tempPath, const QString& destination,
                                  const QString& original, bool permuteName,
                                  AsyncDeliverer* completionDelegate);
    // The main-thread report of every completed record, in finishing order.
    void checkForCompletion();
    // Removes the temporary file, if any, and posts the completion notification.
    void fileDelivered(const QString& tempPath, const QString& original);

    // 1 when the destination can be used, 0 when not.
    virtual int verifyDestination() = 0;

    // Existence without following a final symbolic link: a dangling link exists.
    static bool realFileExistsAtPath(const QString& path, bool* isDirectory = nullptr,
                                     bool* isLink = nullptr);
    // Files carry no user lock flag here; nothing to clear.
    static bool unlockFileAtPath(const QString& path) { return true; }
    // The first free "<n><name>" beside `path`, the name shortened from the front
    // to keep such a name within 30 characters.
    QString createTempPathWithPath(const QString& path) const override;

    int activeDeliveryCount() const;
    int completedDeliveryCount() const;

    // Waits until no delivery worker of any deliverer runs, at most `timeout`;
    // answers whether none runs. Called at quit.
    static bool waitForAllWorkers(std::chrono::milliseconds timeout);
    static int runningWorkerCount();

    // Remote-name numbering.
    const PermutationNumbering& numbering() const { return m_numbering; }
    qint32 permutationType() const { return m_numbering.type(); }
    qint32 permutationFromValue() const { return m_numbering.fromValue(); }
    qint32 permutationToValue() const { return m_numbering.toValue(); }
    qint32 permutationNextValue() const { return m_numbering.nextValue(); }
    void setPermutationType(qint32 type) { m_numbering.setType(type); }
    void setPermutationFromValue(qint32 value) { m_numbering.setFromValue(value); }
    void setPermutationToValue(qint32 value) { m_numbering.setToValue(value); }
    void setPermutationNextValue(qint32 value) { m_numbering.setNextValue(value); }
    void setLastPermutationFilename(const QString& name) { m_numbering.setLastFilename(name); }
    void setNextPermutationFilename(const QString& name) { m_numbering.setNextFilename(name); }
    static QString constructFilenameFrom(const QString& name, qint32 number)
    {
        return PermutationNumbering::constructFilenameFrom(name, number);
    }
    QString constructNextPermutationFilenameFrom(const QString& name) const
    {
        return m_numbering.constructNextPermutationFilenameFrom(name);
    }
    std::optional<QStringList> constructRangeOfPermutationFilenames() const override;
    // The last and next numbered names, or "UNDEFINED" when none is stored.
    QString previousFilename() const;
    QString nextFilename() const;
    // Recomputes the next name from the document's first file.
    void updateNextPermutationFilename();
    // Numbering defaults: mode none, 0 to 0, the names undefined or made anew.
    void setPermutationDefaults();

    // The undoable edits of the editor (undo passes the old value back).
    void permutationTypeChanged(qint32 type);
    void permutationFromChanged(qint32 value);
    void permutationToChanged(qint32 value);
    void permutationNextChanged(qint32 value);

    // Scripting: nothing when unchanged, else the setter and a refresh; no undo.
    qint32 permutationMode() const { return permutationType(); }
    void setPermutationMode(qint32 value);
    qint32 permutationRangeLow() const { return permutationFromValue(); }
    void setPermutationRangeLow(qint32 value);
    qint32 permutationRangeHigh() const { return permutationToValue(); }
    void setPermutationRangeHigh(qint32 value);
    qint32 permutationRangeNext() const { return permutationNextValue(); }
    void setPermutationRangeNext(qint32 value);

    // Whether the format stage's composer allows numbered names; `composerName`
    // receives its name for the notice shown otherwise.
    bool canPermute(QString* composerName = nullptr) const;

protected:
    // Runs `work` on a worker thread that holds the deliverer, then `done` with
    // its answer on the main thread, unless the deliverer was shut down since.
    // False when no thread could start.
    bool runInBackground(std::function<qint32()> work, std::function<void(qint32)> done);

    // The full destination path of a remote name.
    virtual QString destinationPathFor(const QString& remoteName) const = 0;
    // Delivers one file on the calling thread; answers success, leaves the last
    // error set on failure.
    virtual bool deliverRecord(const DeliveryRecord& record) = 0;
    // Starts a recorded delivery: by default deliverRecord() on a worker thread.
    // A deliverer with a session of its own hands the record to it there and
    // ends it later with finishRecord().
    virtual void startDelivery(const DeliveryRecordPtr& record);
    // Moves an active record to the completed list; a record ends once.
    void finishRecord(const DeliveryRecordPtr& record, bool ok, qint32 error);
    DeliveryRecordPtr activeRecord(const QString& sourcePath, int serialNo) const;
    // The code of a failed local file operation.
    virtual qint32 errorForSystemError(int errorNumber) const { return errorNumber; }
    // The code of a request refused as a duplicate of a listed one.
    virtual qint32 refusedRequestError() const = 0;

    // The result lines of the document log.
    QString successLine(const QString& uploadPath, bool permuteName) const;
    QString failureLine(const QString& uploadPath, bool permuteName) const;
    // Writes the failure line, then reports the file (the log reads in order).
    void reportFailure(const QString& uploadPath, bool permuteName, const QString& original,
                       const QString& tempPath = QString());
    void postLog(const QString& line);

    // The numbering entries of the deliverer's own dictionary, under
    // "<prefix>PermutationTypeKey" and the like; read through the setters.
    void encodeNumbering(QCborMap& level, const QString& prefix) const;
    void decodeNumbering(const DictReader& level, const QString& prefix);
    void copyFrameInto(AsyncDeliverer& other) const;
    // After a successful numbered delivery to `deliveredPath` (any thread).
    void advancePermutation(const QString& deliveredPath) { m_numbering.advance(deliveredPath); }

private:
    void fileDeliveryThread(const DeliveryRecordPtr& record);
    void registerNumberingUndo(const char* actionKey, std::function<void()> undo);

    mutable std::recursive_mutex m_dataLock;
    std::vector<DeliveryRecordPtr> m_activeDeliveries;
    std::vector<DeliveryRecordPtr> m_completedDeliveries;
    QTimer m_completionTimer;
    bool m_isShutDown = false;
    PermutationNumbering m_numbering;
};
