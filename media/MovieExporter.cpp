/*
 * Adds pictures one at a time to a MOV file through a MovieStore and a running SequenceEncoder,
 * and moves the settings for both to and from dictionaries. In addImageFrame the limit is applied
 * first, then the picture is copied into a reused buffer, encoded, stored as media and placed in
 * the track. Difference frames need their predecessor, so the sequence is dropped whenever the
 * next frame will not follow the last one encoded. The place and length of the last insert are
 * shared state, read by overwriting, the upload test and flattening.
 */
#include "media/MovieExporter.h"

#include "media/ImageUtilities.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A real number as a 64-bit count, saturating; NaN counts as 0.
qint64 saturatingCount(double value)
{
    // Converting NaN or a value beyond 64 bits to an integer is undefined in C++, so these cases
    // are settled before the cast.
    if (std::isnan(value)) return 0;
    constexpr double high = 9.0e18;
    if (value >= high) return qint64(high);
    if (value <= -high) return -qint64(high);
    return qint64(value); // toward zero
}

// Refuses a number that does not fit instead of cutting it, so the caller keeps its old value.
std::optional<qint32> int32From(const QCborValue& value)
{
    if (!value.isInteger()) return std::nullopt;
    const qint64 v = value.toInteger();
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(v);
}

std::optional<float> floatFrom(const QCborValue& value)
{
    if (!value.isDouble() && !value.isInteger()) return std::nullopt;
    const double v = value.toDouble();
    // The bound lies just under the largest float, so the narrowing cannot give infinity.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e38) return std::nullopt;
    return float(v);
}

std::optional<bool> boolFrom(const QCborValue& value)
{
    if (value.isBool()) return value.toBool();
    if (value.isInteger()) return value.toInteger() != 0;
    return std::nullopt;
}

// Reads the first four bytes with the highest first and ignores further ones; the counterpart of
// fourBytes.
std::optional<quint32> fourBytesFrom(const QCborValue& value)
{
    if (!value.isByteArray()) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    if (bytes.size() < 4) return std::nullopt;
    return qFromBigEndian<quint32>(bytes.constData());
}

QByteArray fourBytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// 600 time units a second over the 16.16 frame rate, truncated.
qint32 durationForRate(qint32 fixed)
{
    // One frame a second is 65536 and gives 600 units; seven a second give 85, cut from 85.7.
    // Above 600 a second the result is 0. The smallest rate, 1, gives 39,321,600, which still
    // fits.
    if (fixed <= 0) return 0;
    return qint32(600.0 / (double(fixed) / 65536.0));
}

} // namespace

// The full list of setting names. dictionaryFromVariantMap walks it, so a new setting missing here
// would not be picked up from the user default.
const QStringList& MovieExporter::dictionaryKeys()
{
    static const QStringList keys{
        CodecTypeKey,          CodecIDKey,         CodecQualityKey,     LimitEnabledKey,
        LimitTypeKey,          LimitSizeKey,       LimitSizeUnitsKey,   LimitDurationKey,
        LimitDurationUnitsKey, LimitActionKey,     WebOptimizeKey,      FrameRateKey,
        KeyFrameRateKey,       DataRateKey,        FrameDurationKey,    MinSpatialQKey,
        MaxSpatialQKey,        DeliverCompleteKey, AllowPermutationsKey};
    return keys;
}

// Starts from the built-in values alone. Copies and decoded objects use it, so that the user's own
// default does not leak into them.
MovieExporter::MovieExporter(NoUserDefault)
{
    MovieCodecs::initialise();
    setToDefaults();
}

MovieExporter::MovieExporter() : MovieExporter(NoUserDefault{})
{
    // The user default is read, never written; it overlays the defaults key by key.
    const QVariant stored = UserDefaults::standard().object(DefaultsKey);
    // A stored value that is not a map is ignored, and the built-in values stand.
    if (stored.typeId() == QMetaType::QVariantMap)
        decodeFromDictionary(dictionaryFromVariantMap(stored.toMap()));
}

// Copies by way of the dictionary, so the settings pass through the same checks as stored ones.
// The open movie, the running sequence and the last error are not carried over.
std::shared_ptr<MovieExporter> MovieExporter::withSettingsOf(const MovieExporter& other)
{
    std::shared_ptr<MovieExporter> copy(new MovieExporter(NoUserDefault{}));
    copy->decodeFromDictionary(other.encodeInDictionary());
    return copy;
}

// Closing writes the header, so a movie still open is finished when its exporter goes away.
MovieExporter::~MovieExporter()
{
    closeMovie();
}

void MovieExporter::setToDefaults()
{
    m_codecType = MovieCodecs::defaultCodec().type;
    m_codecID = 0;
    m_codecQuality = 512;
    // Goes through the setter so that the frame length is set too: one frame a second, 600 units
    // long.
    setFrameRate(0x10000);
    m_codecKeyFrameRate = 15;
    m_codecDataRate = 32768;
    m_codecFrameDuration = 0;
    m_codecMinSpatialQuality = 0;
    m_codecMinTemporalQuality = 0;
    // Together these limit a movie to ten minutes, as duration unit 1 means minutes: 360,000 time
    // units, or 600 frames at the default rate. After that it starts over.
    m_limitEnabled = true;
    m_limitType = DurationLimit;
    m_limitSize = 512.0f;
    m_limitSizeUnits = 0;
    m_limitDuration = 10.0f;
    m_limitDurationUnits = 1;
    m_limitAction = StartOver;
    m_webOptimize = true;
    m_deliverComplete = true;
    m_allowPermutations = false;
}

// Rate and frame length have to change together, since frames are inserted with the length and
// only the rate is saved.
void MovieExporter::setFrameRate(qint32 fixed)
{
    m_codecFrameRate = fixed;
    m_sampleDuration = durationForRate(fixed);
}

EncoderSettings MovieExporter::encoderSettings() const
{
    return EncoderSettings{m_codecType, m_codecID, m_codecQuality, m_codecKeyFrameRate};
}

// Writes all settings in the form decodeFromDictionary reads. The codec id and the frame rate go
// out as four-byte strings, the others as plain numbers and booleans.
QCborMap MovieExporter::encodeInDictionary() const
{
    QCborMap map;
    map.insert(CodecTypeKey, qint64(m_codecType));
    map.insert(CodecIDKey, fourBytes(m_codecID));
    map.insert(CodecQualityKey, m_codecQuality);
    map.insert(LimitEnabledKey, m_limitEnabled);
    map.insert(LimitTypeKey, m_limitType);
    map.insert(LimitSizeKey, double(m_limitSize));
    map.insert(LimitSizeUnitsKey, m_limitSizeUnits);
    map.insert(LimitDurationKey, double(m_limitDuration));
    map.insert(LimitDurationUnitsKey, m_limitDurationUnits);
    map.insert(LimitActionKey, m_limitAction);
    map.insert(WebOptimizeKey, m_webOptimize);
    map.insert(FrameRateKey, fourBytes(quint32(m_codecFrameRate)));
    map.insert(KeyFrameRateKey, m_codecKeyFrameRate);
    map.insert(DataRateKey, m_codecDataRate);
    map.insert(FrameDurationKey, m_codecFrameDuration);
    map.insert(MinSpatialQKey, m_codecMinSpatialQuality);
    // This field travels under MaxSpatialQKey, and decodeFromDictionary reads it from the same
    // key, so the two lines must change together.
    map.insert(MaxSpatialQKey, m_codecMinTemporalQuality);
    map.insert(DeliverCompleteKey, m_deliverComplete);
    map.insert(AllowPermutationsKey, m_allowPermutations);
    return map;
}

// Overlays the dictionary on the current settings: a key that is absent, of the wrong kind or
// outside a checked range leaves its field as it was. A whole number for an unknown codec type is
// the exception and selects the default codec.
void MovieExporter::decodeFromDictionary(const QCborMap& d)
{
    auto has = [&d](const QString& key) { return d.contains(key); };
    if (has(CodecTypeKey)) {
        // A type we cannot encode stands for our default codec.
        if (auto v = d.value(CodecTypeKey); v.isInteger()) {
            // Checked against 32 bits before narrowing, as a larger number could otherwise be cut
            // down to a valid code by chance.
            const qint64 type = v.toInteger();
            const MovieCodecInfo* row =
                type >= 0 && type <= 0xFFFFFFFFll ? MovieCodecs::findType(quint32(type)) : nullptr;
            m_codecType = row ? row->type : MovieCodecs::defaultCodec().type;
        }
    }
    if (auto v = fourBytesFrom(d.value(CodecIDKey))) {
        // An id of 0 means no particular encoder and is accepted; an id that no available row has
        // becomes 0.
        bool known = *v == 0;
        for (const auto& row : MovieCodecs::available())
            known = known || row.codecID == *v;
        m_codecID = known ? *v : 0;
    }
    if (auto v = int32From(d.value(CodecQualityKey)); v && *v >= 0 && *v <= 1024)
        m_codecQuality = *v;
    if (auto v = boolFrom(d.value(LimitEnabledKey))) m_limitEnabled = *v;
    // Limit type, units and action are taken unchecked. The code that uses them copes: an unknown
    // type sets no limit, an unknown unit counts as the smallest one, and an unknown action
    // appends.
    if (auto v = int32From(d.value(LimitTypeKey))) m_limitType = *v;
    if (auto v = floatFrom(d.value(LimitSizeKey))) m_limitSize = *v;
    if (auto v = int32From(d.value(LimitSizeUnitsKey))) m_limitSizeUnits = *v;
    if (auto v = floatFrom(d.value(LimitDurationKey))) m_limitDuration = *v;
    if (auto v = int32From(d.value(LimitDurationUnitsKey))) m_limitDurationUnits = *v;
    if (auto v = int32From(d.value(LimitActionKey))) m_limitAction = *v;
    if (auto v = boolFrom(d.value(WebOptimizeKey))) m_webOptimize = *v;
    if (auto v = fourBytesFrom(d.value(FrameRateKey))) {
        // A rate of nothing, or one faster than the time scale, would give frames no length.
        const qint32 fixed = qint32(*v);
        // A rate of 600 a second gives a length of 1 and is taken; 601 gives 0 and is refused,
        // which leaves the old rate and length in place.
        if (fixed > 0 && durationForRate(fixed) >= 1) setFrameRate(fixed);
    }
    // Zero is allowed and means that no key frames are forced.
    if (auto v = int32From(d.value(KeyFrameRateKey)); v && *v >= 0) m_codecKeyFrameRate = *v;
    if (auto v = int32From(d.value(DataRateKey))) m_codecDataRate = *v;
    if (auto v = int32From(d.value(FrameDurationKey))) m_codecFrameDuration = *v;
    if (auto v = int32From(d.value(MinSpatialQKey))) m_codecMinSpatialQuality = *v;
    if (auto v = int32From(d.value(MaxSpatialQKey))) m_codecMinTemporalQuality = *v;
    if (auto v = boolFrom(d.value(DeliverCompleteKey))) m_deliverComplete = *v;
    if (auto v = boolFrom(d.value(AllowPermutationsKey))) m_allowPermutations = *v;
}

// Turns a user-default map into the types decodeFromDictionary accepts, leaving out unknown keys
// and values that do not convert. Ranges are checked later, in that method.
QCborMap MovieExporter::dictionaryFromVariantMap(const QVariantMap& map)
{
    static const QStringList dataKeys{CodecIDKey, FrameRateKey};
    static const QStringList floatKeys{LimitSizeKey, LimitDurationKey};
    static const QStringList boolKeys{LimitEnabledKey, WebOptimizeKey, DeliverCompleteKey,
                                      AllowPermutationsKey};
    QCborMap out;
    for (const QString& key : dictionaryKeys()) {
        if (!map.contains(key)) continue;
        const QVariant value = map.value(key);
        if (dataKeys.contains(key)) {
            if (value.typeId() == QMetaType::QByteArray) out.insert(key, value.toByteArray());
        } else if (boolKeys.contains(key)) {
            out.insert(key, UserDefaults::toBool(value));
        } else {
            bool ok = false;
            // Also reads numbers stored as text, so "15" counts as 15.
            const double number = value.toDouble(&ok);
            if (!ok) continue;
            // Float settings pass as they are. The others must be whole, so 15.5 is dropped and
            // not rounded; below 9.0e15 a double still holds whole numbers exactly.
            if (floatKeys.contains(key))
                out.insert(key, number);
            else if (number == std::floor(number) && std::fabs(number) < 9.0e15)
                out.insert(key, qint64(number));
        }
    }
    return out;
}

// The lowest and highest values have names of their own: 0 is the minimum, 1 to 256 low, and only
// 1024 or more reads as lossless, so 1023 is still maximum.
QString MovieExporter::qualityKey(qint32 q)
{
    if (q == 0) return QStringLiteral("QUALITY_MIN");
    if (q <= 256) return QStringLiteral("QUALITY_LOW");
    if (q <= 512) return QStringLiteral("QUALITY_NORMAL");
    if (q <= 768) return QStringLiteral("QUALITY_HIGH");
    if (q <= 1023) return QStringLiteral("QUALITY_MAXIMUM");
    return QStringLiteral("QUALITY_LOSSLESS");
}

QString MovieExporter::description() const
{
    const MovieCodecInfo& codec = MovieCodecs::lookup(m_codecType, m_codecID);
    const QString depth = Strings::localized(QStringLiteral("BIT_DEPTH")).arg(24);
    const qint32 q = m_codecQuality;
    const QString key = qualityKey(q);
    // Cut and not rounded: 512 shows 50, and 1023 shows 99, so 100 appears only at full quality.
    const int percent = int(float(q) * (1.0f / 1024.0f) * 100.0f);
    return Strings::localized(QStringLiteral("CODEC_DESC"))
        .arg(codec.name, Strings::localized(key))
        .arg(percent)
        .arg(depth);
}

QString MovieExporter::fileNameWithExtension(const QString& name) const
{
    QString base = name;
    const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // The dot counts only after the last slash: "a.b/clip" keeps its folder name and "clip.mp4"
    // becomes "clip.mov". With neither present both are -1 and nothing is cut.
    if (dot > slash) base.truncate(dot);
    return base + QStringLiteral(".mov");
}

float MovieExporter::durationInSeconds() const
{
    if (!m_movie) return 0.0f;
    return float(m_movie->trackDuration()) / float(MovieStore::TimeScale);
}

// The new store is opened before the old movie is closed, so a failure leaves the current movie
// open and usable.
bool MovieExporter::openMovieFileAtPath(const QString& path)
{
    std::unique_ptr<MovieStore> store;
    // exists() follows links and is false for one whose target is gone; the second test sends such
    // a path to open and not to create.
    const qint32 err = QFileInfo::exists(path) || QFileInfo(path).isSymLink()
                           ? MovieStore::open(path, store)
                           : MovieStore::create(path, store);
    if (err != MovieError::NoErr) {
        m_lastError = err;
        return false;
    }
    // Closing also ends the running sequence. flattenInPlace has already let go of its store when
    // it calls this method, so its sequence lives on.
    if (m_movie) closeMovie();
    m_movie = std::move(store);
    m_openMoviePath = path;
    m_trackHeld = false;
    return true;
}

// The sequence is dropped even without an open movie. The header is written before the store goes,
// as it records where the frames are.
void MovieExporter::closeMovie()
{
    resetImageSequence();
    if (!m_movie) return;
    m_movie->writeHeader();
    m_movie.reset();
    m_openMoviePath.clear();
    m_trackHeld = false;
}

void MovieExporter::closeAndDisposeMovie()
{
    // Copied first, because closeMovie clears the member.
    const QString path = m_openMoviePath;
    const bool wasOpen = m_movie != nullptr;
    closeMovie();
    if (wasOpen && !path.isEmpty()) QFile::remove(path);
}

// Makes the next addImageFrame open a new encoder, which begins with a key frame, and take its
// buffer size from the next picture.
void MovieExporter::resetImageSequence()
{
    m_sequence.reset();
    m_compressionFrameBuffer.reset();
}

// Writes a flattened copy beside the movie, renames it over the original and opens the result
// again. Until the rename, a failure removes the copy and leaves the open movie and its file in
// use.
bool MovieExporter::flattenInPlace()
{
    if (!m_movie) return false;
    const QString path = m_openMoviePath;
    const QString temporary = MovieStore::temporaryPathFor(path);
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    // Claims the name, so a second writer in the folder picks another.
    const int fd =
        ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_lastError = errno == ENOENT ? MovieError::FileNotFound : MovieError::IOError;
        return false;
    }
    ::close(fd);
    // Read before the store is replaced; it tells below whether the last insert was at the end of
    // the track.
    const qint32 trackEnd = m_movie->trackDuration();
    qint32 err = m_movie->flattenInto(temporary, m_webOptimize, encoderSettings());
    if (err == MovieError::NoErr) {
        // The data is flushed before the rename, so that a crash is less likely to leave the
        // movie's name on a file whose contents had not reached the disk.
        const int sync = ::open(nativeTemporary.constData(), O_RDONLY | O_CLOEXEC);
        if (sync >= 0) {
            ::fsync(sync);
            ::close(sync);
        }
        // One step that replaces the movie by a new file: the old one stays whole until then.
        if (::rename(nativeTemporary.constData(), QFile::encodeName(path).constData()) != 0)
            err = MovieError::IOError;
    }
    if (err != MovieError::NoErr) {
        ::unlink(nativeTemporary.constData());
        m_lastError = err;
        return false;
    }
    // The flattened file holds the frames in track order: a sequence whose last frame
    // was not the track's last would go on from a frame that no longer precedes it.
    if (qint64(m_lastInsertPt) + m_lastInsertDuration < trackEnd) resetImageSequence();
    // The store is dropped directly and not through closeMovie, which would end a sequence that
    // can still go on in the new file.
    m_movie.reset();
    m_trackHeld = false;
    m_openMoviePath.clear();
    openMovieFileAtPath(path);
    return true;
}

// Size unit 0 is kilobytes and unit 1 megabytes: 512 gives 524,288 bytes or 536,870,912. Huge
// settings saturate and so act as no limit in practice.
qint64 MovieExporter::limitInBytes() const
{
    qint64 bytes = saturatingCount(double(m_limitSize * 1024.0f));
    if (m_limitSizeUnits == 1) bytes = saturatingCount(double(bytes) * 1024.0);
    return bytes;
}

// Duration unit 1 is minutes and 2 hours, while any other counts as seconds: 10 minutes give
// 360,000 units.
qint64 MovieExporter::limitInTimeUnits() const
{
    double seconds = double(m_limitDuration);
    if (m_limitDurationUnits == 1) seconds *= 60.0;
    if (m_limitDurationUnits == 2) seconds *= 3600.0;
    return saturatingCount(seconds * MovieStore::TimeScale);
}

// Meeting the limit exactly counts as reaching it. Without a movie the size and duration are 0, so
// only a limit of 0 or less is reached then.
bool MovieExporter::limitsReached() const
{
    if (!m_limitEnabled) return false;
    const qint32 trackDuration = m_movie ? m_movie->trackDuration() : 0;
    if (m_limitType == SizeLimit)
        return limitInBytes() <= (m_movie ? m_movie->dataSize(0, trackDuration) : 0);
    if (m_limitType == DurationLimit) return limitInTimeUnits() <= trackDuration;
    return false;
}

// Says whether the movie is complete enough to send. Starting over makes it complete as soon as
// the limit is reached; the other two known actions also need the last frame to lie at the end of
// the track.
bool MovieExporter::limitsReachedForUpload() const
{
    if (!limitsReached()) return false;
    if (m_limitAction == StartOver) return true;
    if (m_limitAction == Overwrite || m_limitAction == DropFirst) {
        const qint32 trackDuration = m_movie ? m_movie->trackDuration() : 0;
        // While overwriting, this is true once a round, when the last frame written closes the
        // track. When dropping the first frame, new ones go to the end, so it holds after each
        // insert.
        return qint64(m_lastInsertPt) + m_lastInsertDuration >= trackDuration;
    }
    return false;
}

// Makes sure that there is a video track before a frame is added. A new track gets the size of the
// first picture; the encoder works at the track's size, so later pictures are scaled to it. The
// flag spares later frames the check.
qint32 MovieExporter::holdTrack(QSize pictureSize)
{
    if (m_trackHeld) return MovieError::NoErr;
    if (!m_movie->hasVideoTrack()) {
        const qint32 err = m_movie->newTrack(pictureSize);
        if (err != MovieError::NoErr) return err;
        const qint32 header = m_movie->writeHeader();
        if (header != MovieError::NoErr) return header;
    }
    m_trackHeld = true;
    return MovieError::NoErr;
}

bool MovieExporter::addImageFrame(const QImage& picture, bool applyLimit)
{
    if (!m_movie) {
        // With no movie open the call fails but leaves no error code, which sets this case apart
        // from a real failure.
        m_lastError = MovieError::NoErr;
        return false;
    }
    if (picture.isNull()) {
        m_lastError = MovieError::ParamErr;
        return false;
    }
    qint32 err = holdTrack(picture.size());
    if (err != MovieError::NoErr) {
        m_lastError = err;
        return false;
    }

    MovieStore& movie = *m_movie;
    std::optional<qint32> position; // none: the end of the track
    // Tested before the new frame goes in, so the frame that reaches the limit is kept and the
    // next one triggers the action.
    if (applyLimit && limitsReached()) {
        switch (m_limitAction) {
        case StartOver:
            movie.deleteSegment(0, movie.trackDuration());
            // The track is empty now, so the next frame must be a key frame.
            resetImageSequence();
            break;
        case Overwrite: {
            // Goes on where the last frame ended. With 600-unit frames in a track of 360,000, a
            // last insert at 359,400 ends at the track's end, so this frame goes to 0 and the next
            // to 600.
            const qint64 end = qint64(m_lastInsertPt) + m_lastInsertDuration;
            qint32 at = qint32(end);
            if (end >= movie.trackDuration()) {
                at = 0;
                // At the start of the track no earlier frame precedes this one, so a new sequence
                // has to supply a key frame.
                resetImageSequence();
            }
            movie.deleteSegment(at, m_sampleDuration);
            position = at;
            break;
        }
        case DropFirst:
            // Makes room at the front by one frame length; the new frame is appended, so the
            // running sequence can go on.
            movie.deleteSegment(0, m_sampleDuration);
            break;
        default:
            break;
        }
    }

    GWorldPtr buffer;
    const int made = GWorldFromImage(buffer, picture);
    if (made != ImageStatus::NoErr || !buffer) {
        m_lastError = made != ImageStatus::NoErr ? made : MovieError::MemFull;
        // The limit action may already have removed part of the track, so the header is written
        // even though no frame was added.
        movie.writeHeader();
        return false;
    }
    // The first picture's buffer is kept as the compression buffer, and later pictures are scaled
    // into it, so the encoder sees one input size throughout a sequence.
    if (!m_compressionFrameBuffer)
        m_compressionFrameBuffer = std::move(buffer);
    else
        CopyGWorldScaled(*buffer, *m_compressionFrameBuffer);

    // A running sequence of another description than the track's cannot go on in it.
    if (m_sequence && !movie.samples().empty() && !(m_sequence->format() == movie.format()))
        m_sequence.reset();
    if (!m_sequence) {
        m_sequence = SequenceEncoder::open(encoderSettings(), movie.trackSize(), &err);
        if (!m_sequence) {
            m_lastError = err;
            movie.writeHeader();
            return false;
        }
        if (!movie.samples().empty() && !(m_sequence->format() == movie.format())) {
            // New settings: the track so far is encoded again to the new description.
            err = movie.reencodeAll(encoderSettings());
            if (err != MovieError::NoErr) {
                // The new encoder matches a track that was not converted, so it is dropped, and
                // the next frame tries the change of settings again.
                m_sequence.reset();
                m_lastError = err;
                return false;
            }
        }
    }

    EncodedFrame frame;
    // From here on the encoder counts this frame as its reference, whether or not it reaches the
    // movie.
    err = m_sequence->encode(*m_compressionFrameBuffer, frame);
    qint32 mediaTime = 0;
    if (err == MovieError::NoErr)
        err = movie.addMediaSample(frame, m_sequence->format(), m_sampleDuration, &mediaTime);
    if (err == MovieError::NoErr) {
        // Read after any deletion above, so an append lands at the current end. The sample is
        // already in the media; this step gives it a place in the track.
        const qint32 at = position.value_or(movie.trackDuration());
        err = movie.insertMedia(at, mediaTime, m_sampleDuration);
        if (err == MovieError::NoErr) {
            // Remembered only after a successful insert, so a failed frame does not move the place
            // where overwriting goes on.
            m_lastInsertPt = at;
            m_lastInsertDuration = m_sampleDuration;
        }
    }
    if (err != MovieError::NoErr) {
        // The encoder went past the frame that did not make it into the movie.
        resetImageSequence();
        movie.writeHeader();
        m_lastError = err;
        return false;
    }
    // Edits other than an append are recorded, so a crash cannot reorder the track.
    err = movie.writeHeader();
    m_lastError = err;
    return err == MovieError::NoErr;
}

// Cuts a stretch out of the track and records the change in the header at once. Without a movie or
// a video track it returns false and leaves no error code, as addImageFrame does without a movie.
bool MovieExporter::deleteTrackSegmentAt(qint32 trackTime, qint32 duration)
{
    if (!m_movie || (!m_trackHeld && !m_movie->hasVideoTrack())) {
        m_lastError = MovieError::NoErr;
        return false;
    }
    m_trackHeld = true;
    qint32 err = m_movie->deleteSegment(trackTime, duration);
    if (err == MovieError::NoErr) err = m_movie->writeHeader();
    m_lastError = err;
    return err == MovieError::NoErr;
}

// Appends one picture to the movie at a path, creating the file when needed. It works on a store
// and an encoder of its own, so the open movie and its sequence are untouched; only the last error
// is shared.
bool MovieExporter::exportImage(const QImage& picture, const QString& path)
{
    if (picture.isNull()) {
        m_lastError = MovieError::ParamErr;
        return false;
    }
    std::unique_ptr<MovieStore> store;
    const bool exists = QFileInfo::exists(path);
    qint32 err = exists ? MovieStore::open(path, store) : MovieStore::create(path, store);
    if (err != MovieError::NoErr) {
        m_lastError = err;
        return false;
    }
    // A movie without a video track is deleted and the call repeated. The path no longer exists
    // then, so the second pass creates the file and does not come back here.
    if (exists && !store->hasVideoTrack()) {
        store.reset();
        if (!QFile::remove(path)) {
            m_lastError = MovieError::IOError;
            return false;
        }
        return exportImage(picture, path);
    }
    if (!exists) {
        err = store->newTrack(picture.size());
        if (err != MovieError::NoErr) {
            m_lastError = err;
            return false;
        }
    }
    EncoderSettings settings = encoderSettings();
    // Makes each frame a key frame, so a picture added later by another encoder does not depend on
    // the ones before it.
    settings.keyFrameRate = 1;
    auto encoder = SequenceEncoder::open(settings, store->trackSize(), &err);
    // Samples written with other settings are encoded again first, because one track has a single
    // sample description.
    if (encoder && !store->samples().empty() && !(encoder->format() == store->format()))
        err = store->reencodeAll(settings);
    EncodedFrame frame;
    qint32 mediaTime = 0;
    if (encoder && err == MovieError::NoErr) err = encoder->encode(picture, frame);
    if (encoder && err == MovieError::NoErr)
        err = store->addMediaSample(frame, encoder->format(), PreviewFrameDuration, &mediaTime);
    // From here the steps match addImageFrame, but with a fixed frame length and no limit. Each
    // runs only if the one before succeeded, so the first error is the one reported.
    if (encoder && err == MovieError::NoErr)
        err = store->insertMedia(store->trackDuration(), mediaTime, PreviewFrameDuration);
    if (encoder && err == MovieError::NoErr) {
        // The preview is a plain movie a page can show.
        const QString temporary = MovieStore::temporaryPathFor(path);
        err = store->flattenInto(temporary, m_webOptimize, settings);
        if (err == MovieError::NoErr && ::rename(QFile::encodeName(temporary).constData(),
                                                 QFile::encodeName(path).constData()) != 0)
            err = MovieError::IOError;
        // The copy is removed after a failed flatten or rename, so no stray file stays in the
        // folder.
        if (err != MovieError::NoErr) QFile::remove(temporary);
    }
    m_lastError = err;
    return err == MovieError::NoErr;
}

bool MovieExporter::canPermute() const
{
    return m_limitEnabled && m_deliverComplete && m_allowPermutations;
}

bool MovieExporter::shouldPermute() const
{
    return canPermute() && shouldDeliver();
}

// With a limit and complete delivery both on, waits for a finished movie; otherwise each call says
// yes. shouldPermute builds on this, and as canPermute requires both settings, it too waits for
// the limit.
bool MovieExporter::shouldDeliver() const
{
    if (m_limitEnabled && m_deliverComplete) return limitsReachedForUpload();
    return true;
}

// Adds exactly one level, and decode takes exactly one; the two have to stay matched, or classes
// read after this one would get the wrong level.
void MovieExporter::encodeLevels(QCborArray& levels) const
{
    levels.append(encodeInDictionary());
}

std::shared_ptr<Archivable> MovieExporter::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    // A failed read gives no object at all, while a readable level with odd values gives an
    // exporter that keeps its defaults for them.
    if (decoder.reader().failed()) return nullptr;
    // A stored writer starts from the built-in defaults, not the user default.
    std::shared_ptr<MovieExporter> exporter(new MovieExporter(NoUserDefault{}));
    exporter->decodeFromDictionary(level.cbor());
    return exporter;
}
