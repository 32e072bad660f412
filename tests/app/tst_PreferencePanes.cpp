// The preference panes: loading the plug-ins, the general pane against a
// recording stand-in of the application's services, and the startup-item
// pane's list edits.

#include "app/ui/PreferencesWindow.h"
#include "panes/AutostartPane/StartupListEdits.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QtTest>

namespace {

// Answers from a map and records every write in order.
class RecordingServices : public PreferenceAppServices
{
public:
    // Written values land here too, so a later read returns them. An index that was never set
    // reads as 0, which is off.
    QMap<int, int> values;
    QStringList writes;
    int autoUpdates = 0;
    StartupItemList items;
    // The default size is invalid and stands for no document window.
    QSize front;

    bool preferencesBOOLFor(int index) override { return values.value(index) != 0; }
    int preferencesIntFor(int index) override { return values.value(index); }
    void setPreferencesBOOL(bool value, int index) override
    {
        values[index] = value;
        // Switches are noted as on or off and numbers as digits, so "4=off" cannot be confused
        // with a number written as 0.
        writes << QStringLiteral("%1=%2").arg(index).arg(value ? "on" : "off");
    }
    void setPreferencesInt(int value, int index) override
    {
        values[index] = value;
        writes << QStringLiteral("%1=%2").arg(index).arg(value);
    }
    StartupItemList startupItems() override { return items; }
    void setStartupItems(const StartupItemList& list) override { items = list; }
    quint32 osSystemVersion() const override { return 0x1049; }
    void autoUpdate() override { ++autoUpdates; }
    QSize frontDocumentContentSize() const override { return front; }
};

// Fills the fields directly, so the path need not exist. The name is the last part of the path:
// "/x/a" is called "a".
std::shared_ptr<StartupItem> item(const QString& path)
{
    auto i = std::make_shared<StartupItem>();
    i->setFields(QByteArray("alias"), path, QFileInfo(path).fileName(), QStringLiteral("kind"));
    return i;
}

QStringList names(const StartupItemList& list)
{
    QStringList out;
    for (const auto& i : list)
        out << i->name();
    return out;
}

// Makes new items on each call, so an edit in one test cannot reach the list of another.
StartupItemList abcd()
{
    return {item("/x/a"), item("/x/b"), item("/x/c"), item("/x/d")};
}

} // namespace

class PreferencePanesTest : public QObject
{
    Q_OBJECT

    RecordingServices m_services;
    // Holds a pointer to the services above and is declared after them, so it is destroyed first.
    std::unique_ptr<PreferencesWindow> m_window;

    // Gives null when the widget is missing or has another type; the warning tells which name was
    // looked for.
    template <class T> T* find(const char* name)
    {
        T* widget = m_window->findChild<T*>(QString::fromLatin1(name));
        if (!widget) qWarning("no %s", name);
        return widget;
    }

private slots:
    // The values have to be in place before the window is built, because the panes show them on
    // loading. All tests share this window, so changes carry over to the tests declared further
    // down.
    void initTestCase()
    {
        TestSupport::resetPreferences();
        m_services.values = {{prefDocumentWindowWidth, 700}, {prefDocumentWindowHeight, 500},
                             {prefLaunchAtLogin, 1},         {prefResetVideo, 0},
                             {prefResetVideoInterval, 10},   {prefItemLaunchDelay, 3}};
        m_window = std::make_unique<PreferencesWindow>(&m_services, PICTAVO_PANES_DIR);
    }
    void cleanupTestCase() { m_window.reset(); }

    // Both plug-ins load from the panes folder, general first.
    void pluginsLoadInOrder()
    {
        QCOMPARE(m_window->identifiers(),
                 (QStringList{"com.norvanelabs.preference.general.pictavo",
                              "com.norvanelabs.preference.startupItems.pictavo"}));
        QCOMPARE(m_window->panes().size(), size_t(2));
        // Each pane has one button in the toolbar.
        QCOMPARE(m_window->toolbar()->actions().size(), 2);
        for (PreferencePane* pane : m_window->panes()) {
            QVERIFY(!pane->paneToolTip().isEmpty());
            QVERIFY(!pane->allowsHorizontalResizing() && !pane->allowsVerticalResizing());
        }
        // A folder without plug-ins gives a window without panes and not a failure.
        QVERIFY(PreferencesWindow(&m_services, TestSupport::makeDir("empty")).panes().empty());
    }

    void generalPaneShowsTheStoredValues()
    {
        QCOMPARE(find<QLineEdit>("windowWidthField")->text(), QStringLiteral("700"));
        QVERIFY(find<QCheckBox>("launchAtLoginSwitch")->isChecked());
        QVERIFY(find<QCheckBox>("hideAtLoginSwitch")->isEnabled());
        // The video reset is stored as off, so its interval cannot be edited; the hide switch
        // above is enabled because launching at login is on.
        QVERIFY(!find<QLineEdit>("resetVideoIntervalField")->isEnabled());
    }

    // Every change writes all twelve, in order, after the fields are corrected.
    void generalPaneWritesAllInOrder()
    {
        // Clears what earlier tests wrote, as the list below is compared whole.
        m_services.writes.clear();
        find<QLineEdit>("windowWidthField")->setText("599");
        find<QLineEdit>("windowHeightField")->setText("481");
        // This click sets off the writing. Changing the two texts above writes nothing by itself,
        // or the list would hold more than one round.
        find<QCheckBox>("launchAtLoginSwitch")->click(); // off: hide disabled, still written
        QVERIFY(!find<QCheckBox>("hideAtLoginSwitch")->isEnabled());
        QCOMPARE(find<QLineEdit>("windowWidthField")->text(), QStringLiteral("600"));
        QCOMPARE(find<QLineEdit>("windowHeightField")->text(), QStringLiteral("482"));
        // Width and height arrive as 600 and 482, so the correction comes before the write and not
        // only in the display. The order of the entries counts.
        QCOMPARE(m_services.writes,
                 (QStringList{"2=600", "3=482", "4=off", "25=off", "11=off", "16=off", "12=off",
                              "17=off", "18=off", "26=off", "27=30", "50=off"}));
    }

    void generalPaneButtons()
    {
        find<QPushButton>("restoreSizeButton")->click();
        QCOMPARE(m_services.values.value(prefDocumentWindowWidth), 600);
        QCOMPARE(m_services.values.value(prefDocumentWindowHeight), 514);
        m_services.front = QSize();
        m_services.writes.clear();
        // With an invalid front size the button must leave the stored values alone and not write
        // an empty size.
        find<QPushButton>("currentSizeButton")->click();
        QVERIFY(m_services.writes.isEmpty()); // no document window: nothing
        m_services.front = QSize(812, 640);
        find<QPushButton>("currentSizeButton")->click();
        QCOMPARE(m_services.values.value(prefDocumentWindowWidth), 812);
        QCOMPARE(m_services.values.value(prefDocumentWindowHeight), 640);
    }

    // Switching on asks for a check at once; switching off only stores the value, so the count
    // stays at 1.
    void updateSwitchAsksForOneCheck()
    {
        m_services.autoUpdates = 0;
        QCheckBox* updates = find<QCheckBox>("checkForUpdatesSwitch");
        updates->click();
        QCOMPARE(m_services.autoUpdates, 1);
        updates->click();
        QCOMPARE(m_services.autoUpdates, 1);
        QCOMPARE(m_services.values.value(prefCheckForUpdates), 0);
    }

    void moveRow_data()
    {
        QTest::addColumn<int>("source");
        // The gap to drop into, counted in the list before the move: 0 is above the first row, 4
        // below the last, -1 means append.
        QTest::addColumn<int>("drop");
        QTest::addColumn<QString>("result");
        // Gap 2 lies before c. Once a is taken out, that gap is at index 1, which gives b a c d.
        QTest::newRow("down between rows") << 0 << 2 << "b a c d";
        // Moving up needs no such shift: d goes in at index 1.
        QTest::newRow("up between rows") << 3 << 1 << "a d b c";
        QTest::newRow("onto its own place") << 1 << 1 << "a b c d";
        // Gaps 1 and 2 are the two edges of row 1, so both leave the order as it was.
        QTest::newRow("just below itself") << 1 << 2 << "a b c d";
        QTest::newRow("below the last row") << 0 << 4 << "b c d a";
        QTest::newRow("append") << 1 << -1 << "a c d b";
        QTest::newRow("source out of range") << 4 << 0 << "refused";
        QTest::newRow("drop out of range") << 0 << 9 << "refused";
    }

    void moveRow()
    {
        QFETCH(int, source);
        QFETCH(int, drop);
        QFETCH(QString, result);
        const auto moved = StartupListEdits::moveRow(abcd(), source, drop);
        // An empty result means the move was refused, which is not the same as a move that changes
        // nothing.
        QCOMPARE(moved ? names(*moved).join(' ') : QStringLiteral("refused"), result);
    }

    // A payload is valid only with the exact length and a row from 0 to 3 in a list of four. The
    // rows -1 and 4, two bytes, and one byte too many are all refused.
    void rowPayloads()
    {
        QCOMPARE(StartupListEdits::decodeRow(StartupListEdits::encodeRow(2), 4), std::optional(2));
        QCOMPARE(StartupListEdits::decodeRow(StartupListEdits::encodeRow(-1), 4), std::nullopt);
        QCOMPARE(StartupListEdits::decodeRow(StartupListEdits::encodeRow(4), 4), std::nullopt);
        QCOMPARE(StartupListEdits::decodeRow(QByteArray("\x01\x00", 2), 4), std::nullopt);
        QCOMPARE(StartupListEdits::decodeRow(StartupListEdits::encodeRow(1) + "x", 4),
                 std::nullopt);
    }

    // Dropped files go in order at the gap; invalid ones and duplicates are passed over.
    void droppedFiles()
    {
        const QString dir = TestSupport::makeDir("drops");
        for (const char* name : {"one.pictavo", "two.txt"}) {
            QFile file(dir + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString one = dir + "/one.pictavo";
        const QString two = dir + "/two.txt";
        // Passed in to build the items, so the insertion can be tested with the simple items of
        // this file.
        const auto make = [](const QString& path) { return item(path); };
        auto changed =
            StartupListEdits::insertFiles(abcd(), {one, dir + "/missing", dir, two}, 1, make);
        QVERIFY(changed);
        // The missing file and the folder drop out, and the other two keep their order in the gap
        // after a.
        QCOMPARE(names(*changed).join(' '), QStringLiteral("a one.pictavo two.txt b c d"));
        // Only duplicates: accepted, nothing changes.
        auto again = StartupListEdits::insertFiles(*changed, {two}, -1, make);
        // A duplicate is a valid file, so the drop is accepted although the list stays the same.
        QVERIFY(again);
        QCOMPARE(names(*again), names(*changed));
        // No valid file at all: refused.
        QVERIFY(!StartupListEdits::insertFiles(abcd(), {dir, dir + "/missing"}, -1, make));
        // The documents mode shows the program's own documents and folders, so one can be opened
        // to look inside, but not a text file.
        QVERIFY(StartupListEdits::showsInDocumentsMode(one));
        QVERIFY(StartupListEdits::showsInDocumentsMode(dir));
        QVERIFY(!StartupListEdits::showsInDocumentsMode(two));
    }

    // The table refuses a drop onto a row and a bad row payload; a move stores the list.
    void tableDrops()
    {
        // The window was built while this list was empty; the row count below shows that the table
        // follows the services' current list.
        m_services.items = abcd();
        auto* table = find<QTableView>("startupItemTable");
        QAbstractItemModel* model = table->model();
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Path"));
        QMimeData row;
        row.setData(StartupListEdits::RowMimeType, StartupListEdits::encodeRow(3));
        // Row and column -1 with a valid parent index mean a drop onto that row, and not into a
        // gap between rows.
        QVERIFY(!model->canDropMimeData(&row, Qt::MoveAction, -1, -1, model->index(1, 0)));
        QMimeData bad;
        bad.setData(StartupListEdits::RowMimeType, QByteArray("xy"));
        QVERIFY(!model->dropMimeData(&bad, Qt::MoveAction, 1, 0, QModelIndex()));
        // An invalid parent with row 0 is the gap above the first row, so row 3 moves to the top
        // and the new order is stored through the services.
        QVERIFY(model->dropMimeData(&row, Qt::MoveAction, 0, 0, QModelIndex()));
        QCOMPARE(names(m_services.items).join(' '), QStringLiteral("d a b c"));
    }
};

QTEST_MAIN(PreferencePanesTest)
#include "tst_PreferencePanes.moc"
