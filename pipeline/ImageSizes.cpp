/*
 * Translates between picture sizes and the titles shown for them, using one table for both
 * directions. Known sizes carry a localized name; others are written as width and height around an
 * "x", and such text is parsed back and limited to the permitted range.
 */
#include "pipeline/ImageSizes.h"

#include "platform/Strings.h"

#include <cmath>

namespace {
struct Entry
{
    // A key, not a title: it is localized on each call.
    const char* key;
    int width;
    int height;
};
// The order is that of tableTitles(). Each size occurs once, so a search by size has one possible
// match. The natural size is entered as 0 by 0.
constexpr Entry Table[] = {
    {"IMAGE_SIZE_NATURAL", 0, 0},
    {"IMAGE_SIZE_NTSC_FULL", 640, 480},
    {"IMAGE_SIZE_NTSC_HALF", 320, 240},
    {"IMAGE_SIZE_NTSC_QUARTER", 160, 120},
    {"IMAGE_SIZE_DVNTSC_FULL", 720, 480},
    {"IMAGE_SIZE_DVNTSC_HALF", 360, 240},
    {"IMAGE_SIZE_DVNTSC_QUARTER", 180, 120},
    {"IMAGE_SIZE_PAL_FULL", 768, 576},
    {"IMAGE_SIZE_PAL_HALF", 384, 288},
    {"IMAGE_SIZE_PAL_QUARTER", 192, 144},
    {"IMAGE_SIZE_DVPAL_FULL", 720, 576},
    {"IMAGE_SIZE_DVPAL_HALF", 360, 288},
    {"IMAGE_SIZE_DVPAL_QUARTER", 180, 144},
};

// Negative, infinite and NaN sides become 0; larger ones stop at the maximum.
double clampSide(double v)
{
    if (!std::isfinite(v) || v < 0) return 0;
    return std::min(v, double(ImageSizes::MaximumCustomSide));
}
} // namespace

namespace ImageSizes {

// Each side is limited by itself, so the proportions may change.
QSizeF clamped(const QSizeF& size)
{
    return QSizeF(clampSide(size.width()), clampSide(size.height()));
}

QString titleForSize(const QSizeF& size)
{
    // The comparison is exact: 640.5 by 480 matches no entry and, with its fraction cut, is titled
    // "640 x 480".
    for (const auto& e : Table)
        if (size.width() == e.width && size.height() == e.height)
            return Strings::localized(QLatin1String(e.key));
    return QStringLiteral("%1 x %2").arg(int(size.width())).arg(int(size.height()));
}

// Writes to the size only on success, so a caller's value survives a title that cannot be read.
bool sizeForTitle(const QString& title, QSizeF* size)
{
    for (const auto& e : Table) {
        if (title == Strings::localized(QLatin1String(e.key))) {
            *size = QSizeF(e.width, e.height);
            return true;
        }
    }
    // The blanks around the "x" are required: "800 x 600" gives two parts, "800x600" only one and
    // is refused.
    const QStringList parts = title.split(QStringLiteral(" x "));
    if (parts.size() != 2) return false;
    bool okW = false, okH = false;
    const int w = parts[0].trimmed().toInt(&okW);
    const int h = parts[1].trimmed().toInt(&okH);
    // Text that is not a whole number is refused, but a negative one is accepted and clamped: "-5
    // x 600" gives 0 by 600.
    if (!okW || !okH) return false;
    *size = clamped(QSizeF(w, h));
    return true;
}

QStringList tableTitles()
{
    QStringList titles;
    for (const auto& e : Table)
        titles << Strings::localized(QLatin1String(e.key));
    return titles;
}

} // namespace ImageSizes
