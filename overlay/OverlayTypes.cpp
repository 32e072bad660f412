/*
 * Converts kind codes to and from four-character text and rounds rectangles outwards to whole
 * points.
 */
#include "overlay/OverlayTypes.h"

#include <cmath>

namespace OverlayKind {

QString toText(quint32 kind)
{
    QString text;
    // Takes the highest byte first, so 0x54455854 gives "TEXT".
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(QChar(char16_t((kind >> shift) & 0xFF)));
    return text;
}

std::optional<quint32> fromText(const QString& text)
{
    QString code = text;
    if (code.size() == 6 && code.startsWith(QLatin1Char('\'')) && code.endsWith(QLatin1Char('\'')))
        code = code.mid(1, 4);
    if (code.size() != 4) return std::nullopt;
    quint32 kind = 0;
    for (const QChar c : code) {
        // Only printable ASCII passes, which also keeps each character within its eight bits.
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) return std::nullopt;
        kind = (kind << 8) | quint32(c.unicode());
    }
    return kind;
}

} // namespace OverlayKind

namespace OverlayGeometry {

QRectF integralRect(const QRectF& rect)
{
    const QRectF r = rect;
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) ||
        !std::isfinite(r.height()) || r.width() <= 0 || r.height() <= 0)
        return QRectF();
    // Rounds the edges, not the size: x 1.2 with width 2.5 ends at 3.7, so the result spans 1 to 4
    // and is 3 wide.
    const qreal left = std::floor(r.left()), top = std::floor(r.top());
    const qreal right = std::ceil(r.right()), bottom = std::ceil(r.bottom());
    return QRectF(left, top, right - left, bottom - top);
}

} // namespace OverlayGeometry
