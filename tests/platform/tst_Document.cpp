/*
 * Exercises a document's change count, undo history, saving, reading and reverting, then the
 * controller that keeps the open documents. The tests work on a small document whose one string is
 * edited through the undo manager and stored as an archive map. An edit is followed by
 * closeImplicitGroup() before the count or the history is checked. Saving, reading and reverting
 * bring the count back to 0, while a failed operation must leave text, file name, count and
 * history as they were.
 */
#include "platform/Archive.h"
#include "platform/Document.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <thread>

namespace {

// A document holding one text, saved as an archive with the key "text".
class TextDocument : public Document
{
public:
    // Assigned directly when a file is read or a fixture is prepared, which registers no undo.
    // Edits that should be undoable go through setText().
    QString text;
    int reads = 0;

    // The undo action calls setText() again, so undoing registers the opposite edit and that one
    // serves as the redo. From "" to "a", undo runs setText("") with "a" as the old value, and
    // redo then runs setText("a").
    void setText(const QString& value)
    {
        // Must be copied before the assignment below, because the lambda keeps this value until an
        // undo needs it.
        const QString old = text;
        undoManager().registerUndo(this, [this, old] { setText(old); });
        text = value;
    }

    QString fileType() const override { return QStringLiteral("text"); }
    bool writeToFile(const QString& path, const QString&) override
    {
        QString error;
        if (Archive::writeFile(path, QCborMap{{QStringLiteral("text"), text}}, &error)) return true;
        setLastFileError(error);
        return false;
    }
    // Assigns the text only after the archive has been read and the value found, so a failing read
    // leaves the current text in place. The tests for failed reads and failed reverts depend on
    // this.
    bool readFromFile(const QString& path, const QString&) override
    {
        ++reads;
        QString error;
        const auto root = Archive::readFile(path, &error);
        if (!root || !root->isMap()) {
            setLastFileError(error);
            return false;
        }
        // The lookup goes through this reader, so failed() is asked after string() has run, not
        // before.
        ArchiveReader reader;
        const DictReader dict(root->toMap(), reader, QStringLiteral("root"));
        const auto value = dict.string(QStringLiteral("text"));
        if (reader.failed() || !value) {
            setLastFileError(reader.error());
            return false;
        }
        text = *value;
        return true;
    }
};

// Writes a file named after its text and returns the path, or an empty string if saving failed:
// "good" ends up in good.pictavo. The writing document is gone on return, so callers start from
// the file alone.
QString saved(const QString& dir, const QString& text)
{
    const QString path = dir + "/" + text + ".pictavo";
    TextDocument d;
    d.text = text;
    return d.saveDocumentTo(path) ? path : QString();
}

// A failed QVERIFY here marks the test as failed but returns only from this helper, so the caller
// carries on. The file is closed when f goes out of scope, which puts the bytes on disk before the
// caller reads them.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

using ChangeList = QList<int>;

class DocumentTest : public QObject
{
    Q_OBJECT

private slots:
    // Done and redone add 1, undone subtracts 1 and cleared sets 0. In the last row the count runs
    // 1, 0, -1.
    void changeCount_data()
    {
        QTest::addColumn<ChangeList>("changes");
        QTest::addColumn<int>("count");

        using D = Document;
        QTest::newRow("none") << ChangeList{} << 0;
        QTest::newRow("done twice") << ChangeList{D::ChangeDone, D::ChangeDone} << 2;
        QTest::newRow("done, undone") << ChangeList{D::ChangeDone, D::ChangeUndone} << 0;
        // The count may go below zero: undoing an edit that was already saved also makes the
        // document differ from its file.
        QTest::newRow("undone past the save") << ChangeList{D::ChangeUndone} << -1;
        QTest::newRow("redone") << ChangeList{D::ChangeUndone, D::ChangeRedone} << 0;
        QTest::newRow("cleared") << ChangeList{D::ChangeDone, D::ChangeDone, D::ChangeCleared} << 0;
        QTest::newRow("undone after clear")
            << ChangeList{D::ChangeDone, D::ChangeCleared, D::ChangeUndone} << -1;
    }
    void changeCount()
    {
        QFETCH(ChangeList, changes);
        QFETCH(int, count);
        TextDocument d;
        QSignalSpy spy(&d, &Document::changeCountChanged);
        // The data table carries the changes as plain ints, hence the cast back to the enum.
        for (int c : changes)
            d.updateChangeCount(Document::ChangeType(c));
        QCOMPARE(d.changeCount(), count);
        // Edited means a count other than zero, not a positive one, so -1 counts as edited too.
        QCOMPARE(d.isDocumentEdited(), count != 0);
        // One signal is expected per call, and the last one carries the final count. The row
        // without changes emits nothing, so last() must not be called for it.
        QCOMPARE(spy.size(), changes.size());
        if (!spy.isEmpty()) QCOMPARE(spy.last().at(0).toInt(), count);
    }

    // The edit, its undo and its redo take the count through 1, 0 and 1, with no call to
    // updateChangeCount() from the test or from setText().
    void undoMovesTheChangeCount()
    {
        TextDocument d;
        d.setText("a");
        d.undoManager().closeImplicitGroup();
        QCOMPARE(d.changeCount(), 1);
        d.undoManager().undo();
        QCOMPARE(d.changeCount(), 0);
        QCOMPARE(d.text, QString());
        d.undoManager().redo();
        QCOMPARE(d.changeCount(), 1);
        QCOMPARE(d.text, QStringLiteral("a"));
    }

    void saveAndRead()
    {
        const QString dir = TestSupport::makeDir("doc");
        // The extra dot checks that the display name loses only the last suffix and keeps ".v2".
        const QString path = dir + "/My Camera.v2.pictavo";
        TextDocument d;
        QSignalSpy renamed(&d, &Document::fileNameChanged);
        d.setText("hello");
        d.undoManager().closeImplicitGroup();
        QVERIFY(d.saveDocumentTo(path));
        QCOMPARE(d.changeCount(), 0);
        QCOMPARE(d.fileName(), path);
        QCOMPARE(d.displayName(), QStringLiteral("My Camera.v2"));
        QCOMPARE(renamed.size(), 1);
        QVERIFY(d.undoManager().canUndo()); // saving keeps the history

        // The second save passes no path and must go to the one remembered from the first. A
        // separate document then reads the file, so the comparison cannot be satisfied by text
        // still in memory.
        d.setText("again");
        d.undoManager().closeImplicitGroup();
        QVERIFY(d.saveDocument());
        TextDocument reopened;
        QVERIFY2(reopened.readDocument(path), qPrintable(reopened.lastFileError()));
        QCOMPARE(reopened.text, QStringLiteral("again"));
        QCOMPARE(reopened.fileName(), path);
        QCOMPARE(reopened.changeCount(), 0);
    }

    void failedFileOperationsChangeNothing()
    {
        const QString dir = TestSupport::makeDir("fail");
        const QString good = saved(dir, "good");
        QVERIFY(!good.isEmpty());
        const QString garbage = dir + "/garbage.pictavo";
        writeBytes(garbage, "not an archive");

        TextDocument d;
        // A document that was neither read nor saved has no file name to save to.
        QVERIFY(!d.saveDocument());
        QVERIFY(!d.lastFileError().isEmpty());
        // Reading a good file first gives the document a name and a count of 0, so the values
        // checked at the end come from this file and the single edit after it.
        QVERIFY(d.readDocument(good));
        d.setText("edited");
        d.undoManager().closeImplicitGroup();

        QVERIFY(!d.readDocument(garbage));
        QVERIFY(d.lastFileError().contains("archive"));
        QVERIFY(!d.readDocument(dir + "/missing.pictavo"));
        QVERIFY(!d.lastFileError().isEmpty());
        QVERIFY(!d.saveDocumentTo(good + "/inside.pictavo")); // parent is a file
        QVERIFY(!d.lastFileError().isEmpty());

        // Two failed reads and one failed save later, the edit, the original path and the undo
        // step are still there. The path check also shows that a failed save does not adopt its
        // target.
        QCOMPARE(d.text, QStringLiteral("edited"));
        QCOMPARE(d.fileName(), good);
        QCOMPARE(d.changeCount(), 1);
        QVERIFY(d.undoManager().canUndo());
    }

    void revertClearsTheUndoHistory()
    {
        const QString dir = TestSupport::makeDir("revert");
        TextDocument d;
        QVERIFY(!d.revertDocumentToSaved()); // no file yet
        QVERIFY(d.readDocument(saved(dir, "stored")));
        d.setText("first");
        d.undoManager().closeImplicitGroup();
        d.setText("second");
        d.undoManager().closeImplicitGroup();
        // Two edits with one undone leave something to undo and something to redo, so the revert
        // has both to clear.
        d.undoManager().undo();
        QVERIFY(d.undoManager().canRedo());

        QVERIFY(d.revertDocumentToSaved());
        QCOMPARE(d.text, QStringLiteral("stored"));
        QCOMPARE(d.changeCount(), 0);
        QVERIFY(!d.undoManager().canUndo());
        QVERIFY(!d.undoManager().canRedo());

        // A revert that cannot read keeps the state and its history.
        d.setText("kept");
        d.undoManager().closeImplicitGroup();
        // Truncates the document's own file to zero bytes: it still exists but no longer holds an
        // archive.
        writeBytes(d.fileName(), QByteArray());
        QVERIFY(!d.revertDocumentToSaved());
        QVERIFY(!d.lastFileError().isEmpty());
        QCOMPARE(d.text, QStringLiteral("kept"));
        // The successful revert had set the count to 0, so 1 is the edit to "kept" alone.
        QCOMPARE(d.changeCount(), 1);
        QVERIFY(d.undoManager().canUndo());
    }

    void changeCountFromAWorkerThread()
    {
        TextDocument d;
        QList<QThread*> threads;
        // A direct connection runs the lambda in whichever thread emits the signal, so the list
        // records the emitting threads. A queued connection would run it in the document's thread
        // and prove nothing.
        connect(
            &d, &Document::changeCountChanged, &d, [&] { threads << QThread::currentThread(); },
            Qt::DirectConnection);
        std::thread worker([&] {
            d.updateChangeCount(Document::ChangeDone);
            d.updateChangeCount(Document::ChangeDone);
        });
        worker.join();
        // Changes made on the worker are queued to the document's thread. QTRY_COMPARE runs the
        // event loop until they arrive, which a plain QCOMPARE would not do.
        QTRY_COMPARE(d.changeCount(), 2);
        QCOMPARE(threads, QList<QThread*>({QThread::currentThread(), QThread::currentThread()}));

        // A change still queued when the document goes is dropped with it.
        auto gone = std::make_unique<TextDocument>();
        std::thread late([&] { gone->updateChangeCount(Document::ChangeDone); });
        // Joined before the document is destroyed, so the worker is done with it and only the
        // queued change is left when processEvents() runs.
        late.join();
        gone.reset();
        QCoreApplication::processEvents();
    }

    void controllerOpensEachFileOnce()
    {
        const QString dir = TestSupport::makeDir("controller");
        const QString path = saved(dir, "one");
        DocumentController controller;
        QString error;
        QVERIFY(!controller.openDocument(path, &error)); // no document type yet
        QVERIFY(!error.isEmpty());

        // A factory may return null. Opening and creating then both fail instead of adding an
        // empty entry.
        controller.setDocumentFactory([] { return std::shared_ptr<Document>(); });
        QVERIFY(!controller.openDocument(path, &error));
        QVERIFY(!controller.makeUntitledDocument());

        controller.setDocumentFactory([] { return std::make_shared<TextDocument>(); });
        auto first = controller.openDocument(path, &error);
        QVERIFY2(first, qPrintable(error));
        // The "/./" spells the same file differently. The controller must recognise it and return
        // the document already open, not read a second copy.
        QCOMPARE(controller.openDocument(dir + "/./one.pictavo", &error), first);
        QCOMPARE(controller.documentForFile(path), first);

        writeBytes(dir + "/bad.pictavo", "junk");
        // Earlier failures left text in error, so it is cleared to make the next check depend on
        // this call.
        error.clear();
        QVERIFY(!controller.openDocument(dir + "/bad.pictavo", &error));
        QVERIFY(!error.isEmpty());
        // The document that failed to read was not added, so "one" is still alone in the list.
        QCOMPARE(controller.documents().size(), size_t(1));

        auto untitled = controller.makeUntitledDocument();
        auto untitled2 = controller.makeUntitledDocument();
        QCOMPARE(untitled->displayName(), QStringLiteral("Untitled"));
        QCOMPARE(untitled2->displayName(), QStringLiteral("Untitled 2"));
        QCOMPARE(controller.currentDocument(), untitled2);
        // Removing the current document makes the latest remaining one current: "Untitled", not
        // the file opened before it.
        controller.removeDocument(untitled2.get());
        QCOMPARE(controller.currentDocument(), untitled);
        controller.closeAllDocuments();
        QVERIFY(controller.documents().empty());
        QVERIFY(!controller.currentDocument());
    }
};

QTEST_GUILESS_MAIN(DocumentTest)
#include "tst_Document.moc"
