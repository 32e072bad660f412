/*
 * Turns encoded picture bytes into a QImage after a chain of checks: not empty, a format on the
 * list, not cut short, and not too large. The pixels are read after all of these have passed. The
 * check for cut-short data picks a walker by the leading bytes, and the walkers test lengths
 * themselves because the byte view they share does not. A failure returns a null image and, if the
 * caller gave a place for it, a localized reason.
 */
#include "platform/PictureDecoder.h"

#include "platform/Strings.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <cstring>

namespace {

struct Bytes
{
    const uchar* p;
    qsizetype n;

    // No bounds check: the caller must know that i + 1, or i + 3 for le32, lies inside the data.
    // The bytes 34 12 (hex) give 0x1234.
    quint32 le16(qsizetype i) const { return quint32(p[i]) | quint32(p[i + 1]) << 8; }
    quint32 le32(qsizetype i) const { return le16(i) | le16(i + 2) << 16; }
    bool startsWith(const char* magic, qsizetype length) const
    {
        return n >= length && memcmp(p, magic, size_t(length)) == 0;
    }
};

// Walks the marker segments and the entropy-coded data of each scan up to the
// end-of-image marker; trailing bytes after it are allowed.
bool jpegWhole(const Bytes& b)
{
    // Starts behind the two-byte start marker that isWhole has matched.
    qsizetype i = 2;
    for (;;) {
        // Anything between segments is skipped up to the next marker, as readers do.
        while (i < b.n && b.p[i] != 0xFF)
            ++i;
        // A marker may be preceded by several 0xFF fill bytes.
        while (i < b.n && b.p[i] == 0xFF)
            ++i;
        if (i >= b.n) return false;
        const uchar marker = b.p[i++];
        if (marker == 0xD9) return true;
        if (marker == 0xD8) return false;
        // These markers stand alone; reading a length after them would misinterpret the bytes that
        // follow.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (i + 2 > b.n) return false;
        // The length is big-endian and counts its own two bytes: 00 10 (hex) moves 16 bytes on, 14
        // of them content.
        const qsizetype length = qsizetype(b.p[i]) << 8 | b.p[i + 1];
        if (length < 2 || i + length > b.n) return false;
        i += length;
        if (marker != 0xDA) continue;
        // Scan data: 0xFF is followed by a stuffed 0, a restart marker or the next marker.
        for (;;) {
            while (i < b.n && b.p[i] != 0xFF)
                ++i;
            if (i + 1 >= b.n) return false;
            const uchar next = b.p[i + 1];
            // Any other value ends the scan with i still on the 0xFF, where the outer loop picks
            // the marker up.
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                i += 2;
            else if (next == 0xFF)
                ++i;
            else
                break;
        }
    }
}

// The file size and the pixel rows that the headers declare must be there.
bool bmpWhole(const Bytes& b)
{
    // The 14-byte file header and the shortest picture header, 12 bytes, make 26.
    if (b.n < 26) return false;
    const qint64 fileSize = b.le32(2);
    const qint64 pixelOffset = b.le32(10);
    const quint32 headerSize = b.le32(14);
    if (fileSize > b.n || pixelOffset > b.n) return false;
    qint64 width = 0, height = 0, bitCount = 0, compression = 0, imageSize = 0;
    if (headerSize == 12) {
        width = b.le16(18);
        height = b.le16(20);
        bitCount = b.le16(24);
    } else if (headerSize >= 40 && b.n >= 38) {
        // Read as signed, since a negative height marks rows stored from the top down.
        width = qint32(b.le32(18));
        height = qint32(b.le32(22));
        bitCount = b.le16(28);
        compression = b.le32(30);
        imageSize = b.le32(34);
    } else {
        return headerSize >= 16; // other headers: their reader decides
    }
    if (imageSize > b.n) return false;
    height = qAbs(height);
    if (width < 0 || width > b.n * 8 || height > b.n) return false;
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (uncompressed) {
        // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, which gives 32 bytes.
        // Bounding one row first also limits the product below.
        const qint64 rowBytes = (width * bitCount + 31) / 32 * 4;
        if (rowBytes > b.n) return false;
        return pixelOffset + rowBytes * height <= b.n;
    }
    // Compressed rows have no predictable length, so the declared size decides; a declared 0 adds
    // nothing to the offset check.
    return pixelOffset + imageSize <= b.n;
}

// The data blocks of the first picture must end before the bytes do.
bool gifWhole(const Bytes& b)
{
    if (b.n < 13) return false;
    qsizetype i = 13;
    // The low three bits give the colour table's size: flags 0x81 mean 4 entries of 3 bytes, so 12
    // bytes are skipped.
    if (b.p[10] & 0x80) i += 3 * (qsizetype(1) << ((b.p[10] & 7) + 1));
    auto skipBlocks = [&b, &i]() {
        for (;;) {
            if (i >= b.n) return false;
            const qsizetype length = b.p[i++];
            if (length == 0) return true;
            // This may step past the end; the check at the top of the loop then reports the data
            // as cut short.
            i += length;
        }
    };
    for (;;) {
        if (i >= b.n) return false;
        const uchar introducer = b.p[i++];
        if (introducer == 0x21) {
            ++i; // the extension's label
            if (!skipBlocks()) return false;
        } else if (introducer == 0x2C) {
            // Nine descriptor bytes and the code size must be present before the flags are read.
            if (i + 10 > b.n) return false;
            const uchar flags = b.p[i + 8];
            i += 9;
            if (flags & 0x80) i += 3 * (qsizetype(1) << ((flags & 7) + 1));
            ++i; // the code size
            return skipBlocks();
        } else {
            return false; // the trailer before any picture, or not a block
        }
    }
}

QString text(const char* key)
{
    return Strings::localized(QLatin1String(key));
}

} // namespace

namespace PictureDecoder {

QStringList formats()
{
    return {QStringLiteral("jpeg"), QStringLiteral("png"),  QStringLiteral("tiff"),
            QStringLiteral("bmp"),  QStringLiteral("webp"), QStringLiteral("gif")};
}

QStringList mimeTypes()
{
    return {QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
            QStringLiteral("image/tiff"), QStringLiteral("image/bmp"),
            QStringLiteral("image/webp"), QStringLiteral("image/gif")};
}

bool isWhole(const QByteArray& bytes)
{
    const Bytes b{reinterpret_cast<const uchar*>(bytes.constData()), bytes.size()};
    if (b.startsWith("\xFF\xD8", 2)) return jpegWhole(b);
    if (b.startsWith("BM", 2)) return bmpWhole(b);
    if (b.startsWith("GIF87a", 6) || b.startsWith("GIF89a", 6)) return gifWhole(b);
    // Other formats are not walked; damage in them shows up when the reader fails to decode.
    return true;
}

QImage decode(const QByteArray& bytes, QString* error)
{
    auto fail = [error](const char* key) {
        if (error) *error = text(key);
        return QImage();
    };
    if (bytes.isEmpty()) return fail("PICTURE_EMPTY");
    // QBuffer takes a pointer to a mutable array; this copy shares the caller's bytes.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(AllocationLimitMB);
    const QString format = QString::fromLatin1(reader.format()).toLower();
    if (!formats().contains(format == QLatin1String("tif") ? QStringLiteral("tiff") : format))
        return fail("PICTURE_UNKNOWN_FORMAT");
    if (!isWhole(bytes)) return fail("PICTURE_CUT_SHORT");
    const QSize size = reader.size();
    // Estimated at four bytes a pixel, in 64 bits so that the product cannot overflow an int:
    // 10000 x 10000 needs 400,000,000 bytes. A size the reader cannot tell skips this check.
    if (size.isValid() &&
        qint64(size.width()) * size.height() * 4 > qint64(AllocationLimitMB) * 1024 * 1024)
        return fail("PICTURE_TOO_LARGE");
    QImage picture = reader.read();
    if (picture.isNull()) return fail("PICTURE_DAMAGED");
    return picture;
}

bool canRead(const QString& path)
{
    QImageReader reader(path);
    // The content decides, so a wrong file extension does no harm. True promises a listed format,
    // not that decode will succeed.
    reader.setDecideFormatFromContent(true);
    const QString format = QString::fromLatin1(reader.format()).toLower();
    return formats().contains(format == QLatin1String("tif") ? QStringLiteral("tiff") : format);
}

} // namespace PictureDecoder
