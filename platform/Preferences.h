#pragma once
// The program's preferences by index and the small services the models need
// from the program (dates and sizes as shown to the user, the wait cursor,
// help links). The program installs its implementation at start; models only
// see this interface.

#include <QDateTime>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <functional>

class UserDefaults;

enum PreferenceIndex : int
{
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

class Preferences
{
public:
    static constexpr double MinimumWindowWidth = 600;
    static constexpr double MinimumWindowHeight = 482;

    virtual ~Preferences() = default;

    // The service the program installed; without one, a plain store over the
    // standard user defaults that knows no preference (reads give false, -1).
    static Preferences& shared();
    static void setProvider(std::function<Preferences&()> provider);

    virtual UserDefaults& defaults() const = 0;
    virtual bool preferencesBOOLFor(int index) = 0;
    virtual int preferencesIntFor(int index) = 0;
    virtual QSizeF preferencesNSSizeFor(int index) = 0;
    virtual void setPreferencesBOOL(bool value, int index) = 0;
    virtual void setPreferencesInt(int value, int index) = 0;
    virtual void setPreferencesNSSize(const QSizeF& size, int index) = 0;

    // The date and time format of dates shown to the user (a QLocale format).
    virtual QString preferredDateFormatter();
    // A date as shown to the user, in the shared service's format.
    static QString formatDate(const QDateTime& date);
    // "--", bytes, KB or MB with the string table's unit names.
    virtual QString fileSizeString(qint64 bytes) const;
    virtual void waitCursor(bool busy) { Q_UNUSED(busy); }
    // The picture of a resize knob; none draws plain squares.
    virtual QImage handleGraphic() const { return QImage(); }
    // Opens the page that the text of the key (TIPS_URL, ...) names in the
    // desktop's browser: a shipped help page, or an address; false when it cannot.
    virtual bool openWebLink(const QString& urlKey)
    {
        Q_UNUSED(urlKey);
        return false;
    }
};
