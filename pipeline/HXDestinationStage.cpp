/*
 * Runs a delivery from request to answer and keeps the list of deliverers with the one in use. A
 * DeliverNow notification leads through preProcess to the pipeline, then queueFiles fills a queue
 * that deliverNextFile hands over one file at a time. Each report comes back through
 * transferHasCompleted to fileEnded, which hands over the next file or closes the run in endRun.
 * Two flags guard this: m_runInProgress spans the whole run, m_transferInProgress only the work on
 * the queue. Errors are kept in the current deliverer, and an archive holds that deliverer plus
 * the two script choices.
 */
#include "pipeline/HXDestinationStage.h"

#include "fileinfo/AliasUtilities.h"
#include "fileinfo/FileAttributeInfo.h"
#include "pipeline/CamDocument.h"
#include "pipeline/FamilyRegistry.h"
#include "pipeline/HXComposer.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Preferences.h"
#include "platform/ScriptRunner.h"
#include "platform/ScriptTrust.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace {
constexpr quint32 CompiledScriptFileType = fourCharCode("osas");
} // namespace

HXDestinationStage::HXDestinationStage()
{
    setToDefaults();
}

HXDestinationStage::~HXDestinationStage()
{
    // Observers go first, since their callbacks capture this and must not fire while the rest is
    // taken down. The empty list at the end makes setDeliverers shut down each deliverer still
    // held.
    m_observers.clear();
    if (m_preScriptRun) m_preScriptRun->cancel();
    m_inFlight = InFlight();
    m_curDeliverer.reset();
    setDeliverers({});
}

void HXDestinationStage::setToDefaults()
{
    // Both steps act only when something is missing, so a later call keeps an existing list and
    // choice.
    if (m_deliverers.empty()) setDeliverers(buildDelivererArray());
    if (!m_curDeliverer)
        setCurDeliverer(delivererWithName(Strings::localized(QStringLiteral("QRM_DELIVERER_FTP"))));
}

void HXDestinationStage::shutdown()
{
    m_observers.clear();
    // Forgotten so that a later setDocument with the same document registers the observers again.
    m_observed = nullptr;
    // The run is abandoned: its continuation would reach a document that is going.
    if (m_preScriptRun) m_preScriptRun->cancel();
    for (const auto& deliverer : m_deliverers)
        if (deliverer) deliverer->shutdown();
    HXStage::shutdown();
}

void HXDestinationStage::setDocument(CamDocument* document)
{
    // Compared with m_observed rather than document(), so setting the same document twice does not
    // register the observers twice. Only the current deliverer gets the document here; another one
    // gets it in setCurDeliverer when it is chosen.
    if (document != m_observed) observe(document);
    HXStage::setDocument(document);
    if (m_curDeliverer) m_curDeliverer->setDocument(document);
}

void HXDestinationStage::observe(CamDocument* document)
{
    // The old registrations are dropped before anything else, so a null document leaves the stage
    // observing nothing.
    m_observers.clear();
    m_observed = document;
    if (!document) return;
    auto& center = NotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(Notify::DeliverNow, document,
                                             [this](const Notification& n) { deliverNow(n); }));
    m_observers.push_back(center.addObserver(Notify::DeliverTest, document,
                                             [this](const Notification& n) { deliverTest(n); }));
    m_observers.push_back(
        center.addObserver(DelivererCompletedNotification, document,
                           [this](const Notification& n) { transferHasCompleted(n); }));
}

QString HXDestinationStage::displayName() const
{
    return Strings::localized(TabLabel::Destination);
}

// Answers null: this stage is not duplicated, so a caller must check the result.
std::shared_ptr<HXStage> HXDestinationStage::copy() const
{
    return nullptr;
}

// Deliverers ------------------------------------------------------------------

void HXDestinationStage::setDeliverers(DelivererList deliverers)
{
    // The old list is held locally while its members are shut down, which keeps them alive for the
    // calls. A deliverer present in both lists is left running, and the current one is dropped
    // when the new list lacks it.
    const DelivererList old = std::exchange(m_deliverers, std::move(deliverers));
    if (m_curDeliverer &&
        std::find(m_deliverers.begin(), m_deliverers.end(), m_curDeliverer) == m_deliverers.end())
        m_curDeliverer.reset();
    for (const auto& deliverer : old)
        if (deliverer &&
            std::find(m_deliverers.begin(), m_deliverers.end(), deliverer) == m_deliverers.end())
            deliverer->shutdown();
}

void HXDestinationStage::setCurDeliverer(DelivererPtr deliverer)
{
    m_curDeliverer = std::move(deliverer);
    if (m_curDeliverer) m_curDeliverer->setDocument(document());
}

// Puts the deliverer in the place of the first other member with the same display name. When no
// name matches, the list stays as it was and the deliverer is not in it, which decodeOwnLevel
// checks for. If the replaced member was current, setDeliverers leaves no current one, so the
// caller has to choose again.
void HXDestinationStage::replaceDeliverer(const DelivererPtr& deliverer)
{
    if (!deliverer) return;
    DelivererList list = m_deliverers;
    const QString name = deliverer->displayName();
    for (auto& member : list) {
        if (member && member != deliverer && member->displayName() == name) {
            member = deliverer;
            break;
        }
    }
    deliverer->setContainer(this);
    // Only the replaced deliverer leaves the list, so only it is shut down.
    setDeliverers(std::move(list));
}

DelivererList HXDestinationStage::buildDelivererArray()
{
    DelivererList list = FamilyRegistry::makeDeliverers();
    for (const auto& deliverer : list)
        deliverer->setContainer(this);
    return list;
}

// Searches from the end, so of two deliverers with the same name the later one is found.
DelivererPtr HXDestinationStage::delivererWithName(const QString& displayName) const
{
    for (auto it = m_deliverers.rbegin(); it != m_deliverers.rend(); ++it)
        if (*it && (*it)->displayName() == displayName) return *it;
    return nullptr;
}

// Switches by name and registers the way back. The undo step calls this same method with the
// previous name, which registers a step in turn, and that makes redo work. An empty or unknown
// name leaves the stage without a current deliverer.
void HXDestinationStage::delivererChanged(const QString& displayName)
{
    CamDocument* doc = document();
    if (doc) {
        const QString previous = m_curDeliverer ? m_curDeliverer->displayName() : QString();
        // The step may outlive the stage in the document's undo manager; the guarded pointer turns
        // it into nothing then.
        QPointer<HXDestinationStage> self(this);
        doc->undoManager().registerUndo(this, [self, previous] {
            if (self) self->delivererChanged(previous);
        });
    }
    // Not blocked during a run: the files still queued go to the new deliverer.
    setCurDeliverer(delivererWithName(displayName));
    refreshAllViews();
    if (doc)
        doc->undoManager().setActionName(
            Strings::localized(QStringLiteral("UNDO_DESTINATION_DELIVERER")));
}

void HXDestinationStage::setActiveDeliverer(HXDeliverer* deliverer)
{
    // Choosing the current deliverer again must not leave an empty undo step.
    if (deliverer == m_curDeliverer.get()) return;
    delivererChanged(deliverer ? deliverer->displayName() : QString());
}

HXDeliverer* HXDestinationStage::valueInDeliverersAtIndex(int index) const
{
    // The sign is tested before the cast, since -1 as a size_t would become a huge index.
    if (index < 0 || size_t(index) >= m_deliverers.size()) return nullptr;
    return m_deliverers[size_t(index)].get();
}

void HXDestinationStage::refreshAllViews()
{
    if (m_curDeliverer) m_curDeliverer->refreshViews();
    refreshViews();
}

qint32 HXDestinationStage::lastError() const
{
    return m_curDeliverer ? m_curDeliverer->lastError() : HXStage::lastError();
}

// The code goes to the current deliverer, where lastError reads it; the stage's own value is
// always zeroed, so no old error shows up once there is no deliverer. Without a deliverer the code
// is dropped.
void HXDestinationStage::setLastError(qint32 code)
{
    if (m_curDeliverer) m_curDeliverer->setLastError(code);
    HXStage::setLastError(0);
}

QString HXDestinationStage::messageForError(qint32 code) const
{
    return m_curDeliverer ? m_curDeliverer->messageForError(code) : HXStage::messageForError(code);
}

// Delivery scripts --------------------------------------------------------------

QString HXDestinationStage::scriptPath(Script script)
{
    ScriptSlot& s = slot(script);
    if (s.path.isEmpty()) return QStringLiteral("");
    if (QFileInfo::exists(s.path)) return s.path;
    if (!s.alias.isEmpty()) {
        const QString resolved = AU_GetPathFromAliasObject(s.alias);
        if (!resolved.isEmpty() && QFileInfo::exists(resolved)) {
            s.path = resolved;
            return resolved;
        }
    }
    // Kept: a volume not mounted yet or a script being saved may be back soon;
    // a run reports it as not found.
    return s.path;
}

void HXDestinationStage::setScriptPath(Script script, const QString& path)
{
    QString expanded = path.isEmpty() ? QString() : HXDeliverer::expandTilde(path);
    // A path with no file behind it counts as no choice and clears the slot, alias included.
    if (!expanded.isEmpty() && !QFileInfo::exists(expanded)) expanded.clear();
    ScriptSlot& s = slot(script);
    // Done before the comparison below, so choosing the same file again still records the choice
    // with ScriptTrust.
    if (!expanded.isEmpty()) ScriptTrust::trust(expanded);
    if (expanded == s.path) {
        refreshViews();
        return;
    }
    s.path = expanded;
    s.alias = expanded.isEmpty() ? QByteArray() : AU_CreateAliasObjectFromPath(expanded);
    refreshViews();
}

// No script at all counts as chosen, because there is nothing to ask the user about.
bool HXDestinationStage::isScriptChosen(Script script)
{
    const QString path = scriptPath(script);
    return path.isEmpty() || ScriptTrust::isTrusted(path);
}

bool HXDestinationStage::isScriptFile(const QString& path)
{
    const auto info = LocalFileAttributeInfo::fileAttributesInfoWithPath(path);
    if (!info) return false;
    const quint32 type = info->fileHFSType();
    return type == ApplicationFileType || type == CompiledScriptFileType;
}

namespace {
QString firstDroppedPath(const QMimeData* data)
{
    // Only the first URL counts: of two dropped files the second is ignored, and a first URL that
    // is not a local file refuses the drop.
    if (!data || !data->hasUrls()) return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return QString();
    return urls.first().toLocalFile();
}
} // namespace

bool HXDestinationStage::canHandleDrag(const QMimeData* data) const
{
    const QString path = firstDroppedPath(data);
    return !path.isEmpty() && isScriptFile(path);
}

void HXDestinationStage::handleDrag(const QMimeData* data, Script script)
{
    const QString path = firstDroppedPath(data);
    if (!path.isEmpty()) setScriptPath(script, path);
}

// Runs the script and then calls the continuation. A script that is missing, not accepted or
// ending with an error is logged, but the continuation still follows, so a delivery goes on
// without it. Dropping that call on one of these paths would leave m_runInProgress set and block
// later requests.
void HXDestinationStage::runScript(Script script, std::function<void()> next)
{
    const QString path = scriptPath(script);
    if (path.isEmpty()) {
        if (next) next();
        return;
    }
    const QString key = script == Script::PreDelivery ? QStringLiteral("PRE_SCRIPT_FAIL")
                                                      : QStringLiteral("POST_SCRIPT_FAIL");
    // The path is captured by value, as the callback may run after this method has returned and
    // the slot may have changed by then.
    auto logFailure = [this, key, path](int status) {
        if (CamDocument* doc = document())
            doc->postLog(Strings::localized(key).arg(QString::number(status), path));
    };
    if (!QFileInfo::exists(path)) {
        logFailure(ScriptNotFoundError);
        if (next) next();
        return;
    }
    if (!ScriptTrust::isTrusted(path)) {
        if (CamDocument* doc = document())
            doc->postLog(Strings::localized(QStringLiteral("LOG_SCRIPT_NOT_CHOSEN")).arg(path));
        refreshViews();
        if (next) next();
        return;
    }
    ScriptRun* run = RunScriptAtPath(
        path,
        [logFailure, next](int status) {
            if (status != 0) logFailure(status);
            if (next) next();
        },
        this);
    // Only the run before delivery is remembered, for shutdown and the destructor to cancel; it
    // holds back the pipeline.
    if (script == Script::PreDelivery) m_preScriptRun = run;
}

// The run ----------------------------------------------------------------------

void HXDestinationStage::deliverNow(const Notification& notification)
{
    // A request during a run is part of it and shares its answer.
    if (m_runInProgress || !document()) return;
    // Set before the script starts, so a second request while it runs is already turned away.
    m_runInProgress = true;
    m_scheduledTransfer = notification.userInfo.value(ScheduledTransferKey).toBool();
    preProcess([this] { runPipelineForUpload(); });
}

void HXDestinationStage::runPipelineForUpload()
{
    m_preScriptRun = nullptr;
    CamDocument* doc = document();
    // The document may have gone while the script ran; the flag is cleared so the stage can take a
    // new request.
    if (!doc) {
        m_runInProgress = false;
        return;
    }
    // The format stage's error then tells of this run's encoding alone.
    HXStage* format = doc->stageWithName(Strings::localized(TabLabel::Format));
    if (format) format->clearLastError();
    // The run flag is still set here, so a doIt call reaching this stage during the processing
    // returns at once and the files are queued a single time, just below.
    doc->processToStage(this, true);
    queueFiles(format && format->lastError() != 0);
}

// Entry for an upload that did not begin with deliverNow; it queues the files the document already
// has, with no script before it.
void HXDestinationStage::doIt(bool forUpload)
{
    if (!forUpload || m_runInProgress || !document()) return;
    m_runInProgress = true;
    queueFiles(false);
}

HXComposer* HXDestinationStage::currentComposer() const
{
    CamDocument* doc = document();
    if (!doc) return nullptr;
    auto* format =
        dynamic_cast<HXFormatStage*>(doc->stageWithName(Strings::localized(TabLabel::Format)));
    return format ? format->curComposer() : nullptr;
}

// Decides how the run goes on: a failed encoding ends it through endRun, nothing to deliver ends
// it through answerSkipped, and otherwise the queue is filled and started. A composer can hold
// back a scheduled transfer, while a manual one goes ahead regardless.
void HXDestinationStage::queueFiles(bool encodeFailed)
{
    CamDocument* doc = document();
    if (encodeFailed) {
        // The format stage logged it; the run ends as failed, with the composer's text.
        HXStage* format = doc->stageWithName(Strings::localized(TabLabel::Format));
        doc->setUploadSize(0);
        doc->setUploadErrorStr(format->messageForError(format->lastError()));
        setUploadErrorShown(true);
        endRun();
        return;
    }
    HXComposer* composer = currentComposer();
    if (m_scheduledTransfer && composer && !composer->shouldDeliver()) {
        answerSkipped();
        return;
    }
    const bool permute = composer && composer->shouldPermute();
    if (composer) composer->prepareForUpload();

    const QStringList files = doc->files();
    const QStringList supplemental = doc->supplementalFiles();
    if (files.isEmpty() && supplemental.isEmpty()) {
        answerSkipped();
        return;
    }
    m_transferFilesArray.clear();
    for (const QString& path : files)
        m_transferFilesArray.push_back({path, permute});
    // Web pages and their images are never numbered.
    for (const QString& path : supplemental)
        m_transferFilesArray.push_back({path, false});
    // Starts the sum that fileEnded builds up: files of 1000 and 500 bytes end at 1500.
    doc->setUploadSize(0);
    m_transferInProgress = true;
    deliverNextFile();
}

void HXDestinationStage::deliverNextFile()
{
    if (m_transferFilesArray.empty()) return;
    // A copy, because fileEnded erases the front entry while this call may still be using it.
    const QueueEntry head = m_transferFilesArray.front();
    const DelivererPtr deliverer = m_curDeliverer;
    // Marks this hand-over. If the first file, serial 1, is reported inside transferFile,
    // fileEnded has already handed over the second as serial 2; back in the first call the serials
    // differ and it returns without failing the wrong file.
    const quint64 serial = ++m_handOffSerial;
    m_inFlight = InFlight{head.filePath, deliverer, serial, false};
    const bool accepted =
        deliverer && deliverer->transferFile(head.filePath, QFileInfo(head.filePath).fileName(),
                                             head.usePermutations, false);
    // A deliverer may report before it returns; then the report was handled.
    if (accepted || m_inFlight.serial != serial || m_inFlight.reported) return;

    // Refused without a report: a failed file, never a delivered one.
    qint32 code = deliverer ? deliverer->lastError() : 0;
    // A refusal with no code of its own needs one, since fileEnded takes 0 as delivered.
    if (code == 0) code = RefusedFileError;
    const QString message =
        deliverer ? deliverer->messageForError(code) : HXStage::messageForError(code);
    if (CamDocument* doc = document())
        doc->postLog(Strings::localized(QStringLiteral("UPLOAD_FAILED"))
                         .arg(QFileInfo(head.filePath).fileName(), message));
    fileEnded(head.filePath, code, deliverer.get());
}

void HXDestinationStage::transferHasCompleted(const Notification& notification)
{
    // Only the file in transfer of a running run is reported here; anything
    // else (a deliverer's own deliver command, a stray or repeated report) is not ours.
    if (!m_transferInProgress || m_inFlight.reported) return;
    const QString path = notification.userInfo.value(FilePathKey).toString();
    if (path.isEmpty() || path != m_inFlight.path) return;
    // The deliverer that took the file is asked, not the current one, which may have been switched
    // during the transfer.
    const DelivererPtr deliverer = m_inFlight.deliverer;
    qint32 code = deliverer ? deliverer->lastError() : RefusedFileError;
    fileEnded(path, code, deliverer.get());
}

// Settles one file, whether reported or refused. A delivered file adds its size and lets the queue
// go on; a failed one empties the queue, so the files behind it are not tried.
void HXDestinationStage::fileEnded(const QString& path, qint32 code, const HXDeliverer* deliverer)
{
    // Set first, so a repeated report for this file is ignored by transferHasCompleted.
    m_inFlight.reported = true;
    CamDocument* doc = document();
    if (!doc) return;
    // The front is compared because abortTransfer may have emptied the queue while this file was
    // still under way.
    if (!m_transferFilesArray.empty() && m_transferFilesArray.front().filePath == path)
        m_transferFilesArray.erase(m_transferFilesArray.begin());

    if (code == 0) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            doc->setUploadSize(doc->uploadSize() + st.st_size);
        // The picture the composer wrote this file from: decoding the file again
        // would cost as much as encoding it did.
        if (doc->files().contains(path)) m_lastImage = doc->lastImageForUpload();
        setUploadErrorShown(false);
        if (m_transferFilesArray.empty()) {
            const QDateTime now = QDateTime::currentDateTime();
            emit lastUploadChanged(Strings::localized(QStringLiteral("STATUS_LASTUPLOAD"))
                                       .arg(Preferences::formatDate(now)));
            doc->setLastUploadDate(now);
        }
    } else {
        // The text first: the window shows it with the button.
        doc->setUploadErrorStr(deliverer ? deliverer->messageForError(code)
                                         : HXStage::messageForError(code));
        setUploadErrorShown(true);
        m_transferFilesArray.clear();
    }

    if (!m_transferFilesArray.empty()) {
        deliverNextFile();
        return;
    }
    endRun();
}

// Closes a run that finished, failed or was aborted. The image is posted even when a later file
// failed, as long as one file from the document's own list was delivered. The order matters: the
// save comes while the run still counts as busy, then the flags fall, then the answer goes out,
// and the script after delivery comes last.
void HXDestinationStage::endRun()
{
    CamDocument* doc = document();
    const QImage delivered = std::exchange(m_lastImage, QImage());
    m_transferFilesArray.clear();
    // With an empty entry here, a late report matches no path and is ignored during the posts
    // below.
    m_inFlight = InFlight();
    doc->setLastUploadAttempt(QDateTime::currentDateTime());
    auto& center = NotificationCenter::defaultCenter();
    if (!delivered.isNull())
        center.post(Notify::LastImageDelivered, doc,
                    {{LastImageKey, QVariant::fromValue(delivered)}});
    if (m_scheduledTransfer &&
        Preferences::shared().preferencesBOOLFor(prefAutoSaveAfterScheduledUpload) &&
        !doc->fileName().isEmpty())
        doc->saveDocument();
    // The run is over before its answer, so an observer may start the next one.
    m_transferInProgress = false;
    m_runInProgress = false;
    center.post(Notify::AllFilesDelivered, doc);
    postProcess();
}

// Ends a run that had nothing to send. Unlike endRun it records no attempt and starts no script
// after delivery.
void HXDestinationStage::answerSkipped()
{
    m_runInProgress = false;
    NotificationCenter::defaultCenter().post(Notify::DeliverySkipped, document());
}

void HXDestinationStage::setUploadErrorShown(bool shown)
{
    m_uploadErrorShown = shown;
    emit uploadErrorShownChanged(shown);
}

void HXDestinationStage::abortTransfer()
{
    if (!m_transferInProgress) return;
    if (m_inFlight.deliverer && !m_inFlight.reported) m_inFlight.deliverer->abortTransfer();
    // The run ends when the file in transfer is reported.
    m_transferFilesArray.clear();
}

void HXDestinationStage::deliverTest(const Notification&)
{
    // A test is refused during a run, which may be using the same deliverer.
    if (m_runInProgress) return;
    if (m_curDeliverer) m_curDeliverer->transferTest();
}

std::optional<QStringList> HXDestinationStage::listOfPermutatedFilenames() const
{
    return m_curDeliverer ? m_curDeliverer->constructRangeOfPermutationFilenames() : std::nullopt;
}

// Archive ------------------------------------------------------------------------

QCborMap HXDestinationStage::encodeOwnLevel() const
{
    QCborMap level;
    // Only the current deliverer is stored; the settings of the others are not kept in the
    // archive. Empty script entries are left out, and reading then leaves those fields alone.
    if (m_curDeliverer) level.insert(DelivererKey, Archive::encodeObject(*m_curDeliverer));
    if (!m_preDeliverScript.path.isEmpty())
        level.insert(PreDeliverScriptPathNameKey, m_preDeliverScript.path);
    if (!m_preDeliverScript.alias.isEmpty())
        level.insert(PreDeliverScriptAliasKey, m_preDeliverScript.alias);
    if (!m_postDeliverScript.path.isEmpty())
        level.insert(PostDeliverScriptPathNameKey, m_postDeliverScript.path);
    if (!m_postDeliverScript.alias.isEmpty())
        level.insert(PostDeliverScriptAliasKey, m_postDeliverScript.alias);
    return level;
}

void HXDestinationStage::decodeOwnLevel(const DictReader& level)
{
    const auto stored = level.object<HXDeliverer>(DelivererKey);
    // A failed read stops before anything changes, so the deliverers and scripts stay as they
    // were.
    if (level.reader().failed()) return;
    if (stored) {
        replaceDeliverer(stored);
        // When no listed deliverer has the stored one's name, it was not taken in; it is shut down
        // and the current choice stays.
        if (std::find(m_deliverers.begin(), m_deliverers.end(), stored) != m_deliverers.end())
            setCurDeliverer(stored);
        else
            stored->shutdown();
    }
    // The paths are taken as stored, without telling ScriptTrust, so runScript's own check still
    // decides whether they run.
    if (auto v = level.string(PreDeliverScriptPathNameKey)) m_preDeliverScript.path = *v;
    if (auto v = level.bytes(PreDeliverScriptAliasKey)) m_preDeliverScript.alias = *v;
    if (auto v = level.string(PostDeliverScriptPathNameKey)) m_postDeliverScript.path = *v;
    if (auto v = level.bytes(PostDeliverScriptAliasKey)) m_postDeliverScript.alias = *v;
}

QStringList HXDestinationStage::documentSaved()
{
    QStringList problems;
    // Asks all deliverers, not just the current one, and joins their answers in list order.
    for (const auto& deliverer : m_deliverers)
        problems += deliverer->documentSaved();
    return problems;
}
