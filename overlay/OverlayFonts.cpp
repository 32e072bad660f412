/*
 * Answers what the font database offers and derives changed copies of a font from it. The changing
 * functions take a font by reference and return a copy, or the font as it was when the request
 * cannot be met. Trait checks go through resolvedFamily first, because a requested family name may
 * be an alias.
 */
#include "overlay/OverlayFonts.h"

#include "overlay/OverlayViewObject.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <algorithm>
#include <cmath>

namespace OverlayFonts {

QStringList families()
{
    QStringList all = QFontDatabase::families();
    std::sort(all.begin(), all.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// One matching style is enough: mask 3 is met by a family with only a bold member, and mask 0
// gives false.
bool doesFontFamilySupportTraits(const QString& family, int mask)
{
    const QStringList styles = QFontDatabase::styles(family);
    for (const QString& style : styles) {
        if ((mask & ItalicTrait) && QFontDatabase::italic(family, style)) return true;
        if ((mask & BoldTrait) && QFontDatabase::bold(family, style)) return true;
    }
    return false;
}

QString resolvedFamily(const QFont& font)
{
    return QFontInfo(font).family();
}

QFont withFamily(const QFont& font, const QString& family)
{
    if (family.isEmpty() || !QFontDatabase::hasFamily(family)) return font;
    QFont f = font;
    f.setFamily(family);
    // The traits were carried over from the old family and are dropped if the new one lacks them.
    if (f.bold() && !doesFontFamilySupportTraits(resolvedFamily(f), BoldTrait)) f.setBold(false);
    if (f.italic() && !doesFontFamilySupportTraits(resolvedFamily(f), ItalicTrait))
        f.setItalic(false);
    return f;
}

QFont withSize(const QFont& font, qreal pointSize)
{
    // NaN would pass through std::clamp unchanged.
    if (!std::isfinite(pointSize)) return font;
    QFont f = font;
    f.setPointSizeF(std::clamp(pointSize, 1.0, OverlayViewObject::MaximumFontSize));
    return f;
}

QFont withBold(const QFont& font, bool bold)
{
    if (bold && !doesFontFamilySupportTraits(resolvedFamily(font), BoldTrait)) return font;
    QFont f = font;
    f.setBold(bold);
    return f;
}

QFont withItalic(const QFont& font, bool italic)
{
    if (italic && !doesFontFamilySupportTraits(resolvedFamily(font), ItalicTrait)) return font;
    QFont f = font;
    f.setItalic(italic);
    return f;
}

QFont messageFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(12);
    return f;
}

} // namespace OverlayFonts
