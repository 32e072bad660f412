/*
 * Checks the log behind a document: how messages are sized and trimmed to a cap in kilobytes,
 * which changes post notifications or mark the document edited, and how a log survives archiving.
 * Tests either use a log of their own or the one inside a CamDocument, where the change count
 * matters. Damaged archives are made by encoding a good log, altering one field and reading it
 * back. The last test lets several threads add messages while another reads. Time zone and archive
 * classes are set up once, before the first test.
 */
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/PipelineNames.h"
#include "platform/Archive.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <atomic>
#include <cmath>
#include <thread>
#include <time.h>

namespace {

// Counts the log's notifications while alive.
struct LogWatch
{
    int entries = 0;
    int names = 0;
    // The observers last as long as these tokens. Their lambdas hold this object's address, so a
    // watch must stay where it was constructed and not be copied.
    ObserverToken a, b;
    explicit LogWatch(const GenericLog* log)
    {
        auto& c = NotificationCenter::defaultCenter();
        a = c.addObserver(Notify::LogEntriesChanged, log,
                          [this](const Notification&) { ++entries; });
        b = c.addObserver(Notify::LogNameChanged, log, [this](const Notification&) { ++names; });
    }
};

// Lengths are chosen around the fixed 10 bytes each entry adds to its text: 1014 characters make
// 1024 bytes, exactly 1 KB.
QString text(int length)
{
    return QString(length, u'x');
}

// Returns null when the reader refuses the data; its message then goes to error, which may be null
// if the caller does not want it.
std::shared_ptr<GenericLog> readBack(const QCborValue& encoded, QString* error)
{
    ArchiveReader reader;
    auto log = reader.readObject<GenericLog>(encoded, QStringLiteral("log"));
    if (error) *error = reader.error();
    return log;
}

} // namespace

class GenericLogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fixed so that entryLine() can expect exact local times on any machine; tzset() makes the
        // C library take up the changed variable.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        CamDocument::registerArchiveClasses();
    }

    void newLog()
    {
        GenericLog log;
        QCOMPARE(log.name(), Strings::localized("LOG_LABEL"));
        QCOMPARE(log.maxSize(), 128.0f);
        QCOMPARE(log.curSize(), 0.0f);
        QCOMPARE(log.logEntryCount(), 0);
        // An index past the end gives a null string, even in an empty log.
        QCOMPARE(log.logEntryAtIndex(0), QString());
    }

    void capArithmetic_data()
    {
        QTest::addColumn<float>("cap");
        QTest::addColumn<QList<int>>("lengths"); // -1: a message without text
        QTest::addColumn<int>("count");
        QTest::addColumn<float>("total");
        QTest::addColumn<int>("firstLength");

        QTest::newRow("one kilobyte message") << 128.0f << QList<int>{1014} << 1 << 1.0f << 1014;
        QTest::newRow("128 fit exactly")
            << 128.0f << QList<int>(128, 1014) << 128 << 128.0f << 1014;
        // The 2038-character message comes first and weighs 2 KB, followed by 129 of 1 KB, 131 KB
        // in all. Dropping the big one leaves 129, so one more goes and 128 remain. A first length
        // of 1014 shows that the oldest went, not the newest.
        QList<int> overflow(128, 1014);
        overflow.prepend(2038);
        overflow.append(1014);
        QTest::newRow("the 129th drops the oldest") << 128.0f << overflow << 128 << 128.0f << 1014;
        QTest::newRow("no text") << 128.0f << QList<int>{-1} << 1 << 10.0f / 1024 << -1;
        // 131063 + 10 bytes is one more than 128 KB (131072). Trimming removes the 100-character
        // entry and then the large one itself, so nothing is left. One character less, as in the
        // next row, just fits.
        QTest::newRow("one message above the cap empties the log")
            << 128.0f << QList<int>{100, 131063} << 0 << 0.0f << 0;
        QTest::newRow("exactly the cap stays")
            << 128.0f << QList<int>{131062} << 1 << 128.0f << 131062;
        QTest::newRow("small cap keeps the newest")
            << 2.0f << QList<int>{1014, 1014, 1014} << 2 << 2.0f << 1014;
    }

    void capArithmetic()
    {
        QFETCH(float, cap);
        QFETCH(QList<int>, lengths);
        QFETCH(int, count);
        QFETCH(float, total);
        QFETCH(int, firstLength);

        CamDocument document;
        GenericLog& log = *document.log();
        // Changing the cap marks the document edited, so the mark is cleared before the messages
        // are added; what the count shows afterwards comes from them alone.
        log.setMaxSize(cap);
        document.updateChangeCount(Document::ChangeCleared);
        LogWatch watch(&log);
        for (int length : lengths)
            log.addLogMessage(length < 0 ? QString() : text(length));
        QCOMPARE(log.logEntryCount(), count);
        QCOMPARE(log.curSize(), total);
        // One post per message, even when adding it also drops older entries or leaves the log
        // empty.
        QCOMPARE(watch.entries, lengths.size());
        QCOMPARE(document.changeCount(), 0);
        if (count > 0) {
            const auto entries = log.entries();
            // A message without text stays null and does not become an empty string; -1 keeps the
            // two apart in the comparison.
            QCOMPARE(entries.front().message().isNull() ? -1
                                                        : int(entries.front().message().size()),
                     firstLength);
        }
    }

    void changingTheCap_data()
    {
        QTest::addColumn<float>("cap");
        QTest::addColumn<int>("posts");
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("count");
        QTest::newRow("same cap") << 128.0f << 0 << 0 << 4;
        QTest::newRow("smaller cap trims once") << 2.0f << 1 << 1 << 2;
        QTest::newRow("larger cap") << 500.0f << 0 << 1 << 4;
    }

    // Starts from four entries of 1 KB. A cap of 2 drops two of them with a single post, a cap of
    // 500 drops none and posts nothing, yet both count as one edit. Setting the cap it already has
    // does neither.
    void changingTheCap()
    {
        QFETCH(float, cap);
        QFETCH(int, posts);
        QFETCH(int, changes);
        QFETCH(int, count);
        CamDocument document;
        GenericLog& log = *document.log();
        for (int i = 0; i < 4; ++i)
            log.addLogMessage(text(1014));
        LogWatch watch(&log);
        log.setMaxSize(cap);
        QCOMPARE(watch.entries, posts);
        QCOMPARE(document.changeCount(), changes);
        QCOMPARE(log.logEntryCount(), count);
    }

    void clearing()
    {
        CamDocument document;
        GenericLog& log = *document.log();
        LogWatch watch(&log);
        // Clearing an empty log changes nothing, so it neither posts nor marks the document.
        log.clearLog();
        QCOMPARE(watch.entries, 0);
        QCOMPARE(document.changeCount(), 0);

        log.addLogMessage("one");
        log.addLogMessage("two");
        log.clearLog();
        // Two posts for the messages and one for clearing. Only the clearing counts as an edit,
        // hence a change count of 1.
        QCOMPARE(watch.entries, 3);
        QCOMPARE(document.changeCount(), 1);
        QCOMPARE(log.logEntryCount(), 0);
        QCOMPARE(log.curSize(), 0.0f);
    }

    void renaming()
    {
        GenericLog log;
        LogWatch watch(&log);
        // Setting the same name again is silent, so two calls with "Camera 1" give one post.
        log.setName(log.name());
        QCOMPARE(watch.names, 0);
        log.setName("Camera 1");
        log.setName("Camera 1");
        QCOMPARE(watch.names, 1);
        QCOMPARE(log.name(), QString("Camera 1"));
    }

    void entryLine()
    {
        GenericLogEntry entry("door opened");
        // 13:05 UTC is 14:05 in Berlin in March and 15:05 in July, so the two dates cover winter
        // and summer time. The offset printed must be that of the entry's own date, not of today.
        entry.setTimeStamp(QDateTime::fromString("2005-03-01T13:05:00Z", Qt::ISODate));
        QCOMPARE(entry.description(), QString("[2005-03-01 14:05:00 +0100] door opened"));
        entry.setTimeStamp(QDateTime::fromString("2005-07-01T13:05:00Z", Qt::ISODate));
        QCOMPARE(entry.description(), QString("[2005-07-01 15:05:00 +0200] door opened"));

        GenericLog log;
        log.addLogMessage("first");
        log.addLogMessage("second");
        QVERIFY(log.logEntryAtIndex(0).endsWith("] first"));
        QVERIFY(log.logEntryAtIndex(1).endsWith("] second"));
        QCOMPARE(log.logEntryAtIndex(2), QString());
        QCOMPARE(log.logEntryAtIndex(-1), QString());
    }

    void archiveRoundTrip()
    {
        GenericLog log;
        log.setName("Garden");
        log.setMaxSize(64);
        log.addLogMessage("with text");
        log.addLogMessage(QString());
        // An encoded object is a tagged array whose second element is the map of its fields; the
        // entries inside have the same form.
        const QCborValue encoded = Archive::encodeObject(log);

        // An entry without text is written with its time only.
        const QCborMap level = encoded.taggedValue().toArray().at(1).toMap();
        const QCborMap second =
            level.value("entries").toArray().at(1).taggedValue().toArray().at(1).toMap();
        QCOMPARE(second.keys().size(), 1);
        QVERIFY(second.contains(QStringLiteral("time")));

        QString error;
        auto copy = readBack(encoded, &error);
        QVERIFY2(copy, qPrintable(error));
        QCOMPARE(copy->name(), QString("Garden"));
        QCOMPARE(copy->maxSize(), 64.0f);
        QCOMPARE(copy->curSize(), log.curSize());
        QCOMPARE(copy->logEntryCount(), 2);
        QCOMPARE(copy->logEntryAtIndex(0), log.logEntryAtIndex(0));
        QVERIFY(copy->entries()[1].message().isNull());
        // The archive holds no link to a document, so a log read by itself belongs to none.
        QCOMPARE(copy->document(), nullptr);
    }

    void storedSizesAreNotTrusted_data()
    {
        QTest::addColumn<QCborValue>("maxSize");
        QTest::addColumn<QCborValue>("curSize");
        QTest::addColumn<float>("cap");
        // The stored total is ignored in these rows: the reader counts again from the entries. An
        // unusable cap, being NaN, infinite, zero or negative, gives way to the default of 128,
        // while an integer is accepted like a floating-point number.
        QTest::newRow("total NaN") << QCborValue(128.0) << QCborValue(std::nan("")) << 128.0f;
        QTest::newRow("total far below zero") << QCborValue(128.0) << QCborValue(-1e30) << 128.0f;
        QTest::newRow("total huge") << QCborValue(128.0) << QCborValue(1e30) << 128.0f;
        QTest::newRow("cap NaN") << QCborValue(std::nan("")) << QCborValue(0.0) << 128.0f;
        QTest::newRow("cap zero") << QCborValue(0.0) << QCborValue(0.0) << 128.0f;
        QTest::newRow("cap negative") << QCborValue(-5.0) << QCborValue(0.0) << 128.0f;
        QTest::newRow("cap infinite") << QCborValue(qInf()) << QCborValue(0.0) << 128.0f;
        QTest::newRow("cap integer") << QCborValue(32) << QCborValue(0) << 32.0f;
    }

    void storedSizesAreNotTrusted()
    {
        QFETCH(QCborValue, maxSize);
        QFETCH(QCborValue, curSize);
        QFETCH(float, cap);
        GenericLog log;
        log.addLogMessage(text(1014));
        log.addLogMessage(text(1014));
        QCborValue encoded = Archive::encodeObject(log);
        // The array and map are copies, so the altered map has to be put back into the body and
        // the body wrapped in its tag again before it can be read.
        QCborArray body = encoded.taggedValue().toArray();
        QCborMap level = body.at(1).toMap();
        level.insert(QStringLiteral("maxSize"), maxSize);
        level.insert(QStringLiteral("curSize"), curSize);
        body[1] = level;

        QString error;
        auto copy = readBack(QCborValue(QCborTag(27), body), &error);
        QVERIFY2(copy, qPrintable(error));
        // Two entries of 1 KB give 2 whatever total was stored. The message added afterwards
        // brings 3, which a total of NaN or 1e30 carried along would not.
        QCOMPARE(copy->curSize(), 2.0f);
        QCOMPARE(copy->maxSize(), cap);
        copy->addLogMessage(text(1014));
        QCOMPARE(copy->curSize(), 3.0f);
    }

    void storedCapIsBroughtIntoRange_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<float>("cap");
        QTest::newRow("a quarter kilobyte") << 0.25 << GenericLog::MinimumMaxSize;
        QTest::newRow("a gigabyte") << 1048576.0 << GenericLog::MaximumMaxSize;
        QTest::newRow("64 MB") << 65536.0 << GenericLog::MaximumMaxSize;
    }

    // A positive, finite cap outside the limits is moved to the nearer limit, unlike the unusable
    // values above, which give the default. Stored caps are in kilobytes, so 1048576 is a
    // gigabyte.
    void storedCapIsBroughtIntoRange()
    {
        QFETCH(double, stored);
        QFETCH(float, cap);
        QCborValue encoded = Archive::encodeObject(GenericLog());
        QCborArray body = encoded.taggedValue().toArray();
        QCborMap level = body.at(1).toMap();
        level.insert(QStringLiteral("maxSize"), stored);
        body[1] = level;
        QString error;
        auto read = readBack(QCborValue(QCborTag(27), body), &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->maxSize(), cap);
    }

    // Later snapshots continue earlier ones by the entries' numbers, across
    // trimming and clearing.
    void snapshotsContinue()
    {
        GenericLog log;
        for (int i = 0; i < 3; ++i)
            log.addLogMessage(text(1014));
        const GenericLogSnapshot first = log.snapshotSince(0);
        QCOMPARE(first.oldestSequence, quint64(0));
        QCOMPARE(first.entries.size(), size_t(3));
        QCOMPARE(first.endSequence(), quint64(3));

        log.addLogMessage("four");
        log.addLogMessage("five");
        // The short entries weigh 14 bytes each, so with one 1 KB entry the log stays under 2 KB,
        // but a second would exceed it. Entries 0 and 1 go, and the oldest is now 2.
        log.setMaxSize(2); // keeps the 1-KB third entry and the two short ones
        const GenericLogSnapshot second = log.snapshotSince(first.endSequence());
        QCOMPARE(second.oldestSequence, quint64(2));
        QCOMPARE(second.firstSequence, quint64(3));
        QCOMPARE(second.entries.size(), size_t(2));
        QCOMPARE(second.entries[0].message(), QString("four"));

        log.clearLog();
        // Clearing does not restart the numbering: after 0 to 4 this entry is 5.
        log.addLogMessage("six");
        // Asked from before what the log still has: from its oldest entry.
        const GenericLogSnapshot third = log.snapshotSince(second.endSequence() - 1);
        QCOMPARE(third.oldestSequence, quint64(5));
        QCOMPARE(third.firstSequence, quint64(5));
        QCOMPARE(third.entries.size(), size_t(1));
        QCOMPARE(third.entries[0].message(), QString("six"));
        // A number beyond the end gives no entries and is brought back to 6, the next one to be
        // given out.
        QCOMPARE(log.snapshotSince(99).entries.size(), size_t(0));
        QCOMPARE(log.snapshotSince(99).firstSequence, quint64(6));
    }

    void malformedLogsAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QCborValue>("value");
        QTest::newRow("entries is text") << "entries" << QCborValue("none");
        QTest::newRow("an entry is a number") << "entries" << QCborValue(QCborArray{1});
        QTest::newRow("an entry is a log")
            << "entries" << QCborValue(QCborArray{Archive::encodeObject(GenericLog())});
        QTest::newRow("name is a number") << "name" << QCborValue(4);
        QTest::newRow("cap is text") << "maxSize" << QCborValue("big");
        QTest::newRow("total is text") << "curSize" << QCborValue("big");
    }

    // Unlike odd sizes, which are corrected, a field of the wrong type makes the whole log
    // unreadable: no object comes back, and the reader says why.
    void malformedLogsAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QCborValue, value);
        QCborValue encoded = Archive::encodeObject(GenericLog());
        QCborArray body = encoded.taggedValue().toArray();
        QCborMap level = body.at(1).toMap();
        level.insert(key, value);
        body[1] = level;
        QString error;
        QVERIFY(!readBack(QCborValue(QCborTag(27), body), &error));
        QVERIFY(!error.isEmpty());
    }

    void copying()
    {
        CamDocument document;
        GenericLog& log = *document.log();
        log.addLogMessage("one");
        auto copy = log.copy();
        copy->addLogMessage("two");
        QCOMPARE(log.logEntryCount(), 1);
        QCOMPARE(copy->logEntryCount(), 2);
        // The copy has entries of its own but still refers to the same document.
        QCOMPARE(copy->document(), &document);
    }

    void workersAddWhileTheMainThreadReads()
    {
        GenericLog log;
        // A line takes 25 to 28 bytes with its overhead, so 4 KB hold roughly 150 of the 8000
        // lines. Trimming therefore goes on during nearly the whole test.
        log.setMaxSize(4);
        std::atomic<bool> stop{false};
        // Atomic because the observer may be called on several worker threads at once.
        std::atomic<int> notified{0};
        auto token = NotificationCenter::defaultCenter().addObserver(
            Notify::LogEntriesChanged, &log, [&](const Notification&) { notified.fetch_add(1); });
        // The workers start once the reader reads, so the two really overlap.
        std::atomic<bool> reading{false};
        int reads = 0;
        std::thread reader([&] {
            // Reads at least once even if stop were already set. While the log is empty the index
            // is -1, which reads as an empty line.
            do {
                // The line may be trimmed between the two calls: then it reads empty.
                const int n = log.logEntryCount();
                (void)log.logEntryAtIndex(n - 1);
                ++reads;
                reading = true;
            } while (!stop);
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&log, &reading, t] {
                while (!reading)
                    std::this_thread::yield();
                for (int i = 0; i < 2000; ++i)
                    log.addLogMessage(QStringLiteral("worker %1 line %2").arg(t).arg(i));
            });
        for (auto& w : workers)
            w.join();
        // Set only after the workers have been joined, so reading goes on until the last message
        // is in.
        stop = true;
        reader.join();
        QVERIFY(reads > 0);
        // Four workers with 2000 lines each. No event loop runs between joining and this check, so
        // the posts must have been delivered without waiting for one.
        QCOMPARE(notified.load(), 8000);
        QVERIFY(log.curSize() <= 4.0f);
        // The running total must agree with a fresh sum over the entries left; an update lost
        // between threads would show up here.
        float total = 0;
        for (const auto& e : log.entries())
            total += e.dataSize();
        QCOMPARE(log.curSize(), total);
    }
};

// The log needs no windows, so a core application without a display is enough.
QTEST_GUILESS_MAIN(GenericLogTest)
#include "tst_GenericLog.moc"
