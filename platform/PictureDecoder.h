#pragma once
// Pictures from outside bytes (files, servers): only whole files of the formats
// we read become pictures. Qt's JPEG, BMP and GIF readers take a file cut short
// for a whole one and fill the missing part, so those files are checked for
// their end before they are decoded; the other readers refuse a cut file
// themselves. Decoding has a memory limit of its own, well above a 48-megapixel
// photo and far below what a decompression bomb asks for.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace PictureDecoder {

// The most a decoded picture may take; Qt's default (128 MB) refuses large photos.
constexpr int AllocationLimitMB = 256;

// The formats read, as Qt names them: JPEG, PNG, TIFF, BMP, WebP, GIF.
QStringList formats();
// Their MIME types, for file dialogs.
QStringList mimeTypes();

// False when the bytes are a JPEG, BMP or GIF file that ends before its
// picture does; true for any other bytes (their reader decides).
bool isWhole(const QByteArray& bytes);

// The picture of whole bytes in one of the formats, or none with the reason.
QImage decode(const QByteArray& bytes, QString* error = nullptr);

// Whether the file's first bytes name one of the formats; nothing is decoded.
bool canRead(const QString& path);

} // namespace PictureDecoder
