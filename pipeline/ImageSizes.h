#pragma once
// The size table of the size pop-ups and the limits of sizes taken from
// documents and scripts.

#include <QSizeF>
#include <QString>
#include <QStringList>

namespace ImageSizes {

// The accepted range of a custom size, both ends included.
constexpr int MinimumCustomSide = 16;
constexpr int MaximumCustomSide = 9999;

inline const QString CustomKey = QStringLiteral("IMAGE_SIZE_CUSTOM");

// Each side brought into 0..MaximumCustomSide; what is not a number becomes 0.
QSizeF clamped(const QSizeF& size);

// The localized title of the size: its table entry, else "<w> x <h>".
QString titleForSize(const QSizeF& size);
// The size of a title: its table entry, else two whole numbers around " x ";
// none for any other title.
bool sizeForTitle(const QString& title, QSizeF* size);
// The localized titles of the table, in table order.
QStringList tableTitles();

} // namespace ImageSizes
