/*
 * Lays log entries out as fixed-height rows and paints them page by page. make() computes the
 * layout first and creates a view only if that succeeds, so drawPage can rely on at least one row
 * per page. The view holds its own copy of the entries, so later log changes don't alter a
 * printout. Layout sizes are in points, and print() supplies the factor that turns them into
 * device units.
 */
#include "pipeline/GenericLogPrintView.h"

#include <QFontDatabase>
#include <QPagedPaintDevice>
#include <QPainter>
#include <cmath>
#include <limits>

QRectF GenericLogPrintView::pageRectForPaper(const QSizeF& paper)
{
    // The margin is taken off on both sides, and the origin stays at zero because rows are placed
    // relative to the printable area.
    return QRectF(0, 0, paper.width() - 2 * Margin, paper.height() - 2 * Margin);
}

std::optional<GenericLogPrintView::Layout> GenericLogPrintView::layoutFor(const QRectF& pageRect,
                                                                          qsizetype entryCount)
{
    // Also refuses NaN and sizes no page has.
    if (!(pageRect.height() >= RowHeight && pageRect.height() < 1e6 && pageRect.width() > 0 &&
          pageRect.width() < 1e6))
        return std::nullopt;
    Layout layout;
    layout.pageRect = pageRect;
    layout.rowsPerPage = int(std::floor(pageRect.height() / RowHeight));
    // Division rounded up: 101 entries at 50 rows give 2 full pages plus 1 for the remainder, and
    // no entries give 0 pages.
    const qsizetype pages =
        entryCount / layout.rowsPerPage + (entryCount % layout.rowsPerPage ? 1 : 0);
    if (pages > std::numeric_limits<int>::max()) return std::nullopt;
    layout.pageCount = int(pages);
    layout.viewSize = QSizeF(pageRect.width(), layout.pageCount * pageRect.height());
    return layout;
}

std::unique_ptr<GenericLogPrintView>
GenericLogPrintView::make(const std::vector<GenericLogEntry>& entries, const QRectF& pageRect)
{
    const auto layout = layoutFor(pageRect, qsizetype(entries.size()));
    if (!layout) return nullptr;
    return std::unique_ptr<GenericLogPrintView>(new GenericLogPrintView(entries, *layout));
}

GenericLogPrintView::GenericLogPrintView(std::vector<GenericLogEntry> entries, const Layout& layout)
    : m_entries(std::move(entries)), m_layout(layout),
      m_font(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    m_font.setPointSizeF(FontSize);
}

void GenericLogPrintView::drawPage(QPainter& painter, int page, qreal pointsToDevice) const
{
    if (page < 0 || page >= m_layout.pageCount) return;
    painter.setFont(m_font);
    painter.setPen(Qt::black);
    const qsizetype first = qsizetype(page) * m_layout.rowsPerPage;
    // The last page may be short, so the end is capped at the entry count: page 2 of 101 entries
    // at 50 rows draws only entry 100.
    const qsizetype end = std::min(first + m_layout.rowsPerPage, qsizetype(m_entries.size()));
    const qreal width = m_layout.pageRect.width() * pointsToDevice;
    const qreal height = RowHeight * pointsToDevice;
    for (qsizetype i = first; i < end; ++i) {
        const QRectF row(0, qreal(i - first) * height, width, height);
        painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         m_entries[size_t(i)].description());
    }
}

bool GenericLogPrintView::print(QPagedPaintDevice& device, int first, int last) const
{
    // A negative or too large last page means the final one. An empty log gets last = -1, so the
    // loop draws nothing.
    if (last < 0 || last >= m_layout.pageCount) last = m_layout.pageCount - 1;
    first = std::max(first, 0);
    QPainter painter;
    if (!painter.begin(&device)) return false;
    // A point is 1/72 inch, so 600 dpi gives about 8.33 units per point. Only the rows need this
    // factor; Qt scales the point-sized font itself.
    const qreal pointsToDevice = device.logicalDpiY() / 72.0;
    for (int page = first; page <= last; ++page) {
        // begin() already opens the first page, so a new one is requested only between pages;
        // otherwise the printout would start with a blank sheet.
        if (page > first && !device.newPage()) {
            painter.end();
            return false;
        }
        drawPage(painter, page, pointsToDevice);
    }
    return painter.end();
}
