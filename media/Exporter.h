#pragma once
// The still-image writer: the installed formats with one settings object per
// format kept for the writer's life, the active format and its settings as
// versioned JSON bytes, the colour-profile flag and the extension rule.

#include "platform/Archive.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

// A four-character code such as 'jpg '.
constexpr quint32 FourCharCode(const char (&text)[5])
{
    return (quint32(uchar(text[0])) << 24) | (quint32(uchar(text[1])) << 16) |
           (quint32(uchar(text[2])) << 8) | quint32(uchar(text[3]));
}
QString StringForOSType(quint32 code);

// The settings of one format, as its options dialog edits them.
struct ExporterSettings
{
    int quality = -1;     // 0 to 100 (JPEG, WebP; 100 is lossless WebP)
    int compression = -1; // PNG: zlib level 0 to 9; TIFF: 0 none, 1 LZW
    bool progressive = false;
    bool optimized = false;
    bool operator==(const ExporterSettings&) const = default;
};

// One row of the format table.
struct ExporterFormatInfo
{
    enum Option {
        Quality = 1,
        Progressive = 2,
        Optimized = 4,
        CompressionLevel = 8, // PNG
        TiffCompression = 16,
    };
    QString name; // the format's identity, stored in documents; never localized
    QByteArray qtFormat;
    quint32 fileType;
    quint32 extension; // padded with blanks
    int options;
    ExporterSettings defaults;

    bool has(Option option) const { return (options & option) != 0; }
};

class Exporter : public Archivable
{
public:
    static inline const QString DefaultsKey = QStringLiteral("EXEXP_ExportDefaultConfig");
    static inline const QString UseColorSyncKey = QStringLiteral("NVEXP_UseColorSyncKey");
    static inline const QString CreateThumbnailKey = QStringLiteral("NVEXP_CreateThumbnailKey");
    static inline const QString CreateEXIFKey = QStringLiteral("NVEXP_CreateEXIFKey");
    static inline const QString ExporterNameKey = QStringLiteral("NVEXP_ExporterNameKey");
    static inline const QString ExporterConfigKey = QStringLiteral("NVEXP_ExporterConfigKey");
    static inline const QString DefaultFormat = QStringLiteral("JPEG");
    static constexpr int SettingsVersion = 1;

    // What an archive dictionary (or the user default) holds.
    struct Dictionary
    {
        std::optional<bool> useColorSync;
        std::optional<bool> createThumbnail;
        std::optional<bool> createEXIF;
        std::optional<QString> name;
        std::optional<QByteArray> config;
    };

    // Set up from the user default when it holds a dictionary, else the defaults.
    Exporter();
    // Set up from a dictionary alone.
    explicit Exporter(const Dictionary& dictionary);
    ~Exporter() override;

    // The formats of the table that the installed image writers can write, in table order.
    static const std::vector<ExporterFormatInfo>& formatTable();

    void initExporterList();
    void destroyExporterList();

    QCborMap encodeInDictionary() const;
    static Dictionary dictionaryFrom(const DictReader& reader);
    static Dictionary dictionaryFrom(const QVariantMap& map);
    void decodeFromDictionary(const Dictionary& dictionary);
    // A dictionary read back from what encodeInDictionary wrote.
    Dictionary dictionary() const;

    QStringList exporterNames() const;
    // The active format's name; none when there is no active format.
    QString activeExporterName() const;
    void setActiveExporter(const QString& name);
    int activeExporterIndex() const { return m_activeExporter; }
    const ExporterFormatInfo* activeFormat() const;
    // The settings the active format holds now (defaults without one).
    ExporterSettings activeSettings() const;

    bool optionsAvailable() const;
    // Stored bytes → the active format's settings.
    void applyConfig();
    // The active format's settings → stored bytes.
    void recordConfig();
    // The stored bytes; null when none were recorded.
    QByteArray getConfig() const { return m_exporterConfig; }
    // A null value changes nothing; the bytes reach the format at the next applyConfig.
    void setConfig(const QByteArray& data);
    // The bytes of the active format's present settings, whether or not any were recorded.
    QByteArray currentConfig();

    bool usesColorSync() const { return m_useColorSync; }
    void setUsesColorSync(bool on) { m_useColorSync = on; }
    // Kept and archived; the image writers here write no thumbnail or EXIF block.
    bool createsThumbnail() const { return m_createThumbnail; }
    void setCreatesThumbnail(bool on) { m_createThumbnail = on; }
    bool createsEXIF() const { return m_createEXIF; }
    void setCreatesEXIF(bool on) { m_createEXIF = on; }

    // The name with its last extension replaced by the active format's.
    QString fileNameWithExtension(const QString& name);

    // Writes the picture in the active format, replacing any file at the path.
    // On failure no file is left there and lastExportError() tells why.
    bool exportImage(const QImage& image, const QString& path);
    qint32 lastExportError() const { return m_lastExportError; }

    static QByteArray encodeSettings(const ExporterFormatInfo& format, const ExporterSettings& settings);
    // Unreadable bytes, keys and values fall back to the format's defaults.
    static ExporterSettings decodeSettings(const ExporterFormatInfo& format, const QByteArray& bytes);

    QString archiveClassName() const override { return QStringLiteral("Exporter"); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    struct Entry
    {
        const ExporterFormatInfo* info;
        ExporterSettings settings; // what this format's exporter holds now
    };

    std::vector<Entry> m_exporterList;
    int m_activeExporter = -1;
    QString m_activeExporterName;
    QByteArray m_exporterConfig;
    bool m_useColorSync = true;
    bool m_createThumbnail = false;
    bool m_createEXIF = false;
    qint32 m_lastExportError = 0;
};
