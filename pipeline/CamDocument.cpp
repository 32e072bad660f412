/*
 * Holds a capture document: an ordered chain of stages, a log, run statistics and the window that
 * shows them. An image is made by running the stages from the front up to a given one, and each
 * stage reaches back through its document pointer. Saving turns this state into one keyed map;
 * reading decodes and checks the whole map before it replaces anything. Stages are exchanged
 * through setStages, which shuts the old ones down first. Archive classes must be registered
 * before a document is read, which the constructor sees to.
 */
#include "pipeline/CamDocument.h"

#include "pipeline/FamilyRegistry.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDeliverer.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/HXMonitorStage.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {
// These strings are the keys inside saved files. Their uneven spelling has to stay, because a
// changed key would no longer find its value in existing documents.
const QString FormatKey = QStringLiteral("KF_1");
const QString StagesKey = QStringLiteral("stageskey");
const QString IntervalKey = QStringLiteral("intervalkey");
const QString OnlineKey = QStringLiteral("onlinekey");
const QString LogKey = QStringLiteral("logkey");
const QString ActiveTabKey = QStringLiteral("activeTabkey");
const QString LastUploadKey = QStringLiteral("lastUploadKey");
const QString LastUploadAttemptKey = QStringLiteral("lastUploadAttemptkey");
const QString WindowFrameKey = QStringLiteral("windowFrame");

// These two stages are made by name through FamilyRegistry and not by constructor, so either can
// be unavailable at run time.
const QString OverlayStageClass = QStringLiteral("HXOverlayStage");
const QString PageFormatStageClass = QStringLiteral("HXPageFormatStage");

// The classes of a document's stages, in their only valid order.
const std::vector<QString>& stageOrder()
{
    static const std::vector<QString> order{
        QStringLiteral("HXSourceStage"),   OverlayStageClass,
        QStringLiteral("HXFormatStage"),   PageFormatStageClass,
        QStringLiteral("HXScheduleStage"), QStringLiteral("HXDestinationStage"),
        QStringLiteral("HXMonitorStage")};
    return order;
}

QString classOf(const HXStage& stage)
{
    return QString::fromLatin1(stage.metaObject()->className());
}

// Documents of older versions have no page-format stage: it goes after the format stage.
void insertPageFormatStage(StageList& stages)
{
    // Source, overlay, format, schedule, destination, monitor gains the page-format stage at index
    // 3 and so reaches the seven of stageOrder. A list that has it there already is left alone, so
    // repeated calls add nothing. If the stage cannot be made, the list stays short and readRoot
    // refuses it.
    if (stages.size() < 3 || (stages.size() > 3 && classOf(*stages[3]) == PageFormatStageClass))
        return;
    if (auto stage = FamilyRegistry::makeStage(PageFormatStageClass))
        stages.insert(stages.begin() + 3, std::move(stage));
}

template <class T> void registerStage(const char* name)
{
    Archive::registerClass(QString::fromLatin1(name), &HXStage::decodeStage<T>);
}
} // namespace

// Ties the class names in an archive to their decoders. The once flag lets every constructor call
// this, even from several threads, while the registration runs a single time. The overlay and
// page-format stages are not registered here.
void CamDocument::registerArchiveClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerStage<HXSourceStage>("HXSourceStage");
        registerStage<HXFormatStage>("HXFormatStage");
        registerStage<HXScheduleStage>("HXScheduleStage");
        registerStage<HXDestinationStage>("HXDestinationStage");
        registerStage<HXMonitorStage>("HXMonitorStage");
        Archive::registerClass(QStringLiteral("GenericLog"), &GenericLog::decode);
        Archive::registerClass(QStringLiteral("GenericLogEntry"), &GenericLogEntry::decode);
    });
}

CamDocument::CamDocument()
{
    registerArchiveClasses();
    initDocData();
}

CamDocument::~CamDocument()
{
    // The window goes before the stages it shows.
    removeAllWindowControllers();
    m_files.clear();
    m_supplementalFiles.clear();
    m_image = QImage();
    // The stages shut down while the log is still attached, so a message posted during shutdown
    // still has somewhere to go.
    setStages(std::nullopt);
    // The log is shared and may outlive this document, so its back pointer is cleared before the
    // reference is dropped.
    if (m_documentLog) m_documentLog->setDocument(nullptr);
    m_documentLog.reset();
    m_uploadErrorStr.clear();
    m_lastImageForUpload = QImage();
    // The path is empty unless temporaryDirectory was called, so a document that never needed the
    // folder removes nothing.
    if (!m_tempFolderPath.isEmpty()) {
        QDir(m_tempFolderPath).removeRecursively();
        m_tempFolderPath.clear();
    }
}

void CamDocument::initDocData()
{
    setStages(buildStagesArray(this));
    setLog(std::make_shared<GenericLog>());
    m_activeTab = Strings::localized(TabLabel::Source);
    m_fileFormat = CurrentFileFormat;
}

// Builds the stages of a new document in the order stageOrder demands; a different order here
// would give documents that are refused when read back.
StageList CamDocument::buildStagesArray(CamDocument* document)
{
    StageList stages;
    auto add = [&](StagePtr stage) {
        // A family that did not register leaves its stage out; the document is then refused.
        if (!stage) return;
        stage->setDocument(document);
        stages.push_back(std::move(stage));
    };
    add(std::make_shared<HXSourceStage>());
    add(FamilyRegistry::makeStage(OverlayStageClass));
    add(std::make_shared<HXFormatStage>());
    add(FamilyRegistry::makeStage(PageFormatStageClass));
    add(std::make_shared<HXScheduleStage>());
    add(std::make_shared<HXDestinationStage>());
    add(std::make_shared<HXMonitorStage>());
    return stages;
}

// Replaces the whole chain; nullopt leaves it empty. The old stages are shut down while they are
// still in m_stages, and stagesChanged is emitted only when the new list is in place. The document
// pointer is not set here: buildStagesArray sets it beforehand, readRoot afterwards.
void CamDocument::setStages(std::optional<StageList> stages)
{
    if (stages) insertPageFormatStage(*stages);
    if (!m_stages.empty()) shutdownStages();
    m_stages = stages ? std::move(*stages) : StageList();
    emit stagesChanged();
}

void CamDocument::shutdownStages()
{
    // A copy: a stage's shutdown may lead back here.
    const StageList stages = m_stages;
    for (const auto& stage : stages)
        stage->shutdown();
}

HXStage* CamDocument::stageWithName(const QString& displayName) const
{
    for (const auto& stage : m_stages)
        if (stage->displayName() == displayName) return stage.get();
    return nullptr;
}

// The active tab is kept as a display name, so this is null whenever no stage bears that name.
HXStage* CamDocument::activeStage() const
{
    return stageWithName(m_activeTab);
}

HXStage* CamDocument::valueInStagesAtIndex(int index) const
{
    if (index < 0 || size_t(index) >= m_stages.size()) return nullptr;
    return m_stages[size_t(index)].get();
}

// Runs the stages before the target and not the target itself. A null target, or one that is not
// in the list, matches nothing, so the whole chain runs.
void CamDocument::processToStage(const HXStage* target, bool forUpload)
{
    // The count is read again before every step; a stage never stops the run.
    for (size_t i = 0; i < m_stages.size(); ++i) {
        // Holding a reference keeps the stage alive even if its doIt replaces the document's
        // stages.
        const StagePtr stage = m_stages[i];
        if (stage.get() == target) return;
        stage->doIt(forUpload);
    }
}

void CamDocument::processToStageWithName(const QString& displayName, bool forUpload)
{
    for (size_t i = 0; i < m_stages.size(); ++i) {
        const StagePtr stage = m_stages[i];
        if (stage->displayName() == displayName) return;
        stage->doIt(forUpload);
    }
}

// Run statistics are saved with the document, but a run is no edit of the
// user's: it does not mark the document changed, so closing an unattended
// camera's document asks nothing. A scheduled run saves them when asked to.
void CamDocument::setLastUploadDate(const QDateTime& date)
{
    m_lastUploadDate = date;
}

void CamDocument::setLastUploadAttempt(const QDateTime& date)
{
    m_lastUploadAttempt = date;
}

QImage CamDocument::blankImage()
{
    // Loaded from the resources once; the returned copies share its pixel data.
    static const QImage blank(QStringLiteral(":/images/Blank.png"));
    return blank;
}

QImage CamDocument::image() const
{
    return m_image.isNull() ? blankImage() : m_image;
}

// Runs the stages ahead of the one shown as the format tab, in upload mode, and then returns the
// current image, or the blank one when there is still none.
QImage CamDocument::freshImage()
{
    processToStageWithName(Strings::localized(TabLabel::Format), true);
    return image();
}

void CamDocument::setOnline(bool online)
{
    if (online == m_online) return;
    // The state changes before anything is posted, so observers that ask the document see the new
    // value. A call with the present state returned above and posts and logs nothing.
    m_online = online;
    if (online) {
        NotificationCenter::defaultCenter().post(Notify::ResetTransferTimer, this);
        postLog(Strings::localized(QStringLiteral("LOG_ONLINE")));
    } else {
        postLog(Strings::localized(QStringLiteral("LOG_OFFLINE")));
    }
    NotificationCenter::defaultCenter().post(Notify::OnlineStateChange, this);
}

void CamDocument::doResetTimer()
{
    NotificationCenter::defaultCenter().post(Notify::ResetTransferTimer, this);
}

void CamDocument::setNextUpload(const QString& text)
{
    // Repeating the same text emits no signal.
    if (text == m_nextUpload) return;
    m_nextUpload = text;
    emit nextUploadChanged(text);
}

void CamDocument::setLog(std::shared_ptr<GenericLog> log)
{
    // The old log loses its back pointer, as others may still hold it. Setting the same log again
    // skips that step.
    if (m_documentLog && m_documentLog != log) m_documentLog->setDocument(nullptr);
    m_documentLog = std::move(log);
    if (m_documentLog) m_documentLog->setDocument(this);
}

void CamDocument::postLog(const QString& message)
{
    // Log lines tell what happened; like the run statistics they are no edit.
    if (m_documentLog) m_documentLog->addLogMessage(message);
}

QRectF CamDocument::frameForNewWindow(const QRectF& proposed, const QSizeF& minimum,
                                      bool remember) const
{
    // An empty rectangle stands for no saved frame.
    if (!remember || m_savedWindowFrame == QRectF()) return proposed;
    QRectF frame = m_savedWindowFrame;
    // Growing keeps the top left corner: a saved 300 by 200 frame with a minimum of 400 by 300
    // opens as 400 by 300 at the same place.
    if (frame.width() < minimum.width()) frame.setWidth(minimum.width());
    if (frame.height() < minimum.height()) frame.setHeight(minimum.height());
    return frame;
}

// Creates the folder on the first call and returns the same path from then on. The destructor
// deletes it with all its contents, so nothing that must outlast the document belongs there.
QString CamDocument::temporaryDirectory()
{
    if (m_tempFolderPath.isEmpty()) {
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_tempFolderPath = QDir::tempPath() + QLatin1Char('/') + name;
        // Private: the system's temporary folder is shared by every user.
        if (::mkdir(QFile::encodeName(m_tempFolderPath).constData(), 0700) != 0)
            SystemLog::write(
                QStringLiteral("Cannot create the temporary folder %1: %2")
                    .arg(m_tempFolderPath, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return m_tempFolderPath;
}

QString CamDocument::lastUploaded() const
{
    return m_lastUploadDate.isValid() ? Preferences::formatDate(m_lastUploadDate) : QString();
}

QString CamDocument::lastAttempted() const
{
    return m_lastUploadAttempt.isValid() ? Preferences::formatDate(m_lastUploadAttempt) : QString();
}

namespace {
// A static inside a function is constructed on first use, so the factory can be set at any point
// of program start. It is shared by all documents.
CamDocument::WindowFactory& windowFactory()
{
    static CamDocument::WindowFactory factory;
    return factory;
}
} // namespace

void CamDocument::setWindowControllerFactory(WindowFactory factory)
{
    windowFactory() = std::move(factory);
}

void CamDocument::setLogWindowHook(LogWindowHook hook)
{
    GenericLog::setWindowFactory(std::move(hook));
}

// Without a factory, or when it returns null, the document simply stays without a window. The
// other methods test m_mainController for this reason.
void CamDocument::makeWindowControllers()
{
    if (!windowFactory()) return;
    CamWindowLink* controller = windowFactory()(*this);
    if (!controller) return;
    m_mainController = controller;
    addWindowController(controller);
    controller->setup();
    const bool remember = Preferences::shared().preferencesBOOLFor(prefRememberWindowSizeAndPos);
    // The frame is set only after setup, and the resize handler is then called by hand so that the
    // window adapts to it.
    if (remember && m_savedWindowFrame != QRectF()) {
        controller->setWindowFrame(
            frameForNewWindow(controller->windowFrame(), controller->minimumWindowSize(), true));
        controller->windowDidResize();
    }
    // Whatever setup and resizing marked as changed is no edit of the user's, so the mark is
    // cleared at the very end.
    updateChangeCount(ChangeCleared);
}

void CamDocument::removeWindowController(WindowController* controller)
{
    Document::removeWindowController(controller);
    // The pointer is dropped so that later calls, such as encodeRoot or doUploadNow, do not reach
    // a window that is gone.
    if (controller == m_mainController) m_mainController = nullptr;
    // The log window goes with any of the document's windows; the next show makes a new one.
    if (m_documentLog) m_documentLog->closeLogWindow();
}

void CamDocument::setActiveStage(HXStage* stage)
{
    if (m_mainController && stage) m_mainController->setTabByLabel(stage->displayName());
}

void CamDocument::doUploadNow()
{
    if (m_mainController) m_mainController->uploadNow();
}

bool CamDocument::showLog()
{
    // The name is set anew on each call, because the document's display name may have changed
    // since the last.
    if (m_documentLog)
        m_documentLog->setName(Strings::localized(QStringLiteral("CAM_LOG")).arg(displayName()));
    return m_documentLog && m_documentLog->showLogWindow();
}

bool CamDocument::revertToSavedFromFile(const QString& path, const QString& type)
{
    // A failed read has changed nothing in the document, so the window needs no refresh then.
    if (!readFromFile(path, type)) return false;
    if (m_mainController) m_mainController->applyDocumentSettings();
    return true;
}

// Values that are not there are left out instead of being written empty; readRoot takes a missing
// key as no value.
QCborMap CamDocument::encodeRoot() const
{
    QCborMap root;
    root.insert(FormatKey, CurrentFileFormat);
    if (!m_stages.empty()) root.insert(StagesKey, Archive::encodeObjectList(m_stages));
    root.insert(IntervalKey, m_interval);
    root.insert(OnlineKey, m_online);
    if (m_documentLog) root.insert(LogKey, Archive::encodeObject(*m_documentLog));
    root.insert(ActiveTabKey, m_activeTab);
    if (m_lastUploadDate.isValid())
        root.insert(LastUploadKey, Archive::encodeDate(m_lastUploadDate));
    if (m_lastUploadAttempt.isValid())
        root.insert(LastUploadAttemptKey, Archive::encodeDate(m_lastUploadAttempt));
    // An open window's present frame wins over the one read earlier. Without a window the earlier
    // frame is written again, so saving does not lose it.
    if (m_mainController)
        root.insert(WindowFrameKey, Geometry::stringFromRect(m_mainController->windowFrame()));
    else if (m_savedWindowFrame != QRectF())
        root.insert(WindowFrameKey, Geometry::stringFromRect(m_savedWindowFrame));
    return root;
}

bool CamDocument::writeToFile(const QString& path, const QString&)
{
    QString error;
    if (!Archive::writeFile(path, encodeRoot(), &error)) {
        setLastFileError(QStringLiteral("The document could not be saved: %1").arg(error));
        return false;
    }
    // By now the file is written, so problems the stages report become a warning and not a failed
    // save. With no problems the joined text is empty, which replaces any earlier warning.
    QStringList problems;
    for (const auto& stage : m_stages)
        problems += stage->documentSaved();
    setSaveWarning(problems.join(QLatin1Char('\n')));
    return true;
}

bool CamDocument::readFromFile(const QString& path, const QString&)
{
    QString error;
    const auto root = Archive::openFile(path, &error);
    if (!root || !readRoot(*root, &error)) {
        setLastFileError(QStringLiteral("The document “%1” could not be read: %2")
                             .arg(QFileInfo(path).fileName(), error));
        return false;
    }
    return true;
}

bool CamDocument::readRoot(const QCborValue& root, QString* error)
{
    return readRoot(ArchiveValue(root), error);
}

bool CamDocument::readRoot(const ArchiveValue& rootValue, QString* error)
{
    if (!rootValue.isMap()) {
        if (error) *error = QStringLiteral("the file holds no document.");
        return false;
    }
    // Everything is read and checked before anything of the document changes.
    ArchiveReader reader;
    const DictReader root(rootValue, reader, QStringLiteral("document"));
    // Each value is optional, so a missing key is no error in itself; faults gather in the reader
    // and are judged together further down.
    const auto format = root.integer(FormatKey);
    auto stages = root.objectList<HXStage>(StagesKey);
    const auto interval = root.number(IntervalKey);
    const auto online = root.boolean(OnlineKey);
    const auto log = root.object<GenericLog>(LogKey);
    const auto activeTab = root.string(ActiveTabKey);
    const auto lastUpload = root.date(LastUploadKey);
    const auto lastAttempt = root.date(LastUploadAttemptKey);
    const auto frameText = root.string(WindowFrameKey);
    if (root.has(LogKey) && !log && !reader.failed())
        reader.fail(QStringLiteral("document.logkey: no log"));

    if (stages && !reader.failed()) {
        // Done before the check, so that a six-stage document of the older kind can pass the
        // comparison with the seven expected classes.
        insertPageFormatStage(*stages);
        const auto& order = stageOrder();
        // The sizes are compared first, and the loop stops at the first mismatch, so no index runs
        // past the shorter list.
        bool valid = stages->size() == order.size();
        for (size_t i = 0; valid && i < order.size(); ++i) {
            valid = classOf(*(*stages)[i]) == order[i];
        }
        if (!valid) reader.fail(QStringLiteral("the stages are not those of a capture document."));
    }
    if (reader.failed()) {
        // The decoded stages never reached the document, so they are shut down here; setStages
        // will not do it for them.
        if (stages)
            for (const auto& stage : *stages)
                stage->shutdown();
        if (error) *error = reader.error();
        return false;
    }

    reader.accept();
    // A file without a format number counts as the older format.
    m_fileFormat = format ? qint32(*format) : OlderFileFormat;
    // From here on the document changes. A file without stages keeps the present ones, and the
    // other optional values work alike, except the window frame, which is emptied when absent.
    if (stages) {
        setStages(std::move(*stages));
        for (const auto& stage : m_stages)
            stage->setDocument(this);
    }
    if (interval) m_interval = *interval;
    // Comes before setLog, so a change of the online state is logged in the log being replaced and
    // adds no line to the one just read.
    if (online) setOnline(*online);
    if (log) setLog(log);
    if (activeTab) setActiveTab(*activeTab);
    if (lastUpload) setLastUploadDate(*lastUpload);
    if (lastAttempt) setLastUploadAttempt(*lastAttempt);
    m_savedWindowFrame = frameText ? Geometry::rectFromString(*frameText) : QRectF();
    // The setters above may have marked the document changed, yet it now matches its file.
    updateChangeCount(ChangeCleared);
    return true;
}
