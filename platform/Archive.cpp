#include "platform/Archive.h"

#include "platform/SafeFile.h"

#include <QCborStreamReader>
#include <QFile>
#include <QHash>
#include <mutex>

namespace {

constexpr auto ObjectTag = QCborTag(27); // serialised object: [class name, levels...]
constexpr auto Magic = "pictavo-archive";
constexpr int FormatVersion = 1;

struct Registry
{
    std::mutex mutex;
    QHash<QString, Archive::Factory> factories;
};

Registry& registry()
{
    static Registry r;
    return r;
}

Archive::Factory factoryFor(const QString& name)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.factories.value(name);
}

} // namespace

namespace Archive {

QCborValue encodeObject(const Archivable& object)
{
    QCborArray body;
    body.append(object.archiveClassName());
    QCborArray levels;
    object.encodeLevels(levels);
    for (const auto& level : levels)
        body.append(level);
    return QCborValue(ObjectTag, body);
}

QCborValue encodeDate(const QDateTime& date)
{
    return QCborValue(date.toUTC());
}

QByteArray encodeRoot(const QCborValue& root)
{
    QCborArray top{QString::fromLatin1(Magic), FormatVersion, root};
    return QCborValue(QCborKnownTags::Signature, top).toCbor();
}

std::optional<QCborValue> decodeRoot(const QByteArray& bytes, QString* error)
{
    auto setError = [error](const QString& text) {
        if (error) *error = text;
        return std::nullopt;
    };
    QCborStreamReader stream(bytes);
    const QCborValue top = QCborValue::fromCbor(stream);
    if (stream.lastError() != QCborError::NoError)
        return setError(QStringLiteral("The file is not a readable archive (%1 at byte %2).")
                            .arg(stream.lastError().toString())
                            .arg(stream.currentOffset()));
    if (stream.currentOffset() != bytes.size())
        return setError(
            QStringLiteral("The file is not a readable archive (data after its end at byte %1).")
                .arg(stream.currentOffset()));
    if (!top.isTag() || top.tag() != QCborTag(QCborKnownTags::Signature) ||
        !top.taggedValue().isArray())
        return setError(QStringLiteral("The file is not a pictavo archive."));
    const QCborArray body = top.taggedValue().toArray();
    if (body.size() != 3 || body.at(0).toString() != QLatin1String(Magic) ||
        !body.at(1).isInteger())
        return setError(QStringLiteral("The file is not a pictavo archive."));
    if (body.at(1).toInteger() != FormatVersion)
        return setError(
            QStringLiteral("The archive has version %1, which this version cannot read.")
                .arg(body.at(1).toInteger()));
    return body.at(2);
}

bool writeFile(const QString& path, const QCborValue& root, QString* error)
{
    return SafeFile::write(path, encodeRoot(root), error);
}

std::optional<QCborValue> readFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > MaximumFileSize) {
        if (error) *error = QStringLiteral("The file is too large to be an archive.");
        return std::nullopt;
    }
    const QByteArray bytes = file.read(MaximumFileSize + 1);
    if (bytes.size() > MaximumFileSize) {
        if (error) *error = QStringLiteral("The file is too large to be an archive.");
        return std::nullopt;
    }
    return decodeRoot(bytes, error);
}

void registerClass(const QString& className, Factory factory)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories.insert(className, std::move(factory));
}

bool isRegistered(const QString& className)
{
    return bool(factoryFor(className));
}

} // namespace Archive

DictReader::DictReader(const QCborMap& map, ArchiveReader& reader, QString context)
    : m_map(map), m_reader(&reader), m_context(std::move(context))
{
}

bool DictReader::has(const QString& key) const
{
    return m_map.contains(key);
}

QCborValue DictReader::raw(const QString& key) const
{
    return m_map.value(key);
}

void DictReader::wrongType(const QString& key, const char* expected) const
{
    m_reader->fail(
        QStringLiteral("%1.%2: expected %3").arg(m_context, key, QLatin1String(expected)));
}

std::optional<QString> DictReader::string(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    const QCborValue v = raw(key);
    if (!v.isString()) return wrongType(key, "text"), std::nullopt;
    return v.toString();
}

std::optional<qint64> DictReader::integer(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    const QCborValue v = raw(key);
    if (!v.isInteger()) return wrongType(key, "an integer"), std::nullopt;
    return v.toInteger();
}

std::optional<double> DictReader::number(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    const QCborValue v = raw(key);
    if (v.isInteger()) return double(v.toInteger());
    if (!v.isDouble()) return wrongType(key, "a number"), std::nullopt;
    return v.toDouble();
}

std::optional<bool> DictReader::boolean(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    const QCborValue v = raw(key);
    if (!v.isBool()) return wrongType(key, "a boolean"), std::nullopt;
    return v.toBool();
}

std::optional<QByteArray> DictReader::bytes(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    const QCborValue v = raw(key);
    if (!v.isByteArray()) return wrongType(key, "bytes"), std::nullopt;
    return v.toByteArray();
}

std::optional<QDateTime> DictReader::date(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    const QCborValue v = raw(key);
    if (!v.isDateTime() || !v.toDateTime().isValid()) return wrongType(key, "a date"), std::nullopt;
    return v.toDateTime();
}

std::optional<QCborArray> DictReader::array(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    const QCborValue v = raw(key);
    if (!v.isArray()) return wrongType(key, "a list"), std::nullopt;
    return v.toArray();
}

std::optional<QCborMap> DictReader::map(const QString& key) const
{
    if (!has(key)) return std::nullopt;
    const QCborValue v = raw(key);
    if (!v.isMap()) return wrongType(key, "a dictionary"), std::nullopt;
    return v.toMap();
}

void ArchiveReader::accept()
{
    if (failed()) return;
    auto work = std::move(m_deferred);
    m_deferred.clear();
    for (auto& w : work)
        w();
}

void ArchiveReader::fail(const QString& message)
{
    if (m_error.isEmpty()) m_error = message;
}

std::shared_ptr<Archivable> ArchiveReader::readAnyObject(const QCborValue& value,
                                                         const QString& context)
{
    if (failed()) return nullptr;
    if (!value.isTag() || value.tag() != ObjectTag || !value.taggedValue().isArray()) {
        fail(QStringLiteral("%1: expected an object").arg(context));
        return nullptr;
    }
    const QCborArray body = value.taggedValue().toArray();
    if (body.isEmpty() || !body.at(0).isString()) {
        fail(QStringLiteral("%1: object without a class name").arg(context));
        return nullptr;
    }
    const QString className = body.at(0).toString();
    const Archive::Factory factory = factoryFor(className);
    if (!factory) {
        fail(QStringLiteral("%1: unknown class %2").arg(context, className));
        return nullptr;
    }
    if (m_depth >= Archive::MaximumObjectDepth) {
        fail(QStringLiteral("%1: objects nested too deeply").arg(context));
        return nullptr;
    }
    ++m_depth;
    QCborArray levels;
    for (qsizetype i = 1; i < body.size(); ++i)
        levels.append(body.at(i));
    ArchiveDecoder decoder(className, levels, *this);
    std::shared_ptr<Archivable> object = factory(decoder);
    --m_depth;
    if (failed()) return nullptr;
    if (!object) {
        fail(QStringLiteral("%1: the %2 could not be read").arg(context, className));
        return nullptr;
    }
    return object;
}

ArchiveDecoder::ArchiveDecoder(const QString& className, const QCborArray& levels,
                               ArchiveReader& reader)
    : m_className(className), m_levels(levels), m_reader(&reader)
{
}

DictReader ArchiveDecoder::nextLevel()
{
    const QString context = QStringLiteral("%1 level %2").arg(m_className).arg(m_next);
    if (m_next >= m_levels.size()) {
        m_reader->fail(QStringLiteral("%1: missing").arg(context));
        return DictReader(QCborMap(), *m_reader, context);
    }
    const QCborValue level = m_levels.at(m_next++);
    if (!level.isMap()) {
        m_reader->fail(QStringLiteral("%1: expected a dictionary").arg(context));
        return DictReader(QCborMap(), *m_reader, context);
    }
    return DictReader(level.toMap(), *m_reader, context);
}
