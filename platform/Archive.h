#pragma once
// The archive of documents and archived objects: CBOR with a closed class
// registry. An object is its class name followed by one dictionary per class
// level, base class first. Reading checks every type; a malformed archive is
// refused with an error text and never builds a partial object.
//
// Reading works on the archive's bytes where they lie: a dictionary's keys and
// a list's items are found by walking the encoded bytes, and a value is built
// only when a class asks for it, so values that no class reads cost neither
// time to build nor memory.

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

// One encoded value inside a checked archive. Cheap to copy; it shares the bytes.
class ArchiveValue
{
public:
    struct Bytes;

    ArchiveValue() = default; // no value
    // A value of its own, encoded once.
    explicit ArchiveValue(const QCborValue& value);

    bool isValid() const { return bool(m_bytes); }
    bool isArray() const;
    bool isMap() const;
    bool isTag() const;
    bool isString() const;
    // Neither a list nor a dictionary, nor a tag around one: cheap to build.
    bool isScalar() const;
    QCborTag tag() const;        // of a tag
    ArchiveValue tagged() const; // the value inside a tag
    qint64 itemCount() const;    // the values it holds, itself included

    // Builds the value.
    QCborValue toCbor() const;

    // The items of a list, one after another.
    class Items
    {
    public:
        bool atEnd() const;
        ArchiveValue next();

    private:
        friend class ArchiveValue;
        std::shared_ptr<const Bytes> m_bytes;
        qsizetype m_pos = 0;
        qint64 m_left = 0; // -1: until the end mark
    };
    Items items() const; // of a list; none for anything else

private:
    friend class DictReader;
    friend struct ArchiveValueAccess;
    ArchiveValue(std::shared_ptr<const Bytes> bytes, qsizetype offset)
        : m_bytes(std::move(bytes)), m_offset(offset)
    {
    }
    std::shared_ptr<const Bytes> m_bytes;
    qsizetype m_offset = 0;
};

namespace Archive {

constexpr qint64 MaximumFileSize = 256 * 1024 * 1024;
constexpr int MaximumObjectDepth = 64;
// Lists and dictionaries nested deeper are refused.
constexpr int MaximumNesting = 1024;
// The most values one built value (a colour, a list of periods) may hold.
constexpr qint64 MaximumBuiltItems = 65536;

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
// Checks the bytes of a whole archive; answers its root or none with an error text.
std::optional<ArchiveValue> openRoot(const QByteArray& bytes, QString* error);
std::optional<ArchiveValue> openFile(const QString& path, QString* error);
// The same, with the root built.
std::optional<QCborValue> decodeRoot(const QByteArray& bytes, QString* error);
std::optional<QCborValue> readFile(const QString& path, QString* error);

// Writes atomically: a failed write keeps the old file.
bool writeFile(const QString& path, const QCborValue& root, QString* error);

using Factory = std::function<std::shared_ptr<Archivable>(ArchiveDecoder&)>;
// Registers a class that archives may create. Only registered classes are ever made.
void registerClass(const QString& className, Factory factory);
bool isRegistered(const QString& className);

} // namespace Archive

// Typed, checked access to one archived dictionary. A key that is absent answers
// none; a key of the wrong type also answers none and fails the whole read.
// Where a key appears twice, the first counts.
class DictReader
{
public:
    DictReader(const ArchiveValue& map, ArchiveReader& reader, QString context);
    DictReader(const QCborMap& map, ArchiveReader& reader, QString context);

    bool has(const QString& key) const;
    // The value as it lies; none when absent.
    ArchiveValue value(const QString& key) const;
    // Built values: a value holding too many items fails the read.
    QCborValue raw(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> number(const QString& key) const; // integer or floating point
    std::optional<bool> boolean(const QString& key) const;
    std::optional<QByteArray> bytes(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QCborArray> array(const QString& key) const;
    std::optional<QCborMap> map(const QString& key) const;
    // A dictionary inside, read where it lies.
    std::optional<DictReader> dictionary(const QString& key) const;

    template <class T> std::shared_ptr<T> object(const QString& key) const;
    template <class T>
    std::optional<std::vector<std::shared_ptr<T>>> objectList(const QString& key) const;

    ArchiveReader& reader() const { return *m_reader; }
    const QString& context() const { return m_context; }
    // The whole dictionary, built.
    QCborMap cbor() const;

private:
    struct Index;
    void wrongType(const QString& key, const char* expected) const;
    std::optional<QCborValue> built(const QString& key, const ArchiveValue& value) const;
    std::optional<QCborValue> scalar(const QString& key, const char* expected,
                                     bool (*accepts)(const ArchiveValue&)) const;

    ArchiveValue m_map;
    std::shared_ptr<const Index> m_index;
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

    std::shared_ptr<Archivable> readAnyObject(const ArchiveValue& value, const QString& context);
    std::shared_ptr<Archivable> readAnyObject(const QCborValue& value, const QString& context)
    {
        return readAnyObject(ArchiveValue(value), context);
    }
    template <class T, class V>
    std::shared_ptr<T> readObject(const V& value, const QString& context)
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
    std::optional<std::vector<std::shared_ptr<T>>> readObjectList(const ArchiveValue& value,
                                                                  const QString& context)
    {
        if (!value.isArray()) {
            fail(QStringLiteral("%1: expected a list").arg(context));
            return std::nullopt;
        }
        std::vector<std::shared_ptr<T>> result;
        auto items = value.items();
        for (qsizetype i = 0; !items.atEnd(); ++i) {
            auto item = readObject<T>(items.next(), QStringLiteral("%1[%2]").arg(context).arg(i));
            if (!item) {
                if (!failed()) fail(QStringLiteral("%1[%2]: missing object").arg(context).arg(i));
                return std::nullopt;
            }
            result.push_back(std::move(item));
        }
        return result;
    }
    template <class T>
    std::optional<std::vector<std::shared_ptr<T>>> readObjectList(const QCborValue& value,
                                                                  const QString& context)
    {
        return readObjectList<T>(ArchiveValue(value), context);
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
    ArchiveDecoder(const QString& className, ArchiveValue::Items levels, ArchiveReader& reader);

    // The next class level's dictionary; a missing or non-dictionary level fails the read.
    DictReader nextLevel();
    ArchiveReader& reader() const { return *m_reader; }
    const QString& className() const { return m_className; }

private:
    QString m_className;
    ArchiveValue::Items m_levels;
    qsizetype m_next = 0;
    ArchiveReader* m_reader;
};

template <class T> std::shared_ptr<T> DictReader::object(const QString& key) const
{
    const ArchiveValue v = value(key);
    if (!v.isValid()) return nullptr;
    return m_reader->readObject<T>(v, m_context + QLatin1Char('.') + key);
}

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> DictReader::objectList(const QString& key) const
{
    const ArchiveValue v = value(key);
    if (!v.isValid()) return std::nullopt;
    return m_reader->readObjectList<T>(v, m_context + QLatin1Char('.') + key);
}
