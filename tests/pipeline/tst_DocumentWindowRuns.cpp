// The document window as runs, tests and saves go by, with the real stages,
// deliverers and panels: an FTP server that cannot be reached (a closed port)
// or does not answer (a socket that never speaks), a local folder, the schedule
// on a clock the test moves.

#include "app/AppDelegate.h"
#include "app/ui/PictavoApplication.h"
#include "delivery/CredentialStore.h"
#include "delivery/LocalFileDeliverer.h"
#include "delivery/QRMFTPDeliverer.h"
#include "fileinfo/AliasResolver.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/PipelineNames.h"
#include "pipeline/ui/CamWindowController.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/Strings.h"
#include "platform/ui/GenericSetupSheet.h"
#include "support/FakeScheduleClock.h"
#include "support/StillSource.h"
#include "support/TestSupport.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Listening without naming a port lets the system choose a free one. Once the probe is closed
// nobody listens there, so a connection to the returned number is refused rather than left
// waiting.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Searches the window's descendants, so a message box with no tie to the window is not found.
// Hidden boxes are passed over, since one already answered may linger until it is deleted. Null
// means no alert is up, which lets callers poll this inside QTRY_VERIFY.
QMessageBox* openAlert(QWidget* window)
{
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
        if (box->isVisible()) return box;
    return nullptr;
}

// A keyring that refuses every password, as a locked or missing collection does.
class RefusingStore : public MemoryCredentialStore
{
public:
    bool writePassword(const QString&, const QString&, const QString&) override
    {
        // aRefusedPasswordIsToldAtSaveTime() looks for this very sentence in the alert, so the
        // wording has to change in both places together.
        setLastErrorString(QStringLiteral("The collection \"login\" is locked."));
        return false;
    }
};

// Opens the URLs the desktop would open in its browser.
class Browser : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls its handler by name through the meta-object, so this must remain a
    // slot that takes one QUrl and is named as in the setUrlHandler() call.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// Most tests begin with open(), choose a deliverer with useFtp() or useLocalFolder(), and then
// call uploadNow() or advance the clock. Runs end asynchronously, so the tests wait on counters
// fed by notifications and then read the window's own labels, buttons and alerts. init() and
// cleanup() put preferences, credential store and document list back between tests.
class DocumentWindowRunsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AliasResolver> m_resolver;
    // Held here as well as by the document's side, so that a test can move the schedule after
    // open() has returned.
    std::shared_ptr<FakeScheduleClock> clock;
    std::shared_ptr<CamDocument> document;
    // Not owned: usable from open() until cleanup() closes the documents.
    CamWindowController* window = nullptr;
    std::vector<ObserverToken> tokens;
    // Failed runs count as well as good ones; uploadNow() relies on that to wait for either.
    int runsEnded = 0;
    // Deliveries asked for, kept apart from runs ended, so that a held run can be told from one
    // that is merely slow.
    int requests = 0;

    void open()
    {
        // A Wednesday noon: inside the default active hours.
        clock = std::make_shared<FakeScheduleClock>(QDateTime(QDate(2026, 3, 4), QTime(12, 0)));
        // The document picks up the shared clock while it is constructed, so the fake one has to
        // be in place before that line. Resetting it right after keeps it from documents made
        // later by other tests.
        ScheduleClock::setShared(clock);
        auto doc = std::make_shared<CamDocument>();
        ScheduleClock::setShared(nullptr);
        TestSupport::keepPictures(*doc);
        QImage picture(64, 48, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        doc->setImage(picture);
        // Known to the controller, the document is reached by closeAllDocuments() in cleanup().
        DocumentController::shared().addDocument(doc);
        doc->makeWindowControllers();
        doc->showWindows();
        document = doc;
        window = dynamic_cast<CamWindowController*>(doc->mainController());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto& center = NotificationCenter::defaultCenter();
        // Both observers are bound to this document, so the counters ignore what other documents
        // post.
        tokens.push_back(center.addObserver(Notify::AllFilesDelivered, doc.get(),
                                            [this](const Notification&) { ++runsEnded; }));
        tokens.push_back(center.addObserver(Notify::DeliverNow, doc.get(),
                                            [this](const Notification&) { ++requests; }));
    }

    HXDestinationStage& destination() { return *document->stage<HXDestinationStage>(); }

    // Takes the FTP deliverer the stage already has instead of adding one, finds it by its
    // localized display name and makes it the current one. The returned reference stays good
    // because the stage goes on holding the deliverer.
    QRMFTPDeliverer& useFtp(quint16 port)
    {
        auto ftp = std::dynamic_pointer_cast<QRMFTPDeliverer>(
            destination().delivererWithName(Strings::localized("QRM_DELIVERER_FTP")));
        ftp->setServerName(QStringLiteral("127.0.0.1:%1").arg(port));
        ftp->setAnonymousState(true);
        destination().delivererChanged(ftp->displayName());
        return *ftp;
    }

    // Counterpart of useFtp() for runs that are meant to succeed. The folder is returned so that a
    // test can look at what was delivered.
    QString useLocalFolder()
    {
        auto local = std::dynamic_pointer_cast<LocalFileDeliverer>(
            destination().delivererWithName(Strings::localized("DELIVERER_LOCALFILE")));
        const QString folder = TestSupport::makeDir("published");
        local->setFilePath(folder);
        destination().delivererChanged(local->displayName());
        return folder;
    }

    // Upload Now, and the end of the run it starts.
    void uploadNow()
    {
        // The counter runs on through a test, so the wait is for one more than before: the second
        // upload of a test waits for 2. Comparing with a fixed 1 would pass before that run had
        // ended.
        const int before = runsEnded;
        window->actionForIdentifier("camdoctoolbar.uploadnow")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(runsEnded, before + 1, 30000);
    }

    // Reads the label the user sees, not the document's date, so a window that misses an update is
    // noticed. Empty as long as no run has succeeded.
    QString lastUploadLine() const
    {
        return window->findChild<QLabel*>("_lastUploadField")->text();
    }

private slots:
    void initTestCase()
    {
        m_resolver = std::make_unique<AliasResolver>();
        TestSupport::resetPreferences();
        PictavoApplication::installDocumentHooks();
    }
    void init()
    {
        // With saving after scheduled uploads switched off, scheduledRunsLeaveNoChangeMark()
        // cannot pass merely because a save wiped the mark.
        Preferences::shared().setPreferencesBOOL(false, prefDocumentDrawerOpen);
        Preferences::shared().setPreferencesBOOL(false, prefAutoSaveAfterScheduledUpload);
        // An empty handler lets cleanup() close the last document without anything following from
        // it. It also replaces the one closingTheLastWindowEndsTheProgram() installs, which refers
        // to a local variable.
        DocumentController::shared().setLastDocumentClosedHandler({});
        runsEnded = requests = 0;
    }
    void cleanup()
    {
        // The observers go first, so nothing posted during closing reaches the counters. The
        // test's own reference is dropped after the controller's, and qWait(0) then lets posted
        // events and deferred deletions run before the next test starts.
        tokens.clear();
        DocumentController::shared().closeAllDocuments();
        document.reset();
        CredentialStore::setShared(nullptr);
        QTest::qWait(0);
    }
    void cleanupTestCase() { m_resolver.reset(); }

    void aFailedRunShowsItsCauseUntilARunSucceeds()
    {
        open();
        QVERIFY(!window->errorAlertButtonShown());
        QRMFTPDeliverer& ftp = useFtp(closedPort());
        uploadNow();
        // The deliverer's own text, in the status line and behind the button.
        const QString cause = ftp.messageForError(7);
        QCOMPARE(document->uploadErrorStr(), cause);
        QVERIFY(window->errorAlertButtonShown());
        QCOMPARE(window->errorStatus(), Strings::localized("STATUS_UPLOAD_FAILED").arg(cause));
        auto* button = window->findChild<QPushButton*>("_errorAlertButton");
        QVERIFY(button->isVisible());
        button->click();
        QMessageBox* box = nullptr;
        // The alert may come up after click() has returned, so it is polled for. The inner
        // parentheses mark the assignment as intended; each try stores the latest result in box.
        QTRY_VERIFY((box = openAlert(window)));
        QCOMPARE(box->informativeText(), cause);
        box->accept();
        // A failed run leaves no date behind, so the line remains as empty as before the first
        // run.
        QVERIFY(lastUploadLine().isEmpty());

        // A good run takes the button and the line away.
        useLocalFolder();
        uploadNow();
        QVERIFY(!window->errorAlertButtonShown());
        QVERIFY(window->errorStatus().isEmpty());
        QVERIFY(!lastUploadLine().isEmpty());
    }

    void theLastUploadLineFollowsEveryRun()
    {
        open();
        const QString folder = useLocalFolder();
        QVERIFY(lastUploadLine().isEmpty());
        QDateTime previous;
        for (int run = 1; run <= 2; ++run) {
            uploadNow();
            const QDateTime date = document->lastUploadDate();
            QVERIFY(date.isValid());
            // The first pass has no earlier date to compare with; the second must be strictly
            // later, which a line set just once would not be.
            QVERIFY(!previous.isValid() || date > previous);
            QCOMPARE(lastUploadLine(),
                     Strings::localized("STATUS_LASTUPLOAD").arg(Preferences::formatDate(date)));
            previous = date;
        }
        // Two runs, one file: the second delivery replaces the first instead of adding a numbered
        // copy.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"camfile.jpg"});
    }

    void scheduledRunsLeaveNoChangeMark()
    {
        open();
        useLocalFolder();
        auto* schedule = document->stage<HXScheduleStage>();
        schedule->setTimeUnit(HXScheduleStage::Seconds);
        schedule->setUploadInterval(60);
        // The set-up is the user's edit; saved, the document starts unchanged.
        document->undoManager().closeImplicitGroup();
        const QString path = TestSupport::makeDir("saved") + "/camera.pictavo";
        QVERIFY(document->saveDocumentTo(path));
        document->setOnline(true); // as a document opened online: no undoable edit
        clock->advance(1);         // the active hours begin, and the interval with them
        QVERIFY(!document->isDocumentEdited());
        for (int run = 1; run <= 10; ++run) {
            // Each step covers one full interval, and the run is waited for before the clock moves
            // again, so no run falls due while another is under way. Ten steps of 60 seconds
            // therefore give ten requests, neither more nor fewer.
            clock->advance(60);
            QTRY_COMPARE_WITH_TIMEOUT(runsEnded, run, 30000);
            QVERIFY2(!document->isDocumentEdited(), qPrintable(QString::number(run)));
        }
        QCOMPARE(requests, 10);
        QVERIFY(!window->isWindowModified());
        // A test upload is no edit either.
        window->testUpload();
        QTRY_VERIFY(openAlert(window));
        QVERIFY(!document->isDocumentEdited());
    }

    void onlySheetsThatEditHoldARun_data()
    {
        QTest::addColumn<bool>("editingSheet");
        QTest::newRow("the test upload's answer") << false;
        QTest::newRow("a settings sheet") << true;
    }

    // Both rows make a run fall due with something open over the window. The answer of a test
    // upload lets it start, so requests is 1 at once; a settings sheet holds it at 0 until the
    // sheet is closed.
    void onlySheetsThatEditHoldARun()
    {
        QFETCH(bool, editingSheet);
        open();
        useLocalFolder();
        auto* schedule = document->stage<HXScheduleStage>();
        schedule->setTimeUnit(HXScheduleStage::Seconds);
        schedule->setUploadInterval(30);
        document->setOnline(true);
        clock->advance(1); // the active hours begin, and the interval with them
        GenericSetupSheet* sheet = nullptr;
        if (editingSheet) {
            sheet = GenericSetupSheet::runGenericSheetOnWindow(window, new QLineEdit);
        } else {
            window->testUpload();
            QTRY_VERIFY(openAlert(window));
        }
        clock->advance(30);
        QCOMPARE(requests, editingSheet ? 0 : 1);
        // A held run says so instead of counting down.
        clock->advance(0.5);
        QCOMPARE(document->nextUpload() == Strings::localized("STATUS_WAITING"), editingSheet);
        if (sheet) sheet->doOKButton();
        // Checked without waiting: the held run is asked for while the sheet closes. For the other
        // row it shows that the count has not grown past 1.
        QCOMPARE(requests, 1);
        QTRY_COMPARE_WITH_TIMEOUT(runsEnded, 1, 30000);
    }

    void theTestOfASilentServerCanBeStopped()
    {
        // Accepts connections and never says a word.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        open();
        QRMFTPDeliverer& ftp = useFtp(silent.serverPort());
        // Set up before the test upload is triggered, so that an early end would be recorded too.
        QSignalSpy ended(&ftp, &HXDeliverer::transferTestEnded);
        window->actionForIdentifier("camdoctoolbar.testupload")->trigger();
        // The window is not held: the sheet is up while the test waits.
        QVERIFY(ftp.transferTestRunning());
        QDialog* sheet = window->testUploadSheet();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        QVERIFY(!document->hasModalSession());
        // Cancelling only after the connection has arrived makes sure a transfer is really waiting
        // for the server. An accepted socket is a child of the server, which covers one already
        // taken from the pending queue.
        QTRY_VERIFY(silent.hasPendingConnections() || silent.findChildren<QTcpSocket*>().size());
        auto* cancel = sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
        cancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(!ftp.transferTestRunning(), 20000);
        QCOMPARE(ended.size(), 1);
        // Stopped, not timed out; and a stopped test shows no answer.
        const qint32 code = ended[0][0].toInt();
        QVERIFY2(code == CurlFtpAbortedByCallback || code == CurlFtpAbortedBeforeTransfer,
                 qPrintable(QString::number(code)));
        QVERIFY(!window->testUploadSheet());
        QVERIFY(!openAlert(window));
    }

    // Follows one save from panel to alert: the file is written although the keyring refuses, and
    // the alert names the deliverer by its description. The document remains edited, and the
    // password is kept in memory but not in the file.
    void aRefusedPasswordIsToldAtSaveTime()
    {
        CredentialStore::setShared(std::make_unique<RefusingStore>());
        open();
        QRMFTPDeliverer& ftp = useFtp(closedPort());
        ftp.setAnonymousState(false);
        ftp.setDescription(QStringLiteral("Roof camera"));
        ftp.setUserName(QStringLiteral("cam"));
        ftp.setPassword(QStringLiteral("pa55-w0rd"));
        const QString path = TestSupport::makeDir("keyring") + "/camera.pictavo";
        window->saveDocument(); // untitled: the save panel first
        QFileDialog* panel = nullptr;
        QTRY_VERIFY((panel = window->findChild<QFileDialog*>()));
        QCOMPARE(panel->windowTitle(), QStringLiteral("Save As…"));
        QCOMPARE(panel->directory().absolutePath(), QDir::homePath());
        panel->selectFile(path);
        // accept() is protected in QFileDialog but is a slot, so it can be called by name.
        QMetaObject::invokeMethod(panel, "accept");
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openAlert(window)));
        QVERIFY2(box->informativeText().contains("The collection \"login\" is locked.") ||
                     box->text().contains("The collection \"login\" is locked."),
                 qPrintable(box->text()));
        QVERIFY(box->text().contains("Roof camera"));
        QVERIFY(QFileInfo::exists(path));
        // Still marked, still usable, and nowhere in the clear.
        QVERIFY(document->isDocumentEdited());
        QCOMPARE(ftp.password(), QStringLiteral("pa55-w0rd"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("pa55-w0rd"));
        box->accept();
    }

    void closingTheLastWindowEndsTheProgram()
    {
        int ended = 0;
        DocumentController::shared().setLastDocumentClosedHandler([&] { ++ended; });
        auto first = DocumentController::shared().newDocument();
        auto second = DocumentController::shared().newDocument();
        auto windowOf = [](const std::shared_ptr<Document>& d) {
            return dynamic_cast<QWidget*>(d->windowControllers().front());
        };
        // The windows may be deleted on closing; QPointer then turns null, which the wait below
        // takes as closed.
        QPointer<QWidget> firstWindow = windowOf(first);
        QPointer<QWidget> secondWindow = windowOf(second);
        // Without these references nothing in the test keeps the documents alive once their
        // windows close.
        first.reset();
        second.reset();
        firstWindow->close();
        QTRY_VERIFY(!firstWindow || firstWindow->isHidden());
        QCOMPARE(ended, 0);
        secondWindow->close();
        QTRY_COMPARE(ended, 1);
        QVERIFY(DocumentController::shared().documents().empty());
    }

    void theHelpMenuOpensOurOwnPages()
    {
        Browser browser;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
        open();
        QMenu* help = nullptr;
        for (QAction* menu : window->menuBar()->actions())
            if (menu->text() == Strings::localized("MENU_HELP")) help = menu->menu();
        QVERIFY(help);
        for (QAction* item : help->actions())
            item->trigger();
        // The handler is a local object, so it must be unregistered before the test returns.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(browser.opened.size(), 4);
        QVERIFY(!openAlert(window));
        for (const QUrl& url : std::as_const(browser.opened)) {
            QVERIFY2(url.isLocalFile(), qPrintable(url.toString()));
            QFile page(url.toLocalFile());
            QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(url.toString()));
            // Every page's links lead to pages that are there.
            const QString html = QString::fromUtf8(page.readAll());
            QVERIFY(html.contains("<h1>"));
            const QRegularExpression link(QStringLiteral("href=\"([^\"#:]+)\""));
            for (auto it = link.globalMatch(html); it.hasNext();) {
                const QString target = it.next().captured(1);
                // Targets are resolved against the folder of the page that holds them, as a
                // browser does.
                QVERIFY2(QFileInfo(QFileInfo(page).dir(), target).isFile(), qPrintable(target));
            }
        }
    }
};

QTEST_MAIN(DocumentWindowRunsTest)
#include "tst_DocumentWindowRuns.moc"
