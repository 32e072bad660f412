// An overlay object's archive dictionary, written and read back strictly.

#include "overlay/OverlayViewObject.h"

#include "overlay/ImageFetcher.h"
#include "overlay/OverlayArchive.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/FilePaths.h"
#include "platform/Geometry.h"
#include "platform/Strings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryFile>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Turns an overlay object into a CBOR map and builds an object back from one, with the key strings
// below shared by both directions. Writing enters at encodeLevels, which appends the map as one
// level of the archive. Reading enters at decode, which takes the next level, lets
// initWithRepresentation fill a fresh object and hands it out only if the reader has recorded no
// failure. Errors are noted in the reader rather than returned, so the fields after a bad value
// are still visited, but the object is then dropped as a whole.
const QString FrameKey = QStringLiteral("framekey");
const QString BoundsKey = QStringLiteral("boundskey");
const QString ObjectTypeKey = QStringLiteral("objectTypekey");
const QString ObjectTextKey = QStringLiteral("objectTextkey");
const QString TextAttribsKey = QStringLiteral("textAttribskey");
const QString ObjectImageKey = QStringLiteral("objectImagekey");
const QString ForegroundFlagKey = QStringLiteral("foregroundColorFlagkey");
const QString DropshadowFlagKey = QStringLiteral("dropshadowColorFlagkey");
// The strings are the stored format, irregular spellings included. Tidying this underscore away
// would make the flag unfindable in maps already written with it.
const QString BackgroundFlagKey = QStringLiteral("_backgroundColorFlagkey");
const QString ForegroundColorKey = QStringLiteral("foregroundColorkey");
const QString DropshadowColorKey = QStringLiteral("dropshadowColorkey");
const QString BackgroundColorKey = QStringLiteral("backgroundColorkey");
const QString OpacityKey = QStringLiteral("opacitykey");
const QString PathModeKey = QStringLiteral("pathmodekey");
const QString URLKey = QStringLiteral("urlkey");
const QString ScalableKey = QStringLiteral("scalablekey");
const QString ScaleFactorKey = QStringLiteral("scaleFactorkey");
const QString ImageResizedKey = QStringLiteral("imageresizedkey");
const QString DynamicUpdateKey = QStringLiteral("dynamicUpdatekey");
const QString TextAlignmentKey = QStringLiteral("textalignmentkey");
const QString TagValueKey = QStringLiteral("tagValueKey");
const QString SensitivityKey = QStringLiteral("sensitivityKey");
const QString NoiseKey = QStringLiteral("noiseKey");
const QString FormatStyleKey = QStringLiteral("formatStyleKey");

} // namespace

// Holds the keys dictRepresentation can write. A new field needs its key here, a line in the
// writer and a line in initWithRepresentation.
const QStringList& OverlayViewObject::archiveKeys()
{
    static const QStringList keys{FrameKey,           BoundsKey,          ObjectTypeKey,
                                  ObjectTextKey,      TextAttribsKey,     ObjectImageKey,
                                  ForegroundFlagKey,  DropshadowFlagKey,  BackgroundFlagKey,
                                  ForegroundColorKey, DropshadowColorKey, BackgroundColorKey,
                                  OpacityKey,         PathModeKey,        URLKey,
                                  ScalableKey,        ScaleFactorKey,     ImageResizedKey,
                                  DynamicUpdateKey,   TextAlignmentKey,   TagValueKey,
                                  SensitivityKey,     NoiseKey,           FormatStyleKey};
    return keys;
}

// A member with an unset state (null text, no attributes, null image, invalid colour, empty
// address) is left out of the map, and the reader then keeps the member's initial value. The other
// members are written unconditionally.
QCborMap OverlayViewObject::dictRepresentation() const
{
    QCborMap d;
    d.insert(FrameKey, Geometry::stringFromRect(m_frame));
    d.insert(BoundsKey, Geometry::stringFromRect(m_bounds));
    // The kind is unsigned 32-bit. Widening to qint64 keeps large values positive, 4294967295
    // rather than -1, which matters because the reader refuses negative kinds.
    d.insert(ObjectTypeKey, qint64(m_objectType));
    // Tests for null, not for empty: a text the user has cleared to "" is still written, and only
    // a text that was not set is omitted.
    if (!m_objectText.isNull()) d.insert(ObjectTextKey, m_objectText);
    if (m_textAttribs)
        d.insert(TextAttribsKey, OverlayArchive::encodeTextAttributes(*m_textAttribs));
    if (!m_objectImage.isNull())
        d.insert(ObjectImageKey, OverlayArchive::encodeImage(m_objectImage));
    d.insert(ForegroundFlagKey, m_foregroundColorFlag);
    d.insert(DropshadowFlagKey, m_dropshadowColorFlag);
    d.insert(BackgroundFlagKey, m_backgroundColorFlag);
    if (m_foregroundColor.isValid())
        d.insert(ForegroundColorKey, OverlayArchive::encodeColor(m_foregroundColor));
    if (m_dropshadowColor.isValid())
        d.insert(DropshadowColorKey, OverlayArchive::encodeColor(m_dropshadowColor));
    if (m_backgroundColor.isValid())
        d.insert(BackgroundColorKey, OverlayArchive::encodeColor(m_backgroundColor));
    // Widening float to double is exact, so narrowing it again on reading gives back the same
    // in-range value.
    d.insert(OpacityKey, double(m_opacity));
    d.insert(PathModeKey, m_pathMode);
    // The password is removed before the address reaches the map; a user name stays. Full encoding
    // turns a space into %20, which lets the strict parse on reading accept the text.
    if (!m_imageFileURL.isEmpty())
        d.insert(URLKey, m_imageFileURL.toString(QUrl::RemovePassword | QUrl::FullyEncoded));
    d.insert(ScalableKey, m_scalable);
    d.insert(ScaleFactorKey, double(m_scaleFactor));
    d.insert(ImageResizedKey, m_imageWasResized);
    d.insert(DynamicUpdateKey, m_dynamicUpdate);
    d.insert(TextAlignmentKey, m_textAlignment);
    d.insert(TagValueKey, m_tagValue);
    d.insert(SensitivityKey, double(m_sensitivity));
    d.insert(NoiseKey, double(m_noise));
    d.insert(FormatStyleKey, m_formatStyle);
    return d;
}

// The single append here pairs with the single nextLevel() in decode; the two must stay in step.
void OverlayViewObject::encodeLevels(QCborArray& levels) const
{
    levels.append(dictRepresentation());
}

// Returns null when the read failed, and the half-filled object is freed with its shared pointer.
std::shared_ptr<Archivable> OverlayViewObject::decode(ArchiveDecoder& decoder)
{
    std::shared_ptr<OverlayViewObject> object(new OverlayViewObject);
    object->initWithRepresentation(decoder.nextLevel());
    // Tested before addObservers, so an object from a failed read is not hooked up to anything.
    if (decoder.reader().failed()) return nullptr;
    object->addObservers();
    return object;
}

// An absent key leaves its member alone; the kind is the one field whose absence fails the read.
// Present values are either refused through the reader or brought into range, depending on the
// helper used.
void OverlayViewObject::initWithRepresentation(const DictReader& dict)
{
    ArchiveReader& reader = dict.reader();
    const QString context = QStringLiteral("overlay object");
    // The result is the reverse of the argument: true means the value is good and may be used.
    // Only the first failure is reported, so a later bad field does not replace the original
    // message.
    auto failIf = [&](bool bad, const QString& key) {
        if (bad && !reader.failed())
            reader.fail(QStringLiteral("%1.%2: value out of range").arg(context, key));
        return !bad;
    };
    // A number of a 32-bit field; non-finite or far out of range fails the read.
    auto number = [&](const QString& key, double low, double high) -> std::optional<double> {
        const auto v = dict.number(key);
        if (!v) return std::nullopt;
        if (!failIf(!std::isfinite(*v), key)) return std::nullopt;
        // Finite values outside the range are clamped, not refused: an opacity of 1.7 is read as
        // 1. NaN and the infinities have already failed above.
        return qBound(low, *v, high);
    };
    auto integer = [&](const QString& key) -> std::optional<qint32> {
        const auto v = dict.integer(key);
        if (!v) return std::nullopt;
        // Refused rather than clamped or wrapped: 2147483648 would otherwise turn into -2147483648
        // in the cast.
        if (!failIf(*v < std::numeric_limits<qint32>::min() ||
                        *v > std::numeric_limits<qint32>::max(),
                    key))
            return std::nullopt;
        return qint32(*v);
    };
    // Older documents hold these switches as numbers; non-zero is on.
    auto flag = [&](const QString& key) -> std::optional<bool> {
        // The raw value is looked at first, so a real boolean is taken as it is and only other
        // values go through the numeric path.
        const QCborValue raw = dict.raw(key);
        if (raw.isBool()) return raw.toBool();
        // The fraction is cut off before the test, so 0.5 counts as off while 1 and -1 count as
        // on.
        if (const auto v = number(key, -1e9, 1e9)) return std::trunc(*v) != 0;
        return std::nullopt;
    };
    auto color = [&](const QString& key) -> std::optional<QColor> {
        // A missing colour is not an error, so it returns before the decoder can complain. A
        // colour that is present but malformed is reported under its full path, such as "overlay
        // object.opacitykey" would be for the opacity.
        if (!dict.has(key)) return std::nullopt;
        return OverlayArchive::decodeColor(dict.raw(key), reader, context + QLatin1Char('.') + key);
    };

    // Frame and bounds are assigned directly instead of through setBounds, so the stored pair is
    // taken as it stands and neither is derived from the other.
    if (const auto r = OverlayArchive::decodeRect(dict, FrameKey, context)) m_frame = *r;
    if (const auto r = OverlayArchive::decodeRect(dict, BoundsKey, context)) m_bounds = *r;
    if (const auto kind = dict.integer(ObjectTypeKey)) {
        // The sign is tested before the cast, since -1 would become 4294967295 as a quint32.
        if (failIf(*kind < 0 || !OverlayKind::isKnown(quint32(*kind)), ObjectTypeKey))
            m_objectType = quint32(*kind);
    } else if (!reader.failed()) {
        // Reached when no kind could be read. The check above keeps an error already recorded from
        // being overwritten by this vaguer one.
        reader.fail(QStringLiteral("%1: no kind").arg(context));
    }
    if (const auto v = dict.string(ObjectTextKey)) m_objectText = *v;
    if (dict.has(TextAttribsKey)) {
        m_textAttribs = OverlayArchive::decodeTextAttributes(
            dict.value(TextAttribsKey), reader, context + QLatin1Char('.') + TextAttribsKey);
    }
    if (dict.has(ObjectImageKey)) {
        if (const auto picture = OverlayArchive::decodeImage(
                dict.raw(ObjectImageKey), reader, context + QLatin1Char('.') + ObjectImageKey))
            m_objectImage = *picture;
    }
    if (const auto v = dict.boolean(ForegroundFlagKey)) m_foregroundColorFlag = *v;
    if (const auto v = dict.boolean(DropshadowFlagKey)) m_dropshadowColorFlag = *v;
    if (const auto v = dict.boolean(BackgroundFlagKey)) m_backgroundColorFlag = *v;
    if (const auto c = color(ForegroundColorKey)) m_foregroundColor = *c;
    if (const auto c = color(DropshadowColorKey)) m_dropshadowColor = *c;
    if (const auto c = color(BackgroundColorKey)) m_backgroundColor = *c;
    if (const auto v = number(OpacityKey, 0, 1)) m_opacity = float(*v);
    if (const auto v = integer(PathModeKey)) m_pathMode = *v;
    if (const auto v = dict.string(URLKey)) {
        const QUrl url(*v, QUrl::StrictMode);
        // QUrl counts an empty string as invalid, so an empty address fails the read; the writer
        // avoids this by leaving the key out. A password found in the map does not reach the
        // member.
        if (failIf(!url.isValid(), URLKey)) m_imageFileURL = URLPasswordStore::withoutPassword(url);
    }
    if (const auto v = flag(ScalableKey)) m_scalable = *v;
    if (const auto v = number(ScaleFactorKey, 0, MaximumScaleFactor)) m_scaleFactor = float(*v);
    if (const auto v = dict.boolean(ImageResizedKey)) m_imageWasResized = *v;
    if (const auto v = flag(DynamicUpdateKey)) m_dynamicUpdate = *v;
    // An unknown alignment falls back to 0, left, instead of failing the read: 7 becomes 0.
    // requiredSize and fitAnchored compare against these codes directly.
    if (const auto v = integer(TextAlignmentKey)) m_textAlignment = (*v >= 0 && *v <= 2) ? *v : 0;
    if (const auto v = integer(TagValueKey)) m_tagValue = *v;
    if (const auto v = number(SensitivityKey, 0, 1)) m_sensitivity = float(*v);
    if (const auto v = number(NoiseKey, 0, 254)) m_noise = float(*v);
    if (const auto v = integer(FormatStyleKey)) m_formatStyle = *v;
}
