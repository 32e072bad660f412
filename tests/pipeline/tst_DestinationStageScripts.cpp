/*
 * Runs real shell scripts before and after a delivery and checks when they run, what is logged and
 * whether they may run at all. ScriptRig provides a document with one composed file and a
 * recording deliverer, and collects events and answers. The scripts leave marker files under
 * relative names, which the tests look for in the rig's directory, so the checks rely on a script
 * starting in the folder it lies in. The composer's callback and the observers look at those
 * markers at fixed points of the run, which turns order into something that can be compared.
 */
#include "app/AppDelegate.h"
#include "fileinfo/AliasResolver.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptRunner.h"
#include "platform/ScriptTrust.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "support/DeliveryRecorders.h"
#include "support/TestSupport.h"

#include <QtTest>

namespace {

// Returns an empty path if the file cannot be opened. The owner's execute permission is needed to
// start the file through its "#!/bin/sh" line.
QString writeScript(const QString& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A document whose run composes one file and delivers it through a recording deliverer.
struct ScriptRig
{
    QString dir = TestSupport::makeDir("scripts");
    CamDocument document;
    // Initialised from document, so it has to stay declared after it.
    HXDestinationStage* stage = document.stage<HXDestinationStage>();
    std::shared_ptr<RecordingComposer> composer = std::make_shared<RecordingComposer>();
    std::shared_ptr<RecordingDeliverer> deliverer = std::make_shared<RecordingDeliverer>("R");
    QStringList events;
    int answers = 0;
    std::vector<ObserverToken> tokens;

    ScriptRig()
    {
        auto* format = document.stage<HXFormatStage>();
        format->setComposers({composer});
        format->setCurComposer(composer);
        composer->events = &events;
        deliverer->events = &events;
        stage->setDeliverers({deliverer});
        stage->setCurDeliverer(deliverer);
        document.setImage(QImage(4, 4, QImage::Format_RGB888));
        QFile picture(dir + "/pic.jpg");
        if (picture.open(QIODevice::WriteOnly)) picture.write("jpeg");
        composer->files = {picture.fileName()};

        auto& center = NotificationCenter::defaultCenter();
        for (const QString& name : {Notify::DeliverySkipped, Notify::AllFilesDelivered})
            tokens.push_back(center.addObserver(name, &document, [this](const Notification& n) {
                ++answers;
                // Adds a suffix if the post-delivery script has already left its marker. The
                // expected lists hold the bare name, so a script that finished before the
                // notification would fail the comparison.
                events << n.name + (QFile::exists(this->dir + "/post-ran")
                                        ? " after the post script"
                                        : "");
            }));
    }

    QStringList log() const
    {
        QStringList lines;
        for (const auto& entry : document.log()->entries())
            lines << entry.message();
        return lines;
    }
};

QString failLine(const char* key, int code, const QString& path)
{
    // The two-argument arg() fills both places in one pass, so a "%1" inside the path is not
    // replaced again. It takes strings, hence the converted code.
    return Strings::localized(QString::fromLatin1(key)).arg(QString::number(code), path);
}

} // namespace

class DestinationStageScriptsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AliasResolver> m_resolver;

private slots:
    // The tests do not call the resolver directly. It is created before the first of them and
    // dropped after the last.
    void initTestCase() { m_resolver = std::make_unique<AliasResolver>(); }
    void cleanupTestCase() { m_resolver.reset(); }
    void init() { TestSupport::resetPreferences(); }

    // The pre-delivery script has ended before the pipeline runs; whatever its
    // status, the run goes on.
    void preDeliveryScript_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("asksForUpload");

        // The pause before touch matters: a run that did not wait for the script would compose
        // before pre-ended exists.
        QTest::newRow("exit 0") << QByteArray("sleep 0.2; touch pre-ended") << false << 0 << false;
        QTest::newRow("exit 3: logged with its code")
            << QByteArray("exit 3") << false << 3 << false;
        QTest::newRow("missing: logged as not found, kept")
            << QByteArray("exit 0") << true << int(HXDestinationStage::ScriptNotFoundError)
            << false;
        // exec replaces the shell with sleep, so stopping the process leaves no child behind. The
        // limit is set to 2 seconds and the test waits at most 20, so a run that sat out the full
        // 30 would fail.
        QTest::newRow("outlives the time limit: stopped, logged")
            << QByteArray("exec sleep 30") << false << int(ScriptStatusTimedOut) << false;
        // The file "asking" tells the test that the script is running, and the following half
        // second leaves time to post further requests.
        QTest::newRow("asks for an upload while it runs: part of the run")
            << QByteArray("touch asking; sleep 0.5; touch pre-ended") << false << 0 << true;
    }

    void preDeliveryScript()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, missing);
        QFETCH(int, status);
        QFETCH(bool, asksForUpload);

        UserDefaults::standard().setInteger(ScriptTimeLimitKey, 2);
        ScriptRig rig;
        const QString script = writeScript(rig.dir, "before.sh", body);
        rig.stage->setPreDeliveryScriptPath(script);
        QCOMPARE(rig.stage->preDeliveryScriptPath(), script);
        // The script is removed after its path was set, so the stage accepted a file that existed
        // and finds it gone when the run starts.
        if (missing) QVERIFY(QFile::remove(script));

        // Stays at -1 if the composer is never called, which keeps that case apart from an empty
        // log.
        int logLinesAtCompose = -1;
        bool endedAtCompose = false;
        rig.composer->onCompose = [&] {
            logLinesAtCompose = rig.log().size();
            endedAtCompose = QFile::exists(rig.dir + "/pre-ended");
        };
        auto& center = NotificationCenter::defaultCenter();
        center.post(Notify::DeliverNow, &rig.document);
        if (asksForUpload) {
            QVERIFY(QTest::qWaitFor([&] { return QFile::exists(rig.dir + "/asking"); }, 10000));
            // The run counts as in progress while its script is still going, before anything is
            // composed. The upload request below therefore joins it and the test request is
            // dropped, which leaves a single "compose" and a single answer.
            QVERIFY(rig.stage->runInProgress());
            center.post(Notify::DeliverNow, &rig.document, {{"scheduledTransfer", true}});
            center.post(Notify::DeliverTest, &rig.document);
        }
        QVERIFY(QTest::qWaitFor([&] { return rig.answers > 0; }, 20000));
        QCoreApplication::processEvents();

        const QStringList expectedLog =
            status == 0 ? QStringList() : QStringList{failLine("PRE_SCRIPT_FAIL", status, script)};
        QCOMPARE(rig.log(), expectedLog);
        // The failure line must already be in the log when composing starts: 1 line for "exit 3",
        // 0 for "exit 0".
        QCOMPARE(logLinesAtCompose, expectedLog.size());
        QCOMPARE(endedAtCompose, body.contains("pre-ended"));
        QCOMPARE(rig.events, (QStringList{"compose", "prepare", "hand R pic.jpg #",
                                          Notify::AllFilesDelivered}));
        QCOMPARE(rig.answers, 1);
        // A script that is not found is kept for the next run.
        QCOMPARE(rig.stage->preDeliveryScriptPath(), script);
    }

    // The post-delivery script runs after the end-of-run notifications of every
    // run that queued files, and after no skipped run.
    void postDeliveryScript_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("exit 0") << QByteArray("touch post-ran") << 0;
        QTest::newRow("exit 3") << QByteArray("touch post-ran; exit 3") << 3;
    }

    void postDeliveryScript()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);

        ScriptRig rig;
        // Appends one line to runs.txt per execution, so the file counts how often the script ran.
        // The body comes last because "exit 3" ends the script.
        const QString script = writeScript(rig.dir, "after.sh", "echo run >> runs.txt; " + body);
        rig.stage->setPostDeliveryScriptPath(script);

        // Skipped: nothing to deliver.
        const QStringList files = rig.composer->files;
        rig.composer->files.clear();
        auto& center = NotificationCenter::defaultCenter();
        center.post(Notify::DeliverNow, &rig.document);
        QCOMPARE(rig.answers, 1);

        rig.composer->files = files;
        center.post(Notify::DeliverNow, &rig.document);
        QVERIFY(QTest::qWaitFor([&] { return rig.answers == 2; }, 10000));
        // The script starts after the notification, so the second answer does not mean it has
        // ended. The test also waits until the stage has no ScriptRun child left before it reads
        // the log and runs.txt.
        QVERIFY(QTest::qWaitFor([&] { return rig.stage->findChildren<ScriptRun*>().isEmpty(); },
                                10000));

        QCOMPARE(rig.events,
                 (QStringList{"compose", "prepare", Notify::DeliverySkipped, "compose", "prepare",
                              "hand R pic.jpg #", Notify::AllFilesDelivered}));
        QFile runs(rig.dir + "/runs.txt");
        QVERIFY(runs.open(QIODevice::ReadOnly));
        // Two runs but one line: the skipped run did not start the script.
        QCOMPARE(runs.readAll(), QByteArray("run\n"));
        QCOMPARE(rig.log(), status == 0
                                ? QStringList()
                                : QStringList{failLine("POST_SCRIPT_FAIL", status, script)});
    }

    // A delivery script runs only when this account chose that very file; a
    // document that names any other program gets one log line and a visible
    // refusal, and its run goes on.
    void onlyChosenScriptsRun_data()
    {
        QTest::addColumn<QString>("history");
        QTest::addColumn<bool>("runs");
        QTest::newRow("chosen here") << "chosen" << true;
        QTest::newRow("named by a document from elsewhere") << "unknown" << false;
        QTest::newRow("a link repointed after choosing") << "link swapped" << false;
        QTest::newRow("another file put at the chosen path") << "replaced" << false;
        QTest::newRow("named by a document, then chosen here") << "chosen again" << true;
    }

    void onlyChosenScriptsRun()
    {
        QFETCH(QString, history);
        QFETCH(bool, runs);
        ScriptRig rig;
        const QString chosen = writeScript(rig.dir, "mine.sh", "touch ran-mine");
        const QString other = writeScript(rig.dir, "other.sh", "touch ran-other");
        QString path = chosen;
        if (history == "link swapped") {
            // The stage gets the path of the link, not of its target. Repointing the link later
            // leaves the path the same but leads to other.sh.
            path = rig.dir + "/link.sh";
            QVERIFY(QFile::link(chosen, path));
        }
        rig.stage->setPreDeliveryScriptPath(path);
        // Setting the path above also recorded the choice in this account's preferences. Removing
        // the record while the document keeps the path gives the state of a document that came
        // from elsewhere.
        if (history == "unknown" || history == "chosen again")
            UserDefaults::standard().remove(ScriptTrust::TrustedScriptsKey);
        if (history == "link swapped") {
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(other, path));
        }
        if (history == "replaced") {
            // QFile::copy() does not overwrite an existing file, so the chosen script has to be
            // removed first.
            QVERIFY(QFile::remove(chosen));
            QVERIFY(QFile::copy(other, chosen));
        }
        // The path is the one already set, so setting an unchanged path must still record the
        // choice.
        if (history == "chosen again") rig.stage->setPreDeliveryScriptPath(path);
        QCOMPARE(rig.stage->isScriptChosen(HXDestinationStage::Script::PreDelivery), runs);

        NotificationCenter::defaultCenter().post(Notify::DeliverNow, &rig.document);
        QVERIFY(QTest::qWaitFor([&] { return rig.answers > 0; }, 20000));
        QCOMPARE(rig.events.last(), Notify::AllFilesDelivered);
        // Looks for both markers, because a swapped link or a replaced file would leave ran-other
        // and not ran-mine. The script runs before composing, so the markers are settled once the
        // answer is in.
        const bool ran =
            QFile::exists(rig.dir + "/ran-mine") || QFile::exists(rig.dir + "/ran-other");
        QCOMPARE(ran, runs);
        const QStringList refusal{
            Strings::localized("LOG_SCRIPT_NOT_CHOSEN").arg(rig.stage->preDeliveryScriptPath())};
        QCOMPARE(rig.log(), runs ? QStringList() : refusal);
    }
};

QTEST_MAIN(DestinationStageScriptsTest)
#include "tst_DestinationStageScripts.moc"
