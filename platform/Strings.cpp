/*
 * Answers texts by table and key from a process-wide cache that loads each table from the
 * program's resources on first use. One mutex covers both loading and reading. The other lookups
 * build on lookup(), and addText() writes to the same cache, so its texts show up in later
 * answers.
 */
#include "platform/Strings.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace {

struct Tables
{
    std::mutex mutex;
    QHash<QString, QHash<QString, QString>> tables;
};

Tables& tables()
{
    static Tables t;
    return t;
}

// Loads a table from the resources on first use; answers the table under the lock.
const QHash<QString, QString>& tableLocked(Tables& t, const QString& name)
{
    // The reference points into the hash, so it holds only while the caller keeps the lock; a
    // later insert may move the entries.
    auto it = t.tables.find(name);
    if (it != t.tables.end()) return *it;
    // A table is "<name>.json" plus its fragments "<name>.<part>.json", so each
    // subsystem keeps its own texts.
    QHash<QString, QString> table;
    const QDir dir(QStringLiteral(":/strings"));
    // Files are read in this order and a later one wins: a key in both main.json and main.a.json
    // takes the fragment's text.
    QStringList files{name + QStringLiteral(".json")};
    files += dir.entryList({name + QStringLiteral(".*.json")}, QDir::Files, QDir::Name);
    for (const QString& fileName : files) {
        QFile file(dir.filePath(fileName));
        // An unreadable file is skipped. A table without files is cached empty and not looked for
        // again.
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto i = object.begin(); i != object.end(); ++i)
            if (i.value().isString()) table.insert(i.key(), i.value().toString());
    }
    return *t.tables.insert(name, table);
}

} // namespace

namespace Strings {

QString lookup(const QString& table, const QString& key, bool* found)
{
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    const auto& entries = tableLocked(t, table);
    auto it = entries.find(key);
    if (found) *found = it != entries.end();
    return it != entries.end() ? *it : key;
}

QString localized(const QString& key)
{
    return lookup(MainTable, key);
}

QString errorCodeKey(const QString& prefix, qint64 code)
{
    // Both places are filled in one pass, so a "%2" inside prefix stays text. "Error Code" and -5
    // give "Error Code: -5".
    return QStringLiteral("%1: %2").arg(prefix, QString::number(code));
}

QString errorMessage(const QString& table, const QString& prefix, qint64 code)
{
    bool found = false;
    const QString text = lookup(table, errorCodeKey(prefix, code), &found);
    if (found) return text;
    return localized(QStringLiteral("UNKNOWN_ERROR"));
}

void addText(const QString& table, const QString& key, const QString& text)
{
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    // Loads the files first: an entry made by the insert alone would pass for a loaded table, and
    // its files would stay unread.
    tableLocked(t, table);
    t.tables[table].insert(key, text);
}

} // namespace Strings
