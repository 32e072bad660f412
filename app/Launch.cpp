// The launch and quit sequences, the user's folders, the installation of the
// shipped templates and scripts, the heartbeat, the startup items, sleep and
// wake, and the program's service on the session bus.

#include "app/AppDelegate.h"

#include "app/PowerEvents.h"
#include "app/ServiceProvider.h"
#include "app/scripting/ScriptingTree.h"
#include "delivery/FileIconCache.h"
#include "delivery/URLPasswordStore.h"
#include "delivery/URLResourceRetriever.h"
#include "fileinfo/AliasResolver.h"
#include "fileinfo/FileUtilities.h"
#include "platform/Document.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Looks at the item itself: a symbolic link is reported as a link, not as what it points to. False
// also covers errors other than a missing item.
bool lstatPath(const QString& path, struct stat& info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Strictly later, down to nanoseconds: 100 s + 5 ns is later than 100 s + 3 ns, and equal times
// give false.
bool isLaterThan(const struct stat& a, const struct stat& b)
{
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// Copies the file next to the target under a temporary name with the source's
// mode and times, then renames it over the target.
bool copyThroughRename(const QString& source, const struct stat& sourceInfo, const QString& target)
{
    const QFileInfo targetInfo(target);
    // The temporary file lies in the target's own folder because rename cannot move a file to
    // another file system.
    const QByteArray temp =
        QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                          QStringLiteral(".install-XXXXXX"));
    QByteArray tempPath = temp;
    // mkstemp fills in the XXXXXX inside tempPath itself and opens a new file, so tempPath holds
    // the name that rename and unlink need later.
    const int out = ::mkstemp(tempPath.data());
    if (out < 0) return false;
    bool ok = false;
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        ok = true;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            // A write may take only part of the buffer: if 40000 of 65536 bytes went out, the next
            // round starts at offset 40000 with 25536 left.
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0)
                    ok = false;
                else
                    done += w;
            }
            if (!ok) break;
        }
        ::close(in);
    }
    const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
    // The order matters: the data reaches the disk before the rename makes it visible, and the
    // times are set after the last write, which would change them. The source's modification time
    // on the copy lets the next installFile see equal times and keep it.
    ok = ok && ::fsync(out) == 0 && ::fchmod(out, sourceInfo.st_mode & 07777) == 0 &&
         ::futimens(out, times) == 0;
    // close comes first in the expression so that the descriptor is released even after a failure,
    // and an error from close itself also stops the rename.
    ok = (::close(out) == 0) && ok;
    ok = ok && ::rename(tempPath.constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok) {
        SystemLog::write(
            QStringLiteral("Cannot install %1 as %2: %3").arg(source, target, errnoText()));
        ::unlink(tempPath.constData());
    }
    return ok;
}

} // namespace

// ---- Folders ---------------------------------------------------------------

QString AppDelegate::applicationSupportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/pictavo");
}

QString AppDelegate::userFolder()
{
    return applicationSupportFolder() + QStringLiteral("/User");
}

QString AppDelegate::templatesFolder()
{
    return applicationSupportFolder() + QStringLiteral("/Templates");
}

QString AppDelegate::scriptsFolder()
{
    return applicationSupportFolder() + QStringLiteral("/Scripts");
}

bool AppDelegate::createALocalPath(const QString& path)
{
    struct stat info
    {
    };
    // The check does not follow links, so a link counts as something else here even when it leads
    // to a folder.
    if (lstatPath(path, info)) {
        if (S_ISDIR(info.st_mode)) return true;
        // The item is the user's: it stays, and the folder is unavailable.
        SystemLog::write(QStringLiteral("%1 is not a folder; it is left as it is.").arg(path));
        return false;
    }
    // Only the last component is made: the folders before it come first in the order.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0) return true;
    SystemLog::write(QStringLiteral("Cannot create the folder %1: %2").arg(path, errnoText()));
    return false;
}

void AppDelegate::createLocalPaths()
{
    // createALocalPath makes a single level, so the parents of the support folder are made here,
    // and the support folder stands before its subfolders in the list.
    QDir().mkpath(QFileInfo(applicationSupportFolder()).absolutePath());
    for (const QString& path : {applicationSupportFolder(), userFolder(), templatesFolder()})
        createALocalPath(path);
}

// ---- Installation ----------------------------------------------------------

QString AppDelegate::resourcesFolder() const
{
    if (!m_resourcesFolder.isEmpty()) return m_resourcesFolder;
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pictavo");
    // A program run from its build folder has its data beside it.
    const QString built = QCoreApplication::applicationDirPath() + QStringLiteral("/share/pictavo");
    // The build folder's data is taken only when the installed folder is missing and the built one
    // exists; with neither, the installed path is returned although nothing is there.
    return !QFileInfo(installed).isDir() && QFileInfo(built).isDir() ? built : installed;
}

AppDelegate::InstallResult AppDelegate::installFile(const QString& source, const QString& target)
{
    struct stat sourceInfo
    {
    };
    if (::stat(QFile::encodeName(source).constData(), &sourceInfo) != 0 ||
        !S_ISREG(sourceInfo.st_mode))
        return InstallResult::Failed;
    struct stat targetInfo
    {
    };
    if (lstatPath(target, targetInfo)) {
        // A folder or anything but a file (or a link to one) is the user's.
        if (S_ISDIR(targetInfo.st_mode)) return InstallResult::Kept;
        // Equal times keep the target. A target changed at 200 survives a source dated 100 and
        // gives way to one dated 300.
        if (!isLaterThan(sourceInfo, targetInfo)) return InstallResult::Kept;
        return copyThroughRename(source, sourceInfo, target) ? InstallResult::Replaced
                                                             : InstallResult::Failed;
    }
    return copyThroughRename(source, sourceInfo, target) ? InstallResult::Copied
                                                         : InstallResult::Failed;
}

void AppDelegate::installResourcesOfKind(const QString& extension, const QString& folder,
                                         const QString& path)
{
    const QDir shipped(resourcesFolder() + QLatin1Char('/') + folder);
    const QFileInfoList files = shipped.entryInfoList({QStringLiteral("*.") + extension},
                                                      QDir::Files | QDir::Hidden, QDir::Name);
    if (files.isEmpty()) return;
    createALocalPath(QFileInfo(path).absolutePath());
    if (!createALocalPath(path)) return;
    for (const QFileInfo& file : files)
        installFile(file.filePath(), path + QLatin1Char('/') + file.fileName());
}

void AppDelegate::mergeContentsOfPath(const QString& source, const QString& destination)
{
    // Recursion makes each destination folder before its contents. Items found only in the
    // destination are left there, because the loop walks the source alone.
    if (!createALocalPath(destination)) return;
    const QDir dir(source);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // exists() follows links, so a link whose target is missing is skipped, as are names
        // beginning with a dot.
        if (name.startsWith(QLatin1Char('.')) || !entry.exists()) continue;
        const QString target = destination + QLatin1Char('/') + name;
        if (entry.isDir()) {
            if (name != QStringLiteral("CVS")) mergeContentsOfPath(entry.filePath(), target);
        } else {
            installFile(entry.filePath(), target);
        }
    }
}

// ---- Launch and quit -------------------------------------------------------

void AppDelegate::applicationWillFinishLaunching()
{
    FileUtilitiesInit();
    record(QStringLiteral("FileUtilitiesInit"));
    URLResourceRetriever::setShared(std::make_unique<URLResourceRetriever>());
    // Picture addresses keep their passwords in the keyring.
    URLPasswordStore::setShared(std::make_unique<KeyringURLPasswordStore>());
    record(QStringLiteral("URLResourceRetriever"));
    // The folders have to exist before the templates and scripts are installed below. Each record
    // call follows its step, so the recorder hears of finished steps.
    createLocalPaths();
    record(QStringLiteral("createLocalPaths"));
    initPreferences();
    record(QStringLiteral("initPreferences"));
    if (!m_aliasResolver) m_aliasResolver = std::make_unique<AliasResolver>();
    record(QStringLiteral("AliasResolver"));
    FileIconCache::setShared(std::make_unique<FileIconCache>());
    record(QStringLiteral("FileIconCache"));
    installResourcesOfKind(QStringLiteral("ptvoTemplate"), QStringLiteral("Templates"),
                           templatesFolder());
    record(QStringLiteral("installTemplates"));
    const QString shippedScripts = resourcesFolder() + QStringLiteral("/Scripts");
    if (QFileInfo(shippedScripts).isDir()) {
        createALocalPath(QFileInfo(scriptsFolder()).absolutePath());
        if (createALocalPath(scriptsFolder())) mergeContentsOfPath(shippedScripts, scriptsFolder());
    }
    record(QStringLiteral("installScripts"));
}

void AppDelegate::applicationDidFinishLaunching()
{
    QDBusConnection systemBus =
        m_powerBusName.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(m_powerBusName);
    // The callbacks go through the delegate's methods, which look up m_videoDevices when called,
    // so devices set after launch are reached too.
    m_powerEvents = std::make_unique<PowerEvents>(
        systemBus, [this] { sleepAllVDigs(); }, [this] { awakeAllVDigs(); });
    m_powerEvents->registerForSystemPower();
    record(QStringLiteral("registerForSystemPower"));

    // True only when registerSessionService ran earlier and got the name; without a session bus
    // the provider is not created.
    if (m_sessionServiceRegistered) {
        m_serviceProvider = std::make_unique<ServiceProvider>();
        QDBusConnection::sessionBus().registerObject(ServicesPath, m_serviceProvider.get(),
                                                     QDBusConnection::ExportAllSlots);
    }
    record(QStringLiteral("servicesProvider"));

    launchStartupItems();
    record(QStringLiteral("launchStartupItems"));

    m_heartbeatTimer = std::make_unique<QTimer>();
    m_heartbeatTimer->setInterval(HeartbeatIntervalMs);
    QObject::connect(m_heartbeatTimer.get(), &QTimer::timeout, [this] { heartbeat(); });
    m_heartbeatTimer->start();
    record(QStringLiteral("heartbeat"));

    if (preferencesBOOLFor(prefCheckForUpdates)) autoUpdate();
    record(QStringLiteral("autoUpdate"));
}

bool AppDelegate::applicationShouldOpenUntitledFile() const
{
    if (!DocumentController::shared().documents().empty()) return false;
    // The cast is needed because a preference read first updates the stored preferences and so is
    // not const.
    return const_cast<AppDelegate*>(this)->preferencesBOOLFor(prefAppNewDocumentOnActivate);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    return hasVisibleWindows || preferencesBOOLFor(prefAppNewDocumentOnActivate);
}

void AppDelegate::applicationWillTerminate()
{
    // The heartbeat and the power events both drive the capture devices, so they stop before the
    // devices are shut down.
    if (m_heartbeatTimer) m_heartbeatTimer->stop();
    m_powerEvents.reset();
    if (m_videoDevices.shutdownAllVDigs) m_videoDevices.shutdownAllVDigs();
    record(QStringLiteral("shutdownAllVDigs"));
    if (m_aliasResolver) {
        m_aliasResolver->shutdown();
        m_aliasResolver.reset();
    }
    record(QStringLiteral("AliasResolver shutdown"));
    FileIconCache::setShared(nullptr);
    record(QStringLiteral("FileIconCache release"));
}

QUrl AppDelegate::webLinkUrl(const QString& urlKey) const
{
    const QString link = Strings::localized(urlKey);
    const QUrl url(link);
    // A text with a scheme is used as the address. Otherwise it is a path: "Help/tips.html"
    // becomes that file below the resources folder.
    if (url.isValid() && !url.scheme().isEmpty()) return url;
    return QUrl::fromLocalFile(QDir(resourcesFolder()).absoluteFilePath(link));
}

bool AppDelegate::openWebLink(const QString& urlKey)
{
    const QUrl url = webLinkUrl(urlKey);
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile()) return false;
    return QDesktopServices::openUrl(url);
}

// ---- Sleep, wake and the heartbeat -----------------------------------------

void AppDelegate::sleepAllVDigs()
{
    if (m_videoDevices.sleepAllVDigs) m_videoDevices.sleepAllVDigs();
}

void AppDelegate::awakeAllVDigs()
{
    if (m_videoDevices.awakeAllVDigs) m_videoDevices.awakeAllVDigs();
}

bool AppDelegate::heartbeatRunning() const
{
    return m_heartbeatTimer && m_heartbeatTimer->isActive();
}

void AppDelegate::heartbeat()
{
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
    // Update checks run on each beat, ahead of the return that ends beats with the video reset
    // turned off.
    heartbeatUpdates(now);
    if (!preferencesBOOLFor(prefResetVideo)) return;
    // Set by the first beat that finds the reset on; kept while it is turned off and on.
    if (!m_lastVideoReset.isValid()) m_lastVideoReset = now;
    // Seconds become milliseconds in 64 bits, since 3000000 s would overflow an int.
    const qint64 interval = qint64(preferencesIntFor(prefResetVideoInterval)) * 1000;
    // The beat that starts the clock measures 0, so a positive interval passes before the first
    // reset. With 12 seconds and beats at 0, 5, 10 and 15, the reset comes at 15, and the next
    // interval counts from there.
    if (m_lastVideoReset.msecsTo(now) >= interval) {
        sleepAllVDigs();
        awakeAllVDigs();
        m_lastVideoReset = now;
    }
}

// ---- Startup items ---------------------------------------------------------

void AppDelegate::schedule(int milliseconds, std::function<void()> work)
{
    if (m_singleShot) {
        m_singleShot(milliseconds, std::move(work));
        return;
    }
    // The work captures the delegate's this. The weak pointer expires with m_alive when the
    // delegate is destroyed, and a timer that fires later then does nothing.
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(), [alive, work] {
        if (alive.lock()) work();
    });
}

void AppDelegate::launchStartupItems()
{
    StartupItemList items = startupItems();
    // A call during a run is ignored, because the run's steps index into m_launchingItems and
    // replacing it would mix two lists.
    if (items.empty() || m_startupItemsRunning) return;
    m_launchingItems = std::move(items);
    m_startupItemsRunning = true;
    schedule(1000, [this] {
        // The delay is read once, when the first step fires, and serves the whole run; a negative
        // preference counts as 0.
        const int delay = std::max(0, preferencesIntFor(prefItemLaunchDelay));
        launchStartupItem(0, delay);
    });
}

void AppDelegate::launchStartupItem(size_t index, int delaySeconds)
{
    // Each step opens one item and schedules the next index; the step past the end closes the run.
    // Two items with a delay of 3 open about 1 s and 4 s after launch, and the run ends at about 7
    // s.
    if (index >= m_launchingItems.size()) {
        m_launchingItems.clear();
        m_startupItemsRunning = false;
        return;
    }
    // Failures are the item's to report; the next one opens all the same.
    m_launchingItems[index]->open();
    // The timer takes an int: 3000000 s would be 3000000000 ms and is cut to 2147483647.
    const qint64 delay =
        std::min<qint64>(qint64(delaySeconds) * 1000, std::numeric_limits<int>::max());
    schedule(int(delay),
             [this, index, delaySeconds] { launchStartupItem(index + 1, delaySeconds); });
}

// ---- The session-bus service -----------------------------------------------

bool AppDelegate::registerSessionService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // m_sessionServiceRegistered stays false here, so applicationDidFinishLaunching skips the
    // services object.
    if (!bus.isConnected()) return true; // no bus: run alone
    if (!bus.registerService(ServiceName)) return false;
    m_sessionServiceRegistered = true;
    // The application, its documents and their stages for scripts; a later
    // start of the program hands its files over through the application object.
    m_scriptingTree = std::make_unique<ScriptingTree>();
    m_scriptingTree->registerOn(bus);
    return true;
}

bool AppDelegate::forwardToRunningInstance(const QStringList& files)
{
    QStringList absolute;
    // Relative paths are resolved here, against this process's working folder; the running
    // instance may have another.
    for (const QString& file : files)
        absolute << QFileInfo(file).absoluteFilePath();
    QDBusMessage call = QDBusMessage::createMethodCall(
        ServiceName, ApplicationPath, QStringLiteral("com.norvanelabs.pictavo.Application"),
        QStringLiteral("Open"));
    call << absolute;
    // Blocks for up to 10 seconds. An error reply, a missing service or a timeout all come back as
    // a type other than ReplyMessage.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void AppDelegate::handleActivation(const QStringList& files)
{
    if (!files.isEmpty()) {
        if (m_openFiles) m_openFiles(files);
        return;
    }
    // Without a query set, the windows count as not visible, and the new-document preference
    // decides.
    const bool visible = m_hasVisibleWindows && m_hasVisibleWindows();
    if (visible) {
        if (m_raiseFrontWindow) m_raiseFrontWindow();
    } else if (applicationShouldHandleReopen(false)) {
        DocumentController::shared().newDocument();
    }
}
