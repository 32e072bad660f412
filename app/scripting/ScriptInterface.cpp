/*
 * Looks up entries in the scripting tables, turns bus values into plain C++ types, and builds and
 * matches the paths of list elements. The converters test the type a value arrived with before
 * reading it, since QVariant would otherwise convert silently, a number to a text for instance. An
 * empty result means the value was refused, and the setters built by InterfaceOf turn that into an
 * InvalidArgs error. The interface list itself is put together on first use and then shared.
 */
#include "app/scripting/ScriptInterface.h"

#include "app/scripting/ScriptInterfaces.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <cmath>

ScriptError ScriptErrors::invalid(const QString& message)
{
    return {InvalidArgs, message};
}

const ScriptProperty* ScriptInterface::property(const QString& key) const
{
    for (const ScriptProperty& p : properties)
        if (p.name == key) return &p;
    return nullptr;
}

const ScriptMethod* ScriptInterface::method(const QString& member) const
{
    for (const ScriptMethod& m : methods)
        if (m.name == member) return &m;
    return nullptr;
}

namespace ScriptValue {

std::optional<QString> toString(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

std::optional<bool> toBool(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}

std::optional<qint64> toInteger(const QVariant& value)
{
    // Bool and Double are not in the list, so true is not taken as 1 and 2.0 is not taken as 2.
    switch (value.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // 9223372036854775808 is one above the signed maximum and is refused here; the cast below
        // would make it negative.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(value.toULongLong());
    default:
        return std::nullopt;
    }
}

std::optional<double> toDouble(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::Double) {
        const double d = value.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    // A caller may send 3 where a real is wanted and gets 3.0; text is still refused.
    if (const auto whole = toInteger(value)) return double(*whole);
    return std::nullopt;
}

std::optional<QStringList> toStringList(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QStringList) return std::nullopt;
    return value.toStringList();
}

std::optional<QString> toObjectPath(const QVariant& value)
{
    // A plain string is refused even when it reads like a path, because the metatype must be
    // QDBusObjectPath.
    if (value.metaType() != QMetaType::fromType<QDBusObjectPath>()) return std::nullopt;
    return value.value<QDBusObjectPath>().path();
}

QString signatureOf(const QVariant& value)
{
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
}

QString colorText(const QColor& color)
{
    // Opaque red gives "#ff0000"; with alpha 128 it gives "#80ff0000", so the alpha survives a
    // round trip through toColor.
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

std::optional<QColor> toColor(const QString& text)
{
    const QColor color = QColor::fromString(text.trimmed());
    if (!color.isValid()) return std::nullopt;
    return color;
}

} // namespace ScriptValue

namespace ScriptInterfaces {

const std::vector<ScriptInterface>& all()
{
    // Built once and not changed afterwards, so pointers to its interfaces, properties and methods
    // stay valid between calls.
    static const std::vector<ScriptInterface> interfaces = [] {
        std::vector<ScriptInterface> list;
        addPipelineInterfaces(list);
        addFamilyInterfaces(list);
        return list;
    }();
    return interfaces;
}

QString elementPath(const ScriptNode& node, const QString& list, int index)
{
    if (index < 0) return QStringLiteral("/");
    return node.path + QLatin1Char('/') + list + QLatin1Char('/') + QString::number(index);
}

QStringList elementPaths(const ScriptNode& node, const QString& list, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << elementPath(node, list, i);
    return paths;
}

std::optional<int> elementIndex(const ScriptNode& node, const QString& list, int count,
                                const QString& path)
{
    // Comparing whole paths accepts just the spelling elementPath produces: "/" or an index
    // written "01" matches nothing.
    for (int i = 0; i < count; ++i)
        if (path == elementPath(node, list, i)) return i;
    return std::nullopt;
}

} // namespace ScriptInterfaces
