/*
 * Checks the two login preferences, which live as desktop entries in an autostart folder. Each
 * test builds an Autostart with its own folder, settings file and delegate, changes a preference
 * or writes entries by hand, and then compares the files with what the delegate reports. The files
 * decide: an entry written by hand turns a preference on, and deleting or disabling it turns it
 * off.
 */
#include "app/AppDelegate.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

struct Autostart
{
    // Declared before the delegate, which gets a bare pointer to it; members are destroyed in
    // reverse order, so the settings outlive their user.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppDelegate> delegate;
    QString folder;

    // Only sets the autostart path and does not create the folder, so a test can also begin
    // without one.
    explicit Autostart(const QString& program)
    {
        const QString dir = TestSupport::makeDir("login");
        defaults = std::make_unique<UserDefaults>(dir + "/pictavo.conf");
        delegate = std::make_unique<AppDelegate>(defaults.get());
        folder = dir + "/autostart";
        delegate->setAutostartFolder(folder);
        delegate->setApplicationPath(program);
    }
    // Lists desktop entries only, sorted by name; a missing folder gives an empty list. Other
    // files have to be checked separately.
    QStringList files() const
    {
        return QDir(folder).entryList({"*.desktop"}, QDir::Files, QDir::Name);
    }
    QString read(const QString& name) const
    {
        QFile f(folder + "/" + name);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Writes the text as UTF-8 and replaces an existing file. The data is on disk when this
    // returns, because the QFile closes as it goes out of scope.
    void write(const QString& name, const QString& text) const
    {
        QDir().mkpath(folder);
        QFile f(folder + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
};

} // namespace

class LoginItemsTest : public QObject
{
    Q_OBJECT

private slots:
    void launchAtLoginAddsOneEntry_data()
    {
        QTest::addColumn<QString>("program");
        // The whole line as it stands in the file. In the last row the quote in the path becomes
        // two backslashes and a quote there, and the percent sign becomes two.
        QTest::addColumn<QString>("execLine");
        QTest::newRow("plain path") << "/usr/bin/pictavo"
                                    << "Exec=/usr/bin/pictavo";
        // Without the quotes the blank would end the program name and make "apps/pictavo" an
        // argument.
        QTest::newRow("blank in the path") << "/opt/my apps/pictavo"
                                           << "Exec=\"/opt/my apps/pictavo\"";
        // Inside quotes '"' and '$' take a backslash, which the file doubles; '%' is doubled.
        QTest::newRow("quote, dollar and percent") << "/opt/a\"b$c%d/pictavo"
                                                   << "Exec=\"/opt/a\\\\\"b\\\\$c%%d/pictavo\"";
    }

    void launchAtLoginAddsOneEntry()
    {
        QFETCH(QString, program);
        QFETCH(QString, execLine);
        Autostart a(program);
        AppDelegate& d = *a.delegate;
        d.setPreferencesBOOL(true, prefLaunchAtLogin);
        // Switching on a second time must find the existing entry and not add another.
        d.setPreferencesBOOL(true, prefLaunchAtLogin);
        QCOMPARE(a.files(), QStringList{"pictavo.desktop"});
        const QString text = a.read("pictavo.desktop");
        // Compares whole lines, so an Exec line with an argument added would not pass.
        QVERIFY2(text.split('\n').contains(execLine), qPrintable(text));
        QVERIFY(text.contains("Type=Application"));
        QVERIFY(!text.contains("Hidden"));
        QVERIFY(d.preferencesBOOLFor(prefLaunchAtLogin));
        QVERIFY(!d.preferencesBOOLFor(prefHideAtLogin));

        // Hiding is kept as an argument on the Exec line. The Hidden key must not be used for it,
        // as that key disables the entry.
        d.setPreferencesBOOL(true, prefHideAtLogin);
        QVERIFY(d.preferencesBOOLFor(prefHideAtLogin));
        QVERIFY(a.read("pictavo.desktop").contains(" --hide-at-login"));
        QVERIFY(!a.read("pictavo.desktop").contains("Hidden"));
        QVERIFY(d.preferencesBOOLFor(prefLaunchAtLogin));
        d.setPreferencesBOOL(false, prefHideAtLogin);
        QVERIFY(!d.preferencesBOOLFor(prefHideAtLogin));
        QVERIFY(!a.read("pictavo.desktop").contains("--hide-at-login"));

        d.setPreferencesBOOL(false, prefLaunchAtLogin);
        QCOMPARE(a.files(), QStringList());
        QVERIFY(!d.preferencesBOOLFor(prefLaunchAtLogin));
    }

    // Hiding is stored inside the login entry, so without one there is nowhere to keep it: the
    // preference stays off and the direct call returns false.
    void hideWithoutAnEntryWritesNothing()
    {
        Autostart a("/usr/bin/pictavo");
        a.delegate->setPreferencesBOOL(true, prefHideAtLogin);
        QCOMPARE(a.files(), QStringList());
        QVERIFY(!a.delegate->preferencesBOOLFor(prefHideAtLogin));
        QVERIFY(!a.delegate->setLoginWindowEntryHideStatus(true, "/usr/bin/pictavo"));
    }

    // An entry belongs to the program by its Exec line, whatever the file is called. The editor's
    // entry stays for its other program, and notes.txt because it is no desktop entry.
    void removingTakesDuplicatesAndLeavesOthers()
    {
        Autostart a("/usr/bin/pictavo");
        a.write(
            "other-pictavo.desktop",
            "[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/pictavo --hide-at-login\n");
        a.write("editor.desktop",
                "[Desktop Entry]\nType=Application\nName=e\nExec=/usr/bin/editor\n");
        a.write("notes.txt", "Exec=/usr/bin/pictavo\n");
        QVERIFY(a.delegate->preferencesBOOLFor(prefLaunchAtLogin));
        QVERIFY(a.delegate->preferencesBOOLFor(prefHideAtLogin));
        a.delegate->setPreferencesBOOL(false, prefLaunchAtLogin);
        QCOMPARE(a.files(), QStringList{"editor.desktop"});
        QVERIFY(QFile::exists(a.folder + "/notes.txt"));
    }

    // An entry larger than what is read is never written back cut short: the
    // switch refuses and says why.
    void oversizedEntryIsNotRewritten()
    {
        Autostart a("/usr/bin/pictavo");
        // The padding alone is 150000 lines of 10 bytes, 1.5 million bytes. The keys come first,
        // so the entry is still recognized from the part that is read.
        const QString text = "[Desktop Entry]\nType=Application\nExec=/usr/bin/pictavo\n" +
                             QString("# padding\n").repeated(150000);
        a.write("pictavo.desktop", text);
        QVERIFY(a.delegate->preferencesBOOLFor(prefLaunchAtLogin));
        a.delegate->setPreferencesBOOL(true, prefHideAtLogin);
        QCOMPARE(a.read("pictavo.desktop"), text);
        QVERIFY(a.delegate->takeLoginItemError().contains(a.folder + "/pictavo.desktop"));
        // Taking the message also clears it, so the second call returns nothing.
        QVERIFY(a.delegate->takeLoginItemError().isEmpty());
    }

    void disabledEntriesDoNotCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("Hidden")
            << "[Desktop Entry]\nType=Application\nExec=/usr/bin/pictavo\nHidden=true\n";
        QTest::newRow("GNOME disabled")
            << "[Desktop "
               "Entry]\nType=Application\nExec=/usr/bin/pictavo\nX-GNOME-Autostart-enabled=false\n";
        QTest::newRow("not an application")
            << "[Desktop Entry]\nType=Link\nExec=/usr/bin/pictavo\n";
        QTest::newRow("other group")
            << "[Desktop Action x]\nType=Application\nExec=/usr/bin/pictavo\n";
        // The path only begins like the program's, so the comparison must cover the whole name.
        QTest::newRow("another program")
            << "[Desktop Entry]\nType=Application\nExec=/usr/bin/pictavo2\n";
    }

    void disabledEntriesDoNotCount()
    {
        QFETCH(QString, text);
        Autostart a("/usr/bin/pictavo");
        a.write("pictavo.desktop", text);
        QVERIFY(!a.delegate->preferencesBOOLFor(prefLaunchAtLogin));
        a.delegate->setPreferencesBOOL(true, prefLaunchAtLogin);
        QVERIFY(a.delegate->preferencesBOOLFor(prefLaunchAtLogin));
        QCOMPARE(a.read("pictavo.desktop"), text); // never overwritten
        // The disabled entry keeps its file name, so the new one goes into a second file.
        QCOMPARE(a.files().size(), 2);
    }
};

// No test here opens a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(LoginItemsTest)
#include "tst_LoginItems.moc"
