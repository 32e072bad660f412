#pragma once
// A reader of XML property lists, bounded for files from outside: a size cap,
// a nesting cap, and no entity declarations (so nothing is fetched or expanded).
// Values become QVariant: QVariantMap, QVariantList, QString, qint64, double,
// bool, QByteArray and QDateTime.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace PropertyList {

constexpr qint64 MaximumFileSize = 16 * 1024 * 1024;
constexpr int MaximumDepth = 32;

// The root value, or none with the reason.
std::optional<QVariant> parse(const QByteArray& xml, QString* error = nullptr);
std::optional<QVariant> readFile(const QString& path, QString* error = nullptr);

// A number written as a number or as text: leading blanks, an optional sign,
// then the digits up to the first other character (none: 0). Other values answer none.
std::optional<qint64> integerValue(const QVariant& value);
// A boolean written as a boolean, a number (non-zero is true) or text: after
// blanks, signs and zeros, true when it starts with Y, y, T, t or a digit 1-9.
std::optional<bool> booleanValue(const QVariant& value);

} // namespace PropertyList
