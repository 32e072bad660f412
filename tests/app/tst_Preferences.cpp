/*
 * Checks how AppDelegate keeps preferences: first-run values, upgrades of older stores, limits on
 * the window size, refused indexes and the saved startup items. Each test builds a Profile, which
 * joins a delegate to a UserDefaults file, and then looks at the delegate's answers, at the raw
 * keys beneath them, or at both. Some tests open another store or delegate over the same data, so
 * that what one object wrote is also seen by the next. A slot ending in _data supplies rows, and
 * Qt Test runs the slot of the same name without that ending once per row.
 */
#include "app/AppDelegate.h"
#include "fileinfo/StartupItem.h"
#include "platform/Archive.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

// These two keys decide which upgrade steps run. The first ends at 128. The second may hold a
// plain true or, once the last step is done, 136, so it is read as an integer although its
// preference also answers as a boolean.
const QString VersionKey = QStringLiteral("prefInitializingVersionkey");
const QString InitializedKey = QStringLiteral("prefPreferencesInitializedkey");

// The delegate works on a raw pointer to the store. Members are destroyed in reverse order, so
// defaults must stay declared above delegate for the store to outlive its user.
struct Profile
{
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppDelegate> delegate;
    QString file;

    Profile()
    {
        file = TestSupport::makeDir("profile") + "/pictavo.conf";
        defaults = std::make_unique<UserDefaults>(file);
        makeDelegate();
    }
    // Called again on a finished Profile, this stands for a new launch: the delegate is new, the
    // store and its values stay. The folder and application path must then be set again, because
    // they belong to the delegate.
    void makeDelegate()
    {
        delegate = std::make_unique<AppDelegate>(defaults.get());
        delegate->setAutostartFolder(QFileInfo(file).absolutePath() + "/autostart");
        delegate->setApplicationPath("/opt/pictavo/bin/pictavo");
    }
};

} // namespace

class PreferencesTest : public QObject
{
    Q_OBJECT

private slots:
    // No initPreferences call comes before these reads, so the first use of a preference has to
    // bring the store up to date by itself.
    void freshAccount()
    {
        Profile p;
        AppDelegate& d = *p.delegate;
        QCOMPARE(d.preferencesIntFor(prefDocumentWindowWidth), 600);
        QCOMPARE(d.preferencesIntFor(prefDocumentWindowHeight), 514);
        QCOMPARE(d.preferencesNSSizeFor(prefDocumentWindowSize), QSizeF(600, 514));
        QVERIFY(d.preferencesBOOLFor(prefDocumentDrawerOpen));
        QVERIFY(d.preferencesBOOLFor(prefAppNewDocumentOnActivate));
        QVERIFY(d.preferencesBOOLFor(prefLivePreviewOnlyInMain));
        QVERIFY(!d.preferencesBOOLFor(prefAutoSaveAfterScheduledUpload));
        QCOMPARE(d.preferencesIntFor(prefItemLaunchDelay), 5);
        QVERIFY(d.preferencesBOOLFor(prefRememberWindowSizeAndPos));
        QVERIFY(!d.preferencesBOOLFor(prefResetVideo));
        QCOMPARE(d.preferencesIntFor(prefResetVideoInterval), 300);
        QVERIFY(d.preferencesBOOLFor(prefCheckForUpdates));
        QVERIFY(d.preferencesBOOLFor(prefPreferencesInitialized));
        QVERIFY(!d.preferencesBOOLFor(prefLaunchAtLogin));
        QVERIFY(!d.preferencesBOOLFor(prefHideAtLogin));
        QCOMPARE(p.defaults->integerForKey(VersionKey), 128);
        QCOMPARE(p.defaults->integerForKey(InitializedKey), 136);

        // The values survive in the file, and a second launch changes nothing.
        p.defaults->synchronize();
        UserDefaults reread(p.file);
        AppDelegate again(&reread);
        again.initPreferences();
        QCOMPARE(reread.integerForKey(VersionKey), 128);
        QCOMPARE(reread.integerForKey(InitializedKey), 136);
        QCOMPARE(again.preferencesIntFor(prefDocumentWindowHeight), 514);
    }

    // Stored preferences of older versions: which steps run.
    void migrations_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QVariantMap>("expected"); // key -> value read back through the store

        // Two steps are still due here. One gives index 27 its 300 and moves the version to 128,
        // the other turns index 50 on and writes 136. Indexes 21, 25 and 4 keep the stored 9,
        // false and false, which earlier steps would have overwritten or first-run values
        // replaced.
        QTest::newRow("version 69: only the last two steps")
            << QVariantMap{{InitializedKey, true},
                           {VersionKey, 69},
                           {"prefItemLaunchDelaykey", 9},
                           {"prefRememberWindowSizeAndPosKey", false},
                           {"prefDocumentDrawerOpenkey", false}}
            << QVariantMap{{"21", 9},    {"25", false},     {"4", false},         {"27", 300},
                           {"50", true}, {VersionKey, 128}, {InitializedKey, 136}};
        // With the first run marked as done its values are not written, so the width at index 2
        // reads 0 and the drawer at 4 stays false. The upgrade steps still fill in 21, 25, 27 and
        // 50.
        QTest::newRow("version 0 with first run done")
            << QVariantMap{{InitializedKey, true}}
            << QVariantMap{{"4", false}, {"21", 5}, {"25", true},      {"27", 300},
                           {"50", true}, {"2", 0},  {VersionKey, 128}, {InitializedKey, 136}};
        QTest::newRow("update check turned off after the last step stays off")
            << QVariantMap{{InitializedKey, 136},
                           {VersionKey, 128},
                           {"prefCheckForUpdatesKey", false}}
            << QVariantMap{{"50", false}, {VersionKey, 128}, {InitializedKey, 136}};
        // Just the last step is due: the stored interval of 60 survives, while the update check
        // goes from false to true.
        QTest::newRow("version 128 without the last step")
            << QVariantMap{{InitializedKey, true},
                           {VersionKey, 128},
                           {"prefResetVideoIntervalKey", 60},
                           {"prefCheckForUpdatesKey", false}}
            << QVariantMap{{"27", 60}, {"50", true}, {InitializedKey, 136}};
    }

    void migrations()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QVariantMap, expected);
        Profile p;
        // The old values go in after the delegate is built but before it is first used, so the
        // upgrade meets them and not a store that is already current.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            p.defaults->setObject(it.key(), it.value());
        AppDelegate& d = *p.delegate;
        d.initPreferences();
        // The second call must find nothing left to do; the expected values hold after both.
        d.initPreferences();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            bool isIndex = false;
            // A key that parses as a number is a preference index and is read through the
            // delegate; the two version keys do not parse and are read from the store.
            const int index = it.key().toInt(&isIndex);
            if (!isIndex) {
                QCOMPARE(p.defaults->integerForKey(it.key()), it.value().toLongLong());
            } else if (it.value().typeId() == QMetaType::Bool) {
                QVERIFY2(d.preferencesBOOLFor(index) == it.value().toBool(), qPrintable(it.key()));
            } else {
                QVERIFY2(d.preferencesIntFor(index) == it.value().toInt(), qPrintable(it.key()));
            }
        }
    }

    void windowSizeMinimums_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("value");
        QTest::addColumn<QSizeF>("stored");
        QTest::newRow("narrow width raised") << 2 << 500 << QSizeF(600, 514);
        QTest::newRow("wide width kept") << 2 << 900 << QSizeF(900, 514);
        // The height has a floor of 482, below its first-run value of 514: 300 becomes 482, not
        // 514. The width's floor and first-run value are both 600.
        QTest::newRow("low height raised") << 3 << 300 << QSizeF(600, 482);
        QTest::newRow("height kept") << 3 << 700 << QSizeF(600, 700);
    }

    void windowSizeMinimums()
    {
        QFETCH(int, index);
        QFETCH(int, value);
        QFETCH(QSizeF, stored);
        Profile p;
        p.delegate->setPreferencesInt(value, index);
        QCOMPARE(p.delegate->preferencesNSSizeFor(prefDocumentWindowSize), stored);
        QCOMPARE(p.defaults->stringForKey("prefDocumentWindowSizekey"),
                 QStringLiteral("{%1, %2}").arg(stored.width()).arg(stored.height()));
    }

    void sizeSetter()
    {
        Profile p;
        p.delegate->setPreferencesNSSize(QSizeF(100, 100), prefDocumentWindowSize);
        QCOMPARE(p.delegate->preferencesNSSizeFor(prefDocumentWindowSize), QSizeF(600, 482));
        // Index 2 is the width, an integer, so the size setter must leave the stored size alone
        // and the size getter answers 0 by 0.
        p.delegate->setPreferencesNSSize(QSizeF(800, 800), 2);
        QCOMPARE(p.delegate->preferencesNSSizeFor(prefDocumentWindowSize), QSizeF(600, 482));
        QCOMPARE(p.delegate->preferencesNSSizeFor(2), QSizeF(0, 0));
    }

    void unknownAndProtectedIndexes()
    {
        Profile p;
        AppDelegate& d = *p.delegate;
        QVERIFY(!d.preferencesBOOLFor(99));
        QCOMPARE(d.preferencesIntFor(99), -1);
        // A known index read through the getter of another type answers like an unknown one: -1
        // for integers, false for booleans, even though the launch delay is 5.
        QCOMPARE(d.preferencesIntFor(prefDocumentDrawerOpen), -1);
        QVERIFY(!d.preferencesBOOLFor(prefItemLaunchDelay));
        d.setPreferencesBOOL(true, 99);
        d.setPreferencesInt(3, 99);
        QCOMPARE(p.defaults->object("99"), QVariant());

        // The initialised flag keeps its version: writing it would rerun the last step.
        d.setPreferencesBOOL(true, prefPreferencesInitialized);
        d.setPreferencesBOOL(false, prefPreferencesInitialized);
        QCOMPARE(p.defaults->integerForKey(InitializedKey), 136);
        d.setPreferencesBOOL(false, prefCheckForUpdates);
        // The last upgrade step turns the update check on. If the flag had lost its 136, this new
        // delegate would run that step again and undo the user's choice.
        p.makeDelegate();
        QVERIFY(!p.delegate->preferencesBOOLFor(prefCheckForUpdates));
    }

    void settersWriteOnlyChanges()
    {
        Profile p;
        AppDelegate& d = *p.delegate;
        d.setPreferencesBOOL(false, prefAutoSaveAfterScheduledUpload);
        // An unset boolean already reads as false, so setting false is no change and must not
        // create the key.
        QVERIFY(!p.defaults->contains("prefAutoSaveAfterScheduledUploadkey"));
        d.setPreferencesBOOL(true, prefAutoSaveAfterScheduledUpload);
        QVERIFY(d.preferencesBOOLFor(prefAutoSaveAfterScheduledUpload));
        d.setPreferencesInt(12, prefResetVideoInterval);
        QCOMPARE(d.preferencesIntFor(prefResetVideoInterval), 12);
    }

    void startupItems()
    {
        Profile p;
        AppDelegate& d = *p.delegate;
        QVERIFY(d.startupItems().empty());

        auto a = std::make_shared<StartupItem>();
        a->setFields(QByteArray("alias-a"), "/home/u/garden.pictavo", "garden", "pictavo document");
        auto b = std::make_shared<StartupItem>();
        b->setFields(QByteArray(), "/home/u/street.pictavo", QString(), QString());
        d.setStartupItems({a, b});

        // Nothing calls synchronize first, so the list has to be visible to a second store as soon
        // as setStartupItems returns.
        UserDefaults reread(p.file);
        AppDelegate other(&reread);
        const StartupItemList items = other.startupItems();
        QCOMPARE(items.size(), size_t(2));
        QCOMPARE(items[0]->path(), a->path());
        QCOMPARE(items[0]->alias(), a->alias());
        QCOMPARE(items[0]->name(), a->name());
        QVERIFY(items[0]->isEqual(*a));
        QCOMPARE(items[1]->path(), b->path());
        // A null string must come back null, not merely empty.
        QVERIFY(items[1]->kind().isNull());
    }

    void unreadableStartupItems_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("garbage bytes") << QVariant(QByteArray("\x01\x02garbage", 9));
        QTest::newRow("text") << QVariant(QStringLiteral("not a list"));
        QTest::newRow("archive of a number") << QVariant(Archive::encodeRoot(QCborValue(5)));
        QTest::newRow("archive of a list of numbers")
            << QVariant(Archive::encodeRoot(QCborArray{1, 2}));
    }

    void unreadableStartupItems()
    {
        QFETCH(QVariant, stored);
        Profile p;
        p.defaults->setObject(AppDelegate::StartupItemsKey, stored);
        QVERIFY(p.delegate->startupItems().empty());
        QVERIFY(p.delegate->startupItems().empty());
        QCOMPARE(p.defaults->object(AppDelegate::StartupItemsBackupKey),
                 p.defaults->object(AppDelegate::StartupItemsKey));
        // Two absent values would also compare equal, so the backup must be shown to exist.
        QVERIFY(p.defaults->object(AppDelegate::StartupItemsBackupKey).isValid());
    }

    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "--";
        QTest::newRow("-5") << qint64(-5) << "-5 bytes";
        QTest::newRow("1023") << qint64(1023) << "1023 bytes";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        // 1048575 / 1024 is 1023.999, which rounds to 1024.0 at one decimal; the unit changes at
        // 1048576 bytes, not when the rounded figure reaches 1024.
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.00 MB";
    }

    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The expected texts use a decimal point, which the machine's own locale might not.
        QLocale::setDefault(QLocale::c());
        Profile p;
        QCOMPARE(p.delegate->fileSizeString(bytes), text);
    }

    void smallServices()
    {
        Profile p;
        QVERIFY(p.delegate->osSystemVersion() > 0x102f);
        QLocale::setDefault(QLocale::c());
        const QString format = p.delegate->preferredDateFormatter();
        QVERIFY(!format.isEmpty());
        QVERIFY(!format.contains(u'%'));
        p.delegate->waitCursor(true);
        p.delegate->waitCursor(false);
    }
};

QTEST_MAIN(PreferencesTest)
#include "tst_Preferences.moc"
