/*
 * Starts an upload by posting a notification, waits for the notification that answers it and
 * compares what the run left behind: files, log lines, upload size, error text, date and saved
 * document. A single table-driven test covers the cases, with inputs and expected results in one
 * row. Deliverer, picture, pages, file name and observers are all in place before the request is
 * posted. The events that follow carry the run to its end.
 */
#include "app/AppDelegate.h"
#include "delivery/LocalFileDeliverer.h"
#include "fileinfo/AliasResolver.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/KeptPages.h"
#include "support/StillSource.h"
#include "support/TestSupport.h"

#include <QtTest>

// Upload runs through the real image-file composer and the real local-folder
// deliverer into a temporary folder.
class DestinationStageLocalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AliasResolver> m_resolver;

private slots:
    void initTestCase()
    {
        m_resolver = std::make_unique<AliasResolver>();
        TestSupport::keepSupplementalFiles();
    }
    void cleanupTestCase() { m_resolver.reset(); }
    void init()
    {
        // The reset comes first because it would also wipe the next setting. With automatic saving
        // on, whether a run was scheduled decides if the document is saved.
        TestSupport::resetPreferences();
        AppDelegate::shared().setPreferencesBOOL(true, prefAutoSaveAfterScheduledUpload);
    }

    // The answer is "delivered" even in rows that fail. It says that the run has ended; the failed
    // files and the error code say how.
    void runs_data()
    {
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QStringList>("supplemental");
        QTest::addColumn<bool>("folderMissing");
        QTest::addColumn<bool>("removePage");
        QTest::addColumn<QString>("answer");
        // The order matters for the log lines, which are compared one by one.
        QTest::addColumn<QStringList>("published"); // in delivery order
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<qint32>("errorCode");
        QTest::addColumn<bool>("saved");

        const QStringList pages{"page.html", "logo.png"};
        const QStringList none;
        QTest::newRow("upload now: the composed picture")
            << false << true << none << false << false << "delivered" << QStringList{"camfile.jpg"}
            << none << 0 << false;
        QTest::newRow("scheduled: picture and pages, saved")
            << true << true << pages << false << false << "delivered"
            << QStringList{"camfile.jpg", "page.html", "logo.png"} << none << 0 << true;
        // The picture goes first and meets the missing folder, so it alone is logged as failed and
        // the two pages are not tried.
        QTest::newRow("missing folder: the run fails at once")
            << false << true << pages << true << false << "delivered" << none
            << QStringList{"camfile.jpg"} << qint32(LocalFileDeliverer::ErrorNotFound) << false;
        // The picture arrives, page.html fails with code 2, and logo.png appears in neither list
        // because the run stops at the first failure.
        QTest::newRow("a page gone before its turn: the rest dropped")
            << false << true << pages << false << true << "delivered" << QStringList{"camfile.jpg"}
            << QStringList{"page.html"} << qint32(2) << false;
        // Without a captured picture the overlay canvas is composed alone and published.
        QTest::newRow("no picture: the canvas alone")
            << true << false << none << false << false << "delivered" << QStringList{"camfile.jpg"}
            << none << 0 << true;
    }

    void runs()
    {
        QFETCH(bool, scheduled);
        QFETCH(bool, picture);
        QFETCH(QStringList, supplemental);
        QFETCH(bool, folderMissing);
        QFETCH(bool, removePage);
        QFETCH(QString, answer);
        QFETCH(QStringList, published);
        QFETCH(QStringList, failed);
        QFETCH(qint32, errorCode);
        QFETCH(bool, saved);

        const QString work = TestSupport::makeDir("work");
        const QString folder = TestSupport::makeDir("published");
        CamDocument document;
        TestSupport::keepPictures(document);
        auto* stage = document.stage<HXDestinationStage>();
        auto local = std::dynamic_pointer_cast<LocalFileDeliverer>(
            stage->delivererWithName(Strings::localized("DELIVERER_LOCALFILE")));
        QVERIFY(local);
        local->setFilePath(folderMissing ? folder + "/not-there" : folder);
        stage->delivererChanged(local->displayName());
        QCOMPARE(stage->curDeliverer(), local.get());

        if (picture) {
            QImage image(16, 12, QImage::Format_RGB888);
            image.fill(Qt::green);
            document.setImage(image);
        }
        QStringList pagePaths;
        for (const QString& name : supplemental) {
            QFile f(work + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(name.toUtf8() + " content\n");
            pagePaths << f.fileName();
        }
        document.setSupplementalFiles(pagePaths);
        // The name is set but no file is written, so a file found there later can only come from
        // the automatic save.
        document.setFileName(work + "/saved.pictavo");

        QStringList answers;
        bool savedAtAnswer = false;
        auto& center = NotificationCenter::defaultCenter();
        // A skipped run would end the wait too, and then fail on the wrong answer instead of
        // running into the timeout.
        auto skippedToken = center.addObserver(Notify::DeliverySkipped, &document,
                                               [&](const Notification&) { answers << "skipped"; });
        auto deliveredToken =
            center.addObserver(Notify::AllFilesDelivered, &document, [&](const Notification&) {
                answers << "delivered";
                // Taken at the moment of the notification: saving has to be finished by then, not
                // some time afterwards.
                savedAtAnswer = QFile::exists(document.fileName());
            });

        center.post(Notify::DeliverNow, &document, {{"scheduledTransfer", scheduled}});
        // The request has been posted but the event loop has not run since, so the page vanishes
        // after the run was asked for and before its turn to be delivered.
        if (removePage) QVERIFY(QFile::remove(work + "/page.html"));
        QVERIFY(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
        // Gives a second answer the chance to arrive; the comparison below accepts exactly one.
        QCoreApplication::processEvents();
        QCOMPARE(answers, QStringList{answer});

        QDir out(folder);
        // The folder is listed by name, while the expected files are in delivery order, so a
        // sorted copy is compared.
        QStringList sorted = published;
        sorted.sort();
        QCOMPARE(out.entryList(QDir::Files, QDir::Name), sorted);
        // Counts the files that arrived. In the row with the lost page that is the picture alone,
        // without page.html and logo.png.
        qint64 size = 0;
        for (const QString& name : published)
            size += QFileInfo(out.filePath(name)).size();
        if (answer == "delivered") QCOMPARE(document.uploadSize(), size);

        // The deliverer wrote one line per handed file: successes, then the failure.
        QStringList lines;
        for (const auto& entry : document.log()->entries())
            lines << entry.message();
        // For the lost page this makes 1 + 1 = 2 lines: a dropped file leaves none.
        QCOMPARE(lines.size(), published.size() + failed.size());
        // The text before the first placeholder, which is the same for each failure whatever the
        // file name.
        const QString failedPrefix = Strings::localized("UPLOAD_FAILED").section("%1", 0, 0);
        for (int i = 0; i < lines.size(); ++i) {
            const bool isFailure = i >= published.size();
            QCOMPARE(lines[i].startsWith(failedPrefix), isFailure);
            QVERIFY2(lines[i].contains(isFailure ? failed[i - published.size()] : published[i]),
                     qPrintable(lines[i]));
        }

        QCOMPARE(stage->uploadErrorShown(), errorCode != 0);
        QCOMPARE(document.uploadErrorStr(),
                 errorCode ? local->messageForError(errorCode) : QString());
        // A failed run must not set the date, although it too is answered with "delivered".
        QCOMPARE(document.lastUploadDate().isValid(), answer == "delivered" && errorCode == 0);
        QCOMPARE(savedAtAnswer, saved);
        QVERIFY(!stage->runInProgress());
        // The temporary links the deliverer delivered from are gone.
        QCOMPARE(QDir(work).entryList(QDir::Files, QDir::Name).filter(QRegularExpression("^\\d")),
                 QStringList());
    }
};

QTEST_MAIN(DestinationStageLocalTest)
#include "tst_DestinationStageLocal.moc"
