#pragma once
// The overlay kinds (four-character codes) and the geometry helpers shared by
// the canvas and its objects. Model rectangles are y-up canvas points; they
// are flipped only when painting and when mapping points.

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace OverlayKind {

constexpr quint32 code(const char (&text)[5])
{
    return (quint32(quint8(text[0])) << 24) | (quint32(quint8(text[1])) << 16) |
           (quint32(quint8(text[2])) << 8) | quint32(quint8(text[3]));
}

constexpr quint32 Text = code("TEXT");
constexpr quint32 Date = code("DATE");
constexpr quint32 Time = code("TIME");
constexpr quint32 Image = code("IMAG");
constexpr quint32 Sensor = code("SNSR");
constexpr quint32 Source = code("SORC");

constexpr bool isTextKind(quint32 kind)
{
    return kind == Text || kind == Date || kind == Time;
}
constexpr bool isKnown(quint32 kind)
{
    return isTextKind(kind) || kind == Image || kind == Sensor || kind == Source;
}
// The kinds a user or a script may create; the picture object is the canvas's own.
constexpr bool isUserKind(quint32 kind)
{
    return isKnown(kind) && kind != Source;
}

// "TEXT" for the code.
QString toText(quint32 kind);
// The code of "TEXT" or "'TEXT'"; none for any other text.
std::optional<quint32> fromText(const QString& text);

} // namespace OverlayKind

namespace OverlayGeometry {

// The smallest rectangle of whole points that contains `rect`; a rectangle
// without area (or with a non-finite side) gives the zero rectangle.
QRectF integralRect(const QRectF& rect);
// A y-up model rectangle in the y-down device of height `height`.
inline QRectF toDevice(const QRectF& r, qreal height)
{
    return QRectF(r.x(), height - r.y() - r.height(), r.width(), r.height());
}
// A device point in the y-up model of height `height`.
inline QPointF toModel(const QPointF& p, qreal height)
{
    return QPointF(p.x(), height - p.y());
}

} // namespace OverlayGeometry
