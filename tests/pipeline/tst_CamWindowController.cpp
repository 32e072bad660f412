/*
 * Drives a real document window through clicks, toolbar actions and direct calls, then checks what
 * the document, its stages, the drawer and the sheets do. Each test starts with open(), which
 * builds a document on recording stages, shows its window and keeps both in the fixture; cleanup()
 * closes them again. Stage runs end up in the list g_runs, so a test compares it after an action
 * or clears it before one. Message boxes are looked for by polling and then answered through their
 * buttons or accept().
 */
#include "app/AppDelegate.h"
#include "app/ui/PictavoApplication.h"
#include "delivery/LocalFileDeliverer.h"
#include "overlay/HXOverlayStage.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/HXMonitorStage.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/PipelineNames.h"
#include "pipeline/ui/CamWindowController.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/ui/GenericSetupSheet.h"
#include "support/TestSupport.h"
#include "webpages/HXPageFormatStage.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// Shared by the recording stages of whichever document is open. open() empties it just before the
// window is made, so the entries a test sees date from the window's creation or later.
QStringList g_runs;

// Stages that record their runs; their views are the test's own.
template <class Base> class Recording : public Base
{
public:
    // Stands in for the stage's work and does not call Base::doIt(), so a tab switch or upload
    // request leaves a line here and does nothing else in the stage.
    void doIt(bool forUpload) override
    {
        // Keeps name and mode together: a preview of the stage named Source adds "Source:preview".
        // The this-> is needed because displayName() comes from a base that depends on the
        // template parameter.
        g_runs << this->displayName() + (forUpload ? ":upload" : ":preview");
    }
};

class TestViews : public HXStageViews
{
public:
    // Without options m_options stays null and optionsView() returns null. The format tab is set
    // up this way, and its test row expects the window's empty options view in the drawer.
    explicit TestViews(HXStage& stage, bool withOptions)
        : m_panel(new QLabel(QStringLiteral("panel of ") + stage.displayName())),
          m_options(withOptions ? new QLabel(QStringLiteral("options of ") + stage.displayName())
                                : nullptr)
    {
        // Tests find a panel by this object name, built from the tab's title, for instance "panel
        // " plus titles()[2]. The lookup works as long as a stage's display name equals the title
        // of its tab.
        m_panel->setObjectName(QStringLiteral("panel ") + stage.displayName());
    }
    ~TestViews() override
    {
        // A widget placed in the window may already have been destroyed by its Qt parent. The
        // QPointer is null then and the delete does nothing; otherwise the label is still ours to
        // free.
        delete m_panel;
        delete m_options;
    }
    QWidget* panelView() override { return m_panel; }
    QWidget* optionsView() override { return m_options; }

private:
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_options;
};

// The order of this list is the order of the tabs. Tests address tabs by position, such as 2 for
// format, 4 for schedule and 6 for monitor, so inserting a stage shifts those numbers.
StageList recordingStages(CamDocument* document)
{
    StageList stages{std::make_shared<Recording<HXSourceStage>>(),
                     std::make_shared<Recording<HXOverlayStage>>(),
                     std::make_shared<Recording<HXFormatStage>>(),
                     std::make_shared<Recording<HXPageFormatStage>>(),
                     std::make_shared<Recording<HXScheduleStage>>(),
                     std::make_shared<Recording<HXDestinationStage>>(),
                     std::make_shared<Recording<HXMonitorStage>>()};
    // The stages get their document here, before the caller hands the list to setStages().
    for (const auto& stage : stages)
        stage->setDocument(document);
    return stages;
}

// Waits until a visible message box exists below the window, running the event loop meanwhile,
// because a sheet may appear some time after the action that caused it. Returns null when the
// default timeout of qWaitFor() passes, so callers check the result before using it.
QMessageBox* sheetOn(QWidget* window)
{
    QMessageBox* found = nullptr;
    (void)QTest::qWaitFor([&] {
        // Hidden boxes are passed over, since one that was already dismissed can still be a child
        // of the window.
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            if (box->isVisible()) found = box;
        return found != nullptr;
    });
    return found;
}

} // namespace

class CamWindowControllerTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<CamDocument> document;
    // Not owned by the fixture. It points to a live window from open() until the document closes,
    // which is why the closing test watches it through a QPointer.
    CamWindowController* window = nullptr;

    // A null activeTab leaves the document's own choice of tab in place; a given one acts as the
    // tab stored in a document file, whether or not a tab of that title exists.
    void open(const QString& activeTab = QString())
    {
        auto doc = std::make_shared<CamDocument>();
        // Stages and active tab are put in place before makeWindowControllers(), so the window
        // starts out from them and not from the document's default stages.
        doc->setStages(recordingStages(doc.get()));
        if (!activeTab.isNull()) doc->setActiveTab(activeTab);
        // Known to the shared controller, the document can be closed by cleanup(), and the closing
        // test can see it leave the controller's list.
        DocumentController::shared().addDocument(doc);
        g_runs.clear();
        doc->makeWindowControllers();
        doc->showWindows();
        document = doc;
        window = dynamic_cast<CamWindowController*>(doc->mainController());
        QVERIFY(window);
        // Clicks and visibility checks need a window that is really on screen, and showWindows()
        // can return before that.
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

private slots:
    void initTestCase()
    {
        // Stored preferences from an earlier run could otherwise change how the window opens.
        TestSupport::resetPreferences();
        PictavoApplication::installDocumentHooks();
        // Views for three stages, one of them without options.
        HXStageViews::registerFactory(
            "HXSourceStage", [](HXStage& s) { return std::make_unique<TestViews>(s, true); });
        HXStageViews::registerFactory(
            "HXFormatStage", [](HXStage& s) { return std::make_unique<TestViews>(s, false); });
        HXStageViews::registerFactory(
            "HXMonitorStage", [](HXStage& s) { return std::make_unique<TestViews>(s, true); });
        // An empty factory gives the schedule stage no views. Its row in the tab test therefore
        // expects neither a panel nor options.
        HXStageViews::registerFactory("HXScheduleStage", {});
    }

    // With the preference off the drawer stays closed after opening. The drawer test sets its own
    // value after this and before open().
    void init() { AppDelegate::shared().setPreferencesBOOL(false, prefDocumentDrawerOpen); }

    // The documents are closed while the fixture still holds its reference, and then that
    // reference is dropped. The zero wait runs pending events, deferred deletions included, so
    // that none of them reaches into the next test.
    void cleanup()
    {
        DocumentController::shared().closeAllDocuments();
        document.reset();
        QTest::qWait(0);
    }

    void sevenTabsInOrderAndTheSourceTabFirst()
    {
        open();
        QStringList labels;
        for (const QString& key :
             {TabLabel::Source, TabLabel::Overlay, TabLabel::Format, TabLabel::PageFormat,
              TabLabel::Schedule, TabLabel::Destination, TabLabel::Monitor})
            labels << Strings::localized(key);
        QCOMPARE(window->viewSwitcher()->titles(), labels);
        // No tab was asked for, so the first one is selected.
        QCOMPARE(window->curSelectedTabIndex(), 0);
        // Nothing lies before the source stage.
        QCOMPARE(g_runs, QStringList());
        QVERIFY(window->panelContainer()->findChild<QLabel*>("panel " + labels[0]));
        // Building the window and selecting the first tab must not count as an edit, or closing an
        // untouched document would ask about saving.
        QVERIFY(!document->isDocumentEdited());
    }

    // The expected runs are the stages left of the clicked tab, in pipeline order. Format at index
    // 2 gives two previews and schedule at index 4 gives four; the monitor tab at index 6 is the
    // exception and gives none.
    void tabSwitchRunsTheStagesBeforeAsAPreview_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("runs");
        QTest::addColumn<bool>("hasPanel");
        QTest::addColumn<bool>("hasOptions");
        QTest::newRow("format") << 2 << QStringList{"Source:preview", "Overlay:preview"} << true
                                << false;
        // The strings are display names, so the page format stage shows up as "Web Page".
        QTest::newRow("schedule") << 4
                                  << QStringList{"Source:preview", "Overlay:preview",
                                                 "Format:preview", "Web Page:preview"}
                                  << false << false;
        QTest::newRow("monitor runs nothing") << 6 << QStringList() << true << true;
    }

    void tabSwitchRunsTheStagesBeforeAsAPreview()
    {
        QFETCH(int, tab);
        QFETCH(bool, hasPanel);
        QFETCH(bool, hasOptions);
        open();
        NVViewSwitch* tabs = window->viewSwitcher();
        // A click at the centre of the cell takes the same way as the user's, through the switch's
        // own hit testing.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->cellRect(tab).center());
        QCOMPARE(window->curSelectedTabIndex(), tab);
        // QTEST fetches the "runs" column by itself, which is why there is no QFETCH for it above.
        QTEST(g_runs, "runs");
        const QString title = tabs->titles()[tab];
        QCOMPARE(document->activeTab(), title);
        QCOMPARE(bool(window->panelContainer()->findChild<QLabel*>("panel " + title)), hasPanel);
        // Only the selected stage's panel is in the panel area.
        QCOMPARE(window->panelContainer()->findChildren<QLabel*>().size(), hasPanel ? 1 : 0);
        QDockWidget* drawer = window->optionsDrawer();
        // The empty options view counts as shown when its grandparent is the drawer, with one
        // container widget in between. The null test comes first because the view has no parent
        // while it is out of the drawer.
        QCOMPARE(window->emptyOptionsView()->parentWidget() != nullptr &&
                     window->emptyOptionsView()->parentWidget()->parentWidget() == drawer,
                 !hasOptions);

        // Clicking the selected tab again changes nothing.
        g_runs.clear();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->cellRect(tab).center());
        QCOMPARE(g_runs, QStringList());
    }

    // A stored title that matches no tab leaves index -1 and no selected stage, not a fallback to
    // the first tab. The last two calls have nothing to compare: they must simply return when
    // there is no stage to act on.
    void unknownStoredTabSelectsNothing()
    {
        open(QStringLiteral("Quelle"));
        QCOMPARE(window->curSelectedTabIndex(), -1);
        QVERIFY(!window->selectedStage());
        QVERIFY(!window->validateItemTag(CamWindowController::TagImport));
        window->importImageFile(); // beeps
        window->arrange(CamWindowController::TagBringToFront);
    }

    void uploadNowPostsAnUnscheduledRequest()
    {
        open();
        QVariantMap info;
        int posts = 0;
        // Passing the document as the sender limits the count to its own requests. The token is
        // declared after posts and info, which the lambda holds by reference, so it is destroyed
        // before them.
        auto token = NotificationCenter::defaultCenter().addObserver(
            Notify::DeliverNow, document.get(), [&](const Notification& n) {
                ++posts;
                info = n.userInfo;
            });
        const int lines = document->log()->logEntryCount();
        window->actionForIdentifier("camdoctoolbar.uploadnow")->trigger();
        QCOMPARE(posts, 1);
        // A missing key would give an invalid QVariant, which does not equal false, so this also
        // checks that the key is present.
        QCOMPARE(info.value("scheduledTransfer"), QVariant(false));
        // The toolbar action adds exactly one line to the log, measured against the count taken
        // before the trigger.
        QCOMPARE(document->log()->logEntryCount(), lines + 1);
        // The document asks its window the same.
        document->doUploadNow();
        QCOMPARE(posts, 2);
    }

    void testUploadShowsTheDeliverersAnswerOnTheWindow()
    {
        open();
        auto* destination = document->stage<HXDestinationStage>();
        QVERIFY(destination);
        auto local = std::dynamic_pointer_cast<LocalFileDeliverer>(
            destination->delivererWithName(Strings::localized("DELIVERER_LOCALFILE")));
        QVERIFY(local);
        // The parent folder exists but its child "not-there" does not, so the test upload has to
        // fail.
        local->setFilePath(TestSupport::makeDir("gone") + "/not-there");
        destination->delivererChanged(local->displayName());
        window->actionForIdentifier("camdoctoolbar.testupload")->trigger();
        QMessageBox* sheet = sheetOn(window);
        QVERIFY(sheet);
        // The expected text comes from the deliverer itself, so the test follows the wording in
        // any language and checks just that the code -43 reached the sheet.
        QCOMPARE(sheet->text(), local->messageForError(-43));
        sheet->accept();
    }

    // The sample holds a placeholder and markup. Passing it through arg() again would replace the
    // %1, and automatic text format would take the tags as rich text; the server's answer must
    // appear letter for letter.
    void errorButtonShowsTheLastErrorAsItIs()
    {
        open();
        QVERIFY(!window->errorAlertButtonShown());
        // What the destination stage does after a failed run.
        document->setUploadErrorStr(QStringLiteral("550 %1 <b>denied</b>"));
        document->mainController()->showErrorAlertButton(true);
        QVERIFY(window->errorAlertButtonShown());
        window->findChild<QPushButton*>("_errorAlertButton")->click();
        QMessageBox* box = sheetOn(window);
        QVERIFY(box);
        QCOMPARE(box->informativeText(), QStringLiteral("550 %1 <b>denied</b>"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // Dismisses the box, so that the button can be hidden again with no sheet open.
        box->buttons().first()->click();
        document->mainController()->showErrorAlertButton(false);
        QVERIFY(!window->errorAlertButtonShown());
    }

    void drawerOpensByThePreference_data()
    {
        QTest::addColumn<bool>("preference");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void drawerOpensByThePreference()
    {
        QFETCH(bool, preference);
        // Has to come before open(), as the window's opening already starts the timer that acts on
        // it.
        AppDelegate::shared().setPreferencesBOOL(preference, prefDocumentDrawerOpen);
        open();
        QVERIFY(window->optionsDrawer()->isHidden());
        // The drawer is hidden at first in both rows and opens, if at all, from a timer. Waiting
        // for that timer to end makes the "off" row meaningful: by then the drawer would have
        // opened.
        QTRY_VERIFY(!window->openTimerActive());
        QCOMPARE(window->optionsDrawer()->isVisible(), preference);
    }

    // A drawer opened temporarily is hidden by the switch to tab 1. Opened by toggleOptions() it
    // belongs to the user, and a temporary request on top of that must not mark it for closing, so
    // it survives the switch to tab 2.
    void temporaryDrawerClosesAtTheNextTabSwitch()
    {
        open();
        window->showOptionsTemporary();
        QVERIFY(window->optionsDrawer()->isVisible());
        window->setTabByLabel(window->viewSwitcher()->titles()[1]);
        QVERIFY(window->optionsDrawer()->isHidden());
        window->toggleOptions();
        window->showOptionsTemporary(); // already open: stays open
        window->setTabByLabel(window->viewSwitcher()->titles()[2]);
        QVERIFY(window->optionsDrawer()->isVisible());
    }

    // An item's state depends on the active window, the selected stage and the document. The
    // window must really be active first, since otherwise the items expected to be enabled would
    // be off as well.
    void enablingByTag()
    {
        open();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(!window->validateItemTag(CamWindowController::TagImport));
        QVERIFY(!window->validateItemTag(CamWindowController::TagNever1));
        QVERIFY(!window->validateItemTag(CamWindowController::TagBringToFront));
        QVERIFY(window->validateItemTag(CamWindowController::TagUploadNow));
        QVERIFY(window->validateItemTag(CamWindowController::TagTestUpload));
        QVERIFY(!window->validateItemTag(CamWindowController::TagResetTimer));
        // Resetting the timer becomes possible once the document is online; the action in the
        // toolbar or menu must follow, not just the answer of validateItemTag().
        document->setOnline(true);
        QVERIFY(window->validateItemTag(CamWindowController::TagResetTimer));
        QVERIFY(window->actionForTag(CamWindowController::TagResetTimer)->isEnabled());

        // Another window is key: nothing of this window is enabled.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!window->validateItemTag(CamWindowController::TagUploadNow));
        QVERIFY(!window->actionForTag(CamWindowController::TagUploadNow)->isEnabled());
    }

    void onlineSwitchUndoes()
    {
        open();
        auto* online = window->findChild<QCheckBox*>("_onlineStateSwitch");
        online->click();
        QVERIFY(document->online());
        // Closes the group that holds the click's registration, before its name is read and it is
        // undone.
        document->undoManager().closeImplicitGroup();
        QCOMPARE(document->undoManager().undoActionName(),
                 Strings::localized("UNDO_DOCUMENT_ONLINE"));
        document->undoManager().undo();
        QVERIFY(!document->online());
        // Undo changes the document, and the check box has to follow it without being clicked.
        QVERIFY(!online->isChecked());
        document->undoManager().redo();
        QVERIFY(document->online());
        QVERIFY(online->isChecked());
    }

    void closingAnEditedDocumentAsks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        QTest::newRow("cancel") << "DOC_CANCEL" << false << false;
        QTest::newRow("don't save") << "DOC_DONT_SAVE" << true << false;
        QTest::newRow("save") << "DOC_SAVE" << true << true;
    }

    void closingAnEditedDocumentAsks()
    {
        QFETCH(QString, answer);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        open();
        const QString path = TestSupport::makeDir("close") + "/camera.pictavo";
        // Saving first gives the document a path, so the "save" answer can write without asking
        // for one, and leaves it unedited until the next line.
        QVERIFY(document->saveDocumentTo(path));
        document->log()->setMaxSize(64); // an edit of the user's
        QVERIFY(document->isDocumentEdited());
        QPointer<CamWindowController> win(window);
        // close() does not finish the closing of an edited document; it brings up the sheet, and
        // the answer decides.
        window->close();
        QMessageBox* box = sheetOn(window);
        QVERIFY(box);
        QVERIFY(document->hasModalSession());
        for (QAbstractButton* button : box->buttons())
            if (button->text() == Strings::localized(answer)) button->click();
        QTRY_COMPARE(DocumentController::shared().documents().empty(), closed);
        // A closed window may be deleted or merely hidden, and both count as closed.
        QCOMPARE(!win || win->isHidden(), closed);
        // The file has content in each row from the first save, so the edited flag is what
        // separates "save" from the other two. The fixture's reference keeps the document readable
        // after it has closed.
        QCOMPARE(QFileInfo(path).size() > 0 && !document->isDocumentEdited(), saved);
        QVERIFY(!document->hasModalSession());
    }

    void timedWorkWaitsForTheDocumentsSheet()
    {
        open();
        QLineEdit* field = new QLineEdit;
        GenericSetupSheet* sheet = GenericSetupSheet::runGenericSheetOnWindow(window, field);
        QVERIFY(document->hasModalSession());
        int runs = 0;
        // Its address serves as the key, not its value. Two waiting requests with the same address
        // merge into one run.
        const int key = 0;
        // A timer firing twice while the sheet is open: one run, after it.
        document->performAfterModalSessions([&] { ++runs; }, &key);
        document->performAfterModalSessions([&] { ++runs; }, &key);
        QCOMPARE(runs, 0);
        // Ending the sheet runs the waiting work at once: the count goes from 0 to 1 with no event
        // loop in between.
        sheet->doOKButton();
        QCOMPARE(runs, 1);
        // With no sheet open, work runs inside the call, which takes the count to 2.
        document->performAfterModalSessions([&] { ++runs; });
        QCOMPARE(runs, 2);
    }

    // The frame is set on the window and not on the document, so saving has to fetch it from
    // there. A second document reads the file back, and the size, 700 by 560, is compared; the
    // position is not.
    void savingKeepsTheWindowFrame()
    {
        open();
        window->setWindowFrame(QRectF(40, 60, 700, 560));
        const QString path = TestSupport::makeDir("frame") + "/frame.pictavo";
        QVERIFY(document->saveDocumentTo(path));
        auto reread = std::make_shared<CamDocument>();
        QVERIFY(reread->readDocument(path));
        QCOMPARE(reread->savedWindowFrame().size(), QSizeF(700, 560));
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included here, after the class.
QTEST_MAIN(CamWindowControllerTest)
#include "tst_CamWindowController.moc"
