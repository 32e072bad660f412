#pragma once
// Pictures, 24-bit bitmaps and 32-bit pixel buffers: conversions, quarter-turn
// rotation, scaled copies, size fitting and rectangle centring.
//
// A picture is a QImage. A 24-bit RGB bitmap is a QImage in Format_RGB888
// (bytes red, green, blue; rows from the top, padded to four bytes). The 32-bit
// buffer is our own: four bytes a pixel, a first byte of 0, then red, green,
// blue; it is never wrapped as a QImage, whose 32-bit formats differ in memory.

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QtGlobal>
#include <memory>
#include <vector>

// Bounds of a pixel buffer, in 16-bit signed integers.
struct GWorldRect
{
    qint16 top = 0;
    qint16 left = 0;
    qint16 bottom = 0;
    qint16 right = 0;

    int width() const { return int(right) - int(left); }
    int height() const { return int(bottom) - int(top); }
    bool operator==(const GWorldRect&) const = default;
};

// The 32-bit offscreen pixel buffer (0, R, G, B bytes a pixel, rows from the top).
class PixelBuffer32
{
public:
    // A zero-filled buffer; a rectangle without area gives an empty buffer.
    explicit PixelBuffer32(const GWorldRect& bounds);

    const GWorldRect& bounds() const { return m_bounds; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int rowBytes() const { return m_rowBytes; }
    int pixelSize() const { return 32; }
    uchar* row(int y) { return m_pixels.data() + qsizetype(y) * m_rowBytes; }
    const uchar* row(int y) const { return m_pixels.data() + qsizetype(y) * m_rowBytes; }
    uchar* baseAddress() { return m_pixels.data(); }
    const uchar* baseAddress() const { return m_pixels.data(); }
    qsizetype byteCount() const { return qsizetype(m_pixels.size()); }

private:
    GWorldRect m_bounds;
    int m_width = 0;
    int m_height = 0;
    int m_rowBytes = 0;
    std::vector<uchar> m_pixels;
};

using GWorldPtr = std::unique_ptr<PixelBuffer32>;

namespace ImageStatus {
constexpr int NoErr = 0;
constexpr int ParamErr = -50;   // a size the buffer bounds cannot hold
constexpr int MemFullErr = -108; // the buffer could not be allocated
} // namespace ImageStatus

// Pixel buffers larger than this on a side are not made.
constexpr int MaximumBufferSide = 32767;

// The target size turned to the source's orientation.
QSizeF MatchSizeOrientation(QSizeF source, QSizeF target);

// A buffer of the given bounds erased to white, or none when it cannot be made.
GWorldPtr NewErasedGWorld(const GWorldRect& bounds);

// Rotates by whole quarter turns; other angles copy straight. With no
// destination one is made; a given destination must have the rotated size.
int RotateGWorld(const PixelBuffer32& source, GWorldPtr& destination, int angle);

// Copies the whole source onto the whole destination, scaled (aspect not kept).
void CopyGWorldScaled(const PixelBuffer32& source, PixelBuffer32& destination);

// The picture as a 24-bit RGB bitmap; transparent parts lie over white.
QImage BitmapRepForImage(const QImage& image);

// Makes a buffer of the bitmap's size holding its pixels as 0, R, G, B.
// `gworld` is set only on success.
int GWorldFromBitmapRep(GWorldPtr& gworld, const QImage& bitmap);
int GWorldFromImage(GWorldPtr& gworld, const QImage& image);

// A new 24-bit RGB bitmap of the buffer's size; the first byte of each pixel is dropped.
QImage BitmapRepFromPixMap(const PixelBuffer32& pixMap);

// Fits the source into the target keeping its aspect ratio; the long side is whole.
QSizeF FitSizeKeepingAspect(QSizeF source, QSizeF target);

// A new picture from a buffer, or none for none.
QImage ImageFromPixMap(const PixelBuffer32* pixMap);

// A new picture turned by the angle, or none when no buffer can be made.
QImage RotateImage(const QImage& image, int angle);

// The inner rectangle's size centred in the outer rectangle, origin rounded.
QRectF CenterRectInRect(const QRectF& inner, const QRectF& outer);
