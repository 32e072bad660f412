// The log window over a log of 100,000 entries: opening it, a reload after
// 1,000 lines from a worker thread, scrolling from top to bottom, printing to
// PDF, saving. Each main-thread step is timed on its own; the goal is none
// above 100 ms. Prints figures; checks nothing.
//
//   bench_log [entries]   (default 100000)

#include "pipeline/GenericLog.h"
#include "pipeline/ui/GenericLogListModel.h"
#include "pipeline/ui/GenericLogWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QPrinter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <thread>

namespace {

// Fills a log, opens a window on it and takes that one window through reload, scrolling, printing
// and saving, in that order. timed() measures the part of a step that holds up the main thread;
// for printing and saving a second clock, read after an event loop has waited for the finished
// signal, gives the whole job. The steps build on each other: the reload needs the window opened
// before it, and later steps work on the log as the reload left it.
double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

void print(const char* what, double milliseconds)
{
    std::printf("%-58s %9.1f ms\n", what, milliseconds);
}

// Runs the step once on the calling thread and returns milliseconds. Work the step merely starts
// elsewhere is not counted.
template <class F> double timed(F&& step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    return ms(clock.nsecsElapsed());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    QTemporaryDir folder;
    GenericLog log;
    // The cap is raised before filling, so that the log has as much room as it allows for the
    // entries.
    log.setMaxSize(GenericLog::MaximumMaxSize);
    for (int i = 0; i < count; ++i)
        log.addLogMessage(
            QStringLiteral("Uploaded camfile%1.jpg to ftp.example.net (24.3 KB)").arg(i));
    std::printf("log window over %d entries (%.0f KB)\n", log.logEntryCount(), log.curSize());

    // Measured by itself first, because opening the window below includes a snapshot too; the two
    // figures show how much of the opening it accounts for.
    print("open: snapshot of the log", timed([&] { (void)log.snapshotSince(0); }));
    std::unique_ptr<GenericLogWindowController> window;
    print("open: window with its rows (snapshot, rows, last row)",
          timed([&] { window = std::make_unique<GenericLogWindowController>(log); }));
    // Waiting for exposure runs the event loop until the window is on screen; repaint() then
    // paints at once instead of queueing, so the painting falls inside the timing.
    print("open: shown, first paint", timed([&] {
              window->showWindow();
              (void)QTest::qWaitForWindowExposed(window.get());
              window->repaint();
          }));

    // 1,000 lines from a worker; the log is at its cap, so as many old ones go.
    log.setMaxSize(log.curSize());
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            log.addLogMessage(QStringLiteral("Worker line %1 of a busy run").arg(i));
    });
    // Joined before the clock starts, so the figure covers the window catching up and not the
    // worker's writing.
    worker.join();
    print("reload after 1,000 lines from a worker thread", timed([&] {
              window->heartbeat();
              window->repaint();
          }));

    QScrollBar* bar = window->logTable()->verticalScrollBar();
    double slowest = 0, total = 0;
    const int steps = 200;
    // The top is painted beforehand, so the first timed step is a plain scroll like the rest.
    bar->setValue(bar->minimum());
    window->repaint();
    for (int i = 1; i <= steps; ++i) {
        const double step = timed([&] {
            // Multiplying before dividing keeps the steps even and ends exactly at the maximum:
            // over a range of 100,000, step 50 of 200 lands on 25,000. The 64-bit product cannot
            // overflow, as an int would from a range of about 10.7 million.
            bar->setValue(bar->minimum() + qint64(bar->maximum() - bar->minimum()) * i / steps);
            window->repaint();
        });
        slowest = std::max(slowest, step);
        total += step;
    }
    print("scrolling top to bottom: slowest of 200 steps", slowest);
    print("scrolling top to bottom: all 200 steps", total);

    // No print panel is shown later, so format, file and page size are set here in advance.
    QPrinter& printer = GenericLogWindowController::sharedPrintInfo();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder.filePath("log.pdf"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    QEventLoop loop;
    // Connected before the job starts, so its end is not missed.
    QObject::connect(window.get(), &GenericLogWindowController::printFinished, &loop,
                     &QEventLoop::quit);
    QElapsedTimer job;
    // Started ahead of the main-thread step, so the whole-job figure includes that step.
    job.start();
    print("print to PDF: main thread (snapshot, job started)",
          timed([&] { window->printShowingPrintPanel(false); }));
    loop.exec();
    print("print to PDF: whole job, painted on its own thread", ms(job.nsecsElapsed()));

    // The same loop is used again; exec() can be entered anew after quit().
    QObject::connect(window.get(), &GenericLogWindowController::saveFinished, &loop,
                     &QEventLoop::quit);
    job.start();
    print("save as text: main thread (snapshot, job started)",
          timed([&] { window->saveToPath(folder.filePath("logfile.txt")); }));
    loop.exec();
    print("save as text: whole job, written on its own thread", ms(job.nsecsElapsed()));
    return 0;
}
