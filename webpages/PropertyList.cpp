/*
 * Reads an XML property list in one pass over a stream reader and turns it into nested QVariant
 * values. The parse goes from the root element into one value, and dictionaries and lists call
 * back into the same value reader with the depth raised by one. The first problem found is kept in
 * shared state, stops the loops and comes out as a message with a line number. Two separate
 * helpers read numbers and booleans leniently from values that may have been written as text.
 */
#include "webpages/PropertyList.h"

#include <QFile>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>

namespace {

// One parser serves one document: the stream position and the first error are shared by its
// methods. Each read method starts with the reader on the element's start tag and, on success,
// leaves it on the matching end tag, so the caller's next step finds the following sibling.
class Parser
{
public:
    explicit Parser(const QByteArray& xml) : m_xml(xml) {}

    // The loop goes on after the root has been read, so malformed XML behind the closing tag still
    // refuses the whole file instead of returning a partial success.
    std::optional<QVariant> run(QString* error)
    {
        std::optional<QVariant> root;
        while (!m_xml.atEnd() && m_error.isEmpty()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::DTD) {
                // The declaration lists belong to the DTD token and must be checked while it is
                // current. A plain DOCTYPE line without declarations passes.
                if (!m_xml.entityDeclarations().isEmpty() ||
                    !m_xml.notationDeclarations().isEmpty())
                    fail(QStringLiteral("the file declares entities"));
            } else if (token == QXmlStreamReader::StartElement) {
                if (m_xml.name() != QLatin1String("plist")) {
                    fail(QStringLiteral("the root element is not a property list"));
                    break;
                }
                // An empty plist element gives no value and sets no error here; the check for a
                // missing root after the loop reports it.
                root = readPlistBody();
            }
        }
        // The reader's own errors, such as a truncated file, are picked up here if no method has
        // recorded them. They come after the parser's messages, which are more specific.
        if (m_error.isEmpty() && m_xml.hasError()) fail(m_xml.errorString());
        if (m_error.isEmpty() && !root) fail(QStringLiteral("the file holds no property list"));
        if (!m_error.isEmpty()) {
            if (error) *error = QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(m_error);
            return std::nullopt;
        }
        return root;
    }

private:
    // Only the first message is kept. Callers further up may therefore call this again with a more
    // general reason without hiding the real cause.
    void fail(const QString& message)
    {
        if (m_error.isEmpty()) m_error = message;
    }

    // Skips blanks and comments up to the next element start or end.
    bool nextElement()
    {
        // False means that there is no further element. It can come without a recorded message,
        // for example on malformed XML, so callers must add one or leave it to run().
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement)
                return true;
            if (token == QXmlStreamReader::Characters && !m_xml.isWhitespace()) {
                fail(QStringLiteral("unexpected text"));
                return false;
            }
            if (token == QXmlStreamReader::EntityReference) {
                fail(QStringLiteral("unknown entity"));
                return false;
            }
            if (token == QXmlStreamReader::Invalid) return false;
        }
        return false;
    }

    // Accepts exactly one value between the plist tags. A second one, as in two strings side by
    // side, is an error and does not replace the first.
    std::optional<QVariant> readPlistBody()
    {
        std::optional<QVariant> value;
        while (m_error.isEmpty() && nextElement()) {
            if (m_xml.isEndElement()) return value; // </plist>
            if (value) {
                fail(QStringLiteral("a property list holds one value"));
                return std::nullopt;
            }
            value = readValue(1);
            if (!value) return std::nullopt;
        }
        return std::nullopt;
    }

    // Reads up to the element's end tag; a child element inside a leaf is an error. The text is
    // returned even after a failure, so callers check m_error before they use it.
    QString leafText()
    {
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError()) fail(m_xml.errorString());
        return text;
    }

    // The current token is the value's start element.
    std::optional<QVariant> readValue(int depth)
    {
        // The root value has depth 1, so with a limit of 32 a value at depth 33 is refused. This
        // bounds the recursion between readValue, readDict and readArray.
        if (depth > PropertyList::MaximumDepth) {
            fail(QStringLiteral("values nested too deeply"));
            return std::nullopt;
        }
        const QString tag = m_xml.name().toString();
        if (tag == QLatin1String("dict")) return readDict(depth);
        if (tag == QLatin1String("array")) return readArray(depth);
        if (tag == QLatin1String("true") || tag == QLatin1String("false")) {
            // The content is read only to move the reader to the end tag; the element's name alone
            // decides the value.
            leafText();
            if (!m_error.isEmpty()) return std::nullopt;
            return QVariant(tag == QLatin1String("true"));
        }
        if (tag == QLatin1String("string")) {
            const QString text = leafText();
            if (!m_error.isEmpty()) return std::nullopt;
            return QVariant(text);
        }
        if (tag == QLatin1String("integer")) {
            const QString text = leafText().trimmed();
            bool ok = false;
            // A number outside the 64-bit range fails here and refuses the file, whereas
            // integerValue() clamps such a number when it is written as text.
            const qint64 v = text.toLongLong(&ok);
            if (!m_error.isEmpty()) return std::nullopt;
            if (!ok) {
                fail(QStringLiteral("not an integer: %1").arg(text.left(40)));
                return std::nullopt;
            }
            return QVariant(v);
        }
        if (tag == QLatin1String("real")) {
            const QString text = leafText().trimmed();
            bool ok = false;
            const double v = text.toDouble(&ok);
            if (!m_error.isEmpty()) return std::nullopt;
            if (!ok) {
                fail(QStringLiteral("not a number: %1").arg(text.left(40)));
                return std::nullopt;
            }
            return QVariant(v);
        }
        if (tag == QLatin1String("data")) {
            QByteArray text = leafText().toLatin1();
            if (!m_error.isEmpty()) return std::nullopt;
            // The strict decoder below stops at any character outside the base64 alphabet, so the
            // line breaks and indentation usual in property lists have to go first.
            text.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
            auto decoded =
                QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                fail(QStringLiteral("data that is not base64"));
                return std::nullopt;
            }
            return QVariant(*decoded);
        }
        if (tag == QLatin1String("date")) {
            const QString text = leafText().trimmed();
            if (!m_error.isEmpty()) return std::nullopt;
            QDateTime date = QDateTime::fromString(text, Qt::ISODate);
            if (!date.isValid()) {
                fail(QStringLiteral("not a date: %1").arg(text.left(40)));
                return std::nullopt;
            }
            return QVariant(date);
        }
        // The tag is cut to 40 characters, like the other quoted texts, so that a huge name in the
        // file cannot swell the message.
        fail(QStringLiteral("unknown element <%1>").arg(tag.left(40)));
        return std::nullopt;
    }

    // Reads pairs of a key element and a value element until the end tag. A key that occurs twice
    // keeps its later value, since the insert replaces the earlier one.
    std::optional<QVariant> readDict(int depth)
    {
        QVariantMap map;
        while (m_error.isEmpty() && nextElement()) {
            if (m_xml.isEndElement()) return QVariant(map);
            if (m_xml.name() != QLatin1String("key")) {
                fail(QStringLiteral("a dictionary entry without a key"));
                return std::nullopt;
            }
            const QString key = leafText();
            // Both cases leave for the fail() after the loop, which keeps a message already
            // recorded and otherwise supplies one.
            if (!m_error.isEmpty() || !nextElement()) break;
            // The end tag right after a key closes the dictionary, as in a lone key "a" with
            // nothing behind it.
            if (m_xml.isEndElement()) {
                fail(QStringLiteral("the key %1 has no value").arg(key.left(40)));
                return std::nullopt;
            }
            auto value = readValue(depth + 1);
            if (!value) return std::nullopt;
            map.insert(key, *value);
        }
        fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("an unfinished dictionary"));
        return std::nullopt;
    }

    // Keeps the values in file order. One bad element refuses the whole list, because a skipped
    // one would shift the positions of those after it.
    std::optional<QVariant> readArray(int depth)
    {
        QVariantList list;
        while (m_error.isEmpty() && nextElement()) {
            if (m_xml.isEndElement()) return QVariant(list);
            auto value = readValue(depth + 1);
            if (!value) return std::nullopt;
            list.append(*value);
        }
        fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("an unfinished list"));
        return std::nullopt;
    }

    // Holds the position in the document, so the order of the read calls matters.
    QXmlStreamReader m_xml;
    // Empty means no error so far; the loops test this to stop early.
    QString m_error;
};

// Just these four characters count as blanks for the lenient readers below, not the wider Unicode
// set that QString::trimmed() removes.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

} // namespace

namespace PropertyList {

// The size is checked before the parser is built, so an oversized array is refused without reading
// any of it.
std::optional<QVariant> parse(const QByteArray& xml, QString* error)
{
    if (xml.size() > MaximumFileSize) {
        if (error) *error = QStringLiteral("the file is too large");
        return std::nullopt;
    }
    Parser parser(xml);
    return parser.run(error);
}

std::optional<QVariant> readFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    // One byte more than the limit is asked for: receiving it proves that the file is too large,
    // while the amount read stays bounded whatever the file's size.
    const QByteArray bytes = file.read(MaximumFileSize + 1);
    if (bytes.size() > MaximumFileSize) {
        if (error) *error = QStringLiteral("the file is too large");
        return std::nullopt;
    }
    return parse(bytes, error);
}

// Converts without failing on size: numbers beyond the 64-bit range become the nearest limit. Text
// such as " -12px" gives -12, and "abc" gives 0, not none.
std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        // As a double the largest qint64 rounds up to 2^63, which no longer fits, so equality must
        // clamp too. Converting an out-of-range double would be undefined. Within the range the
        // fraction is dropped: -2.9 gives -2.
        if (d >= double(std::numeric_limits<qint64>::max()))
            return std::numeric_limits<qint64>::max();
        if (d <= double(std::numeric_limits<qint64>::min()))
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && isBlank(text.at(i)))
            ++i;
        bool negative = false;
        if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
            negative = text.at(i++) == QLatin1Char('-');
        qint64 result = 0;
        for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
             ++i) {
            const int digit = text.at(i).unicode() - '0';
            // Tests before multiplying, so the sum never overflows. With 922337203685477580 so
            // far, the digit 7 still fits and gives the maximum, while 8 clamps. For a negative
            // text that same clamp yields the minimum, which is the exact value.
            if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
                return negative ? std::numeric_limits<qint64>::min()
                                : std::numeric_limits<qint64>::max();
            result = result * 10 + digit;
        }
        return negative ? -result : result;
    }
    default:
        return std::nullopt;
    }
}

// Text is judged by the first character that is not a blank, sign or zero: "007" is true through
// its 7, "0x1" is false because of the x, and "-0" is false because nothing is left.
std::optional<bool> booleanValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && isBlank(text.at(i)))
            ++i;
        // Signs and zeros are skipped in any mixture, not as a properly formed number.
        while (i < text.size() &&
               (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-') ||
                text.at(i) == QLatin1Char('0')))
            ++i;
        if (i >= text.size()) return false;
        const QChar c = text.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') ||
               c == QLatin1Char('t') || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    default:
        return std::nullopt;
    }
}

} // namespace PropertyList
