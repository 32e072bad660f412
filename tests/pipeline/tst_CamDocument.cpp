#include "media/HXVideoDigitizerImporter.h"
#include "overlay/HXOverlayStage.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/HXMonitorStage.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Archive.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"
#include "webpages/HXPageFormatStage.h"

#include <QtTest>
#include <sys/stat.h>

namespace {

const QStringList StageClasses{"HXSourceStage",     "HXOverlayStage",  "HXFormatStage",
                               "HXPageFormatStage", "HXScheduleStage", "HXDestinationStage",
                               "HXMonitorStage"};

QStringList classesOf(const StageList& stages)
{
    QStringList names;
    for (const auto& s : stages)
        names << s->archiveClassName();
    return names;
}

// Every doIt of the stages below lands here, as "<index>:<flag>".
QStringList g_runs;

template <class Base> class Recording : public Base
{
public:
    explicit Recording(int index = 0) : m_index(index) {}
    void doIt(bool forUpload) override
    {
        g_runs << QStringLiteral("%1:%2").arg(m_index).arg(forUpload);
    }
    QString displayName() const override { return QStringLiteral("stage %1").arg(m_index); }
    int m_index;
};

QCborMap rootOf(CamDocument& document)
{
    return document.encodeRoot();
}

QCborValue stageObject(const char* className)
{
    QCborArray body{QString::fromLatin1(className), QCborMap(), QCborMap()};
    return QCborValue(QCborTag(27), body);
}

QCborArray storedStages(const QStringList& classes)
{
    QCborArray list;
    for (const QString& c : classes)
        list.append(stageObject(c.toLatin1().constData()));
    return list;
}

} // namespace

class CamDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    void newDocumentHasTheDefaults()
    {
        CamDocument document;
        QCOMPARE(classesOf(document.stages()), StageClasses);
        for (const auto& stage : document.stages())
            QCOMPARE(stage->document(), &document);
        QCOMPARE(document.fileFormat(), 512);
        QVERIFY(!document.online());
        QCOMPARE(document.log()->logEntryCount(), 0);
        QCOMPARE(document.activeTab(), Strings::localized(TabLabel::Source));
        QCOMPARE(document.activeStage(), document.stages()[0].get());
        QCOMPARE(document.changeCount(), 0);
        QCOMPARE(document.image(), CamDocument::blankImage());
        QVERIFY(!document.blankImage().isNull());
        QVERIFY(!document.hasImage());
        QCOMPARE(document.lastUploaded(), QString());
        QCOMPARE(document.lastAttempted(), QString());
        QCOMPARE(document.lastErrorText(), QString());
    }

    void newDocumentWritesSixKeysAndReadsBack()
    {
        CamDocument original;
        const QString path = TestSupport::makeDir("doc") + "/camera.pictavo";
        QVERIFY(original.saveDocumentTo(path));

        QString error;
        const auto root = Archive::readFile(path, &error);
        QVERIFY2(root && root->isMap(), qPrintable(error));
        QStringList keys;
        for (const auto& key : root->toMap().keys())
            keys << key.toString();
        keys.sort();
        QCOMPARE(keys, (QStringList{"KF_1", "activeTabkey", "intervalkey", "logkey", "onlinekey",
                                    "stageskey"}));
        QCOMPARE(root->toMap().value("KF_1").toInteger(), 512);

        CamDocument reopened;
        reopened.updateChangeCount(Document::ChangeDone); // an edit before the read
        QVERIFY(reopened.changeCount() > 0);
        QVERIFY2(reopened.readDocument(path), qPrintable(reopened.lastFileError()));
        QCOMPARE(classesOf(reopened.stages()), StageClasses);
        for (const auto& stage : reopened.stages())
            QCOMPARE(stage->document(), &reopened);
        QCOMPARE(reopened.savedWindowFrame(), QRectF());
        QCOMPARE(reopened.changeCount(), 0);
        QCOMPARE(reopened.log()->logEntryCount(), 0);
        QCOMPARE(reopened.fileFormat(), 512);
    }

    void storedValuesRoundTrip()
    {
        CamDocument original;
        original.setInterval(42.5);
        original.setActiveTab(Strings::localized(TabLabel::Format));
        original.setSavedWindowFrame(QRectF(10, 20, 700, 540));
        const QDateTime uploaded = QDateTime::fromSecsSinceEpoch(1700000000);
        original.setLastUploadDate(uploaded);
        original.setLastUploadAttempt(uploaded.addSecs(60));
        original.postLog("first line");
        const QString path = TestSupport::makeDir("doc") + "/values.pictavo";
        QVERIFY(original.saveDocumentTo(path));

        CamDocument reopened;
        QVERIFY(reopened.readDocument(path));
        QCOMPARE(reopened.interval(), 42.5);
        QCOMPARE(reopened.activeStage(),
                 reopened.stageWithName(Strings::localized(TabLabel::Format)));
        QCOMPARE(reopened.savedWindowFrame(), QRectF(10, 20, 700, 540));
        QCOMPARE(reopened.lastUploadDate(), uploaded);
        QCOMPARE(reopened.lastUploadAttempt(), uploaded.addSecs(60));
        QCOMPARE(reopened.log()->logEntryCount(), 1);
        QVERIFY(reopened.log()->logEntryAtIndex(0).endsWith("] first line"));
        QCOMPARE(reopened.log()->document(), &reopened);
        QCOMPARE(reopened.changeCount(), 0);
        QVERIFY(!reopened.lastUploaded().isEmpty());
    }

    void storedRootsThatRead_data()
    {
        QTest::addColumn<QCborMap>("root");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("keepsDefaultStages");

        CamDocument model;
        const QCborMap full = rootOf(model);

        QCborMap noFormat = full;
        noFormat.remove(QStringLiteral("KF_1"));
        QTest::newRow("no format key reads as 256") << noFormat << 256 << false;

        QCborMap olderList = full;
        olderList.remove(QStringLiteral("KF_1"));
        olderList.insert(QStringLiteral("stageskey"),
                         storedStages({"HXSourceStage", "HXOverlayStage", "HXFormatStage",
                                       "HXScheduleStage", "HXDestinationStage", "HXMonitorStage"}));
        QTest::newRow("older list gains its page-format stage") << olderList << 256 << false;

        QCborMap noStages = full;
        noStages.remove(QStringLiteral("stageskey"));
        QTest::newRow("no stage list keeps the defaults") << noStages << 512 << true;

        QTest::newRow("empty root") << QCborMap() << 256 << true;
    }

    void storedRootsThatRead()
    {
        QFETCH(QCborMap, root);
        QFETCH(int, format);
        QFETCH(bool, keepsDefaultStages);

        CamDocument document;
        const StageList before = document.stages();
        QString error;
        QVERIFY2(document.readRoot(root, &error), qPrintable(error));
        QCOMPARE(document.fileFormat(), format);
        QCOMPARE(classesOf(document.stages()), StageClasses);
        for (const auto& stage : document.stages())
            QCOMPARE(stage->document(), &document);
        QCOMPARE(document.stages() == before, keepsDefaultStages);
        QCOMPARE(document.changeCount(), 0);
    }

    void malformedRootsAreRefused_data()
    {
        QTest::addColumn<QCborValue>("root");

        CamDocument model;
        const QCborMap full = rootOf(model);
        auto with = [&](const char* key, const QCborValue& value) {
            QCborMap m = full;
            m.insert(QString::fromLatin1(key), value);
            return QCborValue(m);
        };

        QTest::newRow("root is a list") << QCborValue(QCborArray{1, 2});
        QTest::newRow("two stages")
            << with("stageskey", storedStages({"HXSourceStage", "HXOverlayStage"}));
        QTest::newRow("empty stage list") << with("stageskey", QCborArray());
        QTest::newRow("stages out of order")
            << with("stageskey", storedStages({"HXOverlayStage", "HXSourceStage", "HXFormatStage",
                                               "HXPageFormatStage", "HXScheduleStage",
                                               "HXDestinationStage", "HXMonitorStage"}));
        QTest::newRow("eight stages") << with(
            "stageskey", storedStages({"HXSourceStage", "HXOverlayStage", "HXFormatStage",
                                       "HXPageFormatStage", "HXScheduleStage", "HXDestinationStage",
                                       "HXMonitorStage", "HXMonitorStage"}));
        QTest::newRow("a log among the stages")
            << with("stageskey", storedStages({"HXSourceStage", "HXOverlayStage", "HXFormatStage",
                                               "HXPageFormatStage", "HXScheduleStage", "GenericLog",
                                               "HXMonitorStage"}));
        QTest::newRow("unknown class")
            << with("stageskey", storedStages({"HXSourceStage", "HXOverlayStage", "HXFormatStage",
                                               "HXPageFormatStage", "HXScheduleStage", "Evil",
                                               "HXMonitorStage"}));
        QTest::newRow("stage list is text") << with("stageskey", QStringLiteral("stages"));
        QTest::newRow("stage without its levels")
            << with("stageskey", QCborArray{QCborValue(QCborTag(27), QCborArray{"HXSourceStage"})});
        QTest::newRow("online is text") << with("onlinekey", QStringLiteral("YES"));
        QTest::newRow("format is text") << with("KF_1", QStringLiteral("512"));
        QTest::newRow("interval is text") << with("intervalkey", QStringLiteral("60"));
        QTest::newRow("log is a stage") << with("logkey", stageObject("HXSourceStage"));
        QTest::newRow("log is a number") << with("logkey", 5);
        QTest::newRow("active tab is a number") << with("activeTabkey", 3);
        QTest::newRow("upload date is text") << with("lastUploadKey", QStringLiteral("yesterday"));
        QTest::newRow("window frame is a number") << with("windowFrame", 12);
        QTest::newRow("stage level is a list")
            << with("stageskey",
                    QCborArray{QCborValue(QCborTag(27),
                                          QCborArray{"HXSourceStage", QCborArray(), QCborMap()})});
        QTest::newRow("script path is bytes") << with(
            "stageskey",
            QCborArray{QCborValue(
                QCborTag(27), QCborArray{"HXSourceStage",
                                         QCborMap{{QStringLiteral("StagePreExecScriptPathNameKey"),
                                                   QByteArray("x")}},
                                         QCborMap()})});
    }

    void malformedRootsAreRefused()
    {
        QFETCH(QCborValue, root);

        CamDocument document;
        document.setInterval(7);
        document.postLog("kept");
        const StageList stagesBefore = document.stages();
        const auto logBefore = document.log();
        const QCborMap before = document.encodeRoot();
        const int countBefore = document.changeCount();

        QString error;
        QVERIFY(!document.readRoot(root, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(document.stages(), stagesBefore);
        QCOMPARE(document.log(), logBefore);
        QCOMPARE(document.encodeRoot(), before);
        QCOMPARE(document.changeCount(), countBefore);
        QCOMPARE(document.fileFormat(), 512);
    }

    // Reading applies a document's device settings to the shared device, but
    // only when the whole file is accepted.
    void refusedFileLeavesSharedDevicesAlone()
    {
        CamDocument open;
        auto* importer =
            dynamic_cast<HXVideoDigitizerImporter*>(open.stage<HXSourceStage>()->curImporter());
        QVERIFY(importer && importer->videoDigitizer());
        const Digitizer::Ptr device = importer->videoDigitizer();
        const QSizeF original = device->frameBufferSize();
        const QSizeF other = original == QSizeF(160, 120) ? QSizeF(320, 240) : QSizeF(160, 120);
        device->setFrameBufferSize(other);
        QCborMap root = open.encodeRoot();
        device->setFrameBufferSize(original);
        QCOMPARE(device->frameBufferSize(), original);

        QCborMap refused = root;
        refused.insert(QStringLiteral("onlinekey"), QStringLiteral("YES"));
        CamDocument reader;
        QString error;
        QVERIFY(!reader.readRoot(refused, &error));
        QCOMPARE(device->frameBufferSize(), original);

        QVERIFY2(reader.readRoot(root, &error), qPrintable(error));
        QCOMPARE(device->frameBufferSize(), other);
        device->setFrameBufferSize(original);
    }

    void unreadableFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("{\"stageskey\": []}");
        QTest::newRow("truncated") << Archive::encodeRoot(CamDocument().encodeRoot()).left(40);
        QTest::newRow("plain cbor map")
            << QCborValue(QCborMap{{QStringLiteral("KF_1"), 512}}).toCbor();
    }

    void unreadableFilesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        const QString path = TestSupport::makeDir("bad") + "/bad.pictavo";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        CamDocument document;
        const StageList before = document.stages();
        QVERIFY(!document.readDocument(path));
        QVERIFY(document.lastFileError().contains("bad.pictavo"));
        QCOMPARE(document.stages(), before);
        QCOMPARE(document.fileName(), QString());
    }

    void openingAFileSavedOnline()
    {
        CamDocument original;
        original.setOnline(true);
        original.log()->clearLog();
        const QString path = TestSupport::makeDir("doc") + "/online.pictavo";
        QVERIFY(original.saveDocumentTo(path));

        CamDocument reopened;
        QStringList posted;
        auto& center = NotificationCenter::defaultCenter();
        auto reset = center.addObserver(Notify::ResetTransferTimer, &reopened,
                                        [&](const Notification&) { posted << "reset"; });
        auto online = center.addObserver(Notify::OnlineStateChange, &reopened,
                                         [&](const Notification&) { posted << "online"; });
        QVERIFY(reopened.readDocument(path));
        QCOMPARE(posted, (QStringList{"reset", "online"}));
        QVERIFY(reopened.online());
        QCOMPARE(reopened.log()->logEntryCount(), 0);
        QCOMPARE(reopened.changeCount(), 0);
    }

    void onlineState()
    {
        CamDocument document;
        QStringList posted;
        auto& center = NotificationCenter::defaultCenter();
        auto any = center.addObserver(QString(), &document, [&](const Notification& n) {
            if (n.name.startsWith("Halvix")) posted << n.name;
        });

        document.setOnline(false);
        QCOMPARE(posted, QStringList());
        QCOMPARE(document.log()->logEntryCount(), 0);

        document.setOnline(true);
        QCOMPARE(posted, (QStringList{Notify::ResetTransferTimer, Notify::OnlineStateChange}));
        QVERIFY(document.log()->logEntryAtIndex(0).endsWith(Strings::localized("LOG_ONLINE")));

        posted.clear();
        document.setOnline(false);
        QCOMPARE(posted, (QStringList{Notify::OnlineStateChange}));
        QVERIFY(document.log()->logEntryAtIndex(1).endsWith(Strings::localized("LOG_OFFLINE")));
    }

    void pipelineRuns_data()
    {
        QTest::addColumn<QString>("target"); // an index, "outside", or "name:<label>"
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QStringList>("runs");

        QTest::newRow("first stage runs nothing") << "0" << true << QStringList();
        QTest::newRow("middle stage runs those before it")
            << "2" << false << QStringList{"0:0", "1:0"};
        QTest::newRow("last stage")
            << "6" << true << QStringList{"0:1", "1:1", "2:1", "3:1", "4:1", "5:1"};
        QTest::newRow("stage not in the list runs all")
            << "outside" << true << QStringList{"0:1", "1:1", "2:1", "3:1", "4:1", "5:1", "6:1"};
        QTest::newRow("name of a stage")
            << "name:stage 4" << false << QStringList{"0:0", "1:0", "2:0", "3:0"};
        QTest::newRow("unknown name runs all")
            << "name:nothing" << false
            << QStringList{"0:0", "1:0", "2:0", "3:0", "4:0", "5:0", "6:0"};
    }

    void pipelineRuns()
    {
        QFETCH(QString, target);
        QFETCH(bool, upload);
        QFETCH(QStringList, runs);

        CamDocument document;
        StageList stages;
        for (int i = 0; i < 7; ++i) {
            if (i == 3)
                stages.push_back(std::make_shared<Recording<HXPageFormatStage>>(i));
            else
                stages.push_back(std::make_shared<Recording<HXSourceStage>>(i));
        }
        document.setStages(stages);
        QCOMPARE(document.stages().size(), size_t(7));
        Recording<HXSourceStage> outside(99);

        g_runs.clear();
        if (target == "outside")
            document.processToStage(&outside, upload);
        else if (target.startsWith("name:"))
            document.processToStageWithName(target.mid(5), upload);
        else
            document.processToStage(document.stages()[size_t(target.toInt())].get(), upload);
        QCOMPARE(g_runs, runs);
    }

    void replacingTheStagesShutsTheOldOnesDown()
    {
        struct Watched : HXOverlayStage
        {
            int* count;
            explicit Watched(int* c) : count(c) {}
            void shutdown() override
            {
                ++*count;
                HXOverlayStage::shutdown();
            }
        };
        int shutdowns = 0;
        {
            CamDocument document;
            StageList stages = document.stages();
            stages[1] = std::make_shared<Watched>(&shutdowns);
            document.setStages(stages);
            QCOMPARE(shutdowns, 0);
            document.setStages(CamDocument::buildStagesArray(&document));
            QCOMPARE(shutdowns, 1);
        }
        QCOMPARE(shutdowns, 1);
    }

    void changeCount_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("change");
        // What runs and the log record is no edit of the user's.
        QTest::newRow("log message") << "postLog" << 0;
        QTest::newRow("log without message") << "postLogNull" << 0;
        QTest::newRow("upload date") << "uploadDate" << 0;
        QTest::newRow("upload attempt") << "uploadAttempt" << 0;
        QTest::newRow("going online writes a line") << "online" << 0;
        QTest::newRow("same online state") << "offline" << 0;
        QTest::newRow("active tab") << "tab" << 0;
        QTest::newRow("interval") << "interval" << 0;
        QTest::newRow("run fields") << "runFields" << 0;
    }

    void changeCount()
    {
        QFETCH(QString, action);
        QFETCH(int, change);
        CamDocument document;
        const int entries = document.log()->logEntryCount();
        if (action == "postLog")
            document.postLog("hello");
        else if (action == "postLogNull")
            document.postLog(QString());
        else if (action == "uploadDate")
            document.setLastUploadDate(QDateTime::currentDateTime());
        else if (action == "uploadAttempt")
            document.setLastUploadAttempt(QDateTime::currentDateTime());
        else if (action == "online")
            document.setOnline(true);
        else if (action == "offline")
            document.setOnline(false);
        else if (action == "tab")
            document.setActiveTab("Monitor");
        else if (action == "interval")
            document.setInterval(30);
        else if (action == "runFields") {
            document.setUploadSize(5);
            document.setUploadDuration(2);
            document.setUploadErrorStr("failed");
            document.setFiles({"/tmp/a.jpg"});
        }
        QCOMPARE(document.changeCount(), change);
        if (action == "postLogNull") {
            QCOMPARE(document.log()->logEntryCount(), entries + 1);
            QVERIFY(document.log()->logEntryAtIndex(0).endsWith("] "));
        }
    }

    void temporaryFolder()
    {
        QString path;
        {
            CamDocument first;
            CamDocument second;
            path = first.temporaryDirectory();
            QCOMPARE(first.temporaryDirectory(), path);
            QVERIFY(second.temporaryDirectory() != path);
            QCOMPARE(QFileInfo(path).absolutePath(),
                     QFileInfo(QDir::tempPath()).absoluteFilePath());
            const QString name = QFileInfo(path).fileName();
            QVERIFY(
                QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(name)
                    .hasMatch());
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), 0700);
            QDir().mkpath(path + "/Update/deep");
            QFile file(path + "/Update/deep/picture.jpg");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("jpeg");
        }
        QVERIFY(!QFileInfo::exists(path));
    }

    void revertAndShutdownLeaveNoUndoIntoOldStages()
    {
        CamDocument document;
        const QString path = TestSupport::makeDir("doc") + "/revert.pictavo";
        QVERIFY(document.saveDocumentTo(path));

        HXStage* format = document.stageWithName(Strings::localized(TabLabel::Format));
        HXStage* monitor = document.stageWithName(Strings::localized(TabLabel::Monitor));
        int undone = 0;
        document.undoManager().registerUndo(format, [&] { ++undone; });
        document.undoManager().registerUndo(monitor, [&] { ++undone; });
        document.undoManager().closeImplicitGroup();
        QVERIFY(document.undoManager().canUndo());

        format->shutdown();
        document.undoManager().undo();
        QCOMPARE(undone, 1);

        document.undoManager().registerUndo(monitor, [&] { ++undone; });
        document.undoManager().closeImplicitGroup();
        QVERIFY(document.revertDocumentToSaved());
        QVERIFY(!document.undoManager().canUndo());
        QVERIFY(!document.undoManager().canRedo());
        QCOMPARE(document.changeCount(), 0);
    }

    void freshImageRunsUpToTheFormatStageForUpload()
    {
        CamDocument document;
        StageList stages;
        for (int i = 0; i < 7; ++i) {
            if (i == 3)
                stages.push_back(std::make_shared<Recording<HXPageFormatStage>>(i));
            else
                stages.push_back(std::make_shared<Recording<HXSourceStage>>(i));
        }
        struct Format : Recording<HXFormatStage>
        {
            QString displayName() const override { return Strings::localized(TabLabel::Format); }
        };
        stages[2] = std::make_shared<Format>();
        document.setStages(stages);
        g_runs.clear();
        QCOMPARE(document.freshImage(), CamDocument::blankImage());
        QCOMPARE(g_runs, (QStringList{"0:1", "1:1"}));
    }

    void frameForNewWindow_data()
    {
        QTest::addColumn<QRectF>("saved");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QRectF>("expected");
        const QRectF proposed(0, 0, 600, 514);
        QTest::newRow("saved frame kept")
            << QRectF(5, 6, 800, 700) << true << QRectF(5, 6, 800, 700);
        QTest::newRow("small frame raised")
            << QRectF(5, 6, 100, 50) << true << QRectF(5, 6, 600, 482);
        QTest::newRow("not remembered") << QRectF(5, 6, 800, 700) << false << proposed;
        QTest::newRow("no saved frame") << QRectF() << true << proposed;
    }

    void frameForNewWindow()
    {
        QFETCH(QRectF, saved);
        QFETCH(bool, remember);
        QFETCH(QRectF, expected);
        CamDocument document;
        document.setSavedWindowFrame(saved);
        QCOMPARE(document.frameForNewWindow(QRectF(0, 0, 600, 514), QSizeF(600, 482), remember),
                 expected);
    }
};

QTEST_GUILESS_MAIN(CamDocumentTest)
#include "tst_CamDocument.moc"
