/*
 * Converts colours, pictures, text attributes and rectangles between the overlay objects and their
 * archive form. Decoding trusts no input: a bad value is reported to the reader with its context
 * and gives nullopt, while an odd size or alignment is brought into range instead. Since failures
 * collect in the shared reader, a caller can decode several values and look at the outcome once.
 */
#include "overlay/OverlayArchive.h"

#include "overlay/OverlayViewObject.h"
#include "platform/Geometry.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <cmath>
#include <mutex>

namespace OverlayArchive {

namespace {
const QString FamilyKey = QStringLiteral("family");
const QString PointSizeKey = QStringLiteral("pointSize");
const QString BoldKey = QStringLiteral("bold");
const QString ItalicKey = QStringLiteral("italic");
const QString ForegroundKey = QStringLiteral("foregroundColor");
const QString AlignmentKey = QStringLiteral("alignment");
const QString UnderlineKey = QStringLiteral("underline");
} // namespace

void registerClasses()
{
    // Repeated calls, also from several threads, register the class once.
    static std::once_flag once;
    std::call_once(once, [] {
        Archive::registerClass(QStringLiteral("OverlayViewObject"), &OverlayViewObject::decode);
    });
}

QCborValue encodeColor(const QColor& color)
{
    // A colour may be held in another model such as HSV; converting first makes the four stored
    // numbers red, green, blue and alpha, each 0 to 1.
    const QColor rgb = color.toRgb();
    return QCborArray{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

std::optional<QColor> decodeColor(const QCborValue& value, ArchiveReader& reader,
                                  const QString& context)
{
    const QCborArray array = value.toArray();
    bool valid = value.isArray() && array.size() == 4;
    float components[4] = {};
    for (qsizetype i = 0; valid && i < 4; ++i) {
        const QCborValue c = array.at(i);
        // Integers are accepted beside doubles, so [1, 0, 0, 1] reads as opaque red. Other types
        // become NaN, which fails the range test below.
        const double v = c.isDouble() ? c.toDouble() : c.isInteger() ? double(c.toInteger()) : NAN;
        valid = v >= 0 && v <= 1; // false for NaN
        components[i] = float(v);
    }
    if (!valid) {
        reader.fail(QStringLiteral("%1: not a colour").arg(context));
        return std::nullopt;
    }
    return QColor::fromRgbF(components[0], components[1], components[2], components[3]);
}

QCborValue encodeImage(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(picture);
    return bytes;
}

std::optional<QImage> decodeImage(const QCborValue& value, ArchiveReader& reader,
                                  const QString& context)
{
    if (!value.isByteArray()) {
        reader.fail(QStringLiteral("%1: expected picture data").arg(context));
        return std::nullopt;
    }
    QByteArray bytes = value.toByteArray();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader imageReader(&buffer);
    // Asks for the size before the pixels are decoded, so an oversized picture is refused without
    // allocating memory for it. A picture whose size cannot be told is refused as well.
    const QSize size = imageReader.size();
    QImage picture;
    if (size.isValid() && size.width() <= MaximumPictureSide && size.height() <= MaximumPictureSide)
        picture = imageReader.read();
    if (picture.isNull()) {
        reader.fail(QStringLiteral("%1: the picture cannot be read").arg(context));
        return std::nullopt;
    }
    return picture;
}

QCborValue encodeTextAttributes(const TextAttributes& a)
{
    QCborMap font;
    font.insert(FamilyKey, a.font.family());
    font.insert(PointSizeKey, a.font.pointSizeF());
    font.insert(BoldKey, a.font.bold());
    font.insert(ItalicKey, a.font.italic());
    QCborMap map;
    map.insert(QStringLiteral("font"), font);
    // An invalid colour stands for none set; it is left out, and decoding then leaves the
    // foreground at its initial value.
    if (a.foreground.isValid()) map.insert(ForegroundKey, encodeColor(a.foreground));
    map.insert(AlignmentKey, a.alignment);
    map.insert(UnderlineKey, a.underline);
    return map;
}

// Starts from default attributes and overrides what the map holds, so older or partial maps still
// decode. A wrong outer type fails at once; later faults are gathered in the reader and tested at
// the end.
std::optional<TextAttributes> decodeTextAttributes(const ArchiveValue& value, ArchiveReader& reader,
                                                   const QString& context)
{
    if (!value.isMap()) {
        reader.fail(QStringLiteral("%1: expected text attributes").arg(context));
        return std::nullopt;
    }
    const DictReader dict(value, reader, context);
    TextAttributes a;
    a.font = OverlayViewObject::defaultFont();
    if (const auto font = dict.dictionary(QStringLiteral("font"))) {
        if (const auto family = font->string(FamilyKey)) a.font.setFamily(*family);
        if (const auto size = font->number(PointSizeKey)) {
            // Tested apart because qBound gives no useful answer for NaN. A finite size is limited
            // instead: 0 becomes 1 point.
            if (!std::isfinite(*size))
                reader.fail(QStringLiteral("%1.font: not a font size").arg(context));
            else
                a.font.setPointSizeF(qBound(1.0, *size, OverlayViewObject::MaximumFontSize));
        }
        if (const auto bold = font->boolean(BoldKey)) a.font.setBold(*bold);
        if (const auto italic = font->boolean(ItalicKey)) a.font.setItalic(*italic);
    }
    if (dict.has(ForegroundKey)) {
        if (const auto color = decodeColor(dict.raw(ForegroundKey), reader,
                                           context + QLatin1Char('.') + ForegroundKey))
            a.foreground = *color;
    }
    // Values outside 0 to 2 fall back to 0, and the range test comes before the narrowing to 32
    // bits.
    if (const auto alignment = dict.integer(AlignmentKey))
        a.alignment = (*alignment >= 0 && *alignment <= 2) ? qint32(*alignment) : 0;
    if (const auto underline = dict.boolean(UnderlineKey)) a.underline = *underline;
    // Also true when the reader had failed before this call, so attributes are returned only from
    // an archive without errors so far.
    if (reader.failed()) return std::nullopt;
    return a;
}

// Reads a rectangle written as "{{x, y}, {width, height}}". A missing entry gives nullopt without
// a failure reported here, so the caller decides whether it is needed.
std::optional<QRectF> decodeRect(const DictReader& dict, const QString& key, const QString& context)
{
    const auto text = dict.string(key);
    if (!text) return std::nullopt;
    // The parser reads unreadable text as zero; a rectangle that is not the zero
    // rectangle must therefore show in the text.
    static const QRegularExpression zero(QStringLiteral(
        R"(^\s*\{\s*\{\s*[-+]?0*\.?0*\s*,\s*[-+]?0*\.?0*\s*\}\s*,\s*\{\s*[-+]?0*\.?0*\s*,\s*[-+]?0*\.?0*\s*\}\s*\}\s*$)"));
    const QRectF r = Geometry::rectFromString(*text);
    // The origin may be negative but the size may not. NaN fails these comparisons and is refused
    // with the rest.
    const bool inRange = std::abs(r.x()) <= MaximumCoordinate &&
                         std::abs(r.y()) <= MaximumCoordinate && r.width() >= 0 &&
                         r.height() >= 0 && r.width() <= MaximumCoordinate &&
                         r.height() <= MaximumCoordinate;
    // "{{0, 0}, {0, 0}}" passes because its text matches the zero pattern; "abc" also parses to
    // the zero rectangle but does not match, and fails.
    if (!inRange || (r == QRectF() && !zero.match(*text).hasMatch())) {
        dict.reader().fail(QStringLiteral("%1.%2: not a rectangle").arg(context, key));
        return std::nullopt;
    }
    return r;
}

} // namespace OverlayArchive
