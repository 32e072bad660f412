// The Scripts menu: the tree built from the scripts folder, the menu placed in
// document windows, and runs that report their failure without blocking.

#include "app/ScriptsMenu.h"
#include "app/ui/ScriptsMenuController.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentWindow.h"
#include "support/TestSupport.h"

#include <QMenuBar>
#include <QMessageBox>
#include <QtTest>

namespace {

using Entries = std::vector<ScriptsMenuEntry>;

// Answers null for its document, since the menu test needs nothing from a window but its menu bar.
class PlainWindow : public DocumentWindow
{
public:
    Document* windowDocument() const override { return nullptr; }
};

// Files under `root`: "name" is an executable script, "name:plain" a
// non-executable file, "name/" a folder.
void makeTree(const QString& root, const QStringList& files)
{
    for (const QString& spec : files) {
        if (spec.endsWith('/')) {
            // mkpath makes the whole chain, so "Deep/Er/" gives a folder Deep that holds only the
            // empty folder Er.
            QDir().mkpath(root + "/" + spec);
            continue;
        }
        const bool plain = spec.endsWith(":plain");
        const QString path = root + "/" + QString(spec).remove(":plain");
        // Parents are made first because opening a file for writing creates no folders.
        // "A/B/two.sh" therefore needs no "A/" or "A/B/" entry before it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // QVERIFY leaves by a plain return, so the helper has to return void.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        if (!plain)
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner);
    }
}

// A compact picture of the entries: "title" for a script, "[title: items]" for a submenu.
QString shape(const Entries& entries)
{
    // Submenus are drawn by recursion and an empty list gives "", so a whole tree can be compared
    // as one string.
    QStringList parts;
    for (const auto& e : entries)
        parts << (e.isSubmenu() ? "[" + e.title + ": " + shape(e.items) + "]" : e.title);
    return parts.join(", ");
}

} // namespace

class ScriptsMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSupport::resetPreferences(); }

    void tree_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        // "-missing-" is a marker and not a file name: tree() sees it, creates nothing and asks
        // for a folder that does not exist.
        QTest::newRow("missing folder") << QStringList{"-missing-"} << "";
        QTest::newRow("top-level scripts, sorted by name")
            << QStringList{"b.sh", "A.sh", "c.sh"} << "A, b, c";
        QTest::newRow("a folder is a submenu where it is met")
            << QStringList{"a.sh", "Folder/x.sh", "z.sh"} << "a, [Folder: x], z";
        // Nesting is flattened: B lies inside A on disk, yet its submenu stands beside A's, with
        // the parent first.
        QTest::newRow("nested folders are submenus of the top menu")
            << QStringList{"A/one.sh", "A/B/two.sh", "A/B/C/three.sh"}
            << "[A: one], [B: two], [C: three]";
        // "B" sorts before "zz.sh", so the walk meets the inner folder first. The later script
        // must still join A, and A must still come before B.
        QTest::newRow("a script of A listed after A/B stays in A")
            << QStringList{"A/B/inner.sh", "A/zz.sh"} << "[A: zz], [B: inner]";
        QTest::newRow("folders without scripts are dropped")
            << QStringList{"Empty/", "Plain/readme.txt:plain", "Deep/Er/", "x.sh"} << "x";
        // x.sh is executable and has a plain name, so it is the hidden folder around it that keeps
        // it out.
        QTest::newRow("hidden and non-executable files are left out")
            << QStringList{".hidden.sh", ".Hidden/x.sh", "notes.txt:plain", "run.sh"} << "run";
        // The order also shows that case is ignored: by character code "O" (79) would come before
        // "n" (110).
        QTest::newRow("titles keep inner dots, drop the extension")
            << QStringList{"Open Folder.sh", "v1.2 notes.py", "noext"}
            << "noext, Open Folder, v1.2 notes";
    }

    void tree()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        const QString root = TestSupport::makeDir("Scripts");
        if (files == QStringList{"-missing-"}) {
            QVERIFY(BuildScriptsMenu(root + "/missing").empty());
            return;
        }
        makeTree(root, files);
        const Entries entries = BuildScriptsMenu(root);
        QCOMPARE(shape(entries), expected);
        for (const auto& e : entries)
            if (!e.isSubmenu()) QVERIFY(QFileInfo(e.path).isAbsolute());
    }

    // The menu sits before Help in every document window, follows the folder,
    // and goes away with the folder's last script.
    void menuInWindows()
    {
        const QString root = TestSupport::makeDir("Scripts");
        makeTree(root, {"one.sh"});
        PlainWindow window;
        window.menuBar()->addMenu("&File");
        // File and Help are both there beforehand, so a menu put before Help can be told from one
        // added at either end.
        window.menuBar()->addMenu(Strings::localized("MENU_HELP"));
        ScriptsMenuController controller(root);
        controller.installInto(window);
        // Reads the menu bar anew at each call, so the same lambda serves after every rebuild.
        auto titles = [&] {
            QStringList t;
            for (QAction* a : window.menuBar()->actions())
                t << a->text();
            return t;
        };
        const QString scripts = Strings::localized("SCRIPTS_MENU_TITLE");
        QCOMPARE(titles(), (QStringList{"&File", scripts, Strings::localized("MENU_HELP")}));

        makeTree(root, {"two.sh"});
        // The tree is rebuilt first and then installed again into the same window, which must
        // replace the old menu and not add a second one.
        controller.constructScriptsMenu();
        controller.installInto(window);
        QCOMPARE(titles().count(scripts), 1);
        QMenu* menu = window.menuBar()->actions().at(1)->menu();
        QCOMPARE(menu->actions().size(), 2);
        // Each action carries its script's path as data. Index 1 is two.sh, because "one" sorts
        // before "two".
        QCOMPARE(menu->actions().at(1)->data().toString(), root + "/two.sh");

        QVERIFY(QFile::remove(root + "/one.sh"));
        QVERIFY(QFile::remove(root + "/two.sh"));
        controller.constructScriptsMenu();
        controller.installInto(window);
        QVERIFY(!titles().contains(scripts));
    }

    // A failing script shows the alert with its path and status; the event loop runs meanwhile.
    void failingScriptShowsItsStatus()
    {
        const QString root = TestSupport::makeDir("Scripts");
        QFile file(root + "/fails.sh");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 4\n");
        // Closed before the run, because Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        // The read permission matters as well: /bin/sh has to open the script to run it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        ScriptsMenuController controller(root);
        controller.runScript(root + "/fails.sh");
        // Waits by running the event loop, for up to 20 seconds, until the script has ended and
        // its alert exists.
        QTRY_VERIFY_WITH_TIMEOUT(controller.lastFailureAlert(), 20000);
        auto* alert = qobject_cast<QMessageBox*>(controller.lastFailureAlert().data());
        QVERIFY(alert);
        QCOMPARE(alert->text(),
                 Strings::localized("SCRIPT_FAIL").arg(root + "/fails.sh", QStringLiteral("4")));
        alert->close();
    }
};

// QTEST_MAIN creates the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ScriptsMenuTest)
#include "tst_ScriptsMenu.moc"
