/*
 * Drives the application delegate through launch, reopening, installing shipped files, the video
 * heartbeat and the chain of startup items. The tests that need an instance use the shared one and
 * replace its surroundings with lambdas: video devices, clock, timers, window query and launch
 * recorder. init() resets the preferences and closes the documents before each test function and
 * data row, but it does not take those lambdas back, so a test installs the ones it relies on. The
 * file helpers fix content, time and mode, because these are what installing a file is judged by.
 */
#include "app/AppDelegate.h"
#include "app/PowerEvents.h"
#include "delivery/FileIconCache.h"
#include "fileinfo/FileUtilities.h"
#include "fileinfo/StartupItem.h"
#include "pipeline/CamDocument.h"
#include "platform/Document.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <sys/stat.h>
#include <utime.h>

namespace {

// Makes missing parent folders, then sets mode and times explicitly: the umask would otherwise
// trim the mode, and the write itself would stamp the present time. A failed QVERIFY returns from
// this helper only.
void writeFile(const QString& path, const QByteArray& data, qint64 mtime, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closing flushes the buffered data; a flush after utime() would move the modification time
    // again.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    const struct utimbuf times
    {
        time_t(mtime), time_t(mtime)
    };
    ::utime(QFile::encodeName(path).constData(), &times);
}

// A file that cannot be opened gives the same empty array as an empty file, so the callers compare
// with text that is not empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// lstat does not follow a symbolic link, so a link left in place of the file would show its own
// mode and time. If the call fails, the fields stay zero.
struct stat statOf(const QString& path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Timers that run only when the test says so; each records its delay.
struct FakeTimers
{
    // Work waiting to run, in the order it was scheduled; the delay does not change that order.
    std::vector<std::pair<int, std::function<void()>>> pending;
    // Keeps every delay ever asked for, also after the work has been taken out of pending.
    std::vector<int> delays;

    // The returned function holds a pointer to this object, so the object must live as long as
    // timers may be scheduled through it.
    AppDelegate::SingleShot singleShot()
    {
        return [this](int ms, std::function<void()> work) {
            delays.push_back(ms);
            pending.emplace_back(ms, std::move(work));
        };
    }
    bool fireNext()
    {
        if (pending.empty()) return false;
        // The work is moved out and its entry erased before it runs, because running it may
        // schedule the next timer and so change the vector.
        auto work = std::move(pending.front().second);
        pending.erase(pending.begin());
        work();
        return true;
    }
};

} // namespace

class LaunchTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each data row, so no row sees
    // the preferences or documents of the one before.
    void init()
    {
        TestSupport::resetPreferences();
        DocumentController::shared().closeAllDocuments();
        DocumentController::shared().setDocumentFactory(
            [] { return std::make_shared<CamDocument>(); });
    }

    // Runs the three application callbacks in their real order and checks what exists after each:
    // helpers and installed files after the first, the heartbeat after the second, everything
    // released after the last.
    void launchRunsItsStepsInOrder()
    {
        AppDelegate& app = AppDelegate::shared();
        QStringList steps;
        int sleeps = 0, shutdowns = 0;
        app.setLaunchRecorder([&](const QString& step) { steps << step; });
        // The three functions are sleep, awake and shutdown, in that order; the empty one is not
        // expected to matter here.
        app.setVideoDevices({[&] { ++sleeps; }, {}, [&] { ++shutdowns; }});
        const QString resources = TestSupport::makeDir("resources");
        writeFile(resources + "/Templates/Standard.ptvoTemplate", "template", 1000000000);
        writeFile(resources + "/Scripts/Tools/run.sh", "#!/bin/sh\n", 1000000000, 0755);
        app.setResourcesFolder(resources);
        // A bus name that no connection has makes the registration for sleep and wake fail,
        // whatever login manager the test machine runs.
        app.setPowerBusName(QStringLiteral("no such bus"));

        app.applicationWillFinishLaunching();
        QVERIFY(FileManagerLock() != nullptr);
        QVERIFY(app.aliasResolver() != nullptr);
        QVERIFY(FileIconCache::shared() != nullptr);
        QCOMPARE(contents(AppDelegate::templatesFolder() + "/Standard.ptvoTemplate"),
                 QByteArray("template"));
        // The script was shipped with mode 0755, so this fails if installing loses the execute
        // bits.
        QVERIFY(QFileInfo(AppDelegate::scriptsFolder() + "/Tools/run.sh").isExecutable());
        QVERIFY(QFileInfo(AppDelegate::userFolder()).isDir());

        app.applicationDidFinishLaunching();
        QVERIFY(app.heartbeatRunning());
        // Without a login manager the program runs on without sleep and wake.
        QVERIFY(!app.powerEvents()->holdsInhibitor());

        // Quitting shuts the video devices down once and does not put them to sleep as well.
        app.applicationWillTerminate();
        QCOMPARE(shutdowns, 1);
        QCOMPARE(sleeps, 0);
        QVERIFY(!app.aliasResolver());
        QVERIFY(!FileIconCache::shared());
        // The recorder stays in place over all three callbacks, so this one comparison pins the
        // whole sequence. A new, dropped or moved launch step has to be changed here too.
        QCOMPARE(
            steps,
            QStringList({"FileUtilitiesInit", "URLResourceRetriever", "createLocalPaths",
                         "initPreferences", "AliasResolver", "FileIconCache", "installTemplates",
                         "installScripts", "registerForSystemPower", "servicesProvider",
                         "launchStartupItems", "heartbeat", "autoUpdate", "shutdownAllVDigs",
                         "AliasResolver shutdown", "FileIconCache release"}));
    }

    // The expected values follow two rules: an untitled file is opened when the preference is on
    // and no document is open, and a reopen is handled when the preference is on or a window is
    // visible.
    void untitledDocumentRules_data()
    {
        QTest::addColumn<bool>("preference12");
        QTest::addColumn<bool>("documentOpen");
        QTest::addColumn<bool>("visibleWindows");
        QTest::addColumn<bool>("opensUntitled");
        QTest::addColumn<bool>("handlesReopen");
        QTest::newRow("on, nothing open") << true << false << false << true << true;
        QTest::newRow("off, nothing open") << false << false << false << false << false;
        QTest::newRow("on, a document open") << true << true << false << false << true;
        QTest::newRow("off, visible windows") << false << true << true << false << true;
    }

    void untitledDocumentRules()
    {
        QFETCH(bool, preference12);
        QFETCH(bool, documentOpen);
        QFETCH(bool, visibleWindows);
        AppDelegate& app = AppDelegate::shared();
        app.setPreferencesBOOL(preference12, prefAppNewDocumentOnActivate);
        if (documentOpen) DocumentController::shared().makeUntitledDocument();
        // QTEST compares with the column of that name in the current row.
        QTEST(app.applicationShouldOpenUntitledFile(), "opensUntitled");
        QTEST(app.applicationShouldHandleReopen(visibleWindows), "handlesReopen");

        // A later start without files, with no window: an untitled document only when the
        // preference is on.
        const size_t before = DocumentController::shared().documents().size();
        app.setVisibleWindowsQuery([visibleWindows] { return visibleWindows; });
        app.handleActivation({});
        const bool made = DocumentController::shared().documents().size() > before;
        // Activation looks at windows and not at documents: in the row "on, a document open" no
        // window is visible, so a second document is made.
        QCOMPARE(made, !visibleWindows && preference12);
    }

    // Only a strictly newer shipped file replaces an installed one: 2000000000 against 1000000000
    // does, 1500000000 against itself does not.
    void installation_data()
    {
        QTest::addColumn<qint64>("shippedTime");
        QTest::addColumn<qint64>("installedTime"); // 0: nothing installed
        QTest::addColumn<int>("result");
        QTest::newRow("newer shipped file replaces") << qint64(2000000000) << qint64(1000000000)
                                                     << int(AppDelegate::InstallResult::Replaced);
        QTest::newRow("equal keeps")
            << qint64(1500000000) << qint64(1500000000) << int(AppDelegate::InstallResult::Kept);
        QTest::newRow("older keeps")
            << qint64(1000000000) << qint64(2000000000) << int(AppDelegate::InstallResult::Kept);
        QTest::newRow("missing is copied")
            << qint64(1000000000) << qint64(0) << int(AppDelegate::InstallResult::Copied);
    }

    void installation()
    {
        QFETCH(qint64, shippedTime);
        QFETCH(qint64, installedTime);
        QFETCH(int, result);
        const QString dir = TestSupport::makeDir("install");
        const QString source = dir + "/shipped/a.sh";
        const QString target = dir + "/user/a.sh";
        // The two files differ in content, time and mode, so each check below tells which of them
        // is in place.
        writeFile(source, "shipped", shippedTime, 0750);
        // The target folder is made here because writeFile() is skipped when nothing is installed.
        QDir().mkpath(dir + "/user");
        if (installedTime) writeFile(target, "installed", installedTime, 0600);

        QCOMPARE(int(AppDelegate::installFile(source, target)), result);
        const bool copied = result != int(AppDelegate::InstallResult::Kept);
        QCOMPARE(contents(target), copied ? QByteArray("shipped") : QByteArray("installed"));
        const struct stat info = statOf(target);
        // The copy must carry the shipped time, not the time of copying, since the next comparison
        // is made against it.
        QCOMPARE(qint64(info.st_mtim.tv_sec), copied ? shippedTime : installedTime);
        // The mask removes the file type and leaves the permission, set-id and sticky bits.
        QCOMPARE(int(info.st_mode & 07777), copied ? 0750 : 0600);
        // Nothing is left behind under a temporary name.
        QCOMPARE(
            QDir(dir + "/user").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"a.sh"});
    }

    // All shipped files are dated newer than the user's, so whatever is passed over is passed over
    // for its name or for what stands in its place, not for its date.
    void installationLeavesTheUsersItemsAlone()
    {
        const QString dir = TestSupport::makeDir("users");
        writeFile(dir + "/shipped/Scripts/tool", "new", 2000000000);
        writeFile(dir + "/shipped/Scripts/.hidden", "hidden", 2000000000);
        writeFile(dir + "/shipped/Scripts/CVS/Entries", "cvs", 2000000000);
        writeFile(dir + "/shipped/Scripts/folder", "file", 2000000000);
        QDir().mkpath(dir + "/user/Scripts/folder");
        writeFile(dir + "/user/Scripts/folder/mine", "mine", 1000000000);
        AppDelegate::shared().mergeContentsOfPath(dir + "/shipped/Scripts", dir + "/user/Scripts");
        QCOMPARE(contents(dir + "/user/Scripts/tool"), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(dir + "/user/Scripts/.hidden"));
        QVERIFY(!QFileInfo::exists(dir + "/user/Scripts/CVS"));
        // The user's folder where a shipped file would go stays, with its contents.
        QCOMPARE(contents(dir + "/user/Scripts/folder/mine"), QByteArray("mine"));

        // A file where a user folder belongs is kept; the folder is unavailable.
        writeFile(dir + "/Templates", "notes", 1000000000);
        QVERIFY(!AppDelegate::createALocalPath(dir + "/Templates"));
        QCOMPARE(contents(dir + "/Templates"), QByteArray("notes"));
        // The first call creates the folder, the second finds it there; both count as success.
        QVERIFY(AppDelegate::createALocalPath(dir + "/Other"));
        QVERIFY(AppDelegate::createALocalPath(dir + "/Other"));
    }

    // The installed file dates from 2001, so the source counts as newer and a copy is really
    // tried. When reading fails halfway, the old content must still be there and no partial file
    // beside it.
    void failedCopyKeepsTheInstalledFile()
    {
        const QString dir = TestSupport::makeDir("failed");
        writeFile(dir + "/a", "installed", 1000000000);
        // A file that reads as an error: this process's memory at offset 0.
        QCOMPARE(AppDelegate::installFile("/proc/self/mem", dir + "/a"),
                 AppDelegate::InstallResult::Failed);
        QCOMPARE(contents(dir + "/a"), QByteArray("installed"));
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"a"});
    }

    void heartbeatResetsVideo_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("beats"); // seconds after the start
        QTest::addColumn<int>("resets");
        QTest::newRow("interval 0: every beat") << 0 << QList<int>{0, 5, 10} << 3;
        // The beat at 0 only sets the date. 295 is too early, 300 resets and sets the date anew,
        // 305 is 5 s later and 600 is again 300 s later: two resets.
        QTest::newRow("300 s: after 300 s") << 300 << QList<int>{0, 295, 300, 305, 600} << 2;
    }

    void heartbeatResetsVideo()
    {
        QFETCH(int, interval);
        QFETCH(QList<int>, beats);
        AppDelegate& app = AppDelegate::shared();
        QStringList calls;
        app.setVideoDevices({[&] { calls << "sleep"; }, [&] { calls << "awake"; }, {}});
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        // The clock lambda reads this variable by reference, so assigning to it moves the
        // delegate's time without waiting.
        QDateTime now = start;
        app.setClock([&] { return now; });
        app.setPreferencesBOOL(true, prefResetVideo);
        app.setPreferencesInt(interval, prefResetVideoInterval);
        for (int beat : beats) {
            now = start.addSecs(beat);
            app.heartbeat();
        }
        QFETCH(int, resets);
        // Each reset is one sleep followed by one awake, so three resets make six calls.
        QCOMPARE(calls.size(), 2 * resets);
        for (int i = 0; i < calls.size(); i += 2)
            QCOMPARE(calls.mid(i, 2), QStringList({"sleep", "awake"}));
    }

    // The date is set at 0, the beat at 200 s comes while the reset is off, and the one at 300 s
    // must reset. Had the middle beat cleared or renewed the date, no reset would be counted.
    void heartbeatKeepsTheResetDateWhileTheResetIsOff()
    {
        AppDelegate& app = AppDelegate::shared();
        int resets = 0;
        app.setVideoDevices({[&] { ++resets; }, {}, {}});
        QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        app.setClock([&] { return now; });
        app.setPreferencesInt(300, prefResetVideoInterval);
        app.setPreferencesBOOL(true, prefResetVideo);
        app.heartbeat(); // sets the date
        app.setPreferencesBOOL(false, prefResetVideo);
        now = now.addSecs(200);
        app.heartbeat();
        app.setPreferencesBOOL(true, prefResetVideo);
        now = now.addSecs(100);
        app.heartbeat();
        QCOMPARE(resets, 1);
    }

    void startupItemsOpenOnATimerChain_data()
    {
        QTest::addColumn<int>("delay");
        QTest::newRow("5 s apart") << 5;
        QTest::newRow("one after the other") << 0;
    }

    void startupItemsOpenOnATimerChain()
    {
        QFETCH(int, delay);
        FileUtilitiesInit();
        AppDelegate& app = AppDelegate::shared();
        FakeTimers timers;
        app.setSingleShot(timers.singleShot());
        QStringList opened;
        // Takes the place of opening a document: it notes the name and reports failure for
        // b.pictavo, to show that the chain goes on.
        StartupItem::setOpenOwnDocumentHook([&](const QString& path) {
            opened << QFileInfo(path).fileName();
            return path.endsWith("b.pictavo") ? false : true;
        });
        const QString dir = TestSupport::makeDir("items");
        StartupItemList items;
        for (const char* name : {"a.pictavo", "b.pictavo", "c.pictavo"}) {
            writeFile(dir + "/" + name, "x", 1000000000);
            items.push_back(StartupItem::create(dir + "/" + name));
        }
        app.setStartupItems(items);
        app.setPreferencesInt(delay, prefItemLaunchDelay);

        // Launching only schedules the first timer; no item is opened before this call returns.
        app.launchStartupItems();
        QVERIFY(app.launchingStartupItems());
        QCOMPARE(opened, QStringList());
        // The delay is read once, after the first second.
        QVERIFY(timers.fireNext());
        // A changed preference must not reach the running chain: the delays checked below still
        // come from the old value.
        app.setPreferencesInt(99, prefItemLaunchDelay);
        QCOMPARE(opened, QStringList{"a.pictavo"});
        while (timers.fireNext()) {
        }
        // A failure does not stop the chain; every item waits its delay, the last one too.
        QCOMPARE(opened, QStringList({"a.pictavo", "b.pictavo", "c.pictavo"}));
        // With a delay of 5 this is 1000, 5000, 5000, 5000 ms; with 0 it is 1000 and three zeros.
        // The timer after the last item ends the launching state.
        QCOMPARE(timers.delays, std::vector<int>({1000, delay * 1000, delay * 1000, delay * 1000}));
        QVERIFY(!app.launchingStartupItems());
        // The hook is static and refers to a local list, so it has to be removed before the test
        // returns.
        StartupItem::setOpenOwnDocumentHook({});
    }

    // With no items not even the first one-second timer is scheduled, and the launching state is
    // not entered.
    void noStartupItemsStartNothing()
    {
        AppDelegate& app = AppDelegate::shared();
        FakeTimers timers;
        app.setSingleShot(timers.singleShot());
        app.launchStartupItems();
        QVERIFY(timers.delays.empty());
        QVERIFY(!app.launchingStartupItems());
    }
};

QTEST_MAIN(LaunchTest)
#include "tst_Launch.moc"
