#pragma once
// The text forms of rectangles and sizes kept in documents and settings:
// "{{x, y}, {w, h}}" and "{w, h}". Unreadable text reads as zero.

#include <QRectF>
#include <QSizeF>
#include <QString>

namespace Geometry {

QString stringFromRect(const QRectF& rect);
QRectF rectFromString(const QString& text);
QString stringFromSize(const QSizeF& size);
QSizeF sizeFromString(const QString& text);

} // namespace Geometry
