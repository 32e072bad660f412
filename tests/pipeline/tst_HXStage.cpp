/*
 * Checks what pipeline stages have in common, namely error texts, archived script settings,
 * copying and their place in a document, and then the file handling of the page format stage.
 * Archive tests encode a stage to CBOR, look at the raw map of one class level or read the stage
 * back, and compare the result with the source. The remaining tests mostly work on a fresh
 * CamDocument and address its stages by fixed positions, so a change in the order or number of
 * stages breaks them.
 */
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/HXMonitorStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Archive.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"
#include "webpages/HXPageFormatStage.h"

#include <QtTest>

namespace {

std::shared_ptr<HXStage> readStage(const QCborValue& value, QString* error = nullptr)
{
    ArchiveReader reader;
    auto stage = reader.readObject<HXStage>(value, QStringLiteral("stage"));
    // Written after a successful read as well, so the caller's string always belongs to this read.
    // Failure shows as a null stage.
    if (error) *error = reader.error();
    return stage;
}

QCborMap level(const QCborValue& encoded, int index)
{
    // An encoded object is a tagged array whose first element is not a level, hence the + 1: level
    // 0 is element 1. An index past the end gives an empty map, not a crash.
    return encoded.taggedValue().toArray().at(index + 1).toMap();
}

} // namespace

class HXStageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::resetPreferences();
        // Runs once, ahead of the tests that read stages back from an archive.
        CamDocument::registerArchiveClasses();
    }

    void errorMessages_data()
    {
        QTest::addColumn<int>("code");
        // This column is for messageForError(), the next for lastErrorMessage(). They differ only
        // for code 0.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("lastErrorMessage");
        // Code 0 is looked up like any other code; only the shown last error says "no error".
        QTest::newRow("no error") << 0 << Strings::localized("Error Code: 0")
                                  << Strings::localized("NO_ERROR");
        // The lookup key is built from the number, as in "Error Code: -43". A code without such an
        // entry, like 12345 below, falls back to the general text.
        QTest::newRow("known code") << -43 << Strings::localized("Error Code: -43")
                                    << Strings::localized("Error Code: -43");
        QTest::newRow("unknown code")
            << 12345 << Strings::localized("UNKNOWN_ERROR") << Strings::localized("UNKNOWN_ERROR");
    }

    void errorMessages()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, lastErrorMessage);
        // A stage without a current plug-in keeps its own code and main-table texts.
        HXMonitorStage stage;
        stage.setLastError(code);
        QCOMPARE(stage.messageForError(code), message);
        QCOMPARE(stage.lastErrorMessage(), lastErrorMessage);
        stage.clearLastError();
        QCOMPARE(stage.lastError(), 0);
    }

    void baseLevel_data()
    {
        QTest::addColumn<QString>("prePath");
        QTest::addColumn<QByteArray>("preAlias");
        QTest::addColumn<QString>("postPath");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("no scripts") << QString() << QByteArray() << QString() << QStringList();
        // Only values that are set get a key: an empty path or alias leaves no trace in the
        // archive. Expected keys are listed in sorted order, as the test sorts what it finds.
        QTest::newRow("post path only")
            << QString() << QByteArray() << QString("/usr/local/bin/after")
            << QStringList{"StagePostExecScriptPathNameKey"};
        QTest::newRow("pre path and alias")
            << QString("/usr/local/bin/before") << QByteArray("\x01\x02", 2) << QString()
            << QStringList{"StagePreExecScriptAliasKey", "StagePreExecScriptPathNameKey"};
    }

    void baseLevel()
    {
        QFETCH(QString, prePath);
        QFETCH(QByteArray, preAlias);
        QFETCH(QString, postPath);
        QFETCH(QStringList, keys);

        HXSourceStage stage;
        stage.setPreExecScript(prePath, preAlias);
        // No row sets a post alias, so the last check of this test shows that an absent key reads
        // back as an empty alias.
        stage.setPostExecScript(postPath, QByteArray());
        const QCborValue encoded = Archive::encodeObject(stage);
        QStringList written;
        for (const auto& k : level(encoded, 0).keys())
            written << k.toString();
        written.sort();
        QCOMPARE(written, keys);

        QString error;
        auto copy = readStage(encoded, &error);
        QVERIFY2(copy, qPrintable(error));
        // The stage is read through the base class, yet the concrete class has to come back.
        QCOMPARE(copy->archiveClassName(), stage.archiveClassName());
        QCOMPARE(copy->preExecScriptPath(), prePath);
        QCOMPARE(copy->preExecScriptAlias(), preAlias);
        QCOMPARE(copy->postExecScriptPath(), postPath);
        QVERIFY(copy->postExecScriptAlias().isEmpty());
    }

    void copiesShareTheDocument()
    {
        CamDocument document;
        HXStage* format = document.stageWithName(Strings::localized(TabLabel::Format));
        format->setLastError(-43);
        format->setPostExecScript("/bin/after", QByteArray("alias"));
        auto copy = format->copy();
        // The copy points to the same document; the document itself is not duplicated. The last
        // error travels along with the script settings.
        QCOMPARE(copy->document(), &document);
        QCOMPARE(copy->lastError(), -43);
        QCOMPARE(copy->postExecScriptPath(), QString("/bin/after"));
        QCOMPARE(copy->postExecScriptAlias(), QByteArray("alias"));
        QCOMPARE(copy->archiveClassName(), QString("HXFormatStage"));
    }

    void scriptingIndex()
    {
        CamDocument document;
        QCOMPARE(document.stages()[2]->scriptingIndex(), 2);
        QCOMPARE(document.valueInStagesAtIndex(2), document.stages()[2].get());
        // Seven stages occupy positions 0 to 6, so 7 is the first index past the end and must give
        // null.
        QCOMPARE(document.valueInStagesAtIndex(7), nullptr);
        HXFormatStage loose;
        QCOMPARE(loose.scriptingIndex(), -1);
        loose.setDocument(&document);
        // Knowing a document is not enough: the index comes from being in its stage list, and this
        // stage was never added.
        QCOMPARE(loose.scriptingIndex(), -1);
        QCOMPARE(loose.name(), loose.displayName());
        QCOMPARE(loose.description(), loose.displayName());
    }

    void executeCommandRunsOnlyThatStage()
    {
        struct Counting : HXDestinationStage
        {
            QList<bool> runs;
            // Records the flag of each run, so one comparison with {true} checks both that the
            // stage ran exactly once and that it ran for upload.
            void doIt(bool forUpload) override { runs << forUpload; }
        };
        CamDocument document;
        auto stage = std::make_shared<Counting>();
        StageList stages = document.stages();
        stages[5] = stage;
        // The stage joins the document before the command is handled.
        document.setStages(stages);
        stage->handleExecuteScriptCommand();
        QCOMPARE(stage->runs, QList<bool>{true});
    }

    void displayNamesAreDistinct()
    {
        CamDocument document;
        QSet<QString> names;
        for (const auto& s : document.stages())
            names.insert(s->displayName());
        // A set drops duplicates, so two stages sharing a name would leave fewer than seven. The
        // lookup by name below depends on this.
        QCOMPARE(names.size(), 7);
        QCOMPARE(document.stages()[3]->displayName(), Strings::localized(TabLabel::PageFormat));
        for (const auto& s : document.stages())
            QCOMPARE(document.stageWithName(s->displayName()), s.get());
        QCOMPARE(document.stageWithName("nothing"), nullptr);
    }

    void pageFormatStage()
    {
        CamDocument document;
        auto* page = document.stage<HXPageFormatStage>();
        QVERIFY(page);
        QVERIFY(!page->generateWebPage());
        const QStringList before = {"/tmp/kept.html"};
        document.setSupplementalFiles(before);
        // A run that is not for upload must leave the document's file list as it was.
        page->doIt(false);
        QCOMPARE(document.supplementalFiles(), before);
        // With generation off nothing of an earlier run goes out again.
        page->doIt(true);
        QVERIFY(document.supplementalFiles().isEmpty());

        const QCborValue off = Archive::encodeObject(*page);
        // The setting is written even when it is off. It sits in level 1, the stage's own, above
        // the base level with the script keys.
        QCOMPARE(level(off, 1).value("HXPF_GenerateWebPage"), QCborValue(false));
        page->doWebPageGenerateChange(true);
        auto copy = readStage(Archive::encodeObject(*page));
        QVERIFY(copy);
        QVERIFY(static_cast<HXPageFormatStage*>(copy.get())->generateWebPage());
        // The temporary returned by copy() lives until the end of this statement, so the raw
        // pointer is still valid when the setting is read.
        QVERIFY(static_cast<HXPageFormatStage*>(page->copy().get())->generateWebPage());
    }
};

// These tests create no widgets, so they run without a GUI application object.
QTEST_GUILESS_MAIN(HXStageTest)
#include "tst_HXStage.moc"
