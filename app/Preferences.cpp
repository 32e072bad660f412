// The preference store: indexes, first-run values, migrations and the
// startup-item list.

#include "app/AppDelegate.h"

#include "platform/Archive.h"
#include "platform/Geometry.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <limits>

namespace {

const QString WindowSizeKey = QStringLiteral("prefDocumentWindowSizekey");
// initPreferences tests this key as a boolean to detect a first run and as an integer for its last
// migration, which stores 136 in it.
const QString InitializedKey = QStringLiteral("prefPreferencesInitializedkey");
const QString VersionKey = QStringLiteral("prefInitializingVersionkey");

// Gives the storage key of a boolean preference, or an empty string for an index that has none;
// readBool and writeBool rely on that. The endings "key" and "Key" are both in use and must stay
// as they are, or values already stored would no longer be found.
QString boolKey(int index)
{
    switch (index) {
    case prefDocumentDrawerOpen:
        return QStringLiteral("prefDocumentDrawerOpenkey");
    case prefAppNewDocumentOnActivate:
        return QStringLiteral("prefAppNewDocumentOnActivatekey");
    case prefPreferencesInitialized:
        return InitializedKey;
    case prefLivePreviewOnlyInMain:
        return QStringLiteral("prefLivePreviewOnlyInMainkey");
    case prefAutoSaveAfterScheduledUpload:
        return QStringLiteral("prefAutoSaveAfterScheduledUploadkey");
    case prefRememberWindowSizeAndPos:
        return QStringLiteral("prefRememberWindowSizeAndPosKey");
    case prefResetVideo:
        return QStringLiteral("prefResetVideoKey");
    case prefCheckForUpdates:
        return QStringLiteral("prefCheckForUpdatesKey");
    default:
        return QString();
    }
}

// Window width and height have no key here because they are parts of the stored size string.
QString intKey(int index)
{
    switch (index) {
    case prefItemLaunchDelay:
        return QStringLiteral("prefItemLaunchDelaykey");
    case prefResetVideoInterval:
        return QStringLiteral("prefResetVideoIntervalKey");
    default:
        return QString();
    }
}

// Limits instead of wrapping: a stored 3000000000 reads as 2147483647.
int clampToInt(qint64 value)
{
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(value);
}

// Drops the fraction, so 514.9 gives 514. The range is tested before the cast because converting
// an out-of-range double to int is undefined behaviour.
int truncateToInt(double value)
{
    // NaN is the one value that differs from itself; it would pass both range tests below.
    if (!(value == value)) return 0;
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(value);
}

} // namespace

// Reads without calling initPreferences, which lets the migrations use it while they hold the
// mutex. The two login preferences are answered from the login entry itself, not from the store;
// an unknown index reads as false.
bool AppDelegate::readBool(int index) const
{
    if (index == prefLaunchAtLogin) return loginWindowEntryExistsFor(applicationPath());
    if (index == prefHideAtLogin) return loginWindowEntryHideStatusFor(applicationPath());
    const QString key = boolKey(index);
    return !key.isEmpty() && m_defaults->boolForKey(key);
}

// Width and height are cut out of the stored size; an index without a key gives -1.
int AppDelegate::readInt(int index) const
{
    if (index == prefDocumentWindowWidth)
        return truncateToInt(readSize(prefDocumentWindowSize).width());
    if (index == prefDocumentWindowHeight)
        return truncateToInt(readSize(prefDocumentWindowSize).height());
    const QString key = intKey(index);
    return key.isEmpty() ? -1 : clampToInt(m_defaults->integerForKey(key));
}

QSizeF AppDelegate::readSize(int index) const
{
    if (index != prefDocumentWindowSize) return QSizeF(0, 0);
    return Geometry::sizeFromString(m_defaults->stringForKey(WindowSizeKey));
}

void AppDelegate::writeBool(bool value, int index)
{
    // A value that already reads back the same is not written, which also leaves an existing login
    // entry untouched.
    if (readBool(index) == value) return;
    if (index == prefLaunchAtLogin) {
        if (value)
            addLoginWindowEntryFor(applicationPath());
        else
            removeLoginWindowEntryFor(applicationPath());
        return;
    }
    if (index == prefHideAtLogin) {
        setLoginWindowEntryHideStatus(value, applicationPath());
        return;
    }
    const QString key = boolKey(index);
    if (!key.isEmpty()) m_defaults->setBool(key, value);
}

void AppDelegate::writeInt(int value, int index)
{
    if (readInt(index) == value) return;
    if (index == prefDocumentWindowWidth || index == prefDocumentWindowHeight) {
        // Only the whole size is stored, so the other side is read first and carried over: width
        // 600 on a stored 800 x 514 asks for 600 x 514, before writeSize applies the minimums.
        QSizeF size = readSize(prefDocumentWindowSize);
        if (index == prefDocumentWindowWidth)
            size.setWidth(value);
        else
            size.setHeight(value);
        writeSize(size, prefDocumentWindowSize);
        return;
    }
    const QString key = intKey(index);
    if (!key.isEmpty()) m_defaults->setInteger(key, value);
}

void AppDelegate::writeSize(const QSizeF& size, int index)
{
    if (index != prefDocumentWindowSize || size == readSize(index)) return;
    // Each side is raised to its minimum on its own, so a later read may give a larger size than
    // the caller asked for.
    const QSizeF stored(std::max(size.width(), MinimumWindowWidth),
                        std::max(size.height(), MinimumWindowHeight));
    m_defaults->setString(WindowSizeKey, Geometry::stringFromSize(stored));
}

// The preferences... and setPreferences... methods make sure the defaults and migrations are in
// place, then hand over to the read and write helpers. Code run by initPreferences must use those
// helpers directly, since coming back through here would lock m_preferencesMutex a second time.
bool AppDelegate::preferencesBOOLFor(int index)
{
    initPreferences();
    return readBool(index);
}

int AppDelegate::preferencesIntFor(int index)
{
    initPreferences();
    return readInt(index);
}

QSizeF AppDelegate::preferencesNSSizeFor(int index)
{
    initPreferences();
    return readSize(index);
}

void AppDelegate::setPreferencesBOOL(bool value, int index)
{
    // The initialised flag holds the migration version; writing a boolean there
    // would run the last migration again.
    if (index == prefPreferencesInitialized) return;
    initPreferences();
    writeBool(value, index);
}

void AppDelegate::setPreferencesInt(int value, int index)
{
    initPreferences();
    writeInt(value, index);
}

void AppDelegate::setPreferencesNSSize(const QSizeF& size, int index)
{
    initPreferences();
    writeSize(size, index);
}

void AppDelegate::initPreferences()
{
    // Held through all the steps, so a second thread waits until the values are complete instead
    // of reading a half-migrated store.
    std::lock_guard lock(m_preferencesMutex);
    if (m_preferencesReady) return;
    // Each step records its version before it sets its values. The writes used
    // here never come back into this function.
    if (!m_defaults->boolForKey(InitializedKey)) {
        m_defaults->setBool(InitializedKey, true);
        writeBool(true, prefDocumentDrawerOpen);
        writeBool(true, prefAppNewDocumentOnActivate);
        writeBool(true, prefLivePreviewOnlyInMain);
        writeBool(false, prefAutoSaveAfterScheduledUpload);
        writeInt(600, prefDocumentWindowWidth);
        writeInt(514, prefDocumentWindowHeight);
    }
    // The steps must stay in ascending order, since each one raises the number the next one tests.
    // A stored 68 skips this step, becomes 69 in the second and 128 in the third; had the 128 step
    // come first, the other two would be passed over.
    if (m_defaults->integerForKey(VersionKey) <= 65) {
        m_defaults->setInteger(VersionKey, 66);
        writeInt(5, prefItemLaunchDelay);
    }
    if (m_defaults->integerForKey(VersionKey) <= 68) {
        m_defaults->setInteger(VersionKey, 69);
        writeBool(true, prefRememberWindowSizeAndPos);
    }
    if (m_defaults->integerForKey(VersionKey) <= 127) {
        m_defaults->setInteger(VersionKey, 128);
        writeBool(false, prefResetVideo);
        writeInt(300, prefResetVideoInterval);
    }
    // This step keeps its number in InitializedKey, not in VersionKey, so 135 and 136 are not
    // compared with the 128 above.
    if (m_defaults->integerForKey(InitializedKey) <= 135) {
        m_defaults->setInteger(InitializedKey, 136);
        writeBool(true, prefCheckForUpdates);
    }
    m_preferencesReady = true;
}

// Decodes the stored list. With nothing stored the result is simply empty; a value that cannot be
// decoded also gives an empty list, but is first reported and copied to the backup key.
StartupItemList AppDelegate::startupItems()
{
    StartupItem::registerArchiveClass();
    const QVariant stored = m_defaults->object(StartupItemsKey);
    if (!stored.isValid()) return {};
    QString error;
    // Stays empty when the value is no byte array or its root cannot be decoded, which leads to
    // the backup below.
    std::optional<StartupItemList> items;
    if (stored.typeId() == QMetaType::QByteArray) {
        if (auto root = Archive::decodeRoot(stored.toByteArray(), &error)) {
            ArchiveReader reader;
            items = reader.readObjectList<StartupItem>(*root, QStringLiteral("startup items"));
            if (reader.failed()) error = reader.error();
        }
    } else {
        error = QStringLiteral("the stored value is not an archive");
    }
    if (items) return *items;
    // Kept aside so that nothing of the user's list is lost.
    if (!m_startupItemsFaultLogged) {
        // Limits the log to one line per delegate, however often the list is asked for.
        m_startupItemsFaultLogged = true;
        SystemLog::write(QStringLiteral("The stored startup items cannot be read (%1); "
                                        "they are kept under %2.")
                             .arg(error, StartupItemsBackupKey));
    }
    // Comparing first spares a write and a synchronize on each further call with the same
    // unreadable value; a different one replaces the earlier backup.
    if (m_defaults->object(StartupItemsBackupKey) != stored) {
        m_defaults->setObject(StartupItemsBackupKey, stored);
        m_defaults->synchronize();
    }
    return {};
}

// Replaces the whole list with one encoded archive, the form that startupItems decodes.
void AppDelegate::setStartupItems(const StartupItemList& items)
{
    m_defaults->setData(StartupItemsKey, Archive::encodeRoot(Archive::encodeObjectList(items)));
    m_defaults->synchronize();
}
