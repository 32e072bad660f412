#include "platform/InfoDictionary.h"

#include <QFile>
#include <QJsonDocument>

namespace InfoDictionary {

QJsonObject all()
{
    static const QJsonObject info = [] {
        QFile file(QStringLiteral(":/info.json"));
        if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return info;
}

QJsonValue value(const QString& key) { return all().value(key); }

bool boolValue(const QString& key)
{
    const QJsonValue v = value(key);
    return v.isBool() ? v.toBool() : v.toDouble() != 0;
}

QString version() { return value(QStringLiteral("CFBundleShortVersionString")).toString(); }

int buildNumber() { return value(QStringLiteral("CFBundleVersion")).toInt(); }

bool verboseLogging() { return boolValue(QStringLiteral("VerboseLogging")); }

} // namespace InfoDictionary
