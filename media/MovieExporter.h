#pragma once
// The movie writer: builds one movie a picture at a time. It holds the
// compression settings, a size or duration limit with the action that keeps
// the movie within it, the delivery switches, and the open movie with its
// running compression sequence; it flattens the movie before a delivery and
// writes one-frame preview movies.

#include "media/MovieCodecs.h"
#include "media/MovieStore.h"
#include "platform/Archive.h"

#include <QCborMap>
#include <QImage>
#include <QString>
#include <QVariantMap>
#include <memory>

class MovieExporter : public Archivable
{
public:
    static inline const QString ArchiveClass = QStringLiteral("MovieExporter");
    static inline const QString DefaultsKey = QStringLiteral("NV_M_EXP_ExportDefaultConfig");

    static inline const QString CodecTypeKey = QStringLiteral("NV_M_EXP_ExporterCodecTypeKey");
    static inline const QString CodecIDKey = QStringLiteral("NV_M_EXP_ExporterCodecIDKey");
    static inline const QString CodecQualityKey =
        QStringLiteral("NV_M_EXP_ExporterCodecQualityKey");
    static inline const QString LimitEnabledKey = QStringLiteral("NV_M_EXP_ExporterLimitEnabled");
    static inline const QString LimitTypeKey = QStringLiteral("NV_M_EXP_ExporterLimitType");
    static inline const QString LimitSizeKey = QStringLiteral("NV_M_EXP_ExporterLimitSize");
    static inline const QString LimitSizeUnitsKey =
        QStringLiteral("NV_M_EXP_ExporterLimitSizeUnits");
    static inline const QString LimitDurationKey = QStringLiteral("NV_M_EXP_ExporterLimitDuration");
    static inline const QString LimitDurationUnitsKey =
        QStringLiteral("NV_M_EXP_ExporterLimitDurationUnits");
    static inline const QString LimitActionKey = QStringLiteral("NV_M_EXP_ExporterLimitAction");
    static inline const QString WebOptimizeKey = QStringLiteral("NV_M_EXP_ExporterWebOptimize");
    static inline const QString FrameRateKey = QStringLiteral("NV_M_EXP_ExporterFrameRate");
    static inline const QString KeyFrameRateKey = QStringLiteral("NV_M_EXP_ExporterKeyFrameRate");
    static inline const QString DataRateKey = QStringLiteral("NV_M_EXP_ExporterDataRate");
    static inline const QString FrameDurationKey = QStringLiteral("NV_M_EXP_ExporterFrameDuration");
    static inline const QString MinSpatialQKey = QStringLiteral("NV_M_EXP_ExporterMinSpatialQ");
    // Holds the minimum temporal quality.
    static inline const QString MaxSpatialQKey = QStringLiteral("NV_M_EXP_ExporterMaxSpatialQ");
    static inline const QString DeliverCompleteKey =
        QStringLiteral("NV_M_EXP_ExporterDeliverComplete");
    static inline const QString AllowPermutationsKey =
        QStringLiteral("NV_M_EXP_ExporterAllowPermutations");
    // The 19 keys in the order they are written.
    static const QStringList& dictionaryKeys();

    enum LimitType
    {
        SizeLimit = 0,
        DurationLimit = 1
    };
    enum LimitAction
    {
        Overwrite = 0,
        StartOver = 1,
        DropFirst = 2
    };
    static constexpr qint32 PreviewFrameDuration = 60;

    // From the user default when it holds a dictionary, else the built-in defaults.
    MovieExporter();
    ~MovieExporter() override;
    MovieExporter(const MovieExporter&) = delete;
    MovieExporter& operator=(const MovieExporter&) = delete;

    // The built-in defaults of every setting.
    void setToDefaults();
    // A new writer with the settings of `other`, not those of the user default.
    static std::shared_ptr<MovieExporter> withSettingsOf(const MovieExporter& other);

    QCborMap encodeInDictionary() const;
    // Takes the valid keys that are present; the others leave their settings as they are.
    void decodeFromDictionary(const QCborMap& dictionary);
    // The user default's form of a dictionary (numbers may come back as text).
    static QCborMap dictionaryFromVariantMap(const QVariantMap& map);

    QString description() const;
    // The strings-table key that names a quality ("QUALITY_HIGH" for 768).
    static QString qualityKey(qint32 quality);
    bool optionsAvailable() const { return true; }
    QString fileNameWithExtension(const QString& name) const;

    qint32 lastError() const { return m_lastError; }

    // Compression settings; the dialog reads and sets them.
    quint32 codecType() const { return m_codecType; }
    quint32 codecID() const { return m_codecID; }
    qint32 codecQuality() const { return m_codecQuality; }
    qint32 codecFrameRate() const { return m_codecFrameRate; } // 16.16
    qint32 codecKeyFrameRate() const { return m_codecKeyFrameRate; }
    qint32 codecDataRate() const { return m_codecDataRate; }
    qint32 codecFrameDuration() const { return m_codecFrameDuration; }
    qint32 codecMinSpatialQuality() const { return m_codecMinSpatialQuality; }
    qint32 codecMinTemporalQuality() const { return m_codecMinTemporalQuality; }
    qint32 sampleDuration() const { return m_sampleDuration; }
    EncoderSettings encoderSettings() const;

    bool limitEnabled() const { return m_limitEnabled; }
    void setLimitEnabled(bool on) { m_limitEnabled = on; }
    qint32 limitType() const { return m_limitType; }
    void setLimitType(qint32 type) { m_limitType = type; }
    float limitSize() const { return m_limitSize; }
    void setLimitSize(float size) { m_limitSize = size; }
    qint32 limitSizeUnits() const { return m_limitSizeUnits; }
    void setLimitSizeUnits(qint32 units) { m_limitSizeUnits = units; }
    float limitDuration() const { return m_limitDuration; }
    void setLimitDuration(float duration) { m_limitDuration = duration; }
    qint32 limitDurationUnits() const { return m_limitDurationUnits; }
    void setLimitDurationUnits(qint32 units) { m_limitDurationUnits = units; }
    qint32 limitAction() const { return m_limitAction; }
    void setLimitAction(qint32 action) { m_limitAction = action; }
    bool webOptimize() const { return m_webOptimize; }
    void setWebOptimize(bool on) { m_webOptimize = on; }
    bool deliverComplete() const { return m_deliverComplete; }
    void setDeliverComplete(bool on) { m_deliverComplete = on; }
    bool allowPermutations() const { return m_allowPermutations; }
    void setAllowPermutations(bool on) { m_allowPermutations = on; }

    qint32 lastTrackInsertPoint() const { return m_lastInsertPt; }
    qint32 lastTrackInsertDuration() const { return m_lastInsertDuration; }
    // Gives back the last insert as it was before a frame that was taken out again.
    void setLastTrackInsert(qint32 point, qint32 duration)
    {
        m_lastInsertPt = point;
        m_lastInsertDuration = duration;
    }
    float durationInSeconds() const;

    bool openMovieFileAtPath(const QString& path);
    void closeMovie();
    void closeAndDisposeMovie();
    void resetImageSequence();
    bool flattenInPlace();
    bool limitsReached() const;
    // The limit in bytes of sample data and in time units, in 64 bits.
    qint64 limitInBytes() const;
    qint64 limitInTimeUnits() const;
    bool limitsReachedForUpload() const;
    // Appends the picture as one frame; a provisional frame skips the limit action,
    // so removing it again leaves the movie as it was.
    bool addImageFrame(const QImage& picture, bool applyLimit = true);
    bool deleteTrackSegmentAt(qint32 trackTime, qint32 duration);
    bool exportImage(const QImage& picture, const QString& path);
    bool canDispose() const { return m_movie != nullptr; }
    bool canPermute() const;
    bool shouldPermute() const;
    bool shouldDeliver() const;

    QString openMoviePath() const { return m_openMoviePath; }
    // The open movie, for the panel and the checks; none when closed.
    const MovieStore* movie() const { return m_movie.get(); }
    bool sequenceRunning() const { return m_sequence != nullptr; }

    QString archiveClassName() const override { return ArchiveClass; }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    struct NoUserDefault
    {
    };
    explicit MovieExporter(NoUserDefault);
    void setFrameRate(qint32 fixed);
    // Finds the movie's video track, or makes one of the picture's size.
    qint32 holdTrack(QSize pictureSize);

    qint32 m_lastError = 0;
    quint32 m_codecType = MovieCodecs::H264;
    quint32 m_codecID = 0;
    qint32 m_codecQuality = 512;
    qint32 m_codecFrameRate = 0x10000;
    qint32 m_codecKeyFrameRate = 15;
    qint32 m_codecDataRate = 32768;
    qint32 m_codecFrameDuration = 0;
    qint32 m_codecMinSpatialQuality = 0;
    qint32 m_codecMinTemporalQuality = 0;
    bool m_limitEnabled = true;
    qint32 m_limitType = DurationLimit;
    float m_limitSize = 512.0f;
    qint32 m_limitSizeUnits = 0;
    float m_limitDuration = 10.0f;
    qint32 m_limitDurationUnits = 1;
    qint32 m_limitAction = StartOver;
    bool m_webOptimize = true;
    bool m_deliverComplete = true;
    bool m_allowPermutations = false;

    qint32 m_sampleDuration = 600;
    std::unique_ptr<MovieStore> m_movie;
    bool m_trackHeld = false;
    QString m_openMoviePath;
    GWorldPtr m_compressionFrameBuffer;
    std::unique_ptr<SequenceEncoder> m_sequence;
    qint32 m_lastInsertPt = 0;
    qint32 m_lastInsertDuration = 0;
};
