/*
 * Converts pictures to and from 32-bit buffers, and rotates, scales and fits them. Pictures are
 * first flattened to 24-bit RGB over white, then copied into a buffer whose pixels are 0, R, G, B;
 * the way back drops the first byte. RotateImage chains these steps: bitmap, source buffer,
 * rotated buffer, new picture. The functions share no state, and failure shows as a null buffer, a
 * null image or a status code. Buffer bounds are 16-bit, so picture sizes are checked before they
 * are narrowed.
 */
#include "media/ImageUtilities.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

PixelBuffer32::PixelBuffer32(const GWorldRect& bounds) : m_bounds(bounds)
{
    // Reversed bounds count as empty instead of giving a negative size.
    m_width = qMax(0, bounds.width());
    m_height = qMax(0, bounds.height());
    m_rowBytes = m_width * 4;
    // Widened before multiplying: 16-bit bounds allow 65535 by 65535 pixels, whose byte count does
    // not fit in an int.
    m_pixels.assign(size_t(m_rowBytes) * size_t(m_height), 0);
}

QSizeF MatchSizeOrientation(QSizeF source, QSizeF target)
{
    // A square source counts as portrait. A 640×480 source turns a 600×800 target into 800×600; a
    // target that already lies the same way is returned as it is.
    const bool sourceLandscape = source.height() < source.width();
    const bool exchange = sourceLandscape ? target.width() < target.height()
                                          : target.width() >= target.height();
    return exchange ? QSizeF(target.height(), target.width()) : target;
}

namespace {

GWorldPtr makeBuffer(const GWorldRect& bounds)
{
    // Reversed bounds are refused here, while an empty rectangle still gives a buffer with no
    // pixels.
    if (bounds.width() < 0 || bounds.height() < 0) return nullptr;
    try {
        return std::make_unique<PixelBuffer32>(bounds);
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes a null result, which callers report as MemFullErr or pass
        // on.
        return nullptr;
    }
}

bool fitsBounds(qint64 width, qint64 height)
{
    // Takes 64-bit sides so that the comparison comes before any narrowing to the 16-bit fields of
    // GWorldRect.
    return width >= 0 && height >= 0 && width <= MaximumBufferSide && height <= MaximumBufferSide;
}

} // namespace

GWorldPtr NewErasedGWorld(const GWorldRect& bounds)
{
    GWorldPtr buffer = makeBuffer(bounds);
    if (!buffer) return nullptr;
    // White: red, green and blue at full value behind a zero first byte.
    for (int y = 0; y < buffer->height(); ++y) {
        uchar* p = buffer->row(y);
        for (int x = 0; x < buffer->width(); ++x, p += 4) {
            p[0] = 0;
            p[1] = p[2] = p[3] = 0xFF;
        }
    }
    return buffer;
}

int RotateGWorld(const PixelBuffer32& source, GWorldPtr& destination, int angle)
{
    // Full turns drop out: 450 becomes 90 and -450 becomes -90, which is why both signs are tested
    // below. An angle such as 45 matches no case and copies straight.
    const int a = angle % 360; // keeps the sign of the angle
    const GWorldRect& sb = source.bounds();
    const bool quarter = a == 90 || a == -90 || a == 270 || a == -270;
    // The fields run top, left, bottom, right, so this swaps the axes: a source 4 wide and 2 high
    // gives bounds 2 wide and 4 high.
    const GWorldRect rotated = quarter ? GWorldRect{sb.left, sb.top, sb.right, sb.bottom} : sb;
    const int W = source.width();
    const int H = source.height();

    if (!destination) {
        destination = NewErasedGWorld(rotated);
        if (!destination) return ImageStatus::MemFullErr;
    }
    PixelBuffer32& dst = *destination;
    // A destination of another size would be written out of its bounds.
    if (dst.width() != (quarter ? H : W) || dst.height() != (quarter ? W : H)) return ImageStatus::ParamErr;

    for (int y = 0; y < H; ++y) {
        const uchar* s = source.row(y);
        for (int x = 0; x < W; ++x, s += 4) {
            int dx = x;
            int dy = y;
            if (a == 90 || a == -270) {
                // Clockwise: in a source 4 wide and 2 high, the top left pixel (0, 0) lands at (1,
                // 0), the top right of the result.
                dx = H - 1 - y;
                dy = x;
            } else if (a == 270 || a == -90) {
                // Counterclockwise: the same pixel (0, 0) lands at (0, 3), the bottom left.
                dx = y;
                dy = W - 1 - x;
            } else if (a == 180 || a == -180) {
                dx = W - 1 - x;
                dy = H - 1 - y;
            }
            std::memcpy(dst.row(dy) + qsizetype(dx) * 4, s, 4);
        }
    }
    return ImageStatus::NoErr;
}

void CopyGWorldScaled(const PixelBuffer32& source, PixelBuffer32& destination)
{
    const int dw = destination.width();
    const int dh = destination.height();
    const int sw = source.width();
    const int sh = source.height();
    // The destination is whitened before the source is read, so the two must be different buffers.
    // With an empty source this white is the final result.
    for (int y = 0; y < dh; ++y) {
        uchar* d = destination.row(y);
        for (int x = 0; x < dw; ++x, d += 4) {
            d[0] = 0;
            d[1] = d[2] = d[3] = 0xFF;
        }
    }
    // Also keeps the axis helper from being given a source length of zero, for which its upper
    // limit would be negative.
    if (sw <= 0 || sh <= 0) return;

    // Bilinear, in 16.16 fixed point, sampling at pixel centres.
    auto axis = [](int dstLength, int srcLength, std::vector<int>& index, std::vector<int>& weight) {
        index.resize(size_t(dstLength));
        weight.resize(size_t(dstLength));
        for (int i = 0; i < dstLength; ++i) {
            // Maps the centre of a destination pixel to a source position, less half a pixel.
            // Going from 2 to 4 pixels gives -0.25, 0.25, 0.75 and 1.25; clamping makes the ends 0
            // and 1, so edge pixels repeat instead of reading outside the row.
            const qint64 pos = ((2 * qint64(i) + 1) * srcLength * 65536) / (2 * qint64(dstLength)) - 32768;
            const qint64 clamped = qBound(qint64(0), pos, qint64(srcLength - 1) * 65536);
            index[size_t(i)] = int(clamped >> 16);
            weight[size_t(i)] = int(clamped & 0xFFFF);
        }
    };
    std::vector<int> xi, xw, yi, yw;
    axis(dw, sw, xi, xw);
    axis(dh, sh, yi, yw);
    for (int y = 0; y < dh; ++y) {
        const int y0 = yi[size_t(y)];
        // At the last row the neighbour would lie past the buffer, so the row is paired with
        // itself; columns do the same.
        const int y1 = qMin(y0 + 1, sh - 1);
        const qint64 fy = yw[size_t(y)];
        const uchar* r0 = source.row(y0);
        const uchar* r1 = source.row(y1);
        uchar* d = destination.row(y);
        for (int x = 0; x < dw; ++x, d += 4) {
            const int x0 = xi[size_t(x)];
            const int x1 = qMin(x0 + 1, sw - 1);
            const qint64 fx = xw[size_t(x)];
            d[0] = 0;
            for (int c = 1; c < 4; ++c) {
                const qint64 top = r0[x0 * 4 + c] * (65536 - fx) + r0[x1 * 4 + c] * fx;
                const qint64 bottom = r1[x0 * 4 + c] * (65536 - fx) + r1[x1 * 4 + c] * fx;
                // Two 16-bit weights make a 32-bit fraction, hence the 64-bit sums and the shift
                // by 32. Adding half rounds to nearest: a quarter of the way from 0 to 255 is
                // 63.75 and gives 64.
                const qint64 value = (top * (65536 - fy) + bottom * fy + (qint64(1) << 31)) >> 32;
                d[c] = uchar(qBound(qint64(0), value, qint64(255)));
            }
        }
    }
}

QImage BitmapRepForImage(const QImage& image)
{
    if (image.isNull()) return QImage();
    if (image.format() == QImage::Format_RGB888) return image;
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB888);

    // This format keeps colours unmultiplied by alpha, as the blend below expects; premultiplied
    // ones would be scaled twice.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage bitmap(argb.size(), QImage::Format_RGB888);
    if (bitmap.isNull()) return QImage();
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* d = bitmap.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            const int alpha = qAlpha(s[x]);
            // Blends over white, with 127 added for rounding. Black at alpha 128 gives (0 + 255 ×
            // 127 + 127) / 255 = 127, and alpha 0 gives 255.
            auto over = [alpha](int c) { return uchar((c * alpha + 255 * (255 - alpha) + 127) / 255); };
            d[3 * x] = over(qRed(s[x]));
            d[3 * x + 1] = over(qGreen(s[x]));
            d[3 * x + 2] = over(qBlue(s[x]));
        }
    }
    return bitmap;
}

int GWorldFromBitmapRep(GWorldPtr& gworld, const QImage& bitmapIn)
{
    const QImage bitmap = BitmapRepForImage(bitmapIn);
    if (bitmap.isNull()) return ImageStatus::ParamErr;
    const int w = bitmap.width();
    const int h = bitmap.height();
    // Must come before the casts to qint16 below, which would wrap for a side above 32767.
    if (!fitsBounds(w, h)) return ImageStatus::ParamErr;
    GWorldPtr buffer = makeBuffer(GWorldRect{0, 0, qint16(h), qint16(w)});
    if (!buffer) return ImageStatus::MemFullErr;
    for (int y = 0; y < h; ++y) {
        // Each row is fetched anew because bitmap rows are padded to four bytes: 5 pixels take 15
        // bytes in a 16-byte row.
        const uchar* s = bitmap.constScanLine(y);
        uchar* d = buffer->row(y);
        for (int x = 0; x < w; ++x, s += 3, d += 4) {
            d[0] = 0;
            d[1] = s[0];
            d[2] = s[1];
            d[3] = s[2];
        }
    }
    gworld = std::move(buffer);
    return ImageStatus::NoErr;
}

int GWorldFromImage(GWorldPtr& gworld, const QImage& image)
{
    const QImage bitmap = BitmapRepForImage(image);
    if (bitmap.isNull()) return ImageStatus::ParamErr;
    // The bitmap is already RGB888, so the second conversion inside returns it unchanged.
    return GWorldFromBitmapRep(gworld, bitmap);
}

QImage BitmapRepFromPixMap(const PixelBuffer32& pixMap)
{
    const int w = pixMap.width();
    const int h = pixMap.height();
    QImage bitmap(w, h, QImage::Format_RGB888);
    if (bitmap.isNull()) return bitmap;
    for (int y = 0; y < h; ++y) {
        const uchar* s = pixMap.row(y);
        uchar* d = bitmap.scanLine(y);
        for (int x = 0; x < w; ++x, s += 4, d += 3) {
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
        }
    }
    return bitmap;
}

QSizeF FitSizeKeepingAspect(QSizeF source, QSizeF target)
{
    // Sides beyond what a float counts exactly are no sizes a picture can have;
    // clamping them keeps the stepping loop short and exact.
    auto side = [](double v) {
        constexpr double Largest = 16777216.0;
        // Zero, negative, infinite and NaN sides become 0, so an unusable target side leads to an
        // empty fit.
        return std::isfinite(v) && v > 0 ? float(qMin(v, Largest)) : 0.0f;
    };
    if (!std::isfinite(source.width()) || !std::isfinite(source.height()) || source.width() < 0 ||
        source.height() < 0)
        return QSizeF(0, 0);
    const float sw = side(source.width());
    const float sh = side(source.height());
    if (sw == 0 && sh == 0) return QSizeF(0, 0);
    const float tw = side(target.width());
    const float th = side(target.height());

    // The largest whole w not above `longSide` with ratio × w not above `shortSide`,
    // as stepping down by one from `longSide` finds it.
    auto fit = [](float ratio, float longSide, float shortSide) -> qint64 {
        // A fractional side is cut to a whole number first, as the result must be whole along this
        // axis.
        const qint64 top = qint64(longSide);
        qint64 w = top;
        if (ratio > 0) {
            // Starts just above the quotient instead of at the top, then lets the loops settle the
            // float rounding. Source 1600×1200 in target 800×500: ratio 0.75, start 668, stepping
            // down to 666, so the result is 666×499.5. The bound is compared as a double because a
            // tiny ratio can make it too large for an integer.
            const double bound = std::floor(double(shortSide) / double(ratio)) + 2;
            if (bound < double(top)) w = qint64(bound);
        }
        while (w < top && ratio * float(w + 1) <= shortSide) ++w;
        while (ratio * float(w) > shortSide) --w;
        return w;
    };
    if (sh < sw) {
        // The shorter side is divided by the longer, so the ratio stays below 1 and the divisor is
        // above zero.
        const float ratio = sh / sw;
        const qint64 w = fit(ratio, tw, th);
        return QSizeF(float(w), ratio * float(w));
    }
    // Here the height is at least the width and not both are zero, so the divisor is above zero. A
    // source of zero width gives ratio 0 and keeps the full target height.
    const float ratio = sw / sh;
    const qint64 h = fit(ratio, th, tw);
    return QSizeF(ratio * float(h), float(h));
}

QImage ImageFromPixMap(const PixelBuffer32* pixMap)
{
    if (!pixMap) return QImage();
    return BitmapRepFromPixMap(*pixMap);
}

QImage RotateImage(const QImage& image, int angle)
{
    GWorldPtr source;
    // The status is not needed: the pointer stays null on failure, including for a null picture.
    GWorldFromBitmapRep(source, BitmapRepForImage(image));
    if (!source) return QImage();
    GWorldPtr destination;
    RotateGWorld(*source, destination, angle);
    // Frees the unrotated pixels before the result bitmap is allocated, which lowers peak memory.
    source.reset();
    if (!destination) return QImage();
    return ImageFromPixMap(destination.get());
}

QRectF CenterRectInRect(const QRectF& inner, const QRectF& outer)
{
    // Halves round away from zero: a width of 100 in an outer width of 201 from 0 starts at 50.5,
    // rounded to 51. An inner rectangle larger than the outer one gets an origin before the outer
    // edge, and its size is kept.
    const float x = float(outer.x()) + float(outer.width()) * 0.5f - float(inner.width()) * 0.5f;
    const float y = float(outer.y()) + float(outer.height()) * 0.5f - float(inner.height()) * 0.5f;
    return QRectF(std::round(x), std::round(y), inner.width(), inner.height());
}
