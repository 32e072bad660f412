#pragma once
// The application's one service point: preferences by index, the startup-item
// list, launch at login, and small services (dates, sizes, cursor, version).

#include "fileinfo/StartupItem.h"

#include <QDateTime>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

class UserDefaults;

enum PreferenceIndex : int {
    prefDocumentWindowSize = 1,
    prefDocumentWindowWidth = 2,
    prefDocumentWindowHeight = 3,
    prefDocumentDrawerOpen = 4,
    prefLaunchAtLogin = 11,
    prefAppNewDocumentOnActivate = 12,
    prefPreferencesInitialized = 13,
    prefHideAtLogin = 16,
    prefLivePreviewOnlyInMain = 17,
    prefAutoSaveAfterScheduledUpload = 18,
    prefItemLaunchDelay = 21,
    prefRememberWindowSizeAndPos = 25,
    prefResetVideo = 26,
    prefResetVideoInterval = 27,
    prefCheckForUpdates = 50,
};

class AppDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr double MinimumWindowWidth = 600;
    static constexpr double MinimumWindowHeight = 482;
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

    UserDefaults& defaults() const { return *m_defaults; }

    // Preferences by index. Every read brings the stored preferences up to date first.
    bool preferencesBOOLFor(int index);
    int preferencesIntFor(int index);
    QSizeF preferencesNSSizeFor(int index);
    void setPreferencesBOOL(bool value, int index);
    void setPreferencesInt(int value, int index);
    void setPreferencesNSSize(const QSizeF& size, int index);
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

    // The program's own path (the path of launch-at-login entries).
    QString applicationPath() const;
    void setApplicationPath(const QString& path) { m_applicationPath = path; }
    QString autostartFolder() const;
    void setAutostartFolder(const QString& folder) { m_autostartFolder = folder; }

    // The date and time format of dates shown to the user (a QLocale format).
    QString preferredDateFormatter();
    static QString formatDate(const QDateTime& date);
    // The system version in the binary-coded form of the callers' tests.
    quint32 osSystemVersion() const { return 0x1049; }
    void waitCursor(bool busy);
    QString fileSizeString(qint64 bytes) const;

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
};
