#include "delivery/AsyncDeliverer.h"

#include "pipeline/CamDocument.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

const QString Undefined = QStringLiteral("UNDEFINED");
constexpr qsizetype MaximumTempNameLength = 30;
constexpr qint32 UnspecifiedFailure = -36; // an input or output error

struct WorkerRegistry
{
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
};

// Never destroyed: a worker may still end while the process exits.
WorkerRegistry& workers()
{
    static auto* registry = new WorkerRegistry;
    return *registry;
}

// A process-wide serial counter per deliverer class, starting at 0.
int nextSerialNumber(const QMetaObject* cls)
{
    static std::mutex mutex;
    static QHash<const QMetaObject*, int> counters;
    std::lock_guard lock(mutex);
    return counters[cls]++;
}

// A worker's reference goes back to the main thread, so that the deliverer,
// its timer included, is always destroyed there.
void releaseOnMainThread(std::shared_ptr<HXDeliverer> keep)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(
            app, [keep = std::move(keep)]() mutable { keep.reset(); }, Qt::QueuedConnection);
}

QByteArray fsPath(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

AsyncDeliverer::AsyncDeliverer(std::chrono::milliseconds completionPeriod)
{
    m_completionTimer.setInterval(completionPeriod);
    connect(&m_completionTimer, &QTimer::timeout, this, &AsyncDeliverer::checkForCompletion);
    m_completionTimer.start();
}

AsyncDeliverer::~AsyncDeliverer()
{
    m_completionTimer.stop();
    // Reports that will never be made: their links go with them.
    for (const auto& record : m_completedDeliveries)
        ::unlink(fsPath(record->sourcePath).constData());
}

void AsyncDeliverer::shutdown()
{
    m_isShutDown = true;
    m_completionTimer.stop();
    HXDeliverer::shutdown();
}

bool AsyncDeliverer::transferFile(const QString& path, const QString& to, bool permuteName,
                                  bool waitForCompletion)
{
    clearLastError();
    const QString destination = destinationPathFor(to);
    if (waitForCompletion) {
        DeliveryRecord record;
        record.sourcePath = path;
        record.uploadPath = destination;
        record.originalPath = path;
        record.delegate = this;
        record.permuteName = permuteName;
        const bool ok = deliverRecord(record);
        fileDelivered(path, path);
        return ok;
    }
    const QString tempPath = createTempPathWithPath(path);
    const int linked =
        tempPath.isEmpty() ? -1 : ::link(fsPath(path).constData(), fsPath(tempPath).constData());
    if (linked != 0) {
        setLastError(errorForSystemError(tempPath.isEmpty() ? ENOENT : errno));
        reportFailure(destination, permuteName, path);
        return false;
    }
    return asynchronousFileDelivery(tempPath, destination, path, permuteName, this);
}

bool AsyncDeliverer::asynchronousFileDelivery(const QString& tempPath, const QString& destination,
                                              const QString& original, bool permuteName,
                                              AsyncDeliverer* completionDelegate)
{
    // The worker's own reference; a deliverer without a shared owner cannot have one.
    auto self = std::static_pointer_cast<AsyncDeliverer>(weak_from_this().lock());
    DeliveryRecordPtr record;
    bool duplicate = false;
    {
        std::lock_guard lock(m_dataLock);
        auto same = [&](const DeliveryRecordPtr& r) {
            return r->delegate == completionDelegate && r->sourcePath == tempPath &&
                   r->uploadPath == destination;
        };
        duplicate = std::any_of(m_activeDeliveries.begin(), m_activeDeliveries.end(), same) ||
                    std::any_of(m_completedDeliveries.begin(), m_completedDeliveries.end(), same);
        if (!duplicate && self) {
            record = std::make_shared<DeliveryRecord>();
            record->sourcePath = tempPath;
            record->uploadPath = destination;
            record->originalPath = original;
            record->delegate = completionDelegate;
            record->serialNo = nextSerialNumber(metaObject());
            record->permuteName = permuteName;
            m_activeDeliveries.push_back(record);
        }
    }
    if (!record) {
        setLastError(refusedRequestError());
        // A duplicate's path is the listed record's link; that record removes it.
        reportFailure(destination, permuteName, original, duplicate ? QString() : tempPath);
        return false;
    }

    startDelivery(record);
    return true;
}

void AsyncDeliverer::startDelivery(const DeliveryRecordPtr& started)
{
    DeliveryRecordPtr record = started;
    auto self = std::static_pointer_cast<AsyncDeliverer>(weak_from_this().lock());
    WorkerRegistry& registry = workers();
    {
        std::lock_guard lock(registry.mutex);
        ++registry.running;
    }
    auto endWorker = [&registry] {
        std::lock_guard lock(registry.mutex);
        --registry.running;
        registry.finished.notify_all();
    };
    try {
        std::thread([self, record, endWorker]() mutable {
            self->fileDeliveryThread(record);
            record.reset();
            releaseOnMainThread(std::move(self));
            endWorker();
        }).detach();
    } catch (const std::system_error& error) {
        endWorker();
        // Reported by the next timer tick like any finished delivery.
        finishRecord(record, false, errorForSystemError(error.code().value()));
    }
}

bool AsyncDeliverer::runInBackground(std::function<qint32()> work, std::function<void(qint32)> done)
{
    auto self = std::static_pointer_cast<AsyncDeliverer>(weak_from_this().lock());
    QCoreApplication* app = QCoreApplication::instance();
    if (!self || !app) return false;
    WorkerRegistry& registry = workers();
    {
        std::lock_guard lock(registry.mutex);
        ++registry.running;
    }
    auto endWorker = [&registry] {
        std::lock_guard lock(registry.mutex);
        --registry.running;
        registry.finished.notify_all();
    };
    try {
        std::thread([self, app, work = std::move(work), done = std::move(done),
                     endWorker]() mutable {
            const qint32 code = work();
            // The answer, and with it the last reference, go back to the main thread.
            QMetaObject::invokeMethod(
                app,
                [self = std::move(self), done = std::move(done), code]() mutable {
                    if (!self->m_isShutDown) done(code);
                    self.reset();
                },
                Qt::QueuedConnection);
            endWorker();
        }).detach();
    } catch (const std::system_error&) {
        endWorker();
        return false;
    }
    return true;
}

void AsyncDeliverer::fileDeliveryThread(const DeliveryRecordPtr& record)
{
    const bool ok = deliverRecord(*record);
    finishRecord(record, ok, lastError());
}

void AsyncDeliverer::finishRecord(const DeliveryRecordPtr& record, bool ok, qint32 error)
{
    std::lock_guard lock(m_dataLock);
    // A record ends once.
    const auto active = std::find(m_activeDeliveries.begin(), m_activeDeliveries.end(), record);
    if (active == m_activeDeliveries.end()) return;
    record->result = ok;
    // A failure is never reported with code 0.
    record->errorCode = ok ? 0 : (error != 0 ? error : UnspecifiedFailure);
    m_completedDeliveries.push_back(record);
    m_activeDeliveries.erase(
        std::remove(m_activeDeliveries.begin(), m_activeDeliveries.end(), record),
        m_activeDeliveries.end());
    // Reported at once on the main thread, not on the next tick; the timer's
    // tick finds nothing then. A deliverer destroyed first drops the call.
    QMetaObject::invokeMethod(this, &AsyncDeliverer::checkForCompletion, Qt::QueuedConnection);
}

void AsyncDeliverer::checkForCompletion()
{
    std::vector<DeliveryRecordPtr> done;
    {
        std::lock_guard lock(m_dataLock);
        if (m_completedDeliveries.empty()) return;
        // Reported without the lock: an observer starts the next file at once.
        done.swap(m_completedDeliveries);
    }
    const auto keep = weak_from_this().lock();
    for (const auto& record : done) {
        if (m_isShutDown) {
            // Shut down by an earlier report's observer: its document may be gone.
            ::unlink(fsPath(record->sourcePath).constData());
            continue;
        }
        setLastError(record->errorCode);
        // A record that knows its final name reports that one.
        const bool numbered = record->permuteName && record->reportedPath.isEmpty();
        const QString& path =
            record->reportedPath.isEmpty() ? record->uploadPath : record->reportedPath;
        postLog(record->result ? successLine(path, numbered) : failureLine(path, numbered));
        record->delegate->fileDelivered(record->sourcePath, record->originalPath);
    }
}

void AsyncDeliverer::fileDelivered(const QString& tempPath, const QString& original)
{
    const QVariantMap info{{FilePathKey, original}, {DelivererErrorKey, lastError()}};
    if (!tempPath.isEmpty() && realFileExistsAtPath(tempPath))
        ::unlink(fsPath(tempPath).constData());
    NotificationCenter::defaultCenter().post(DelivererCompletedNotification, document(), info);
    refreshViews();
}

bool AsyncDeliverer::realFileExistsAtPath(const QString& path, bool* isDirectory, bool* isLink)
{
    const QByteArray name = fsPath(path);
    if (name.isEmpty()) return false;
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    if (isLink) *isLink = S_ISLNK(st.st_mode);
    return true;
}

QString AsyncDeliverer::createTempPathWithPath(const QString& path) const
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash >= 0 ? path.left(slash + 1) : QString();
    const QString name = path.mid(slash + 1);
    for (qint64 n = 0; n < std::numeric_limits<qint32>::max(); ++n) {
        const QString number = QString::number(n);
        QString candidate = number + name;
        if (candidate.size() > MaximumTempNameLength) candidate = number + name.mid(number.size());
        const QString candidatePath = folder + candidate;
        if (!realFileExistsAtPath(candidatePath)) return candidatePath;
    }
    return QString();
}

DeliveryRecordPtr AsyncDeliverer::activeRecord(const QString& sourcePath, int serialNo) const
{
    std::lock_guard lock(m_dataLock);
    for (const auto& record : m_activeDeliveries)
        if (record->sourcePath == sourcePath && record->serialNo == serialNo) return record;
    return nullptr;
}

int AsyncDeliverer::activeDeliveryCount() const
{
    std::lock_guard lock(m_dataLock);
    return int(m_activeDeliveries.size());
}

int AsyncDeliverer::completedDeliveryCount() const
{
    std::lock_guard lock(m_dataLock);
    return int(m_completedDeliveries.size());
}

bool AsyncDeliverer::waitForAllWorkers(std::chrono::milliseconds timeout)
{
    WorkerRegistry& registry = workers();
    std::unique_lock lock(registry.mutex);
    return registry.finished.wait_for(lock, timeout, [&] { return registry.running == 0; });
}

int AsyncDeliverer::runningWorkerCount()
{
    WorkerRegistry& registry = workers();
    std::lock_guard lock(registry.mutex);
    return registry.running;
}

QString AsyncDeliverer::successLine(const QString& uploadPath, bool permuteName) const
{
    return Strings::localized(QStringLiteral("UPLOAD_SUCCEEDED"))
        .arg(permuteName ? m_numbering.lastFilename() : uploadPath);
}

QString AsyncDeliverer::failureLine(const QString& uploadPath, bool permuteName) const
{
    const QString next = m_numbering.nextFilename();
    const QString name = QFileInfo(permuteName && !next.isEmpty() ? next : uploadPath).fileName();
    return Strings::localized(QStringLiteral("UPLOAD_FAILED"))
        .arg(name, messageForError(lastError()));
}

void AsyncDeliverer::reportFailure(const QString& uploadPath, bool permuteName,
                                   const QString& original, const QString& tempPath)
{
    postLog(failureLine(uploadPath, permuteName));
    fileDelivered(tempPath, original);
}

void AsyncDeliverer::postLog(const QString& line)
{
    if (CamDocument* doc = document()) doc->postLog(line);
}

std::optional<QStringList> AsyncDeliverer::constructRangeOfPermutationFilenames() const
{
    const CamDocument* doc = document();
    if (!doc || doc->files().isEmpty()) return std::nullopt;
    return m_numbering.constructRange(doc->files().first());
}

QString AsyncDeliverer::previousFilename() const
{
    const QString name = m_numbering.lastFilename();
    return name.isEmpty() ? Strings::localized(Undefined) : name;
}

QString AsyncDeliverer::nextFilename() const
{
    const QString name = m_numbering.nextFilename();
    return name.isEmpty() ? Strings::localized(Undefined) : name;
}

void AsyncDeliverer::updateNextPermutationFilename()
{
    const CamDocument* doc = document();
    const QStringList files = doc ? doc->files() : QStringList();
    m_numbering.setNextFilename(
        files.isEmpty() ? QString() : constructNextPermutationFilenameFrom(files.first()));
}

void AsyncDeliverer::setPermutationDefaults()
{
    m_numbering.reset();
    updateNextPermutationFilename();
}

void AsyncDeliverer::registerNumberingUndo(const char* actionKey, std::function<void()> undo)
{
    CamDocument* doc = document();
    if (!doc) return;
    UndoManager& undoManager = doc->undoManager();
    undoManager.registerUndo(this, std::move(undo));
    undoManager.setActionName(Strings::localized(QString::fromLatin1(actionKey)));
}

void AsyncDeliverer::permutationTypeChanged(qint32 type)
{
    const qint32 old = permutationType();
    registerNumberingUndo("UNDO_DESTINATION_TYPEPERMUTATION",
                          [this, old] { permutationTypeChanged(old); });
    setPermutationType(type);
    refreshViews();
}

void AsyncDeliverer::permutationFromChanged(qint32 value)
{
    const qint32 old = permutationFromValue();
    if (value == old) return;
    registerNumberingUndo("UNDO_DESTINATION_FROMPERMUTATION",
                          [this, old] { permutationFromChanged(old); });
    setPermutationFromValue(value);
    refreshViews();
}

void AsyncDeliverer::permutationToChanged(qint32 value)
{
    const qint32 old = permutationToValue();
    if (value == old) return;
    registerNumberingUndo("UNDO_DESTINATION_TOPERMUTATION",
                          [this, old] { permutationToChanged(old); });
    setPermutationToValue(value);
    refreshViews();
}

void AsyncDeliverer::permutationNextChanged(qint32 value)
{
    const qint32 old = permutationNextValue();
    if (value == old) return;
    registerNumberingUndo("UNDO_DESTINATION_NEXTPERMUTATION",
                          [this, old] { permutationNextChanged(old); });
    setPermutationNextValue(value);
    refreshViews();
}

void AsyncDeliverer::setPermutationMode(qint32 value)
{
    if (value == permutationType()) return;
    setPermutationType(value);
    refreshViews();
}

void AsyncDeliverer::setPermutationRangeLow(qint32 value)
{
    if (value == permutationFromValue()) return;
    setPermutationFromValue(value);
    refreshViews();
}

void AsyncDeliverer::setPermutationRangeHigh(qint32 value)
{
    if (value == permutationToValue()) return;
    setPermutationToValue(value);
    refreshViews();
}

void AsyncDeliverer::setPermutationRangeNext(qint32 value)
{
    if (value == permutationNextValue()) return;
    setPermutationNextValue(value);
    refreshViews();
}

bool AsyncDeliverer::canPermute(QString* composerName) const
{
    // The format stage has no composer to ask yet, so numbering is offered.
    if (composerName) composerName->clear();
    return true;
}

void AsyncDeliverer::encodeNumbering(QCborMap& level, const QString& prefix) const
{
    const PermutationNumbering::Settings s = m_numbering.settings();
    level.insert(prefix + QStringLiteral("PermutationTypeKey"), s.type);
    level.insert(prefix + QStringLiteral("PermutationFromValueKey"), s.from);
    level.insert(prefix + QStringLiteral("PermutationToValueKey"), s.to);
    level.insert(prefix + QStringLiteral("PermutationNextValueKey"), s.next);
    // The name published last, so that the editor still shows it after reopening.
    const QString last = m_numbering.lastFilename();
    if (!last.isEmpty()) level.insert(prefix + QStringLiteral("PermutationLastFilenameKey"), last);
}

void AsyncDeliverer::decodeNumbering(const DictReader& level, const QString& prefix)
{
    if (auto v = readInt32(level, prefix + QStringLiteral("PermutationTypeKey")))
        setPermutationType(*v);
    if (auto v = readInt32(level, prefix + QStringLiteral("PermutationFromValueKey")))
        setPermutationFromValue(*v);
    if (auto v = readInt32(level, prefix + QStringLiteral("PermutationToValueKey")))
        setPermutationToValue(*v);
    if (auto v = readInt32(level, prefix + QStringLiteral("PermutationNextValueKey")))
        setPermutationNextValue(*v);
    if (auto v = level.string(prefix + QStringLiteral("PermutationLastFilenameKey")))
        setLastPermutationFilename(*v);
}

void AsyncDeliverer::copyFrameInto(AsyncDeliverer& other) const
{
    copyBaseInto(other);
    other.m_numbering = m_numbering;
}
