/*
 * Builds template files for tests in two steps: small functions put together a QVariant tree, and
 * the plist writers turn such a tree into an XML property list in memory or on disk. Nested maps
 * and lists are written by recursion, inside the one root element that plistBytes opens. The C++
 * type held by a variant decides which element is written, so a number that should be read back as
 * an integer must be passed as an int, not as text.
 */
#pragma once
// Template files for tests: XML property lists written from QVariant trees, and
// a small template with every kind of segment.

#include "support/TestSupport.h"

#include <QFile>
#include <QString>
#include <QVariant>
#include <QXmlStreamWriter>

namespace TestSupport {

// Writes exactly one element for each value, so a call fits after a key, as an array item or under
// the root. The writer escapes markup characters, so HTML in a segment's contents is read back as
// the same text.
inline void writePlistValue(QXmlStreamWriter& xml, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        xml.writeStartElement("dict");
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in ascending key order, so the same tree always gives the same
        // bytes. A key must stand directly before its value, as a property list pairs them by
        // position.
        for (auto it = map.begin(); it != map.end(); ++it) {
            xml.writeTextElement("key", it.key());
            writePlistValue(xml, it.value());
        }
        xml.writeEndElement();
        break;
    }
    // toList also converts a QStringList; its items are then plain strings and end in the default
    // case.
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        xml.writeStartElement("array");
        for (const QVariant& item : value.toList())
            writePlistValue(xml, item);
        xml.writeEndElement();
        break;
    // A boolean is the name of an empty element and has no text.
    case QMetaType::Bool:
        xml.writeEmptyElement(value.toBool() ? "true" : "false");
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        xml.writeTextElement("integer", value.toString());
        break;
    case QMetaType::Double:
        xml.writeTextElement("real", value.toString());
        break;
    case QMetaType::QByteArray:
        xml.writeTextElement("data", QString::fromLatin1(value.toByteArray().toBase64()));
        break;
    // Strings arrive here, and so does any type without a case above; an invalid variant becomes
    // an empty string element.
    default:
        xml.writeTextElement("string", value.toString());
    }
}

inline QByteArray plistBytes(const QVariant& root)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("plist");
    xml.writeAttribute("version", "1.0");
    writePlistValue(xml, root);
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

inline void writePlist(const QString& path, const QVariant& root)
{
    writeFile(path, plistBytes(root));
}

inline QVariantMap segment(const QString& kind, const QString& contents,
                           const QVariantMap& more = {})
{
    QVariantMap s{{"kind", kind}, {"contents", contents}};
    // Inserted last, so an entry in more that is called kind or contents replaces the argument.
    for (auto it = more.begin(); it != more.end(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

inline QVariantMap page(const QString& name, const QString& filename, const QVariantList& segments)
{
    return {{"name", name}, {"filename", filename}, {"segments", segments}};
}

// Pages "A", "B" and "C" (a.html, b.html, c.html) that link to one another and
// show the picture, with a title setting, an option and one image "logo.png".
inline QVariantMap threePageTemplate(const QString& name)
{
    // next is the zero-based index of the page the link leads to: page A passes 1 for b.html, B
    // passes 2 for c.html and C passes 0, which closes the ring at a.html.
    const auto body = [](const QString& title, int next) {
        return QVariantList{
            segment("HTML", "<!DOCTYPE html><html><head><title>"),
            segment("SETTING", "%TITLE%",
                    {{"class", "TEXT"}, {"name", "Title"}, {"key", "%TITLE%"}, {"value", title}}),
            segment("HTML", "</title></head><body>"),
            segment("CAMIMAGE", "", {{"name", "cam"}}),
            segment("OPTION", "<p>Shown</p>",
                    {{"name", "Note"}, {"alt_contents", "<p>Hidden</p>"}}),
            segment("PAGEREF", "<a href=\"@@\">next</a>",
                    {{"key", "@@"}, {"pagenum", next}, {"name", "link"}}),
            segment("HTML", "<img src=\"logo.png\" alt=\"\"></body></html>"),
        };
    };
    return {{"name", name},
            {"description", "three pages"},
            {"identifier", "test.three"},
            {"pages", QVariantList{page("A", "a.html", body("Page A", 1)),
                                   page("B", "b.html", body("Page B", 2)),
                                   page("C", "c.html", body("Page C", 0))}},
            {"images",
             QVariantList{QVariantMap{{"name", "logo.png"}, {"data", QByteArray("PNG bytes")}}}}};
}

} // namespace TestSupport
