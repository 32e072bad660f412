#pragma once
// Base of the destination stage's deliverers: the last error and transfer
// state, the links to the document and the stage, the first archive level, the
// error texts, the deliver command and default answers for every operation.

#include "platform/Archive.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

class CamDocument;
class HXDestinationStage;

// Posted on the main thread once per file handed to transferFile; object the
// document, user information FilePathKey = the path that was handed in and
// DelivererErrorKey = the deliverer's last error at that moment (0: delivered).
inline const QString DelivererCompletedNotification =
    QStringLiteral("DelivererCompletedNotification");
inline const QString FilePathKey = QStringLiteral("filePathKey");
inline const QString DelivererErrorKey = QStringLiteral("delivererErrorKey");

class HXDeliverer : public QObject,
                    public Archivable,
                    public std::enable_shared_from_this<HXDeliverer>
{
    Q_OBJECT
public:
    enum TransferState : qint32
    {
        TransferIdle = 0,
        TransferRunning = 1,
        TransferEnded = 5
    };

    HXDeliverer();
    ~HXDeliverer() override;

    // End of life: a concrete deliverer stops its completion timer.
    virtual void shutdown();
    // The document holding this deliverer was saved; answers what of the
    // deliverer's could not be kept, for the user.
    virtual QStringList documentSaved() { return {}; }

    // Set by a delivery worker while the main thread may read them.
    qint32 lastError() const { return m_lastError.load(); }
    void setLastError(qint32 code) { m_lastError.store(code); }
    void clearLastError() { setLastError(0); }
    qint32 transferState() const { return m_transferState.load(); }
    void setTransferState(qint32 state) { m_transferState.store(state); }

    CamDocument* document() const { return m_parentDocument; }
    virtual void setDocument(CamDocument* document) { m_parentDocument = document; }
    HXDestinationStage* container() const { return m_container; }
    void setContainer(HXDestinationStage* container) { m_container = container; }

    // The main table's text of "Error Code: <code>" (code 0 too), else "UNKNOWN_ERROR".
    virtual QString messageForError(qint32 code) const;

    virtual QString createTempPathWithPath(const QString& path) const { return QString(); }
    virtual std::optional<QStringList> constructRangeOfPermutationFilenames() const
    {
        return std::nullopt;
    }
    virtual bool transferFile(const QString& path, const QString& to, bool permuteName,
                              bool waitForCompletion)
    {
        return false;
    }
    virtual bool abortTransfer() { return false; }
    // Tests the destination without delivering anything. The answer comes as
    // transferTestEnded on the main thread: at once, or, for a test that waits
    // on a server, when its worker ends. False when no test could start.
    virtual bool transferTest() { return false; }
    // Asks a running test to stop; it still ends with transferTestEnded.
    virtual void cancelTransferTest() {}
    virtual bool transferTestRunning() const { return false; }
    virtual QString displayName() const { return QString(); }

    // The editor listens to these.
    void refreshViews() { emit viewsNeedRefresh(); }
    void applyViews() { emit viewsNeedApply(); }

    virtual std::shared_ptr<HXDeliverer> copy() const = 0;

    // The deliver command: the file at `fromPath` (a leading tilde expanded) is
    // copied beside itself and that copy delivered under the file's own name,
    // waiting. Answers the command's script error number and text.
    struct ScriptResult
    {
        int errorNumber = 0;
        QString errorString;
    };
    ScriptResult handleDeliverScriptCommand(const QString& fromPath);
    // The deliverer's index in its container's "deliverers", or -1 when it is not there.
    int scriptingIndex() const;

    static QString expandTilde(const QString& path);

    // Archive: the base level (last error, transfer state), then the deliverer's own.
    QString archiveClassName() const override
    {
        return QString::fromLatin1(metaObject()->className());
    }
    void encodeLevels(QCborArray& levels) const final;

    template <class T> static std::shared_ptr<Archivable> decodeDeliverer(ArchiveDecoder& decoder)
    {
        auto deliverer = std::make_shared<T>();
        HXDeliverer& base = *deliverer;
        base.decodeBaseLevel(decoder.nextLevel());
        if (decoder.reader().failed()) return nullptr;
        base.decodeOwnLevel(decoder.nextLevel());
        if (decoder.reader().failed()) return nullptr;
        return deliverer;
    }

    // A 32-bit integer entry; a value out of range fails the read.
    static std::optional<qint32> readInt32(const DictReader& level, const QString& key);

signals:
    void viewsNeedRefresh();
    void viewsNeedApply();
    // The result of a destination test, for the document's window: the code
    // (0 when the destination can be used) and the text for the user.
    void transferTestEnded(qint32 code, const QString& message);

protected:
    virtual QCborMap encodeOwnLevel() const { return QCborMap(); }
    virtual void decodeOwnLevel(const DictReader& level) {}
    void copyBaseInto(HXDeliverer& other) const;

private:
    void decodeBaseLevel(const DictReader& level);

    std::atomic<qint32> m_lastError{0};
    std::atomic<qint32> m_transferState{TransferIdle};
    CamDocument* m_parentDocument = nullptr;
    HXDestinationStage* m_container = nullptr;
};

using DelivererPtr = std::shared_ptr<HXDeliverer>;
using DelivererList = std::vector<DelivererPtr>;
