#include "delivery/URLEscaping.h"

#include <QByteArray>
#include <QStringDecoder>

QString escapedURLString(const QString& text)
{
    static const QByteArray kept = "-_.!~*'();/?:@&=+$,";
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(kept));
}

std::optional<QString> unescapedURLString(const QString& text)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return result;
}
