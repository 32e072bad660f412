/*
 * Checks how a log is laid out on paper, from the arithmetic up to a finished PDF. The layout
 * tests call the print view's static functions directly, with no printer. The PDF tests drive the
 * log window with its print panel off, then read the file back with pdfinfo and pdftotext, so
 * those programs must be on the path. Both tests that print configure the same shared printer, so
 * each sets the format, file name and page size it needs before printing.
 */
#include "pipeline/GenericLog.h"
#include "pipeline/GenericLogPrintView.h"
#include "pipeline/ui/GenericLogWindowController.h"
#include "support/TestSupport.h"

#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// A paper size in points as QPageSize gives it.
QSizeF paperOf(QPageSize::PageSizeId id)
{
    return QPageSize(id).size(QPageSize::Point);
}

// Gives an empty string when the program cannot start, runs longer than 60 seconds or exits with a
// nonzero code. Callers don't test for that: an empty result makes their next check on the output
// fail.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Pages count from 0. The y values are in points measured down from the top of the page, so yMin
// is a word's upper edge.
struct Box
{
    int page;
    double yMin, yMax;
};

// The word boxes of every page, from pdftotext's bounding-box output.
std::vector<Box> wordBoxes(const QString& pdf)
{
    const QString html = run("pdftotext", {"-bbox", pdf, "-"});
    std::vector<Box> boxes;
    int page = -1;
    // One pattern matches both page and word tags, so the matches come in document order and each
    // word belongs to the last page tag seen. Starting at -1 makes the first page tag give page 0.
    static const QRegularExpression tag(
        R"re(<page |<word xMin="[^"]*" yMin="([^"]*)" xMax="[^"]*" yMax="([^"]*)")re");
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith("<page"))
            ++page;
        else
            boxes.push_back({page, m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return boxes;
}

} // namespace

class GenericLogPrintingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    void pagination_data()
    {
        QTest::addColumn<QSizeF>("paper");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pages");
        const QSizeF a4 = paperOf(QPageSize::A4);
        // The margins take 36 points from each side, so 72 from each dimension. A row is 12 points
        // high: Letter leaves 792 - 72 = 720 points, exactly 60 rows, while A4 leaves 842 - 72 =
        // 770, which is 64 rows with 2 points over.
        const QSizeF a4Page(a4.width() - 72, a4.height() - 72);
        QTest::newRow("letter, 61 entries")
            << QSizeF(612, 792) << 61 << QSizeF(540, 720) << 60 << 2;
        QTest::newRow("letter, 60 entries")
            << QSizeF(612, 792) << 60 << QSizeF(540, 720) << 60 << 1;
        QTest::newRow("letter, empty") << QSizeF(612, 792) << 0 << QSizeF(540, 720) << 60 << 0;
        QTest::newRow("A4, 64 entries") << a4 << 64 << a4Page << 64 << 1;
        QTest::newRow("A4, 65 entries") << a4 << 65 << a4Page << 64 << 2;
        // The smallest height that still works: 84 - 72 = 12 points holds one row, so three
        // entries take three pages.
        QTest::newRow("room for one row") << QSizeF(200, 84) << 3 << QSizeF(128, 12) << 1 << 3;
    }

    void pagination()
    {
        QFETCH(QSizeF, paper);
        QFETCH(int, entries);
        QFETCH(QSizeF, page);
        QFETCH(int, rows);
        QFETCH(int, pages);
        const QRectF pageRect = GenericLogPrintView::pageRectForPaper(paper);
        QCOMPARE(pageRect, QRectF(QPointF(0, 0), page));
        const auto layout = GenericLogPrintView::layoutFor(pageRect, entries);
        QVERIFY(layout);
        QCOMPARE(layout->rowsPerPage, rows);
        QCOMPARE(layout->pageCount, pages);
        // The view is one tall strip with the pages stacked in it, so an empty log gives a height
        // of 0.
        QCOMPARE(layout->viewSize, QSizeF(page.width(), pages * page.height()));
    }

    void pagesWithoutRoomForARowAreRefused_data()
    {
        QTest::addColumn<QRectF>("pageRect");
        QTest::newRow("11 points high") << QRectF(0, 0, 540, 11);
        QTest::newRow("no height") << QRectF(0, 0, 540, 0);
        QTest::newRow("negative height") << QRectF(0, 0, 540, -720);
        // NaN compares false with everything, so a plain "height less than a row" test would let
        // it through.
        QTest::newRow("NaN height") << QRectF(0, 0, 540, std::nan(""));
        // The height would hold 60 rows here, so the refusal has to come from the width.
        QTest::newRow("no width") << QRectF(0, 0, 0, 720);
    }

    void pagesWithoutRoomForARowAreRefused()
    {
        QFETCH(QRectF, pageRect);
        QVERIFY(!GenericLogPrintView::layoutFor(pageRect, 10));
        // The log's own way to a print view must refuse the same rectangles, even with a line to
        // print.
        GenericLog log;
        log.addLogMessage("line");
        QVERIFY(!log.createPrintViewForPageRect(pageRect));
    }

    // Printed by the log window through QPrinter into a PDF, read back with
    // poppler's tools: the page count and size, and every line once, whole,
    // inside its page's margins, pages filled from their own tops.
    void printedPdf_data()
    {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<int>("rowsPerPage");
        QTest::newRow("letter") << int(QPageSize::Letter) << 150 << "612 x 792 pts (letter)" << 60;
        QTest::newRow("A4") << int(QPageSize::A4) << 150 << "595 x 842 pts (A4)" << 64;
    }

    void printedPdf()
    {
        QFETCH(int, paper);
        QFETCH(int, entries);
        QFETCH(QString, sizeText);
        QFETCH(int, rowsPerPage);
        GenericLog log;
        // With the largest cap no entry should be trimmed, which keeps index i in the log equal to
        // the i-th message. The expected pages below depend on that.
        log.setMaxSize(GenericLog::MaximumMaxSize);
        for (int i = 0; i < entries; ++i)
            log.addLogMessage(
                QStringLiteral("entry %1 of the printing test").arg(i, 3, 10, QChar('0')));
        GenericLogWindowController window(log);
        const QString pdf = TestSupport::makeDir("printed") + "/log.pdf";
        QPrinter& printer = GenericLogWindowController::sharedPrintInfo();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageSize(QPageSize(QPageSize::PageSizeId(paper)));
        // The margins start at zero so that the 36 points checked after printing can only have
        // been set by the printing itself.
        printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);

        // The spy has to exist before printing starts. The wait then needs the signal to come from
        // the event loop, as one emitted inside the print call would already be over.
        QSignalSpy finished(&window, &GenericLogWindowController::printFinished);
        window.printShowingPrintPanel(false);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // The margins stay on the shared settings.
        QCOMPARE(printer.pageLayout().margins(QPageLayout::Point), QMarginsF(36, 36, 36, 36));

        // Division rounded up: 150 entries at 60 a page give 209 / 60 = 3 pages, and at 64 a page
        // 213 / 64 = 3.
        const int pages = (entries + rowsPerPage - 1) / rowsPerPage;
        const QString info = run("pdfinfo", {pdf});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))),
                 qPrintable(info));
        QVERIFY2(info.contains(sizeText), qPrintable(info));

        const QStringList pageTexts = run("pdftotext", {"-layout", pdf, "-"}).split('\f');
        QCOMPARE(pageTexts.size(), pages + 1); // after the last form feed, nothing
        for (int p = 0; p < pages; ++p) {
            QStringList lines;
            for (const QString& line : pageTexts[p].split('\n'))
                if (!line.trimmed().isEmpty()) lines << line.simplified();
            // The expected text comes from the log, not from the messages, because an entry also
            // carries its time stamp. Both sides are simplified since the -layout option pads with
            // spaces. On Letter the last page expects entries 120 to 149.
            QStringList expected;
            for (int i = p * rowsPerPage; i < std::min(entries, (p + 1) * rowsPerPage); ++i)
                expected << log.logEntryAtIndex(i).simplified();
            QCOMPARE(lines, expected);
        }

        const double height = paperOf(QPageSize::PageSizeId(paper)).height();
        const std::vector<Box> boxes = wordBoxes(pdf);
        QVERIFY(!boxes.empty());
        // Half a point of tolerance absorbs rounding in the PDF. On Letter a word must lie between
        // 35.5 and 756.5.
        for (const Box& box : boxes) {
            QVERIFY2(
                box.yMin >= 36 - 0.5 && box.yMax <= height - 36 + 0.5,
                qPrintable(QString("page %1: %2..%3").arg(box.page).arg(box.yMin).arg(box.yMax)));
        }
    }

    void aPageWithoutRoomIsRefusedWithAnAlert()
    {
        GenericLog log;
        log.addLogMessage("line");
        GenericLogWindowController window(log);
        window.show();
        const QString pdf = TestSupport::makeDir("refused") + "/log.pdf";
        QPrinter& printer = GenericLogWindowController::sharedPrintInfo();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        // 80 points high: 8 points between the margins.
        printer.setPageSize(QPageSize(QSizeF(300, 80), QPageSize::Point, "tiny"));
        QSignalSpy finished(&window, &GenericLogWindowController::printFinished);
        window.printShowingPrintPanel(false);
        // A refusal is reported before the print call returns, so there is no wait here, unlike a
        // successful print.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QMessageBox* alert = window.findChild<QMessageBox*>("logAlert");
        QVERIFY(alert);
        QVERIFY(!QFile::exists(pdf));
        // The printer outlives this test, so the tiny page must not stay behind on it.
        printer.setPageSize(QPageSize(QPageSize::Letter));
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included here for its
// slots and meta-object to be built.
QTEST_MAIN(GenericLogPrintingTest)
#include "tst_GenericLogPrinting.moc"
