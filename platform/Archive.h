#pragma once
// The archive of documents and archived objects: CBOR with a closed class
// registry. An object is its class name followed by one dictionary per class
// level, base class first. Reading checks every type; a malformed archive is
// refused with an error text and never builds a partial object.

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ArchiveDecoder;
class ArchiveReader;

class Archivable
{
public:
    virtual ~Archivable() = default;
    virtual QString archiveClassName() const = 0;
    // Appends this object's class levels, base class first.
    virtual void encodeLevels(QCborArray& levels) const = 0;
};

namespace Archive {

constexpr qint64 MaximumFileSize = 256 * 1024 * 1024;
constexpr int MaximumObjectDepth = 64;

QCborValue encodeObject(const Archivable& object);
QCborValue encodeDate(const QDateTime& date);
template <class T> QCborArray encodeObjectList(const std::vector<std::shared_ptr<T>>& list)
{
    // No holes: the reader refuses a list item that is not an object.
    QCborArray array;
    for (const auto& item : list)
        if (item) array.append(encodeObject(*item));
    return array;
}

// The bytes of a whole archive with `root` as its root value.
QByteArray encodeRoot(const QCborValue& root);
// Parses the bytes of a whole archive; answers the root or none with an error text.
std::optional<QCborValue> decodeRoot(const QByteArray& bytes, QString* error);

// Writes atomically: a failed write keeps the old file.
bool writeFile(const QString& path, const QCborValue& root, QString* error);
std::optional<QCborValue> readFile(const QString& path, QString* error);

using Factory = std::function<std::shared_ptr<Archivable>(ArchiveDecoder&)>;
// Registers a class that archives may create. Only registered classes are ever made.
void registerClass(const QString& className, Factory factory);
bool isRegistered(const QString& className);

} // namespace Archive

// Typed, checked access to one archived dictionary. A key that is absent answers
// none; a key of the wrong type also answers none and fails the whole read.
class DictReader
{
public:
    DictReader(const QCborMap& map, ArchiveReader& reader, QString context);

    bool has(const QString& key) const;
    QCborValue raw(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> number(const QString& key) const; // integer or floating point
    std::optional<bool> boolean(const QString& key) const;
    std::optional<QByteArray> bytes(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QCborArray> array(const QString& key) const;
    std::optional<QCborMap> map(const QString& key) const;

    template <class T> std::shared_ptr<T> object(const QString& key) const;
    template <class T>
    std::optional<std::vector<std::shared_ptr<T>>> objectList(const QString& key) const;

    ArchiveReader& reader() const { return *m_reader; }
    const QCborMap& cbor() const { return m_map; }

private:
    void wrongType(const QString& key, const char* expected) const;

    QCborMap m_map;
    ArchiveReader* m_reader;
    QString m_context;
};

// The state of one read: the first error, and the nesting of objects.
class ArchiveReader
{
public:
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    void fail(const QString& message);

    // Work that changes state outside the objects being read (a shared device's
    // settings): it runs only when the whole read is accepted.
    void deferUntilAccepted(std::function<void()> work) { m_deferred.push_back(std::move(work)); }
    // Accepts the read: runs the deferred work in order, once.
    void accept();

    std::shared_ptr<Archivable> readAnyObject(const QCborValue& value, const QString& context);
    template <class T>
    std::shared_ptr<T> readObject(const QCborValue& value, const QString& context)
    {
        auto any = readAnyObject(value, context);
        if (!any) return nullptr;
        auto typed = std::dynamic_pointer_cast<T>(any);
        if (!typed)
            fail(QStringLiteral("%1: unexpected object of class %2")
                     .arg(context, any->archiveClassName()));
        return typed;
    }
    template <class T>
    std::optional<std::vector<std::shared_ptr<T>>> readObjectList(const QCborValue& value,
                                                                  const QString& context)
    {
        if (!value.isArray()) {
            fail(QStringLiteral("%1: expected a list").arg(context));
            return std::nullopt;
        }
        std::vector<std::shared_ptr<T>> result;
        const QCborArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            auto item = readObject<T>(array.at(i), QStringLiteral("%1[%2]").arg(context).arg(i));
            if (!item) {
                if (!failed()) fail(QStringLiteral("%1[%2]: missing object").arg(context).arg(i));
                return std::nullopt;
            }
            result.push_back(std::move(item));
        }
        return result;
    }

private:
    QString m_error;
    int m_depth = 0;
    std::vector<std::function<void()>> m_deferred;
};

// The class levels of one object being read, handed to its class's factory.
class ArchiveDecoder
{
public:
    ArchiveDecoder(const QString& className, const QCborArray& levels, ArchiveReader& reader);

    // The next class level's dictionary; a missing or non-dictionary level fails the read.
    DictReader nextLevel();
    ArchiveReader& reader() const { return *m_reader; }
    const QString& className() const { return m_className; }

private:
    QString m_className;
    QCborArray m_levels;
    qsizetype m_next = 0;
    ArchiveReader* m_reader;
};

template <class T> std::shared_ptr<T> DictReader::object(const QString& key) const
{
    if (!has(key)) return nullptr;
    return m_reader->readObject<T>(raw(key), m_context + QLatin1Char('.') + key);
}

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> DictReader::objectList(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    return m_reader->readObjectList<T>(raw(key), m_context + QLatin1Char('.') + key);
}
