#include "delivery/RemoteListing.h"

#include <QStringDecoder>

namespace {

QString decodeLine(const QByteArray& line)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(line);
    if (utf8.hasError()) text = QString::fromLatin1(line);
    return text;
}

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

// The position after the run of spaces at `i`.
qsizetype skipSpaces(const QString& line, qsizetype i)
{
    while (i < line.size() && line.at(i) == u' ')
        ++i;
    return i;
}

// DOS style: the third field tells a folder by "DIR", the name runs from the
// fourth field to the end of the line. Fields are the texts between spaces.
RemoteItem dosItem(const QString& line)
{
    RemoteItem item;
    qsizetype i = skipSpaces(line, 0);
    for (int field = 1; i < line.size(); ++field) {
        if (field == 4) {
            item.name = line.mid(i);
            return item;
        }
        qsizetype stop = line.indexOf(u' ', i);
        if (stop < 0) stop = line.size();
        if (field == 3) item.folder = QStringView(line).mid(i, stop - i).contains(u"DIR");
        i = skipSpaces(line, stop);
    }
    // Fewer than four fields: the line itself, as a Unix line without a size.
    item.name = line;
    item.folder = false;
    return item;
}

// Unix style: the size is the first field after a run of two or more spaces
// that is digits and one space; the name follows the 13 characters of the
// date after it. Without a size field the name is the whole line.
RemoteItem unixItem(const QString& line)
{
    RemoteItem item;
    item.folder = line.startsWith(u'd') || line.startsWith(u'l');
    const qsizetype firstSpace = line.indexOf(u' ');
    qsizetype i = skipSpaces(line, firstSpace < 0 ? line.size() : firstSpace);
    item.name = line;
    while (i < line.size()) {
        // The next run of two or more spaces.
        while (i + 1 < line.size() && !(line.at(i) == u' ' && line.at(i + 1) == u' '))
            ++i;
        if (i + 1 >= line.size()) break;
        i = skipSpaces(line, i);
        qsizetype digits = i;
        while (digits < line.size() && line.at(digits) >= u'0' && line.at(digits) <= u'9')
            ++digits;
        const bool sizeField = digits > i && digits < line.size() && line.at(digits) == u' ' &&
                               (digits + 1 >= line.size() || line.at(digits + 1) != u' ');
        if (sizeField) {
            item.name = line.mid(digits + 1 + 13);
            break;
        }
        i = digits;
    }
    const qsizetype arrow = item.name.indexOf(QLatin1String(" -> "));
    if (arrow >= 0) item.name.truncate(arrow);
    return item;
}

} // namespace

namespace RemoteListing {

QList<RemoteItem> parse(const QByteArray& listing)
{
    QList<RemoteItem> items;
    qsizetype start = 0;
    while (start < listing.size()) {
        qsizetype end = listing.indexOf('\n', start);
        if (end < 0) end = listing.size();
        const qsizetype next = end + 1;
        if (end > start && listing.at(end - 1) == '\r') --end;
        const QString line = decodeLine(listing.mid(start, end - start));
        start = next;
        if (line.isEmpty() || line.startsWith(QLatin1String("total"))) continue;
        const qsizetype firstSpace = line.indexOf(u' ');
        const qsizetype firstField = firstSpace < 0 ? line.size() : firstSpace;
        items.append(firstField <= 9 ? dosItem(line) : unixItem(line));
    }
    return items;
}

bool isUsableName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name)
        if (c == u'/' || isControl(c)) return false;
    return true;
}

} // namespace RemoteListing

namespace RemotePath {

QStringList components(const QString& path)
{
    return path.split(u'/', Qt::SkipEmptyParts);
}

QString join(const QString& base, const QString& path)
{
    return QStringLiteral("/") + (components(base) + components(path)).join(u'/');
}

QString parent(const QString& path)
{
    QStringList parts = components(path);
    if (!parts.isEmpty()) parts.removeLast();
    return QStringLiteral("/") + parts.join(u'/');
}

std::optional<QString> relativeTo(const QString& path, const QString& base)
{
    const QStringList parts = components(path);
    const QStringList baseParts = components(base);
    if (parts.size() < baseParts.size() || parts.mid(0, baseParts.size()) != baseParts)
        return std::nullopt;
    return QStringLiteral("/") + parts.mid(baseParts.size()).join(u'/');
}

QString shortenPathByInsertingEllipsis(const QString& path, int length)
{
    if (path.size() <= length) return path;
    const QStringList parts = components(path);
    if (parts.size() < 2) return path;
    return QStringLiteral("/%1/.../%2").arg(parts.first(), parts.last());
}

} // namespace RemotePath
