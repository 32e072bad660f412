/*
 * Tests the log window through its menu items, buttons and dialogs, and checks the results in
 * files, on the clipboard and in the log. Each test gets a fresh log and opens its own window on
 * it, apart from the last, which goes through a document and its window. The rows follow the log
 * only at a heartbeat, so tests either call it, wait for the timer or deliberately act while the
 * rows lag behind. Dialogs open without blocking, which lets a test find them as children of the
 * window and answer them.
 */
#include "app/ui/PictavoApplication.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/ui/CamWindowController.h"
#include "pipeline/ui/GenericLogListModel.h"
#include "pipeline/ui/GenericLogWindowController.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"
#include "support/UserPermissions.h"

#include <QAction>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <sys/stat.h>

namespace {

using Item = GenericLogWindowController::Item;

// The marker text keeps a file that can't be opened apart from an empty one, which is the correct
// result of saving an empty log.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Joins log entries in the form the window copies them, each ended by a newline. Indexes count
// from 0 and refer to the log as it is now, so call this before a trim.
QString linesOf(const GenericLog& log, std::initializer_list<int> indexes)
{
    QString text;
    for (int i : indexes)
        text += log.logEntryAtIndex(i) + '\n';
    return text;
}

// Runs the event loop until a child with this name is visible, and gives null if none appears
// within qWaitFor's default timeout. Hidden children are passed over because a closed dialog can
// still exist. The wait's own result is dropped as the pointer says the same.
template <class T> T* shownChild(QWidget* parent, const QString& name)
{
    T* found = nullptr;
    (void)QTest::qWaitFor([&] {
        for (T* child : parent->findChildren<T*>(name))
            if (child->isVisible()) found = child;
        return found != nullptr;
    });
    return found;
}

// Finds a button by its exact label, for buttons whose label is the app's own localized text; null
// when there is none.
QAbstractButton* buttonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) return button;
    return nullptr;
}

} // namespace

class GenericLogWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<GenericLog> log;
    // Refers to the log, so it has to go first. Being declared after the log ensures that on
    // destruction, and cleanup() keeps the same order.
    std::unique_ptr<GenericLogWindowController> window;

    // A failed QVERIFY here only leaves this helper: the test is marked as failed, but its
    // remaining lines still run.
    void open()
    {
        window = std::make_unique<GenericLogWindowController>(*log);
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        PictavoApplication::installDocumentHooks();
    }

    void init() { log = std::make_unique<GenericLog>(); }

    // Runs after each test and each data row, also when a check returned early, so documents left
    // open by a failed test are closed here.
    void cleanup()
    {
        window.reset();
        log.reset();
        DocumentController::shared().closeAllDocuments();
    }

    // The lines go in as the window is already open, so its rows lag behind the
    // log; the file holds the log at the moment of saving all the same.
    void saving_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("empty log") << QStringList();
        QTest::newRow("one entry") << QStringList{"Camera is online."};
        QTest::newRow("three entries") << QStringList{"one", "two", "three"};
        // Characters of two and three bytes in UTF-8, which would be lost or changed in a narrower
        // encoding.
        QTest::newRow("not ASCII") << QStringList{"Kamera „Küche“ – 東京 ✓", "naïve café"};
    }

    void saving()
    {
        QFETCH(QStringList, messages);
        open();
        for (const QString& message : messages)
            log->addLogMessage(message);
        // Built from the log itself because the entries hold more than the messages. No heartbeat
        // is called between adding the lines and saving.
        QByteArray expected;
        for (int i = 0; i < log->logEntryCount(); ++i)
            expected += log->logEntryAtIndex(i).toUtf8() + '\n';

        window->item(Item::SaveAs)->trigger();
        auto* panel = shownChild<QFileDialog>(window.get(), "logSavePanel");
        QVERIFY(panel);
        QCOMPARE(QFileInfo(panel->selectedFiles().value(0)).fileName(), QString("logfile.txt"));
        const QString path = TestSupport::makeDir("saved") + "/logfile.txt";
        panel->selectFile(path);
        QSignalSpy saved(window.get(), &GenericLogWindowController::saveFinished);
        // QFileDialog overrides accept() as protected, so it is called through QDialog, where it
        // is public. It is virtual, so the file dialog's version still runs.
        static_cast<QDialog*>(panel)->accept();
        QVERIFY(saved.wait(60000));
        QCOMPARE(saved.at(0).at(0).toBool(), true);
        QCOMPARE(readAll(path), expected);
        // Ties the file to the messages as well: the comparison above would also pass if the log
        // had dropped a line.
        QCOMPARE(readAll(path).count('\n'), messages.size());
    }

    void savingIntoAFolderWithoutWriteAccess()
    {
        log->addLogMessage("new line");
        open();
        const QString folder = TestSupport::makeDir("read-only");
        const QString path = folder + "/logfile.txt";
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the old log\n");
        }
        // Mode 0500 lets the owner list and enter the folder but not create, rename or delete
        // anything in it. The old file is written before this for that reason.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        QSignalSpy saved(window.get(), &GenericLogWindowController::saveFinished);
        {
            // The save's thread is made here and keeps these permissions.
            TestSupport::AsOrdinaryUser user;
            // Permission bits do not hold back root, so the save has to start while the ordinary
            // user's rights are in force.
            window->saveToPath(path);
        }
        // The folder is made writable again right after this wait, before the checks on the
        // outcome can end the test.
        QVERIFY(saved.wait(60000));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        QCOMPARE(saved.at(0).at(0).toBool(), false);
        auto* alert = shownChild<QMessageBox>(window.get(), "logAlert");
        QVERIFY(alert);
        QVERIFY2(alert->informativeText().contains(path), qPrintable(alert->informativeText()));
        QCOMPARE(readAll(path), QByteArray("the old log\n"));
        // Hidden files are listed too, so a temporary file left by the failed save would show up.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"logfile.txt"});
        alert->close();
    }

    // The rows the user selected, even though the log has since dropped the
    // oldest three and the window has not reloaded yet.
    void copyAndLineInfoAfterATrim()
    {
        // Six long lines, of the letters b to g, sized so that a cap of 3 keeps exactly three of
        // them.
        for (int i = 1; i <= 6; ++i)
            log->addLogMessage(QString(1014, QChar('a' + i)));
        open();
        // Taken before the trim. Afterwards the line of row 1 is gone from the log and that of row
        // 4 has moved to index 1, so looking the rows up in the log again would give wrong text.
        const QString rows2and5 = linesOf(*log, {1, 4});
        QCOMPARE(window->model()->rowCount(), 6);
        QItemSelectionModel* selection = window->logTable()->selectionModel();
        for (int row : {1, 4})
            selection->select(window->model()->index(row), QItemSelectionModel::Select);
        log->setMaxSize(3);
        QCOMPARE(log->logEntryCount(), 3);

        QVERIFY(window->item(Item::Copy)->isEnabled());
        window->item(Item::Copy)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), rows2and5);

        window->doOpenLineInfo();
        auto* sheet = shownChild<QDialog>(window.get(), "_logLineInfoWindow");
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<QPlainTextEdit*>("_logLineInfoField")->toPlainText(), rows2and5);
        sheet->accept();
        // The sheet is destroyed some time after it is accepted, so its absence is polled for.
        QTRY_VERIFY(!window->findChild<QDialog*>("_logLineInfoWindow"));
    }

    void enabling()
    {
        open();
        // Asks the action anew at each call, as the state changes throughout the test.
        auto enabled = [&](Item which) { return window->item(which)->isEnabled(); };
        for (Item never : {Item::Cut, Item::Paste, Item::Clear})
            QVERIFY(!enabled(never));
        QVERIFY(enabled(Item::SelectAll));
        QVERIFY(!enabled(Item::Copy));
        QVERIFY(!enabled(Item::Print));

        log->addLogMessage("first");
        // Printing becomes available once the heartbeat has taken in the new line. Calling it
        // directly avoids waiting for the timer.
        window->heartbeat();
        QVERIFY(enabled(Item::Print));
        QVERIFY(!enabled(Item::Copy));
        window->item(Item::SelectAll)->trigger();
        QVERIFY(enabled(Item::Copy));
        for (Item never : {Item::Cut, Item::Paste, Item::Clear})
            QVERIFY(!enabled(never));

        // Copying depends on the selection, not on the rows: the line is still there, yet the item
        // is disabled at once.
        window->logTable()->clearSelection();
        QVERIFY(!enabled(Item::Copy));
        log->clearLog();
        window->heartbeat();
        QVERIFY(!enabled(Item::Print));
        QCOMPARE(window->model()->rowCount(), 0);
    }

    void twentyLinesGiveOneReload()
    {
        open();
        QVERIFY(window->heartbeatActive());
        QSignalSpy inserted(window->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(window->model(), &QAbstractItemModel::modelReset);
        for (int i = 0; i < 20; ++i)
            log->addLogMessage(QStringLiteral("line %1").arg(i));
        // Nothing reloads before the timer's next tick.
        QCOMPARE(window->model()->rowCount(), 0);
        // Leaves the reload to the window's own timer. All 20 lines must arrive as a single
        // insertion, with first row 0 and last row 19.
        QVERIFY(inserted.wait(10000));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 19);
        // Rows must be added without a model reset, which would make the view drop its selection.
        QCOMPARE(reset.count(), 0);
        // The last row has to lie at least partly inside the viewport, so the list has scrolled to
        // the newest line.
        const QRect last = window->logTable()->visualRect(window->model()->index(19));
        QVERIFY(window->logTable()->viewport()->rect().intersects(last));
        QCOMPARE(window->model()->lineAt(19), log->logEntryAtIndex(19));
    }

    void renamingRetitles()
    {
        open();
        QCOMPARE(window->windowTitle(), Strings::localized("LOG_LABEL"));
        log->setName("Log of Garden");
        QCOMPARE(window->windowTitle(), QString("Log of Garden"));
        // From another thread the title follows on the window's own thread.
        std::thread renamer([&] { log->setName("Log of Garage"); });
        // Joined first, so the name is certainly set before the title is polled. On the window's
        // own thread, above, the title changes within the call and needs no polling.
        renamer.join();
        QTRY_COMPARE(window->windowTitle(), QString("Log of Garage"));
    }

    void clearing_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Cancel keeps the log") << false;
        QTest::newRow("OK clears it") << true;
    }

    void clearing()
    {
        QFETCH(bool, confirm);
        log->addLogMessage("one");
        log->addLogMessage("two");
        open();
        window->clearButton()->click();
        auto* question = shownChild<QMessageBox>(window.get(), "logClearQuestion");
        QVERIFY(question);
        QCOMPARE(question->windowModality(), Qt::ApplicationModal);
        // OK is found as a standard button, but Cancel by its localized label.
        QAbstractButton* button = confirm ? question->button(QMessageBox::Ok)
                                          : buttonWithText(question, Strings::localized("CANCEL"));
        QVERIFY(button);
        button->click();
        // The answer takes effect on the log immediately, while the rows may catch up later and
        // are polled for.
        QCOMPARE(log->logEntryCount(), confirm ? 0 : 2);
        QTRY_COMPARE(window->model()->rowCount(), confirm ? 0 : 2);
    }

    void maxSizeStaysInRange_data()
    {
        // "field" types the value into the window's size field, "set" passes it straight to the
        // log. Both must end at the cap in the last column.
        QTest::addColumn<QString>("how");
        QTest::addColumn<double>("value");
        QTest::addColumn<float>("cap");
        QTest::newRow("typed 0") << "field" << 0.0 << GenericLog::MinimumMaxSize;
        QTest::newRow("typed 0.2") << "field" << 0.2 << GenericLog::MinimumMaxSize;
        QTest::newRow("typed 512") << "field" << 512.0 << 512.0f;
        QTest::newRow("set 0") << "set" << 0.0 << GenericLog::MinimumMaxSize;
        QTest::newRow("set -40") << "set" << -40.0 << GenericLog::MinimumMaxSize;
        // NaN is neither below nor above a limit, so it falls back to the default, while infinity
        // goes to the maximum.
        QTest::newRow("set NaN") << "set" << std::nan("") << GenericLog::DefaultMaxSize;
        QTest::newRow("set infinity") << "set" << qInf() << GenericLog::MaximumMaxSize;
        QTest::newRow("set 2") << "set" << 2.0 << 2.0f;
    }

    void maxSizeStaysInRange()
    {
        QFETCH(QString, how);
        QFETCH(double, value);
        QFETCH(float, cap);
        open();
        if (how == "field") {
            QLineEdit* edit = window->maxSizeField()->findChild<QLineEdit*>();
            // Selecting the old text makes the typed digits replace it, and Return commits them.
            edit->selectAll();
            QTest::keyClicks(edit, QString::number(value));
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            log->setMaxSize(float(value));
        }
        QCOMPARE(log->maxSize(), cap);
        // The field must show the corrected value too, not the one that was typed.
        if (how == "field") QCOMPARE(window->maxSizeField()->value(), double(cap));
        // The log goes on keeping lines and trimming to its cap.
        for (int i = 0; i < 300; ++i)
            log->addLogMessage(QString(1014, 'x'));
        // Even the smallest cap must leave a line in the log, so trimming may not empty it.
        QVERIFY(log->logEntryCount() > 0);
        QVERIFY(log->curSize() <= log->maxSize());
    }

    // The document window's log button; the log window goes with the document's window.
    void theDocumentWindowShowsItsLog()
    {
        auto document = std::make_shared<CamDocument>();
        DocumentController::shared().addDocument(document);
        document->makeWindowControllers();
        document->showWindows();
        auto* camWindow = dynamic_cast<CamWindowController*>(document->mainController());
        QVERIFY(camWindow);
        QVERIFY(QTest::qWaitForWindowActive(camWindow));
        document->postLog("uploaded");
        camWindow->actionForIdentifier("camdoctoolbar.log")->trigger();
        // A QPointer turns null when its window is deleted, which is how the checks below see the
        // log window go.
        QPointer<GenericLogWindowController> logWindow =
            dynamic_cast<GenericLogWindowController*>(document->log()->logWindowController());
        QVERIFY(logWindow);
        QTRY_VERIFY(logWindow->isVisible());
        QCOMPARE(logWindow->windowTitle(),
                 Strings::localized("CAM_LOG").arg(document->displayName()));
        QCOMPARE(logWindow->model()->lineAt(0), document->log()->logEntryAtIndex(0));

        // Closing only hides it; showing it again shows the same window.
        logWindow->close();
        // A hidden window must not go on polling the log; showing it again has to restart the
        // heartbeat.
        QVERIFY(!logWindow->heartbeatActive());
        camWindow->showDocumentLog();
        QCOMPARE(document->log()->logWindowController(), logWindow.data());
        QVERIFY(logWindow->heartbeatActive());

        // Removing the document's window deletes the log window within this call, and the log
        // forgets it. Showing the log afterwards has to make a new window instead of using the
        // deleted one.
        document->removeWindowController(camWindow);
        QVERIFY(!logWindow);
        QVERIFY(!document->log()->logWindowController());
        QVERIFY(document->log()->showLogWindow());
        QVERIFY(document->log()->logWindowController());
        DocumentController::shared().closeAllDocuments();
    }
};

QTEST_MAIN(GenericLogWindowTest)
#include "tst_GenericLogWindow.moc"
