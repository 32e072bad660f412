/*
 * Tests the monitor stage, which shows the last delivered picture or a live preview together with
 * the figures of the last upload. Delivered pictures and the end of a run reach it as
 * notifications from the document, and size and duration are read from the document, so the tests
 * set those before they post. Preview method and frame rate are changed through the panel,
 * scripting, undo and the archive, and must come out valid on each way. The last test replaces the
 * hand-made notifications with a real run into a local folder.
 */
#include "app/AppDelegate.h"
#include "delivery/LocalFileDeliverer.h"
#include "fileinfo/AliasResolver.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXMonitorStage.h"
#include "pipeline/PipelineNames.h"
#include "pipeline/ui/HXMonitorStagePanel.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/ui/LiveView.h"
#include "support/StillSource.h"
#include "support/TestSupport.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

QImage picture(int w, int h, QColor color = Qt::darkCyan)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The destination stage's two notifications at the end of a run.
void endRun(CamDocument& document, const QImage& delivered)
{
    auto& center = NotificationCenter::defaultCenter();
    // A null picture stands for a run that delivered nothing: the first notification is left out
    // and the closing one is still posted. The order matters, as the picture has to be known when
    // the run ends.
    if (!delivered.isNull())
        center.post(Notify::LastImageDelivered, &document,
                    {{HXDestinationStage::LastImageKey, QVariant::fromValue(delivered)}});
    center.post(Notify::AllFilesDelivered, &document);
}

QString na()
{
    return Strings::localized("NON_APPLICABLE");
}

QString rateText(qint64 bytesPerSecond)
{
    // Formats the rate with the same helper and localized pattern the expected text needs, so the
    // checks don't depend on language or units.
    return Strings::localized("DATA_RATE_FORMAT")
        .arg(AppDelegate::shared().fileSizeString(bytesPerSecond));
}

// The stage's archive with its own dictionary's values replaced; undefined removes a key.
QCborValue encodedWith(const HXMonitorStage& stage, const QCborValue& method,
                       const QCborValue& rate)
{
    // The stage's own dictionary is the last element of the encoded array, so the edit works on
    // that one and leaves the elements before it alone.
    const QCborValue encoded = Archive::encodeObject(stage);
    QCborArray body = encoded.taggedValue().toArray();
    QCborMap level = body.last().toMap();
    const std::pair<QString, QCborValue> changes[] = {{"HXMonitorStagePreviewMethodKey", method},
                                                      {"HXMonitorStageFrameRateKey", rate}};
    for (const auto& [key, value] : changes) {
        if (value.isUndefined())
            level.remove(key);
        else
            level.insert(key, value);
    }
    // level and body are copies, so the changed dictionary is stored back and the array is wrapped
    // again in the tag it came with.
    body[body.size() - 1] = level;
    return QCborValue(encoded.tag(), body);
}

} // namespace

class MonitorStageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { CamDocument::registerArchiveClasses(); }
    // Runs before each test, unlike initTestCase. previewTicks changes a preference, and this
    // keeps it from reaching the tests that follow.
    void init() { TestSupport::resetPreferences(); }

    void statistics_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("durationText");
        QTest::addColumn<qint64>("rate");
        // The rate is size divided by duration: 900 / 2.5 = 360 bytes per second.
        QTest::newRow("900 B in 2.5 s") << qint64(900) << 2.5 << "00:02.500" << qint64(360);
        QTest::newRow("75.25 s") << qint64(75250) << 75.25 << "01:15.250" << qint64(1000);
        // Minutes run on past 59 instead of turning into hours: 3725.125 s is 62 * 60 + 5.125,
        // shown as 62:05.125.
        QTest::newRow("over an hour") << qint64(3725125) << 3725.125 << "62:05.125" << qint64(1000);
        // 2.3 is a little less than 2.3 in binary.
        QTest::newRow("2.3 s") << qint64(2300) << 2.3 << "00:02.300" << qint64(1000);
        // A duration of zero gives a rate of 0 rather than a division by zero. The duration is
        // still shown as a time, because something was delivered.
        QTest::newRow("no time measured") << qint64(900) << 0.0 << "00:00.000" << qint64(0);
    }

    void statistics()
    {
        QFETCH(qint64, size);
        QFETCH(double, duration);
        QFETCH(QString, durationText);
        QFETCH(qint64, rate);
        CamDocument document;
        auto* stage = document.stage<HXMonitorStage>();
        document.setFiles({"/tmp/camfile.jpg"});
        // Size and duration have to be in the document before endRun, since the stage takes its
        // figures when the run ends.
        document.setUploadSize(size);
        document.setUploadDuration(duration);
        endRun(document, picture(320, 240));

        const HXMonitorStage::Statistics figures = stage->statistics();
        QCOMPARE(figures.dimensions, QString("320 x 240"));
        QCOMPARE(figures.fileSize, AppDelegate::shared().fileSizeString(size));
        QCOMPARE(figures.duration, durationText);
        QCOMPARE(figures.dataRate, rateText(rate));
        // The scripting properties give the same run in raw form: the size in braces, and plain
        // numbers where the view has formatted text.
        QCOMPARE(stage->deliveryDimensions(), QString("{320, 240}"));
        QCOMPARE(stage->deliverySize(), double(size));
        QCOMPARE(stage->deliveryDuration(), duration);
    }

    void nothingDeliveredKeepsTheDimensions()
    {
        CamDocument document;
        auto* stage = document.stage<HXMonitorStage>();
        // Before the first run the view text says not applicable, while the scripting property
        // gives a zero size.
        QCOMPARE(stage->statistics().dimensions, na());
        QCOMPARE(stage->deliveryDimensions(), QString("{0, 0}"));
        QCOMPARE(stage->imageToShow(), HXMonitorStage::noUploadImage());
        QVERIFY(!HXMonitorStage::noUploadImage().isNull());

        document.setFiles({"/tmp/camfile.jpg"});
        document.setUploadSize(900);
        document.setUploadDuration(2.5);
        endRun(document, picture(320, 240));
        // A run that delivered nothing: no picture notification, size 0.
        document.setUploadSize(0);
        // Created after the first run, so the count covers the empty run alone. That run must
        // still announce new statistics, once.
        QSignalSpy changed(stage, &HXMonitorStage::statisticsChanged);
        endRun(document, QImage());
        QCOMPARE(changed.count(), 1);
        const HXMonitorStage::Statistics figures = stage->statistics();
        // The dimensions belong to the last delivered picture, and no new one arrived, so they
        // stay.
        QCOMPARE(figures.dimensions, QString("320 x 240"));
        // The document still holds 2.5 s from the first run. It is the size of 0 that makes
        // duration and rate not applicable, and deliveryDuration 0.
        QCOMPARE(figures.duration, na());
        QCOMPARE(figures.dataRate, na());
        QCOMPARE(stage->deliveryDuration(), 0.0);
    }

    void previewMethodAndRate()
    {
        CamDocument document;
        auto* stage = document.stage<HXMonitorStage>();
        UndoManager& undo = document.undoManager();
        QCOMPARE(stage->previewMethod(), int(HXMonitorStage::LastDelivered));
        QVERIFY(!stage->previewTimerActive());

        // Each change below is closed as its own undo group, which gives the three steps that are
        // later undone one at a time.
        stage->previewMethodChanged(HXMonitorStage::LivePreview);
        undo.closeImplicitGroup();
        QVERIFY(stage->previewTimerActive());
        QCOMPARE(stage->previewTimerInterval(), 1000);
        stage->frameRateChanged(5);
        undo.closeImplicitGroup();
        // The interval is 1000 ms divided by the rate: 1000 at rate 1, 200 at rate 5. The running
        // timer has to take the new value at once.
        QCOMPARE(stage->previewTimerInterval(), 200);
        stage->previewMethodChanged(HXMonitorStage::LastDelivered);
        undo.closeImplicitGroup();
        QVERIFY(!stage->previewTimerActive());
        QCOMPARE(undo.undoCount(), 3);
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_MONITOR_PREVIEWMETHOD"));

        // Undo goes through the same effects as the change: the first restores the live preview
        // and restarts the timer, the second brings back rate 1 and 1000 ms, the third stops the
        // timer.
        undo.undo();
        QCOMPARE(stage->previewMethod(), int(HXMonitorStage::LivePreview));
        QVERIFY(stage->previewTimerActive());
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_MONITOR_FRAMERATE"));
        undo.undo();
        QCOMPARE(stage->frameRate(), 1);
        QCOMPARE(stage->previewTimerInterval(), 1000);
        undo.undo();
        QVERIFY(!stage->previewTimerActive());
        QVERIFY(!undo.canUndo());
        undo.redo();
        QCOMPARE(stage->previewMethod(), int(HXMonitorStage::LivePreview));
    }

    void refusedValues_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("rate");
        // The method and rate columns hold what the stage should have afterwards. Both start at 1,
        // so 1 and 1 means the value was refused or made no difference.
        QTest::newRow("script method 2") << "method" << 2.0 << 1 << 1;
        QTest::newRow("script method -1") << "method" << -1.0 << 1 << 1;
        QTest::newRow("script method 0") << "method" << 0.0 << 0 << 1;
        // A scripted rate loses its fraction, so 2.7 becomes 2. In the next row 0.5 would become 0
        // and is held at the minimum of 1.
        QTest::newRow("script rate 2.7") << "rate" << 2.7 << 1 << 2;
        QTest::newRow("script rate 0.5") << "rate" << 0.5 << 1 << 1;
        // NaN needs a row of its own: it compares false with every bound, and converting it to an
        // integer is undefined.
        QTest::newRow("script rate NaN") << "rate" << std::nan("") << 1 << 1;
        // Too high a rate is cut to the maximum instead of refused, so this row does count as a
        // change.
        QTest::newRow("script rate 1000")
            << "rate" << 1000.0 << 1 << HXMonitorStage::MaximumFrameRate;
        QTest::newRow("box rate 0") << "box" << 0.0 << 1 << 1;
        QTest::newRow("box rate -3") << "box" << -3.0 << 1 << 1;
        QTest::newRow("box rate 12") << "box" << 12.0 << 1 << 12;
    }

    void refusedValues()
    {
        QFETCH(QString, how);
        QFETCH(double, value);
        QFETCH(int, method);
        QFETCH(int, rate);
        CamDocument document;
        auto* stage = document.stage<HXMonitorStage>();
        // Built before the change, so the controls have to follow the stage rather than merely
        // read it at the start.
        HXMonitorOptionsView options(*stage);
        if (how == "method") {
            stage->setPreviewMethod(int(value));
        } else if (how == "rate") {
            stage->setRefreshRate(value);
        } else {
            // Typed into the combo box, past its validator.
            options.frameRateComboBox()->lineEdit()->setText(QString::number(int(value)));
            // Setting the text from code doesn't emit editingFinished, so the test sends the
            // signal that would end the user's typing.
            emit options.frameRateComboBox()->lineEdit()->editingFinished();
        }
        document.undoManager().closeImplicitGroup();
        QCOMPARE(stage->previewMethod(), method);
        QCOMPARE(stage->frameRate(), rate);
        QCOMPARE(stage->refreshRate(), double(rate));
        // A refused value must leave no undo step, or the user could undo something that never
        // changed. For box rate -3 the rate stays 1 and the count is 0; for 12 it is 1.
        const bool changed = method != 1 || rate != 1;
        QCOMPARE(document.undoManager().undoCount(), changed ? 1 : 0);
        // After a refused entry the box must show the rate in force, not the text that was typed.
        QCOMPARE(options.frameRateComboBox()->currentText(), QString::number(rate));
        QCOMPARE(options.previewMethodMatrix()->checkedId(), method);
    }

    void archive_data()
    {
        QTest::addColumn<QCborValue>("method");
        QTest::addColumn<QCborValue>("rate");
        QTest::addColumn<int>("readMethod");
        QTest::addColumn<int>("readRate");
        // Undefined tells encodedWith to remove the key, which stands for an archive without that
        // setting.
        const QCborValue missing(QCborValue::Undefined);
        QTest::newRow("as written") << QCborValue(0) << QCborValue(7) << 0 << 7;
        QTest::newRow("both keys missing") << missing << missing << 1 << 1;
        // An unknown method falls back to 1, the default, without spoiling the rate of 7 stored
        // beside it. Bad values are corrected one by one and the stage is still read.
        QTest::newRow("method 2") << QCborValue(2) << QCborValue(7) << 1 << 7;
        QTest::newRow("method -1") << QCborValue(-1) << QCborValue(7) << 1 << 7;
        QTest::newRow("rate 0") << QCborValue(0) << QCborValue(0) << 0 << 1;
        QTest::newRow("rate negative") << QCborValue(0) << QCborValue(-30) << 0 << 1;
        QTest::newRow("rate far too high")
            << QCborValue(0) << QCborValue(1'000'000) << 0 << HXMonitorStage::MaximumFrameRate;
    }

    void archive()
    {
        QFETCH(QCborValue, method);
        QFETCH(QCborValue, rate);
        QFETCH(int, readMethod);
        QFETCH(int, readRate);
        HXMonitorStage stage;
        stage.previewMethodChanged(HXMonitorStage::LivePreview);
        stage.frameRateChanged(7);
        stage.shutdown();
        ArchiveReader reader;
        auto read = reader.readObject<HXMonitorStage>(encodedWith(stage, method, rate), "stage");
        QVERIFY2(read, qPrintable(reader.error()));
        QCOMPARE(read->previewMethod(), readMethod);
        QCOMPARE(read->frameRate(), readRate);
        // This holds in the rows that read method 0, the live preview, as well: reading the
        // setting does not by itself start the timer.
        QVERIFY(!read->previewTimerActive());
    }

    // The front of the pipeline runs at each tick only while the tab is shown,
    // and with preference 17 only in the main window.
    void previewTicks()
    {
        auto document = std::make_shared<CamDocument>();
        auto other = std::make_shared<CamDocument>();
        TestSupport::keepPictures(*document);
        document->setImage(picture(64, 48, Qt::yellow));
        auto* stage = document->stage<HXMonitorStage>();
        stage->previewMethodChanged(HXMonitorStage::LivePreview);
        QSignalSpy shown(stage, &HXMonitorStage::monitorImageChanged);
        // Calls the tick directly, so the test need not wait for the timer. The signal count tells
        // whether a picture was produced.
        stage->previewIdle(); // no panel
        QCOMPARE(shown.count(), 0);

        QWidget window;
        auto* panel = new HXMonitorStagePanel(*stage, &window);
        stage->previewIdle(); // the panel is not in a shown window
        QCOMPARE(shown.count(), 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto& documents = DocumentController::shared();
        documents.addDocument(document);
        documents.addDocument(other);
        // The other document is now the current one. The panel is visible, so the preference alone
        // decides: on blocks the tick, off lets it through.
        documents.setCurrentDocument(other.get());
        AppDelegate::shared().setPreferencesBOOL(true, prefLivePreviewOnlyInMain);
        stage->previewIdle();
        QCOMPARE(shown.count(), 0);
        AppDelegate::shared().setPreferencesBOOL(false, prefLivePreviewOnlyInMain);
        stage->previewIdle();
        QCOMPARE(shown.count(), 1);
        AppDelegate::shared().setPreferencesBOOL(true, prefLivePreviewOnlyInMain);
        // With the preference still on, making this document current is enough to let the tick
        // through.
        documents.setCurrentDocument(document.get());
        stage->previewIdle();
        QCOMPARE(shown.count(), 2);
        QCOMPARE(panel->monitorView()->image().size(), QSize(64, 48));

        // The controller is shared by the whole process, so both documents are taken out again
        // before the test ends.
        documents.removeDocument(other.get());
        documents.removeDocument(document.get());
    }

    // Through the real composer and local-folder deliverer, with the schedule
    // stage timing the run before the monitor reads it.
    void realRunIsShown()
    {
        AliasResolver resolver;
        const QString folder = TestSupport::makeDir("published");
        CamDocument document;
        TestSupport::keepPictures(document);
        auto* destination = document.stage<HXDestinationStage>();
        auto local = std::dynamic_pointer_cast<LocalFileDeliverer>(
            destination->delivererWithName(Strings::localized("DELIVERER_LOCALFILE")));
        QVERIFY(local);
        local->setFilePath(folder);
        destination->delivererChanged(local->displayName());
        document.setImage(picture(96, 72, Qt::magenta));

        auto* stage = document.stage<HXMonitorStage>();
        // Both views are created before the run, so what they show afterwards must have arrived
        // through the stage's updates.
        QWidget* panelView = stage->panelView();
        QWidget* optionsView = stage->optionsView();
        auto* panel = qobject_cast<HXMonitorStagePanel*>(panelView);
        auto* options = qobject_cast<HXMonitorOptionsView*>(optionsView);
        QVERIFY(panel && options);
        QCOMPARE(panel->monitorView()->image(), HXMonitorStage::noUploadImage());
        QCOMPARE(options->uploadDuration()->text(), na());

        bool delivered = false;
        // Registered before DeliverNow is posted, so the end of the run can't be missed even if it
        // comes quickly.
        auto token = NotificationCenter::defaultCenter().addObserver(
            Notify::AllFilesDelivered, &document, [&](const Notification&) { delivered = true; });
        NotificationCenter::defaultCenter().post(Notify::DeliverNow, &document);
        // Processes events until the run has ended, for at most 20 seconds, and fails if it has
        // not.
        QVERIFY(QTest::qWaitFor([&] { return delivered; }, 20000));

        const QStringList published = QDir(folder).entryList(QDir::Files);
        // Exactly one file is expected, and first() below relies on there being at least one.
        QCOMPARE(published.size(), 1);
        const QString path = folder + "/" + published.first();
        // The picture the file was written from, at the file's size.
        const QImage shown = panel->monitorView()->image();
        QCOMPARE(shown.size(), QImage(path).size());
        // QImage counts a different pixel format as a difference, so both sides are brought to
        // RGB32 first. The comparison uses the picture before encoding, because the file's pixels
        // may have changed in compression.
        QCOMPARE(shown.convertToFormat(QImage::Format_RGB32),
                 document.lastImageForUpload().convertToFormat(QImage::Format_RGB32));
        QVERIFY(document.uploadDuration() > 0);
        QCOMPARE(options->uploadDuration()->text(),
                 HXMonitorStage::durationText(document.uploadDuration()));
        QCOMPARE(options->dimensionsField()->text(), QString("96 x 72"));
        // The expected size is that of the published file on disk, so the figure shown is checked
        // against what really arrived.
        QCOMPARE(options->fileSizeField()->text(),
                 AppDelegate::shared().fileSizeString(QFileInfo(path).size()));
    }
};

QTEST_MAIN(MonitorStageTest)
#include "tst_HXMonitorStage.moc"
