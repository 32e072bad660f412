/*
 * Writes pictures to files in the formats that the installed Qt image plugins support, and stores
 * the choice of format and its options. Each format has an entry with its own settings, starting
 * from the table's defaults. Options arrive as JSON bytes, which setConfig only keeps; applyConfig
 * decodes them into the active entry just before a file name, a config or an export is needed. The
 * same state travels as a dictionary to archives and from archives or user defaults.
 */
#include "media/Exporter.h"

#include "platform/UserDefaults.h"

#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "pipeline/HXComposer.h"

// Takes the highest byte first, one character per byte: 0x4A504547 gives "JPEG". Padding blanks
// are kept, so callers that need a bare extension must cut them.
QString StringForOSType(quint32 code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(ushort((code >> shift) & 0xFF));
    return text;
}

namespace {

const QString VersionKey = QStringLiteral("version");
const QString QualityKey = QStringLiteral("quality");
const QString CompressionKey = QStringLiteral("compression");
const QString ProgressiveKey = QStringLiteral("progressive");
const QString OptimizedKey = QStringLiteral("optimized");

// The settings are listed as quality, compression, progressive and optimized, with -1 where a
// format with options has no such number. Formats Qt cannot write here are left out, so the table
// may be shorter or even empty.
std::vector<ExporterFormatInfo> buildTable()
{
    using F = ExporterFormatInfo;
    const std::vector<ExporterFormatInfo> all{
        {QStringLiteral("JPEG"), "jpeg", FourCharCode("JPEG"), FourCharCode("jpg "),
         F::Quality | F::Progressive | F::Optimized, ExporterSettings{75, -1, false, false}},
        {QStringLiteral("PNG"), "png", FourCharCode("PNGf"), FourCharCode("png "),
         F::CompressionLevel, ExporterSettings{-1, 6, false, false}},
        {QStringLiteral("TIFF"), "tiff", FourCharCode("TIFF"), FourCharCode("tif "),
         F::TiffCompression, ExporterSettings{-1, 1, false, false}},
        {QStringLiteral("BMP"), "bmp", FourCharCode("BMPf"), FourCharCode("bmp "), 0,
         ExporterSettings{}},
        {QStringLiteral("WebP"), "webp", FourCharCode("WEBP"), FourCharCode("webp"), F::Quality,
         ExporterSettings{75, -1, false, false}},
    };
    const QList<QByteArray> installed = QImageWriter::supportedImageFormats();
    std::vector<ExporterFormatInfo> table;
    for (const auto& format : all)
        if (installed.contains(format.qtFormat)) table.push_back(format);
    return table;
}

// The whole number in [low, high] that `value` holds, or none.
std::optional<int> boundedInteger(const QJsonValue& value, int low, int high)
{
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // Refuses rather than rounds or clamps: 75.5 differs from its whole part 75, and 101 is above
    // a limit of 100, so both give none and the caller keeps its default.
    if (d != double(qint64(d)) || d < low || d > high) return std::nullopt;
    return int(d);
}

} // namespace

// Built once and never changed afterwards, because the entries of each exporter point into this
// vector.
const std::vector<ExporterFormatInfo>& Exporter::formatTable()
{
    static const std::vector<ExporterFormatInfo> table = buildTable();
    return table;
}

Exporter::Exporter()
{
    const QVariant stored = UserDefaults::standard().object(DefaultsKey);
    if (stored.typeId() == QMetaType::QVariantMap) {
        decodeFromDictionary(dictionaryFrom(stored.toMap()));
        return;
    }
    m_useColorSync = true;
    m_createThumbnail = false;
    m_createEXIF = false;
    m_activeExporterName = DefaultFormat;
    initExporterList();
}

Exporter::Exporter(const Dictionary& dictionary)
{
    decodeFromDictionary(dictionary);
}

Exporter::~Exporter()
{
    destroyExporterList();
}

void Exporter::destroyExporterList()
{
    m_exporterList.clear();
    m_activeExporter = -1;
}

// Expects m_activeExporterName to be set. A name that is not in the table selects the first format
// and becomes null, which tells decodeFromDictionary that the wanted format is not installed. With
// an empty table the index stays -1 and there is no active format.
void Exporter::initExporterList()
{
    // A rebuild replaces the old list, whose formats are freed with it.
    destroyExporterList();
    const auto& table = formatTable();
    for (const auto& info : table) {
        m_exporterList.push_back(Entry{&info, info.defaults});
        if (info.name == m_activeExporterName) m_activeExporter = int(m_exporterList.size()) - 1;
    }
    if (m_activeExporter < 0 && !m_exporterList.empty()) {
        m_activeExporter = 0;
        m_activeExporterName = QString();
    }
}

QCborMap Exporter::encodeInDictionary() const
{
    QCborMap map;
    map.insert(UseColorSyncKey, m_useColorSync);
    map.insert(CreateThumbnailKey, m_createThumbnail);
    map.insert(CreateEXIFKey, m_createEXIF);
    // Null values are left out, so reading the map back gives none for them instead of an empty
    // value.
    if (!m_activeExporterName.isNull()) map.insert(ExporterNameKey, m_activeExporterName);
    if (!m_exporterConfig.isNull()) map.insert(ExporterConfigKey, m_exporterConfig);
    return map;
}

Exporter::Dictionary Exporter::dictionaryFrom(const DictReader& reader)
{
    Dictionary d;
    d.useColorSync = reader.boolean(UseColorSyncKey);
    d.createThumbnail = reader.boolean(CreateThumbnailKey);
    d.createEXIF = reader.boolean(CreateEXIFKey);
    d.name = reader.string(ExporterNameKey);
    d.config = reader.bytes(ExporterConfigKey);
    return d;
}

// Absent flags stay none, so that decodeFromDictionary can put in its own defaults. A name or
// config of another type counts as absent.
Exporter::Dictionary Exporter::dictionaryFrom(const QVariantMap& map)
{
    Dictionary d;
    auto flag = [&map](const QString& key) -> std::optional<bool> {
        if (!map.contains(key)) return std::nullopt;
        return UserDefaults::toBool(map.value(key));
    };
    d.useColorSync = flag(UseColorSyncKey);
    d.createThumbnail = flag(CreateThumbnailKey);
    d.createEXIF = flag(CreateEXIFKey);
    if (map.value(ExporterNameKey).typeId() == QMetaType::QString)
        d.name = map.value(ExporterNameKey).toString();
    if (map.value(ExporterConfigKey).typeId() == QMetaType::QByteArray)
        d.config = map.value(ExporterConfigKey).toByteArray();
    return d;
}

Exporter::Dictionary Exporter::dictionary() const
{
    Dictionary d;
    d.useColorSync = m_useColorSync;
    d.createThumbnail = m_createThumbnail;
    d.createEXIF = m_createEXIF;
    if (!m_activeExporterName.isNull()) d.name = m_activeExporterName;
    if (!m_exporterConfig.isNull()) d.config = m_exporterConfig;
    return d;
}

// The old config is cleared before the list is rebuilt, so it cannot be applied to a newly chosen
// format.
void Exporter::decodeFromDictionary(const Dictionary& dictionary)
{
    m_useColorSync = dictionary.useColorSync.value_or(true);
    m_createThumbnail = dictionary.createThumbnail.value_or(false);
    m_createEXIF = dictionary.createEXIF.value_or(false);
    m_activeExporterName = dictionary.name.value_or(DefaultFormat);
    m_exporterConfig = QByteArray();
    initExporterList();
    // The config is taken only when its format was named and found. For a name that is not
    // installed the config is dropped, since its options belong to another format; a config
    // without a name is ignored too.
    if (dictionary.name && m_activeExporterName == *dictionary.name) {
        if (dictionary.config) setConfig(*dictionary.config);
    } else if (m_activeExporterName.isNull()) {
        setActiveExporter(DefaultFormat);
    }
}

QStringList Exporter::exporterNames() const
{
    QStringList names;
    for (const auto& entry : m_exporterList)
        names << entry.info->name;
    return names;
}

// Answers the name of the entry in use, which exists even when the stored name went null in the
// fallback to the first format.
QString Exporter::activeExporterName() const
{
    const ExporterFormatInfo* format = activeFormat();
    return format ? format->name : QString();
}

const ExporterFormatInfo* Exporter::activeFormat() const
{
    if (m_activeExporter < 0 || size_t(m_activeExporter) >= m_exporterList.size()) return nullptr;
    return m_exporterList[size_t(m_activeExporter)].info;
}

// Gives the settings as last applied; config bytes still waiting from setConfig do not show here
// yet.
ExporterSettings Exporter::activeSettings() const
{
    if (!activeFormat()) return ExporterSettings{};
    return m_exporterList[size_t(m_activeExporter)].settings;
}

// An unknown name changes nothing, and choosing the active format again keeps its config. A real
// switch replaces the config bytes with the new entry's settings, so the next applyConfig does not
// read the old format's options into it.
void Exporter::setActiveExporter(const QString& name)
{
    for (size_t i = 0; i < m_exporterList.size(); ++i) {
        if (m_exporterList[i].info->name != name) continue;
        if (int(i) == m_activeExporter) return;
        m_activeExporter = int(i);
        m_activeExporterName = name;
        recordConfig();
        return;
    }
}

bool Exporter::optionsAvailable() const
{
    const ExporterFormatInfo* format = activeFormat();
    return format && format->options != 0;
}

// Decoding starts from the format's defaults, not from the entry's present settings, so an option
// missing from the bytes goes back to its default. Empty bytes leave the entry alone.
void Exporter::applyConfig()
{
    const ExporterFormatInfo* format = activeFormat();
    if (!format || m_exporterConfig.isEmpty()) return;
    m_exporterList[size_t(m_activeExporter)].settings = decodeSettings(*format, m_exporterConfig);
}

void Exporter::recordConfig()
{
    const ExporterFormatInfo* format = activeFormat();
    if (!format) return;
    m_exporterConfig = encodeSettings(*format, m_exporterList[size_t(m_activeExporter)].settings);
}

// The bytes are not checked here; decodeSettings sorts out bad ones when they are applied.
void Exporter::setConfig(const QByteArray& data)
{
    if (data.isNull()) return;
    m_exporterConfig = data;
}

// The answer is re-encoded from the decoded settings, so it holds only accepted values: a JPEG
// config with quality 300 comes back with 75.
QByteArray Exporter::currentConfig()
{
    applyConfig();
    const ExporterFormatInfo* format = activeFormat();
    if (!format) return QByteArray();
    return encodeSettings(*format, m_exporterList[size_t(m_activeExporter)].settings);
}

QString Exporter::fileNameWithExtension(const QString& name)
{
    applyConfig();
    const ExporterFormatInfo* format = activeFormat();
    if (!format) return name;
    QString extension = StringForOSType(format->extension);
    // Cuts the padding: "jpg " has its blank at 3 and becomes "jpg", while "webp" has none and
    // stays whole.
    const int blank = int(extension.indexOf(QLatin1Char(' ')));
    if (blank >= 0) extension.truncate(blank);
    extension = extension.toLower();

    QString base = name;
    const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // The dot must come after the last slash, so "a.b/photo" keeps its folder and becomes
    // "a.b/photo.jpg" for JPEG. Only the last suffix is replaced: "scan.v2.png" gives
    // "scan.v2.jpg".
    if (dot > slash) base.truncate(dot);
    return base + QLatin1Char('.') + extension;
}

bool Exporter::exportImage(const QImage& picture, const QString& path)
{
    m_lastExportError = 0;
    // Every failure goes through here and removes whatever is at the path, including a file from
    // an earlier export, so callers must not count on the old picture surviving.
    auto fail = [this, &path](qint32 code) {
        m_lastExportError = code;
        QFile::remove(path);
        return false;
    };
    applyConfig();
    const ExporterFormatInfo* format = activeFormat();
    if (!format || picture.isNull()) return fail(ComposerError::BadPicture);

    QImage image = picture;
    // Only the tag changes, not the pixel values: an untagged picture is declared sRGB, and with
    // colour sync off the tag is taken away. The caller's image is not altered, because QImage
    // copies on write.
    if (m_useColorSync) {
        if (!image.colorSpace().isValid()) image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    } else {
        image.setColorSpace(QColorSpace());
    }

    // A new file renamed into place: a reader of the old one never sees a half-written picture.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return fail(ComposerError::WriteFailed);
    QImageWriter writer(&file, format->qtFormat);
    const ExporterSettings s = m_exporterList[size_t(m_activeExporter)].settings;
    if (format->has(ExporterFormatInfo::Quality) && s.quality >= 0) writer.setQuality(s.quality);
    // The level from 0 to 9 is scaled to 0 to 100 and rounded up: 6 gives 608 / 9 = 67. Taken back
    // by 9 / 100 that is 6.03, whereas 66 would be 5.94 and fall to level 5 when cut.
    if (format->has(ExporterFormatInfo::CompressionLevel) && s.compression >= 0)
        writer.setCompression((s.compression * 100 + 8) / 9); // the PNG writer counts 0 to 100
    // TIFF uses the same field, but its 0 or 1 goes to the writer unscaled.
    if (format->has(ExporterFormatInfo::TiffCompression) && s.compression >= 0)
        writer.setCompression(s.compression);
    if (format->has(ExporterFormatInfo::Progressive)) writer.setProgressiveScanWrite(s.progressive);
    if (format->has(ExporterFormatInfo::Optimized)) writer.setOptimizedWrite(s.optimized);
    if (!writer.write(image)) {
        // A device error means the file could not be written; any other error is put down to the
        // picture.
        const bool device = writer.error() == QImageWriter::DeviceError;
        file.cancelWriting();
        return fail(device ? ComposerError::WriteFailed : ComposerError::BadPicture);
    }
    // The new file takes its place at the path only here, so a failed commit is a failed export
    // even though the encoding went well.
    if (!file.commit()) return fail(ComposerError::WriteFailed);
    return true;
}

// Writes the version and just the options the format has, so BMP gives the version alone. PNG and
// TIFF share one compression key with different ranges, which is why the bytes mean something only
// together with their format.
QByteArray Exporter::encodeSettings(const ExporterFormatInfo& format,
                                    const ExporterSettings& settings)
{
    QJsonObject object;
    object.insert(VersionKey, SettingsVersion);
    if (format.has(ExporterFormatInfo::Quality)) object.insert(QualityKey, settings.quality);
    if (format.has(ExporterFormatInfo::CompressionLevel) ||
        format.has(ExporterFormatInfo::TiffCompression))
        object.insert(CompressionKey, settings.compression);
    if (format.has(ExporterFormatInfo::Progressive))
        object.insert(ProgressiveKey, settings.progressive);
    if (format.has(ExporterFormatInfo::Optimized)) object.insert(OptimizedKey, settings.optimized);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Broken JSON or another version gives all defaults. Past that point each option is judged alone:
// a JPEG config with quality 300 and progressive true keeps quality 75 but turns progressive on.
ExporterSettings Exporter::decodeSettings(const ExporterFormatInfo& format, const QByteArray& bytes)
{
    ExporterSettings settings = format.defaults;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return settings;
    const QJsonObject object = document.object();
    // A missing or fractional version yields an empty optional, which is unequal to any number and
    // so is refused as well.
    if (boundedInteger(object.value(VersionKey), SettingsVersion, SettingsVersion) !=
        SettingsVersion)
        return settings;
    if (format.has(ExporterFormatInfo::Quality))
        if (auto v = boundedInteger(object.value(QualityKey), 0, 100)) settings.quality = *v;
    if (format.has(ExporterFormatInfo::CompressionLevel))
        if (auto v = boundedInteger(object.value(CompressionKey), 0, 9)) settings.compression = *v;
    if (format.has(ExporterFormatInfo::TiffCompression))
        if (auto v = boundedInteger(object.value(CompressionKey), 0, 1)) settings.compression = *v;
    if (format.has(ExporterFormatInfo::Progressive) && object.value(ProgressiveKey).isBool())
        settings.progressive = object.value(ProgressiveKey).toBool();
    if (format.has(ExporterFormatInfo::Optimized) && object.value(OptimizedKey).isBool())
        settings.optimized = object.value(OptimizedKey).toBool();
    return settings;
}

void Exporter::encodeLevels(QCborArray& levels) const
{
    levels.append(encodeInDictionary());
}

std::shared_ptr<Archivable> Exporter::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    if (decoder.reader().failed()) return nullptr;
    const Dictionary dictionary = dictionaryFrom(level);
    // Checked a second time because the typed reads in dictionaryFrom go through the same reader
    // and may fail after the level itself was found.
    if (decoder.reader().failed()) return nullptr;
    return std::make_shared<Exporter>(dictionary);
}
