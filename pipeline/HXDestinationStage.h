#pragma once
// The destination stage: owns the deliverers and carries out every upload run
// of its document. A run answers its request exactly once: the skipped
// notification when it delivers nothing, otherwise the all-files-delivered
// notification, success or failure. Runs are asynchronous: the pre-delivery
// script has ended before the pipeline runs, and each file is handed on only
// when the deliverer has reported the one before.

#include "pipeline/HXDeliverer.h"
#include "pipeline/HXStage.h"
#include "platform/NotificationCenter.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class HXComposer;
class QMimeData;
class ScriptRun;

class HXDestinationStage : public HXStage
{
    Q_OBJECT
public:
    static inline const QString DelivererKey = QStringLiteral("delivererkey");
    static inline const QString PreDeliverScriptPathNameKey =
        QStringLiteral("preDeliverScriptPathNameKey");
    static inline const QString PreDeliverScriptAliasKey =
        QStringLiteral("preDeliverScriptAliasKey");
    static inline const QString PostDeliverScriptPathNameKey =
        QStringLiteral("postDeliverScriptPathNameKey");
    static inline const QString PostDeliverScriptAliasKey =
        QStringLiteral("postDeliverScriptAliasKey");
    static inline const QString ScheduledTransferKey = QStringLiteral("scheduledTransfer");
    static inline const QString LastImageKey = QStringLiteral("HalvixLastImagekey");

    // A file refused without a report, when the deliverer left no code of its own.
    static constexpr qint32 RefusedFileError = -36;
    // The failure code logged for a delivery script that is not found.
    static constexpr qint32 ScriptNotFoundError = -43;

    enum class Script
    {
        PreDelivery,
        PostDelivery
    };

    struct QueueEntry
    {
        QString filePath;
        bool usePermutations = false;
    };

    HXDestinationStage();
    ~HXDestinationStage() override;

    // Builds the deliverer list and selects the FTP deliverer when none is set.
    void setToDefaults();
    // Stops observing and shuts every deliverer down; a running script is stopped.
    void shutdown() override;
    QStringList documentSaved() override;
    // Observes the document's requests and the deliverers' reports, for that document only.
    void setDocument(CamDocument* document) override;

    QString displayName() const override;
    // Stages are not copied: answers none.
    std::shared_ptr<HXStage> copy() const override;

    // The deliverer list; a deliverer's scripting index is its place here.
    const DelivererList& deliverers() const { return m_deliverers; }
    // Keeps the new list and shuts down every deliverer that the new list lacks.
    void setDeliverers(DelivererList deliverers);
    HXDeliverer* curDeliverer() const { return m_curDeliverer.get(); }
    // Gives the deliverer the stage's document; the previous one keeps its own.
    void setCurDeliverer(DelivererPtr deliverer);
    // Puts a deliverer read from a file in the place of the one of the same
    // display name, which is shut down.
    void replaceDeliverer(const DelivererPtr& deliverer);
    // FTP, SFTP and local folder, each with the stage as its container.
    DelivererList buildDelivererArray();
    // The last deliverer of that display name, or none.
    DelivererPtr delivererWithName(const QString& displayName) const;

    // The pop-up's action and the undo target: makes the deliverer of that name current.
    void delivererChanged(const QString& displayName);
    // Scripting: "activeDeliverer" and the "deliverers" elements.
    HXDeliverer* activeDeliverer() const { return curDeliverer(); }
    void setActiveDeliverer(HXDeliverer* deliverer);
    HXDeliverer* valueInDeliverersAtIndex(int index) const;

    // The current deliverer keeps the stage's error code.
    qint32 lastError() const override;
    void setLastError(qint32 code) override;
    QString messageForError(qint32 code) const override;

    // Delivery scripts. Reading follows a moved script through its alias record;
    // a script that is not found is kept. Writing expands a leading tilde; an
    // empty path, or one at which nothing exists, clears the script. No undo.
    QString preDeliveryScriptPath() { return scriptPath(Script::PreDelivery); }
    void setPreDeliveryScriptPath(const QString& path) { setScriptPath(Script::PreDelivery, path); }
    QString postDeliveryScriptPath() { return scriptPath(Script::PostDelivery); }
    void setPostDeliveryScriptPath(const QString& path)
    {
        setScriptPath(Script::PostDelivery, path);
    }
    QString scriptPath(Script script);
    // Sets the script and records it as chosen on this account: only chosen
    // scripts run, so a document from elsewhere runs no program of its own.
    void setScriptPath(Script script, const QString& path);
    // True without a script; else whether this account chose the file now there.
    bool isScriptChosen(Script script);
    QByteArray scriptAlias(Script script) const { return slot(script).alias; }

    // Drops on the script wells: the first file, when it is an application.
    bool canHandleDrag(const QMimeData* data) const;
    void handleDrag(const QMimeData* data, Script script);
    // Whether a file may be chosen as a delivery script.
    static bool isScriptFile(const QString& path);

    // The run.
    bool transferInProgress() const { return m_transferInProgress; }
    void setTransferInProgress(bool inProgress) { m_transferInProgress = inProgress; }
    // From the accepted request to its answer, including the scripts and the pipeline.
    bool runInProgress() const { return m_runInProgress; }
    QImage lastImage() const { return m_lastImage; }
    void setLastImage(const QImage& image) { m_lastImage = image; }
    const std::vector<QueueEntry>& transferFilesArray() const { return m_transferFilesArray; }
    // Whether the error of the last delivery is to be shown.
    bool uploadErrorShown() const { return m_uploadErrorShown; }

    // Queues the document's files and hands the first on; nothing during a run.
    void doIt(bool forUpload) override;
    void deliverNextFile();
    // The remote names the current deliverer's numbering gives the document's first file.
    std::optional<QStringList> listOfPermutatedFilenames() const;
    // Asks the deliverer of the file in transfer to stop; the run ends with its report.
    void abortTransfer();

    // Notification handlers.
    void deliverNow(const Notification& notification);
    void deliverTest(const Notification& notification);
    void transferHasCompleted(const Notification& notification);

signals:
    // The window's error button and last-upload line follow these.
    void uploadErrorShownChanged(bool shown);
    void lastUploadChanged(const QString& text);

protected:
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    struct ScriptSlot
    {
        QString path;
        QByteArray alias;
    };
    struct InFlight
    {
        QString path;
        DelivererPtr deliverer;
        quint64 serial = 0;
        bool reported = false;
    };

    ScriptSlot& slot(Script script)
    {
        return script == Script::PreDelivery ? m_preDeliverScript : m_postDeliverScript;
    }
    const ScriptSlot& slot(Script script) const
    {
        return script == Script::PreDelivery ? m_preDeliverScript : m_postDeliverScript;
    }
    void observe(CamDocument* document);
    void refreshAllViews();
    void setUploadErrorShown(bool shown);

    // Runs the script, if one is set, then `next` (also when it fails).
    void runScript(Script script, std::function<void()> next);
    void preProcess(std::function<void()> next) { runScript(Script::PreDelivery, std::move(next)); }
    void postProcess() { runScript(Script::PostDelivery, nullptr); }
    void runPipelineForUpload();
    void queueFiles(bool encodeFailed);
    HXComposer* currentComposer() const;
    // One file's outcome, read from the deliverer it was handed to.
    void fileEnded(const QString& path, qint32 code, const HXDeliverer* deliverer);
    void endRun();
    void answerSkipped();

    bool m_transferInProgress = false;
    bool m_scheduledTransfer = false;
    bool m_runInProgress = false;
    bool m_uploadErrorShown = false;
    DelivererList m_deliverers;
    DelivererPtr m_curDeliverer;
    ScriptSlot m_preDeliverScript;
    ScriptSlot m_postDeliverScript;
    std::vector<QueueEntry> m_transferFilesArray;
    QImage m_lastImage;
    InFlight m_inFlight;
    quint64 m_handOffSerial = 0;
    QPointer<ScriptRun> m_preScriptRun;
    CamDocument* m_observed = nullptr;
    std::vector<ObserverToken> m_observers;
};
