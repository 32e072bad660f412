#pragma once
// A log's printout: the lines of the entries as they were when it was made,
// 12-point rows in the fixed system font at 8 points, each page starting at
// its own top with whole rows.

#include "pipeline/GenericLog.h"

#include <QFont>
#include <QRectF>
#include <memory>
#include <optional>

class QPagedPaintDevice;
class QPainter;

class GenericLogPrintView
{
public:
    static constexpr qreal Margin = 36;
    static constexpr qreal RowHeight = 12;
    static constexpr qreal FontSize = 8;

    struct Layout
    {
        QRectF pageRect;
        int rowsPerPage = 0;
        int pageCount = 0;
        // The page width by the height of all pages.
        QSizeF viewSize;
    };

    // The printable rectangle of a sheet of paper (points) less the margins.
    static QRectF pageRectForPaper(const QSizeF& paper);
    // None when the rectangle's height holds no row.
    static std::optional<Layout> layoutFor(const QRectF& pageRect, qsizetype entryCount);
    // None when the rectangle's height holds no row.
    static std::unique_ptr<GenericLogPrintView> make(const std::vector<GenericLogEntry>& entries,
                                                     const QRectF& pageRect);

    const Layout& layout() const { return m_layout; }
    qsizetype entryCount() const { return qsizetype(m_entries.size()); }
    // The fixed system font at 8 points, chosen when the view was made.
    QFont font() const { return m_font; }

    // Paints the rows of one page (0 the first) from the painter's origin;
    // `pointsToDevice` scales points to the painter's device.
    void drawPage(QPainter& painter, int page, qreal pointsToDevice) const;
    // Begins painting on the device, paints the pages first..last (0 the first,
    // -1 the last page) each on a page of its own and ends; false when the
    // device refused to be painted on or to start a page.
    bool print(QPagedPaintDevice& device, int first = 0, int last = -1) const;

private:
    GenericLogPrintView(std::vector<GenericLogEntry> entries, const Layout& layout);

    std::vector<GenericLogEntry> m_entries;
    Layout m_layout;
    QFont m_font;
};
