/*
 * Checks that what the log window shows, saves, copies and prints is one consistent moment of the
 * log while other threads change it. Two threads add numbered lines and a third keeps switching
 * the size cap to force trims. Meanwhile the main thread produces each kind of output in turn and
 * reduces it to a list of lines. One shared parser then looks for torn lines, gaps and too much
 * data, and reports the newest main line, which must be at least as new as the last one logged
 * before the output began.
 */
#include "pipeline/GenericLog.h"
#include "pipeline/ui/GenericLogListModel.h"
#include "pipeline/ui/GenericLogWindowController.h"
#include "support/TestSupport.h"

#include <QListView>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// What one output held of the writers' numbered lines.
struct Reading
{
    QString problem; // empty when the lines form one consistent snapshot
    // Stays -1 when there is a problem or no main line at all, which is below any number the test
    // compares it with.
    qint64 newestMain = -1;
};

// Every line is whole; each writer's lines are consecutive, as one moment of
// the log holds them (trimming removes the oldest only), and together they fit
// under the largest cap the log had.
Reading readLines(const QStringList& lines, float largestCap)
{
    // Anchored at both ends, so a cut-off line or two lines run together do not match.
    static const QRegularExpression pattern(R"(^\[[-0-9: +]+\] (main|other) (\d+)$)");
    Reading reading;
    QHash<QString, qint64> last;
    float size = 0;
    for (const QString& line : lines) {
        const auto m = pattern.match(line);
        if (!m.hasMatch()) {
            reading.problem = "not a whole line: " + line;
            return reading;
        }
        const qint64 n = m.captured(2).toLongLong();
        const QString writer = m.captured(1);
        // A writer's first line may have any number, as older ones may have been trimmed. After
        // that each must be one higher: "main 9" straight after "main 7" is reported as "main 9
        // follows 7".
        if (last.contains(writer) && n != last[writer] + 1) {
            reading.problem =
                QStringLiteral("%1 %2 follows %3").arg(writer).arg(n).arg(last[writer]);
            return reading;
        }
        last[writer] = n;
        // The size is worked out again from the message alone, with the time stamp cut off at the
        // first "] ".
        size += GenericLogEntry(line.section("] ", 1)).dataSize();
    }
    // The cap in force at the moment of the snapshot is unknown, so only the largest one can be
    // held against the total.
    if (size > largestCap) {
        reading.problem = QStringLiteral("%1 KB of lines, more than the log ever held").arg(size);
        return reading;
    }
    reading.newestMain = last.value("main", -1);
    return reading;
}

// Stops and joins its threads however the test ends.
struct Writers
{
    // The destructor must set this before joining, or the loops would not end. A failed QVERIFY
    // returns from the test early, and destroying a std::thread that is still joinable would
    // terminate the program.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    ~Writers()
    {
        stop = true;
        for (auto& thread : threads)
            thread.join();
    }
};

// Splits at form feeds as well as newlines because pdftotext ends each page with one; otherwise
// the first line of a page would keep it.
QStringList nonEmpty(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QRegularExpression("[\\n\\f]")))
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    return lines;
}

} // namespace

// Writer threads add lines and force trims while the window reloads, saves,
// copies and prints on the main thread.
class GenericLogThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    void outputsAreConsistentSnapshotsWithTheNewestLines()
    {
        constexpr float LargestCap = 6;
        GenericLog log;
        log.setMaxSize(4);
        GenericLogWindowController window(log);
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Declared before the writers, as are the log and the window, so that all of them still
        // exist while the writers' destructor joins the threads using them.
        std::atomic<qint64> publishedMain{-1};
        Writers writers;
        const std::atomic<bool>& stop = writers.stop;
        writers.threads.emplace_back([&] {
            for (qint64 n = 0; !stop; ++n) {
                log.addLogMessage(QStringLiteral("main %1").arg(n));
                // Published after the line is in the log, so whatever number the main thread reads
                // here has already been logged.
                publishedMain = n;
            }
        });
        // At most one line for each of the main writer's, so the newest main
        // line is never trimmed before a newer one is there.
        writers.threads.emplace_back([&] {
            qint64 seen = -1;
            for (qint64 n = 0; !stop; ++n) {
                // Checks stop as well, since the main writer may have ended and would then publish
                // nothing more.
                while (!stop && publishedMain <= seen)
                    std::this_thread::yield();
                // Takes the latest number, not the next one: if main went from 5 to 9 meanwhile,
                // one line is added for all four. The lines still count up by one because n is
                // this writer's own.
                seen = publishedMain;
                log.addLogMessage(QStringLiteral("other %1").arg(n));
            }
        });
        writers.threads.emplace_back([&] {
            for (int n = 0; !stop; ++n) {
                // Even rounds raise the cap to 6 and odd ones lower it to 2, so the log repeatedly
                // grows and is cut back.
                log.setMaxSize(n % 2 ? 2.0f : LargestCap);
                std::this_thread::yield();
            }
        });
        // The writers have a head start, so no output is empty.
        QTRY_VERIFY(publishedMain > 100);

        const QString folder = TestSupport::makeDir("threads");
        QPrinter& printer = GenericLogWindowController::sharedPrintInfo();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::A4));
        QSignalSpy printed(&window, &GenericLogWindowController::printFinished);
        QSignalSpy saved(&window, &GenericLogWindowController::saveFinished);

        for (int round = 0; round < 8; ++round) {
            for (const char* output : {"reload", "save", "copy", "print"}) {
                const QString what = QStringLiteral("round %1, %2").arg(round).arg(output);
                // Read before the output starts. Lines logged during it may appear too, so the
                // check at the end asks for at least this number, not exactly it.
                const qint64 before = publishedMain;
                QStringList lines;
                if (qstrcmp(output, "reload") == 0 || qstrcmp(output, "copy") == 0) {
                    QTRY_VERIFY(publishedMain > before); // a change for the heartbeat to take
                    // Called directly instead of waiting for the timer. The rows are then read
                    // without returning to the event loop, so no timer tick can reload them
                    // halfway.
                    window.heartbeat();
                    if (qstrcmp(output, "reload") == 0) {
                        for (int row = 0; row < window.model()->rowCount(); ++row)
                            lines << window.model()->lineAt(row);
                    } else {
                        window.logTable()->selectAll();
                        lines = nonEmpty(window.getSelectionAsString());
                    }
                } else if (qstrcmp(output, "save") == 0) {
                    const QString path = folder + QStringLiteral("/round%1.txt").arg(round);
                    window.saveToPath(path);
                    // Saving and printing report through the event loop. Taking the signal out of
                    // the spy leaves it empty for the next round.
                    QVERIFY(saved.wait(60000));
                    QVERIFY(saved.takeFirst().at(0).toBool());
                    QFile file(path);
                    QVERIFY(file.open(QIODevice::ReadOnly));
                    lines = nonEmpty(QString::fromUtf8(file.readAll()));
                } else {
                    const QString path = folder + QStringLiteral("/round%1.pdf").arg(round);
                    printer.setOutputFileName(path);
                    window.printShowingPrintPanel(false);
                    QVERIFY(printed.wait(60000));
                    QVERIFY(printed.takeFirst().at(0).toBool());
                    QProcess text;
                    text.start("pdftotext", {"-layout", path, "-"});
                    QVERIFY(text.waitForFinished(60000));
                    // The -layout option may widen gaps with extra spaces, which the parser's
                    // pattern would not accept.
                    for (const QString& line :
                         nonEmpty(QString::fromUtf8(text.readAllStandardOutput())))
                        lines << line.simplified();
                }
                const Reading reading = readLines(lines, LargestCap);
                QVERIFY2(reading.problem.isEmpty(), qPrintable(what + ": " + reading.problem));
                QVERIFY2(reading.newestMain >= before,
                         qPrintable(QStringLiteral("%1: newest %2, %3 logged before")
                                        .arg(what)
                                        .arg(reading.newestMain)
                                        .arg(before)));
            }
        }
    }
};

QTEST_MAIN(GenericLogThreadsTest)
#include "tst_GenericLogThreads.moc"
