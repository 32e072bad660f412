/*
 * Drives whole delivery runs of an HXDestinationStage by posting notifications, then compares what
 * happened with an expected event list. RunRig joins a document to a recording composer and two
 * recording deliverers that append to one shared list, and its observers add the stage's own
 * announcements there, so one comparison checks the order across all of them. The table test posts
 * DeliverNow, waits for an answer, then checks the stage, the document's upload fields and the
 * log. Separate tests cover a missing deliverer, test requests, and notifications from another
 * document or after shutdown.
 */
#include "app/AppDelegate.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/DeliveryRecorders.h"
#include "support/KeptPages.h"
#include "support/StillSource.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

// Looks the text up by its code, so the expectations below hold codes and no literal message text.
QString mainMessage(qint32 code)
{
    return Strings::errorMessage(Strings::MainTable, QStringLiteral("Error Code"), code);
}

// One document with a recording composer and two recording deliverers, A current.
struct RunRig
{
    QString dir;
    CamDocument document;
    HXDestinationStage* stage = nullptr;
    std::shared_ptr<RecordingComposer> composer = std::make_shared<RecordingComposer>();
    std::shared_ptr<RecordingDeliverer> a =
        std::make_shared<RecordingDeliverer>(QStringLiteral("A"));
    std::shared_ptr<RecordingDeliverer> b =
        std::make_shared<RecordingDeliverer>(QStringLiteral("B"));
    QStringList events;
    // Counts the skipped and all-delivered notifications, the two ways a run can end here. The
    // last-image notification is not counted, so one finished run leaves exactly 1.
    int answers = 0;
    // Declared last and therefore destroyed first, before the list, the counter and the document
    // that the observer lambdas use.
    std::vector<ObserverToken> tokens;

    // The observers capture this and the recorders keep the address of events, so a rig must stay
    // where it was built.
    RunRig()
    {
        dir = TestSupport::makeDir(QStringLiteral("run"));
        TestSupport::keepPictures(document);
        stage = document.stage<HXDestinationStage>();
        auto* format = document.stage<HXFormatStage>();
        format->setComposers({composer});
        format->setCurComposer(composer);
        composer->events = &events;
        a->events = &events;
        b->events = &events;
        stage->setDeliverers({a, b});
        stage->setCurDeliverer(a);
        // The 4x4 size differs from the 8x6 picture that writeFiles() saves as pic.jpg. An event
        // "last-image 4x4" therefore shows that the announced picture is the document's image and
        // not one read back from the delivered file.
        document.setImage(QImage(4, 4, QImage::Format_RGB888));

        auto& center = NotificationCenter::defaultCenter();
        tokens.push_back(
            center.addObserver(Notify::DeliverySkipped, &document, [this](const Notification&) {
                ++answers;
                events << QStringLiteral("skipped");
            }));
        tokens.push_back(center.addObserver(
            Notify::LastImageDelivered, &document, [this](const Notification& n) {
                // A notification without this key gives a null QImage, which would be recorded as
                // "last-image 0x0" and fail the comparison.
                const QImage image =
                    n.userInfo.value(HXDestinationStage::LastImageKey).value<QImage>();
                events << QStringLiteral("last-image %1x%2").arg(image.width()).arg(image.height());
            }));
        // Reads the document at the moment the notification arrives, so the suffixes test order as
        // well as outcome. A run that was saved first gives "all-delivered saved". One announced
        // before its attempt date was set would give "all-delivered before the attempt date",
        // which no row expects.
        tokens.push_back(
            center.addObserver(Notify::AllFilesDelivered, &document, [this](const Notification&) {
                ++answers;
                const bool saved =
                    !document.fileName().isEmpty() && QFile::exists(document.fileName());
                const bool attempted = document.lastUploadAttempt().isValid();
                events << QStringLiteral("all-delivered") +
                              (attempted ? QString() : QStringLiteral(" before the attempt date")) +
                              (saved ? QStringLiteral(" saved") : QString());
            }));
    }

    QString file(const QString& name) const { return dir + QLatin1Char('/') + name; }

    void writeFiles()
    {
        QImage picture(8, 6, QImage::Format_RGB888);
        picture.fill(Qt::red);
        QVERIFY(picture.save(file(QStringLiteral("pic.jpg"))));
        QImage logo(2, 2, QImage::Format_RGB888);
        logo.fill(Qt::blue);
        QVERIFY(logo.save(file(QStringLiteral("logo.png"))));
        // Deduction turns the string literals into const char*, so both pairs have the same type,
        // as the braced list requires. The text in clip.mov cannot be decoded as a picture, yet
        // its row still expects "last-image 4x4".
        for (const auto& [name, body] : {std::pair{"page.html", "<html>a page</html>\n"},
                                         std::pair{"clip.mov", "not a picture but a movie"}}) {
            QFile f(file(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(body);
        }
    }

    QStringList paths(const QStringList& names) const
    {
        QStringList list;
        for (const QString& name : names)
            list << file(name);
        return list;
    }

    // Returns the messages in log order, so a row's log column must match in number, text and
    // sequence.
    QStringList logMessages() const
    {
        QStringList lines;
        for (const auto& entry : document.log()->entries())
            lines << entry.message();
        return lines;
    }
};

} // namespace

class DestinationStageRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::keepSupplementalFiles(); }

    // QtTest calls this before each test function and each data row, so changed preferences do not
    // carry over. Autosave is on for all rows, which leaves the scheduled column to decide whether
    // " saved" is expected.
    void init()
    {
        TestSupport::resetPreferences();
        AppDelegate::shared().setPreferencesBOOL(true, prefAutoSaveAfterScheduledUpload);
    }

    // An encodeError of 0 means that composing succeeds. The entries of outcomesA apply in order
    // to the files handed to A, and rows with an empty list expect A to succeed. The twist names
    // what happens just before A's first report, and delivered lists the files whose sizes must
    // add up to the upload size.
    void runs_data()
    {
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<bool>("shouldDeliver");
        QTest::addColumn<qint32>("encodeError");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("supplemental");
        QTest::addColumn<QStringList>("outcomesA");
        QTest::addColumn<QString>("twist");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("delivered");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<bool>("lastUpload");
        QTest::addColumn<QStringList>("log");

        const QStringList pic{"pic.jpg"};
        const QStringList pages{"page.html", "logo.png"};
        const QStringList none;
        const QString delivered = "delivered";
        const QString skipped = "skipped";
        // The full sequence for one composed picture and two supplemental pages in an unscheduled
        // run. The "#" follows composed files, while supplemental files are handed over without
        // it.
        const QStringList threeHanded{"compose",          "prepare",         "hand A pic.jpg #",
                                      "hand A page.html", "hand A logo.png", "last-image 4x4",
                                      "all-delivered"};

        // shouldDeliver is false here and the file still goes out, because the composer is asked
        // "should-deliver" in scheduled runs alone.
        QTest::newRow("upload now: asks no composer question and never saves")
            << false << false << 0 << pic << none << none << "" << delivered
            << QStringList{"compose", "prepare", "hand A pic.jpg #", "last-image 4x4",
                           "all-delivered"}
            << pic << "" << true << none;
        QTest::newRow("scheduled: picture, then pages unnumbered; saved")
            << true << true << 0 << pic << pages << none << "" << delivered
            << QStringList{"compose",          "should-deliver",     "prepare",
                           "hand A pic.jpg #", "hand A page.html",   "hand A logo.png",
                           "last-image 4x4",   "all-delivered saved"}
            << pic + pages << "" << true << none;
        QTest::newRow("scheduled while the composer collects: skipped")
            << true << false << 0 << pic << pages << none << "" << skipped
            << QStringList{"compose", "should-deliver", "skipped"} << none << "" << false << none;
        // The two skipped rows stop at different points: the composer's refusal above ends the run
        // before "prepare", while an empty file list is found after it.
        QTest::newRow("nothing to deliver: skipped")
            << false << true << 0 << none << none << none << "" << skipped
            << QStringList{"compose", "prepare", "skipped"} << none << "" << false << none;
        QTest::newRow("pages only: no picture announced")
            << false << true << 0 << none << QStringList{"page.html"} << none << "" << delivered
            << QStringList{"compose", "prepare", "hand A page.html", "all-delivered"}
            << QStringList{"page.html"} << "" << true << none;
        QTest::newRow("movie: the composed picture is announced")
            << false << true << 0 << QStringList{"clip.mov"} << none << none << "" << delivered
            << QStringList{"compose", "prepare", "hand A clip.mov #", "last-image 4x4",
                           "all-delivered"}
            << QStringList{"clip.mov"} << "" << true << none;
        // pic.jpg succeeds, page.html fails with code 5 and logo.png is not handed over. The
        // picture is still announced and its size still counts, but the run as a whole is a
        // failure and sets no upload date.
        QTest::newRow("failure in the middle drops the rest")
            << false << true << 0 << pic << pages << QStringList{"ok", "fail"} << "" << delivered
            << QStringList{"compose",          "prepare",        "hand A pic.jpg #",
                           "hand A page.html", "last-image 4x4", "all-delivered"}
            << pic << mainMessage(5) << false << none;
        // The deliverer turns down the first file and gives no code, so RefusedFileError stands in
        // for one. A refusal also writes an UPLOAD_FAILED line, unlike the reported failure in the
        // row above, which leaves the log empty.
        QTest::newRow("refused without a code: failed, not delivered")
            << false << true << 0 << pic << pages << QStringList{"refuse"} << "" << delivered
            << QStringList{"compose", "prepare", "hand A pic.jpg #", "all-delivered"} << none
            << mainMessage(HXDestinationStage::RefusedFileError) << false
            << QStringList{Strings::localized("UPLOAD_FAILED")
                               .arg("pic.jpg", mainMessage(HXDestinationStage::RefusedFileError))};
        // Same path as the row above, but code 7 from the deliverer takes the place of
        // RefusedFileError in both the error text and the log line.
        QTest::newRow("refused with the deliverer's code")
            << false << true << 0 << pic << none << QStringList{"refuse7"} << "" << delivered
            << QStringList{"compose", "prepare", "hand A pic.jpg #", "all-delivered"} << none
            << mainMessage(7) << false
            << QStringList{Strings::localized("UPLOAD_FAILED").arg("pic.jpg", mainMessage(7))};
        // The report comes in while the stage is still handing the file over. It must end the run
        // as a reported failure with code -43: one answer, no log line, and no page handed on.
        QTest::newRow("reported before the deliverer answers")
            << false << true << 0 << pic << pages << QStringList{"sync"} << "" << delivered
            << QStringList{"compose", "prepare", "hand A pic.jpg #", "all-delivered"} << none
            << mainMessage(-43) << false << none;
        // A still holds pic.jpg when B becomes current. B carries a stale error 5, so a stage that
        // asked the current deliverer about A's file would end here with mainMessage(5) instead of
        // an empty error text.
        QTest::newRow("switch mid-run: the rest goes to B, A's report read from A")
            << false << true << 0 << pic << QStringList{"page.html"} << none << "switch"
            << delivered << QStringList{"compose",          "prepare",        "hand A pic.jpg #",
                                        "hand B page.html", "last-image 4x4", "all-delivered"}
            << QStringList{"pic.jpg", "page.html"} << "" << true << none;
        // The counterpart of the row above: A's own failure ends the run, so page.html does not
        // reach B although B is current by then.
        QTest::newRow("switch mid-run: A's failure stays a failure")
            << false << true << 0 << pic << QStringList{"page.html"} << QStringList{"fail"}
            << "switch" << delivered
            << QStringList{"compose", "prepare", "hand A pic.jpg #", "all-delivered"} << none
            << mainMessage(5) << false << none;
        QTest::newRow("stray reports, inside and outside the run, are ignored")
            << false << true << 0 << pic << pages << none << "stray" << delivered << threeHanded
            << pic + pages << "" << true << none;
        // The second DeliverNow arrives while the first run is busy. It must start no run of its
        // own, so the list shows one "compose" and one "all-delivered", and the answer count stays
        // at 1.
        QTest::newRow("a request during the run shares its answer")
            << true << true << 0 << pic << pages << none << "request" << delivered
            << QStringList{"compose",          "should-deliver",     "prepare",
                           "hand A pic.jpg #", "hand A page.html",   "hand A logo.png",
                           "last-image 4x4",   "all-delivered saved"}
            << pic + pages << "" << true << none;
        // pic.jpg still completes after the abort, so it counts as delivered and sets the upload
        // date without an error. The two pages are dropped.
        QTest::newRow("abort: the file in transfer ends the run")
            << false << true << 0 << pic << pages << none << "abort" << delivered
            << QStringList{"compose", "prepare", "hand A pic.jpg #", "last-image 4x4",
                           "all-delivered"}
            << pic << "" << true << none;
        const QString composeFailure = RecordingComposer().messageForError(-50);
        // The run ends right after "compose": no "should-deliver", no "prepare", and the
        // supplemental pages stay behind too. It still counts as a failed attempt and not as a
        // skipped run, so the all-delivered notification is sent and the document is saved.
        QTest::newRow("failed encode: a failed run, nothing handed on")
            << true << true << -50 << pic << pages << none << "" << delivered
            << QStringList{"compose", "all-delivered saved"} << none << composeFailure << false
            << QStringList{Strings::localized("LOG_COMPOSE_FAILED").arg(composeFailure)};
    }

    void runs()
    {
        QFETCH(bool, scheduled);
        QFETCH(bool, shouldDeliver);
        QFETCH(qint32, encodeError);
        QFETCH(QStringList, files);
        QFETCH(QStringList, supplemental);
        QFETCH(QStringList, outcomesA);
        QFETCH(QString, twist);
        QFETCH(QString, answer);
        QFETCH(QStringList, events);
        QFETCH(QStringList, delivered);
        QFETCH(QString, errorText);
        QFETCH(bool, lastUpload);
        QFETCH(QStringList, log);

        RunRig rig;
        rig.writeFiles();
        rig.composer->files = rig.paths(files);
        rig.composer->deliver = shouldDeliver;
        rig.composer->failCode = encodeError;
        rig.document.setSupplementalFiles(rig.paths(supplemental));
        // writeFiles() does not create this file, so the " saved" suffix depends on the run
        // writing it.
        rig.document.setFileName(rig.file("saved.pictavo"));
        // A marker value: a skipped run must leave 99 untouched, while other runs replace it with
        // the bytes delivered, which is 0 when the first file fails.
        rig.document.setUploadSize(99);
        rig.a->outcomes = outcomesA;
        rig.b->setLastError(5); // stale: reading B for A's file would be wrong

        bool twisted = false;
        // The flag limits the twist to A's first report. Without it the "request" row would post
        // another DeliverNow for each of its three files.
        rig.a->beforeReport = [&](const QString&) {
            if (twisted) return;
            twisted = true;
            auto& center = NotificationCenter::defaultCenter();
            if (twist == "switch") rig.stage->delivererChanged("B");
            if (twist == "request")
                center.post(Notify::DeliverNow, &rig.document, {{"scheduledTransfer", true}});
            if (twist == "abort") rig.stage->abortTransfer();
            if (twist == "stray") {
                // page.html is queued but not yet in transfer, and elsewhere.jpg does not belong
                // to the run. Neither report may advance the queue or count as a delivery.
                for (const QString& path : {rig.file("page.html"), rig.file("elsewhere.jpg")})
                    center.post(DelivererCompletedNotification, &rig.document,
                                {{FilePathKey, path}});
            }
        };
        if (twist == "stray") {
            // No run has started yet, so this report must produce no answer.
            rig.a->report(rig.file("pic.jpg"));
            QCOMPARE(rig.answers, 0);
        }

        NotificationCenter::defaultCenter().post(Notify::DeliverNow, &rig.document,
                                                 {{"scheduledTransfer", scheduled}});
        QVERIFY(QTest::qWaitFor([&] { return rig.answers > 0; }, 10000));
        // The wait above returns at the first answer. Handling the events still pending gives a
        // wrongly sent second answer the chance to show up in the count below.
        QCoreApplication::processEvents();

        QCOMPARE(rig.events, events);
        QCOMPARE(rig.answers, 1);
        QVERIFY(!rig.stage->transferInProgress());
        QVERIFY(!rig.stage->runInProgress());
        QVERIFY(rig.stage->transferFilesArray().empty());

        // The expected size is taken from the files on disk. In the row that fails in the middle
        // it is the size of pic.jpg alone.
        qint64 size = 0;
        for (const QString& name : delivered)
            size += QFileInfo(rig.file(name)).size();
        QCOMPARE(rig.document.uploadSize(), answer == "skipped" ? 99 : size);
        QCOMPARE(rig.stage->uploadErrorShown(), !errorText.isEmpty());
        QCOMPARE(rig.document.uploadErrorStr(), errorText);
        // The upload date is expected after runs without an error, whereas the attempt date is
        // also set by failed runs. A skipped run sets neither.
        QCOMPARE(rig.document.lastUploadDate().isValid(), lastUpload);
        QCOMPARE(rig.document.lastUploadAttempt().isValid(), answer != "skipped");
        QCOMPARE(rig.logMessages(), log);
        QCOMPARE(rig.a->abortCount, twist == "abort" ? 1 : 0);
    }

    // A run without a current deliverer fails its first file and ends.
    void noCurrentDeliverer()
    {
        RunRig rig;
        rig.writeFiles();
        rig.composer->files = rig.paths({"pic.jpg", "logo.png"});
        // An unknown name leaves the stage with no current deliverer instead of keeping A.
        rig.stage->delivererChanged("nothing of that name");
        QCOMPARE(rig.stage->curDeliverer(), nullptr);
        NotificationCenter::defaultCenter().post(Notify::DeliverNow, &rig.document);
        // There is no wait here: with nothing to transfer, the answer must arrive before post()
        // returns.
        QCOMPARE(rig.answers, 1);
        QCOMPARE(rig.events.last(), QString("all-delivered"));
        QVERIFY(rig.stage->uploadErrorShown());
        QVERIFY(!rig.stage->runInProgress());
    }

    // The test request reaches the current deliverer only between runs.
    void testRequest()
    {
        // Counts the test requests that get through. The inherited constructors let it take a name
        // like the other recorders.
        struct Testing : RecordingDeliverer
        {
            using RecordingDeliverer::RecordingDeliverer;
            int tests = 0;
            bool transferTest() override
            {
                ++tests;
                return true;
            }
        };
        RunRig rig;
        rig.writeFiles();
        auto tester = std::make_shared<Testing>("T");
        rig.stage->setDeliverers({tester});
        rig.stage->setCurDeliverer(tester);
        rig.composer->files = rig.paths({"pic.jpg"});
        auto& center = NotificationCenter::defaultCenter();
        center.post(Notify::DeliverTest, &rig.document);
        QCOMPARE(tester->tests, 1);
        // Posts the request while the file is still in transfer. The count must stay at the 1
        // reached before the run.
        tester->beforeReport = [&](const QString&) {
            center.post(Notify::DeliverTest, &rig.document);
        };
        center.post(Notify::DeliverNow, &rig.document);
        QVERIFY(QTest::qWaitFor([&] { return rig.answers > 0; }, 10000));
        QCOMPARE(tester->tests, 1);
        // Another document's request is not this stage's.
        CamDocument other;
        center.post(Notify::DeliverTest, &other);
        QCOMPARE(tester->tests, 1);
    }

    // The stage observes only its own document, and nothing once shut down.
    void observesOnlyItsDocument()
    {
        RunRig rig;
        rig.writeFiles();
        rig.composer->files = rig.paths({"pic.jpg"});
        CamDocument other;
        auto& center = NotificationCenter::defaultCenter();
        center.post(Notify::DeliverNow, &other);
        // The path is one that this rig composes, so the sending document is all that sets this
        // report apart from a real one.
        center.post(DelivererCompletedNotification, &other, {{FilePathKey, rig.file("pic.jpg")}});
        QCoreApplication::processEvents();
        QCOMPARE(rig.answers, 0);
        QVERIFY(rig.events.isEmpty());

        rig.stage->shutdown();
        center.post(Notify::DeliverNow, &rig.document);
        QCoreApplication::processEvents();
        QCOMPARE(rig.answers, 0);
        QVERIFY(rig.events.isEmpty());
        // B is shut down as well although A is the current one, and both exactly once.
        QCOMPARE(rig.a->shutdownCount, 1);
        QCOMPARE(rig.b->shutdownCount, 1);
    }
};

QTEST_MAIN(DestinationStageRunTest)
#include "tst_DestinationStageRun.moc"
