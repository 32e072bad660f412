#pragma once
// The program's information dictionary: version, build number and the keys
// "VerboseLogging" and "PictavoSources", from the resource info.json.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace InfoDictionary {

QJsonObject all();
QJsonValue value(const QString& key);
bool boolValue(const QString& key);
QString version();
int buildNumber();
// Whether developer traces go to the system log.
bool verboseLogging();
// Replaces one key's value for the rest of the process (tests); a null value restores it.
void setOverride(const QString& key, const QJsonValue& value);

} // namespace InfoDictionary
