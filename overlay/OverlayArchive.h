#pragma once
// The archive forms of the overlay's platform values (colours, pictures, text
// attributes) and the overlay's archived classes. Reading is strict: a value
// of a wrong form fails the read with an error text.

#include "platform/Archive.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <optional>

struct TextAttributes;

namespace OverlayArchive {

// Rectangles and sizes beyond this (in points) are refused when read.
constexpr double MaximumCoordinate = 1e6;
// Pictures larger than this on a side are refused when read.
constexpr int MaximumPictureSide = 32767;

void registerClasses();

QCborValue encodeColor(const QColor& color);
std::optional<QColor> decodeColor(const QCborValue& value, ArchiveReader& reader,
                                  const QString& context);
QCborValue encodeImage(const QImage& picture);
std::optional<QImage> decodeImage(const QCborValue& value, ArchiveReader& reader,
                                  const QString& context);
QCborValue encodeTextAttributes(const TextAttributes& attributes);
std::optional<TextAttributes> decodeTextAttributes(const ArchiveValue& value, ArchiveReader& reader,
                                                   const QString& context);
// A rectangle text read back; a text that is not a finite rectangle within
// the bounds above fails the read.
std::optional<QRectF> decodeRect(const DictReader& dict, const QString& key,
                                 const QString& context);

} // namespace OverlayArchive
