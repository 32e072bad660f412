#pragma once
// Percent escaping of site settings for URLs and site dictionaries, in UTF-8.

#include <QString>
#include <optional>

// Every character outside letters, digits, the marks - _ . ! ~ * ' ( ) and the
// reserved characters ; / ? : @ & = + $ , becomes "%" and two upper-case
// hexadecimal digits per byte of its UTF-8 form.
QString escapedURLString(const QString& text);
// Every escape replaced by its byte, read as UTF-8; none when that is not UTF-8.
std::optional<QString> unescapedURLString(const QString& text);
