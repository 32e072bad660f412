// The scripting interfaces of the stages' elements: importers, composers and
// deliverers, one interface per class. Each accessor calls the model
// operation its scripting key names; a value the model would not take is
// refused here with an error, and the model stays as it was.

#include "app/scripting/ScriptInterfaces.h"
#include "delivery/AsyncDeliverer.h"
#include "delivery/LocalFileDeliverer.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/SiteDeliverer.h"
#include "delivery/URLResourceRetriever.h"
#include "media/HXImageFileImporter.h"
#include "media/HXVideoDigitizerImporter.h"
#include "media/ImageFileComposer.h"
#include "media/MovieFileComposer.h"
#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayTypes.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayViewObject.h"
#include "pipeline/CamDocument.h"
#include "pipeline/ImageSizes.h"
#include "platform/FilePaths.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

using namespace ScriptInterfaces;
using Node = const ScriptNode&;

namespace {

// "{width, height}" with two numbers; what else the size parser would read as zero is refused.
std::optional<QSizeF> parseSize(const QString& text)
{
    // Compiled on the first call and kept for later ones. Either number may have a sign, a
    // fraction, a leading dot or an exponent, with blanks around it: “{ 640, 4.8e2 }” gives 640
    // and 480. Signs pass here, so “{-1, 5}” is a size too and the caller has to test the range.
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*\{\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*,\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*\}\s*$)"));
    const auto match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QSizeF size(match.captured(1).toDouble(), match.captured(2).toDouble());
    // A number can have the right form and still be too large for a double: “1e999” overflows to
    // infinity and is refused here.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height())) return std::nullopt;
    return size;
}

// The result follows the rule of these accessors: nothing means the value may be set, an error
// means it is refused. Both importers with a scaling key ask this before they call their setter.
ScriptOutcome checkScaling(qint32 mode)
{
    // The three modes follow one another, so testing the two ends is enough: -1 and 3 are refused,
    // 0, 1 and 2 pass.
    if (mode < HXVideoDigitizerImporter::ScaleNone || mode > HXVideoDigitizerImporter::ScaleFill)
        return ScriptErrors::invalid(
            QStringLiteral("The scaling is 0 (none), 1 (fit) or 2 (fill), not %1.").arg(mode));
    return std::nullopt;
}

// Shared by the two importers with a rotation key. The angle arrives as a double, and both callers
// narrow it to a float after this test.
ScriptOutcome checkRotation(double angle)
{
    // Whole numbers of this size are exact in a double, so a plain == will do. Angles are not
    // brought into one turn first: -90 passes beside 270, while 360, -180 and 90.5 are refused.
    // NaN equals no entry and is refused as well.
    static const double allowed[] = {0, 90, 180, 270, -90};
    if (std::find(std::begin(allowed), std::end(allowed), angle) == std::end(allowed))
        return ScriptErrors::invalid(
            QStringLiteral("The rotation is 0, 90, 180, 270 or -90 degrees, not %1.").arg(angle));
    return std::nullopt;
}

// A full path ("~" for the home folder), or empty for none.
ScriptOutcome checkFullPath(const QString& path, const char* what)
{
    // The expanded path serves the test alone; the callers pass the text to the model as they got
    // it, “~” included. Whether anything exists at the path is not asked.
    const QString expanded = FilePaths::expandTilde(path);
    // A relative path would depend on the program's working folder. A zero character is refused
    // because the system's file calls end a name there. The empty text has to be let through
    // before isAbsolute, which would turn it down.
    if (expanded.contains(QChar(0)) || (!expanded.isEmpty() && !QFileInfo(expanded).isAbsolute()))
        return ScriptErrors::invalid(
            QStringLiteral("“%1” is no full path of %2.").arg(path, QLatin1String(what)));
    return std::nullopt;
}

// displayName has a getter and no setter, so a script can read it but not change it. The size
// travels as text in both directions.
ScriptInterface importer()
{
    return InterfaceOf<HXImporter>(QStringLiteral("Importer"))
        .string("displayName", [](HXImporter& i) { return i.displayName(); })
        .string(
            "imageSizeStr", [](HXImporter& i) { return i.imageSizeStr(); },
            [](HXImporter& i, const QString& text) -> ScriptOutcome {
                // The parsed size is needed for the checks below and then dropped.
                const auto size = parseSize(text);
                const double most = ImageSizes::MaximumCustomSide;
                // The missing size is tested first, because the comparisons after it read through
                // the optional. Both ends are allowed: a side of 0 passes, and so does one of
                // exactly MaximumCustomSide.
                if (!size || size->width() < 0 || size->height() < 0 || size->width() > most ||
                    size->height() > most)
                    return ScriptErrors::invalid(
                        QStringLiteral("“%1” is no picture size: {width, height} with each "
                                       "side from 0 to %2.")
                            .arg(text)
                            .arg(ImageSizes::MaximumCustomSide));
                // The setter gets the script's own text, not one rebuilt from the parsed numbers.
                i.setImageSizeStr(text);
                return std::nullopt;
            })
        .build();
}

// The list availableDigitizers tells a script which names the digitizer key takes. Scaling and
// rotation use the checks shared with the image file importer.
ScriptInterface videoDigitizerImporter()
{
    return InterfaceOf<HXVideoDigitizerImporter>(QStringLiteral("VideoDigitizerImporter"))
        .strings("availableDigitizers",
                 [](HXVideoDigitizerImporter& i) { return i.availableDigitizers(); })
        // Only a device of the enumerated list: a name is never opened as a path.
        .string(
            "digitizer", [](HXVideoDigitizerImporter& i) { return i.digitizer(); },
            [](HXVideoDigitizerImporter& i, const QString& name) -> ScriptOutcome {
                // The list is fetched when the key is set, and once, so the test and the names in
                // the message agree.
                const QStringList devices = i.availableDigitizers();
                // The comparison is exact, letter case included.
                if (!devices.contains(name))
                    return ScriptErrors::invalid(
                        QStringLiteral("“%1” is none of the capture devices: %2.")
                            .arg(name, devices.join(QStringLiteral(", "))));
                i.setDigitizer(name);
                return std::nullopt;
            })
        .int32(
            "scaling", [](HXVideoDigitizerImporter& i) { return i.scaling(); },
            [](HXVideoDigitizerImporter& i, qint32 mode) -> ScriptOutcome {
                // A filled outcome counts as true here, so a refusal returns before the setter
                // runs.
                if (auto bad = checkScaling(mode)) return bad;
                i.setScaling(mode);
                return std::nullopt;
            })
        .real(
            "rotation", [](HXVideoDigitizerImporter& i) { return i.rotation(); },
            [](HXVideoDigitizerImporter& i, double angle) -> ScriptOutcome {
                if (auto bad = checkRotation(angle)) return bad;
                // The cast loses nothing: the angles that pass the check are small whole numbers,
                // which a float holds exactly.
                i.setRotation(float(angle));
                return std::nullopt;
            })
        .build();
}

// The keys are checked one by one, without a look at the others: a url is accepted while
// retrievalMode still reads 0, and the mode is accepted before there is a url.
ScriptInterface imageFileImporter()
{
    return InterfaceOf<HXImageFileImporter>(QStringLiteral("ImageFileImporter"))
        .int32(
            "scaling", [](HXImageFileImporter& i) { return i.scaling(); },
            [](HXImageFileImporter& i, qint32 mode) -> ScriptOutcome {
                if (auto bad = checkScaling(mode)) return bad;
                i.setScaling(mode);
                return std::nullopt;
            })
        .real(
            "rotation", [](HXImageFileImporter& i) { return i.rotation(); },
            [](HXImageFileImporter& i, double angle) -> ScriptOutcome {
                if (auto bad = checkRotation(angle)) return bad;
                i.setRotation(float(angle));
                return std::nullopt;
            })
        .string(
            "pathname", [](HXImageFileImporter& i) { return i.pathname(); },
            [](HXImageFileImporter& i, const QString& path) -> ScriptOutcome {
                // “~/a.png” passes because its expanded form is absolute; “a.png” is refused. An
                // empty text takes the path away.
                if (auto bad = checkFullPath(path, "a picture file")) return bad;
                i.setPathname(path);
                return std::nullopt;
            })
        // A password in the URL goes to the keyring, never into the document.
        .string(
            "url", [](HXImageFileImporter& i) { return i.url(); },
            [](HXImageFileImporter& i, const QString& text) -> ScriptOutcome {
                // The importer's own function reads the text, so there is no second set of parsing
                // rules here.
                const QUrl url = HXImageFileImporter::urlFromText(text);
                // Empty text skips both tests, which lets a script clear the address. For other
                // text, an empty URL means that it could not be read. The permitted schemes are
                // asked of URLResourceRetriever; the message below repeats them in words and has
                // to be kept in step.
                if (!text.isEmpty() &&
                    (url.isEmpty() || !URLResourceRetriever::isAllowedScheme(url.scheme())))
                    return ScriptErrors::invalid(
                        QStringLiteral("“%1” is no address of a picture: a file, http, "
                                       "https or ftp URL.")
                            .arg(text));
                // The setter receives the whole text as given, so dealing with a password in it is
                // left to the model.
                i.setUrl(text);
                return std::nullopt;
            })
        .int32(
            "retrievalMode", [](HXImageFileImporter& i) { return i.retrievalMode(); },
            [](HXImageFileImporter& i, qint32 mode) -> ScriptOutcome {
                // The mode is compared with the two names one by one, so the test does not depend
                // on their order.
                if (mode != HXImageFileImporter::LocalFile && mode != HXImageFileImporter::URLMode)
                    return ScriptErrors::invalid(
                        QStringLiteral("The retrieval mode is 0 (a file) or 1 (a URL), not %1.")
                            .arg(mode));
                i.setRetrievalMode(mode);
                return std::nullopt;
            })
        .build();
}

// Holds the wording alone. The test is setFilename of the two composers, which returns false for a
// name it does not take, so picture and movie names are refused in the same words.
ScriptError badFileName(const QString& name)
{
    return ScriptErrors::invalid(
        QStringLiteral("“%1” is no file name: one name without “/”, and neither “.” nor “..”.")
            .arg(name));
}

// availableFormats gives the list that fileFormat is checked against, so a script can pick an
// entry from it.
ScriptInterface imageFileComposer()
{
    return InterfaceOf<ImageFileComposer>(QStringLiteral("ImageFileComposer"))
        .string(
            "filename", [](ImageFileComposer& c) { return c.filename(); },
            [](ImageFileComposer& c, const QString& name) -> ScriptOutcome {
                // The setter is check and change in one: false means that the name was not taken,
                // so no test comes before it.
                if (!c.setFilename(name)) return badFileName(name);
                return std::nullopt;
            })
        .string(
            "fileFormat", [](ImageFileComposer& c) { return c.fileFormat(); },
            [](ImageFileComposer& c, const QString& format) -> ScriptOutcome {
                // Fetched once, for both the test and the message. A format has to match an entry
                // exactly, letter case included.
                const QStringList formats = c.availableFormats();
                if (!formats.contains(format))
                    return ScriptErrors::invalid(
                        QStringLiteral("“%1” is none of the formats: %2.")
                            .arg(format, formats.join(QStringLiteral(", "))));
                c.setFileFormat(format);
                return std::nullopt;
            })
        .boolean(
            "embedColorSync", [](ImageFileComposer& c) { return c.embedColorSync(); },
            [](ImageFileComposer& c, bool embed) -> ScriptOutcome {
                // Both values of a bool are valid, so there is nothing to refuse.
                c.setEmbedColorSync(embed);
                return std::nullopt;
            })
        .strings("availableFormats", [](ImageFileComposer& c) { return c.availableFormats(); })
        .build();
}

// The one key here works as the filename of the picture composer does: the setter's false becomes
// the error.
ScriptInterface movieFileComposer()
{
    return InterfaceOf<MovieFileComposer>(QStringLiteral("MovieFileComposer"))
        .string(
            "filename", [](MovieFileComposer& c) { return c.filename(); },
            [](MovieFileComposer& c, const QString& name) -> ScriptOutcome {
                if (!c.setFilename(name)) return badFileName(name);
                return std::nullopt;
            })
        .build();
}

// Offers one method and no keys. The answer to the script is held back until the deliverer has
// returned its result.
ScriptInterface deliverer()
{
    return InterfaceOf<HXDeliverer>(QStringLiteral("Deliverer"))
        // Delivers a copy of the file under its own name, and waits for the outcome.
        .method(
            "Deliver", {{QStringLiteral("FromPath"), QStringLiteral("s")}},
            [](HXDeliverer& d, Node, const QVariantList& args) -> ScriptOutcome {
                // A missing argument gives an empty text here, which the test below then refuses.
                const QString given = args.value(0).toString();
                const QFileInfo file(FilePaths::expandTilde(given));
                // The zero character is looked for in the text as given. isFile is false for a
                // folder and for a path where nothing exists, so one message serves these cases.
                if (given.contains(QChar(0)) || !file.isAbsolute() || !file.isFile())
                    return ScriptErrors::invalid(
                        QStringLiteral("“%1” is no file: give the full path of one.").arg(given));
                // Unlike the pathname keys, this hands over the expanded path: for “~/a.png” the
                // deliverer gets the path with the home folder filled in.
                const HXDeliverer::ScriptResult result =
                    d.handleDeliverScriptCommand(file.absoluteFilePath());
                if (result.errorNumber == 0) return std::nullopt;
                // A result can carry a number without a text. It is then given the words for a
                // failed copy, so the script gets a reason either way.
                const QString cause =
                    result.errorString.isEmpty()
                        ? QStringLiteral("The file could not be copied beside itself.")
                        : result.errorString;
                // The code is Failed, not the one for an invalid value, because the argument was
                // good and the work went wrong later. The number follows in brackets: the cause
                // “Refused” with the number 7 reads “Refused (7)”.
                return ScriptError{ScriptErrors::Failed,
                                   QStringLiteral("%1 (%2)").arg(cause).arg(result.errorNumber)};
            })
        .build();
}

// The three range keys differ just in the member functions they call, so a helper makes their
// accessors. permutationMode has a check of its own and is written out.
ScriptInterface numbering()
{
    // Turns a getter and a setter, given as member pointers, into a pair of functions for the
    // builder. The pointers are captured by value because the functions are called after this
    // helper has returned.
    auto value = [](qint32 (AsyncDeliverer::*get)() const, void (AsyncDeliverer::*set)(qint32)) {
        return std::pair{
            std::function<qint32(AsyncDeliverer&)>([get](AsyncDeliverer& d) { return (d.*get)(); }),
            std::function<ScriptOutcome(AsyncDeliverer&, qint32)>(
                [set](AsyncDeliverer& d, qint32 v) -> ScriptOutcome {
                    (d.*set)(v);
                    // The setters return nothing, so a refusal could not be told from them: a
                    // number of the right type is handed on as it is and answered as a success.
                    return std::nullopt;
                })};
    };
    // In each pair, first reads and second writes; the builder calls below rely on that order.
    const auto low =
        value(&AsyncDeliverer::permutationRangeLow, &AsyncDeliverer::setPermutationRangeLow);
    const auto high =
        value(&AsyncDeliverer::permutationRangeHigh, &AsyncDeliverer::setPermutationRangeHigh);
    const auto next =
        value(&AsyncDeliverer::permutationRangeNext, &AsyncDeliverer::setPermutationRangeNext);
    // The interface is called Numbering, but the object it works on is the AsyncDeliverer itself.
    return InterfaceOf<AsyncDeliverer>(QStringLiteral("Numbering"))
        .int32(
            "permutationMode", [](AsyncDeliverer& d) { return d.permutationMode(); },
            [](AsyncDeliverer& d, qint32 mode) -> ScriptOutcome {
                // The four modes follow one another from 0 to 3, so testing both ends refuses -1
                // and 4.
                if (mode < PermutationNumbering::None || mode > PermutationNumbering::Cycling)
                    return ScriptErrors::invalid(
                        QStringLiteral("The numbering is 0 (none), 1 (sequential), 2 "
                                       "(rolling) or 3 (cycling), not %1.")
                            .arg(mode));
                d.setPermutationMode(mode);
                return std::nullopt;
            })
        .int32("permutationRangeLow", low.first, low.second)
        .int32("permutationRangeHigh", high.first, high.second)
        .int32("permutationRangeNext", next.first, next.second)
        .build();
}

// The texts and the switch are handed on unchecked; SelectBookmark is the one entry here that can
// refuse.
ScriptInterface site()
{
    // Makes a script setter from a member pointer, which spares the five text keys a lambda each.
    // The password uses it too, but is given no getter.
    auto text = [](void (SiteDeliverer::*set)(const QString&)) {
        return [set](SiteDeliverer& d, const QString& v) -> ScriptOutcome {
            (d.*set)(v);
            return std::nullopt;
        };
    };
    return InterfaceOf<SiteDeliverer>(QStringLiteral("SiteDeliverer"))
        .strings("bookmarks", [](SiteDeliverer& d) { return d.bookmarks(); })
        .string(
            "siteDescription", [](SiteDeliverer& d) { return d.siteDescription(); },
            text(&SiteDeliverer::setSiteDescription))
        .string(
            "siteHost", [](SiteDeliverer& d) { return d.siteHost(); },
            text(&SiteDeliverer::setSiteHost))
        .string(
            "siteUsername", [](SiteDeliverer& d) { return d.siteUsername(); },
            text(&SiteDeliverer::setSiteUsername))
        // No script reads a password back.
        .secret("sitePassword", text(&SiteDeliverer::setSitePassword))
        .string(
            "sitePathname", [](SiteDeliverer& d) { return d.sitePathname(); },
            text(&SiteDeliverer::setSitePathname))
        .boolean(
            "siteMaintainConnection", [](SiteDeliverer& d) { return d.siteMaintainConnection(); },
            [](SiteDeliverer& d, bool on) -> ScriptOutcome {
                d.setSiteMaintainConnection(on);
                return std::nullopt;
            })
        .method("SelectBookmark", {{QStringLiteral("bookmark"), QStringLiteral("s")}},
                [](SiteDeliverer& d, Node, const QVariantList& args) -> ScriptOutcome {
                    const QString name = args.value(0).toString();
                    // The name has to be looked up first, because nothing is read back from
                    // handleSelectScriptCommand: without this test an unknown bookmark would be
                    // answered as a success.
                    if (!d.bookmarks().contains(name))
                        return ScriptErrors::invalid(
                            QStringLiteral("There is no bookmark “%1”.").arg(name));
                    d.handleSelectScriptCommand(name);
                    return std::nullopt;
                })
        .build();
}

// Holds two switches of the FTP deliverer; host, user name, password and path are keys of the
// SiteDeliverer interface above.
ScriptInterface ftpDeliverer()
{
    return InterfaceOf<QRMFTPDeliverer>(QStringLiteral("FTPDeliverer"))
        .boolean(
            "siteAnonymousLogin", [](QRMFTPDeliverer& d) { return d.siteAnonymousLogin(); },
            [](QRMFTPDeliverer& d, bool on) -> ScriptOutcome {
                d.setSiteAnonymousLogin(on);
                return std::nullopt;
            })
        .boolean(
            "siteUseEPSV", [](QRMFTPDeliverer& d) { return d.siteUseEPSV(); },
            [](QRMFTPDeliverer& d, bool on) -> ScriptOutcome {
                d.setSiteUseEPSV(on);
                return std::nullopt;
            })
        .build();
}

ScriptInterface localFileDeliverer()
{
    return InterfaceOf<LocalFileDeliverer>(QStringLiteral("LocalFileDeliverer"))
        // A folder by its full path ("~" for the home folder); empty for none.
        .string(
            "pathname", [](LocalFileDeliverer& d) { return d.pathname(); },
            [](LocalFileDeliverer& d, const QString& path) -> ScriptOutcome {
                // The check is about the form of the path, so a folder that is not there at the
                // moment can still be set.
                if (auto bad = checkFullPath(path, "a folder")) return bad;
                d.setPathname(path);
                return std::nullopt;
            })
        .build();
}

// The D-Bus type of each key of an overlay object; colours are texts ("#rrggbb").
struct ObjectKey
{
    // Serves twice: as the property's name on the bus and as the key given to scriptValue and
    // setScriptValue. A new spelling has to suit both.
    const char* key;
    // One of “s”, “d”, “i” and “b”. objectValue and objectInput take a signature they do not know
    // for text, so a further type needs a branch in both.
    const char* signature;
};
// A row becomes a property in overlayObject(). The ending of the name counts as well: foreColor is
// converted as a colour although its type is “s”, while foreColorFlag is a plain bool.
constexpr ObjectKey ObjectKeys[] = {
    {"kind", "s"},          {"width", "d"},         {"height", "d"},        {"xPos", "d"},
    {"yPos", "d"},          {"textMessage", "s"},   {"retrievalMode", "i"}, {"pathname", "s"},
    {"url", "s"},           {"dynamic", "b"},       {"foreColor", "s"},     {"dropColor", "s"},
    {"backColor", "s"},     {"foreColorFlag", "b"}, {"dropColorFlag", "b"}, {"backColorFlag", "b"},
    {"fontName", "s"},      {"fontSize", "d"},      {"fontBoldface", "b"},  {"fontItalic", "b"},
    {"fontUnderline", "b"}, {"alignment", "i"},     {"scale", "d"},         {"scaleFlag", "b"},
    {"imageOpacity", "d"},
};

// Goes by the ending of the name, which picks foreColor, dropColor and backColor from the table. A
// new key with this ending would be converted as a colour whatever its signature, because the
// conversions ask this first.
bool isColorKey(const QString& key)
{
    return key.endsWith(QLatin1String("Color"));
}

// An object's value in its D-Bus type.
QVariant objectValue(const OverlayViewObject& object, const QString& key, const QString& signature)
{
    const QVariant value = object.scriptValue(key);
    // Comes before the signature tests, because colour keys are declared as “s” and would
    // otherwise end up in toString below.
    if (isColorKey(key)) {
        const QColor color = value.value<QColor>();
        return color.isValid() ? ScriptValue::colorText(color) : QString();
    }
    // These conversions settle the type of the answer: a value the object does not have becomes 0,
    // false or an empty text, so the reply agrees with the signature in the table.
    if (signature == QLatin1String("d")) return value.toDouble();
    if (signature == QLatin1String("i")) return value.toInt();
    if (signature == QLatin1String("b")) return value.toBool();
    return value.toString();
}

// The value from the bus as the object's keys take it; none for a value of another type.
std::optional<QVariant> objectInput(const QString& key, const QString& signature,
                                    const QVariant& value)
{
    // Goes from the bus value to text and from text to colour; failing at either step gives none.
    // The object is handed a QColor, the type objectValue reads from it.
    if (isColorKey(key)) {
        const auto text = ScriptValue::toString(value);
        const auto color = text ? ScriptValue::toColor(*text) : std::nullopt;
        if (!color) return std::nullopt;
        return QVariant(*color);
    }
    if (signature == QLatin1String("d")) {
        const auto number = ScriptValue::toDouble(value);
        return number ? std::optional<QVariant>(*number) : std::nullopt;
    }
    if (signature == QLatin1String("i")) {
        const auto whole = ScriptValue::toInteger(value);
        // The number is held against the 32-bit limits before the cast: 3000000000 is refused,
        // where a bare cast would make another number of it.
        if (!whole || *whole < std::numeric_limits<qint32>::min() ||
            *whole > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return QVariant(qint32(*whole));
    }
    if (signature == QLatin1String("b")) {
        const auto on = ScriptValue::toBool(value);
        return on ? std::optional<QVariant>(*on) : std::nullopt;
    }
    const auto text = ScriptValue::toString(value);
    return text ? std::optional<QVariant>(*text) : std::nullopt;
}

// Whether the object's value (in its D-Bus type) is the one asked for (as the object takes it).
bool sameValue(const QVariant& current, const QVariant& asked, const QString& key,
               const QString& signature)
{
    // The current value has been through objectValue and is a text, while the asked one is still a
    // QColor, so that one is written out as text for the comparison.
    if (isColorKey(key)) return current.toString() == ScriptValue::colorText(asked.value<QColor>());
    // Compared as floats, because a number that was kept in a float comes back changed: 0.1
    // returns as about 0.1000000015, which is unequal to the double 0.1 but the same float.
    if (signature == QLatin1String("d"))
        return float(current.toDouble()) == float(asked.toDouble());
    // For “i”, “b” and “s” the two conversions yield the same type, so like is compared with like.
    return current == asked;
}

// Makes the properties from the table and adds Delete by hand. Reading goes through objectValue;
// writing goes through objectInput, then setScriptValue, then sameValue if the object said no.
ScriptInterface overlayObject()
{
    InterfaceOf<OverlayViewObject> interface(QStringLiteral("OverlayObject"));
    for (const ObjectKey& k : ObjectKeys) {
        // Key and signature are captured by value, because the accessors run after this loop has
        // ended.
        const QString key = QLatin1String(k.key);
        const QString signature = QLatin1String(k.signature);
        interface.variant(
            k.key, k.signature,
            [key, signature](OverlayViewObject& o) { return objectValue(o, key, signature); },
            [key, signature](OverlayViewObject& o, const QVariant& value) -> ScriptOutcome {
                // The type is settled first, so a value of the wrong type does not get as far as
                // the object.
                const auto input = objectInput(key, signature, value);
                if (!input)
                    return ScriptErrors::invalid(
                        QStringLiteral("The value must be of the type “%1”%2.")
                            .arg(signature, isColorKey(key) ? QStringLiteral(", a colour such "
                                                                             "as #rrggbb")
                                                            : QString()));
                // False has two meanings, which the next test separates. Setting fontSize to 12
                // where it is 12 already may give false, but sameValue finds 12 equal to 12 and
                // the script gets a success. If the object still reads 10, the value was refused
                // and the error follows.
                if (o.setScriptValue(key, *input)) return std::nullopt;
                // Not taken: the value it has already, or one this kind does not take.
                if (sameValue(objectValue(o, key, signature), *input, key, signature))
                    return std::nullopt;
                return ScriptErrors::invalid(
                    QStringLiteral("An object of the kind %1 does not take this value.")
                        .arg(objectValue(o, QStringLiteral("kind"), QStringLiteral("s"))
                                 .toString()));
            });
    }
    // Takes the object off the canvas; the captured picture's object stays.
    interface.method(
        "Delete", {}, [](OverlayViewObject& o, Node node, const QVariantList&) -> ScriptOutcome {
            // node.stage points to the base class; the cast gives null if the stage is of another
            // class.
            auto* overlay = dynamic_cast<HXOverlayStage*>(node.stage);
            const int index = overlay ? overlay->overlayView()->indexOfObject(&o) : -1;
            // The null test has to stand before the call through the pointer. removeFromObjects
            // works by index and its false is the refusal; the object is not used again after this
            // call.
            if (!overlay || !overlay->removeFromObjects(index))
                return ScriptErrors::invalid(
                    QStringLiteral("The captured picture's object stays on the canvas."));
            return std::nullopt;
        });
    return interface.build();
}

} // namespace

// Appends to what the vector already holds. The builders are local to this file, so a new one is
// not offered to scripts until it has its line here.
void ScriptInterfaces::addFamilyInterfaces(std::vector<ScriptInterface>& interfaces)
{
    interfaces.push_back(importer());
    interfaces.push_back(videoDigitizerImporter());
    interfaces.push_back(imageFileImporter());
    interfaces.push_back(imageFileComposer());
    interfaces.push_back(movieFileComposer());
    interfaces.push_back(deliverer());
    interfaces.push_back(numbering());
    interfaces.push_back(site());
    interfaces.push_back(ftpDeliverer());
    interfaces.push_back(localFileDeliverer());
    interfaces.push_back(overlayObject());
}
