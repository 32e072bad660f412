/*
 * Looks a key up in a table of overrides first, then in a JSON resource that is parsed once and
 * kept. The typed getters share that lookup, so an override reaches them too, while all() returns
 * the resource alone.
 */
#include "platform/InfoDictionary.h"

#include <QFile>
#include <QJsonDocument>
#include <mutex>

namespace InfoDictionary {

QJsonObject all()
{
    // Initialised once, even when threads race here; a resource that is missing or does not parse
    // gives an empty object.
    static const QJsonObject info = [] {
        QFile file(QStringLiteral(":/info.json"));
        if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return info;
}

namespace {
std::mutex g_overrideMutex;
QJsonObject g_overrides;
} // namespace

QJsonValue value(const QString& key)
{
    {
        std::lock_guard lock(g_overrideMutex);
        if (g_overrides.contains(key)) return g_overrides.value(key);
    }
    return all().value(key);
}

void setOverride(const QString& key, const QJsonValue& value)
{
    std::lock_guard lock(g_overrideMutex);
    if (value.isNull() || value.isUndefined())
        g_overrides.remove(key);
    else
        g_overrides.insert(key, value);
}

bool boolValue(const QString& key)
{
    const QJsonValue v = value(key);
    // Numbers count too: 1 is true, but the string "true" converts to 0 and is false.
    return v.isBool() ? v.toBool() : v.toDouble() != 0;
}

QString version()
{
    return value(QStringLiteral("CFBundleShortVersionString")).toString();
}

int buildNumber()
{
    return value(QStringLiteral("CFBundleVersion")).toInt();
}

bool verboseLogging()
{
    return boolValue(QStringLiteral("VerboseLogging"));
}

} // namespace InfoDictionary
