/*
 * Turns text into percent-escaped UTF-8 and back. A "%" in the input is itself escaped as "%25",
 * so unescaping an escaped text gives the original again.
 */
#include "delivery/URLEscaping.h"

#include <QByteArray>
#include <QStringDecoder>

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

QString escapedURLString(const QString& text)
{
    static const QByteArray kept = "-_.!~*'();/?:@&=+$,";
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(kept));
}

std::optional<QString> unescapedURLString(const QString& text)
{
    // Only "%" with two hexadecimal digits is an escape; any other "%" stays as it is.
    const QByteArray escaped = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 1 < escaped.size()) {
            const int high = hexValue(escaped[i + 1]);
            // A "%" too near the end has no second digit: "%4" yields -1 here and is kept
            // literally.
            const int low = i + 2 < escaped.size() ? hexValue(escaped[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                // "%C3" gives 12 and 3, so 12 << 4 | 3 = 195; skipping two more characters passes
                // the digits.
                bytes.append(char(high << 4 | low));
                i += 2;
                continue;
            }
        }
        bytes.append(escaped[i]);
    }
    // Stateless makes a multi-byte character cut off at the end an error instead of a remainder
    // awaiting more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return result;
}
