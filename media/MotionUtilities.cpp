/*
 * Measures how much two pictures differ, sample by sample, with differences up to a noise level
 * ignored. Pictures are first packed so that a plain byte index means the same spot in both.
 * CountMotionSamples then lets a sparse test decide whether the full count is worth its cost, so a
 * still scene is mostly skipped.
 */
#include "media/MotionUtilities.h"

#include <cstdlib>
#include <cstring>
#include <limits>

PackedBitmap::PackedBitmap(int width, int height, int samplesPerPixel)
    : m_width(qMax(0, width)), m_height(qMax(0, height)), m_samplesPerPixel(qMax(0, samplesPerPixel))
{
    // Widened before multiplying, so a large picture does not overflow int.
    m_bytes = QByteArray(qsizetype(m_width) * m_height * m_samplesPerPixel, '\0');
}

PackedBitmap PackedBitmap::fromImage(const QImage& image)
{
    if (image.isNull()) return PackedBitmap();
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    PackedBitmap bitmap(rgb.width(), rgb.height(), 3);
    const qsizetype rowLength = qsizetype(rgb.width()) * 3;
    // Copied row by row because QImage pads its rows to four bytes: a row of 5 RGB pixels takes 16
    // bytes there and 15 here.
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(bitmap.data() + y * rowLength, rgb.constScanLine(y), size_t(rowLength));
    return bitmap;
}

namespace {

bool comparable(const PackedBitmap* first, const PackedBitmap* second)
{
    return first && second && first->width() == second->width() && first->height() == second->height();
}

// n of the first bitmap, never more than either bitmap holds.
qint64 sampleRun(const PackedBitmap& first, const PackedBitmap& second)
{
    const float product = first.width() * first.height() * float(first.samplesPerPixel());
    // The cap keeps the cast within 64 bits. The minimum below matters too: a float is exact only
    // up to 16,777,216, so a large product may be rounded up past the buffers.
    const qint64 n = product >= 9.2e18f ? qint64(9.2e18) : qint64(product);
    return qMin(n, qint64(qMin(first.byteCount(), second.byteCount())));
}

inline bool changed(uchar a, uchar b, qint32 noiseLevel) { return std::abs(int(a) - int(b)) > noiseLevel; }

} // namespace

qint32 CountChangedSamples(const PackedBitmap* first, const PackedBitmap* second, qint32 noiseLevel)
{
    if (!comparable(first, second)) return 0;
    const qint64 n = sampleRun(*first, *second);
    if (n <= 0) return 0;
    const uchar* a = first->data();
    const uchar* b = second->data();
    qint64 count = 0;
    for (qint64 i = 0; i < n; ++i)
        if (changed(a[i], b[i], noiseLevel)) ++count;
    return qint32(qMin<qint64>(count, std::numeric_limits<qint32>::max()));
}

bool SparseChangeExceeds(const PackedBitmap* first, const PackedBitmap* second, qint32 noiseLevel,
                         qint32 limit)
{
    if (!comparable(first, second)) return false;
    // A limit of 4000 gives 100, so the 101st changed sample ends the loop; a limit under 40 gives
    // 0, and one change is enough.
    const qint32 q = limit / 40;
    const qint64 n = sampleRun(*first, *second);
    if (n <= 0) return false;
    const uchar* a = first->data();
    const uchar* b = second->data();
    qint64 count = 0;
    // With three samples a pixel, a step of 40 visits red, green and blue in turn, as 40 leaves 1
    // when divided by 3.
    for (qint64 i = 0; i < n; i += 40) {
        if (changed(a[i], b[i], noiseLevel) && ++count > q) return true;
    }
    return false;
}

qint32 CountMotionSamples(const PackedBitmap* reference, const PackedBitmap* current,
                          qint32 noiseLevel, qint32 threshold)
{
    const qint32 half = threshold / 2;
    if (SparseChangeExceeds(reference, current, noiseLevel, half))
        return CountChangedSamples(reference, current, noiseLevel);
    return 0;
}
