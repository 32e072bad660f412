// The asynchronous delivery frame against a scripted deliverer: reports, links,
// refused requests, waiting deliveries, and a document closed mid-transfer.

#include "delivery/AsyncDeliverer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace {

// Holds a worker until the test lets it go.
class Gate
{
public:
    // Opens the gate for good: m_open is never set back, so a worker that arrives after the
    // release passes straight through.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers both a spurious wakeup and a release that came before the wait,
        // which a bare wait would miss and then block forever.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Delivers nowhere: each remote name's outcome and gate are set by the test.
class ScriptedDeliverer : public AsyncDeliverer
{
public:
    // The defaults mean success without waiting, so a remote name missing from the script is
    // delivered at once with error 0.
    struct Step
    {
        qint32 error = 0;
        std::shared_ptr<Gate> gate;
    };

    // The period is handed to the base class. The short default keeps the polling tests quick, and
    // one test passes an hour to take the timer out of play.
    explicit ScriptedDeliverer(std::chrono::milliseconds period = std::chrono::milliseconds(10))
        : AsyncDeliverer(period)
    {
    }

    int verifyDestination() override { return 1; }
    std::shared_ptr<HXDeliverer> copy() const override { return nullptr; }

    // Set before a transfer starts; read by the workers.
    QHash<QString, Step> script;

    // What the workers saw, as "<remote name>:<source content>".
    QStringList delivered() const
    {
        // Workers may be appending while the test reads, so the copy is made under the lock.
        std::lock_guard lock(m_mutex);
        return m_delivered;
    }

protected:
    QString destinationPathFor(const QString& remoteName) const override
    {
        // "cam.jpg" becomes "/remote/cam.jpg". deliverRecord strips the folder again to find the
        // script entry, so the last path component has to stay the remote name.
        return QStringLiteral("/remote/") + remoteName;
    }
    bool deliverRecord(const DeliveryRecord& record) override
    {
        // Runs the scripted step for one record: look up the outcome by file name, wait at the
        // gate if there is one, read the source, note what was read, then report the outcome.
        const QString name = QFileInfo(record.uploadPath).fileName();
        const Step step = script.value(name);
        // The wait comes before the source is opened, so a held delivery proves that its source
        // file is still there after the release.
        if (step.gate) step.gate->wait();
        QFile source(record.sourcePath);
        // "-" stands for a source that could not be opened, so a link removed too early shows up
        // as "cam.jpg:-" in delivered().
        const QByteArray content =
            source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray("-");
        {
            // The lock covers the append alone. Holding it across the gate would block delivered()
            // for as long as a worker is held.
            std::lock_guard lock(m_mutex);
            m_delivered << name + QLatin1Char(':') + QString::fromUtf8(content);
        }
        // The error is set on failure alone. A success after another delivery's failure must still
        // be reported with 0, which reportsInFinishingOrder checks by finishing the failing file
        // first.
        if (step.error != 0) setLastError(step.error);
        return step.error == 0;
    }
    // The code a refused request is reported with; duplicateRequestIsReportedAsFailed expects this
    // -47 in its report.
    qint32 refusedRequestError() const override { return -47; }

private:
    // Mutable so that the const delivered() can lock it.
    mutable std::mutex m_mutex;
    QStringList m_delivered;
};

// One completion notification as seen by the destination stage.
struct Report
{
    // Taken from the notification; the tests compare it with the file handed in, not with the
    // temporary link.
    QString path;
    qint32 lastError;
    int logLines; // log entries already written when it arrived
    bool mainThread = true;
};

// Collects the completion notices of one document. The callback keeps this and both raw pointers,
// so the recorder must stay where it was built and not be used past the document or deliverer. The
// tests declare it after both, so it is destroyed before them.
class ReportRecorder
{
public:
    ReportRecorder(CamDocument* document, const HXDeliverer* deliverer)
    {
        m_token = NotificationCenter::defaultCenter().addObserver(
            DelivererCompletedNotification, document,
            [this, document, deliverer](const Notification& n) {
                // The notice carries the outcome the deliverer holds.
                QCOMPARE(n.userInfo.value(DelivererErrorKey, -1).toInt(), deliverer->lastError());
                // Everything is sampled inside the callback, since the deliverer's last error and
                // the log both move on with the next delivery. A log count of 1 in the first
                // report shows that the line was written before the notice went out.
                reports.push_back(
                    {n.userInfo.value(FilePathKey).toString(), deliverer->lastError(),
                     document->log()->logEntryCount(),
                     QThread::currentThread() == QCoreApplication::instance()->thread()});
            });
    }
    // Has no lock and so depends on the notices arriving on the main thread, which the mainThread
    // field records for the test to check.
    std::vector<Report> reports;

private:
    ObserverToken m_token;
};

// Returns the path so that a call can both create the file and name it; an empty string means the
// file could not be opened.
QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(content);
    return path;
}

// Returns the log entry's text after the first "] ", leaving out the varying part in front. An
// entry without that mark would lose just its first character, as indexOf gives -1 and the cut
// then starts at 1.
QString logLine(CamDocument& document, int index)
{
    const QString line = document.log()->logEntryAtIndex(index);
    return line.mid(line.indexOf(QLatin1String("] ")) + 2);
}

} // namespace

// Tests that hold a worker do so with a Gate, which fixes the order of events without timing
// guesses: start the transfer, check the state while it is held, release, then wait for the
// report. Reports of background deliveries need a running event loop, so they are awaited with
// QTRY macros, while a plain QCOMPARE on the report count states that the report came during the
// call itself.
class DeliveryFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    // With a completion timer that never ticks within the test, the reports
    // come from the worker's queued call alone, in the same order.
    void reportsInFinishingOrder_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::newRow("timer ticks") << 10;
        QTest::newRow("reported as the worker ends") << 3600 * 1000;
    }
    void reportsInFinishingOrder()
    {
        QFETCH(int, periodMs);
        CamDocument document;
        auto deliverer = std::make_shared<ScriptedDeliverer>(std::chrono::milliseconds(periodMs));
        deliverer->setDocument(&document);
        auto gate = std::make_shared<Gate>();
        // The first file waits at the gate and the second has none, so the second finishes first
        // although it was started later.
        deliverer->script.insert(QStringLiteral("first.jpg"), {0, gate});
        deliverer->script.insert(QStringLiteral("second.jpg"), {-34, nullptr});
        const QString folder = document.temporaryDirectory();
        const QString first = writeFile(folder + QStringLiteral("/first.jpg"), "one");
        const QString second = writeFile(folder + QStringLiteral("/second.jpg"), "two");
        ReportRecorder recorder(&document, deliverer.get());

        QVERIFY(deliverer->transferFile(first, QStringLiteral("first.jpg"), false, false));
        QVERIFY(deliverer->transferFile(second, QStringLiteral("second.jpg"), false, false));
        // Two files and two links make four. The folder is the document's own temporary directory,
        // so nothing else adds to the count.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 4); // each file and its link

        // QTRY_COMPARE keeps the event loop running, which both the completion timer and the
        // queued call depend on.
        QTRY_COMPARE(recorder.reports.size(), size_t(1));
        QCOMPARE(recorder.reports[0].path, second);
        QCOMPARE(recorder.reports[0].lastError, -34);
        QCOMPARE(recorder.reports[0].logLines, 1);
        // The expected text is built from the same string table, so rewording a message does not
        // break the test. A failure is logged with the remote name, a success further down with
        // the full destination path.
        QCOMPARE(logLine(document, 0),
                 Strings::localized("UPLOAD_FAILED")
                     .arg("second.jpg", Strings::localized("Error Code: -34")));

        gate->release();
        QTRY_COMPARE(recorder.reports.size(), size_t(2));
        QCOMPARE(recorder.reports[1].path, first);
        QCOMPARE(recorder.reports[1].lastError, 0);
        QCOMPARE(recorder.reports[1].logLines, 2);
        QCOMPARE(logLine(document, 1),
                 Strings::localized("UPLOAD_SUCCEEDED").arg("/remote/first.jpg"));
        QVERIFY(recorder.reports[0].mainThread && recorder.reports[1].mainThread);

        // The workers read the links; after the reports only the handed-in files are left.
        QCOMPARE(deliverer->delivered(), QStringList({"second.jpg:two", "first.jpg:one"}));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"first.jpg", "second.jpg"}));
        // Neither count can be negative, so a sum of 0 shows that both lists are empty.
        QCOMPARE(deliverer->activeDeliveryCount() + deliverer->completedDeliveryCount(), 0);
        // Waits up to five seconds for the worker threads themselves. The wait is static and not
        // tied to one deliverer, so a thread left over here would also be seen by later tests that
        // expect no running worker.
        QVERIFY(AsyncDeliverer::waitForAllWorkers(std::chrono::seconds(5)));
        deliverer->shutdown();
    }

    void unlinkableFileFailsAtOnce()
    {
        CamDocument document;
        auto deliverer = std::make_shared<ScriptedDeliverer>();
        deliverer->setDocument(&document);
        ReportRecorder recorder(&document, deliverer.get());
        const QString missing = document.temporaryDirectory() + QStringLiteral("/missing.jpg");

        // The source does not exist, so no link can be made. transferFile returns false and the
        // report is already there when it returns, with no event loop in between.
        QVERIFY(!deliverer->transferFile(missing, QStringLiteral("missing.jpg"), false, false));
        QCOMPARE(recorder.reports.size(), size_t(1));
        QCOMPARE(recorder.reports[0].path, missing);
        // ENOENT is 2, the number that appears in the logged message below.
        QCOMPARE(recorder.reports[0].lastError, ENOENT);
        QCOMPARE(recorder.reports[0].logLines, 1);
        QCOMPARE(logLine(document, 0),
                 Strings::localized("UPLOAD_FAILED")
                     .arg("missing.jpg", Strings::localized("Error Code: 2")));
        QCOMPARE(deliverer->activeDeliveryCount(), 0);
        deliverer->shutdown();
    }

    void duplicateRequestIsReportedAsFailed()
    {
        CamDocument document;
        auto deliverer = std::make_shared<ScriptedDeliverer>();
        deliverer->setDocument(&document);
        auto gate = std::make_shared<Gate>();
        deliverer->script.insert(QStringLiteral("cam.jpg"), {0, gate});
        const QString source =
            writeFile(document.temporaryDirectory() + QStringLiteral("/cam.jpg"), "cam");
        // Gives the free name "0cam.jpg" beside the source. The link is made by hand because this
        // test calls asynchronousFileDelivery directly, the step that works on an existing link.
        const QString link = deliverer->createTempPathWithPath(source);
        QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(link).constData()),
                 0);
        ReportRecorder recorder(&document, deliverer.get());

        // The gate holds this first delivery, so it is certain to be still listed when the
        // identical request follows.
        QVERIFY(deliverer->asynchronousFileDelivery(link, "/remote/cam.jpg", source, false,
                                                    deliverer.get()));
        QVERIFY(!deliverer->asynchronousFileDelivery(link, "/remote/cam.jpg", source, false,
                                                     deliverer.get()));
        // One report without waiting: the refusal is announced during the call, and the held
        // delivery has said nothing yet.
        QCOMPARE(recorder.reports.size(), size_t(1));
        QCOMPARE(recorder.reports[0].lastError, -47);
        QCOMPARE(recorder.reports[0].logLines, 1);
        // Both requests name the same link. If the refusal removed it, the held worker would find
        // no source after the release and "cam.jpg:cam" below would read "cam.jpg:-".
        QVERIFY2(QFileInfo::exists(link), "the listed delivery keeps its link");

        gate->release();
        QTRY_COMPARE(recorder.reports.size(), size_t(2));
        QCOMPARE(recorder.reports[1].lastError, 0);
        // Once the accepted delivery is reported, its link is gone.
        QVERIFY(!QFileInfo::exists(link));
        QCOMPARE(deliverer->delivered(), QStringList{"cam.jpg:cam"});
        deliverer->shutdown();
    }

    void waitingDelivery_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("success") << 0;
        QTest::newRow("failure") << 28;
    }

    void waitingDelivery()
    {
        QFETCH(int, error);
        CamDocument document;
        auto deliverer = std::make_shared<ScriptedDeliverer>();
        deliverer->setDocument(&document);
        // No gate here: the call below blocks the main thread until the delivery is over, so
        // nobody could release one.
        deliverer->script.insert(QStringLiteral("cam.jpg"), {error, nullptr});
        const QString source =
            writeFile(document.temporaryDirectory() + QStringLiteral("/cam.jpg"), "cam");
        ReportRecorder recorder(&document, deliverer.get());

        // The last argument asks transferFile to wait, and its return value is then the outcome of
        // the delivery: true for error 0, false for 28.
        QCOMPARE(deliverer->transferFile(source, QStringLiteral("cam.jpg"), false, true),
                 error == 0);
        QCOMPARE(recorder.reports.size(), size_t(1));
        QCOMPARE(recorder.reports[0].path, source);
        QCOMPARE(recorder.reports[0].lastError, error);
        // A waited-for delivery writes no log line for either outcome, unlike the background ones,
        // which log before they report.
        QCOMPARE(document.log()->logEntryCount(), 0);
        QVERIFY2(!QFileInfo::exists(source), "a waited-for delivery removes the handed-in file");
        QCOMPARE(deliverer->delivered(), QStringList{"cam.jpg:cam"});
        // The count is static, so this also requires that the earlier tests left no worker behind.
        QCOMPARE(AsyncDeliverer::runningWorkerCount(), 0);
        deliverer->shutdown();
    }

    void documentClosedDuringTransfer()
    {
        // Held by unique_ptr so that the document can be destroyed in the middle of the transfer.
        auto document = std::make_unique<CamDocument>();
        auto deliverer = std::make_shared<ScriptedDeliverer>();
        deliverer->setDocument(document.get());
        auto gate = std::make_shared<Gate>();
        deliverer->script.insert(QStringLiteral("cam.jpg"), {0, gate});
        const QString source =
            writeFile(document->temporaryDirectory() + QStringLiteral("/cam.jpg"), "cam");
        int reports = 0;
        // A plain counter takes the place of ReportRecorder, whose callback reads the document and
        // deliverer that go away below.
        ObserverToken token = NotificationCenter::defaultCenter().addObserver(
            DelivererCompletedNotification, nullptr, [&](const Notification&) { ++reports; });
        QVERIFY(deliverer->transferFile(source, QStringLiteral("cam.jpg"), false, false));

        // What the destination stage and the document do when the window closes.
        std::weak_ptr<HXDeliverer> watched = deliverer;
        deliverer->shutdown();
        deliverer.reset();
        document.reset();
        // The test has dropped its own reference, so what keeps the weak pointer alive is the
        // reference of the worker held at the gate.
        QVERIFY2(!watched.expired(), "the worker keeps the deliverer");
        // The worker cannot finish while the gate is shut, so the wait has to give up after 50 ms
        // and return false instead of hanging.
        QVERIFY2(!AsyncDeliverer::waitForAllWorkers(std::chrono::milliseconds(50)),
                 "the quit wait is bounded");

        gate->release();
        QVERIFY(AsyncDeliverer::waitForAllWorkers(std::chrono::seconds(5)));
        // Polled because the last reference is dropped through the event loop, which may happen
        // after the worker itself has ended.
        QTRY_VERIFY(watched.expired()); // released on the main thread
        // Leaves the event loop running for five periods of the 10 ms timer, so that a late notice
        // would be counted before the check for none.
        QTest::qWait(50);
        QCOMPARE(reports, 0);
    }

    void createTempPath_data()
    {
        // The lengths sit around a limit of 30 characters. A number goes in front while the result
        // fits, so 29 characters become 30. Beyond that it overwrites the start: 30 stays 30 and
        // 40 stays 40, each with its first character replaced.
        const QString forty(40, QLatin1Char('x'));
        const QString thirty(30, QLatin1Char('y'));
        const QString twentyNine(29, QLatin1Char('z'));
        QStringList zeroToNine;
        // Takes all ten names with a single digit in front, "0zzz…" to "9zzz…", so the search has
        // to go on to 10.
        for (int i = 0; i < 10; ++i)
            zeroToNine << QString::number(i) + twentyNine;
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << "a.jpg" << QStringList() << "0a.jpg";
        QTest::newRow("taken") << "a.jpg" << QStringList{"0a.jpg"} << "1a.jpg";
        QTest::newRow("dangling link counts") << "a.jpg" << QStringList{"@0a.jpg"} << "1a.jpg";
        QTest::newRow("40 characters") << forty << QStringList() << "0" + forty.mid(1);
        QTest::newRow("30 characters") << thirty << QStringList() << "0" + thirty.mid(1);
        QTest::newRow("29 characters") << twentyNine << QStringList() << "0" + twentyNine;
        // "10" in front of 29 characters would make 31, one over the limit, so the two digits
        // replace the first two characters and the name keeps its length of 29.
        QTest::newRow("two digits") << twentyNine << zeroToNine << "10" + twentyNine.mid(2);
    }

    void createTempPath()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        const QString folder = TestSupport::makeDir(QStringLiteral("temp"));
        for (const QString& entry : existing) {
            // A leading "@" in the data asks for a symbolic link to a missing target instead of a
            // file. Such a link occupies its name although an existence check that follows links
            // would call it free.
            if (entry.startsWith(QLatin1Char('@')))
                QVERIFY(QFile::link(folder + "/nowhere", folder + "/" + entry.mid(1)));
            else
                QVERIFY(!writeFile(folder + "/" + entry, "x").isEmpty());
        }
        ScriptedDeliverer deliverer;
        QCOMPARE(deliverer.createTempPathWithPath(folder + "/" + name), folder + "/" + expected);
    }

    void errorMessages_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("key");
        QTest::newRow("success is looked up too") << 0 << "Error Code: 0";
        QTest::newRow("known") << -43 << "Error Code: -43";
        QTest::newRow("system error") << 30 << "Error Code: 30";
        // A code without an entry of its own in the table falls back to the general text.
        QTest::newRow("unknown") << 4711 << "UNKNOWN_ERROR";
    }

    void errorMessages()
    {
        QFETCH(int, code);
        QFETCH(QString, key);
        ScriptedDeliverer deliverer;
        bool found = false;
        const QString text = Strings::lookup(Strings::MainTable, key, &found);
        // Makes sure the expected text comes from the table, so that a missing key fails here and
        // not as a puzzling mismatch below.
        QVERIFY(found);
        QCOMPARE(deliverer.messageForError(code), text);
    }

    void scriptingIndex()
    {
        HXDestinationStage stage;
        auto a = std::make_shared<ScriptedDeliverer>();
        auto b = std::make_shared<ScriptedDeliverer>();
        auto stranger = std::make_shared<ScriptedDeliverer>();
        stage.setDeliverers({a, b});
        // The stranger gets the container too but is not in its list, so its index has to come out
        // as -1: having a container is not enough.
        for (auto* d : {a.get(), b.get(), stranger.get()})
            d->setContainer(&stage);
        QCOMPARE(a->scriptingIndex(), 0);
        QCOMPARE(b->scriptingIndex(), 1);
        QCOMPARE(stranger->scriptingIndex(), -1);
        stage.shutdown();
        // Shutting down the stage reaches its deliverers and stops their completion timers.
        QVERIFY(!a->isCompletionTimerActive());
    }

    void deliverCommand_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("scriptError");
        QTest::newRow("delivered") << true << 0 << 0;
        QTest::newRow("delivery fails") << true << 5 << 5;
        // With no file the command gives -1 and delivers nothing, as the empty delivered() list
        // below confirms.
        QTest::newRow("no such file") << false << 0 << -1;
    }

    void deliverCommand()
    {
        QFETCH(bool, exists);
        QFETCH(int, error);
        QFETCH(int, scriptError);
        const QString folder = TestSupport::makeDir(QStringLiteral("command"));
        const QString path = folder + QStringLiteral("/cam.jpg");
        if (exists) QVERIFY(!writeFile(path, "cam").isEmpty());
        // Set up without a document, unlike the deliverers above, so the command has to work
        // without one.
        ScriptedDeliverer deliverer;
        deliverer.script.insert(QStringLiteral("cam.jpg"), {error, nullptr});

        const auto result = deliverer.handleDeliverScriptCommand(path);
        QCOMPARE(result.errorNumber, scriptError);
        // The missing file carries -1 but no text: its scripted error is 0, so an empty string is
        // expected beside the number.
        QCOMPARE(result.errorString, error ? deliverer.messageForError(error) : QString());
        // Read straight after the call, so the command must have waited for the delivery to
        // finish.
        QCOMPARE(deliverer.delivered(), exists ? QStringList{"cam.jpg:cam"} : QStringList());
        // The copy went with the delivery; the given file stays.
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 exists ? QStringList{"cam.jpg"} : QStringList());
    }
};

QTEST_GUILESS_MAIN(DeliveryFrameTest)
#include "tst_DeliveryFrame.moc"
