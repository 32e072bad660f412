#pragma once
// Font conversions of the overlay's text objects: a family, a size or a trait
// is changed only when the family offers it, so no style is made up.

#include <QFont>
#include <QString>
#include <QStringList>

namespace OverlayFonts {

constexpr int ItalicTrait = 1;
constexpr int BoldTrait = 2;

// All font families, sorted by plain string comparison.
QStringList families();
// Whether some member of the family has a trait of the mask.
bool doesFontFamilySupportTraits(const QString& family, int mask);
// The family a font is drawn with: a configured alias ("Sans Serif") resolved.
QString resolvedFamily(const QFont& font);
// The font in another family; unchanged when there is no such family.
QFont withFamily(const QFont& font, const QString& family);
// The font at a size brought into 1..1000 points.
QFont withSize(const QFont& font, qreal pointSize);
// The font with or without the trait; unchanged when the family has no member with it.
QFont withBold(const QFont& font, bool bold);
QFont withItalic(const QFont& font, bool italic);
// The inspector's starting font: the message font at 12 points.
QFont messageFont();

} // namespace OverlayFonts
