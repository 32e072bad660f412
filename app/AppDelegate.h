#pragma once
// The application's one service point: preferences by index, the startup-item
// list, launch at login, and small services (dates, sizes, cursor, version).

#include "app/VersionCheck.h"
#include "fileinfo/StartupItem.h"
#include "platform/Preferences.h"

#include <QDateTime>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class AliasResolver;
class PowerEvents;
class ScriptingTree;
class ServiceProvider;
class QTimer;
class UserDefaults;

class AppDelegate : public QObject, public Preferences
{
    Q_OBJECT
public:
    static inline const QString HideAtLoginArgument = QStringLiteral("--hide-at-login");
    static inline const QString StartupItemsKey = QStringLiteral("_startupItems");
    static inline const QString StartupItemsBackupKey = QStringLiteral("_startupItemsUnreadable");

    // The program's delegate; made on first use over the standard user defaults.
    static AppDelegate& shared();
    // Replaces the shared delegate (a test's private profile).
    static void setShared(std::unique_ptr<AppDelegate> delegate);

    // `defaults` must outlive the delegate; none means the standard user defaults.
    explicit AppDelegate(UserDefaults* defaults = nullptr);
    ~AppDelegate() override;

    UserDefaults& defaults() const override { return *m_defaults; }

    // Preferences by index. Every read brings the stored preferences up to date first.
    bool preferencesBOOLFor(int index) override;
    int preferencesIntFor(int index) override;
    QSizeF preferencesNSSizeFor(int index) override;
    void setPreferencesBOOL(bool value, int index) override;
    void setPreferencesInt(int value, int index) override;
    void setPreferencesNSSize(const QSizeF& size, int index) override;
    // First-run values and the migrations of older stored preferences.
    void initPreferences();

    StartupItemList startupItems();
    void setStartupItems(const StartupItemList& items);

    // Launch at login: XDG autostart entries whose program is `path`.
    bool loginWindowEntryExistsFor(const QString& path) const;
    bool addLoginWindowEntryFor(const QString& path);
    bool removeLoginWindowEntryFor(const QString& path);
    bool loginWindowEntryHideStatusFor(const QString& path) const;
    bool setLoginWindowEntryHideStatus(bool hide, const QString& path);
    // Why the last change of a login entry was not made; cleared by reading it.
    QString takeLoginItemError() { return std::exchange(m_loginItemError, QString()); }

    // The program's own path (the path of launch-at-login entries).
    QString applicationPath() const;
    void setApplicationPath(const QString& path) { m_applicationPath = path; }
    QString autostartFolder() const;
    void setAutostartFolder(const QString& folder) { m_autostartFolder = folder; }

    static QString formatDate(const QDateTime& date) { return Preferences::formatDate(date); }
    // The system version in the binary-coded form of the callers' tests.
    quint32 osSystemVersion() const { return 0x1049; }
    void waitCursor(bool busy) override;
    QImage handleGraphic() const override;
    // The text of the key (TIPS_URL, TECH_URL, ...) is a page of the shipped help
    // (a path below the resources folder) or an address; it opens in the browser.
    bool openWebLink(const QString& urlKey) override;
    QUrl webLinkUrl(const QString& urlKey) const;

    // Launch and quit, in the order the program calls them.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    bool applicationShouldOpenUntitledFile() const;
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationWillTerminate();
    // Each launch step by name, for a caller that follows the sequence.
    void setLaunchRecorder(std::function<void(const QString& step)> recorder)
    {
        m_record = std::move(recorder);
    }

    // The user's folders under the XDG data folder.
    static QString applicationSupportFolder();
    static QString userFolder();
    static QString templatesFolder();
    static QString scriptsFolder();
    void createLocalPaths();
    // A folder at the path: an existing one is kept, a missing one is made. Something
    // else there is the user's and stays: the folder is then unavailable (false).
    static bool createALocalPath(const QString& path);

    // Shipped data: the installation's share/pictavo, or the folder set here.
    QString resourcesFolder() const;
    void setResourcesFolder(const QString& folder) { m_resourcesFolder = folder; }
    void installResourcesOfKind(const QString& extension, const QString& folder,
                                const QString& path);
    // Copies every file of the source tree into the destination, newer files only.
    void mergeContentsOfPath(const QString& source, const QString& destination);
    // The target gets the source when it is missing or strictly older; a copy keeps the
    // source's time and mode and replaces the target through a rename, so a failed copy
    // keeps what was there. Anything but a plain file at the target is left alone.
    enum class InstallResult
    {
        Copied,
        Replaced,
        Kept,
        Failed
    };
    static InstallResult installFile(const QString& source, const QString& target);

    // The capture devices' sleep, wake and shutdown (the device registry's).
    struct VideoDevices
    {
        std::function<void()> sleepAllVDigs;
        std::function<void()> awakeAllVDigs;
        std::function<void()> shutdownAllVDigs;
    };
    void setVideoDevices(VideoDevices devices) { m_videoDevices = std::move(devices); }
    void sleepAllVDigs();
    void awakeAllVDigs();

    // The update check. The user's check answers at once through the presenter;
    // the automatic one (at most daily) is started and shown by the heartbeat.
    void checkForUpdates(bool userInitiated);
    void autoUpdate();
    bool internetConnected() const;
    // Replaces the reachability test (tests); none restores the system's.
    void setReachability(std::function<bool()> test) { m_reachability = std::move(test); }
    QUrl versionStatusURL() const;
    bool updateCheckPending() const { return m_updateCheckPending; }
    void signalUpdateMessage(const VersionCheck::Decision& update);
    void setUpdatePresenter(std::function<void(const VersionCheck::Decision&)> presenter)
    {
        m_updatePresenter = std::move(presenter);
    }

    // The 5-second heartbeat; the clock is a seam for tests.
    static constexpr int HeartbeatIntervalMs = 5000;
    void heartbeat();
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    bool heartbeatRunning() const;

    // Startup items: opened one after another on the main thread, 1 s after launch
    // and preference 21 seconds apart. The timer is a seam for tests.
    using SingleShot = std::function<void(int milliseconds, std::function<void()> work)>;
    void setSingleShot(SingleShot singleShot) { m_singleShot = std::move(singleShot); }
    void launchStartupItems();
    bool launchingStartupItems() const { return m_startupItemsRunning; }

    // Sleep and wake through the login manager; the bus is a seam for tests.
    PowerEvents* powerEvents() const { return m_powerEvents.get(); }
    void setPowerBusName(const QString& connectionName) { m_powerBusName = connectionName; }

    // The session-bus service: the Services command and single-instance activation.
    static inline const QString ServiceName = QStringLiteral("com.norvanelabs.pictavo");
    static inline const QString ServicesPath = QStringLiteral("/Services");
    static inline const QString ApplicationPath = QStringLiteral("/Application");
    // Claims the program's name on the session bus; false when another instance has it.
    bool registerSessionService();
    // Hands the files to the running instance; false when none answers.
    static bool forwardToRunningInstance(const QStringList& files);
    // What the running instance does with a later start: open its files, or reopen.
    void handleActivation(const QStringList& files);
    void setOpenFilesHandler(std::function<void(const QStringList&)> handler)
    {
        m_openFiles = std::move(handler);
    }
    void setVisibleWindowsQuery(std::function<bool()> query)
    {
        m_hasVisibleWindows = std::move(query);
    }
    void setRaiseFrontWindowHandler(std::function<void()> handler)
    {
        m_raiseFrontWindow = std::move(handler);
    }

    AliasResolver* aliasResolver() const { return m_aliasResolver.get(); }
    // The scripting objects on the session bus, once the service is registered.
    ScriptingTree* scriptingTree() const { return m_scriptingTree.get(); }

private:
    bool readBool(int index) const;
    int readInt(int index) const;
    QSizeF readSize(int index) const;
    void writeBool(bool value, int index);
    void writeInt(int value, int index);
    void writeSize(const QSizeF& size, int index);

    UserDefaults* m_defaults;
    std::recursive_mutex m_preferencesMutex;
    bool m_preferencesReady = false;
    bool m_startupItemsFaultLogged = false;
    bool m_waitCursorShown = false;
    QString m_applicationPath;
    QString m_autostartFolder;

    void record(const QString& step)
    {
        if (m_record) m_record(step);
    }
    void launchStartupItem(size_t index, int delaySeconds);
    void schedule(int milliseconds, std::function<void()> work);

    std::function<void(const QString&)> m_record;
    QString m_resourcesFolder;
    std::unique_ptr<AliasResolver> m_aliasResolver;
    VideoDevices m_videoDevices;
    std::unique_ptr<QTimer> m_heartbeatTimer;
    std::function<QDateTime()> m_clock;
    QDateTime m_lastVideoReset;
    SingleShot m_singleShot;
    StartupItemList m_launchingItems;
    bool m_startupItemsRunning = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_updateCheckPending = false;
    QString m_loginItemError;
    std::function<bool()> m_reachability;
    std::optional<VersionCheck::Decision> m_pendingUpdate;
    std::function<void(const VersionCheck::Decision&)> m_updatePresenter;
    bool m_checkerConnected = false;
    void heartbeatUpdates(const QDateTime& now);
    std::unique_ptr<PowerEvents> m_powerEvents;
    QString m_powerBusName;
    std::unique_ptr<ServiceProvider> m_serviceProvider;
    std::unique_ptr<ScriptingTree> m_scriptingTree;
    bool m_sessionServiceRegistered = false;
    std::function<void(const QStringList&)> m_openFiles;
    std::function<bool()> m_hasVisibleWindows;
    std::function<void()> m_raiseFrontWindow;
};
