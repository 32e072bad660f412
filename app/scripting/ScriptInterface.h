#pragma once
// The scripting interfaces as tables: one interface per model class, each a
// list of properties (named as the models' scripting keys) and commands, with
// the getter and setter that call the model's own operations. The bus object
// (ScriptingTree) serves them; nothing here knows about messages.

#include "app/scripting/ScriptNode.h"

#include <QColor>
#include <QDBusObjectPath>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

// A D-Bus error: its name and the text for the user.
struct ScriptError
{
    QString name;
    QString message;
};
// None when the call succeeded.
using ScriptOutcome = std::optional<ScriptError>;

namespace ScriptErrors {
inline const QString Prefix = QStringLiteral("com.norvanelabs.pictavo.Error.");
inline const QString InvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
inline const QString UnknownInterface =
    QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
inline const QString UnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
inline const QString UnknownProperty = QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
inline const QString PropertyReadOnly =
    QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");
// An index or a path outside its list.
inline const QString NoSuchElement = Prefix + QStringLiteral("NoSuchElement");
// The document refuses changes for now: a run, a sheet, its closing.
inline const QString Delivering = Prefix + QStringLiteral("Delivering");
inline const QString SheetOpen = Prefix + QStringLiteral("SheetOpen");
inline const QString Closing = Prefix + QStringLiteral("Closing");
// The command needs the document's window, and it has none.
inline const QString NoWindow = Prefix + QStringLiteral("NoWindow");
// The command ran and failed; the message says why.
inline const QString Failed = Prefix + QStringLiteral("Failed");

ScriptError invalid(const QString& message);
} // namespace ScriptErrors

struct ScriptProperty
{
    QString name;
    QString signature;
    std::function<QVariant(const ScriptNode&)> get;
    // None: the property is read-only.
    std::function<ScriptOutcome(const ScriptNode&, const QVariant&)> set;
};

struct ScriptArgument
{
    QString name;
    QString signature;
};

struct ScriptMethod
{
    // Whether the command may run while its document is delivering.
    enum class DuringRun
    {
        Refused,
        Allowed
    };
    QString name;
    std::vector<ScriptArgument> arguments;
    DuringRun duringRun = DuringRun::Refused;
    std::function<ScriptOutcome(const ScriptNode&, const QVariantList&)> call;
};

struct ScriptInterface
{
    QString name;
    std::function<bool(const ScriptNode&)> appliesTo;
    std::vector<ScriptProperty> properties;
    std::vector<ScriptMethod> methods;

    const ScriptProperty* property(const QString& key) const;
    const ScriptMethod* method(const QString& member) const;
};

// Values as they come from the bus: any integer type for a number, a strict
// check of every other type. Each answers none for a value of another type.
namespace ScriptValue {
std::optional<QString> toString(const QVariant& value);
std::optional<bool> toBool(const QVariant& value);
std::optional<qint64> toInteger(const QVariant& value);
std::optional<double> toDouble(const QVariant& value);
std::optional<QStringList> toStringList(const QVariant& value);
std::optional<QString> toObjectPath(const QVariant& value);
// The D-Bus signature of a value made by a getter, for the introspection checks.
QString signatureOf(const QVariant& value);
// Colours as texts: "#rrggbb", "#aarrggbb" with an alpha, or a colour's name.
QString colorText(const QColor& color);
std::optional<QColor> toColor(const QString& text);
} // namespace ScriptValue

// Builds the interface of the model class T: every accessor gets the object
// itself, found from the path's node.
template <class T> class InterfaceOf
{
public:
    explicit InterfaceOf(const QString& name)
    {
        m_interface.name = QStringLiteral("com.norvanelabs.pictavo.") + name;
        m_interface.appliesTo = [](const ScriptNode& node) { return node.as<T>() != nullptr; };
    }

    using Node = const ScriptNode&;

    InterfaceOf& string(const char* key, std::function<QString(T&)> get,
                        std::function<ScriptOutcome(T&, const QString&)> set = {})
    {
        return add(
            key, "s", [get](T& t, Node) { return QVariant(get(t)); },
            wrap<QString>(set, &ScriptValue::toString, "a text"));
    }
    InterfaceOf& boolean(const char* key, std::function<bool(T&)> get,
                         std::function<ScriptOutcome(T&, bool)> set = {})
    {
        return add(
            key, "b", [get](T& t, Node) { return QVariant(get(t)); },
            wrap<bool>(set, &ScriptValue::toBool, "true or false"));
    }
    // A 32-bit integer; a number outside that range is refused.
    InterfaceOf& int32(const char* key, std::function<qint32(T&)> get,
                       std::function<ScriptOutcome(T&, qint32)> set = {})
    {
        std::function<ScriptOutcome(T&, qint64)> wide;
        if (set)
            wide = [set](T& t, qint64 v) -> ScriptOutcome {
                if (v < std::numeric_limits<qint32>::min() ||
                    v > std::numeric_limits<qint32>::max())
                    return ScriptErrors::invalid(
                        QStringLiteral("%1 is outside the 32-bit range.").arg(v));
                return set(t, qint32(v));
            };
        return add(
            key, "i", [get](T& t, Node) { return QVariant(get(t)); },
            wrap<qint64>(wide, &ScriptValue::toInteger, "a whole number"));
    }
    InterfaceOf& int64(const char* key, std::function<qint64(T&)> get,
                       std::function<ScriptOutcome(T&, qint64)> set = {})
    {
        return add(
            key, "x", [get](T& t, Node) { return QVariant(qlonglong(get(t))); },
            wrap<qint64>(set, &ScriptValue::toInteger, "a whole number"));
    }
    InterfaceOf& real(const char* key, std::function<double(T&)> get,
                      std::function<ScriptOutcome(T&, double)> set = {})
    {
        return add(
            key, "d", [get](T& t, Node) { return QVariant(get(t)); },
            wrap<double>(set, &ScriptValue::toDouble, "a number"));
    }
    InterfaceOf& strings(const char* key, std::function<QStringList(T&)> get,
                         std::function<ScriptOutcome(T&, const QStringList&)> set = {})
    {
        return add(
            key, "as", [get](T& t, Node) { return QVariant(get(t)); },
            wrap<QStringList>(set, &ScriptValue::toStringList, "a list of texts"));
    }
    InterfaceOf& bytes(const char* key, std::function<QByteArray(T&)> get)
    {
        return add(key, "ay", [get](T& t, Node) { return QVariant(get(t)); }, {});
    }
    // An element of the object's own lists, as its path ("/" for none).
    InterfaceOf& element(const char* key, std::function<QString(T&, Node)> get,
                         std::function<ScriptOutcome(T&, Node, const QString&)> set = {})
    {
        std::function<ScriptOutcome(const ScriptNode&, const QVariant&)> setter;
        if (set)
            setter = [set, key](const ScriptNode& node, const QVariant& value) -> ScriptOutcome {
                const auto path = ScriptValue::toObjectPath(value);
                if (!path)
                    return ScriptErrors::invalid(
                        QStringLiteral("%1 takes an object path.").arg(QLatin1String(key)));
                return set(*node.as<T>(), node, *path);
            };
        return add(
            key, "o",
            [get](T& t, Node node) { return QVariant::fromValue(QDBusObjectPath(get(t, node))); },
            setter);
    }
    // A list of elements, as their paths.
    InterfaceOf& elements(const char* key, std::function<QStringList(T&, Node)> get)
    {
        return add(key, "ao",
                   [get](T& t, Node node) {
                       QList<QDBusObjectPath> paths;
                       for (const QString& path : get(t, node))
                           paths << QDBusObjectPath(path);
                       return QVariant::fromValue(paths);
                   },
                   {});
    }
    // A value of any one D-Bus type, checked by the setter itself.
    InterfaceOf& variant(const char* key, const char* signature, std::function<QVariant(T&)> get,
                         std::function<ScriptOutcome(T&, const QVariant&)> set = {})
    {
        std::function<ScriptOutcome(const ScriptNode&, const QVariant&)> setter;
        if (set)
            setter = [set](const ScriptNode& node, const QVariant& value) {
                return set(*node.as<T>(), value);
            };
        return add(
            key, signature, [get](T& t, Node) { return get(t); }, setter);
    }
    // A write-only text: it reads back empty.
    InterfaceOf& secret(const char* key, std::function<ScriptOutcome(T&, const QString&)> set)
    {
        return add(
            key, "s", [](T&, Node) { return QVariant(QString()); },
            wrap<QString>(set, &ScriptValue::toString, "a text"));
    }

    InterfaceOf& method(const char* name, std::vector<ScriptArgument> arguments,
                        std::function<ScriptOutcome(T&, Node, const QVariantList&)> call,
                        ScriptMethod::DuringRun duringRun = ScriptMethod::DuringRun::Refused)
    {
        ScriptMethod m;
        m.name = QLatin1String(name);
        m.arguments = std::move(arguments);
        m.duringRun = duringRun;
        m.call = [call](const ScriptNode& node, const QVariantList& args) {
            return call(*node.as<T>(), node, args);
        };
        m_interface.methods.push_back(std::move(m));
        return *this;
    }

    ScriptInterface build() const { return m_interface; }

private:
    template <class V, class Set, class Convert>
    static std::function<ScriptOutcome(const ScriptNode&, const QVariant&)>
    wrap(Set set, Convert convert, const char* kind)
    {
        if (!set) return {};
        return
            [set, convert, kind](const ScriptNode& node, const QVariant& value) -> ScriptOutcome {
                const std::optional<V> converted = convert(value);
                if (!converted)
                    return ScriptErrors::invalid(
                        QStringLiteral("The value must be %1.").arg(QLatin1String(kind)));
                return set(*node.as<T>(), *converted);
            };
    }

    InterfaceOf& add(const char* key, const char* signature,
                     std::function<QVariant(T&, const ScriptNode&)> get,
                     std::function<ScriptOutcome(const ScriptNode&, const QVariant&)> set)
    {
        ScriptProperty p;
        p.name = QLatin1String(key);
        p.signature = QLatin1String(signature);
        p.get = [get](const ScriptNode& node) { return get(*node.as<T>(), node); };
        p.set = std::move(set);
        m_interface.properties.push_back(std::move(p));
        return *this;
    }

    ScriptInterface m_interface;
};
